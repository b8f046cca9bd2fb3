#pragma once
// The text of one profile (INI) file, parsed for lookup and edited line by line so that
// everything not edited (comments, blank lines, order, line endings) stays as it was.
//
// A value is written quoted when it would not survive the plain form: leading or
// trailing blanks or quotes, or line breaks. Inside quotes, "\\", "\n" and "\r" stand
// for a backslash, LF and CR; a plain value is taken as it stands.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// One key=value to set (see IniDocument::setAll).
struct IniAssignment {
    std::string section;
    std::string key;
    std::string value;
};

// One line that is not blank or a comment, as the lookup reads it (for checking a file).
struct IniEntry {
    enum Kind {
        Section,            // a section header, first of its name
        RepeatedSection,    // a later header of a name seen before: it and its keys are not read
        Key,                // key=value, first of its name in its section
        RepeatedKey,        // not read: the first one counts
        KeyOutsideSection,  // before any section header: not read
        NotUnderstood,      // neither header, key=value nor comment
    };
    Kind kind = NotUnderstood;
    std::size_t line = 0;   // from 1
    std::string section;    // as written in the header that the line belongs to
    std::string key;        // as written
    std::string value;      // decoded value; NotUnderstood: the line's text
};

class IniDocument {
public:
    IniDocument() = default;
    static IniDocument parse(std::string text);

    // The decoded value of key in section (both case-insensitive), or null when missing.
    const std::string* find(std::string_view section, std::string_view key) const;
    // Sets key in section, adding what is missing. False (and nothing changed) when the
    // section or key name cannot be represented in the file.
    bool set(const std::string& section, const std::string& key, const std::string& value);
    // Applies every assignment in order with the result of as many set() calls, but
    // indexes the file once, so that writing many keys stays linear. False (and nothing
    // changed) when any section or key name cannot be represented.
    bool setAll(const std::vector<IniAssignment>& assignments);
    std::string text() const;
    // Every line that is not blank or a comment, in file order.
    std::vector<IniEntry> outline() const;

    static bool validSection(std::string_view name);
    static bool validKey(std::string_view name);
    static std::string encodeValue(const std::string& value);
    static std::string decodeValue(std::string_view written);

private:
    struct Section {
        std::size_t headerLine = 0;
        std::size_t lastKeyLine = 0;   // headerLine while the section has no key
        std::unordered_map<std::string, std::size_t> keys;   // folded key -> line
        std::unordered_map<std::string, std::string> values;  // folded key -> decoded value
    };

    // A line's form without context: header, key=value, something else, or nothing.
    struct LineShape {
        enum Kind { None, Section, Key, Other };
        Kind kind = None;
        std::string_view name;    // Section: between the brackets; Key: the key; both trimmed
        std::string_view value;   // Key: as written, trimmed
    };
    LineShape shape(std::size_t line) const;
    void reindex();
    std::string_view content(std::size_t line) const;   // without terminator (and BOM)
    // Ends a line that has no line break (the file's last) with one.
    void terminate(std::string& line) const;
    void terminateLastLine();
    // Replaces the value of the key=value line, keeping its key spelling and terminator.
    void replaceValue(std::size_t line, const std::string& written);

    std::vector<std::string> lines_;   // each with its own terminator, if it had one
    std::unordered_map<std::string, Section> sections_;   // folded name -> first occurrence
    std::string eol_ = "\n";
};
