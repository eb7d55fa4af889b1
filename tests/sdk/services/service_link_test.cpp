// Service settings with the state of their links under /var/services, and
// pointing a link at a new folder.
#include "tavo/service.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "services_fixture.h"
#include "tavo/err.h"

namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;

using ServiceLinkTest = ServicesTest;

// A link from /var/services/pgsql into a volume's @database folder gives a full setting and a
// return of 1. The volume is the first part of the target (/volume1) and the folder name is the
// rest (@database/pgsql).
TEST_F(ServiceLinkTest, ADatabaseLinkGivesItsVolume)
{
    MakeDir("/volume1/@database/pgsql");
    MakeSymlink("/var/services/pgsql", "/volume1/@database/pgsql");
    InSandbox([] {
        TAVOSERVICESETTING s;
        // ASSERT ends this lambda if the link cannot be read, so the field checks never see an
        // unfilled struct.
        ASSERT_EQ(TAVOServiceSettingGet(TAVO_SERVICE_PGSQL, &s), 1);
        EXPECT_EQ(s.id, 11);
        EXPECT_EQ(s.fLinkUsable, 1);
        EXPECT_STREQ(s.szName, "pgsql");
        EXPECT_STREQ(s.szLinkPath, "/var/services/pgsql");
        EXPECT_STREQ(s.szEnableKey, "runpgsql");
        EXPECT_STREQ(s.szLinkTarget, "/volume1/@database/pgsql");
        EXPECT_STREQ(s.szVolumePath, "/volume1");
        EXPECT_STREQ(s.szFolderName, "@database/pgsql");
        EXPECT_EQ(s.fSupported, 1);
        EXPECT_EQ(s.folderKind, TAVO_SERVICE_FOLDER_DATABASE);
        EXPECT_EQ(s.setting1, 1);
        EXPECT_EQ(s.setting2, 1);
        EXPECT_EQ(s.fExternalDisk, 0);
    });
}

// Each id from 1 to TAVO_SERVICE_MAX has a fixed folder name, and folders is indexed by id - 1.
// Entry 0 is id 1 (web) and entry 10 is id 11 (@database/pgsql), which matches the PGSQL id
// checked in the test above.
TEST_F(ServiceLinkTest, TheTableNamesEveryServicesFolder)
{
    const char *folders[] = {"web",   "photo", "NetBackup",    "@download", "video",          "music",
                             "@database/mysql", "@spool", "surveillance", "homes", "@database/pgsql"};
    InSandbox([&] {
        // No links exist in this sandbox, so every id returns 0. The table fields such as the
        // folder name are still filled, while the link target and volume stay empty.
        for (int id = 1; id <= TAVO_SERVICE_MAX; ++id) {
            TAVOSERVICESETTING s;
            // No link at all: 0, nothing read.
            ASSERT_EQ(TAVOServiceSettingGet(id, &s), 0) << id;
            EXPECT_STREQ(s.szFolderName, folders[id - 1]) << id;
            EXPECT_STREQ(s.szLinkTarget, "") << id;
            EXPECT_STREQ(s.szVolumePath, "") << id;
            EXPECT_EQ(s.fLinkUsable, 0) << id;
        }
        // The spool service's link path is /var/services/printer, not its folder name, and it has
        // no enable key.
        TAVOSERVICESETTING s;
        EXPECT_EQ(TAVOServiceSettingGet(TAVO_SERVICE_SPOOL, &s), 0);
        EXPECT_STREQ(s.szLinkPath, "/var/services/printer");
        EXPECT_STREQ(s.szEnableKey, "");
        EXPECT_EQ(s.setting1, 0);
        EXPECT_EQ(TAVOServiceSettingGet(TAVO_SERVICE_DOWNLOAD, &s), 0);
        EXPECT_EQ(s.setting2, 13);
        // 0 and 12 lie just outside 1..11, and -1 is negative, so each is refused with
        // ERR_BAD_PARAMETERS. The error is cleared first so an old code cannot pass the check.
        for (int id : {0, 12, -1}) {
            TLIBCErrSet(ERR_SUCCESS);
            EXPECT_EQ(TAVOServiceSettingGet(id, &s), -1) << id;
            EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS) << id;
        }
        EXPECT_EQ(TAVOServiceSettingGet(1, nullptr), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    });
}

// Support is read from /etc.defaults/tavoinfo.conf. A service is supported when one of its own
// keys is "yes" in any letter case. Keys of other services, and values that only begin with yes,
// do not count. Homes and spool are supported with no key at all, and mysql is not.
TEST_F(ServiceLinkTest, AServiceIsSupportedWhenAnyOfItsKeysIsYes)
{
    struct Case {
        int id;
        const char *defaults;
        int supported;
    };
    const Case cases[] = {
        {TAVO_SERVICE_MUSIC, "supportmediaservice=\"no\"\nsupport_audio=\"YES\"\n", 1},
        {TAVO_SERVICE_MUSIC, "supportitunes=\"yes\"\n", 1},
        {TAVO_SERVICE_MUSIC, "supportmediaservice=\"no\"\nsupportweb=\"yes\"\n", 0},
        {TAVO_SERVICE_WEB, "supportweb=\"yesterday\"\n", 0},
        {TAVO_SERVICE_PHOTO, "supportmediaservice=\"Yes\"\n", 1},
        {TAVO_SERVICE_HOMES, "", 1},
        {TAVO_SERVICE_SPOOL, "", 1},
        {TAVO_SERVICE_MYSQL, "", 0},
    };
    for (const Case &c : cases) {
        // Each case rewrites the defaults file before its own sandbox run, so no case sees the
        // keys of the case before it.
        WriteFile("/etc.defaults/tavoinfo.conf", c.defaults);
        InSandbox([&] {
            TAVOSERVICESETTING s;
            EXPECT_EQ(TAVOServiceSettingGet(c.id, &s), 0);
            EXPECT_EQ(s.fSupported, c.supported) << c.id << " " << c.defaults;
        });
    }
}

// Three link states are covered: a long target that must be read whole, a link to a missing
// folder, and a plain folder where a link is expected.
TEST_F(ServiceLinkTest, LinksAreReadWhole)
{
    // Far longer than the 52 bytes a short buffer would keep.
    const std::string deep = "/volumeUSB1/usbshare1-1/" + std::string(120, 'p') + "/photo";
    MakeDir(deep);
    MakeSymlink("/var/services/photo", deep);
    MakeSymlink("/var/services/web", "/volume2/web");  // points at no folder
    MakeDir("/var/services/music");                    // a folder, not a link
    InSandbox([&] {
        TAVOSERVICESETTING s;
        ASSERT_EQ(TAVOServiceSettingGet(TAVO_SERVICE_PHOTO, &s), 1);
        EXPECT_EQ(s.szLinkTarget, deep);
        // The volume of this USB share is everything before the last slash, and such a target
        // counts as an external disk.
        EXPECT_EQ(std::string(s.szVolumePath), deep.substr(0, deep.rfind('/')));
        EXPECT_EQ(s.fExternalDisk, 1);

        // A link to a missing folder still gives its target and volume. It returns 0 with
        // fLinkUsable 0 because the folder it names does not exist.
        ASSERT_EQ(TAVOServiceSettingGet(TAVO_SERVICE_WEB, &s), 0);
        EXPECT_STREQ(s.szLinkTarget, "/volume2/web");
        EXPECT_STREQ(s.szVolumePath, "/volume2");
        EXPECT_EQ(s.fLinkUsable, 0);

        // Reading a folder as a link fails with EINVAL, which becomes -1 with ERR_UNKNOWN, as the
        // logged errno text shows.
        EXPECT_EQ(TAVOServiceSettingGet(TAVO_SERVICE_MUSIC, &s), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_UNKNOWN);
    });
    EXPECT_TRUE(Logged("service_volume_getby_link("));
    EXPECT_TRUE(Logged("szLinkPath = /var/services/music ,link value =  , errno=Invalid argument"));
}

// TAVOShareCheckFolderState gives 1 for a folder reached directly or through a link. It gives 0
// for a file, a missing path or a path under a file, and -1 for the root, an empty string, a
// relative path or null.
TEST_F(ServiceLinkTest, FolderStateFollowsLinks)
{
    MakeDir("/volume1/share");
    MakeSymlink("/volume1/link", "/volume1/share");
    WriteFile("/volume1/file", "x");
    InSandbox([] {
        EXPECT_EQ(TAVOShareCheckFolderState("/volume1/share"), 1);
        EXPECT_EQ(TAVOShareCheckFolderState("/volume1/link"), 1);
        EXPECT_EQ(TAVOShareCheckFolderState("/volume1/file"), 0);
        EXPECT_EQ(TAVOShareCheckFolderState("/volume1/missing"), 0);
        EXPECT_EQ(TAVOShareCheckFolderState("/volume1/file/below"), 0);
        // The error is cleared for each input, so every -1 must set ERR_BAD_PARAMETERS on its own.
        for (const char *bad : {"/", "", "volume1/share"}) {
            TLIBCErrSet(ERR_SUCCESS);
            EXPECT_EQ(TAVOShareCheckFolderState(bad), -1) << bad;
            EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS) << bad;
        }
        EXPECT_EQ(TAVOShareCheckFolderState(nullptr), -1);
    });
}

TEST_F(ServiceLinkTest, ALinkIsPointedAtANewFolder)
{
    MakeDir("/volume1/@database/pgsql");
    MakeDir("/volume2/@database/pgsql");
    MakeSymlink("/var/services/pgsql", "/volume1/@database/pgsql");
    InSandbox([] {
        // After repointing, TAVOServiceSettingGet at once reads the new volume, and the link on
        // the host holds the new absolute target.
        EXPECT_EQ(TAVOServiceLinkSet(TAVO_SERVICE_PGSQL, "/volume2/@database/pgsql"), 0);
        TAVOSERVICESETTING s;
        EXPECT_EQ(TAVOServiceSettingGet(TAVO_SERVICE_PGSQL, &s), 1);
        EXPECT_STREQ(s.szVolumePath, "/volume2");
    });
    EXPECT_EQ(fs::read_symlink(Fixture() / "var/services/pgsql"), "/volume2/@database/pgsql");
}

TEST_F(ServiceLinkTest, AFileInPlaceOfTheLinkFolderIsReplaced)
{
    // /var/services is a regular file here, so LinkSet must replace it with a folder before it can
    // place the web link.
    WriteFile("/var/services", "not a folder");
    InSandbox([] {
        // A umask of 0 masks nothing, so the 0755 checked below is the mode LinkSet asks for and
        // is not narrowed by the mask.
        umask(0);
        EXPECT_EQ(TAVOServiceLinkSet(TAVO_SERVICE_WEB, "/volume1/web"), 0);
    });
    fs::path dir = HostPath("/var/services");
    ASSERT_TRUE(fs::is_directory(fs::symlink_status(dir)));
    // Only root may change where the services' links point.
    EXPECT_EQ(fs::status(dir).permissions(), fs::perms(0755));
    EXPECT_EQ(fs::read_symlink(dir / "web"), "/volume1/web");
}

TEST_F(ServiceLinkTest, BadLinkRequestsFail)
{
    // homes is a real folder holding admin. LinkSet refuses to replace it, and the check after the
    // run shows the folder is still there.
    MakeDir("/var/services/homes/admin");  // a real folder cannot be replaced by a link
    InSandbox([] {
        EXPECT_EQ(TAVOServiceLinkSet(TAVO_SERVICE_WEB, ""), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_EQ(TAVOServiceLinkSet(TAVO_SERVICE_WEB, nullptr), -1);
        // Id 12 is past the last service, and the log line names the failed id lookup.
        EXPECT_EQ(TAVOServiceLinkSet(12, "/volume1/x"), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_EQ(TAVOServiceLinkSet(TAVO_SERVICE_HOMES, "/volume1/homes"), -1);
    });
    EXPECT_TRUE(Logged("service_link_set("));
    EXPECT_TRUE(Logged("[D00] Failed to get service info : id = 12"));
    EXPECT_TRUE(fs::is_directory(HostPath("/var/services/homes/admin")));
}

}  // namespace
