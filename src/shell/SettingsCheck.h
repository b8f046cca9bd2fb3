#pragma once
// The agent's settings files checked the way the agent reads them: every file that cannot
// be read, every section and key the agent does not know, and every value that the agent
// would take otherwise than it is written gets a problem naming file, line, section, key
// and value. An error is what keeps the agent from working as configured; everything else
// is a warning. Nothing is changed, and nothing is opened in a way that could block.
#include <cstddef>
#include <string>
#include <vector>

struct SettingsProblem {
    enum Severity { Warning, Error };
    Severity severity = Warning;
    std::string file;       // the file's name; the directory's path for the directory itself
    std::size_t line = 0;   // from 1; 0 for the file (or directory) as a whole
    std::string section;    // as written; empty for the whole file
    std::string key;        // as written; empty for a whole section
    std::string value;      // as read (decoded); shown when key is set
    std::string message;

    // `warning: PublicService.ini:7 [ITEM0] SERVICENAME="http ; web": message`, with
    // names and value escaped so that they cannot break the line.
    std::string text() const;
};

// Every problem of the settings in directory, file by file in a fixed order
// (the directory, "DuzizizEzezad.ore", "PublicService.ini", "ConnectService.ini").
std::vector<SettingsProblem> checkSettings(const std::string& directory);
