/*
 * Checks checkSettings against settings directories built in temporary folders. Each test writes
 * one or more of the three settings files, runs the checker through problemTexts and compares the
 * whole list of problem texts, in order, in one EXPECT_EQ. The expected texts fix the message
 * format: severity, file, line, section, key, quoted value, then the effect. They also fix the
 * output order seen in these cases: single-line problems in file order, then problems about a
 * whole item, then the COUNT summary. Each test uses its own TempDir, so no file carries over from
 * one test to the next.
 */
#include "shell/SettingsCheck.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "support/FileText.h"
#include "support/TempDir.h"

namespace {

// Reduces each SettingsProblem to its text, keeping the order checkSettings returns, so a whole
// report compares in one assertion and a mismatch prints every message.
std::vector<std::string> problemTexts(const std::string& directory) {
    std::vector<std::string> texts;
    for (const SettingsProblem& p : checkSettings(directory)) texts.push_back(p.text());
    return texts;
}

// An empty directory must give no problems, so a settings file that is absent is not itself a
// problem; the files written next are the reference for settings that check clean.
TEST(SettingsCheckTest, CleanSettingsAndMissingFilesHaveNoProblem) {
    TempDir dir;
    EXPECT_EQ(problemTexts(dir.path()), std::vector<std::string>{});
    writeFile(dir.file("DuzizizEzezad.ore"), "; comment\n[SYSTEM]\nNODENAME=web-01\nHOSTNAME=center\nPORT=55000\nONLINE=1\n");
    writeFile(dir.file("PublicService.ini"), "[SYSTEM]\nCOUNT=1\n[ITEM0]\nSERVICENAME=http\nSERVICEPORT=8080\n");
    // LOCALPORT=0 lets the system choose; items beyond COUNT are the agent's stale ones.
    writeFile(dir.file("ConnectService.ini"),
              "[system]\ncount=1\nsetupsperport=4\n[item0]\nnodename=web-01\nservicename=http\nlocalport=0\n[ITEM1]\nNODENAME=old\n");
    // The clean set also shows that section and key names match regardless of case, as in the
    // lower-case ConnectService.ini. It shows too that ConnectService.ini items beyond COUNT pass
    // without a message, unlike PublicService.ini ones in the next test.
    EXPECT_EQ(problemTexts(dir.path()), std::vector<std::string>{});
}

TEST(SettingsCheckTest, EveryProblemNamesFileLineSectionKeyAndValue) {
    struct Case {
        const char* file;
        std::string text;
        std::vector<std::string> problems;
    } cases[] = {
        {"DuzizizEzezad.ore",
         "[SYSTEM]\nNODENAME=\nHOSTNAME=center ; main\nPORT=70000\nONLINE=yes\nCOLOR=blue\n[SYSTM]\nPORT=1\n",
         {
             "error: DuzizizEzezad.ore:2 [SYSTEM] NODENAME=\"\": empty: the Center refuses an empty node name",
             "warning: DuzizizEzezad.ore:3 [SYSTEM] HOSTNAME=\"center ; main\": looks like it carries an inline "
             "comment; the whole value is taken, ';' and all",
             "error: DuzizizEzezad.ore:4 [SYSTEM] PORT=\"70000\": outside 1..65535: the agent does not connect to "
             "the Center",
             "warning: DuzizizEzezad.ore:5 [SYSTEM] ONLINE=\"yes\": is neither 0 nor 1; read as off",
             "warning: DuzizizEzezad.ore:6 [SYSTEM] COLOR=\"blue\": unknown key: not read",
             "warning: DuzizizEzezad.ore:7 [SYSTM]: unknown section: not read",
         }},
        {"DuzizizEzezad.ore",
         "PORT=1\n[SYSTEM]\nNODENAME=abcdefghijklmnopqrstuvwxyz0123456\nPORT=x\nPORT=2\n[SYSTEM]\nHOSTNAME=h\nnonsense\n",
         {
             "warning: DuzizizEzezad.ore:1 PORT=\"1\": outside any section: not read",
             "warning: DuzizizEzezad.ore:3 [SYSTEM] NODENAME=\"abcdefghijklmnopqrstuvwxyz0123456\": longer than 31 "
             "characters: the node registers under its first 31",
             "error: DuzizizEzezad.ore:4 [SYSTEM] PORT=\"x\": not a number; the agent does not connect to the Center",
             "warning: DuzizizEzezad.ore:5 [SYSTEM] PORT=\"2\": repeated key: not read; the first one counts",
             "warning: DuzizizEzezad.ore:6 [SYSTEM]: repeated section: neither it nor its keys are read; the first "
             "one counts",
             "warning: DuzizizEzezad.ore:8 [SYSTEM]: line \"nonsense\" not understood: not read",
         }},
        {"PublicService.ini",
         "[SYSTEM]\nCOUNT=4\n[ITEM0]\nSERVICENAME = http ; web\nSERVICEPORT = 8080\n[ITEMO]\nSERVICENAME=ssh\n"
         "[ITEM1]\nSERVICENAME=\xFF\xFE\nSERVICEPORT=80x\n[ITEM2]\nSERVICENAME=ok\n[ITEM5]\nSERVICENAME=late\n",
         {
             "warning: PublicService.ini:4 [ITEM0] SERVICENAME=\"http ; web\": looks like it carries an inline "
             "comment; the whole value is taken, ';' and all",
             "warning: PublicService.ini:6 [ITEMO]: unknown section: not read",
             "warning: PublicService.ini:9 [ITEM1] SERVICENAME=\"\\xFF\\xFE\": has bytes that are not UTF-8; they "
             "read as U+FFFD",
             "error: PublicService.ini:10 [ITEM1] SERVICEPORT=\"80x\": not a number; the agent reads it as 80",
             // An item beyond COUNT in a file the agent never writes: COUNT was not raised.
             "warning: PublicService.ini:13 [ITEM5]: beyond COUNT=4: not read",
             "error: PublicService.ini:11 [ITEM2]: no SERVICEPORT: the service is not offered",
             "warning: PublicService.ini:2 [SYSTEM] COUNT=\"4\": larger than the items present: ITEM3 missing; "
             "nothing is offered for them",
         }},
        {"ConnectService.ini",
         "[SYSTEM]\nCOUNT=3\n[ITEM0]\nNODENAME=web-01\nSERVICENAME=http\nLOCALPRT=18080\n[ITEM1]\nSERVICENAME=x\n"
         "LOCALPORT=70000\n",
         {
             "warning: ConnectService.ini:6 [ITEM0] LOCALPRT=\"18080\": unknown key: not read",
             "error: ConnectService.ini:9 [ITEM1] LOCALPORT=\"70000\": outside 0..65535: the local port does not "
             "listen",
             "warning: ConnectService.ini:7 [ITEM1]: no NODENAME: it matches no service the Center lists",
             "warning: ConnectService.ini:2 [SYSTEM] COUNT=\"3\": larger than the items present: ITEM2 missing; each "
             "is read as an empty entry",
         }},
        {"ConnectService.ini", "[SYSTEM]\nCOUNT=0\nSETUPSPERPORT=40\n",
         {"warning: ConnectService.ini:3 [SYSTEM] SETUPSPERPORT=\"40\": is not a number from 1 to 32; 8 is used"}},
        {"ConnectService.ini", "[SYSTEM]\nCOUNT=99999\n",
         {
             "warning: ConnectService.ini:2 [SYSTEM] COUNT=\"99999\": larger than 65536: only the first 65536 items "
             "are read",
             "warning: ConnectService.ini:2 [SYSTEM] COUNT=\"99999\": larger than the items present: ITEM0, ITEM1, "
             "ITEM2 and 65533 more missing; each is read as an empty entry",
         }},
    };
    // Each case gets a fresh TempDir, so the only file present is the one under test; streaming
    // c.text names the failing case.
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir.file(c.file), c.text);
        // The messages also fix how values are read. A trailing '; web' stays in the value.
        // SERVICEPORT=80x is an error yet is read as 80, while PORT=x has no digits and the agent
        // does not connect. For a repeated key the first one counts, and a line that does not
        // parse is still reported under its section's name.
        EXPECT_EQ(problemTexts(dir.path()), c.problems) << c.text;
    }
}

TEST(SettingsCheckTest, OnlyTheFirstTenValidServicesAreOffered) {
    TempDir dir;
    std::string text = "[SYSTEM]\nCOUNT=12\n";
    for (int i = 0; i < 12; ++i) {
        std::string n = std::to_string(i);
        text += "[ITEM" + n + "]\nSERVICENAME=s" + n + "\nSERVICEPORT=" + (i == 3 ? "0" : "1") + "\n";
    }
    writeFile(dir.file("PublicService.ini"), text);
    EXPECT_EQ(problemTexts(dir.path()), (std::vector<std::string>{
        "error: PublicService.ini:14 [ITEM3] SERVICEPORT=\"0\": outside 1..65535: the service is not offered",
        "warning: PublicService.ini:36 [ITEM11]: 10 services are offered before it: not offered",
    }));
}

TEST(SettingsCheckTest, TlsFilesMustExistBeReadableAndComeTogether) {
    TempDir dir;
    writeFile(dir.file("ca.pem"), "ca");
    // key.pem is given mode 0644 below, which makes it readable by group and others.
    const std::string key = dir.file("key.pem");
    writeFile(key, "key");
    ::chmod(key.c_str(), 0644);
    // none.pem is never written, and its absolute path is used as given, while ca.pem and key.pem
    // resolve against the settings directory.
    const std::string none = dir.file("none.pem");
    writeFile(dir.file("DuzizizEzezad.ore"), "[SYSTEM]\nTLSCA=ca.pem\nTLSCERT=" + none + "\nTLSKEY=key.pem\n");
    // With TLSCERT missing, only the missing file is reported: the permission check on key.pem
    // does not run until every named file exists.
    EXPECT_EQ(problemTexts(dir.path()), (std::vector<std::string>{
        "error: DuzizizEzezad.ore:3 [SYSTEM] TLSCERT=\"" + none + "\": no such file",
    }));
    // Files that exist are checked the way the agent loads them.
    writeFile(dir.file("DuzizizEzezad.ore"), "[SYSTEM]\nTLSCA=ca.pem\nTLSCERT=ca.pem\nTLSKEY=key.pem\n");
    std::vector<std::string> problems = problemTexts(dir.path());
    // The permission message is matched only as a prefix, with rfind(..., 0) == 0, because any
    // text after it is left open; the message names key.pem by its full path in the settings
    // directory.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].rfind("error: DuzizizEzezad.ore:4 [SYSTEM] TLSKEY=\"key.pem\": the TLS files cannot be "
                                "used: private key " + key + " is readable by group or others",
                                0),
              0u)
        << problems[0];
    writeFile(dir.file("DuzizizEzezad.ore"), "[SYSTEM]\nTLSCA=ca.pem\nTLSKEY=\n");
    // An empty TLSKEY counts as absent, and the incomplete set is reported once, at the TLSCA
    // line.
    EXPECT_EQ(problemTexts(dir.path()), (std::vector<std::string>{
        "error: DuzizizEzezad.ore:2 [SYSTEM] TLSCA=\"ca.pem\": TLS needs TLSCA, TLSCERT and TLSKEY together; "
        "TLSCERT and TLSKEY missing",
    }));
    // A key handed over by systemd: outside the service there is nothing to check; inside,
    // the file in the credentials directory is checked.
    writeFile(dir.file("DuzizizEzezad.ore"),
              "[SYSTEM]\nTLSCA=ca.pem\nTLSCERT=ca.pem\nTLSKEY=${CREDENTIALS_DIRECTORY}/node.key\n");
    ::unsetenv("CREDENTIALS_DIRECTORY");
    // While the variable is unset, the key path gives only a warning, and no other problem appears
    // even though all three TLS names are given.
    EXPECT_EQ(problemTexts(dir.path()), (std::vector<std::string>{
        "warning: DuzizizEzezad.ore:4 [SYSTEM] TLSKEY=\"${CREDENTIALS_DIRECTORY}/node.key\": names "
        "${CREDENTIALS_DIRECTORY}, which systemd sets only inside a service with LoadCredential=: not checked here",
    }));
    TempDir credentials;
    ::setenv("CREDENTIALS_DIRECTORY", credentials.path().c_str(), 1);
    // Once the variable names an empty directory, the missing node.key inside it becomes an error.
    // The variable is cleared afterwards so later tests in the same process do not see it.
    EXPECT_EQ(problemTexts(dir.path()), (std::vector<std::string>{
        "error: DuzizizEzezad.ore:4 [SYSTEM] TLSKEY=\"${CREDENTIALS_DIRECTORY}/node.key\": no such file",
    }));
    ::unsetenv("CREDENTIALS_DIRECTORY");
}

TEST(SettingsCheckTest, APathThatIsNoRegularFileIsReportedWithoutBlocking) {
    TempDir dir;
    // A FIFO without a writer would block a plain open for reading for good.
    ASSERT_EQ(::mkfifo(dir.file("DuzizizEzezad.ore").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("ConnectService.ini"));
    EXPECT_EQ(problemTexts(dir.path()), (std::vector<std::string>{
        "error: DuzizizEzezad.ore: is a FIFO, not a regular file; skipped: the agent neither reads nor writes it",
        "error: ConnectService.ini: is a directory, not a regular file; skipped: the agent neither reads nor "
        "writes it",
    }));
}

}  // namespace
