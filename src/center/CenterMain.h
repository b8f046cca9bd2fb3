#pragma once
// The Center program: parses the command line, runs the server until SIGTERM or SIGINT,
// and returns the exit code (0 after a signal, 1 when it cannot start, 2 for bad options).
#include <string>
#include <vector>

int runCenter(const std::vector<std::string>& words);
