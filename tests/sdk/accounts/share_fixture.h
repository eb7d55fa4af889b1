// An appliance sandbox with a few accounts and a Samba configuration of
// reserved sections and shares of every kind: local, USB, SATA, a service
// share, an encrypted one, lists naming users and groups that exist and
// some that do not.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/account_files.h"
#include "tavo/list.h"
#include "tavo/share.h"

namespace tavo::test {

inline constexpr const char *kSmbConf = "/usr/tavo/etc/smb.conf";
inline constexpr const char *kShareCacheFile = "/tmp/.db.tavoshare.2668";

// The configuration as the appliance and hand edits leave it: comments,
// blanks around "=", letter case of keys, unknown keys.
inline constexpr const char *kFixtureSmbConf =
    "# Samba configuration of the appliance\n"
    "[global]\n"
    "\tsecurity=user\n"
    "\tworkgroup=WORKGROUP\n"
    "\t# kept as written\n"
    "\tadmin users=\n"
    "[docs]\n"
    "\tinvalid users=nobody,carol,nobody\n"
    "\tvalid users=nobody,alice,ghost,bob,@team,nobody\n"
    "\tcomment=\"Documents\"\n"
    "\tpath=/volume1/docs\n"
    "\tguest ok=yes\n"
    "\tbrowseable=no\n"
    "\tenable recycle bin=yes\n"
    "\tftp disable list=yes\n"
    "\tftp disable modify=no\n"
    "\tftp disable download=yes\n"
    "\tvfs objects=recycle\n"
    "\tread list=nobody,alice,ghost,nobody\n"
    "\twrite list=nobody,bob,@team,@ghosts,nobody\n"
    "\twriteable=no\n"
    "[public]\n"
    "  Path = /volume1/public\n"
    "  comment = \"Everyone's folder\"\n"
    "  ; a comment line\n"
    "  guest ok = yes\n"
    "  writeable = yes\n"
    "[music]\n"
    "\tpath=/volume1/music\n"
    "\tguest ok=no\n"
    "\twriteable=no\n"
    "[vault]\n"
    "\tpath=/volume1/vault\n"
    "\tbrowseable=no\n"
    "\tencryption=show\n"
    "\tautodecrypt=yes\n"
    "\tlenEncKey=16\n"
    "\tguest ok=yes\n"
    "\twriteable=yes\n"
    "[usbshare1]\n"
    "\tpath=/volumeUSB1/usbshare1\n"
    "\tguest ok=yes\n"
    "\twriteable=yes\n"
    "[esata]\n"
    "\tpath=/volumeSATA1/esata\n"
    "\tguest ok=yes\n"
    "\twriteable=yes\n"
    "[home]\n"
    "\tpath=/volume1/homes\n"
    "\tguest ok=no\n"
    "[Printers]\n"
    "\tprintable=yes\n";

class ShareTest : public AccountFilesTest {
protected:
    void SetUp() override
    {
        AccountFilesTest::SetUp();
        if (IsSkipped())
            return;
        WriteAccounts({{"root", 0, 0}, {"admin", 1024, 101}, {"alice", 1026, 100}, {"bob", 1027, 100},
                       {"carol", 1028, 100}},
                      "root:x:0:\nusers:x:100:alice,bob,carol\nadministrators:x:101:admin\n"
                      "team:x:65537:alice,bob\n");
        WriteFile("/etc/tavoinfo.conf", "runsamba=\"yes\"\n");
        WriteFile("/etc.defaults/tavoinfo.conf", "guestsupport=\"yes\"\n");
        WriteFile(kSmbConf, kFixtureSmbConf);
        for (const char *dir : {"/volume1/docs", "/volume1/public", "/volume1/music", "/volume1/vault"})
            MakeDir(dir, 0777);
        // Stands in for the appliance's ACL tool, which gives a new share's
        // folder its default permissions.
        WriteFile("/usr/tavo/bin/tavoacltool", "#!/bin/sh\nexit 0\n", 0755);
    }
};

// A share to store, given by its fields; texts are copied, so a case can be
// written as one brace list.
struct ShareSpec {
    std::string name{};
    std::string comment{};
    std::string path{};
    std::string deny{};
    std::string rw{};
    std::string ro{};
    int32_t fType = 1;
    int32_t fBrowseable = 1;
    int32_t fFTPPrivilege = 0;
    SHARE_STATUS status = SHARE_STATUS_NORMAL;
    int32_t lenEncKey = 0;

    // A view of the texts for TAVOShareSet, valid while this lives.
    TAVOSHARE View() const
    {
        TAVOSHARE s{};
        s.szName = const_cast<char *>(name.c_str());
        s.szComment = const_cast<char *>(comment.c_str());
        s.szPath = const_cast<char *>(path.c_str());
        s.szDeny = const_cast<char *>(deny.c_str());
        s.szRW = const_cast<char *>(rw.c_str());
        s.szRO = const_cast<char *>(ro.c_str());
        s.fType = fType;
        s.fBrowseable = fBrowseable;
        s.fFTPPrivilege = fFTPPrivilege;
        s.status = status;
        s.lenEncKey = lenEncKey;
        return s;
    }
};

// The fields of a share as the lookup gives them.
inline ShareSpec SpecOf(const TAVOSHARE &s)
{
    return {s.szName, s.szComment, s.szPath, s.szDeny, s.szRW, s.szRO,
            s.fType,  s.fBrowseable, s.fFTPPrivilege, s.status, s.lenEncKey};
}

inline bool operator==(const ShareSpec &a, const ShareSpec &b)
{
    return a.name == b.name && a.comment == b.comment && a.path == b.path && a.deny == b.deny && a.rw == b.rw &&
           a.ro == b.ro && a.fType == b.fType && a.fBrowseable == b.fBrowseable &&
           a.fFTPPrivilege == b.fFTPPrivilege && a.status == b.status && a.lenEncKey == b.lenEncKey;
}

inline void PrintTo(const ShareSpec &s, std::ostream *os)
{
    *os << "{" << s.name << ", \"" << s.comment << "\", " << s.path << ", deny[" << s.deny << "] rw[" << s.rw
        << "] ro[" << s.ro << "] type " << s.fType << " browse " << s.fBrowseable << " ftp " << s.fFTPPrivilege
        << " status 0x" << std::hex << s.status << std::dec << " key " << s.lenEncKey << "}";
}

// The share through TAVOShareGet; an empty name when the lookup failed.
inline ShareSpec GetShare(const char *name)
{
    PTAVOSHARE pShare = nullptr;
    if (TAVOShareGet(name, &pShare) != 0)
        return {};
    ShareSpec spec = SpecOf(*pShare);
    TAVOShareFree(pShare);
    return spec;
}

inline int SetShare(const char *oldName, const ShareSpec &spec)
{
    TAVOSHARE share = spec.View();
    return TAVOShareSet(oldName, &share);
}

// The names TAVOShareEnum lists for mask; {"(failed)"} when it fails.
inline std::vector<std::string> EnumShares(int mask)
{
    PTLIBSZLIST pList = TLIBCSzListAlloc(0);
    std::vector<std::string> names;
    if (TAVOShareEnum(&pList, mask) < 0)
        names.push_back("(failed)");
    else
        for (int i = 0; i < pList->nItem; ++i)
            names.emplace_back(TLIBCSzListGet(pList, i));
    TLIBCSzListFree(pList);
    return names;
}

}  // namespace tavo::test

using tavo::test::EnumShares;
using tavo::test::GetShare;
using tavo::test::kFixtureSmbConf;
using tavo::test::kShareCacheFile;
using tavo::test::kSmbConf;
using tavo::test::SetShare;
using tavo::test::ShareSpec;
using tavo::test::ShareTest;
