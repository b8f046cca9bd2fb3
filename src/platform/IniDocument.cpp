/*
 * Parses profile text into lines that each keep their own terminator, and builds from them an
 * index of sections and keys that lookups read. Each edit (set, setAll) changes the line vector
 * directly, leaving untouched lines byte for byte as read, and then calls reindex so the index
 * matches the lines again; text() only concatenates them. shape() classifies one line on its own,
 * while reindex() and outline() add context: the first header of a name, and the first key of a
 * name within it, win. encodeValue quotes and escapes values on write, and decodeValue undoes that
 * on read.
 */
#include "platform/IniDocument.h"

namespace {
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Only space and tab count as blanks, so other whitespace stays part of a name or value.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Returns a view into s, valid only while the storage behind s lives.
std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Names compare case-insensitively for ASCII letters; other bytes compare as they are.
std::string fold(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// False for an empty name, so validSection and validKey reject empty names as well.
bool isTrimmed(std::string_view s) { return !s.empty() && trim(s).size() == s.size(); }
}  // namespace

// Splits after each LF, so every line keeps its terminator, and a final line without LF stays as
// it is: "a\r\nb" gives "a\r\n" and "b". Empty text gives no lines, and every stored line is
// non-empty.
IniDocument IniDocument::parse(std::string text) {
    IniDocument doc;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        doc.lines_.push_back(text.substr(start, end - start));
        start = end;
    }
    // Lines added later end the way the file's first line does.
    const std::string* first = doc.lines_.empty() ? nullptr : &doc.lines_.front();
    // Only a first line ending in CR LF switches eol_; a file of one unterminated line keeps LF.
    if (first && first->size() >= 2 && first->compare(first->size() - 2, 2, "\r\n") == 0) doc.eol_ = "\r\n";
    doc.reindex();
    return doc;
}

std::string_view IniDocument::content(std::size_t line) const {
    std::string_view s = lines_[line];
    if (line == 0 && s.substr(0, kBom.size()) == kBom) s.remove_prefix(kBom.size());
    if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    return s;
}

// A header keeps what lies between '[' and the first ']', trimmed, and ignores the rest, so "[a]
// x" names section "a". A key line splits at the first '=', so "k = a=b" gives key "k" and value
// "a=b". The views point into lines_ and stay valid only until the next edit.
IniDocument::LineShape IniDocument::shape(std::size_t line) const {
    std::string_view s = trim(content(line));
    if (s.empty() || s.front() == ';') return {};
    if (s.front() == '[') {
        std::size_t close = s.find(']');
        // An unclosed '[' line is Other even when it holds '=', never a key.
        if (close == std::string_view::npos) return {LineShape::Other, {}, {}};
        return {LineShape::Section, trim(s.substr(1, close - 1)), {}};
    }
    std::size_t eq = s.find('=');
    if (eq == std::string_view::npos) return {LineShape::Other, {}, {}};
    return {LineShape::Key, trim(s.substr(0, eq)), trim(s.substr(eq + 1))};
}

// Rebuilt from scratch after every edit, because inserting lines shifts the indices held in keys,
// headerLine and lastKeyLine. Keys above the first header are skipped while current is still null.
void IniDocument::reindex() {
    sections_.clear();
    Section* current = nullptr;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        LineShape line = shape(i);
        if (line.kind == LineShape::Section) {
            auto [it, fresh] = sections_.try_emplace(fold(line.name));
            // A repeated section header is ignored, and so are the keys below it.
            current = fresh ? &it->second : nullptr;
            // lastKeyLine starts at the header, so a key added to an empty section goes directly
            // below the header.
            if (fresh) it->second.headerLine = it->second.lastKeyLine = i;
            continue;
        }
        if (!current || line.kind != LineShape::Key) continue;
        std::string key = fold(line.name);
        if (current->keys.count(key)) continue;   // the first occurrence counts
        // Values are decoded once here, so find hands out decoded text without further work.
        current->values.emplace(key, decodeValue(line.value));
        current->keys.emplace(std::move(key), i);
        // Tracks the last accepted key, not the section's last line: comments or blank lines after
        // it end up below keys added later.
        current->lastKeyLine = i;
    }
}

std::vector<IniEntry> IniDocument::outline() const {
    std::vector<IniEntry> entries;
    const Section* current = nullptr;
    std::string sectionName;
    bool inSection = false;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        LineShape line = shape(i);
        IniEntry entry;
        entry.line = i + 1;
        if (line.kind == LineShape::Section) {
            const Section& first = sections_.at(fold(line.name));
            // When the index points at another header of this name, this one is a repeat and
            // current becomes null.
            current = first.headerLine == i ? &first : nullptr;
            sectionName = line.name;
            inSection = true;
            entry.kind = current ? IniEntry::Section : IniEntry::RepeatedSection;
            entry.section = sectionName;
        } else if (line.kind == LineShape::Key) {
            if (inSection && !current) continue;   // below a repeated header: reported with it
            // Reached with inSection false only before any header.
            entry.kind = IniEntry::KeyOutsideSection;
            if (current) entry.kind = current->keys.at(fold(line.name)) == i ? IniEntry::Key : IniEntry::RepeatedKey;
            entry.section = sectionName;
            entry.key = line.name;
            entry.value = decodeValue(line.value);
        } else if (line.kind == LineShape::Other) {
            entry.kind = IniEntry::NotUnderstood;
            entry.section = sectionName;
            // Carries the line's untrimmed content, without terminator.
            entry.value = content(i);
        } else {
            continue;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Both names are folded, so find("Net", "PORT") matches "[net]" and "port=". The returned pointer
// refers into sections_ and is invalidated by the next set or setAll.
const std::string* IniDocument::find(std::string_view section, std::string_view key) const {
    auto s = sections_.find(fold(section));
    if (s == sections_.end()) return nullptr;
    auto v = s->second.values.find(fold(key));
    return v == s->second.values.end() ? nullptr : &v->second;
}

// Expects a non-empty line, which every stored line is.
void IniDocument::terminate(std::string& line) const {
    if (line.back() == '\n') return;
    // A last line ending in a lone CR gets only the LF: CR and LF then end it together,
    // where eol_ after the CR would leave the CR inside the line's value.
    line += line.back() == '\r' ? std::string("\n") : eol_;
}

void IniDocument::terminateLastLine() {
    if (!lines_.empty()) terminate(lines_.back());
}

// A missing section gets its header and key appended at the end; an existing key has its value
// rewritten in place; a missing key goes directly after the section's last key. The file's last
// line is terminated first wherever new text follows it, or the new line would join it.
bool IniDocument::set(const std::string& section, const std::string& key, const std::string& value) {
    if (!validSection(section) || !validKey(key)) return false;
    std::string written = encodeValue(value);
    auto s = sections_.find(fold(section));
    if (s == sections_.end()) {
        terminateLastLine();
        lines_.push_back("[" + section + "]" + eol_);
        lines_.push_back(key + "=" + written + eol_);
    } else if (auto k = s->second.keys.find(fold(key)); k != s->second.keys.end()) {
        replaceValue(k->second, written);
    } else {
        std::size_t at = s->second.lastKeyLine + 1;
        // Only an insertion at the end can follow a line that lacks a terminator.
        if (at == lines_.size()) terminateLastLine();
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), key + "=" + written + eol_);
    }
    reindex();
    return true;
}

// Keeps everything up to and including the first '=', replaces the rest, and reattaches the
// trailing CR/LF run. Example: "Port = 80\r\n" with written "81" becomes "Port =81\r\n". For an
// unterminated line, find_last_not_of returns the last index, +1 equals the size, and the
// terminator is empty.
void IniDocument::replaceValue(std::size_t line, const std::string& written) {
    std::string& text = lines_[line];
    std::string terminator = text.substr(text.find_last_not_of("\r\n") + 1);
    text = text.substr(0, text.find('=') + 1) + written + terminator;
}

// Every name is checked before any line changes, so a false return leaves the document untouched.
bool IniDocument::setAll(const std::vector<IniAssignment>& assignments) {
    for (const IniAssignment& a : assignments)
        if (!validSection(a.section) || !validKey(a.key)) return false;

    // New key lines gathered for one place, each key once (a repeated key keeps its
    // first spelling and takes the last value, as repeated set() calls do).
    struct NewLines {
        std::vector<std::string> lines;
        std::unordered_map<std::string, std::size_t> byKey;
        // byKey maps the folded key to its index in lines; a repeated key rewrites the value part
        // of the line it first produced.
        void put(const IniAssignment& a, const std::string& eol) {
            std::string written = encodeValue(a.value);
            auto [it, fresh] = byKey.try_emplace(fold(a.key), lines.size());
            if (fresh) {
                lines.push_back(a.key + "=" + written + eol);
            } else {
                std::string& line = lines[it->second];
                // Valid keys contain no '=', so the first '=' is always the separator.
                line = line.substr(0, line.find('=') + 1) + written + eol;
            }
        }
    };
    // Keys already in the file change in place (no line moves before the rebuild);
    // missing keys go after their section's last key; missing sections go at the end.
    std::unordered_map<std::size_t, NewLines> afterLine;
    std::vector<std::pair<std::string, NewLines>> newSections;   // header line, keys
    std::unordered_map<std::string, std::size_t> newSectionIndex;
    for (const IniAssignment& a : assignments) {
        std::string folded = fold(a.section);
        if (auto s = sections_.find(folded); s != sections_.end()) {
            if (auto k = s->second.keys.find(fold(a.key)); k != s->second.keys.end()) {
                // A later assignment to the same key replaces the value again, so the last one
                // wins.
                replaceValue(k->second, encodeValue(a.value));
            } else {
                afterLine[s->second.lastKeyLine].put(a, eol_);
            }
            continue;
        }
        // New sections keep first-seen order, and spellings that fold alike share one header
        // spelled as first given: (Net,a) and (net,b) give one "[Net]" with a= and b=.
        auto [it, fresh] = newSectionIndex.try_emplace(folded, newSections.size());
        if (fresh) newSections.emplace_back("[" + a.section + "]" + eol_, NewLines{});
        newSections[it->second].second.put(a, eol_);
    }

    // The copy is needed only when lines are added; in-place replacements alone skip it.
    if (!afterLine.empty() || !newSections.empty()) {
        std::vector<std::string> rebuilt;
        rebuilt.reserve(lines_.size());
        auto terminateRebuilt = [&] {
            if (!rebuilt.empty()) terminate(rebuilt.back());
        };
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            // Moving out leaves lines_ hollow until the assignment below; nothing reads it
            // meanwhile.
            rebuilt.push_back(std::move(lines_[i]));
            auto it = afterLine.find(i);
            if (it == afterLine.end()) continue;
            // The line before an inserted group may be the file's unterminated last line.
            terminateRebuilt();
            for (std::string& line : it->second.lines) rebuilt.push_back(std::move(line));
        }
        if (!newSections.empty()) terminateRebuilt();
        for (auto& [header, keys] : newSections) {
            rebuilt.push_back(std::move(header));
            for (std::string& line : keys.lines) rebuilt.push_back(std::move(line));
        }
        lines_ = std::move(rebuilt);
    }
    // Runs even without a rebuild, because replaced values must reach the values map.
    reindex();
    return true;
}

// Lines keep their terminators and the BOM, so the concatenation reproduces the file.
std::string IniDocument::text() const {
    std::string out;
    for (const std::string& line : lines_) out += line;
    return out;
}

// A ']' would end the header early, a line break would split it, and an untrimmed name would be
// trimmed on reading and no longer match.
bool IniDocument::validSection(std::string_view name) {
    return isTrimmed(name) && name.find(']') == std::string_view::npos && !hasLineBreak(name);
}

// An '=' would split the key, and a leading '[' or ';' would read as a header or a comment.
bool IniDocument::validKey(std::string_view name) {
    return isTrimmed(name) && name.find('=') == std::string_view::npos && !hasLineBreak(name) &&
           name.front() != '[' && name.front() != ';';
}

// Quotes exactly when trimming, decodeValue's quote stripping or a line break would alter the
// value: " a" becomes "\" a\"", "a\nb" becomes "\"a\\nb\"". An empty value is never quoted, and
// backslashes are escaped only inside quotes.
std::string IniDocument::encodeValue(const std::string& value) {
    bool quote = !value.empty() && (isBlank(value.front()) || isBlank(value.back()) ||
                                    value.front() == '"' || value.back() == '"' || hasLineBreak(value));
    if (!quote) return value;
    std::string out = "\"";
    for (char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

// Anything shorter than two characters or not quoted at both ends is returned verbatim; otherwise
// "\"a\\nb\"" decodes to a, LF, b.
std::string IniDocument::decodeValue(std::string_view written) {
    if (written.size() < 2 || written.front() != '"' || written.back() != '"') return std::string(written);
    std::string_view inner = written.substr(1, written.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        char c = inner[i];
        if (c == '\\' && i + 1 < inner.size()) {
            char next = inner[i + 1];
            if (next == '\\' || next == 'n' || next == 'r') {
                out += next == 'n' ? '\n' : next == 'r' ? '\r' : '\\';
                ++i;
                continue;
            }
        }
        // A trailing lone backslash is kept as well.
        out += c;   // any other backslash stands for itself
    }
    return out;
}
