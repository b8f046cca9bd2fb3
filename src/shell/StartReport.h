#pragma once
// The headless agent's first operator lines: the settings directory and the files read from
// it, the services this node offers, and the connect entries with their local ports. The
// agent's single instances exist already.
#include <string>
#include <vector>

std::vector<std::string> startReport(const std::string& settingsDirectory);
