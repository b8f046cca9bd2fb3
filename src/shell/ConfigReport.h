#pragma once
// `tarnwick --check-config`: the settings an agent started on a directory would use (node
// name, Center, online switch, offered services, connect entries) and every problem the
// settings check finds, as text for the operator.
#include <cstdio>
#include <string>

// Writes the report for directory to out; returns the exit code: 1 when there is an error,
// 0 otherwise. Nothing is created or changed.
int printConfigReport(const std::string& directory, std::FILE* out);
