// The share cache: what a build reads from the Samba configuration,
// lookups, listing by kind, freshness, and builds that fail.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/host_util.h"
#include "share_fixture.h"
#include "tavo/err.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

TEST_F(ShareTest, SharesAsTheCacheReadsThem)
{
    InSandbox([] {
        // Lists keep the users and groups that exist, as stored.
        EXPECT_EQ(GetShare("docs"), (ShareSpec{"docs", "Documents", "/volume1/docs", "carol", "bob,@team", "alice", 1,
                                               0, 5, SHARE_STATUS_RECYCLE_BIN_ENABLED}));
        EXPECT_EQ(GetShare("public"),
                  (ShareSpec{"public", "Everyone's folder", "/volume1/public", "", "", "", 2, 1, 0}));
        EXPECT_EQ(GetShare("music"), (ShareSpec{"music", "", "/volume1/music", "", "", "", 4, 1, 0,
                                                SHARE_STATUS_SERVICE | SHARE_STATUS_INDEXED}));
        // Encrypted, not mounted, shown: browseable whatever "browseable" says.
        EXPECT_EQ(GetShare("vault"), (ShareSpec{"vault", "", "/volume1/vault", "", "", "", 2, 1, 0,
                                                SHARE_STATUS_ENC | SHARE_STATUS_AUTODEC, 16}));

        PTAVOSHARE pShare = nullptr;
        EXPECT_EQ(TAVOShareGet("nosuch", &pShare), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_NO_SUCH_SHARE);
        // Reserved sections are no shares.
        EXPECT_EQ(TAVOShareGet("global", &pShare), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_NO_SUCH_SHARE);
        EXPECT_EQ(TAVOShareGet(nullptr, &pShare), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_EQ(pShare, nullptr);
        // A block of the caller's is replaced.
        ASSERT_EQ(TAVOShareGet("docs", &pShare), 0);
        ASSERT_EQ(TAVOShareGet("public", &pShare), 0);
        EXPECT_STREQ(pShare->szName, "public");
        EXPECT_EQ(pShare->szDeny, pShare->szRW);  // absent texts share the empty text at the end
        EXPECT_EQ(pShare->szDeny + 1, reinterpret_cast<char *>(pShare) + pShare->nAlloc);
        TAVOShareFree(pShare);
        TAVOShareFree(nullptr);
    });
    EXPECT_TRUE(Exists(kShareCacheFile));
}

TEST_F(ShareTest, ListingByKind)
{
    InSandbox([] {
        struct {
            int mask;
            std::vector<std::string> names;
        } const cases[] = {
            {TAVO_SHARE_ENUM_LOCAL, {"docs", "music", "public"}},
            {TAVO_SHARE_ENUM_USB, {"usbshare1"}},
            {TAVO_SHARE_ENUM_SATA, {"esata"}},
            {TAVO_SHARE_ENUM_ALL, {"docs", "esata", "music", "public", "usbshare1"}},
            {TAVO_SHARE_ENUM_ENCRYPT_ENC, {"vault"}},
            {TAVO_SHARE_ENUM_ENCRYPT_DEC, {}},
            {0x307, {"docs", "esata", "music", "public", "usbshare1", "vault"}},
            {TAVO_SHARE_ENUM_USB | TAVO_SHARE_ENUM_ENCRYPT_ENC, {"usbshare1", "vault"}},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.mask);
            EXPECT_EQ(EnumShares(c.mask), c.names);
        }
        for (int mask : {0, 8, 0x400, 0x1307, -1}) {
            SCOPED_TRACE(mask);
            EXPECT_EQ(EnumShares(mask), std::vector<std::string>{"(failed)"});
            EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
        }
        // Names are appended to what the list holds.
        PTLIBSZLIST pList = TLIBCSzListAlloc(0);
        TLIBCSzListPush(&pList, "first");
        EXPECT_EQ(TAVOShareEnum(&pList, TAVO_SHARE_ENUM_USB), 1);
        EXPECT_EQ(pList->nItem, 2);
        TLIBCSzListFree(pList);
    });
}

// How the access of the users group, the encryption state and the other
// bits come from a section's keys.
TEST_F(ShareTest, AccessAndStateFromTheKeys)
{
    struct Case {
        std::string name;
        std::string keys;
        int32_t fType;
        int32_t fBrowseable;
        SHARE_STATUS status;
        int32_t lenEncKey;
        std::string deny;
    };
    const std::vector<Case> cases = {
        // The users group in a list decides, deny list first.
        {"t1", "invalid users=nobody,@users,nobody\nguest ok=yes\nwriteable=yes\n", 4, 1, 0, 0, "@users"},
        {"t2", "write list=nobody,@USERS,nobody\nread list=nobody,@users,nobody\nguest ok=no\nwriteable=no\n", 2, 1,
         0, 0, ""},
        {"t3", "read list=nobody,@users,nobody\nguest ok=no\nwriteable=no\n", 1, 1, 0, 0, ""},
        // Otherwise "guest ok" and "writeable".
        {"t4", "guest ok=yes\nwriteable=yes\n", 2, 1, 0, 0, ""},
        {"t5", "guest ok=yes\nwriteable=no\n", 1, 1, 0, 0, ""},
        {"t6", "guest ok=no\nwriteable=no\nbrowseable=no\n", 4, 0, 0, 0, ""},
        {"t7", "guest ok=no\nwriteable=yes\n", 1, 1, 0, 0, ""},
        {"t8", "", 1, 1, 0, 0, ""},
        // Encryption: state and whether the share is shown.
        {"e1", "encryption=yes\nbrowseable=no\n", 1, 1, SHARE_STATUS_DEC, 32, ""},
        {"e2", "encryption=hide\n", 1, 0, SHARE_STATUS_DEC, 32, ""},
        {"e3", "encryption=show\nlenEncKey=16\n", 1, 1, SHARE_STATUS_ENC, 16, ""},
        {"e4", "encryption=no\nautodecrypt=yes\nlenEncKey=64\n", 1, 0, SHARE_STATUS_ENC | SHARE_STATUS_AUTODEC, 32,
         ""},
        {"e5", "encryption=maybe\nautodecrypt=yes\n", 1, 1, 0, 0, ""},
        // A service share is never encrypted; a media share is indexed.
        {"photo", "encryption=yes\n", 1, 1, SHARE_STATUS_SERVICE | SHARE_STATUS_INDEXED, 0, ""},
        {"b1",
         "fileindex=yes\nmediaindex=yes\nedit tavoacl=yes\nenable recycle bin=yes\nrecycle bin admin only=yes\n"
         "hide unreadable=yes\n",
         1, 1, 0x7e0, 0, ""},
        {"b2", "fileindex=no\nmediaindex=1\nedit tavoacl=no\n", 1, 1, 0, 0, ""},
        // "forbidden" replaces the deny list and marks the share.
        {"f1", "forbidden=nobody,bob,nobody\ninvalid users=nobody,@users,nobody\nguest ok=no\nwriteable=no\n", 4, 1,
         SHARE_STATUS_FORBIDDEN, 0, "bob"},
    };
    std::string conf = "[global]\n\tsecurity=user\n";
    for (const Case &c : cases) {
        conf += "[" + c.name + "]\n\tpath=/volume1/" + c.name + "\n" + c.keys;
    }
    WriteFile(kSmbConf, conf);
    tavo::harness::Result r = InSandbox([&cases] {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            ShareSpec got = GetShare(c.name.c_str());
            EXPECT_EQ(got.name, c.name);
            EXPECT_EQ(got.fType, c.fType);
            EXPECT_EQ(got.fBrowseable, c.fBrowseable);
            EXPECT_EQ(got.status, c.status);
            EXPECT_EQ(got.lenEncKey, c.lenEncKey);
            EXPECT_EQ(got.deny, c.deny);
        }
    });
    EXPECT_THAT(r.syslog, Contains(HasSubstr("unknown error!! guest ok = no, writeable = yes")));
    EXPECT_THAT(r.syslog, Contains(HasSubstr("unknown error!! guest ok = NULL, writeable = NULL")));
}

// The cache follows the file: a changed file is read again, a missing
// or damaged cache is rebuilt, and a user who is gone leaves the lists
// at the next build.
TEST_F(ShareTest, TheCacheFollowsTheFile)
{
    InSandbox([] { EXPECT_EQ(GetShare("docs").ro, "alice"); });

    WriteFile(kSmbConf, std::string(kFixtureSmbConf) + "[later]\n\tpath=/volume1/later\n");
    InSandbox([] { EXPECT_EQ(GetShare("later").path, "/volume1/later"); });

    // alice is gone: the next build leaves her out.
    WriteAccounts({{"root", 0, 0}, {"bob", 1027, 100}, {"carol", 1028, 100}},
                  "root:x:0:\nusers:x:100:bob\nteam:x:65537:bob\n");
    WriteFile(kShareCacheFile, "not a database");
    InSandbox([] {
        EXPECT_EQ(GetShare("docs").ro, "");
        // A change writes back what the cache holds: alice is not written.
        ShareSpec docs = GetShare("docs");
        docs.comment = "Documents of bob";
        EXPECT_EQ(SetShare("docs", docs), 0);
    });
    EXPECT_THAT(ReadFile(kSmbConf), HasSubstr("[docs]\n\tinvalid users=nobody,carol,nobody\n"));
    EXPECT_THAT(ReadFile(kSmbConf), HasSubstr("\tread list=nobody,nobody\n"));

    std::filesystem::remove(HostPath(kShareCacheFile));
    InSandbox([] { EXPECT_EQ(GetShare("docs").comment, "Documents of bob"); });
}

// A build that stops at a section that is no share installs nothing: no
// share is left with lists the build never checked, nothing is written
// back, and the file stays as it was until it is mended.
TEST_F(ShareTest, ABuildThatFailsLeavesNoShares)
{
    struct {
        const char *section;
        TAVOERR err;
    } const cases[] = {
        {"[broken]\n\tpath=volume1/broken\n\twrite list=nobody,bob,nobody\n", ERR_INVALID_PATH},
        {"[nopath]\n\tcomment=\"no folder\"\n", ERR_INVALID_PATH},
        {"[#hidden]\n\tpath=/volume1/hidden\n", ERR_INVALID_SHARENAME},
        {"[]\n\tpath=/volume1/empty\n", ERR_INVALID_SHARENAME},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.section);
        // A good cache first, then a file that cannot be read as shares.
        WriteFile(kSmbConf, kFixtureSmbConf);
        InSandbox([] { EXPECT_EQ(GetShare("docs").rw, "bob,@team"); });
        const std::string broken = std::string(kFixtureSmbConf) + c.section;
        WriteFile(kSmbConf, broken);
        const TAVOERR err = c.err;
        InSandbox([err] {
            PTAVOSHARE pShare = nullptr;
            EXPECT_EQ(TAVOShareGet("docs", &pShare), -1);
            EXPECT_EQ(TLIBCErrGet(), ERR_OPEN_FAILED);
            EXPECT_EQ(EnumShares(TAVO_SHARE_ENUM_ALL), std::vector<std::string>{"(failed)"});
            EXPECT_EQ(SetShare(nullptr, ShareSpec{"new", "", "/volume1/new", "", "", "", 2}), -1);
            EXPECT_EQ(TLIBCErrGet(), err);
            EXPECT_EQ(SetShare("docs", ShareSpec{"docs", "", "/volume1/docs", "", "", "", 2}), -1);
            EXPECT_EQ(TAVOShareDBRebuild(), -1);
            EXPECT_EQ(TLIBCErrGet(), err);
        });
        EXPECT_EQ(ReadFile(kSmbConf), broken);
        EXPECT_FALSE(Exists("/volume1/new"));
    }
    // Lists that cannot be checked (a group file that cannot be read): no
    // build either, rather than shares with emptied lists.
    WriteFile(kSmbConf, kFixtureSmbConf);
    const std::string groups = ReadFile("/etc/group");
    std::filesystem::remove(HostPath("/etc/group"));
    MakeDir("/etc/group");
    InSandbox([] {
        EXPECT_EQ(GetShare("docs").name, "");
        EXPECT_EQ(SetShare("docs", ShareSpec{"docs", "", "/volume1/docs", "", "", "", 2}), -1);
    });
    EXPECT_EQ(ReadFile(kSmbConf), kFixtureSmbConf);
    // Mended, the shares are back with their lists.
    std::filesystem::remove(HostPath("/etc/group"));
    WriteFile("/etc/group", groups);
    InSandbox([] { EXPECT_EQ(GetShare("docs").deny, "carol"); });
}

TEST_F(ShareTest, AMissingConfigurationIsNoCache)
{
    std::filesystem::remove(HostPath(kSmbConf));
    InSandbox([] {
        PTAVOSHARE pShare = nullptr;
        EXPECT_EQ(TAVOShareGet("docs", &pShare), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_OPEN_FAILED);
        EXPECT_EQ(SetShare(nullptr, ShareSpec{"new", "", "/volume1/new", "", "", "", 2}), -1);
    });
    EXPECT_FALSE(Exists(kSmbConf));
}

}  // namespace
