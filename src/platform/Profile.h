#pragma once
// Profile (INI) files: sections of key=value lines, UTF-8. Sections and keys match
// case-insensitively. Reads are served from a cache that is checked against the file
// on every read, so another writer's change is always seen. A path that is not a regular
// file (a FIFO, a device, a directory) reads like an unreadable file and is never written;
// it is never opened in a way that could block.
#include <memory>
#include <string>
#include <vector>

#include "platform/IniDocument.h"

namespace profile {
// The value of key in section, cut to 258 UTF-16 units; def when file, section or key
// is missing.
std::string getString(const std::string& path, const std::string& section,
                      const std::string& key, const std::string& def);
// The decimal number (optional sign) at the start of the value; 0 when the value does
// not start with one; def when the key is missing. "70000" -> 70000, "12abc" -> 12.
int getInt(const std::string& path, const std::string& section, const std::string& key, int def);
// Writes key=value, creating file, section and key as needed and keeping everything
// else. Any value without line breaks reads back unchanged; line breaks in a value
// never break the file. Returns false when the file cannot be written.
bool writeString(const std::string& path, const std::string& section,
                 const std::string& key, const std::string& value);

// One version of a file, parsed once, for reading many keys: the same answers as
// getString and getInt gave at the moment it was made.
class Reader {
public:
    explicit Reader(const std::string& path);
    std::string getString(const std::string& section, const std::string& key, const std::string& def) const;
    int getInt(const std::string& section, const std::string& key, int def) const;
    // The parsed file, or null when it is missing, unreadable or not a regular file.
    const IniDocument* document() const { return doc_.get(); }

private:
    std::shared_ptr<const IniDocument> doc_;   // null: missing or unreadable file
};

// Many keys of one file written in one replacement, with the rules of writeString:
//   profile::Writer w(path); w.set("SYSTEM", "COUNT", "2"); ...; w.commit();
class Writer {
public:
    explicit Writer(std::string path) : path_(std::move(path)) {}
    void set(const std::string& section, const std::string& key, const std::string& value) {
        assignments_.push_back({section, key, value});
    }
    // Writes every key set so far; false when the file cannot be written or a section
    // or key name cannot be represented (the file is then left as it was).
    bool commit();

private:
    std::string path_;
    std::vector<IniAssignment> assignments_;
};
}  // namespace profile
