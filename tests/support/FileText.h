#pragma once
// Whole files as bytes, for settings files that tests write and check.
#include <string>

// The whole file; "" when it cannot be read.
std::string readFile(const std::string& path);
// Replaces the file with text; a file that cannot be written fails the test.
void writeFile(const std::string& path, const std::string& text);
