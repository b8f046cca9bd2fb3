#pragma once
// Lines for the operator: English, one per event, on standard error with the local time in
// front. The Center writes all of its log this way; the agent writes its operator lines
// (settings read, services offered, ports listened on, sessions, why the Center cannot
// be reached) only without a window, where standard error is the operator's only view.
// Diagnostic lines (Diag.h) are a separate channel on standard output.
#include <string>

namespace oplog {
// Writes one line now, whatever the switch says.
void write(const std::string& text);
// The agent's operator lines: off until the headless agent turns them on.
void setEnabled(bool on);
// Writes the line when operator lines are on.
void line(const std::string& text);
// A node or service name for a line: UTF-8 in double quotes, escaped so that it can never
// break or forge a line.
std::string quote(const std::u16string& name);
// "address:port"
std::string endpoint(const std::string& address, long long port);
// A period for a line: "30 s", "0.5 s".
std::string duration(int ms);
}  // namespace oplog
