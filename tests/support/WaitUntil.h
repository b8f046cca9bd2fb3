#pragma once
// Waiting for something outside the test's event loop (another process, a file) with a
// deadline.
#include <chrono>
#include <functional>

// Checks cond every few milliseconds until it holds or the deadline passes.
bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds deadline);
