// "PublicService.ini": which entries become offered services, and why others are skipped.
#include <gtest/gtest.h>

#include "ServiceTestKit.h"
#include "platform/Text.h"
#include "support/DiagCapture.h"

namespace servicetest {
namespace {

// A key is left out entirely when its value is empty, which is how the "no service name" and
// missing-port cases are built.
std::string item(int i, const std::string& name, const std::string& port) {
    std::string s = "[ITEM" + std::to_string(i) + "]\n";
    if (!name.empty()) s += "SERVICENAME=" + name + "\n";
    if (!port.empty()) s += "SERVICEPORT=" + port + "\n";
    return s;
}

// Builds long names: counting in UTF-16 units, 31 "あ" make 31 units, and each emoji takes two.
std::string repeat(const std::string& unit, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += unit;
    return s;
}

class PublicServiceFileTest : public AgentTest {};

TEST_F(PublicServiceFileTest, FirstTenValidEntriesAreOfferedAndEverySkipIsNamed) {
    struct Entry {
        std::string name, port;
        const char* skipped;   // the reason in the diagnostic line, or null when offered
    } entries[] = {
        {"", "100", "no service name"},
        {repeat("x", 32), "100", "service name longer than 31 characters"},
        {repeat("あ", 31), "101", nullptr},
        {repeat("😀", 15) + "a", "102", nullptr},            // 31 units, two per emoji
        {repeat("😀", 16), "100", "service name longer than 31 characters"},   // 32 units
        {"zero", "0", "service port outside 1..65535"},
        {"big", "70000", "service port outside 1..65535"},
        {"negative", "-1", "service port outside 1..65535"},
        {"noport", "", "service port outside 1..65535"},
        {"s3", "103", nullptr}, {"s4", "104", nullptr}, {"s5", "105", nullptr}, {"s6", "106", nullptr},
        {"s7", "107", nullptr}, {"s8", "108", nullptr}, {"s9", "65535", nullptr}, {"s10", "1", nullptr},
        {"s11", "111", "already 10 services"},
    };
    // There are 18 entries; exactly 10 are valid, so the eleventh valid one, s11, is refused as
    // "already 10 services".
    const int count = static_cast<int>(std::size(entries));
    // COUNT is 19, but only ITEM0..ITEM17 are written, so ITEM18 is read as an empty section and
    // skipped for having no name.
    std::string file = "[SYSTEM]\nCOUNT=" + std::to_string(count + 1) + "\n";   // the last item is missing
    for (int i = 0; i < count; ++i) file += item(i, entries[i].name, entries[i].port);
    writeFile("PublicService.ini", file);

    DiagCapture diag;
    startAgent();
    std::vector<std::u16string> expected;
    for (int i = 0; i < count; ++i) {
        std::string prefix = "CPublicServiceManager::loadServices() ITEM" + std::to_string(i) + " skipped: ";
        if (entries[i].skipped) {
            EXPECT_TRUE(diag.containsPrefix(prefix + entries[i].skipped)) << "ITEM" << i;
        } else {
            // An offered entry must have no skip line at all; its name goes into expected in file
            // order.
            EXPECT_FALSE(diag.containsPrefix(prefix)) << "ITEM" << i;
            expected.push_back(text::fromUtf8(entries[i].name));
        }
    }
    EXPECT_TRUE(diag.containsPrefix("CPublicServiceManager::loadServices() ITEM" + std::to_string(count) +
                                    " skipped: no service name"));
    EXPECT_EQ(publicServices->offeredServiceNames(), expected);
    // Index 2 is s3 because skipped entries take no slot: index 0 is the "あ" name, 1 is the emoji
    // name and 2 is s3.
    EXPECT_EQ(publicServices->publicServices()[2].servicePort, 103);

    stopAgent();
    // Stopping the agent leaves the file byte for byte as it was written.
    EXPECT_EQ(readFile("PublicService.ini"), file);   // read, never written
}

// Items 0, 65535 and 65536 are written. COUNT -3 reads none and 1 reads only ITEM0; 2147483647 is
// capped at 65536 items (0..65535), so "a" and "b" are read, "c" is not, and a diagnostic is
// logged.
TEST_F(PublicServiceFileTest, ItemCountIsBounded) {
    struct Case {
        const char* count;
        std::size_t offered;
        bool tooLarge;
    } cases[] = {{"-3", 0, false}, {"1", 1, false}, {"2147483647", 2, true}};
    for (const Case& c : cases) {
        writeFile("PublicService.ini", std::string("[SYSTEM]\nCOUNT=") + c.count + "\n" + item(0, "a", "1") +
                                           item(65535, "b", "2") + item(65536, "c", "3"));
        DiagCapture diag;
        startAgent();
        EXPECT_EQ(publicServices->publicServices().size(), c.offered) << c.count;
        EXPECT_EQ(diag.containsPrefix(std::string("CPublicServiceManager::loadServices() COUNT=") + c.count +
                                      " too large, reading 65536 items"),
                  c.tooLarge)
            << c.count;
        stopAgent();
    }
}

}  // namespace
}  // namespace servicetest
