// Network and remote-access steps of the configuration migration.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/api_guard.h"
#include "core/internal/file_rewrite.h"
#include "core/internal/sz_container.h"
#include "migration/err_text.h"
#include "migration/steps.h"
#include "tavo/sdk.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater_lib"

namespace {

// UpdateFirewallConf renames pppoe.conf to ppp0.conf; UpdateFirewallPPPoEConf renames it back.
constexpr const char *kFirewallPppoe = "/etc/firewall/pppoe.conf";
constexpr const char *kFirewallPpp0 = "/etc/firewall/ppp0.conf";
constexpr const char *kFirewallEth0 = "/etc/firewall/eth0.conf";
constexpr const char *kFirewallBond0 = "/etc/firewall/bond0.conf";
constexpr const char *kInetdConf = "/etc/inetd.conf";
constexpr const char *kRouterConf = "/etc/portforward/router.conf";
constexpr const char *kSnmpdConf = "/usr/tavo/etc/snmpd.conf";
constexpr const char *kDdnsConf = "/etc/ddns.conf";
// Writes key=value with no spaces, for the router and DDNS files.
constexpr const char *kPlainFormat = "%s=%s\n";
// The local SNMP agent's community when the system names none.
constexpr const char *kSnmpLocalCommunityKey = "snmp_local_community";
// Last fallback, used after both tavoinfo.conf and the default info file give nothing.
constexpr const char *kSnmpLocalCommunityDefault = "kelp";

// Renames szFrom to szTo when szFrom exists; false (errno) when the
// rename failed.
bool RenameIfThere(const char *szFrom, const char *szTo)
{
    // A missing source counts as success. rename replaces an existing target file.
    if (access(szFrom, F_OK) != 0)
        return true;
    return rename(szFrom, szTo) == 0;
}

// The line with its leading blanks and tabs skipped.
std::string_view FromFirstNonBlank(std::string_view line)
{
    // A line of only blanks and tabs gives an empty view.
    size_t at = line.find_first_not_of(" \t");
    return at == std::string_view::npos ? std::string_view() : line.substr(at);
}

}  // namespace

// A value found is copied to eth0_mtu, and the old key is removed only after that write succeeds.
// An absent or empty key is simply removed. A read failure while the file exists returns -1. A
// missing file returns 0 and removes nothing.
int UpdateMTUKey(void)
{
    int err = 0;
    char szMtu[32] = "";
    int got = TLIBCFileGetKeyValue(TAVO_INFO_CONF, "MTUValue", szMtu, sizeof(szMtu), 0);
    bool moved = got == 0;  // nothing to move: the old key can go
    if (got > 0) {
        if (TLIBCFileSetKeyValue(TAVO_INFO_CONF, "eth0_mtu", szMtu, TAVO_INFO_FORMAT) < 0) {
            TAVO_LOGERR("Failed to update MTUValue in /etc/tavoinfo.conf.[0x%04X %s:%d]", TLIBCErrGet(),
                        UPDTErrFileText(), TLIBCErrGetLine());
            err = -1;
        } else {
            moved = true;
        }
    } else if (got < 0 && TLIBCFileExist(TAVO_INFO_CONF)) {
        err = -1;  // unreadable: the old key stays for the next run
    }
    // The old key goes only once its value is safe under the new one.
    if (moved)
        TLIBCFileRemoveKey(TAVO_INFO_CONF, "MTUValue");
    TAVO_LOGERR("%s, err=%d", __func__, err);
    return err;
}

// Acts only when the single non-slave interface is bond0 and bond0_mtu is absent or empty.
// eth0_mtu is then copied to bond0_mtu; when eth0_mtu has no value nothing is written and err
// stays 0.
int UpgradeBondMTUKey(void)
{
    int err = 0;
    TAVONETIF rgIf[32];
    int count = TAVONetGetInterface(rgIf, 32, TAVO_NET_KIND_NO_SLAVE);
    if (count == 1 && std::strcmp(rgIf[0].szName, "bond0") == 0 &&
        TLIBCFileGetKeyValue(TAVO_INFO_CONF, "bond0_mtu", nullptr, 0, 0) == 0) {
        char szMtu[32] = "";
        if (TLIBCFileGetKeyValue(TAVO_INFO_CONF, "eth0_mtu", szMtu, sizeof(szMtu), 0) > 0 &&
            TLIBCFileSetKeyValue(TAVO_INFO_CONF, "bond0_mtu", szMtu, TAVO_INFO_FORMAT) < 0) {
            TAVO_LOGERR("Failed to update [%s] in /etc/tavoinfo.conf.", "bond0_mtu");
            err = -1;
        }
    }
    TAVO_LOGERR("%s, err=%d", __func__, err);
    return err;
}

int UPDTRemoveALB(void)
{
    int err = 0;
    TAVOLINKAGGR aggr;
    // A failed lookup is treated as no bond and returns 0. Only ALB mode is switched, to
    // active-backup.
    if (TAVONetLinkAggrGet("bond0", &aggr) == 0 && aggr.mode == TAVO_BOND_BALANCE_ALB) {
        aggr.mode = TAVO_BOND_ACTIVE_BACKUP;
        if (TAVONetLinkAggrSet(&aggr) < 0)
            err = -1;
    }
    TAVO_LOGERR("%s, err: %d", __func__, err);
    return err;
}

int UpdateRemoveALB(void)
{
    int err = 0;
    if (UPDTRemoveALB() < 0) {
        TAVO_LOGERR("Failed to remove ALB");
        err = -1;
    }
    TAVO_LOGERR("%s, err: %d", __func__, err);
    return err;
}

int UpdateFirewallConf(void)
{
    int err = 0;
    if (!RenameIfThere(kFirewallPppoe, kFirewallPpp0)) {
        TAVO_LOGERR("rename /etc/firewall/pppoe.conf file failed! errno=%d/%m", errno);
        err = -1;
    }
    // eth0.conf becomes bond0.conf only when bonding is reported as 1. Each rename is tried on its
    // own, so one failure does not stop the other.
    if (TAVONetIsBonding() == 1 && !RenameIfThere(kFirewallEth0, kFirewallBond0)) {
        TAVO_LOGERR("rename /etc/firewall/eth0.conf file failed! errno=%d/%m", errno);
        err = -1;
    }
    TAVO_LOGERR("%s, err: %d", __func__, err);
    return err;
}

int UpdateFirewallPPPoEConf(void)
{
    if (!RenameIfThere(kFirewallPpp0, kFirewallPppoe)) {
        TAVO_LOGERR("rename /etc/firewall/ppp0.conf file failed! errno=%d/%m", errno);
        return -1;
    }
    return 0;
}

namespace {

// Drops the disabled telnet lines of the inetd configuration; whether an
// active one is there comes back in enabled. A missing file has none.
bool DropDisabledTelnet(bool &enabled)
{
    enabled = false;
    std::vector<std::string> lines;
    tavo::FileRewrite file(kInetdConf);
    if (!file.Open())
        return file.Missing();
    if (!file.ReadLines(lines))
        return false;
    std::vector<std::string> kept;
    for (const std::string &line : lines) {
        std::string_view text = FromFirstNonBlank(line);
        // A commented line "#telnet" followed by a tab is dropped. An active "telnet" followed by
        // a space or tab is kept and marks telnet as enabled.
        if (text.starts_with("#telnet\t"))
            continue;
        if (text.starts_with("telnet ") || text.starts_with("telnet\t"))
            enabled = true;
        kept.push_back(line);
    }
    // Nothing was dropped, so the file is not rewritten.
    if (kept.size() == lines.size())
        return true;
    if (!file.CommitLines(kept)) {
        TAVO_LOGERR("failed to rename %s", kInetdConf);
        return false;
    }
    return true;
}

}  // namespace

int UpdateAddRunTelnetInTavoinfo(void)
{
    int err = 0;
    bool enabled = false;
    // runtelnet is written even when the inetd step failed, using whatever enabled holds by then.
    if (!tavo::CallNoThrow(false, [&] { return DropDisabledTelnet(enabled); }))
        err = -1;
    // The old switch goes only once the new one is written.
    if (TLIBCFileSetKeyValue(TAVO_INFO_CONF, "runtelnet", enabled ? "yes" : "no", TAVO_INFO_FORMAT) < 0) {
        TAVO_LOGERR("Failed to update \"%s\" in /etc/tavoinfo.conf.", "runtelnet");
        err = -1;
    } else if (TLIBCFileRemoveKey(TAVO_INFO_CONF, "telnet") < 0) {
        err = -1;
    }
    TAVO_LOGERR("%s, err: %d", __func__, err);
    return err;
}

// Does nothing unless UPnP port mapping is on.
int UpdateRouterConf(void)
{
    if (TLIBCFileCheckKeyValue(TAVO_INFO_CONF, "runupnpportmapping", "yes", 0) != 1)
        return 0;
    // Sized for a dotted IPv4 address; the section of the router file is named after it.
    char szGateway[16] = "";
    if (TAVONetDefaultGatewayGet(szGateway, sizeof(szGateway)) < 0) {
        TAVO_LOGERR("Failed to get default gateway.");
        return -1;
    }
    if (TAVONetIsIP(szGateway) != 1 || std::strcmp(szGateway, "0.0.0.0") == 0) {
        TAVO_LOGERR("InValied Gateway IP [%s]", szGateway);
        return -1;
    }
    // The router's section is added when it is not there yet, else set.
    int added = tavo::CallNoThrow(-1, [&] {
        tavo::SzHashPtr keys(TLIBCSzHashAlloc(256));
        if (!keys ||
            tavo::WithAddress(keys, [](PTLIBSZHASH *pp) { return TLIBCSzHashSetValue(pp, "router_type", "upnp"); }) < 0)
            return -1;
        // A result of 0 is handled below as a section that already exists; only its router_type is
        // then set.
        return TLIBCFileAddSection(kRouterConf, szGateway, keys.get(), kPlainFormat);
    });
    if (added < 0 ||
        (added == 0 && TLIBCFileSetSectionValue(kRouterConf, szGateway, "router_type", "upnp", kPlainFormat) < 0)) {
        TAVO_LOGERR("Failed to set section of [%s] in file[%s]", szGateway, kRouterConf);
        return -1;
    }
    return 0;
}

namespace {

// The read-only community line of the local SNMP agent.
std::string SnmpLocalLine()
{
    // The community is looked up in tavoinfo.conf, then in the default info file, then this
    // constant default.
    char szCommunity[64] = "";
    if (TLIBCFileGetKeyValue(TAVO_INFO_CONF, kSnmpLocalCommunityKey, szCommunity, sizeof(szCommunity), 0) <= 0 &&
        TLIBCFileGetKeyValue(TAVO_INFO_CONF_DEFAULT, kSnmpLocalCommunityKey, szCommunity, sizeof(szCommunity), 0) <=
            0)
        std::snprintf(szCommunity, sizeof(szCommunity), "%s", kSnmpLocalCommunityDefault);
    return std::string("rocommunity ") + szCommunity + " localhost\n";
}

int WriteSnmpdConf()
{
    const std::string line = SnmpLocalLine();
    // With runsnmpd on, the line is appended after a blank line to the existing lines. Otherwise
    // the file is replaced by this one line.
    const bool append = TLIBCFileCheckKeyValue(TAVO_INFO_CONF, "runsnmpd", "yes", 0) == 1;
    tavo::FileRewrite file(kSnmpdConf);
    // A missing file is accepted, and CommitLines then writes it from the collected lines.
    if (!file.Open() && !file.Missing()) {
        TAVO_LOGERR("fail to open [%s]! errno=%d/%m", kSnmpdConf, errno);
        return -1;
    }
    std::vector<std::string> lines;
    if (append) {
        if (!file.ReadLines(lines))
            return -1;
        // Once is enough: a later run must not add it again.
        for (const std::string &l : lines)
            if (l == line)
                return 0;
        lines.push_back("\n");
    }
    lines.push_back(line);
    if (!file.CommitLines(lines)) {
        TAVO_LOGERR("failed to write %s", kSnmpdConf);
        return -1;
    }
    return 0;
}

}  // namespace

int UpdateSnmpdConf(void)
{
    return tavo::CallNoThrow(-1, [] { return WriteSnmpdConf(); });
}

int UpdateDomainDNS(void)
{
    char szDns[32] = "";
    int got = TLIBCFileGetKeyValue(TAVO_INFO_CONF, "domain_dns", szDns, sizeof(szDns), 0);
    // Absent or empty key: nothing to do. A negative result is a read failure.
    if (got == 0)
        return 0;
    if (got < 0)
        return -1;
    int ret = TAVONetDNSSet(szDns);
    // The old key goes only once the server is set.
    if (ret == 0 && TLIBCFileRemoveKey(TAVO_INFO_CONF, "domain_dns") < 0)
        ret = -1;
    return ret;
}

int UpdateDDNSHeartbeat(void)
{
    // Sets enable_heartbeat in the key=value format, whether or not the key was already there.
    if (TLIBCFileSetKeyValue(kDdnsConf, "enable_heartbeat", "yes", kPlainFormat) < 0) {
        TAVO_LOGERR("TLIBCFileSetKeyValue %s failed", kDdnsConf);
        return -1;
    }
    return 0;
}

int UpdateRemoveMailTestKey(void)
{
    // Any result below 1 counts as a failure and is logged with the library error.
    if (TLIBCFileRemoveKey(TAVO_INFO_CONF, "eventtest") < 1) {
        TAVO_LOGERR("Fail to remove key [eventtest] from %s, tavoerr=[0x%04X]", TAVO_INFO_CONF, TLIBCErrGet());
        return -1;
    }
    TAVO_LOGERR("%s", __func__);
    return 0;
}
