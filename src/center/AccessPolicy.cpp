/*
 * Turns policy text into rules of three name patterns and answers whether any rule admits a
 * consumer, provider and service triple. parse splits the text at '\n', rejects any line that is
 * not valid UTF-8, and hands each line to a LineReader, which reads consumer, "->", provider, "/",
 * service and keeps only the first error it meets. One bad line fails the whole parse with its
 * line number; blank and comment-only lines add no rule. load reads a file and prefixes any error
 * with its path. allows() scans for any matching rule, so a policy without rules denies
 * everything.
 */
#include "center/AccessPolicy.h"

#include <fstream>
#include <sstream>

namespace {
// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF).
bool validUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        // n is the number of continuation bytes. 0x80..0xBF and 0xF8..0xFF give 4, which means
        // "not a lead byte"; for example 0xE2 >> 4 is 0xE, so n is 2.
        std::size_t n = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : 4;
        if (n == 4 || s.size() - i <= n) return false;   // not a lead byte, or cut short
        // 0x3F >> n keeps the lead byte's payload bits: n=1 gives 0x1F, n=2 gives 0x0F, n=3 gives
        // 0x07. For "é" (C3 A9), cp starts as 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
        char32_t cp = n == 0 ? b : b & (0x3F >> n);
        for (std::size_t k = 1; k <= n; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // The smallest value each length may encode, which rejects overlong forms: C0 80 decodes
        // to 0, which is below 0x80.
        static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}
}  // namespace

// Reads the rule of one line; the first problem found is kept as the error.
class AccessPolicy::LineReader {
public:
    explicit LineReader(std::string_view line) : line_(line) {}

    // The rule on the line, nothing for a line without one (blank or comment only), or
    // nothing with error() set.
    std::optional<Rule> read() {
        skipBlanks();
        // A blank or comment-only line returns nothing with error() still empty, which parse takes
        // as "no rule here".
        if (atEnd()) return std::nullopt;
        Rule rule;
        if (!name(rule.consumer, "consumer")) return std::nullopt;
        skipBlanks();
        if (!take("->")) return fail("expected '->' after the consumer name");
        skipBlanks();
        if (!name(rule.provider, "provider")) return std::nullopt;
        skipBlanks();
        if (!take("/")) return fail("expected '/' between the provider and the service name");
        skipBlanks();
        if (!name(rule.service, "service")) return std::nullopt;
        skipBlanks();
        // For example, in "a -> b/c d" the service name stops at the blank, and "d" is left over.
        if (!atEnd()) return fail("unexpected text after the rule (names with blanks, '/', '*', '#', '\"' or '->' go in double quotes)");
        return rule;
    }
    const std::string& error() const { return error_; }

private:
    static bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
    // '#' ends the line only where atEnd is consulted; inside quotes, quoted() takes it as text.
    bool atEnd() const { return pos_ >= line_.size() || line_[pos_] == '#'; }
    void skipBlanks() {
        while (pos_ < line_.size() && blank(line_[pos_])) ++pos_;
    }
    bool take(std::string_view token) {
        if (line_.substr(pos_, token.size()) != token) return false;
        pos_ += token.size();
        return true;
    }
    // Returns nullopt_t, so read() can return fail(...) directly as its optional<Rule>.
    std::nullopt_t fail(const std::string& message) {
        note(message);
        return std::nullopt;
    }
    bool note(const std::string& message) {
        if (error_.empty()) error_ = message;
        return false;
    }
    // Stops at a blank, '/', '#', "->" or the end of the line outside quotes.
    bool endOfName() const {
        if (pos_ >= line_.size()) return true;
        char c = line_[pos_];
        // "->" ends a name even without blanks, so "a->b" splits. '*' and '"' do not end a name;
        // name() handles them.
        return blank(c) || c == '/' || c == '#' || line_.substr(pos_, 2) == "->";
    }
    bool name(Pattern& pattern, const char* which) {
        const std::size_t start = pos_;
        // The pattern starts as one empty run, and each unquoted star opens a new one. For
        // example, laptop-* gives {"laptop-", ""}, and *"/"* gives {"", "/", ""}.
        pattern.runs.assign(1, std::string());
        while (!endOfName()) {
            char c = line_[pos_++];
            if (c == '*') {
                pattern.runs.emplace_back();
            } else if (c == '"') {
                if (!quoted(pattern.runs.back())) return false;
            } else {
                pattern.runs.back() += c;
            }
        }
        // Only a name that consumed no characters is an error. A bare "" consumes two characters
        // and yields one empty run, which matches only the empty name.
        if (pos_ == start) return note(std::string("expected a ") + which + " name");
        return true;
    }
    // The rest of a quoted run, up to and including its closing quote.
    bool quoted(std::string& into) {
        while (pos_ < line_.size()) {
            char c = line_[pos_++];
            if (c == '"') return true;
            if (c == '\\' && pos_ < line_.size() && (line_[pos_] == '"' || line_[pos_] == '\\')) c = line_[pos_++];
            into += c;
        }
        return note("a quoted name is not closed");
    }

    std::string_view line_;
    std::size_t pos_ = 0;
    std::string error_;
};

bool AccessPolicy::Pattern::matches(std::string_view name) const {
    const std::string& first = runs.front();
    // One run means there was no star: exact comparison.
    if (runs.size() == 1) return name == first;
    const std::string& last = runs.back();
    // The length check keeps the prefix and suffix from overlapping. "ab*ba" does not match "aba",
    // because 3 < 2 + 2.
    if (name.size() < first.size() + last.size() || name.substr(0, first.size()) != first ||
        name.substr(name.size() - last.size()) != last)
        return false;
    // Between the fixed ends, each run at its leftmost place after the previous one: with
    // stars only, that is enough to know whether the name matches.
    std::size_t pos = first.size();
    const std::size_t end = name.size() - last.size();
    for (std::size_t i = 1; i + 1 < runs.size(); ++i) {
        // The search is bounded to the text before the suffix, so a middle run cannot reuse its
        // characters. For a*b*c against "ac", end is 1 and "b" is not found in "a".
        std::size_t at = name.substr(0, end).find(runs[i], pos);
        if (at == std::string_view::npos) return false;
        pos = at + runs[i].size();
    }
    return true;
}

std::optional<AccessPolicy> AccessPolicy::parse(std::string_view text, std::string& error) {
    AccessPolicy policy;
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        std::size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        // A last line without '\n' ends the loop, and a trailing '\n' leaves text empty, so no
        // extra empty line is read.
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (!validUtf8(line)) {
            error = "line " + std::to_string(number) + ": not valid UTF-8";
            return std::nullopt;
        }
        LineReader reader(line);
        std::optional<Rule> rule = reader.read();
        if (!reader.error().empty()) {
            error = "line " + std::to_string(number) + ": " + reader.error();
            return std::nullopt;
        }
        if (rule) policy.rules_.push_back(std::move(*rule));
    }
    return policy;
}

std::optional<AccessPolicy> AccessPolicy::load(const std::string& path, std::string& error) {
    // Read in binary, so a CRLF file keeps its '\r', which LineReader skips as a blank.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::optional<AccessPolicy> policy = parse(text.str(), error);
    if (!policy) error = path + ": " + error;
    return policy;
}

bool AccessPolicy::allows(std::string_view consumer, std::string_view provider, std::string_view service) const {
    // Any matching rule allows, so the order of the rules never changes the answer.
    for (const Rule& rule : rules_)
        if (rule.consumer.matches(consumer) && rule.provider.matches(provider) && rule.service.matches(service))
            return true;
    return false;
}
