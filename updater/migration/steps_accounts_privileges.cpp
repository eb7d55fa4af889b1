// Application privilege steps of the configuration migration: the
// privilege file built from the old per-user flags, and the file-browser
// privilege under its new name.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "migration/account_steps.h"
#include "migration/file_replace.h"
#include "migration/steps.h"
#include "tavo/sdk.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater_lib"

namespace {

constexpr const char *kBrowserPrivilege = "TAVO.QPX.App.Browsedock3.Instance";
constexpr const char *kOldBrowserPrivilege = "TAVO.Browsedock";

// Old per-user flags and their privileges, in this order; 2 has none.
constexpr struct {
    long bit;
    const char *szPrivilege;
} kFlagPrivileges[] = {
    {1, "TAVO.FTP"},
    {4, "TAVO.QPX.Tunebay.Application"},
    {8, "TAVO.QPX.Fetchbay.Application"},
    {16, "TAVO.QPX.Watchpost"},
    {32, "TAVO.WebDav"},
};

bool IsBuiltIn(std::string_view name)
{
    auto same = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
    };
    return same(name, "admin") || same(name, "guest");
}

// One line of /etc/tavouser.conf into the privilege file. 1 written or
// passed over, -1 for a line without a flags field or a failure.
int WriteFlagsLine(FILE *out, std::string_view line)
{
    size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return -1;
    std::string name(line.substr(0, colon));
    if (IsBuiltIn(name))
        return 1;
    std::string_view rest = line.substr(colon + 1);
    std::string flagsText(rest.substr(0, rest.find(':')));
    long flags = std::strtol(flagsText.c_str(), nullptr, 10);
    PTLIBSZLIST pList = TLIBCSzListAlloc(0);
    if (!pList)
        return -1;
    int r = 1;
    for (const auto &fp : kFlagPrivileges) {
        if ((flags & fp.bit) && TLIBCSzListPush(&pList, fp.szPrivilege) < 0)
            r = -1;
    }
    if (r > 0 && (TLIBCSzListPush(&pList, kBrowserPrivilege) < 0 || TLIBUserPrivilegeDump(out, name.c_str(), pList) != 0))
        r = -1;
    TLIBCSzListFree(pList);
    return r;
}

// The user's list with the old file-browser privilege under its new
// name; false when the user never had it (the list is then left alone).
bool RenameBrowserPrivilege(PTLIBSZLIST *ppList)
{
    int at = TLIBCSzListFind(*ppList, kOldBrowserPrivilege);
    if (at < 0)
        return false;
    if (!TLIBCSzListRemove(*ppList, at)) {
        TAVO_LOGERR("TLIBCSzListRemove failed!! err=[%d]", TLIBCErrGet());
        return false;
    }
    if (TLIBCSzListFind(*ppList, kBrowserPrivilege) < 0 && TLIBCSzListPush(ppList, kBrowserPrivilege) < 0) {
        TAVO_LOGERR("TLIBCSzListPush failed!! err=[%d]", TLIBCErrGet());
        return false;
    }
    return true;
}

}  // namespace

int UpdateTavoUserAppPrivilegeInit(void)
{
    FILE *in = std::fopen(kUserConfFile, "r");
    if (!in)
        return -1;
    // Written aside and renamed: a failure half-way keeps the old file.
    FileReplace out(kAppPrivFile);
    if (!out.Create() || !out.Open()) {
        std::fclose(in);
        return -1;
    }
    int ret = 0;
    char *szLine = nullptr;
    size_t cbLine = 0;
    ssize_t n;
    while (ret == 0 && (n = getline(&szLine, &cbLine, in)) >= 0) {
        std::string_view line(szLine, static_cast<size_t>(n));
        if (!line.empty() && line.back() == '\n')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        if (WriteFlagsLine(out.Out(), line) < 0)
            ret = -1;
    }
    std::free(szLine);
    if (std::ferror(in))
        ret = -1;
    std::fclose(in);
    if (ret == 0 && (!out.Flush() || !out.Sync()))
        ret = -1;
    return FinishSettingsFile(out, ret, __func__);
}

int RemoveBrowsedockPriv(void)
{
    PTLIBSZLIST pNames = TLIBCSzListAlloc(kListSlots);
    if (!pNames) {
        TAVO_LOGERR("Out of memory.");
        return -1;
    }
    FILE *in = std::fopen(kAppPrivFile, "r");
    if (!in) {
        TLIBCSzListFree(pNames);
        return -1;
    }
    char *szLine = nullptr;
    size_t cbLine = 0;
    while (getline(&szLine, &cbLine, in) >= 0) {
        if (szLine[0] == '#')
            continue;
        std::string name(szLine, std::strcspn(szLine, ":\n"));
        if (!name.empty() && !IsBuiltIn(name))
            TLIBCSzListPush(&pNames, name.c_str());
    }
    std::free(szLine);
    std::fclose(in);

    // The changed lists are stored together: one write of the files.
    std::vector<std::string> users;
    std::vector<PTLIBSZLIST> lists;
    for (int i = 0; i < pNames->nItem; ++i) {
        const char *szName = TLIBCSzListGet(pNames, i);
        PTLIBSZLIST pList = TLIBUserPrivilegeGet(szName);
        if (!pList)
            continue;
        if (RenameBrowserPrivilege(&pList)) {
            users.emplace_back(szName);
            lists.push_back(pList);
        } else {
            TLIBCSzListFree(pList);
        }
    }
    std::vector<const char *> rgszUser;
    for (const std::string &u : users)
        rgszUser.push_back(u.c_str());
    if (!users.empty() && TLIBUserPrivilegeSet(rgszUser.data(), lists.data(), static_cast<int>(users.size())) != 0) {
        // One by one, to name the users that could not be stored.
        for (size_t i = 0; i < users.size(); ++i)
            if (TLIBUserPrivilegeSetOne(rgszUser[i], lists[i]) != 0)
                TAVO_LOGERR("TLIBUserPrivilegeSetOne failed!! err=[%d]", TLIBCErrGet());
    }
    for (PTLIBSZLIST p : lists)
        TLIBCSzListFree(p);
    TLIBCSzListFree(pNames);
    TAVO_LOGERR("%s, ret: %d", __func__, 0);
    return 0;
}
