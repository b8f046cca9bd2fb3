/*
 * Covers the one-key profile functions against a file in a temporary directory: missing data gives
 * the default, integers are parsed from the start of the value, writes edit one line in place and
 * keep layout, comments and line ends, and any value comes back unchanged. Names that cannot be
 * written are refused without touching the file, reads notice changes by other writers, and writes
 * replace the file without leaving a temporary file or changing permissions. Paths that are no
 * regular file read as missing and are never written.
 */
#include "platform/Profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <filesystem>

#include "support/FileText.h"
#include "support/TempDir.h"

namespace {

class ProfileTest : public ::testing::Test {
protected:

    // Qualified with :: because these members hide the global helpers of the same names.
    void writeFile(const std::string& text) { ::writeFile(path_, text); }
    std::string readFile() const { return ::readFile(path_); }

    TempDir tmp_;
    // tmp_ is declared first, so it exists before dir_ and path_ are initialised from it;
    // reordering the fields would break that.
    std::string dir_ = tmp_.path();
    std::string path_ = tmp_.file("Settings.ini");
};

TEST_F(ProfileTest, MissingFileSectionOrKeyGivesTheDefault) {
    EXPECT_EQ(profile::getString(path_, "SYSTEM", "NODENAME", "def"), "def");
    EXPECT_EQ(profile::getInt(path_, "SYSTEM", "PORT", 55000), 55000);
    writeFile("[SYSTEM]\nNODENAME=alpha\nEMPTY=\n");
    EXPECT_EQ(profile::getString(path_, "OTHER", "NODENAME", "def"), "def");
    EXPECT_EQ(profile::getString(path_, "SYSTEM", "HOSTNAME", "def"), "def");
    EXPECT_EQ(profile::getInt(path_, "SYSTEM", "PORT", 7), 7);
    // A present but empty value is a value, not a missing key.
    EXPECT_EQ(profile::getString(path_, "SYSTEM", "EMPTY", "def"), "");
    // An empty value parses as 0 rather than the default 7.
    EXPECT_EQ(profile::getInt(path_, "SYSTEM", "EMPTY", 7), 0);
    // Names match whatever their case.
    EXPECT_EQ(profile::getString(path_, "system", "NodeName", "def"), "alpha");
}

TEST_F(ProfileTest, IntegersAreTheNumberAtTheStartOfTheValue) {
    // Values out of int range clamp to INT_MAX or INT_MIN, surrounding blanks and quotes are
    // passed over, and a value with no digits gives 0.
    struct Case {
        const char* value;
        int expected;
    } cases[] = {
        {"70000", 70000}, {"12abc", 12},  {"abc", 0},   {"-5", -5},
        {"+42", 42},      {"-", 0},       {" 8 ", 8},   {"\"99\"", 99},
        {"99999999999", INT_MAX},         {"-99999999999", INT_MIN},
    };
    std::string text = "[S]\n";
    // Each case gets its own key, K0=70000, K1=12abc and so on, and the keys are read back in the
    // same order.
    for (std::size_t i = 0; i < std::size(cases); ++i) text += "K" + std::to_string(i) + "=" + cases[i].value + "\n";
    writeFile(text);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(profile::getInt(path_, "S", "K" + std::to_string(i), -1), cases[i].expected) << cases[i].value;
}

TEST_F(ProfileTest, WriteChangesOnlyItsKeyAndKeepsEverythingElse) {
    writeFile("; settings\n"
              "[SYSTEM]\n"
              "NODENAME=alpha\n"
              "  Port = 55000\n"
              "; about items\n"
              "\n"
              "[ITEM0]\n"
              "SERVICENAME=web");   // no line break at the end
    ASSERT_TRUE(profile::writeString(path_, "system", "PORT", "6000"));
    ASSERT_TRUE(profile::writeString(path_, "SYSTEM", "HOSTNAME", "center"));
    ASSERT_TRUE(profile::writeString(path_, "ITEM0", "SERVICEPORT", "80"));
    ASSERT_TRUE(profile::writeString(path_, "ITEM1", "SERVICENAME", "ssh"));
    // PORT matches "  Port = 55000" regardless of case: the line keeps its indentation, its
    // spelling and its text up to '=', and only the value is replaced. A new key goes right after
    // its section's last key, ahead of the comment and blank line, and the unterminated last line
    // gets a line break before SERVICEPORT.
    EXPECT_EQ(readFile(),
              "; settings\n"
              "[SYSTEM]\n"
              "NODENAME=alpha\n"
              "  Port =6000\n"
              "HOSTNAME=center\n"
              "; about items\n"
              "\n"
              "[ITEM0]\n"
              "SERVICENAME=web\n"
              "SERVICEPORT=80\n"
              "[ITEM1]\n"
              "SERVICENAME=ssh\n");
}

TEST_F(ProfileTest, WriteCreatesTheFileAndKeepsCrLfLineEnds) {
    ASSERT_TRUE(profile::writeString(path_, "SYSTEM", "ONLINE", "1"));
    EXPECT_EQ(readFile(), "[SYSTEM]\nONLINE=1\n");
    writeFile("[SYSTEM]\r\nONLINE=1\r\n");
    // The file now ends in CRLF, so the added line does too, while a newly created file uses LF.
    ASSERT_TRUE(profile::writeString(path_, "SYSTEM", "PORT", "1"));
    EXPECT_EQ(readFile(), "[SYSTEM]\r\nONLINE=1\r\nPORT=1\r\n");
}

// Found by fuzzing: the line break added after a last line that ends in a lone CR went
// behind the CR, which then became part of that line's value.
TEST_F(ProfileTest, ALastLineEndingInALoneCrKeepsItsValueWhenKeysAreAdded) {
    const std::string original = "[S]\r\nA=\"  spaced  \"\r";
    writeFile(original);
    ASSERT_TRUE(profile::writeString(path_, "T", "B", "1"));
    EXPECT_EQ(readFile(), "[S]\r\nA=\"  spaced  \"\r\n[T]\r\nB=1\r\n");
    EXPECT_EQ(profile::getString(path_, "S", "A", "def"), "  spaced  ");

    writeFile(original);
    profile::Writer batch(path_);
    batch.set("S", "C", "2");
    batch.set("T", "B", "1");
    ASSERT_TRUE(batch.commit());
    // The batch Writer inserts C into S behind the completed CRLF, just as the single write does.
    EXPECT_EQ(readFile(), "[S]\r\nA=\"  spaced  \"\r\nC=2\r\n[T]\r\nB=1\r\n");
    EXPECT_EQ(profile::getString(path_, "S", "A", "def"), "  spaced  ");
}

TEST_F(ProfileTest, AnyValueComesBackUnchangedAndNeverBreaksTheFile) {
    const std::string values[] = {
        "plain",        "  leading",       "trailing\t",  "\"quoted\"", "\"",
        "\"\"",         "half\"",          "a\"b",        "x=y;z",      "C:\\new\\",
        "ノード名 サービス", " \\n literal ", "",            "a\nb",       "line\r\nbreak\n",
        "\n[EVIL]\nX=1",
    };
    // The values hold leading and trailing blanks, quotes, '=' and ';', backslashes, line breaks
    // and a would-be section header; each must read back exactly, and AFTER, written last, must
    // still be found after them.
    for (std::size_t i = 0; i < std::size(values); ++i)
        ASSERT_TRUE(profile::writeString(path_, "VALUES", "K" + std::to_string(i), values[i]));
    ASSERT_TRUE(profile::writeString(path_, "VALUES", "AFTER", "still here"));
    for (std::size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(profile::getString(path_, "VALUES", "K" + std::to_string(i), "def"), values[i]) << i;
    EXPECT_EQ(profile::getString(path_, "VALUES", "AFTER", "def"), "still here");
    // The header inside the value never became a section of its own.
    EXPECT_EQ(profile::getString(path_, "EVIL", "X", "def"), "def");
}

TEST_F(ProfileTest, JapaneseNamesAndTheLengthLimit) {
    ASSERT_TRUE(profile::writeString(path_, "サービス", "名前", "ウェブ"));
    EXPECT_EQ(profile::getString(path_, "サービス", "名前", ""), "ウェブ");
    // At most 258 UTF-16 units come back; a pair straddling the limit is left out whole.
    std::string longValue = std::string(257, 'a') + "\xF0\x9F\x98\x80" + "tail";   // U+1F600: two units
    ASSERT_TRUE(profile::writeString(path_, "S", "LONG", longValue));
    // The 257 ASCII units plus the two of U+1F600 make 259, which is over 258, so the pair is
    // dropped whole and no tail follows.
    EXPECT_EQ(profile::getString(path_, "S", "LONG", ""), std::string(257, 'a'));
    // The default is cut to the same limit.
    EXPECT_EQ(profile::getString(path_, "S", "MISSING", std::string(300, 'd')), std::string(258, 'd'));
}

TEST_F(ProfileTest, NamesThatCannotBeWrittenAreRefusedAndTheFileIsKept) {
    writeFile("[S]\nK=1\n");
    // Refused: keys with '=' or a line break, empty keys, and keys starting with a blank, '[' or
    // ';'; sections with ']' or a line break, and empty sections.
    struct Case {
        const char* section;
        const char* key;
    } cases[] = {{"S", "a=b"}, {"S", "two\nlines"}, {"S", ""}, {"S", " K"}, {"S", "[K"}, {"S", ";K"},
                 {"a]b", "K"}, {"x\ny", "K"},       {"", "K"}};
    for (const Case& c : cases)
        EXPECT_FALSE(profile::writeString(path_, c.section, c.key, "v")) << c.section << "/" << c.key;
    EXPECT_EQ(readFile(), "[S]\nK=1\n");
    EXPECT_FALSE(profile::writeString(dir_ + "/missing/dir/x.ini", "S", "K", "v"));
}

TEST_F(ProfileTest, AReadSeesAnotherWritersChange) {
    // An old file is served from the cache after its first read; a rewrite in place with
    // the same size and the same modification time must still be seen.
    auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    writeFile("[S]\nK=first\n");
    // Backdated by an hour; "first" and "again" have the same length, so size and time are the
    // same on both reads.
    std::filesystem::last_write_time(path_, old);
    ASSERT_EQ(profile::getString(path_, "S", "K", ""), "first");
    ASSERT_EQ(profile::getString(path_, "S", "K", ""), "first");
    writeFile("[S]\nK=again\n");
    std::filesystem::last_write_time(path_, old);
    EXPECT_EQ(profile::getString(path_, "S", "K", ""), "again");
    // A fresh rewrite in place, within the file clock's tick.
    writeFile("[S]\nK=fresh\n");
    EXPECT_EQ(profile::getString(path_, "S", "K", ""), "fresh");
    // "fresh" and "fres2" also match in size and may share a modification time.
    writeFile("[S]\nK=fres2\n");
    EXPECT_EQ(profile::getString(path_, "S", "K", ""), "fres2");
    // Replaced by rename, as our own writer does.
    std::string other = dir_ + "/other.ini";
    ::writeFile(other, "[S]\nK=third\n");
    std::filesystem::rename(other, path_);
    EXPECT_EQ(profile::getString(path_, "S", "K", ""), "third");
    std::filesystem::remove(path_);
    EXPECT_EQ(profile::getString(path_, "S", "K", "gone"), "gone");
}

TEST_F(ProfileTest, WriteLeavesNoTemporaryFileAndKeepsPermissions) {
    writeFile("[S]\nK=1\n");
    // Owner read and write only; the rewrite must keep exactly these bits.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_TRUE(profile::writeString(path_, "S", "K", "2"));
    EXPECT_EQ(std::filesystem::status(path_).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    int files = 0;
    // Only Settings.ini may remain; a leftover temporary file would make this count 2.
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) files += entry.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST_F(ProfileTest, APathThatIsNoRegularFileReadsAsMissingWithoutBlockingAndIsNeverWritten) {
    // A FIFO without a writer blocks a plain open for reading for good; a directory has no text.
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    std::string directory = dir_ + "/dir.ini";
    std::filesystem::create_directory(directory);
    for (const std::string& path : {path_, directory}) {
        EXPECT_EQ(profile::getString(path, "S", "K", "def"), "def") << path;
        EXPECT_EQ(profile::Reader(path).document(), nullptr) << path;
        EXPECT_FALSE(profile::writeString(path, "S", "K", "v")) << path;
    }
    EXPECT_TRUE(std::filesystem::is_fifo(path_));
    EXPECT_TRUE(std::filesystem::is_directory(directory));
}

}  // namespace
