/*
 * Parses "--name value" words into a map of strings and converts values on request. parse fills
 * the map, with a later word replacing an earlier one of the same name. Each typed reader looks
 * the name up and returns the fallback when it is absent. When a value fails to convert, the
 * reader records a message in conversionError_ and returns the fallback (an empty list for ports).
 */
#include "Options.h"

#include <charconv>
#include <initializer_list>
#include <string_view>
#include <sstream>

namespace bench {
namespace {

// Appends the pieces; also keeps GCC 12's -O3 string concatenation warning away.
std::string joined(std::initializer_list<std::string_view> pieces) {
    std::string text;
    for (std::string_view piece : pieces) text.append(piece);
    return text;
}

}  // namespace

bool Options::parse(const std::vector<std::string>& words, std::string& error) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // rfind from position 0 only tests for a "--" prefix.
        if (word.rfind("--", 0) != 0) {
            error = joined({"unexpected word '", word, "'"});
            return false;
        }
        // A flag is followed by another option or nothing; it then reads as "1".
        if (i + 1 >= words.size() || words[i + 1].rfind("--", 0) == 0) {
            // Example: "--hold --sessions 10" stores hold as "1" and sessions as "10"; a trailing
            // "--stalled" also becomes "1".
            values_.insert_or_assign(word.substr(2), std::string(1, '1'));
            continue;
        }
        // The pre-increment consumes the value word, so the loop resumes at the next name.
        values_[word.substr(2)] = words[++i];
    }
    return true;
}

std::string Options::text(const std::string& name, const std::string& fallback) const {
    auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second;
}

std::uint64_t Options::number(const std::string& name, std::uint64_t fallback) const {
    auto it = values_.find(name);
    if (it == values_.end()) return fallback;
    std::uint64_t value = 0;
    const std::string& s = it->second;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The whole text must be digits: "12x" stops early and "-1" fails at once, while a value
    // beyond 64 bits sets ec; each is reported.
    if (ec != std::errc() || end != s.data() + s.size()) {
        conversionError_ = joined({"bad number '", s, "' for --", name});
        return fallback;
    }
    return value;
}

double Options::seconds(const std::string& name, double fallback) const {
    auto it = values_.find(name);
    if (it == values_.end()) return fallback;
    std::istringstream in(it->second);
    double value = 0;
    // Fractions such as "0.5" are accepted; a negative duration is refused.
    if (!(in >> value) || value < 0) {
        conversionError_ = joined({"bad duration '", it->second, "' for --", name});
        return fallback;
    }
    return value;
}

std::vector<std::uint16_t> Options::ports(const std::string& name) const {
    std::vector<std::uint16_t> result;
    std::istringstream in(text(name, ""));
    std::string item;
    // An absent name gives empty text and an empty list; "40123,,40124" yields an empty item,
    // which from_chars refuses.
    while (std::getline(in, item, ',')) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value);
        if (ec != std::errc() || end != item.data() + item.size() || value == 0 || value > 65535) {
            conversionError_ = joined({"bad port '", item, "' for --", name});
            // One bad item discards the whole list, so callers get every port or none.
            return {};
        }
        result.push_back(static_cast<std::uint16_t>(value));
    }
    return result;
}

}  // namespace bench
