// Which private key files are private enough to use: the mode's group and other bits, and
// where a file carries an access ACL, its entries (systemd hands a service a credential as
// a root-owned 0400 file with a read entry for the service's user, which stat shows as
// mode 0440).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/TlsContext.h"
#include "support/TempDir.h"

namespace {

struct Entry {
    std::uint16_t tag;
    std::uint16_t perm;
    std::uint32_t id;
};
constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10, kOther = 0x20;
constexpr std::uint32_t kNoId = 0xFFFFFFFF;

// Gives path an access ACL, in the kernel's form (what setfacl writes).
bool setAcl(const std::string& path, const std::vector<Entry>& entries) {
    std::vector<unsigned char> raw;
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) raw.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    put(2, 4);
    for (const Entry& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return ::setxattr(path.c_str(), "system.posix_acl_access", raw.data(), raw.size(), 0) == 0;
}

TEST(KeyFileTest, OnlyTheOwnerAndThisProgramsUserMayRead) {
    const std::uint32_t self = ::geteuid();
    const std::uint32_t stranger = self + 4242;
    struct Case {
        const char* name;
        mode_t mode;
        std::vector<Entry> acl;   // none: mode only
        std::string refusal;      // "" when the key is accepted, else part of the line
    } cases[] = {
        {"owner only", 0600, {}, ""},
        {"group may read", 0640, {}, "readable by group or others (mode 0640)"},
        {"others may read", 0604, {}, "readable by group or others (mode 0604)"},
        {"systemd credential: 0400 and a read entry for this user", 0400,
         {{kUserObj, 4, kNoId}, {kUser, 4, self}, {kGroupObj, 0, kNoId}, {kMask, 4, kNoId}, {kOther, 0, kNoId}}, ""},
        {"a read entry for another user", 0400,
         {{kUserObj, 4, kNoId}, {kUser, 4, stranger}, {kGroupObj, 0, kNoId}, {kMask, 4, kNoId}, {kOther, 0, kNoId}},
         "readable by user " + std::to_string(stranger) + " (ACL)"},
        {"another user's entry masked out", 0400,
         {{kUserObj, 4, kNoId}, {kUser, 4, stranger}, {kGroupObj, 0, kNoId}, {kMask, 0, kNoId}, {kOther, 0, kNoId}}, ""},
        {"the owning group through the ACL", 0400,
         {{kUserObj, 4, kNoId}, {kUser, 4, self}, {kGroupObj, 4, kNoId}, {kMask, 4, kNoId}, {kOther, 0, kNoId}},
         "readable by its group (ACL)"},
        {"a named group", 0400,
         {{kUserObj, 4, kNoId}, {kGroupObj, 0, kNoId}, {kGroup, 4, 4242}, {kMask, 4, kNoId}, {kOther, 0, kNoId}},
         "readable by group 4242 (ACL)"},
    };
    TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = dir.file("key" + std::to_string(n++));
        std::ofstream(key) << "not read here";
        ASSERT_EQ(::chmod(key.c_str(), c.mode), 0);
        if (!c.acl.empty() && !setAcl(key, c.acl)) GTEST_SKIP() << "no ACLs on this file system";
        std::string error;
        bool accepted = TlsContext::keyFileIsPrivate(key, error);
        EXPECT_EQ(accepted, c.refusal.empty()) << error;
        if (!c.refusal.empty()) {
            EXPECT_NE(error.find("private key " + key + " is " + c.refusal), std::string::npos) << error;
        }
    }
}

}  // namespace
