// Flat key-value files: reading, setting and removing keys.
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/internal/api_guard.h"
#include "core/internal/file_rewrite.h"
#include "core/internal/key_line.h"
#include "core/internal/line_reader.h"
#include "core/internal/sz_container.h"
#include "tavo/conf.h"
#include "tavo/log.h"

using namespace tavo;

namespace {

// Index of the entry equal to key, or -1. By hand: the copy may carry a
// sort mode under which TLIBCSzListFind refuses to search.
int FindEntry(const TLIBSZLIST *pList, const std::string &key)
{
    for (int i = 0; i < pList->nItem; ++i) {
        const char *sz = TLIBCSzListGet(pList, i);
        // Null entries are skipped, and the comparison is exact and case-sensitive.
        if (sz && key == sz)
            return i;
    }
    return -1;
}

// This lets a null pointer be logged through %s.
const char *OrNull(const char *sz) { return sz ? sz : "(null)"; }

// What TLIBILineKeyMoveHash2File does, writing into out instead of a stream.
int LineKeyMove(std::string_view line, PTLIBSZHASH pSet, PTLIBSZHASH pDel, const char *szFormat,
                std::string &out)
{
    // The trimmed text is used only to find a key. A line that is kept is copied exactly as read.
    std::string trimmed = TrimText(line);
    auto kl = trimmed.empty() || IsCommentLine(trimmed) ? std::nullopt : SplitKeyLine(trimmed);
    std::string key = kl ? TrimText(kl->rawKey) : std::string();
    // Blank lines, comment lines and lines without a key are copied unchanged, and the result is
    // 0.
    if (key.empty()) {
        out.append(line);
        return 0;
    }
    // pDel is checked before pSet, so a key listed in pDel has its line dropped and pSet is not
    // consulted for it. The result is 1 for a changed or dropped line, 0 for a kept line and -1
    // for an error.
    if (pDel && TLIBCSzHashGetValue(pDel, key.c_str())) {
        if (!TLIBCSzHashRemoveKey(pDel, key.c_str())) {
            TAVO_LOGERR("TLIBCSzHashRemoveKey() szKey=%s", key.c_str());
            return -1;
        }
        return 1;
    }
    if (const char *szValue = TLIBCSzHashGetValue(pSet, key.c_str())) {
        if (!AppendKeyValue(out, szFormat, key, szValue))
            return -1;
        // Striking the key off pSet means any later line with the same key is kept as it is, and
        // what remains in pSet is what the caller still has to append.
        if (!TLIBCSzHashRemoveKey(pSet, key.c_str())) {
            TAVO_LOGERR("TLIBCSzHashRemoveKey() szKey=%s", key.c_str());
            return -1;
        }
        return 1;
    }
    out.append(line);
    return 0;
}

// Whether every key and value of the hash can be written as one line
// (else ERR_BAD_PARAMETERS).
bool HashFitsLines(const TLIBSZHASH *pHash, const std::vector<std::string> &keys)
{
    for (const auto &key : keys) {
        const char *szValue = TLIBCSzHashGetValue(pHash, key.c_str());
        // A null value is checked as an empty one.
        if (!IsOneLine(key) || !IsOneLine(szValue ? szValue : "")) {
            TAVO_SETERR(ERR_BAD_PARAMETERS);
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" {

// result is the value length plus one, or 0 when no usable line was found. Passing szValue as null
// with cbValue 0 asks for the length only. With TLIB_MATCH_ALL the scan continues, so the last
// match wins. For "name = bob" the result is 4, and with cbValue 3 nothing is copied.
int TLIBCFileGetKeyValue(const char *szFile, const char *szKey, char *szValue, int cbValue, int flags)
{
    if (TAVO_BAD_ARG_QUIET(szFile && szKey && flags >= 0 && (szValue || cbValue == 0)))
        return -1;
    return CallNoThrow(-1, [&] {
        long result = 0;
        bool ok = ForEachLine(szFile, [&](std::string_view line, const char *) {
            auto kl = SplitKeyLine(line);
            if (!kl || TrimText(kl->rawKey) != szKey)
                return true;
            std::string value = TrimText(kl->rawValue);
            if (value.empty())
                return false;  // an empty value ends the search, keeping what was found
            result = static_cast<long>(value.size()) + 1;
            // The value is copied only if it fits together with its terminator.
            if (szValue && result <= cbValue)
                std::memcpy(szValue, value.c_str(), value.size() + 1);
            return (flags & TLIB_MATCH_ALL) != 0;
        });
        if (!ok)
            return -1;
        return FoundLength(result, !szValue || result <= cbValue);
    });
}

// It returns 1 if the value equals szExpected ignoring case, and iDefault if the key is not found.
// A lookup error or a mismatch gives 0.
int TLIBCFileCheckKeyValue(const char *szFile, const char *szKey, const char *szExpected, int iDefault)
{
    char szValue[512];
    int r = TLIBCFileGetKeyValue(szFile, szKey, szValue, sizeof(szValue), 0);
    if (r < 0) {
        TAVO_SYSLOG(LOG_DEBUG, "TLIBCFileGetKeyValue(%s) failed [0x%04X %s:%d]", OrNull(szKey), TLIBCErrGet(),
                    OrNull(TLIBCErrGetFile()), TLIBCErrGetLine());
        return 0;
    }
    if (r == 0)
        return iDefault;
    return szExpected && strcasecmp(szValue, szExpected) == 0 ? 1 : 0;
}

// Pairs are added to the hash *ppHash, which must already exist, and the result is that hash's
// total pair count, including pairs it held before. A null or empty pWanted takes every key, and
// szSep separates key from value.
int TLIBCFileGetKeys(const char *szFile, const TLIBSZLIST *pWanted, PTLIBSZHASH *ppHash, const char *szSep)
{
    if (TAVO_BAD_ARG_QUIET(szFile && ppHash && *ppHash && szSep))
        return -1;
    return CallNoThrow(-1, [&] {
        SzListPtr wanted;
        if (pWanted && pWanted->nItem > 0) {
            // A private copy: found keys are struck off it.
            wanted.reset(TLIBCSzListAlloc(512));
            if (!wanted)
                return -1;
            if (!WithAddress(wanted, [&](PTLIBSZLIST *pp) { return TLIBCSzListOr(pp, pWanted, 0); })) {
                TAVO_LOGERR("TLIBCSzListOr() failed!! tavoerr=[0x%04X]", TLIBCErrGet());
                return -1;
            }
            // When the copy turns out empty, there is nothing to look for, so the file is not
            // read.
            if (wanted->nItem == 0)
                return (*ppHash)->nPair;
        }
        bool failed = false;
        bool ok = ForEachLine(szFile, [&](std::string_view line, const char *) {
            auto kl = SplitKeyLine(line, szSep);
            if (!kl)
                return true;
            std::string key = TrimText(kl->rawKey);
            if (key.empty())
                return true;
            // With a wanted list, only listed keys are taken. A found key is struck off, so a
            // repeated key later in the file is skipped and its first occurrence wins.
            int idx = wanted ? FindEntry(wanted.get(), key) : -1;
            if (wanted && idx < 0)
                return true;
            if (TLIBCSzHashSetValue(ppHash, key.c_str(), TrimText(kl->rawValue).c_str()) < 0) {
                // Stopping because every wanted key has been found also returns false from this
                // callback, so this flag marks a real failure.
                failed = true;
                return false;
            }
            if (!wanted)
                return true;
            TLIBCSzListRemove(wanted.get(), idx);
            return wanted->nItem > 0;
        });
        return ok && !failed ? (*ppHash)->nPair : -1;
    });
}

// Every key=value pair of the file is read into *ppHash.
int TLIBCFileGetPair(const char *szFile, PTLIBSZHASH *ppHash)
{
    return TLIBCFileGetKeys(szFile, nullptr, ppHash, "=");
}

// The whole file is rewritten. The first line with the key is replaced and later ones are dropped,
// and if there is none the pair is appended. A missing file is created. It returns 1 or -1.
int TLIBCFileSetKeyValue(const char *szFile, const char *szKey, const char *szValue, const char *szFormat)
{
    if (TAVO_BAD_ARG_QUIET(szFile && szKey && szValue))
        return -1;
    return CallNoThrow(-1, [&] {
        std::string added;
        // The appended form is built first, so a formatting failure stops the call before the file
        // is opened.
        if (!AppendKeyValue(added, szFormat, szKey, szValue))
            return -1;
        FileRewrite rw(szFile, ERR_WRITE_FAILED);
        if (!rw.OpenOrNew())
            return -1;
        bool found = false;
        std::string text;
        bool ok = rw.Transform([&](std::string_view line, const char *) {
            auto kl = SplitKeyLine(line);
            if (!kl || TrimText(kl->rawKey) != szKey)
                return rw.Write(line);
            if (found)
                return true;  // a later line for the key goes
            found = true;
            // The key as written there, so its case and spacing stay.
            text.clear();
            return AppendKeyValue(text, szFormat, kl->rawKey, szValue) && rw.Write(text);
        });
        if (!ok)
            return -1;
        // EndLine closes an unfinished last line, so the appended pair starts on a line of its
        // own.
        if (!found && (!rw.EndLine() || !rw.Write(added)))
            return -1;
        return rw.Commit() ? 1 : -1;
    });
}

// Every line that IsKeyLineFor matches against szKey is removed.
int TLIBCFileRemoveKey(const char *szFile, const char *szKey)
{
    if (TAVO_BAD_ARG_QUIET(szFile && szKey))
        return -1;
    return CallNoThrow(-1, [&] {
        return RemoveMatchingLines(szFile, [&](std::string_view line) { return IsKeyLineFor(line, szKey); });
    });
}

// One line is handled against pSet and pDel, and the result is written to fp. The return value of
// LineKeyMove is passed on, and nothing is written when it fails.
int TLIBILineKeyMoveHash2File(FILE *fp, const char *szLine, PTLIBSZHASH pSet, PTLIBSZHASH pDel,
                              const char *szFormat)
{
    if (TAVO_BAD_ARG_QUIET(fp && szLine && pSet))
        return -1;
    return CallNoThrow(-1, [&] {
        std::string out;
        int r = LineKeyMove(szLine, pSet, pDel, szFormat, out);
        if (r >= 0 && !out.empty() && std::fwrite(out.data(), 1, out.size(), fp) != out.size()) {
            TAVO_SETERR(ERR_WRITE_FAILED);
            return -1;
        }
        return r;
    });
}

// Both hashes are used up as their keys are applied. The result counts replaced, dropped and
// appended lines. For "a=1\nb=2\n" with pSet {a, c} and pDel {b}, a is replaced, b is dropped and
// c is appended, giving 3.
int TLIBCFileSetKeys(const char *szFile, PTLIBSZHASH pSet, PTLIBSZHASH pDel, const char *szFormat)
{
    if (TAVO_BAD_ARG_QUIET(szFile && pSet))
        return -1;
    return CallNoThrow(-1, [&] {
        // Refuse unwritable values before any key is struck off the hashes.
        auto keys = HashKeysInSlotOrder(pSet, 1024);
        if (!keys) {
            TAVO_LOGERR("TLIBCSzHashEnumKey() failed!");
            return -1;
        }
        if (!HashFitsLines(pSet, *keys))
            return -1;
        FileRewrite rw(szFile, ERR_WRITE_FAILED);
        if (!rw.OpenOrNew())
            return -1;
        int changed = 0;
        std::string out;
        // szLine is the same line in C form, and it is used only in the log message.
        bool ok = rw.Transform([&](std::string_view line, const char *szLine) {
            out.clear();
            int r = LineKeyMove(line, pSet, pDel, szFormat, out);
            if (r < 0) {
                TAVO_LOGERR("TLIBILineKeyMoveHash2File() failed! szBuf=%s, szFormat=%s", szLine, OrNull(szFormat));
                return false;
            }
            changed += r;
            return rw.Write(out);
        });
        if (!ok)
            return -1;
        // What is left to set is appended in slot order.
        keys = HashKeysInSlotOrder(pSet, 1024);
        if (!keys) {
            TAVO_LOGERR("TLIBCSzHashEnumKey() failed!");
            return -1;
        }
        for (const auto &key : *keys) {
            // Empty keys are skipped, because no key line can be written for them.
            if (key.empty())
                continue;
            out.clear();
            const char *szValue = TLIBCSzHashGetValue(pSet, key.c_str());
            if (!AppendKeyValue(out, szFormat, key, szValue ? szValue : "") || !rw.EndLine() || !rw.Write(out))
                return -1;
            ++changed;
        }
        // The count is returned only if the rewritten file is committed.
        return rw.Commit() ? changed : -1;
    });
}

}  // extern "C"
