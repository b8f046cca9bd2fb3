/*
 * Checks the text of wallclock::localTimestamp under several time zones. ZoneScope sets TZ and
 * calls tzset so the C library rereads it, then restores the previous TZ or unsets it. Each case
 * matches the stamp's shape and its trailing offset.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>

namespace {

// Sets TZ for one scope and restores the previous value.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) previous_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneScope() {
        if (previous_) ::setenv("TZ", previous_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> previous_;
};

TEST(ClockTest, LocalTimestampHasMillisecondsAndTheZonesOffset) {
    struct Case {
        const char* zone;     // POSIX TZ: the sign is the opposite of the UTC offset's
        const char* offset;
    } cases[] = {
        {"UTC0", "+00:00"},
        {"XST-9:30", "+09:30"},
        {"YST4", "-04:00"},
    };
    const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");
    for (const Case& c : cases) {
        ZoneScope zone(c.zone);
        std::string stamp = wallclock::localTimestamp();
        EXPECT_TRUE(std::regex_match(stamp, shape)) << c.zone << ": " << stamp;
        // The last six characters are the offset, e.g. "+09:30" for XST-9:30.
        EXPECT_EQ(stamp.substr(stamp.size() - 6), c.offset) << stamp;
    }
}

}  // namespace
