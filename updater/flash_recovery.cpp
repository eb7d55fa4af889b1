// Recovering the flash after an update that was interrupted (a power cut,
// a killed run): the journal in b@ckup names the FIS directory as it was,
// the plan and the state; the saved partitions beside it hold the old
// firmware. The old firmware is restored: it is whole on the volume
// whenever a journal exists (the journal is written after the saved
// partitions are synced), while the package's images may have changed or
// gone since, and a flash rolled forward without the archives and the
// migration of the interrupted run would not match the system on disk.
// A journal whose flash writing had ended ("written") needs nothing.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "flash_journal.h"
#include "flash_layout.h"
#include "tavo/sdk.h"
#include "updater.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater"

namespace {

constexpr const char *kFisDirectory = "FIS Directory";
constexpr uint32_t kVerifyBlock = 0x2000;

std::string SavedPath(const std::string &name)
{
    return std::string(gszUpdateDir) + "/" + UPDT_BACKUP_FOLDER + "/mtd_" + name;
}

const UPDT_JOURNAL_PART *OldEntry(const UPDT_JOURNAL &j, const std::string &name)
{
    for (const auto &p : j.old)
        if (strcasecmp(p.name.c_str(), name.c_str()) == 0)
            return &p;
    return nullptr;
}

// What the restore writes back: the FIS directory's own partition first,
// then every partition the plan marked, at their old places.
std::vector<const UPDT_JOURNAL_PART *> Restored(const UPDT_JOURNAL &j)
{
    std::vector<const UPDT_JOURNAL_PART *> parts = {OldEntry(j, kFisDirectory)};
    for (const auto &p : j.plan)
        if (p.marked && strcasecmp(p.name.c_str(), kFisDirectory) != 0)
            parts.push_back(OldEntry(j, p.name));
    return parts;
}

// The journal belongs to this board and chip, its old layout is sound and
// every partition it restores has its device and its whole saved copy.
bool Usable(const UPDT_JOURNAL &j)
{
    if (j.fisDevice != gszDevMtdPartition) {
        TAVO_FLASHLOG("the journal is for the FIS directory on %s, not %s", j.fisDevice.c_str(), gszDevMtdPartition);
        return false;
    }
    struct mtd_info_user info;
    if (TAVOMTDGetDeviceInfo(gszDevMtdPartition, &info, sizeof(info)) < 0 || info.erasesize != j.eraseBlock) {
        TAVO_FLASHLOG("the journal's erase block 0x%08X is not the flash's", j.eraseBlock);
        return false;
    }
    std::vector<UPDT_RANGE> old;
    for (const auto &p : j.old) {
        UPDT_RANGE r;
        snprintf(r.name, sizeof(r.name), "%s", p.name.c_str());
        r.base = p.base;
        r.size = p.size;
        old.push_back(r);
    }
    if (UPDTCheckLayout("journal", old, j.eraseBlock) < 0)
        return false;
    for (const UPDT_JOURNAL_PART *p : Restored(j)) {
        if (!p) {
            TAVO_FLASHLOG("the journal names a partition its FIS directory lacks");
            return false;
        }
        if (!SzUPDTGetDeviceByName(p->name.c_str()))
            return false;
        struct stat st;
        const std::string saved = SavedPath(p->name);
        if (stat(saved.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != p->size) {
            TAVO_FLASHLOG("the saved partition [%s] is missing or not 0x%08X bytes", saved.c_str(), p->size);
            return false;
        }
    }
    return true;
}

// The FIS directory now holds exactly the journal's old entries.
bool DirectoryIsOld(const UPDT_JOURNAL &j)
{
    std::vector<FIS_ENTRY> entries;
    if (!UPDTReadFisDirectory(entries) || entries.size() != j.old.size())
        return false;
    for (size_t i = 0; i < entries.size(); i++) {
        char name[17];
        UPDTFisName(&entries[i], name);
        const UPDT_JOURNAL_PART &p = j.old[i];
        if (p.name != name || p.base != UPDTFisGet(entries[i].flash_base) || p.size != UPDTFisGet(entries[i].size) ||
            p.datalen != UPDTFisGet(entries[i].data_length))
            return false;
    }
    return true;
}

std::string Names(const std::vector<std::string> &names)
{
    std::string s;
    for (const auto &n : names)
        s += (s.empty() ? "" : ", ") + n;
    return s.empty() ? "none" : s;
}

// Writes the old firmware back and reads it back: 0, or -1.
int Restore(const UPDT_JOURNAL &j)
{
    // The directory first: from then on it describes the old partitions,
    // which never overlap, while they get their bytes back. It is only
    // rewritten when it differs, as every rewrite of its block is a moment
    // in which a power cut loses it.
    std::vector<const UPDT_JOURNAL_PART *> parts = Restored(j);
    if (DirectoryIsOld(j)) {
        TAVO_FLASHLOG("the FIS directory is as it was before the update");
        parts.erase(parts.begin());
    }
    for (const UPDT_JOURNAL_PART *p : parts) {
        if (UPDTRestorePartition(__func__, SzUPDTGetDeviceByName(p->name.c_str()), p->name.c_str(), p->base,
                                 p->size) < 0)
            return -1;
    }
    for (const UPDT_JOURNAL_PART *p : parts) {
        if (UPDTVerifyFile(SavedPath(p->name).c_str(), SzUPDTGetDeviceByName(p->name.c_str()), p->size,
                           kVerifyBlock) < 0)
            return -1;
    }
    if (!DirectoryIsOld(j)) {
        TAVO_FLASHLOG("the FIS directory differs from the saved one after the restore");
        return -1;
    }
    return 0;
}

}  // namespace

int UPDTRecoverFlash(void)
{
    const std::string path = UPDTJournalPath();
    if (!UPDTJournalExists())
        return 0;
    TAVO_LOGERR("found the journal of an interrupted update [%s]", path.c_str());
    UPDTLogAppend("An interrupted update was found.");

    UPDT_JOURNAL j;
    int ret = UPDTJournalRead(path.c_str(), j);
    if (ret == 0 && j.state == "written") {
        TAVO_LOGERR("the interrupted update had written and verified every partition; nothing to restore");
        UPDTLogAppend("The interrupted update had already written the new firmware.");
        UPDTJournalRemove();
        return 1;
    }
    if (ret == 0 && !Usable(j))
        ret = -1;
    if (ret == 0) {
        TAVO_LOGERR("the interrupted update (%s) had finished: %s; restoring the firmware saved before it",
                    j.state.c_str(), Names(j.done).c_str());
        ret = Restore(j);
        // Counted by the read-back; the update's own writing starts anew.
        gDoneBytes = 0;
    }
    if (ret < 0) {
        TAVO_LOGERR("fail to restore the firmware saved before the interrupted update; "
                    "the journal and the saved partitions stay in %s/%s",
                    gszUpdateDir, UPDT_BACKUP_FOLDER);
        UPDTLogAppend("Failed to restore the firmware saved before the interrupted update.");
        UPDTMessageSet("The previous update was interrupted and the firmware could not be restored. "
                       "Please keep the system on and contact technical support.");
        return -1;
    }
    UPDTJournalRemove();
    TAVO_LOGERR("the firmware saved before the interrupted update has been restored");
    UPDTLogAppend("The firmware saved before the interrupted update has been restored.");
    return 1;
}
