// Backup set files: reading every set of a kind into records and writing
// one set back, on small set files in the appliance sandbox.
#include "tavo/backup.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "services_fixture.h"
#include "tavo/err.h"

namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The records of a kind, freed at scope exit.
template <class T>
class Sets {
public:
    // GetAll fills rg_ with one pointer per set and returns the count. The kind is kept because
    // the free call takes it too.
    explicit Sets(int kind) : kind_(kind) { count_ = TAVOBackupConfGetAll(kind, &rg_); }
    ~Sets() { TAVOBackupConfFreeAll(rg_, count_, kind_); }
    int Count() const { return count_; }
    // Casts the stored pointer to the record type, so T must match the kind. There is no bounds
    // check, which is why callers assert the count first.
    T &operator[](int i) const { return *static_cast<T *>(rg_[i]); }

private:
    int kind_;
    void **rg_ = nullptr;
    int count_;
};

// Replaces a record's text as a caller must: the old one freed, a
// malloc()ed copy stored.
void SetText(char *&field, const char *value)
{
    // Freed and replaced by a heap copy, so that FreeAll later frees memory it can own.
    std::free(field);
    field = strdup(value);
}

using BackupConfTest = ServicesTest;

TEST_F(BackupConfTest, NetworkSetsReadWithTheirDefaults)
{
    // A comment, a key before any section, and three sections. A count of three shows the stray
    // key forms no set.
    WriteFile("/etc/tavonetbkp.conf",
              "# sets\n"
              "stray=\"before any set\"\n"
              "[full]\n"
              "\tlast_bkp_status=\"3\"\n\tssh=\"1\"\n\tcompression=\"1\"\n\tblockbkp=\"1\"\n\tincrbkp=\"1\"\n"
              "\tmetadatabkp=\"0\"\n\ttavoeabkp=\"0\"\n\tserver_type=\"2\"\n\tbkp_server=\"*nas2\"\n"
              "\tbkp_ip=\"10.0.0.2\"\n\tbkp_auth_user=\"admin\"\n\tserver_pass=\"s3cr=t\"\n"
              "\tlast_bkp_time=\"2011/01/02 03:04\"\n\tbkp_module=\"NetBackup\"\n\tserver_pass2=\"enc\"\n"
              "\tbkp_folders=\"/music:/photo\"\n\tbkp_apps=\"mail\"\n\tdata_version=\"nxm_3_1\"\n"
              "\tlast_bkp_user=\"bob\"\n\tdest_directory=\"nas_0011\"\n\ttask_id=\"nas_0011_4\"\n"
              "\tmaxConfVersion=\"3\"\n\tbandwidthlimit=\"500\"\n"
              "[empty]\n"
              "[other version]\n\tdata_version=\"nxm_2_9\"\n\tbandwidthlimit=\"0\"\n");
    InSandbox([] {
        Sets<TAVONETBKPCONF> sets(TAVO_BKP_KIND_NET);
        ASSERT_EQ(sets.Count(), 3);
        const TAVONETBKPCONF &a = sets[0];
        EXPECT_STREQ(a.szSetName, "full");
        EXPECT_EQ(a.lastStatus, 3);
        EXPECT_EQ(a.ssh, 1);
        EXPECT_EQ(a.compression, 1);
        EXPECT_EQ(a.blockBkp, 1);
        EXPECT_EQ(a.incrBkp, 1);
        EXPECT_EQ(a.metadataBkp, 0);
        EXPECT_EQ(a.eaBkp, 0);
        EXPECT_EQ(a.serverType, 2);
        EXPECT_STREQ(a.szServer, "*nas2");
        EXPECT_STREQ(a.szIP, "10.0.0.2");
        EXPECT_STREQ(a.szAuthUser, "admin");
        EXPECT_STREQ(a.szPass, "s3cr=t");
        EXPECT_STREQ(a.szLastTime, "2011/01/02 03:04");
        EXPECT_STREQ(a.szModule, "NetBackup");
        EXPECT_STREQ(a.szPass2, "enc");
        EXPECT_STREQ(a.szFolders, "/music:/photo");
        EXPECT_STREQ(a.szApps, "mail");
        EXPECT_EQ(a.dataVersion, TAVO_NETBKP_DATA_3_1);
        EXPECT_STREQ(a.szLastUser, "bob");
        EXPECT_STREQ(a.szDestDir, "nas_0011");
        EXPECT_STREQ(a.szTaskId, "nas_0011_4");
        EXPECT_EQ(a.maxConfVersion, 3);
        EXPECT_EQ(a.bandwidthLimit, 500);
        // The flag is set here, where bandwidthlimit is 500, and clear in the sets where it is 0
        // or absent.
        EXPECT_EQ(a.fBandwidthLimit, 1);

        const TAVONETBKPCONF &b = sets[1];
        EXPECT_STREQ(b.szSetName, "empty");
        // An empty set reads the defaults: last status -1, metadata and EA backup on, server type
        // 1, empty strings, data version 3_0 and version 1.
        EXPECT_EQ(b.lastStatus, -1);
        EXPECT_EQ(b.ssh, 0);
        EXPECT_EQ(b.metadataBkp, 1);
        EXPECT_EQ(b.eaBkp, 1);
        EXPECT_EQ(b.serverType, 1);
        EXPECT_STREQ(b.szServer, "");
        EXPECT_STREQ(b.szPass, "");
        EXPECT_EQ(b.dataVersion, TAVO_NETBKP_DATA_3_0);
        EXPECT_EQ(b.maxConfVersion, 1);
        EXPECT_EQ(b.bandwidthLimit, 0);
        EXPECT_EQ(b.fBandwidthLimit, 0);
        // Without eth0 (no network of its own here or not) the host
        // identity may be unknown; the task id still ends in "_0".
        EXPECT_THAT(b.szTaskId, testing::EndsWith("_0"));
        // The task id is the destination directory followed by "_0".
        EXPECT_EQ(std::string(b.szTaskId), std::string(b.szDestDir) + "_0");

        EXPECT_STREQ(sets[2].szSetName, "other version");
        // An unrecognised data version reads as the 3_0 default.
        EXPECT_EQ(sets[2].dataVersion, TAVO_NETBKP_DATA_3_0);
        EXPECT_EQ(sets[2].fBandwidthLimit, 0);
    });
}

TEST_F(BackupConfTest, TheHostIdentityNamesTheSetsFolderAndTask)
{
    // A private network with eth0, so the host identity can be built from the interface.
    Box().UsePrivateNetwork();
    Box().AddInterface("eth0");
    WriteFile("/etc/tavonetbkps3.conf", "[cloud]\n\taccesskey=\"AK\"\n\tsecretkey=\"SK\"\n\tbucket_name=\"b\"\n");
    InSandbox([] {
        char szId[TAVO_BKP_HOST_ID_SIZE];
        ASSERT_EQ(TAVOBkpCreateHostMac(szId, sizeof szId), 0);
        char szHost[256] = "";
        gethostname(szHost, sizeof szHost - 1);
        // The identity is the host name, an underscore and 12 uppercase hex digits.
        EXPECT_THAT(szId, testing::MatchesRegex(std::string(szHost) + "_[0-9A-F]{12}"));
        char szSmall[8];
        // An eight-byte buffer cannot hold the identity, so the call fails with
        // ERR_NOT_ENOUGH_MEMORY.
        EXPECT_EQ(TAVOBkpCreateHostMac(szSmall, sizeof szSmall), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_NOT_ENOUGH_MEMORY);

        Sets<TAVONETBKPS3CONF> sets(TAVO_BKP_KIND_S3);
        ASSERT_EQ(sets.Count(), 1);
        EXPECT_STREQ(sets[0].szAccessKey, "AK");
        EXPECT_STREQ(sets[0].szSecretKey, "SK");
        EXPECT_STREQ(sets[0].szBucketName, "b");
        EXPECT_EQ(sets[0].lastStatus, -1);
        EXPECT_EQ(sets[0].maxConfVersion, 1);
        // An S3 set without a destination directory uses the host identity, and its task id adds
        // "_0".
        EXPECT_STREQ(sets[0].szDestDir, szId);
        EXPECT_EQ(std::string(sets[0].szTaskId), std::string(szId) + "_0");
    });
}

TEST_F(BackupConfTest, LocalSetsReadTheirDestinationType)
{
    WriteFile("/etc/tavolocalbkp.conf",
              "[a]\n\tdest_type=\"usb\"\n\tdest_share=\"usbbackup\"\n\tdest_id=\"X1\"\n"
              "[b]\n\tdest_type=\"floppy\"\n"
              "[c]\n\tdest_type=\"esatabkp\"\n\tdest_directory=\"Elsewhere\"\n\tmaxConfVersion=\"2\"\n");
    InSandbox([] {
        Sets<TAVOLOCALBKPCONF> sets(TAVO_BKP_KIND_LOCAL);
        ASSERT_EQ(sets.Count(), 3);
        EXPECT_EQ(sets[0].destType, TAVO_LOCALBKP_DEST_USB);
        EXPECT_STREQ(sets[0].szDestShare, "usbbackup");
        EXPECT_STREQ(sets[0].szDestId, "X1");
        // Without dest_directory, a local set reads "LocalBackup".
        EXPECT_STREQ(sets[0].szDestDir, "LocalBackup");
        EXPECT_EQ(sets[0].maxConfVersion, 1);
        EXPECT_EQ(sets[0].incrBkp, 0);
        EXPECT_EQ(sets[0].metadataBkp, 1);
        // An unrecognised type such as "floppy" reads as TAVO_LOCALBKP_DEST_NONE.
        EXPECT_EQ(sets[1].destType, TAVO_LOCALBKP_DEST_NONE);
        EXPECT_EQ(sets[2].destType, TAVO_LOCALBKP_DEST_ESATABKP);
        EXPECT_STREQ(sets[2].szDestDir, "Elsewhere");
        EXPECT_EQ(sets[2].maxConfVersion, 2);
    });
}

TEST_F(BackupConfTest, MissingFilesAndUnknownKindsGiveNoSets)
{
    WriteFile("/etc/tavolocalbkp.conf", "# no set yet\n");
    // A directory at the file's path makes the read fail, unlike a missing file, which just gives
    // no sets.
    MakeDir("/etc/tavonetbkps3.conf");  // cannot be read
    InSandbox([] {
        // Preset to a non-null value so the test proves GetAll resets it to nullptr both on zero
        // sets and on failure.
        void **rg = reinterpret_cast<void **>(1);
        EXPECT_EQ(TAVOBackupConfGetAll(TAVO_BKP_KIND_NET, &rg), 0);
        EXPECT_EQ(rg, nullptr);
        EXPECT_EQ(TAVOBackupConfGetAll(TAVO_BKP_KIND_LOCAL, &rg), 0);
        EXPECT_EQ(TAVOBackupConfGetAll(TAVO_BKP_KIND_S3, &rg), -1);
        EXPECT_EQ(rg, nullptr);
        // -1 and 3 lie outside the kinds the call accepts.
        for (int kind : {-1, 3}) {
            EXPECT_EQ(TAVOBackupConfGetAll(kind, &rg), -1) << kind;
            EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
        }
        EXPECT_EQ(TAVOBackupConfGetAll(TAVO_BKP_KIND_NET, nullptr), -1);
        // Freeing a null array with count 0 must be accepted.
        TAVOBackupConfFreeAll(nullptr, 0, TAVO_BKP_KIND_NET);
    });
    EXPECT_TRUE(Logged("TAVOBackupConfSectionCount() failed!!"));
}

TEST_F(BackupConfTest, LinesThatAreNoKeysAreSkippedWithoutTheirValues)
{
    // One line has an empty key before its value and one has no '=' at all. Both are skipped, and
    // the keys around them still read.
    WriteFile("/etc/tavonetbkp.conf", "[s]\n\tserver_pass=\"x\"\n\t=\"hunter2\"\n\tgarbage\n\tbkp_ip=\"1.2.3.4\"\n");
    InSandbox([] {
        Sets<TAVONETBKPCONF> sets(TAVO_BKP_KIND_NET);
        ASSERT_EQ(sets.Count(), 1);
        EXPECT_STREQ(sets[0].szIP, "1.2.3.4");
        EXPECT_STREQ(sets[0].szPass, "x");
    });
    EXPECT_TRUE(Logged("TLIBCStrSepPair [garbage] failed!!"));
    // The bad line is logged by name, but the value of the key-less line never reaches the log.
    EXPECT_FALSE(Logged("hunter2"));
}

TEST_F(BackupConfTest, ANetworkSetIsWrittenBackInPlace)
{
    WriteFile("/etc/tavonetbkp.conf",
              "[first]\n\tbkp_server=\"a\"\n"
              "[job]\n\tbkp_server=\"*10.0.0.9\"\n\tbkp_ip=\"10.0.0.9\"\n\tcompression=\"1\"\n\ttask_id=\"t_1\"\n"
              "\tmetadatabkp=\"0\"\n\tserver_pass=\"old\"\n"
              "[last]\n\tbkp_server=\"z\"\n",
              0640);
    InSandbox([] {
        Sets<TAVONETBKPCONF> sets(TAVO_BKP_KIND_NET);
        ASSERT_EQ(sets.Count(), 3);
        TAVONETBKPCONF &job = sets[1];
        SetText(job.szServer, "");
        SetText(job.szPass, "new secret");
        job.bandwidthLimit = 300;
        job.fBandwidthLimit = 1;
        // Passing the set's own name as the old name updates it in place.
        EXPECT_EQ(TAVONetBkpConfSetOne(job.szSetName, &job), 0);

        Sets<TAVONETBKPCONF> again(TAVO_BKP_KIND_NET);
        ASSERT_EQ(again.Count(), 3);
        EXPECT_STREQ(again[0].szServer, "a");
        EXPECT_STREQ(again[1].szSetName, "job");
        EXPECT_STREQ(again[1].szServer, "");
        EXPECT_STREQ(again[1].szPass, "new secret");
        EXPECT_EQ(again[1].bandwidthLimit, 300);
        EXPECT_EQ(again[1].fBandwidthLimit, 1);
        // Written as "data_compression", read from "compression", which
        // the rewrite kept: the flag survives only through the old key.
        EXPECT_EQ(again[1].compression, 1);
        // Keys the record does not carry keep their values.
        EXPECT_STREQ(again[1].szTaskId, "t_1");
        EXPECT_EQ(again[1].metadataBkp, 0);
        EXPECT_STREQ(again[2].szServer, "z");
    });
    const std::string text = ReadFile("/etc/tavonetbkp.conf");
    // The written keys include data_compression, the emptied server, and the default data version
    // read back from the record.
    EXPECT_THAT(text, HasSubstr("\tdata_compression=\"1\"\n"));
    EXPECT_THAT(text, HasSubstr("\tbkp_server=\"\"\n"));
    EXPECT_THAT(text, HasSubstr("\tdata_version=\"nxm_3_0\"\n"));
    EXPECT_THAT(text, HasSubstr("\tbandwidthlimit=\"300\"\n"));
    EXPECT_THAT(text, HasSubstr("\tmaxConfVersion=\"1\"\n"));
    EXPECT_EQ(text.find("[first]"), 0u);
    // The other sets keep their places around the rewritten one.
    EXPECT_LT(text.find("[job]"), text.find("[last]"));
    // The file holds a password: its mode stays.
    EXPECT_EQ(ModeOf("/etc/tavonetbkp.conf"), 0640u);
    // The new password never appears in the log.
    EXPECT_FALSE(Logged("new secret"));
}

TEST_F(BackupConfTest, ANewSetFileOfSecretsIsPrivate)
{
    InSandbox([] {
        // umask 0, so the modes checked below come from the code alone.
        umask(0);
        TAVONETBKPCONF net{};
        net.szSetName = const_cast<char *>("remote");
        net.szPass = const_cast<char *>("pw");
        net.dataVersion = 7;  // no such version: not written
        net.fBandwidthLimit = 0;
        net.bandwidthLimit = 99;
        // A null old name, like the empty one below, makes the write an addition.
        EXPECT_EQ(TAVONetBkpConfSetOne(nullptr, &net), 0);
        TAVONETBKPS3CONF s3{};
        s3.szSetName = const_cast<char *>("cloud");
        s3.szSecretKey = const_cast<char *>("SK");
        EXPECT_EQ(TAVONetBkpS3ConfSetOne("", &s3), 0);
        TAVOLOCALBKPCONF local{};
        local.szSetName = const_cast<char *>("MyBackupSet");
        local.destType = TAVO_LOCALBKP_DEST_USBBKP;
        local.maxConfVersion = 1;
        // An old name that names no set makes the write an addition.
        EXPECT_EQ(TAVOLocalBkpConfSetOne("gone", &local), 0);
    });
    // The network and S3 set files, which hold secrets, are created 0600. The local one is created
    // 0644.
    EXPECT_EQ(ModeOf("/etc/tavonetbkp.conf"), 0600u);
    EXPECT_EQ(ModeOf("/etc/tavonetbkps3.conf"), 0600u);
    EXPECT_EQ(ModeOf("/etc/tavolocalbkp.conf"), 0644u);
    const std::string net = ReadFile("/etc/tavonetbkp.conf");
    EXPECT_THAT(net, HasSubstr("[remote]\n"));
    EXPECT_THAT(net, HasSubstr("\tserver_pass=\"pw\"\n"));
    // With the flag clear, bandwidthlimit is written as 0 although the field holds 99.
    EXPECT_THAT(net, HasSubstr("\tbandwidthlimit=\"0\"\n"));
    EXPECT_THAT(net, HasSubstr("\tlast_bkp_time=\"\"\n"));
    EXPECT_THAT(net, Not(HasSubstr("data_version")));
    // A null task id writes no key, while a null last time writes an empty value.
    EXPECT_THAT(net, Not(HasSubstr("task_id")));
    // The unknown data version is logged instead of written.
    EXPECT_TRUE(Logged("invalid data format"));
    EXPECT_THAT(ReadFile("/etc/tavonetbkps3.conf"), HasSubstr("\tsecretkey=\"SK\"\n"));
    const std::string local = ReadFile("/etc/tavolocalbkp.conf");
    EXPECT_THAT(local, HasSubstr("[MyBackupSet]\n\t"));
    EXPECT_THAT(local, HasSubstr("\tdest_type=\"usbbkp\"\n"));
    EXPECT_THAT(local, HasSubstr("\tincrbkp=\"0\"\n"));
    EXPECT_THAT(local, HasSubstr("\tmaxConfVersion=\"1\"\n"));
    EXPECT_THAT(local, HasSubstr("\tbkp_apps=\"\"\n"));
}

TEST_F(BackupConfTest, LocalDestinationTypesRoundTrip)
{
    WriteFile("/etc/tavolocalbkp.conf", "[usb]\n\tdest_type=\"usb\"\n[odd]\n\tdest_type=\"tape\"\n");
    InSandbox([] {
        Sets<TAVOLOCALBKPCONF> sets(TAVO_BKP_KIND_LOCAL);
        ASSERT_EQ(sets.Count(), 2);
        EXPECT_EQ(TAVOLocalBkpConfSetOne("usb", &sets[0]), 0);
        // Writing back unchanged records: "tape" was read as no type, so that set now gets an
        // empty dest_type.
        EXPECT_EQ(TAVOLocalBkpConfSetOne("odd", &sets[1]), 0);
    });
    const std::string text = ReadFile("/etc/tavolocalbkp.conf");
    const size_t odd = text.find("[odd]\n");
    ASSERT_NE(odd, std::string::npos);
    EXPECT_THAT(text.substr(0, odd), HasSubstr("\tdest_type=\"usb\"\n"));
    EXPECT_THAT(text.substr(odd), HasSubstr("\tdest_type=\"\"\n"));
}

TEST_F(BackupConfTest, ASetIsRenamedInPlaceButNeverOntoAnother)
{
    WriteFile("/etc/tavolocalbkp.conf",
              "[a]\n\tdest_share=\"s\"\n\tdest_directory=\"keep\"\n#dest_id=\"old\"\n[b]\n\tdest_share=\"t\"\n");
    InSandbox([] {
        Sets<TAVOLOCALBKPCONF> sets(TAVO_BKP_KIND_LOCAL);
        ASSERT_EQ(sets.Count(), 2);
        TAVOLOCALBKPCONF &a = sets[0];
        SetText(a.szSetName, "b");
        // Renaming a onto the existing b is refused with ERR_SECTION_EXISTS, and so is adding b as
        // a new set.
        EXPECT_EQ(TAVOLocalBkpConfSetOne("a", &a), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_SECTION_EXISTS);
        EXPECT_EQ(TAVOLocalBkpConfSetOne(nullptr, &a), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_SECTION_EXISTS);
        SetText(a.szSetName, "a2");
        // A name no other set uses renames a in place, keeping its other keys.
        EXPECT_EQ(TAVOLocalBkpConfSetOne("a", &a), 0);
        SetText(a.szSetName, "");
        // An empty set name is refused as a bad parameter.
        EXPECT_EQ(TAVOLocalBkpConfSetOne("a2", &a), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_EQ(TAVOLocalBkpConfSetOne("a2", nullptr), -1);
    });
    const std::string text = ReadFile("/etc/tavolocalbkp.conf");
    // a2 is at the start of the file, where a was.
    EXPECT_EQ(text.find("[a2]\n"), 0u);
    EXPECT_THAT(text, HasSubstr("\tdest_directory=\"keep\"\n"));
    // The commented-out setting stays one comment line.
    EXPECT_THAT(text, HasSubstr("#dest_id=\"old\"\n[b]\n\tdest_share=\"t\"\n"));
    // The commented-out line appears exactly once after the rewrite.
    EXPECT_EQ(text.find("#dest_id", text.find("#dest_id") + 1), std::string::npos);
    EXPECT_EQ(text.find("[a]"), std::string::npos);
}

}  // namespace
