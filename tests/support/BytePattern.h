#pragma once
// Test data for byte streams: deterministic bytes that differ per seed, so a swapped or
// shifted block shows, and a checksum to compare megabytes in one assertion.
#include <cstddef>
#include <cstdint>
#include <string>

std::string pattern(std::size_t size, std::uint32_t seed);
std::uint64_t checksum(const std::string& data);
