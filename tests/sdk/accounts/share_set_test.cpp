// Storing shares: the Samba configuration written back in full in the
// appliance's section format and read back by Samba's own parser, renames
// and what follows them, the plug-ins, refusals, the rewrite protocol and
// the recycle bins.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness/host_util.h"
#include "share_fixture.h"
#include "tavo/conf.h"
#include "tavo/err.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The names in the order of a string hash that received them in this
// order: the order of "valid users".
std::vector<std::string> HashOrder(const std::vector<std::string> &names)
{
    // The expected order is rebuilt by feeding the same names, in the same order, to a string hash
    // and reading its keys back, so the tests follow whatever order the hash enumerates instead of
    // fixing one in the text.
    PTLIBSZHASH pHash = TLIBCSzHashAlloc(1024);
    for (const std::string &name : names)
        TLIBCSzHashSetValue(&pHash, name.c_str(), "");
    PTLIBSZLIST pList = TLIBCSzListAlloc(0);
    // The enumeration fills the list whose address it is given, as the set call above takes the
    // hash's address.
    TLIBCSzHashEnumKey(pHash, &pList);
    std::vector<std::string> out;
    for (int i = 0; i < pList->nItem; ++i)
        out.emplace_back(TLIBCSzListGet(pList, i));
    // Each key was copied into a std::string by emplace_back, so both the list and the hash can be
    // freed before returning.
    TLIBCSzListFree(pList);
    TLIBCSzHashFree(pHash);
    return out;
}

// The separator goes only between items: {"a","b"} with "," gives "a,b", one item gives it
// unchanged and no items give "".
std::string Join(const std::vector<std::string> &items, const char *sep)
{
    std::string out;
    for (const std::string &item : items)
        out += (out.empty() ? "" : sep) + item;
    return out;
}

// The section "[name]" of a configuration text, up to the next section.
std::string SectionOf(const std::string &conf, const std::string &name)
{
    // The trailing newline makes the match cover the whole header line, so "[doc]" does not match
    // the start of "[docs]\n".
    size_t at = conf.find("[" + name + "]\n");
    if (at == std::string::npos)
        return "(no section " + name + ")";
    // The end is the newline before the next header; end + 1 - at keeps that newline. For
    // "[a]\n\tk=v\n[b]\n", at is 0 and end is 8, so the result is the first 9 characters,
    // "[a]\n\tk=v\n". The last section runs to the end of the text.
    size_t end = conf.find("\n[", at);
    return conf.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

// The six flag lines in the order they are written, all "no"; the vault and secret sections share
// them between lenEncKey and the ftp lines.
const std::string kFlagsOff =
    "\tfileindex=no\n\tmediaindex=no\n\tedit tavoacl=no\n\tenable recycle bin=no\n"
    "\trecycle bin admin only=no\n\thide unreadable=no\n";

// Stores new shares and then checks the written file section by section: reserved sections first,
// each share as a fixed run of keys, then a round trip through a freshly read file.
TEST_F(ShareTest, TheFileIsWrittenInFullInTheSectionFormat)
{
    InSandbox([] {
        ShareSpec projects{"projects", "Team projects", "/volume1/projects", "carol", "@team", "alice", 1, 1, 2,
                           SHARE_STATUS_ACL_ENABLE | SHARE_STATUS_HIDE_UNREADABLE_ENABLED};
        // A null old name stores a new share; the rename test passes the old name to change an
        // existing one.
        EXPECT_EQ(SetShare(nullptr, projects), 0);
        // Mounted and hidden, mounted automatically; any key length but 16
        // is written as 32.
        EXPECT_EQ(SetShare(nullptr, ShareSpec{"secret", "", "/volume1/secret", "", "bob", "", 4, 0, 0,
                                              SHARE_STATUS_DEC | SHARE_STATUS_AUTODEC, 24}),
                  0);
        EXPECT_EQ(SetShare(nullptr, ShareSpec{"locked", "", "/volume1/locked", "bob", "", "", 4, 1, 0,
                                              SHARE_STATUS_FORBIDDEN}),
                  0);
        // Read back through the cache before the file is ever reparsed.
        EXPECT_EQ(GetShare("projects"), projects);
    });
    const std::string conf = ReadFile(kSmbConf);
    // Reserved sections first, as they were read (the comment before
    // the first section and the unknown key of a share are not kept).
    EXPECT_THAT(conf, StartsWith("[global]\n\tsecurity=user\n\tworkgroup=WORKGROUP\n\t# kept as written\n"
                                 "\tadmin users=\n[home]\n\tpath=/volume1/homes\n\tguest ok=no\n"
                                 "[printers]\n\tprintable=yes\n[docs]\n"));
    // None of the written sections carries a "vfs objects" key.
    EXPECT_THAT(conf, Not(HasSubstr("vfs objects")));

    // "valid users" is the read names followed by the write names, in hash order, between two
    // "nobody" entries; "invalid users" is the deny list wrapped the same way. "writeable=no" is
    // written even though the write list is not empty.
    EXPECT_EQ(SectionOf(conf, "projects"),
              "[projects]\n\tinvalid users=nobody,carol,nobody\n\tvalid users=nobody," +
                  Join(HashOrder({"alice", "@team"}), ",") +
                  ",nobody\n\tcomment=\"Team projects\"\n\tpath=/volume1/projects\n\tguest ok=yes\n"
                  "\tbrowseable=yes\n\tfileindex=no\n\tmediaindex=no\n\tedit tavoacl=yes\n\tenable recycle bin=no\n"
                  "\trecycle bin admin only=no\n\thide unreadable=yes\n\tftp disable list=no\n"
                  "\tftp disable modify=yes\n\tftp disable download=no\n\tread list=nobody,alice,nobody\n"
                  "\twrite list=nobody,@team,nobody\n\twriteable=no\n");
    // docs comes from the fixture and is written back in the same format: its read and write
    // lists, alice and bob,@team, both end up in "valid users".
    EXPECT_EQ(SectionOf(conf, "docs"),
              "[docs]\n\tinvalid users=nobody,carol,nobody\n\tvalid users=nobody," +
                  Join(HashOrder({"alice", "bob", "@team"}), ",") +
                  ",nobody\n\tcomment=\"Documents\"\n\tpath=/volume1/docs\n\tguest ok=yes\n\tbrowseable=no\n"
                  "\tfileindex=no\n\tmediaindex=no\n\tedit tavoacl=no\n\tenable recycle bin=yes\n"
                  "\trecycle bin admin only=no\n\thide unreadable=no\n\tftp disable list=yes\n"
                  "\tftp disable modify=no\n\tftp disable download=yes\n\tread list=nobody,alice,nobody\n"
                  "\twrite list=nobody,bob,@team,nobody\n\twriteable=no\n");
    // Encrypted and not mounted: never browseable, "show" tells it is listed.
    EXPECT_EQ(SectionOf(conf, "vault"),
              "[vault]\n\tinvalid users=nobody,nobody\n\tvalid users=nobody,nobody\n\tcomment=\"\"\n"
              "\tpath=/volume1/vault\n\tguest ok=yes\n\tbrowseable=no\n\tencryption=show\n\tautodecrypt=yes\n"
              "\tlenEncKey=16\n" +
                  kFlagsOff +
                  "\tftp disable list=no\n\tftp disable modify=no\n\tftp disable download=no\n"
                  "\tread list=nobody,nobody\n\twrite list=nobody,nobody\n\twriteable=yes\n");
    // The key length stored as 24 comes out as 32, and a hidden encrypted share is neither
    // browseable nor listed ("encryption=hide").
    EXPECT_EQ(SectionOf(conf, "secret"),
              "[secret]\n\tinvalid users=nobody,nobody\n\tvalid users=nobody,bob,nobody\n\tcomment=\"\"\n"
              "\tpath=/volume1/secret\n\tguest ok=no\n\tbrowseable=no\n\tencryption=hide\n\tautodecrypt=yes\n"
              "\tlenEncKey=32\n" +
                  kFlagsOff +
                  "\tftp disable list=no\n\tftp disable modify=no\n\tftp disable download=no\n"
                  "\tread list=nobody,nobody\n\twrite list=nobody,bob,nobody\n\twriteable=no\n");
    // For a forbidden share the deny list moves to "forbidden", while "invalid users" holds @users
    // instead.
    EXPECT_THAT(SectionOf(conf, "locked"),
                StartsWith("[locked]\n\tforbidden=nobody,bob,nobody\n\tinvalid users=nobody,@users,nobody\n"
                           "\tvalid users=nobody,nobody\n"));
    EXPECT_THAT(SectionOf(conf, "music"), HasSubstr("\tguest ok=no\n\tbrowseable=yes\n\tfileindex=no\n"
                                                    "\tmediaindex=yes\n"));

    // Read back, every share is what was stored; the forbidden share stays
    // forbidden (and so closed to the users group when written again).
    std::filesystem::remove(HostPath(kShareCacheFile));
    // The cache file was removed above, so these lookups must parse the written file again.
    InSandbox([] {
        // The key length now reads 32, the value written, not the 24 that was stored.
        EXPECT_EQ(GetShare("secret"), (ShareSpec{"secret", "", "/volume1/secret", "", "bob", "", 4, 0, 0,
                                                 SHARE_STATUS_DEC | SHARE_STATUS_AUTODEC, 32}));
        EXPECT_EQ(GetShare("locked"),
                  (ShareSpec{"locked", "", "/volume1/locked", "bob", "", "", 4, 1, 0, SHARE_STATUS_FORBIDDEN}));
        // vault was never stored by this test; its encrypted state and key length come only from
        // "encryption=show" and "lenEncKey=16".
        EXPECT_EQ(GetShare("vault"), (ShareSpec{"vault", "", "/volume1/vault", "", "", "", 2, 1, 0,
                                                SHARE_STATUS_ENC | SHARE_STATUS_AUTODEC, 16}));
        EXPECT_EQ(GetShare("docs").ro, "alice");
    });
}

// "\tkey = value" lines of testparm's dump, by section.
std::map<std::string, std::map<std::string, std::string>> ParseTestparm(const std::string &out)
{
    // Maps each section name to its keys; lines before the first header are ignored.
    std::map<std::string, std::map<std::string, std::string>> sections;
    std::string current;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // A header is a whole line in brackets and longer than two characters, so "[]" is never
        // taken as a section.
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            current = line.substr(1, line.size() - 2);
            // Creates the entry even if no keys follow, so that a section testparm prints with no
            // keys still counts as present.
            sections[current];
            continue;
        }
        size_t eq = line.find(" = ");
        // Only tab-indented lines with " = " inside a section count: "\tpath = /volume1/x" gives
        // key "path" (from after the tab up to the separator) and value "/volume1/x" (after the
        // three-character separator).
        if (!current.empty() && eq != std::string::npos && line.front() == '\t')
            sections[current][line.substr(1, eq - 1)] = line.substr(eq + 3);
    }
    return sections;
}

// Samba's parser reads every share as it was written: path, the user
// lists with their groups, empty lists, browseable and writeable.
TEST_F(ShareTest, SambaReadsEveryShareAsWritten)
{
    // One stored share with what testparm should print for it; "valid" lists the read names and
    // then the write names, the order in which they go into the hash.
    struct Expected {
        ShareSpec spec;
        std::vector<std::string> valid;  // the names of both lists
        const char *browseable;
        const char *readOnly;
        const char *invalid;
    };
    // Covers a share with groups in both lists, one with no lists at all, one with only groups, an
    // encrypted share that is mounted, one that is not mounted, and a forbidden share.
    const std::vector<Expected> stored = {
        {{"projects", "Team projects", "/volume1/projects", "carol", "@team,bob", "alice", 1, 1},
         {"alice", "@team", "bob"}, "Yes", "Yes", "nobody carol nobody"},
        {{"empty", "", "/volume1/empty", "", "", "", 2, 0}, {}, "No", "No", "nobody nobody"},
        {{"admins", "", "/volume1/admins", "@users", "@administrators", "@team", 4, 1},
         {"@team", "@administrators"}, "Yes", "Yes", "nobody @users nobody"},
        {{"secret", "", "/volume1/secret", "", "bob", "alice", 2, 1, 0, SHARE_STATUS_DEC}, {"alice", "bob"}, "Yes",
         "No", "nobody nobody"},
        {{"shown", "", "/volume1/shown", "", "", "alice", 1, 1, 0, SHARE_STATUS_ENC, 16}, {"alice"}, "No", "Yes",
         "nobody nobody"},
        {{"locked", "", "/volume1/locked", "bob", "", "", 4, 1, 0, SHARE_STATUS_FORBIDDEN}, {}, "Yes", "Yes",
         "nobody @users nobody"},
    };
    InSandbox([&stored] {
        for (const Expected &e : stored)
            EXPECT_EQ(SetShare(nullptr, e.spec), 0) << e.spec.name;
    });
    // testparm -s prints the parsed configuration without waiting for a key press; its exit status
    // is 0 only if the file loaded.
    tavo::harness::Result r = Run({"testparm", "-s", kSmbConf});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Loaded services file OK."));
    auto sections = ParseTestparm(r.out);
    // Turns a stored comma list into testparm's form: "@team,bob" gives "nobody @team bob nobody",
    // and "" gives "nobody nobody" with a single space.
    auto list = [](std::string csv) {
        std::replace(csv.begin(), csv.end(), ',', ' ');
        return "nobody " + csv + (csv.empty() ? "" : " ") + "nobody";
    };
    for (const Expected &e : stored) {
        SCOPED_TRACE(e.spec.name);
        // A share that Samba dropped or renamed would show up here, not as empty keys below.
        ASSERT_EQ(sections.count(e.spec.name), 1u);
        std::map<std::string, std::string> &keys = sections[e.spec.name];
        EXPECT_EQ(keys["path"], e.spec.path);
        EXPECT_EQ(keys["valid users"], "nobody " + Join(HashOrder(e.valid), " ") + (e.valid.empty() ? "" : " ") +
                                           "nobody");
        EXPECT_EQ(keys["read list"], list(e.spec.ro));
        EXPECT_EQ(keys["write list"], list(e.spec.rw));
        EXPECT_EQ(keys["invalid users"], e.invalid);
        // testparm leaves out what has Samba's default value.
        EXPECT_EQ(keys.count("browseable") ? keys["browseable"] : "Yes", e.browseable);
        // A missing "read only" stands for Samba's default of Yes.
        EXPECT_EQ(keys.count("read only") ? keys["read only"] : "Yes", e.readOnly);
    }
    // The shares read from the fixture come out the same way.
    EXPECT_EQ(sections["docs"]["write list"], "nobody bob @team nobody");
    EXPECT_EQ(sections["docs"]["browseable"], "No");
    EXPECT_EQ(sections["vault"]["browseable"], "No");
    // testparm prints the security value in upper case.
    EXPECT_EQ(sections["global"]["security"], "USER");
}

// A rename follows into the share right map, the Time Machine share and
// the synchronisation watch list; the plug-ins see both names; a new
// share's folder gets its default permissions from the ACL tool.
TEST_F(ShareTest, RenamesNewSharesAndThePlugins)
{
    // Each of these files names shares, so each should follow the rename checked at the end of the
    // test.
    WriteFile("/usr/tavo/etc/share_right.map", "music=ro\ndocs=rw:alice\n");
    WriteFile("/usr/tavo/etc/s2s_watch.list", "docs\nmusic\n");
    WriteFile("/etc/tavoinfo.conf", "runsamba=\"yes\"\ntimemachine_share=\"docs\"\n");
    // The fake plug-in answers the version query with 2.0; otherwise it writes the sorted share
    // and result variables to /tmp/plugin plus its first argument, so the pre and post phases each
    // leave their own file.
    WriteFile("/usr/libexec/share_set/record",
              "#!/bin/sh\n"
              "if [ \"$1\" = --sdk-mod-ver ]; then echo 2.0; exit 0; fi\n"
              "env | grep -E '^(ORIGIN_)?SHARE_|^RESULT' | sort > /tmp/plugin$1\n",
              0755);
    // The fake ACL tool appends each call's arguments to /tmp/acl, so the test can count the
    // folders it was asked to set up.
    WriteFile("/usr/tavo/bin/tavoacltool", "#!/bin/sh\necho \"$@\" >> /tmp/acl\n", 0755);
    InSandbox([] {
        ShareSpec papers = GetShare("docs");
        papers.name = "papers";
        papers.path = "/volume1/papers";
        ASSERT_EQ(SetShare("docs", papers), 0);
        EXPECT_EQ(GetShare("papers"), papers);
        // The old name no longer resolves, and the lookup sets the error code.
        EXPECT_EQ(GetShare("docs").name, "");
        EXPECT_EQ(TLIBCErrGet(), ERR_NO_SUCH_SHARE);
        // The pre phase sees the old share under ORIGIN_ and the new one under SHARE_; sort puts
        // the ORIGIN_ lines first.
        EXPECT_EQ(tavo_test::ReadFile("/tmp/plugin--pre"),
                  "ORIGIN_SHARE_NAME=docs\nORIGIN_SHARE_PATH=/volume1/docs\nORIGIN_SHARE_STATUS=256\nRESULT=0\n"
                  "SHARE_NAME=papers\nSHARE_PATH=/volume1/papers\nSHARE_STATUS=256\n");
        EXPECT_THAT(tavo_test::ReadFile("/tmp/plugin--post"), HasSubstr("RESULT=0\n"));

        // Only letter case changes: the same share.
        ShareSpec upper = papers;
        upper.name = "Papers";
        // Differing only in letter case from the old name, the new name does not count as taken.
        EXPECT_EQ(SetShare("papers", upper), 0);
        EXPECT_EQ(EnumShares(TAVO_SHARE_ENUM_LOCAL), (std::vector<std::string>{"Papers", "music", "public"}));

        // A new share: its folder made, no old share for the plug-ins.
        ASSERT_EQ(SetShare(nullptr, ShareSpec{"fresh", "", "/volume1/fresh", "", "", "", 2}), 0);
        // The pre file was overwritten by this store, and a new share passes no ORIGIN_ variables.
        EXPECT_THAT(tavo_test::ReadFile("/tmp/plugin--pre"), Not(HasSubstr("ORIGIN_")));
        // An existing folder is left as it is.
        ASSERT_EQ(SetShare(nullptr, ShareSpec{"again", "", "/volume1/public", "", "", "", 2}), 0);
        // Only one call: public's folder already existed, so the ACL tool was not run for it.
        EXPECT_EQ(tavo_test::ReadFile("/tmp/acl"), "-set-share-default-perm /volume1/fresh\n");
        struct stat st;
        ASSERT_EQ(stat("/volume1/fresh", &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));

        // The ACL tool fails: no share, no folder.
        tavo_test::WriteFile("/usr/tavo/bin/tavoacltool", "#!/bin/sh\nexit 3\n");
        // When the ACL tool exits nonzero, the store fails and the folder it made is removed.
        EXPECT_EQ(SetShare(nullptr, ShareSpec{"denied", "", "/volume1/denied", "", "", "", 2}), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_OP_FAILURE);
        EXPECT_NE(access("/volume1/denied", F_OK), 0);
        EXPECT_EQ(GetShare("denied").name, "");
    });
    // Checked outside the sandbox: the rename took the final name "Papers" everywhere.
    EXPECT_EQ(ReadFile("/usr/tavo/etc/share_right.map"), "music=ro\nPapers=rw:alice\n");
    EXPECT_EQ(ReadFile("/usr/tavo/etc/s2s_watch.list"), "Papers\nmusic\n");
    EXPECT_THAT(ReadFile("/etc/tavoinfo.conf"), HasSubstr("timemachine_share=\"Papers\""));
    const std::string conf = ReadFile(kSmbConf);
    EXPECT_THAT(conf, HasSubstr("[Papers]\n"));
    EXPECT_THAT(conf, Not(HasSubstr("[docs]")));
    EXPECT_THAT(conf, Not(HasSubstr("[denied]")));
}

// Texts that would add or change configuration lines, bad names and paths,
// names taken, and shares that do not exist: refused, nothing written.
TEST_F(ShareTest, RefusedStores)
{
    // One refused store: the old name (null for a new share), the spec and the error it must set.
    struct Case {
        const char *oldName;
        ShareSpec spec;
        TAVOERR err;
    };
    // Names with newlines, brackets, reserved or leading-space forms; relative, escaping,
    // doubled-slash or root paths; newlines or carriage returns in the texts; out-of-range
    // numbers; and names already taken regardless of case.
    const std::vector<Case> cases = {
        {nullptr, {"", "", "/volume1/x"}, ERR_INVALID_SHARENAME},
        {nullptr, {"a\nb", "", "/volume1/x"}, ERR_INVALID_SHARENAME},
        {nullptr, {"x]\n[global", "", "/volume1/x"}, ERR_INVALID_SHARENAME},
        {nullptr, {"x]y", "", "/volume1/x"}, ERR_INVALID_SHARENAME},
        {nullptr, {"#TAVO@DEPRECATED", "", "/volume1/x"}, ERR_INVALID_SHARENAME},
        {nullptr, {"Global", "", "/volume1/x"}, ERR_INVALID_SHARENAME},
        {nullptr, {" lead", "", "/volume1/x"}, ERR_INVALID_SHARENAME},
        {"docs", {"docs", "", "volume1/docs"}, ERR_INVALID_PATH},
        {"docs", {"docs", "", "/volume1/docs\n\tguest ok=yes"}, ERR_INVALID_PATH},
        {"docs", {"docs", "", "/volume1/../etc"}, ERR_INVALID_PATH},
        {"docs", {"docs", "", "/volume1/docs\\"}, ERR_INVALID_PATH},
        {nullptr, {"x", "", "/"}, ERR_INVALID_PATH},
        {nullptr, {"x", "", "/volume1//x"}, ERR_INVALID_PATH},
        {"docs", {"docs", "a\n[evil]", "/volume1/docs"}, ERR_BAD_PARAMETERS},
        {"docs", {"docs", "", "/volume1/docs", "", "bob\n\tadmin users=bob"}, ERR_BAD_PARAMETERS},
        {"docs", {"docs", "", "/volume1/docs", "carol\r"}, ERR_BAD_PARAMETERS},
        {"docs", {"docs", "", "/volume1/docs", "", "", "alice\n"}, ERR_BAD_PARAMETERS},
        {"docs", {"docs", "", "/volume1/docs", "", "", "", 3}, ERR_BAD_PARAMETERS},
        {"docs", {"docs", "", "/volume1/docs", "", "", "", 1, 1, 8}, ERR_BAD_PARAMETERS},
        {"docs", {"docs", "", "/volume1/docs", "", "", "", 1, 1, 0, SHARE_STATUS_MAX}, ERR_BAD_PARAMETERS},
        {nullptr, {"DOCS", "", "/volume1/DOCS"}, ERR_SHARE_EXISTS},
        {"public", {"Docs", "", "/volume1/public"}, ERR_SHARE_EXISTS},
        {"nosuch", {"nosuch", "", "/volume1/nosuch"}, ERR_NO_SUCH_SHARE},
    };
    // InSandbox returns the run's result, whose syslog lines are checked after the sandbox ends.
    tavo::harness::Result r = InSandbox([&cases] {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.spec.name + " " + c.spec.path);
            EXPECT_EQ(SetShare(c.oldName, c.spec), -1);
            EXPECT_EQ(TLIBCErrGet(), c.err);
            // Each refusal leaves the file byte for byte as the fixture wrote it.
            EXPECT_EQ(tavo_test::ReadFile(kSmbConf), kFixtureSmbConf);
        }
        // A null spec is refused with the parameter error.
        EXPECT_EQ(TAVOShareSet(nullptr, nullptr), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
        // The refused changes to docs never reached the cache either.
        EXPECT_EQ(GetShare("docs").rw, "bob,@team");
        EXPECT_NE(access("/volume1/x", F_OK), 0);
    });
    // A bad path on an existing share is logged with both the old and the new path.
    EXPECT_THAT(r.syslog, Contains(HasSubstr("Illegal path old:[/volume1/docs], new:[volume1/docs]")));
}

// The file is replaced as a whole through a temporary file of its own:
// owner and mode stay, and a write that fails leaves the old file, no
// temporary file, and a cache that agrees with the file.
TEST_F(ShareTest, TheRewriteKeepsOwnerModeAndTheOldFileOnFailure)
{
    // Mode 0640, owner 0 and group 42, so the rewrite can be seen to keep them.
    WriteFile(kSmbConf, kFixtureSmbConf, 0640, 0, 42);
    InSandbox([] { EXPECT_EQ(SetShare(nullptr, ShareSpec{"more", "", "/volume1/more", "", "", "", 2}), 0); });
    struct stat st;
    ASSERT_EQ(stat(HostPath(kSmbConf).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_gid, 42u);
    // Lists the configuration directory, to show that no temporary file is left next to the
    // configuration.
    auto entries = [this] {
        std::set<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(HostPath("/usr/tavo/etc")))
            names.insert(e.path().filename().string());
        return names;
    };
    EXPECT_EQ(entries(), (std::set<std::string>{"private", "smb.conf"}));

    // Three pages: the configuration, the Samba passwords and one more;
    // the new configuration needs two.
    WriteFile(kSmbConf, kFixtureSmbConf, 0640, 0, 42);
    // A tmpfs volume of exactly three pages replaces the directory, so the bigger file cannot be
    // written there.
    Box().AddVolume("/usr/tavo/etc", {.kind = tavo::harness::VolumeOptions::Kind::Tmpfs, .sizeBytes = 3 * 4096});
    InSandbox([] {
        EXPECT_EQ(GetShare("docs").deny, "carol");
        // A 6000-character comment makes the new file larger than the space left.
        EXPECT_EQ(SetShare(nullptr, ShareSpec{"big", std::string(6000, 'c'), "/volume1/big", "", "", "", 2}), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_WRITE_FAILED);
        EXPECT_EQ(tavo_test::ReadFile(kSmbConf), kFixtureSmbConf);
        // The share's folder is not made when the file cannot be written.
        EXPECT_NE(access("/volume1/big", F_OK), 0);
        // The cache holds what the file holds.
        EXPECT_EQ(GetShare("big").name, "");
        EXPECT_EQ(GetShare("docs").deny, "carol");
    });
    // The failed rewrite left no temporary file behind.
    EXPECT_EQ(entries(), (std::set<std::string>{"private", "smb.conf"}));
}

// Switches recycle bins per share, with the home share kept in the info file rather than the Samba
// configuration, and upgrades the old global switch.
TEST_F(ShareTest, RecycleBins)
{
    InSandbox([] {
        // "HOME" and "home" both reach the home share's key in the info file, so the name is
        // matched regardless of case.
        EXPECT_EQ(TAVOShareRecycleStatusSet("HOME", 1), 0);
        EXPECT_EQ(TLIBCFileCheckKeyValue(TAVO_INFO_CONF, "enable_homeshare_recyclebin", "yes", 0), 1);
        EXPECT_EQ(TAVOShareRecycleStatusSet("home", 0), 0);
        EXPECT_EQ(TLIBCFileCheckKeyValue(TAVO_INFO_CONF, "enable_homeshare_recyclebin", "no", 0), 1);

        EXPECT_EQ(TAVOShareRecycleStatusSet("public", 1), 0);
        // Turning the bin on for public gives it exactly the recycle-bin status flag.
        EXPECT_EQ(GetShare("public").status, SHARE_STATUS_RECYCLE_BIN_ENABLED);
        EXPECT_EQ(TAVOShareRecycleStatusSet("docs", 0), 0);
        EXPECT_EQ(GetShare("docs").status, SHARE_STATUS_NORMAL);
        EXPECT_EQ(TAVOShareRecycleStatusSet("nosuch", 1), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_NO_SUCH_SHARE);
        // The switch is written into the share's section, at its place among the flag lines.
        EXPECT_THAT(tavo_test::ReadFile(kSmbConf),
                    HasSubstr("[public]\n\tinvalid users=nobody,nobody\n\tvalid users=nobody,nobody\n"
                              "\tcomment=\"Everyone's folder\"\n\tpath=/volume1/public\n\tguest ok=yes\n"
                              "\tbrowseable=yes\n\tfileindex=no\n\tmediaindex=no\n\tedit tavoacl=no\n"
                              "\tenable recycle bin=yes\n"));

        // The old switch, when off, is only removed.
        tavo_test::WriteFile(TAVO_INFO_CONF, "runsamba=\"yes\"\ncifs_recycle_bin_enabled=\"no\"\n");
        // With the old switch off, the upgrade only deletes its line and leaves docs unchanged.
        EXPECT_EQ(TAVOShareRecycleBinUpgrade(), 0);
        EXPECT_EQ(tavo_test::ReadFile(TAVO_INFO_CONF), "runsamba=\"yes\"\n");
        EXPECT_EQ(GetShare("docs").status, SHARE_STATUS_NORMAL);
        // Run again with no old switch present, the upgrade still succeeds.
        EXPECT_EQ(TAVOShareRecycleBinUpgrade(), 0);

        // When on, every share and the home share get their recycle bin.
        tavo_test::WriteFile(TAVO_INFO_CONF, "cifs_recycle_bin_enabled=\"yes\"\nrunsamba=\"yes\"\n");
        EXPECT_EQ(TAVOShareRecycleBinUpgrade(), 0);
        // Every share this enumeration returns must now have its recycle bin on.
        for (const std::string &name : EnumShares(0x307)) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(GetShare(name.c_str()).status & SHARE_STATUS_RECYCLE_BIN_ENABLED);
        }
        // Six shares are returned by this enumeration.
        EXPECT_EQ(EnumShares(0x307).size(), 6u);
        // The old key is gone and the home share's key is appended after the existing line.
        EXPECT_EQ(tavo_test::ReadFile(TAVO_INFO_CONF),
                  "runsamba=\"yes\"\nenable_homeshare_recyclebin=\"yes\"\n");
    });
}

}  // namespace
