// The access policy file: what a rule allows, wildcards and quoting, and the errors that
// name the line.
#include "center/AccessPolicy.h"

#include <gtest/gtest.h>

#include "support/FileText.h"
#include "support/TempDir.h"

namespace {

// On a parse failure the test is marked failed with the parser's error, and an empty policy is
// returned so the remaining checks still run.
AccessPolicy parsed(const std::string& text) {
    std::string error;
    std::optional<AccessPolicy> policy = AccessPolicy::parse(text, error);
    EXPECT_TRUE(policy) << error;
    return policy ? *policy : AccessPolicy();
}

TEST(AccessPolicyTest, RulesAllowExactlyWhatTheyName) {
    const AccessPolicy policy = parsed(
        "# who may use what\n"
        "laptop-* -> osaka-srv/WebAdmin   # the admin page\n"
        "\n"
        "  ops -> *\t/ *  \n"
        "\"build agent\" -> \"git/host\"/\"ssh *\"\n"
        "*-ci -> *\"#\"*/\"a\\\"b\\\\c\"\n"
        "東京-* -> 大阪/ウェブ\n");
    // Comments and blank lines do not count as rules.
    EXPECT_EQ(policy.ruleCount(), 5u);
    struct Case {
        const char *consumer, *provider, *service;
        bool allowed;
    } cases[] = {
        {"laptop-7", "osaka-srv", "WebAdmin", true},
        {"laptop-", "osaka-srv", "WebAdmin", true},
        {"laptop", "osaka-srv", "WebAdmin", false},              // the dash is part of the name
        {"Laptop-7", "osaka-srv", "WebAdmin", false},            // case counts
        {"laptop-7", "osaka-srv", "webadmin", false},
        {"laptop-7", "osaka-srv2", "WebAdmin", false},           // no star: the whole name
        {"ops", "anything", "at all", true},
        {"ops2", "anything", "at all", false},
        {"build agent", "git/host", "ssh *", true},              // quoted: taken literally
        {"build agent", "git/host", "ssh x", false},
        {"nightly-ci", "room#4", "a\"b\\c", true},
        {"nightly-ci", "room4", "a\"b\\c", false},
        {"東京-1", "大阪", "ウェブ", true},
        {"東京", "大阪", "ウェブ", false},
    };
    // Each case must come out exactly as listed; the message names the triple that failed.
    for (const Case& c : cases)
        EXPECT_EQ(policy.allows(c.consumer, c.provider, c.service), c.allowed)
            << c.consumer << " -> " << c.provider << "/" << c.service;
    // A policy with only comments allows nothing.
    EXPECT_FALSE(parsed("# nothing allowed\n").allows("a", "b", "c"));
}

TEST(AccessPolicyTest, StarsMatchAnyRunAndNothingElse) {
    // A star matches any run, the empty one too, and "**" as the service matches every service.
    const AccessPolicy policy = parsed("a*b*c -> *x*x*/**\n");
    struct Case {
        const char *consumer, *provider;
        bool allowed;
    } cases[] = {
        {"abc", "xx", true}, {"aXbYc", "1x2x3", true}, {"abbc", "xxx", true}, {"ac", "xx", false},
        {"abcd", "xx", false}, {"abc", "x", false},     {"a*b*c", "*x*x*", true},
    };
    for (const Case& c : cases) EXPECT_EQ(policy.allows(c.consumer, c.provider, "any"), c.allowed) << c.consumer << " " << c.provider;
}

TEST(AccessPolicyTest, AMalformedLineIsNamed) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"a -> b/c\nlaptop osaka/web\n", "line 2: expected '->' after the consumer name"},
        {"a -> b\n", "line 1: expected '/' between the provider and the service name"},
        {"-> b/c\n", "line 1: expected a consumer name"},
        {"a -> /c\n", "line 1: expected a provider name"},
        {"a -> b/\n", "line 1: expected a service name"},
        {"my laptop -> b/c\n", "line 1: expected '->' after the consumer name"},
        {"a -> b/c d\n", "line 1: unexpected text after the rule"},
        {"\n\n\"open -> b/c\n", "line 3: a quoted name is not closed"},
        {"a -> b/\xff\n", "line 1: not valid UTF-8"},
    };
    // Each malformed text must be refused, and its error must begin with the listed message, which
    // names the line counted from 1.
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(AccessPolicy::parse(c.text, error)) << c.text;
        // rfind at position 0 checks for a prefix: the error may go on after the listed text.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
    std::string error;
    TempDir dir;
    // Loading a file that does not exist fails with an error that names the file.
    EXPECT_FALSE(AccessPolicy::load(dir.file("missing.policy"), error));
    EXPECT_NE(error.find("missing.policy"), std::string::npos) << error;
    writeFile(dir.file("ok.policy"), "a -> b/c\n");
    // The same loader accepts a valid file.
    ASSERT_TRUE(AccessPolicy::load(dir.file("ok.policy"), error));
}

}  // namespace
