// The journal of the flash writing: written, synced, before the first
// erase, rewritten as partitions are finished and as the run changes
// state, removed before the saved partitions it describes. Every version
// replaces the last one whole (temporary file, sync, rename, folder sync),
// so a power cut leaves one version or the next, never a part.
#include "flash_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/internal/file_rewrite.h"
#include "core/internal/line_reader.h"
#include "core/internal/unique_handles.h"
#include "tavo/sdk.h"
#include "updater.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater"

namespace {

// These are the only values ParseLine accepts on a state line, so each state the journal writes
// must be one of them.
constexpr const char *kWriting = "writing";
constexpr const char *kWritten = "written";
constexpr const char *kRollback = "rollback";

// The journal of this run, while it has one.
struct {
    // Set only while UPDTJournalBegin has stored a first version and UPDTJournalRemove has not run
    // since; while false, the later calls write nothing.
    bool on = false;
    UPDT_JOURNAL journal;
} gRun;

std::string BackupDir()
{
    return std::string(gszUpdateDir) + "/" + UPDT_BACKUP_FOLDER;
}

// Always 0x and eight upper-case digits: 65536 gives 0x00010000, ten characters, the most ParseHex
// accepts.
std::string Hex(uint32_t v)
{
    char buf[16];
    snprintf(buf, sizeof(buf), "0x%08" PRIX32, v);
    return buf;
}

// Syncs a file or folder to disk.
bool Sync(const std::string &path, int flags)
{
    // flags is O_DIRECTORY for a folder and 0 for a file; syncing a folder makes a rename or
    // unlink inside it last through a power cut.
    tavo::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | flags));
    if (fd && fsync(fd.Get()) == 0)
        return true;
    TAVO_FLASHLOG_AS("UPDTJournal", "fail to sync [%s], errno = %d", path.c_str(), errno);
    return false;
}

std::vector<std::string> Lines(const UPDT_JOURNAL &j)
{
    // The reader needs the version line first and end last; the old, plan and done lines follow in
    // the order their vectors hold.
    std::vector<std::string> lines = {"version\t1\n", "state\t" + j.state + "\n",
                                      "erasesize\t" + Hex(j.eraseBlock) + "\n", "fisdevice\t" + j.fisDevice + "\n"};
    for (const auto &p : j.old)
        lines.push_back("old\t" + p.name + "\t" + Hex(p.base) + "\t" + Hex(p.size) + "\t" + Hex(p.datalen) + "\n");
    for (const auto &p : j.plan)
        lines.push_back("plan\t" + p.name + "\t" + Hex(p.base) + "\t" + Hex(p.size) + "\t" + Hex(p.datalen) +
                        "\t" + (p.marked ? "1" : "0") + "\n");
    for (const auto &name : j.done)
        lines.push_back("done\t" + name + "\n");
    lines.push_back("end\n");
    return lines;
}

// Replaces the journal file by this run's journal.
bool Store()
{
    const std::string path = UPDTJournalPath();
    tavo::FileRewrite rw(path.c_str());
    // Missing lets the first version be written when no journal exists yet; any other failure to
    // open or commit leaves Store false.
    if (!((rw.Open() || rw.Missing()) && rw.CommitLines(Lines(gRun.journal)))) {
        TAVO_FLASHLOG_AS("UPDTJournal", "fail to write the journal [%s], errno = %d", path.c_str(), errno);
        return false;
    }
    // Syncing the backup folder makes the renamed file's name durable; if that fails, Store
    // reports false even though the file was replaced.
    return Sync(BackupDir(), O_DIRECTORY);
}

// A name the journal can hold on one field.
bool Writable(const char *szName)
{
    // An empty name, or one holding a tab or newline, would split or merge fields when the journal
    // is read back.
    return *szName && !strpbrk(szName, "\t\n");
}

void SetState(const char *szState)
{
    // Before Begin or after Remove a state change is dropped; a failed Store is only logged,
    // inside Store.
    if (!gRun.on)
        return;
    gRun.journal.state = szState;
    Store();
}

bool ParseHex(const std::string &text, uint32_t &value)
{
    // Takes 0x plus one to eight hex digits, so the value always fits 32 bits: 0x10000 passes, 0x
    // and 0x123456789 fail, and no sign or space reaches strtoul.
    if (text.size() < 3 || text.size() > 10 || text.compare(0, 2, "0x") != 0 ||
        text.find_first_not_of("0123456789abcdefABCDEF", 2) != std::string::npos)
        return false;
    value = static_cast<uint32_t>(strtoul(text.c_str() + 2, nullptr, 16));
    return true;
}

bool ParseName(const std::string &text, std::string &name)
{
    // Empty fields and names longer than 15 characters are refused.
    if (text.empty() || text.size() > 15)
        return false;
    name = text;
    return true;
}

// Splits at every tab and keeps empty fields: a\t\tb gives three fields and a gives one, so the
// callers' field counts catch stray tabs.
std::vector<std::string> Fields(std::string_view line)
{
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        f.emplace_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos)
            return f;
        start = tab + 1;
    }
}

// One line into the journal; false when it does not read as a journal line.
bool ParseLine(const std::vector<std::string> &f, UPDT_JOURNAL &j)
{
    const std::string &key = f[0];
    // Each of state, erasesize and fisdevice is taken once: a second such line finds its field
    // already set, falls through every case and fails.
    if (key == "state" && f.size() == 2 && j.state.empty()) {
        j.state = f[1];
        return j.state == kWriting || j.state == kWritten || j.state == kRollback;
    }
    if (key == "erasesize" && f.size() == 2 && j.eraseBlock == 0)
        return ParseHex(f[1], j.eraseBlock) && j.eraseBlock != 0;
    if (key == "fisdevice" && f.size() == 2 && j.fisDevice.empty()) {
        j.fisDevice = f[1];
        return !j.fisDevice.empty();
    }
    UPDT_JOURNAL_PART p;
    if (key == "old" && f.size() == 5) {
        // The entry is pushed before its fields parse, so a bad line leaves a partial entry
        // behind, but UPDTJournalRead then refuses the whole journal.
        j.old.push_back(p);
        UPDT_JOURNAL_PART &o = j.old.back();
        return ParseName(f[1], o.name) && ParseHex(f[2], o.base) && ParseHex(f[3], o.size) &&
               ParseHex(f[4], o.datalen);
    }
    // The marked field must be exactly 0 or 1, and a plan line needs exactly six fields.
    if (key == "plan" && f.size() == 6 && (f[5] == "0" || f[5] == "1")) {
        j.plan.push_back(p);
        UPDT_JOURNAL_PART &o = j.plan.back();
        o.marked = f[5] == "1";
        return ParseName(f[1], o.name) && ParseHex(f[2], o.base) && ParseHex(f[3], o.size) &&
               ParseHex(f[4], o.datalen);
    }
    if (key == "done" && f.size() == 2) {
        j.done.emplace_back();
        return ParseName(f[1], j.done.back());
    }
    return false;
}

}  // namespace

std::string UPDTJournalPath(void)
{
    return BackupDir() + "/" + UPDT_JOURNAL_FILE;
}

int UPDTJournalBegin(const FIS_ENTRY *pEntries, int cEntries)
{
    // The journal is only begun from a non-empty FIS directory, since UPDTJournalRead refuses a
    // journal with no old lines.
    if (!pEntries || cEntries <= 0) {
        TAVO_FLASHLOG("parameter error ");
        return -1;
    }
    UPDT_JOURNAL j;
    j.state = kWriting;
    j.eraseBlock = gEraseBlockSize;
    j.fisDevice = gszDevMtdPartition;
    // The saved partitions reach the disk before the journal names them.
    for (int i = 0; i < cEntries; i++) {
        char name[17];
        UPDTFisName(&pEntries[i], name);
        if (!Writable(name)) {
            TAVO_FLASHLOG("partition name [%s] does not fit the journal", name);
            return -1;
        }
        // Each saved copy is named mtd_ plus its FIS name; if a copy cannot be opened or synced,
        // no journal is written.
        if (!Sync(BackupDir() + "/mtd_" + name, 0))
            return -1;
        j.old.push_back({name, UPDTFisGet(pEntries[i].flash_base), UPDTFisGet(pEntries[i].size),
                         UPDTFisGet(pEntries[i].data_length), false});
    }
    // Both folders are synced so that the saved files' names and the backup folder's own entry
    // last through a power cut.
    if (!Sync(BackupDir(), O_DIRECTORY) || !Sync(gszUpdateDir, O_DIRECTORY))
        return -1;
    // Only the first gPatchCount slots of the planned entries are read.
    UPDT_PATCH_INFO planned[UPDT_PLAN_SLOTS];
    UPDTPlannedPatchInfo(planned);
    for (int i = 0; i < gPatchCount; i++) {
        const UPDT_PATCH_INFO &e = planned[i];
        if (!Writable(e.part)) {
            TAVO_FLASHLOG("partition name [%s] does not fit the journal", e.part);
            return -1;
        }
        j.plan.push_back({e.part, e.start, e.size, static_cast<uint32_t>(e.datalen), e.fneedupdate != 0});
    }
    // on must be set before Store, which writes gRun.journal; if the first version fails, the run
    // keeps no journal and the path is unlinked.
    gRun.journal = std::move(j);
    gRun.on = true;
    if (!Store()) {
        gRun.on = false;
        unlink(UPDTJournalPath().c_str());
        return -1;
    }
    return 0;
}

void UPDTJournalDone(const char *szPart)
{
    if (!gRun.on || !szPart)
        return;
    // Names are appended in the order the calls arrive, with no check for duplicates.
    gRun.journal.done.emplace_back(szPart);
    Store();
}

void UPDTJournalWritten(void)
{
    SetState(kWritten);
}

void UPDTJournalRollingBack(void)
{
    SetState(kRollback);
}

void UPDTJournalRemove(void)
{
    // on is cleared first, so later Done or state calls cannot recreate the file; a journal that
    // is already gone is not reported.
    gRun.on = false;
    const std::string path = UPDTJournalPath();
    if (unlink(path.c_str()) == 0)
        Sync(BackupDir(), O_DIRECTORY);
    else if (errno != ENOENT)
        TAVO_FLASHLOG("fail to remove the journal [%s], errno = %d", path.c_str(), errno);
}

int UPDTJournalExists(void)
{
    // Any error besides ENOENT or ENOTDIR counts as a journal being present, so an unreadable path
    // is not taken for an absent journal.
    return access(UPDTJournalPath().c_str(), F_OK) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

int UPDTJournalRead(const char *szPath, UPDT_JOURNAL &journal)
{
    tavo::FileStream in(fopen(szPath, "r"));
    if (!in) {
        TAVO_FLASHLOG("fail to open the journal [%s], errno = %d", szPath, errno);
        return -1;
    }
    UPDT_JOURNAL j;
    tavo::LineReader reader(in.get());
    int lineNo = 0;
    bool ended = false, bad = false;
    while (!bad && reader.Next()) {
        lineNo++;
        std::string_view line = reader.Line();
        // Every line must end in a newline, so a file cut off mid-line is refused, and nothing may
        // follow the end line.
        if (ended || line.empty() || line.back() != '\n') {
            bad = true;
            break;
        }
        line.remove_suffix(1);
        if (lineNo == 1) {
            bad = line != "version\t1";
            continue;
        }
        if (line == "end") {
            ended = true;
            continue;
        }
        bad = !ParseLine(Fields(line), j);
    }
    // A read error is reported apart from a damaged journal.
    if (reader.Failed()) {
        TAVO_FLASHLOG("fail to read the journal [%s], errno = %d", szPath, errno);
        return -1;
    }
    // state, erasesize, fisdevice and at least one old line are required; plan and done lines may
    // be absent.
    if (bad || !ended || j.state.empty() || j.eraseBlock == 0 || j.fisDevice.empty() || j.old.empty()) {
        TAVO_FLASHLOG("the journal [%s] is damaged (line %d)", szPath, lineNo);
        return -1;
    }
    // journal is only changed when the whole file has been accepted.
    journal = std::move(j);
    return 0;
}
