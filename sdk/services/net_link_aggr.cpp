// Link aggregation: the bond's state as the kernel reports it, and the
// network-script files that make or undo a bond.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/internal/api_guard.h"
#include "core/internal/file_copy.h"
#include "core/internal/line_reader.h"
#include "core/internal/unique_handles.h"
#include "services/internal/net_kernel.h"
#include "tavo/conf.h"
#include "tavo/fileutil.h"
#include "tavo/log.h"
#include "tavo/net.h"
#include "tavo/plugin.h"
#include "tavo/proc.h"

using namespace tavo;

namespace {

// How network-script keys are written: "ONBOOT" and "yes" give the line "ONBOOT=yes".
constexpr const char *kScriptFormat = "%s=%s\n";

struct ModeName {
    const char *szPrefix;  // how the kernel's mode file begins
    int mode;
    const char *szOpts;    // BONDING_OPTS, quotes included
};
// Each row serves both ways: LinkAggrGet matches szPrefix against the kernel's mode text, and
// LinkAggrSet writes szOpts for the requested mode.
constexpr ModeName kModes[] = {
    {"802.3ad 4", TAVO_BOND_8023AD, "\"mode=4 use_carrier=0 miimon=100 updelay=100 lacp_rate=fast\""},
    {"balance-alb 6", TAVO_BOND_BALANCE_ALB, "\"mode=balance-alb use_carrier=0 miimon=100 updelay=100\""},
    {"active-backup 1", TAVO_BOND_ACTIVE_BACKUP,
     "\"mode=active-backup use_carrier=0 miimon=100 updelay=100 primary=eth0\""},
};

// An interface name that can stand in a file name.
bool GoodName(const char *sz)
{
    // strnlen stops at TAVO_NET_IFNAME_LEN, so a length equal to it means the name is too long.
    // Slashes, "." and "..", and blanks are refused, so paths built from the name stay in their
    // directory and the name is one word in a script.
    size_t len = sz ? strnlen(sz, TAVO_NET_IFNAME_LEN) : 0;
    return len > 0 && len < TAVO_NET_IFNAME_LEN && !std::memchr(sz, '/', len) && std::strcmp(sz, ".") != 0 &&
           std::strcmp(sz, "..") != 0 && std::string_view(sz, len).find_first_of(" \t\n") == std::string_view::npos;
}

std::string Script(const char *szIf)
{
    // For "eth0" this is TAVO_NET_SCRIPT_DIR followed by "ifcfg-eth0".
    return std::string(TAVO_NET_SCRIPT_DIR) + "ifcfg-" + szIf;
}

// The members named in the slaves file; false when there are too many.
bool ReadMembers(const std::string &path, TAVOLINKAGGR &aggr)
{
    FileStream fp(std::fopen(path.c_str(), "re"));
    // cMember then stays 0, which LinkAggrGet reads as no bond.
    if (!fp)
        return true;  // no bond of that name: no members
    LineReader reader(fp.get());
    while (reader.Next()) {
        std::string_view line = reader.Line();
        // Each blank-separated word is one member, so the line "eth0 eth1\n" adds eth0 and then
        // eth1. Words too long for rgszMember are skipped silently, but one member past
        // TAVO_LINKAGGR_MAX_MEMBER fails the whole read.
        for (size_t at = line.find_first_not_of(" \t\n"); at != std::string_view::npos;
             at = line.find_first_not_of(" \t\n", at)) {
            // The last word may run to the end of the line, where find_first_of gives npos.
            size_t end = std::min(line.find_first_of(" \t\n", at), line.size());
            std::string_view name = line.substr(at, end - at);
            at = end;
            if (name.size() >= TAVO_NET_IFNAME_LEN)
                continue;
            if (aggr.cMember >= TAVO_LINKAGGR_MAX_MEMBER) {
                TAVO_SETERR(ERR_NOT_ENOUGH_MEMORY);
                return false;
            }
            std::memcpy(aggr.rgszMember[aggr.cMember], name.data(), name.size());
            aggr.rgszMember[aggr.cMember][name.size()] = '\0';
            ++aggr.cMember;
        }
    }
    return true;
}

int LinkAggrGet(const char *szBond, TAVOLINKAGGR &aggr)
{
    // Zeroed first, so a failed read leaves only the name and whatever members were read before
    // it.
    std::memset(&aggr, 0, sizeof(aggr));
    std::memcpy(aggr.szName, szBond, std::strlen(szBond) + 1);
    const std::string sysDir = std::string(net::kSysNetDir) + szBond + "/bonding/";
    if (!ReadMembers(sysDir + "slaves", aggr))
        return -1;
    // Without members there is no bond, and the mode file is not read.
    if (aggr.cMember == 0) {
        aggr.mode = TAVO_BOND_NONE;
        return 0;
    }
    FileStream fp(std::fopen((sysDir + "mode").c_str(), "re"));
    if (!fp) {
        TAVO_SETERR(ERR_OPEN_FAILED);
        return -1;
    }
    char szMode[128];
    if (!std::fgets(szMode, sizeof(szMode), fp.get())) {
        TAVO_SETERR(ERR_READ_FAILED);
        return -1;
    }
    szMode[std::strcspn(szMode, "\n")] = '\0';
    for (const ModeName &m : kModes) {
        // The newline is gone and the kernel text only has to begin with the prefix, so "802.3ad
        // 4" yields TAVO_BOND_8023AD.
        if (std::strncmp(szMode, m.szPrefix, std::strlen(m.szPrefix)) == 0) {
            aggr.mode = m.mode;
            if (m.mode == TAVO_BOND_8023AD)
                aggr.fNoPartner = net::BondPartnerMissing((std::string(net::kProcBondingDir) + szBond).c_str());
            return 0;
        }
    }
    // A mode outside kModes is an error even though the members were read.
    TAVO_LOGERR("Non-supported bonding mode [%s]", szMode);
    TAVO_SETERR(ERR_NOT_SUPPORT);
    return -1;
}

// The network-script files a change touches, each saved as
// "<file>.saved" before it is changed: a failed change puts every one
// back (a file that was not there is removed), a finished one drops the
// saved copies.
class ScriptChange {
public:
    // An early return from MakeBond or RemoveBond leaves Done uncalled, so leaving the scope puts
    // back every saved file.
    ~ScriptChange()
    {
        if (!done_)
            Undo();
    }

    // Saves the file before it changes; false (recorded) when it cannot.
    bool Save(const std::string &path)
    {
        // A path saved twice keeps its first copy, so the undo goes back to the state before any
        // change.
        for (const auto &f : files_)
            if (f.first == path)
                return true;
        // A file that did not exist gets no copy; it is only recorded, so the undo deletes it.
        bool existed = access(path.c_str(), F_OK) == 0;
        if (existed && !CopyFileReplacing(path.c_str(), (path + ".saved").c_str()))
            return false;
        files_.emplace_back(path, existed);
        return true;
    }

    void Done()
    {
        done_ = true;
        // Only files that existed have a saved copy to drop; files created by the change stay.
        for (const auto &[path, existed] : files_)
            if (existed)
                unlink((path + ".saved").c_str());
    }

private:
    void Undo()
    {
        for (const auto &[path, existed] : files_) {
            // A file created by the change is deleted. An existing one gets its saved copy renamed
            // back over the changed version, which also uses up the copy. A failed rename is
            // logged and the loop goes on.
            if (!existed) {
                unlink(path.c_str());
            } else if (rename((path + ".saved").c_str(), path.c_str()) != 0) {
                TAVO_LOGERR("Failed to put back %s, errno=%d/%m", path.c_str(), errno);
            }
        }
    }

    std::vector<std::pair<std::string, bool>> files_;  // path, existed before
    bool done_ = false;
};

// Sets and removes keys of a network-script file, in the order given.
bool SetScriptKeys(const std::string &path, std::initializer_list<std::pair<const char *, const char *>> set,
                   std::initializer_list<const char *> remove)
{
    // Sets run before removals, and the first failing call stops the rest, leaving earlier keys
    // written for ScriptChange to undo.
    for (const auto &[key, value] : set)
        if (TLIBCFileSetKeyValue(path.c_str(), key, value, kScriptFormat) < 0)
            return false;
    for (const char *key : remove)
        if (TLIBCFileRemoveKey(path.c_str(), key) < 0)
            return false;
    return true;
}

// The bond over its members. An existing bond keeps its own file (its
// address is there, its members have none); a new one starts from the
// first member's.
bool MakeBond(const TAVOLINKAGGR &aggr, const TAVOLINKAGGR &current, const char *szOpts, ScriptChange &change)
{
    const std::string bond = Script(aggr.szName);
    // Every file is saved before any of them is changed, so a later failure can restore all of
    // them.
    for (int i = 0; i < aggr.cMember; ++i)
        if (!change.Save(Script(aggr.rgszMember[i])))
            return false;
    if (!change.Save(bond))
        return false;
    // The bond keeps its own file only when the kernel already reports it bonded and the file
    // exists. Otherwise the first member's file, with its address and BOOTPROTO, becomes the
    // bond's.
    bool keepOwn = current.mode != TAVO_BOND_NONE && TLIBCFileExist(bond.c_str()) == 1;
    if (!keepOwn && !CopyFileReplacing(Script(aggr.rgszMember[0]).c_str(), bond.c_str()))
        return false;
    // MASTER and SLAVE are removed because a file copied from a member may carry them.
    if (!SetScriptKeys(bond, {{"DEVICE", aggr.szName}, {"ONBOOT", "yes"}, {"USERCTL", "no"}, {"BONDING_OPTS", szOpts}},
                       {"MASTER", "SLAVE"}))
        return false;
    for (int i = 0; i < aggr.cMember; ++i) {
        const char *szMember = aggr.rgszMember[i];
        // Members lose IPADDR and NETMASK because the address now lives on the bond.
        if (!SetScriptKeys(Script(szMember),
                           {{"DEVICE", szMember}, {"BOOTPROTO", "none"}, {"USERCTL", "no"}, {"MASTER", aggr.szName},
                            {"SLAVE", "yes"}},
                           {"IPADDR", "NETMASK"}))
            return false;
    }
    return true;
}

// Undoes the bond: the members are on their own again, the first one
// with the bond's address.
bool RemoveBond(const TAVOLINKAGGR &aggr, const TAVOLINKAGGR &current, ScriptChange &change)
{
    // The kernel's members win when it reports any; the caller's list is used only for a bond the
    // kernel does not show.
    const TAVOLINKAGGR &members = current.cMember > 0 ? current : aggr;
    const std::string bond = Script(aggr.szName);
    if (!change.Save(bond))
        return false;
    for (int i = 0; i < members.cMember; ++i) {
        const char *szMember = members.rgszMember[i];
        // Kernel names are not checked elsewhere, so one unfit for a path is passed over.
        if (!GoodName(szMember))
            continue;
        const std::string script = Script(szMember);
        if (!change.Save(script))
            return false;
        if (!SetScriptKeys(script, {{"DEVICE", szMember}}, {"MASTER", "SLAVE"}))
            return false;
        // Only the first member takes over the bond's BOOTPROTO and address. A value absent from
        // the bond file reads as empty and is not written, except NETMASK, which goes along with
        // IPADDR.
        if (i == 0 && TLIBCFileExist(bond.c_str()) == 1) {
            char szProto[64] = "", szAddr[64] = "", szMask[64] = "";
            TLIBCFileGetKeyValue(bond.c_str(), "BOOTPROTO", szProto, sizeof(szProto), 0);
            TLIBCFileGetKeyValue(bond.c_str(), "IPADDR", szAddr, sizeof(szAddr), 0);
            TLIBCFileGetKeyValue(bond.c_str(), "NETMASK", szMask, sizeof(szMask), 0);
            if (*szProto && !SetScriptKeys(script, {{"BOOTPROTO", szProto}}, {}))
                return false;
            if (*szAddr && !SetScriptKeys(script, {{"IPADDR", szAddr}, {"NETMASK", szMask}}, {}))
                return false;
        }
    }
    // A bond file that is already gone is no failure.
    if (unlink(bond.c_str()) != 0 && errno != ENOENT) {
        TAVO_SETERR(ERR_REMOVE_FAILED);
        return false;
    }
    return true;
}

// The names that carry the network before and after the change, for the
// plug-ins.
void SetPluginNames(TLIBPLUGIN &plugin, const char *szArg, const TAVOLINKAGGR &aggr, bool bonded)
{
    std::vector<const char *> names;
    // A bonded state lists the bond's name alone; an unbonded one lists each member, e.g. eth0 and
    // eth1.
    if (bonded) {
        names.push_back(aggr.szName);
    } else {
        for (int i = 0; i < aggr.cMember; ++i)
            names.push_back(aggr.rgszMember[i]);
    }
    TLIBPluginSetArgList(&plugin, szArg, names.data(), static_cast<int>(names.size()));
}

void RunPlugins(TLIBPLUGIN &plugin, int stage)
{
    // Plug-in failures are logged only; the change goes on either way.
    if (TLIBPluginAction(stage, &plugin) == 0)
        return;
    const char *szFile = TLIBCErrGetFile();
    if (stage == TLIB_PLUGIN_ACT_PRE)
        TAVO_LOGERR("Fail to execute net plugin (PRE) [0x%04X %s:%d]", TLIBCErrGet(), szFile ? szFile : "",
                    TLIBCErrGetLine());
    else
        TAVO_LOGERR("Fail to execute net plugin (POST) [0x%04X %s:%d]", TLIBCErrGet(), szFile ? szFile : "",
                    TLIBCErrGetLine());
}

int LinkAggrSet(const TAVOLINKAGGR &aggr)
{
    // TAVO_BOND_NONE has no row, so szOpts stays null; only MakeBond uses it.
    const char *szOpts = nullptr;
    for (const ModeName &m : kModes)
        if (m.mode == aggr.mode)
            szOpts = m.szOpts;

    TAVOLINKAGGR current;
    // A bond the kernel cannot report is treated as having no members.
    if (LinkAggrGet(aggr.szName, current) != 0)
        std::memset(&current, 0, sizeof(current));

    TLIBPLUGIN plugin{};
    TLIBPluginInit("net", "net/ifname_change", &plugin);
    // Both lists take their members from before and differ only in the bonded flag. Making bond0
    // over eth0 and eth1 from nothing gives IFNAME_BEFORE eth0 eth1 and IFNAME_AFTER bond0.
    const TAVOLINKAGGR &before = current.cMember > 0 ? current : aggr;
    SetPluginNames(plugin, "IFNAME_BEFORE", before, current.mode != TAVO_BOND_NONE);
    SetPluginNames(plugin, "IFNAME_AFTER", before, aggr.mode != TAVO_BOND_NONE);
    RunPlugins(plugin, TLIB_PLUGIN_ACT_PRE);

    // The network is stopped while its files change; a failed stop is logged and the change still
    // goes ahead.
    if (TLIBCProcExec(TAVO_NET_RC, "stop", nullptr) != 0)
        TAVO_LOGERR("Failed to stop the network with %s", TAVO_NET_RC);
    int ret = 0;
    {
        // The block makes ScriptChange finish, restoring the files on failure, before the network
        // is started on them.
        ScriptChange change;
        bool ok = aggr.mode == TAVO_BOND_NONE ? RemoveBond(aggr, current, change)
                                              : MakeBond(aggr, current, szOpts, change);
        if (ok)
            change.Done();
        else
            ret = -1;
    }
    // The start is tried even after a failed change, so the network comes back on the restored
    // files. A failed start sets the error only when the change has not already set one.
    if (TLIBCProcExec(TAVO_NET_RC, "start", nullptr) != 0) {
        TAVO_LOGERR("Failed to start the network with %s", TAVO_NET_RC);
        if (ret == 0)
            TAVO_SETERR(ERR_OP_FAILURE);
        ret = -1;
    }
    // Post plug-ins run whatever the outcome.
    RunPlugins(plugin, TLIB_PLUGIN_ACT_POST);
    TLIBPluginExit(&plugin);
    return ret;
}

}  // namespace

namespace tavo::net {

int BondPartnerMissing(const char *szStatusFile)
{
    FileStream fp(std::fopen(szStatusFile, "re"));
    if (!fp)
        return 0;
    constexpr std::string_view kPartner = "\tPartner Mac Address: ";
    LineReader reader(fp.get());
    while (reader.Next()) {
        std::string_view line = WithoutNewline(reader.Line());
        // The first line starting with the partner tag decides; a file without one gives 0.
        if (line.starts_with(kPartner))
            return TrimBlanks(line.substr(kPartner.size())) == "00:00:00:00:00:00" ? 1 : 0;
    }
    return 0;
}

}  // namespace tavo::net

extern "C" int TAVONetLinkAggrGet(const char *szBond, TAVOLINKAGGR *pAggr)
{
    if (TAVO_BAD_ARG(GoodName(szBond)) || TAVO_BAD_ARG(TAVO_NULL != pAggr))
        return -1;
    return CallNoThrow(-1, [&] { return LinkAggrGet(szBond, *pAggr); });
}

extern "C" int TAVONetLinkAggrSet(const TAVOLINKAGGR *pAggr)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pAggr) || TAVO_BAD_ARG(GoodName(pAggr->szName)) ||
        TAVO_BAD_ARG(TAVO_BOND_NONE <= pAggr->mode && pAggr->mode <= TAVO_BOND_ACTIVE_BACKUP) ||
        TAVO_BAD_ARG(0 <= pAggr->cMember && pAggr->cMember <= TAVO_LINKAGGR_MAX_MEMBER))
        return -1;
    if (pAggr->mode != TAVO_BOND_NONE) {
        // A bond needs at least two members, each a fit name that is not the bond's own; removing
        // a bond accepts any member list.
        if (TAVO_BAD_ARG(2 <= pAggr->cMember))
            return -1;
        for (int i = 0; i < pAggr->cMember; ++i)
            if (TAVO_BAD_ARG(GoodName(pAggr->rgszMember[i])) ||
                TAVO_BAD_ARG(0 != std::strcmp(pAggr->rgszMember[i], pAggr->szName)))
                return -1;
    }
    return CallNoThrow(-1, [&] { return LinkAggrSet(*pAggr); });
}
