// The split of the old iSCSI target file into the four configuration
// files, run through the program twice.
#include <sys/resource.h>

#include <gmock/gmock.h>

#include <csignal>
#include <filesystem>

#include <string>
#include <vector>

#include "step_run_fixture.h"

namespace {

using tavo::test::MigrationRun;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// kOld is the file being split. After a successful split it is gone and kBak holds its exact text,
// so kBak is where the original is kept.
constexpr const char *kOld = "/etc/iscsitrg.conf";
constexpr const char *kBak = "/etc/iscsitrg.conf.bak";
constexpr const char *kTarget = "/usr/tavo/etc/iscsi_target.conf";
constexpr const char *kLun = "/usr/tavo/etc/iscsi_lun.conf";
constexpr const char *kAcl = "/usr/tavo/etc/iscsi_acl.conf";
constexpr const char *kMapping = "/usr/tavo/etc/iscsi_mapping.conf";
// These files are handed to MigrateTwice and Snapshot. The source, its backup and all four outputs
// are therefore covered by every run and every comparison.
const std::vector<std::string> kFiles = {kOld, kBak, kTarget, kLun, kAcl, kMapping};

// An old section with every required key; extra lines are added as given.
std::string OldSection(int tid, const std::string &rootpath, const std::string &extra = "")
{
    // The optional extra lines come after recv_seg_bytes. A key in extra that repeats an earlier
    // one, such as authen, replaces it when read. For example, OldSection(2, "/dev/md4",
    // "\tlun=4\n") yields a "[target2]" section with tid=2 and then lun=4 as its last line.
    const std::string n = std::to_string(tid);
    return "[target" + n + "]\n\ttid=" + n + "\n\tname=iqn.2000-01.com.tavo:nas.target" + n +
           "\n\tenabled=yes\n\trootpath=" + rootpath +
           "\n\tbytes=10737418240\n\tauthen=no\n\tusername=\n\tpassword=\n\tmutual=no\n\tmutual_username=\n"
           "\tmutual_password=\n\thdr_chksum=no\n\tdata_chksum=yes\n\tsend_seg_bytes=262144\n"
           "\trecv_seg_bytes=262144\n" +
           extra;
}

// Every case starts with a target limit of 10 and an existing output directory. Tests that need
// another limit rewrite the information file after SetUp.
class IscsiSplit : public tavo::test::StepRunTest {
protected:
    void SetUp() override
    {
        StepRunTest::SetUp();
        // When the base fixture skips the test, no host files may be written, so SetUp stops here.
        if (IsSkipped())
            return;
        // The step reads max_iscsitrgs as the upper bound for generated target names.
        // NothingToSplit shows that without this key the limit reads as 0 and the step fails.
        WriteFile("/etc/tavoinfo.conf", "max_iscsitrgs=\"10\"\n");
        MakeDir("/usr/tavo/etc");
    }
    // Runs the step's event twice; the first run's lines.
    MigrationRun SplitTwice(int secondResultLineErr = -1)
    {
        // MigrateTwice returns both runs. Only the first one's lines are passed back to the
        // caller.
        auto [first, second] = MigrateTwice("before_service_start", 1244, kFiles);
        // By default the second run must report err=-1, because once the old file has been moved
        // aside there is nothing left to split.
        EXPECT_THAT(second.lines, Contains("UpdateMigrateISCSIConf, err=" + std::to_string(secondResultLineErr)));
        return first;
    }
};

// Target 1 has none of the optional keys, so it gets the defaults lun=0, max_sessions=1 and
// pre_alloc=no. Target 2's extra lines produce lun=4, max_sessions=8 and pre_alloc=yes in the
// outputs.
TEST_F(IscsiSplit, EveryTargetBecomesFourSections)
{
    const std::string old = OldSection(1, "/dev/md3") +
                            OldSection(2, "/volume1/@iSCSI/lun2.img", "\tlun=4\n\tmax_sessions=8\n\tpre_alloc=yes\n");
    WriteFile(kOld, old);
    MigrationRun run = SplitTwice();
    EXPECT_THAT(run.lines, Contains("UpdateMigrateISCSIConf, err=0"));
    // The old file is moved to the backup rather than deleted. The backup is byte-for-byte the
    // input.
    EXPECT_FALSE(Exists(kOld));
    EXPECT_EQ(ReadFile(kBak), old);
    // Each old section's name becomes the iqn key, and the target gets a fresh name Target-N. The
    // rootpath and bytes keys do not appear here; they go to the LUN file.
    EXPECT_EQ(ReadFile(kTarget),
              "[iSCSI_T1]\n\ttid=1\n\tname=Target-1\n\tiqn=iqn.2000-01.com.tavo:nas.target1\n\tenabled=yes\n"
              "\tauthen=no\n\tusername=\n\tpassword=\n\tmutual=no\n\tmutual_username=\n\tmutual_password=\n"
              "\thdr_chksum=no\n\tdata_chksum=yes\n\tsend_seg_bytes=262144\n\trecv_seg_bytes=262144\n"
              "\tmax_sessions=1\n\tbkp_obj=0\n"
              "[iSCSI_T2]\n\ttid=2\n\tname=Target-2\n\tiqn=iqn.2000-01.com.tavo:nas.target2\n\tenabled=yes\n"
              "\tauthen=no\n\tusername=\n\tpassword=\n\tmutual=no\n\tmutual_username=\n\tmutual_password=\n"
              "\thdr_chksum=no\n\tdata_chksum=yes\n\tsend_seg_bytes=262144\n\trecv_seg_bytes=262144\n"
              "\tmax_sessions=8\n\tbkp_obj=0\n");
    // In the LUN file the old iqn is kept under the key name, and lid equals the old tid. The
    // vaai_support and bkp_obj keys are always written with the values shown.
    EXPECT_EQ(ReadFile(kLun),
              "[iSCSI_L1]\n\tlid=1\n\tname=iqn.2000-01.com.tavo:nas.target1\n\trootpath=/dev/md3\n"
              "\tbytes=10737418240\n\tpre_alloc=no\n\tbkp_obj=0\n\tvaai_support=no\n"
              "[iSCSI_L2]\n\tlid=2\n\tname=iqn.2000-01.com.tavo:nas.target2\n\trootpath=/volume1/@iSCSI/lun2.img\n"
              "\tbytes=10737418240\n\tpre_alloc=yes\n\tbkp_obj=0\n\tvaai_support=no\n");
    // Each target receives a single default ACL section with authority=3, named after its tid.
    EXPECT_EQ(ReadFile(kAcl), "[iSCSI_ACL_T1_iqn.2000-01.com.tavo:default.acl]\n\tauthority=3\n"
                              "[iSCSI_ACL_T2_iqn.2000-01.com.tavo:default.acl]\n\tauthority=3\n");
    // Each mapping ties tid N to lid N, and its lun comes from the old lun key, which defaults to
    // 0.
    EXPECT_EQ(ReadFile(kMapping), "[iSCSI_MAP_T1_L1]\n\ttid=1\n\tlid=1\n\tlun=0\n"
                                  "[iSCSI_MAP_T2_L2]\n\ttid=2\n\tlid=2\n\tlun=4\n");
}

// Both sections enable CHAP. The mutual credentials survive only where mutual=yes; with mutual=no
// they are written empty.
TEST_F(IscsiSplit, ChapAccountsGoWithTheirAuthentication)
{
    const std::string chap = "\tauthen=yes\n\tusername=alice\n\tpassword=s3cret\n\tmutual=no\n"
                             "\tmutual_username=bob\n\tmutual_password=other\n";
    const std::string mutual = "\tauthen=yes\n\tusername=alice\n\tpassword=s3cret\n\tmutual=yes\n"
                               "\tmutual_username=bob\n\tmutual_password=other\n";
    // Later lines of a key win when the section is read.
    WriteFile(kOld, OldSection(1, "/dev/md3", chap) + OldSection(2, "/dev/md4", mutual));
    SplitTwice();
    const std::string targets = ReadFile(kTarget);
    EXPECT_THAT(targets, HasSubstr("\tname=Target-1\n\tiqn=iqn.2000-01.com.tavo:nas.target1\n\tenabled=yes\n"
                                   "\tauthen=yes\n\tusername=alice\n\tpassword=s3cret\n\tmutual=no\n"
                                   "\tmutual_username=\n\tmutual_password=\n"));
    EXPECT_THAT(targets, HasSubstr("\tname=Target-2\n\tiqn=iqn.2000-01.com.tavo:nas.target2\n\tenabled=yes\n"
                                   "\tauthen=yes\n\tusername=alice\n\tpassword=s3cret\n\tmutual=yes\n"
                                   "\tmutual_username=bob\n\tmutual_password=other\n"));
}

TEST_F(IscsiSplit, SectionsThatCannotBeMigratedAreSkipped)
{
    // The bytes line is cut from the start of "\tbytes=" up to "\tauthen", so this section has
    // every required key except bytes.
    std::string noBytes = OldSection(3, "/dev/md5");
    noBytes.erase(noBytes.find("\tbytes="), noBytes.find("\tauthen") - noBytes.find("\tbytes="));
    // The sections are a path under /mnt/usb, a tid of 300, the section with no bytes key, and tid
    // 2 with an empty rootpath. The error for the third section counts from zero: it is section 2,
    // and bytes is item 4 after tid, name, enabled and rootpath.
    const std::string old = OldSection(1, "/mnt/usb/lun.img") + OldSection(300, "/dev/md3") + noBytes +
                            OldSection(2, "");
    WriteFile(kOld, old);
    MigrationRun run = SplitTwice();
    EXPECT_THAT(run.lines, Contains("unknown device type: [/mnt/usb/lun.img]"));
    EXPECT_THAT(run.lines, Contains("Failed, In-Valid tid 300, for iqn.2000-01.com.tavo:nas.target300 in "
                                    "/etc/iscsitrg.conf"));
    EXPECT_THAT(run.lines,
                Contains(HasSubstr("Failed to get bytes in /etc/iscsitrg.conf, the 2 section 4 item is NULL")));
    // Skipped sections do not fail the step. The run still reports err=0.
    EXPECT_THAT(run.lines, Contains("UpdateMigrateISCSIConf, err=0"));
    // Only the last one went through, under the first name.
    EXPECT_EQ(ReadFile(kMapping), "[iSCSI_MAP_T2_L2]\n\ttid=2\n\tlid=2\n\tlun=0\n");
    // Target names are numbered over the sections that migrate, so tid 2 gets Target-1.
    EXPECT_THAT(ReadFile(kTarget), HasSubstr("\tname=Target-1\n"));
    // The backup still contains the skipped sections.
    EXPECT_EQ(ReadFile(kBak), old);
}

TEST_F(IscsiSplit, AFailureWritesNothing)
{
    // Each case gives its name, the old file to write, and a line the failed run must log.
    struct {
        const char *why;
        std::string old;
        const char *line;
    } cases[] = {
        {"names run out", OldSection(1, "/dev/md3") + OldSection(2, "/dev/md4"),
         "Failed to generate Target Name for iqn.2000-01.com.tavo:nas.target2 in /etc/iscsitrg.conf, "
         "targetNameIndex:2 exceed max_targets:1"},
        {"a mapping that cannot be added", OldSection(1, "/dev/md3") + OldSection(2, "/dev/md4", "\tlun=-1\n"),
         "Failed to Update mapping lun lid:2 to target tid:2 as mapped_lun:-1"},
        {"a file that cannot be read", OldSection(1, "/dev/md3"), "Failed to Update acl of target tid:1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        // TearDown and SetUp give every case a fresh tree and reset the limit to 10.
        TearDown();
        SetUp();
        WriteFile(kOld, c.old);
        // With a limit of 1, the second target needs name index 2 and fails.
        if (std::string(c.why) == "names run out")
            WriteFile("/etc/tavoinfo.conf", "max_iscsitrgs=\"1\"\n");
        // A directory at the ACL path makes updating the ACL fail, even though one target would
        // otherwise migrate.
        if (std::string(c.why) == "a file that cannot be read")
            MakeDir(kAcl);
        // A single run is enough, since the question is only whether the failure left anything
        // behind.
        MigrationRun run = Migrate("before_service_start", 1244);
        EXPECT_THAT(run.lines, Contains(HasSubstr(c.line)));
        EXPECT_THAT(run.lines, Contains("UpdateMigrateISCSIConf, err=-1"));
        EXPECT_EQ(ReadFile(kOld), c.old);
        EXPECT_FALSE(Exists(kBak));
        // kAcl is left out of these checks because the third case deliberately put a directory
        // there.
        EXPECT_FALSE(Exists(kTarget));
        EXPECT_FALSE(Exists(kLun));
        EXPECT_FALSE(Exists(kMapping));
    }
}

// The target file, written last, does not fit: the LUN, access and
// mapping files written before it are not put in place either.
TEST_F(IscsiSplit, AFileThatCannotBeWrittenLeavesNoHalfSet)
{
    const std::string old = OldSection(1, "/dev/md3");
    WriteFile(kOld, old);
    // With SIGXFSZ ignored, a write past RLIMIT_FSIZE returns an error instead of killing the
    // process. The 200-byte cap lets the small LUN file through but stops the target file.
    MigrationRun run = Call(UpdateMigrateISCSIConf, [] {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {200, 200};  // the LUN file fits, the target file does not
        setrlimit(RLIMIT_FSIZE, &rl);
    });
    EXPECT_EQ(run.status, -1);
    EXPECT_THAT(run.lines, Contains(HasSubstr("Failed to write the iSCSI configuration")));
    EXPECT_EQ(ReadFile(kOld), old);
    for (const char *f : {kBak, kTarget, kLun, kAcl, kMapping})
        EXPECT_FALSE(Exists(f)) << f;
    // Any entry at all in the output directory fails the test, including temporary files from the
    // aborted write.
    for (const auto &e : std::filesystem::directory_iterator(HostPath("/usr/tavo/etc")))
        ADD_FAILURE() << "left behind: " << e.path();
}

TEST_F(IscsiSplit, NothingToSplit)
{
    struct {
        const char *why;
        const char *info;
    } cases[] = {
        {"no old file", "max_iscsitrgs=\"10\"\n"},
        {"already split", "max_iscsitrgs=\"10\"\n"},
        {"no limit", "hostname=\"nas\"\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        TearDown();
        SetUp();
        WriteFile("/etc/tavoinfo.conf", c.info);
        // In the "no old file" case nothing but the information file exists. The other two cases
        // have a source section to consider.
        if (std::string(c.why) != "no old file")
            WriteFile(kOld, OldSection(1, "/dev/md3"));
        // An existing mapping file is enough for the step to treat the split as done, even with
        // the old file still present.
        if (std::string(c.why) == "already split")
            WriteFile(kMapping, "[iSCSI_MAP_T1_L1]\n\ttid=1\n\tlid=1\n\tlun=0\n");
        auto before = Snapshot(kFiles);
        MigrationRun run = SplitTwice();
        // Nothing in any of the six files changes across both runs.
        EXPECT_EQ(Snapshot(kFiles), before);
        // Each of these cases still reports err=-1, although it writes nothing.
        EXPECT_THAT(run.lines, Contains("UpdateMigrateISCSIConf, err=-1"));
        if (std::string(c.why) == "no limit") {
            EXPECT_THAT(run.lines, Contains("INVALID VALUE max_iscsitrgs:0"));
        }
    }
}

}  // namespace
