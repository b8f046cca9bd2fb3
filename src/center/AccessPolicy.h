#pragma once
// Which consumer nodes may use which provider node's services. A policy file holds one
// rule a line:
//
//     laptop-* -> osaka-srv/WebAdmin      # a comment
//     "build agent" -> *"/"*/"ssh"
//
// Each of the three names is a pattern: `*` matches any run of characters, everything
// else matches itself exactly (case-sensitive, UTF-8). Text in double quotes is taken
// literally (a quoted `*` is a star), with `\"` and `\\` for a quote and a backslash;
// quoted and plain text may follow each other within one name. A name that contains
// blanks, `/`, `*`, `#`, `"` or `->` is written in quotes. `#` outside quotes starts a
// comment. With a policy in force, whatever no rule allows is denied.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class AccessPolicy {
public:
    // Parses the policy text; on a malformed line returns nothing and sets `error` to a
    // message that names the line ("line 3: expected '->' after the consumer name").
    static std::optional<AccessPolicy> parse(std::string_view text, std::string& error);
    // Reads and parses a file; an unreadable file is an error too.
    static std::optional<AccessPolicy> load(const std::string& path, std::string& error);

    // Whether some rule lets `consumer` use `service` of `provider` (UTF-8 names).
    bool allows(std::string_view consumer, std::string_view provider, std::string_view service) const;
    std::size_t ruleCount() const { return rules_.size(); }

private:
    // A name pattern: literal runs with a wildcard between each two of them, so a name
    // without a star is one run and "*" is two empty ones.
    struct Pattern {
        std::vector<std::string> runs;
        bool matches(std::string_view name) const;
    };
    struct Rule {
        Pattern consumer, provider, service;
    };
    class LineReader;

    std::vector<Rule> rules_;
};
