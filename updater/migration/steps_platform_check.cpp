// Platform-check steps of the configuration migration: settings that may
// come from a system of another model are put right on every boot.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "migration/err_text.h"
#include "migration/steps.h"
#include "tavo/sdk.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater_lib"

namespace {

// Directory passed with the platform name read from kOldInfoConf, so that the endian and alignment
// lookups describe the old system; nullptr in both arguments asks about the running one.
constexpr const char *kOldInfoDir = "/.old_patch_info";
constexpr const char *kOldInfoConf = "/.old_patch_info/tavoinfo.conf";
// Filled with an interface name, e.g. "eth0" gives /etc/sysconfig/network-scripts/ifcfg-eth0.
constexpr const char *kScriptFormat = "/etc/sysconfig/network-scripts/ifcfg-%s";

// Event log kinds whose files an old system of another platform leaves
// unreadable, in the order they are cleaned.
constexpr int kOldLogKinds[] = {1, 2, 3, 5, 6, 8, 7};

}  // namespace

// Leaves the key alone, returning 0, when either install marker file exists; returns -1 only when
// the write of configured=no fails.
int MigrateSetConfigureToNo(void)
{
    if (TLIBCFileExist("/.WEBINST_OK") || TLIBCFileExist("/.GRINST_OK"))
        return 0;
    if (TLIBCINFOSetKeyValue("configured", "no") < 0) {
        TAVO_LOGERR("[%s] Failed to set 'configured' of /etc/tavoinfo.conf to no", __func__);
        return -1;
    }
    TAVO_LOGERR("[%s] Success to set 'configured' of /etc/tavoinfo.conf to no", __func__);
    return 0;
}

// Returns 1 or 0 only when the old platform name is readable; otherwise TAVO_ENDIAN_UNKNOWN, and
// both codes are logged as -1.
int IsSameEndian(void)
{
    char szPlatform[32];
    int oldCode = -1, newCode = -1, result = TAVO_ENDIAN_UNKNOWN;
    if (TAVOSystemPlatformGet(kOldInfoConf, szPlatform, sizeof(szPlatform)) == 0) {
        oldCode = TAVOSystemEndianGet(kOldInfoDir, szPlatform);
        newCode = TAVOSystemEndianGet(nullptr, nullptr);
        result = oldCode == newCode ? 1 : 0;
    }
    TAVO_LOGERR("(%s) orginal endian: %d, new endian: %d", __func__, oldCode, newCode);
    return result;
}

// Returns -1 when the old platform name cannot be read, which callers must not take as a match.
int IsSameMaxAlign(void)
{
    char szPlatform[32];
    if (TAVOSystemPlatformGet(kOldInfoConf, szPlatform, sizeof(szPlatform)) != 0)
        return -1;
    int oldAlign = TAVOSystemMaxAlignGet(kOldInfoDir, szPlatform);
    int newAlign = TAVOSystemMaxAlignGet(nullptr, nullptr);
    TAVO_LOGERR("(%s) org alignment: %d(%s), new alignment: %d", __func__, oldAlign, szPlatform, newAlign);
    return oldAlign == newAlign ? 1 : 0;
}

// A kind whose path cannot be got is logged and skipped, and unlink failures (such as a missing
// file) are ignored, so the result is always 0.
int UPDTRemoveOldLogs(void)
{
    for (int kind : kOldLogKinds) {
        char szPath[64];
        if (TAVOLogGet1(kind, szPath, sizeof(szPath)) != 0) {
            TAVO_LOGERR("failed to found file path for [%d]", kind);
            continue;
        }
        unlink(szPath);
        TAVO_LOGERR("unlink [%s]", szPath);
    }
    return 0;
}

// Logs are kept only when both checks return exactly 1; e.g. endian 1 with align -1 cleans them.
int MigrateCheckTavoLog(void)
{
    int endian = IsSameEndian();
    int align = IsSameMaxAlign();
    if (endian == 1 && align == 1) {
        TAVO_LOGERR("[%s] Endian and Alignment of platforms are the same !! Preserve old syslog file.", __func__);
        return 0;
    }
    // Records written by another platform cannot be read here; without
    // the old system's information nothing says they can.
    TAVO_LOGERR("[%s] Endian or Alignment of platforms are not the same !! Clean old syslog file (endian: %d, "
                "align: %d).",
                __func__, endian, align);
    UPDTRemoveOldLogs();
    return 0;
}

// Copies maxlanport from the defaults file into the current tavoinfo.conf; a missing or empty
// value in the defaults counts as failure, and the current file is then left untouched.
int MigrateCheckInfoMaxLanPort(void)
{
    char szPorts[32] = "";
    if (TLIBCFileGetKeyValue(TAVO_INFO_CONF_DEFAULT, "maxlanport", szPorts, sizeof(szPorts), 0) <= 0) {
        TAVO_LOGERR("[%s] failed to get maxlanport from /etc.defaults/tavoinfo.conf errno=[0x%04X %s:%d]", __func__,
                    TLIBCErrGet(), UPDTErrFileText(), TLIBCErrGetLine());
        TAVO_LOGERR("[%s] %s !", __func__, "Failed");
        return -1;
    }
    if (TLIBCFileSetKeyValue(TAVO_INFO_CONF, "maxlanport", szPorts, TAVO_INFO_FORMAT) < 0) {
        TAVO_LOGERR("[%s] failed to set maxlanport(%s) into /etc/tavoinfo.conf errno=[0x%04X %s:%d]", __func__,
                    szPorts, TLIBCErrGet(), UPDTErrFileText(), TLIBCErrGetLine());
        TAVO_LOGERR("[%s] %s !", __func__, "Failed");
        return -1;
    }
    TAVO_LOGERR("[%s] %s !", __func__, "Success");
    return 0;
}

// Any result other than exactly 1 from the check, including an error, counts as unsupported.
int UPDTDomainIsSupported(void)
{
    return TLIBCFileCheckKeyValue(TAVO_INFO_CONF_DEFAULT, "supportdomain", "yes", 0) == 1 ? 1 : 0;
}

// A failed query is taken as not enabled, so MigrateCheckDomainConf then leaves the domain config
// alone.
int UPDTDomainIsEnabled(void)
{
    char szDomain[256];
    int fDomainMode = 0;
    if (WINIQuery1(szDomain, sizeof(szDomain), &fDomainMode, nullptr) != 0) {
        TAVO_LOGERR("Failed to WINIQuery1.[0x%04X %s:%d]", TLIBCErrGet(), UPDTErrFileText(), TLIBCErrGetLine());
        return 0;
    }
    return fDomainMode ? 1 : 0;
}

// Clears a domain setting only where this model lacks domain support but the carried-over config
// has it enabled.
int MigrateCheckDomainConf(void)
{
    int supported = UPDTDomainIsSupported();
    int enabled = UPDTDomainIsEnabled();
    if (supported || !enabled) {
        TAVO_LOGERR("[%s] Skip removing domain config (is_support: %d, is_enabled: %d)", __func__, supported,
                    enabled);
        return 0;
    }
    TAVOWINJOIN join;
    // Zeroing first leaves every field but the workgroup name empty for TAVOWinJoin1.
    std::memset(&join, 0, sizeof(join));
    std::snprintf(join.szWorkgroup, sizeof(join.szWorkgroup), "%s", "WorkGroup");
    if (TAVOWinJoin1(&join) != 0) {
        TAVO_LOGERR("Failed to clear domain info, errno=[0x%04X %s:%d]", TLIBCErrGet(), UPDTErrFileText(),
                    TLIBCErrGetLine());
        TAVO_LOGERR("[%s] %s to removing config of domain", __func__, "Failed");
        return -1;
    }
    // Runs only after the join succeeded; a failure here is logged but the step still ends in
    // success.
    if (TAVOWinDomainJoinedSet(0) != 0)
        TAVO_LOGERR("set domain config fail, errno=[0x%04X %s:%d]", TLIBCErrGet(), UPDTErrFileText(),
                    TLIBCErrGetLine());
    // enableduserhome is written only while the tavoinfo lock is held; if the lock cannot be taken
    // the key is silently left as it was.
    if (TLIBCFileLock(TLIB_LOCK_TAVOINFO | 0x6, 5) == 0) {
        TLIBCFileSetKeyValue(TAVO_INFO_CONF, "enableduserhome", "no", TAVO_INFO_FORMAT);
        TLIBCFileUnlock(TLIB_LOCK_TAVOINFO);
    }
    TAVO_LOGERR("[%s] %s to removing config of domain", __func__, "Success");
    return 0;
}

// Models with PCI Wi-Fi keep everything; on others the wireless and bridge network files are
// removed.
int MigrateCheckWifiBridge(void)
{
    if (TLIBCFileCheckKeyValue(TAVO_INFO_CONF_DEFAULT, "support_pci_wifi", "yes", 0) == 1)
        return 0;
    char szPath[128];
    for (const char *szIf : {"wlan0", "lbr0", "br0"}) {
        std::snprintf(szPath, sizeof(szPath), kScriptFormat, szIf);
        // Removing a script that does not exist is harmless; the result is not checked, and the
        // function always returns 0.
        unlink(szPath);
    }
    std::snprintf(szPath, sizeof(szPath), kScriptFormat, "eth0");
    // eth0's script is kept, only its BRIDGE key is dropped, so that eth0 no longer joins a
    // removed bridge.
    TLIBCFileRemoveKey(szPath, "BRIDGE");
    unlink("/usr/tavo/etc/pci-wireless.info");
    std::snprintf(szPath, sizeof(szPath), "/etc/dhcpd/dhcpd-%s-%s.info", "lbr0", "lbr0");
    unlink(szPath);
    std::snprintf(szPath, sizeof(szPath), "/etc/dhcpd/dhcpd-%s-%s.conf", "lbr0", "lbr0");
    unlink(szPath);
    std::snprintf(szPath, sizeof(szPath), "/etc/hostapd/hostapd-%s.info", "wlan0");
    unlink(szPath);
    std::snprintf(szPath, sizeof(szPath), "/etc/hostapd/hostapd-%s.conf", "wlan0");
    unlink(szPath);
    return 0;
}
