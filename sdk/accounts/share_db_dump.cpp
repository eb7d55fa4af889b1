// Writing the Samba configuration back from the share cache, in full.
#include <string>

#include "accounts/internal/account_files.h"
#include "accounts/internal/share_db.h"
#include "core/internal/api_guard.h"
#include "core/internal/file_rewrite.h"
#include "core/internal/line_reader.h"
#include "core/internal/sz_container.h"

namespace tavo::accounts {

namespace {

const char *YesNo(bool f)
{
    return f ? "yes" : "no";
}

// "\t<key>=nobody,<list>,nobody\n"; an empty list gives "nobody,nobody".
std::string ListLine(std::string_view key, std::string_view list)
{
    // Example: ListLine("read list", "alice,bob") gives "\tread list=nobody,alice,bob,nobody\n";
    // the "nobody" entries sit on both ends even when the list is empty.
    return "\t" + std::string(key) + "=nobody," + std::string(list) + (list.empty() ? "" : ",") + "nobody\n";
}

// The read-only and then the read-write names, each once, in the slot
// order of a string hash that received them in that order.
std::optional<std::string> ValidUsers(const TAVOSHARE &share)
{
    // The names are hash keys, so a name that appears in both szRO and szRW, or twice in one list,
    // is stored once.
    SzHashPtr hash(TLIBCSzHashAlloc(1024));
    if (!hash)
        return std::nullopt;
    for (const char *szList : {share.szRO, share.szRW}) {
        for (std::string_view item : SplitList(szList)) {
            // Items are trimmed and blank ones are skipped, so "alice, ,bob" contributes only
            // alice and bob.
            std::string name(TrimBlanks(item));
            if (name.empty())
                continue;
            // The set call takes the address of the hash pointer; any negative result is reported
            // as out of memory and ends the build with no section.
            if (WithAddress(hash, [&](PTLIBSZHASH *pp) { return TLIBCSzHashSetValue(pp, name.c_str(), ""); }) < 0) {
                TAVO_SETERR(ERR_OUT_OF_MEMORY);
                return std::nullopt;
            }
        }
    }
    // The result follows the hash's slot order, not the order of the lists; a failure here passes
    // nullopt on.
    std::optional<std::vector<std::string>> names = HashKeysInSlotOrder(hash.get());
    if (!names)
        return std::nullopt;
    std::string joined;
    // A comma goes only between names: {"alice","bob"} joins to "alice,bob", and no names give "".
    for (const std::string &name : *names)
        joined += (joined.empty() ? "" : ",") + name;
    return joined;
}

// The section of one share in the appliance's format.
std::optional<std::string> ShareSection(const TAVOSHARE &share)
{
    const int32_t state = EncryptionState(share.status);
    const bool fEncrypted = IsEncrypted(share.status);
    std::optional<std::string> valid = ValidUsers(share);
    if (!valid)
        return std::nullopt;
    std::string out = "[" + std::string(share.szName) + "]\n";
    // A forbidden share writes its deny list as "forbidden" and sets "invalid users" to
    // nobody,@users,nobody. Otherwise the deny list itself is the invalid-users list.
    if (share.status & SHARE_STATUS_FORBIDDEN) {
        out += ListLine("forbidden", share.szDeny);
        out += ListLine("invalid users", "@users");
    } else {
        out += ListLine("invalid users", share.szDeny);
    }
    out += ListLine("valid users", *valid);
    out += "\tcomment=\"" + std::string(share.szComment) + "\"\n";
    out += "\tpath=" + std::string(share.szPath) + "\n";
    // Type 1 or 2 allows guests and only type 2 is writeable, so type 4 writes "no" for both.
    out += std::string("\tguest ok=") + YesNo(share.fType == 1 || share.fType == 2) + "\n";
    // A share in the SHARE_STATUS_ENC state is never browseable, whatever fBrowseable says.
    out += std::string("\tbrowseable=") + YesNo(state != SHARE_STATUS_ENC && share.fBrowseable) + "\n";
    if (fEncrypted) {
        // The value is chosen from state and fBrowseable. DEC with browseable gives "yes" and DEC
        // without gives "hide". Any other encrypted state with browseable gives "show", and
        // without gives "no".
        const char *szEncryption = state == SHARE_STATUS_DEC ? (share.fBrowseable ? "yes" : "hide")
                                                             : (share.fBrowseable ? "show" : "no");
        out += std::string("\tencryption=") + szEncryption + "\n";
        if (share.status & SHARE_STATUS_AUTODEC)
            out += "\tautodecrypt=yes\n";
        // Any key length other than 16 is written as 32.
        out += share.lenEncKey == 16 ? "\tlenEncKey=16\n" : "\tlenEncKey=32\n";
    }
    for (const ShareFlagKey &f : kShareFlagKeys)
        out += "\t" + std::string(f.szKey) + "=" + YesNo(share.status & f.bit) + "\n";
    // Each bit of fFTPPrivilege answers one line. For example, 5 (bits 1 and 4) gives list=yes,
    // modify=no and download=yes.
    out += std::string("\tftp disable list=") + YesNo(share.fFTPPrivilege & 1) + "\n";
    out += std::string("\tftp disable modify=") + YesNo(share.fFTPPrivilege & 2) + "\n";
    out += std::string("\tftp disable download=") + YesNo(share.fFTPPrivilege & 4) + "\n";
    out += ListLine("read list", share.szRO);
    out += ListLine("write list", share.szRW);
    out += std::string("\twriteable=") + YesNo(share.fType == 2) + "\n";
    return out;
}

// Fails when the record does not unpack, when the section cannot be built, or when the write
// fails.
bool GeneralSectionDump(FileRewrite &rw, std::string_view record)
{
    SharePtr share = UnpackShare(record.data(), record.size());
    if (!share)
        return false;
    std::optional<std::string> section = ShareSection(*share);
    return section && rw.Write(*section);
}

// A reserved section from its list record: the header and its lines.
bool ReservedSectionDump(FileRewrite &rw, std::string_view name, std::string_view record)
{
    // A reserved section is stored as a packed string list; each item is written back as one raw
    // line under the header.
    SzListPtr list(TLIBCListDBUnpack(reinterpret_cast<const TAVOPACKEDLIST *>(record.data()),
                                     static_cast<int>(record.size())));
    if (!list)
        return false;
    std::string out = "[" + std::string(name) + "]\n";
    for (int i = 0; i < list->nItem; ++i)
        out += std::string(TLIBCSzListGet(list.get(), i)) + "\n";
    return rw.Write(out);
}

// Writes every section of the cache in key order; false after logging the
// section that failed.
bool DumpSections(PTAVOBDB pDb, FileRewrite &rw)
{
    bool failed = false;
    // The record name is the key up to its first NUL. Returning false from the callback stops the
    // walk at the first failed section.
    int r = WalkAllRecords(pDb, [&](std::string_view key, std::string_view value) {
        std::string name(key.substr(0, key.find('\0')));
        // Every key that does not start with '#', the empty one included, is taken as a share
        // record.
        if (name.empty() || name.front() != '#') {
            if (!GeneralSectionDump(rw, value)) {
                TAVO_LOGERR("GeneralSectionDump() failed!! key=%s, tavoerr=0x%04X", name.c_str(), TLIBCErrGet());
                failed = true;
            }
            return !failed;
        }
        // Other "#" records are the cache's own bookkeeping.
        std::optional<std::string_view> reserved = ReservedSection(std::string_view(name).substr(1));
        if (reserved && !ReservedSectionDump(rw, *reserved, value)) {
            TAVO_LOGERR("ReservedSectionDump() failed! key=%s, tavoerr=0x%04X", name.c_str(), TLIBCErrGet());
            failed = true;
        }
        return !failed;
    });
    // Success needs both a clean walk and no failed section.
    return r == 0 && !failed;
}

}  // namespace

}  // namespace tavo::accounts

using namespace tavo;
using namespace tavo::accounts;

extern "C" int TAVOShareDBDump(PTAVOBDB pDb)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pDb))
        return -1;
    return CallNoThrow(-1, [&] {
        // A temporary file of its own next to the file, synced and given
        // the file's owner and mode, replaces it only when complete.
        FileRewrite rw(kSmbConfFile);
        // Rename is reached only after every section is written and Finish succeeds; any earlier
        // failure returns -1 before it.
        if (!rw.OpenOrNew() || !DumpSections(pDb, rw) || !rw.Finish())
            return -1;
        if (!rw.Rename())
            return -1;
        // Stamping happens after the new file is in place, so a failure here returns -1 with the
        // file already replaced.
        if (!StampOwnWrite(pDb, kSmbConfFile)) {
            TAVO_LOGERR("ShareDbConfSyncTimeSet() failed! tavoerr=0x%04X", TLIBCErrGet());
            return -1;
        }
        // Last, the cache's deprecated mark is set to 0, and only when that succeeds does the dump
        // return 0.
        return TLIBCBdbDeprecatedSet(pDb, 0) == 0 ? 0 : -1;
    });
}
