// Reading and writing many keys of one file at once: the same file and the same answers
// as key by key, in one pass.
#include <gtest/gtest.h>

#include "platform/Profile.h"
#include "support/FileText.h"
#include "support/TempDir.h"

namespace {

// Each case applies the same assignments to two copies of one file, key by key through writeString
// and all together through a Writer, and requires byte-identical results.
TEST(ProfileBatchTest, WriterGivesTheFileThatKeyByKeyWritesGive) {
    struct Case {
        const char* name;
        std::string before;   // empty: no file
    } cases[] = {
        {"no file", ""},
        {"existing keys, missing keys, missing sections",
         "; settings\r\n[SYSTEM]\r\nCOUNT=7\r\n\r\n[item0]\r\nnodename=old\r\n[OTHER]\r\nKEEP=1"},
        {"last line is a header without line break", "[ITEM1]"},
    };
    // Some pairs differ only in case (ITEM1 NODENAME and nodeName, NEW and new), so the later
    // value wins: the reads below expect b2 and v2.
    const std::vector<IniAssignment> sets = {
        {"SYSTEM", "COUNT", "2"},        {"ITEM0", "NODENAME", " blank and \"quote\" "},
        {"ITEM0", "SERVICENAME", "日本語"}, {"ITEM1", "NODENAME", "b"},
        {"ITEM1", "nodeName", "b2"},     {"ITEM0", "LOCALPORT", "line\nbreak"},
        {"NEW", "K", "v"},               {"new", "k", "v2"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string one = dir.file("one.ini"), batch = dir.file("batch.ini");
        // An empty before means neither file exists when writing starts.
        if (!c.before.empty()) {
            writeFile(one, c.before);
            writeFile(batch, c.before);
        }
        for (const IniAssignment& a : sets) ASSERT_TRUE(profile::writeString(one, a.section, a.key, a.value));
        profile::Writer writer(batch);
        for (const IniAssignment& a : sets) writer.set(a.section, a.key, a.value);
        ASSERT_TRUE(writer.commit()) << c.name;
        EXPECT_EQ(readFile(batch), readFile(one)) << c.name;
        // A Reader also matches section names in any case: item1 finds the ITEM1 written above.
        profile::Reader reader(batch);
        EXPECT_EQ(reader.getString("ITEM0", "NODENAME", "?"), " blank and \"quote\" ") << c.name;
        EXPECT_EQ(reader.getString("ITEM0", "LOCALPORT", "?"), "line\nbreak") << c.name;
        EXPECT_EQ(reader.getString("item1", "NODENAME", "?"), "b2") << c.name;
        EXPECT_EQ(reader.getInt("SYSTEM", "COUNT", -1), 2) << c.name;
        EXPECT_EQ(reader.getString("NEW", "K", "?"), "v2") << c.name;
    }
}

TEST(ProfileBatchTest, AnUnwritableNameLeavesTheFileAsItWas) {
    TempDir dir;
    std::string path = dir.file("s.ini");
    writeFile(path, "[A]\nX=1\n");
    profile::Writer writer(path);
    writer.set("A", "X", "2");
    // "B]" cannot be written as a section name, so commit fails and the valid X=2 set before it is
    // not written either.
    writer.set("B]", "Y", "3");
    EXPECT_FALSE(writer.commit());
    EXPECT_EQ(readFile(path), "[A]\nX=1\n");
}

TEST(ProfileBatchTest, ManyKeysAreWrittenAndReadInOnePass) {
    // Rewritten per key, or re-indexed per key, this many keys would take minutes.
    TempDir dir;
    std::string path = dir.file("big.ini");
    constexpr int kItems = 65536;
    // Round 0 creates every key with value i and round 1 rewrites it to i + 1, which is what the
    // reads check at the first, second, middle and last item.
    for (int round = 0; round < 2; ++round) {   // the second round changes existing keys
        profile::Writer writer(path);
        for (int i = 0; i < kItems; ++i)
            writer.set("ITEM" + std::to_string(i), "LOCALPORT", std::to_string(i + round));
        ASSERT_TRUE(writer.commit());
    }
    profile::Reader reader(path);
    for (int i : {0, 1, kItems / 2, kItems - 1}) EXPECT_EQ(reader.getInt("ITEM" + std::to_string(i), "LOCALPORT", -1), i + 1);
}

}  // namespace
