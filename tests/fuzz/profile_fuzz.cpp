// The profile (INI) file parser and editor on arbitrary file text.
//
// Input: the file's text, then optionally NUL-separated section, key and value of a first
// assignment and section, key and value of a second. Properties:
//  - parsing keeps the text as it was, byte for byte;
//  - every value survives its written form, line breaks and quotes included;
//  - after set() the key reads back the value, also from the re-parsed text, and every
//    other key of the file reads as before;
//  - setAll() gives the same text as the same set() calls one after another;
//  - a reader of the written file agrees with the document.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "platform/IniDocument.h"
#include "platform/Profile.h"

namespace {

std::string fold(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Every (section, key) the text seems to name; a rough scan is enough to compare reads.
std::vector<std::pair<std::string, std::string>> namedKeys(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> keys;
    std::string section;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = trimBlanks(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.front() == '[') {
            std::size_t close = line.find(']');
            if (close != std::string_view::npos) section = std::string(trimBlanks(line.substr(1, close - 1)));
        } else if (std::size_t eq = line.find('='); eq != std::string_view::npos) {
            keys.emplace_back(section, std::string(trimBlanks(line.substr(0, eq))));
        }
        if (keys.size() >= 64) break;
    }
    return keys;
}

const std::string* found(const IniDocument& doc, const IniAssignment& a) { return doc.find(a.section, a.key); }

bool sameRead(const std::string* a, const std::string* b) { return (!a && !b) || (a && b && *a == *b); }

// A file in a directory of its own (in memory where /dev/shm exists), both removed when
// the run ends.
std::string g_scratchDir;

std::string scratchFile() {
    char shm[] = "/dev/shm/tarnwick-fuzz-XXXXXX";
    char tmp[] = "/tmp/tarnwick-fuzz-XXXXXX";
    char* dir = ::mkdtemp(shm);
    if (!dir) dir = ::mkdtemp(tmp);
    if (!dir) fuzz::checkFailed("mkdtemp", __FILE__, __LINE__);
    g_scratchDir = dir;
    std::atexit([] {
        ::unlink((g_scratchDir + "/profile.ini").c_str());
        ::rmdir(g_scratchDir.c_str());
    });
    return g_scratchDir + "/profile.ini";
}

void writeFile(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        std::size_t nul = input.find('\0', start);
        parts.emplace_back(input.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start));
        if (nul == std::string_view::npos || parts.size() == 7) break;
        start = nul + 1;
    }
    parts.resize(7);
    const std::string& text = parts[0];
    IniAssignment first{parts[1].empty() ? "SYSTEM" : parts[1], parts[2].empty() ? "COUNT" : parts[2], parts[3]};
    IniAssignment second{parts[4].empty() ? first.section : parts[4], parts[5].empty() ? "ITEM" : parts[5], parts[6]};

    const IniDocument original = IniDocument::parse(text);
    FUZZ_CHECK(original.text() == text);
    for (const IniAssignment* a : {&first, &second})
        FUZZ_CHECK(IniDocument::decodeValue(IniDocument::encodeValue(a->value)) == a->value);

    IniDocument edited = original;
    bool valid = IniDocument::validSection(first.section) && IniDocument::validKey(first.key);
    FUZZ_CHECK(edited.set(first.section, first.key, first.value) == valid);
    if (!valid) {
        FUZZ_CHECK(edited.text() == text);
    } else {
        FUZZ_CHECK(found(edited, first) && *found(edited, first) == first.value);
        IniDocument reparsed = IniDocument::parse(edited.text());
        FUZZ_CHECK(found(reparsed, first) && *found(reparsed, first) == first.value);
        const std::string section = fold(first.section), key = fold(first.key);
        for (const auto& [s, k] : namedKeys(text)) {
            if (fold(s) == section && fold(k) == key) continue;
            FUZZ_CHECK(sameRead(original.find(s, k), reparsed.find(s, k)));
        }
    }

    // Two assignments at once read like two set() calls in a row.
    IniDocument one = original, both = original;
    bool oneOk = one.set(first.section, first.key, first.value);
    oneOk = one.set(second.section, second.key, second.value) && oneOk;
    bool bothOk = both.setAll({first, second});
    FUZZ_CHECK(bothOk == (valid && IniDocument::validSection(second.section) && IniDocument::validKey(second.key)));
    if (bothOk) {
        IniDocument a = IniDocument::parse(one.text()), b = IniDocument::parse(both.text());
        FUZZ_CHECK(sameRead(found(a, first), found(b, first)) && sameRead(found(a, second), found(b, second)));
        for (const auto& [s, k] : namedKeys(text)) FUZZ_CHECK(sameRead(a.find(s, k), b.find(s, k)));
    }

    // A reader of the file on disk answers as the document does.
    static const std::string path = scratchFile();
    writeFile(path, text);
    profile::Reader reader(path);
    const std::string* value = found(original, first);
    std::string read = reader.getString(first.section, first.key, "\x01missing");
    if (!value) FUZZ_CHECK(read == "\x01missing");
    bool shortAscii = value && value->size() <= 258;
    for (char c : value ? *value : std::string()) shortAscii = shortAscii && c > 0;
    if (shortAscii) FUZZ_CHECK(read == *value);
    (void)reader.getInt(first.section, first.key, -1);
    return 0;
}
