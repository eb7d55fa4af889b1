// Sectioned files: "[name]" headers followed by key lines.
#include <unistd.h>

#include <cstdio>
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
#include "tavo/str.h"

using namespace tavo;

namespace {

// Header lines longer than this cannot be listed.
constexpr size_t kMaxHeaderLine = 1023;

// CR and LF count as blanks, so a line read with its newline, or with a CR before it, trims the
// same way.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimEnd(std::string_view s)
{
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view LineView(const char *szLine, int cchLine)
{
    // The view ends at the first NUL or after cchLine bytes, whichever comes first, so cchLine may
    // be larger than the string.
    return {szLine, strnlen(szLine, static_cast<size_t>(cchLine))};
}

bool IsHeaderFor(std::string_view line, std::string_view name)
{
    // The line must start with '[', hold exactly the name, then ']', followed only by blanks; for
    // the name "smb", "[smb]\n" matches while "[smbd]", "[smb] x" and " [smb]" do not.
    return line.size() >= name.size() + 2 && line.front() == '[' && line.substr(1, name.size()) == name &&
           line[name.size() + 1] == ']' && TrimEnd(line.substr(name.size() + 2)).empty();
}

// "[name]\n" when a name is given, then one formatted line per key in
// slot order; the whole text first, so that nothing is written when a
// name, key or value cannot be.
bool SectionText(std::string &out, const char *szSection, const TLIBSZHASH *pHash, const char *szFormat)
{
    // With no name only the key lines are built, as TLIBIHash2File allows a null section.
    if (szSection) {
        if (!IsOneLine(szSection)) {
            TAVO_SETERR(ERR_BAD_PARAMETERS);
            return false;
        }
        out.append("[").append(szSection).append("]\n");
    }
    auto keys = HashKeysInSlotOrder(pHash);
    // On any failure false is returned, and callers then write none of the partial text.
    if (!keys)
        return false;
    for (const auto &key : *keys) {
        const char *szValue = TLIBCSzHashGetValue(pHash, key.c_str());
        // A key with no value is written with an empty value.
        if (!AppendKeyValue(out, szFormat, key, szValue ? szValue : ""))
            return false;
    }
    return true;
}

bool WriteAll(FILE *fp, std::string_view text)
{
    // A short write fails the whole call; no retry is made.
    if (std::fwrite(text.data(), 1, text.size(), fp) != text.size()) {
        TAVO_SETERR(ERR_WRITE_FAILED);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

int TLIBCFileLineIsSection(const char *szLine, int cchLine)
{
    // A null line or a length of zero or less never counts as a section.
    if (!szLine || cchLine <= 0)
        return 0;
    std::string_view line = TrimEnd(LineView(szLine, cchLine));
    // Only the end is trimmed, so a leading blank rules the line out, while "[]" and "[a b]" both
    // count.
    return line.size() >= 2 && line.front() == '[' && line.back() == ']' ? 1 : 0;
}

int TLIBCFileMatchSection(const char *szLine, int cchLine, const char *szName)
{
    if (!szLine || !szName || cchLine <= 0)
        return 0;
    return IsHeaderFor(LineView(szLine, cchLine), szName) ? 1 : 0;
}

int TLIBCFileCheckFormat(const char *szFormat)
{
    // A null format passes the check.
    if (!szFormat)
        return 1;
    std::string_view fmt(szFormat);
    // The pieces must appear in this order, each searched after the previous one: "%s", '=', "%s",
    // then a newline; "%s = %s\n" passes, "%s %s\n" fails for lack of '=', and "%s=\n%s" fails
    // because no newline follows the second "%s".
    size_t at = fmt.find("%s");
    if (at != std::string_view::npos)
        at = fmt.find('=', at + 2);
    if (at != std::string_view::npos)
        at = fmt.find("%s", at + 1);
    if (at != std::string_view::npos)
        at = fmt.find('\n', at + 2);
    if (at == std::string_view::npos) {
        TAVO_SETERR(ERR_FORMAT_ERROR);
        return 0;
    }
    return 1;
}

int TLIBIHash2File(FILE *fp, const char *szSection, const TLIBSZHASH *pHash, const char *szFormat)
{
    if (TAVO_BAD_ARG_QUIET(fp && pHash))
        return -1;
    return CallNoThrow(-1, [&] {
        std::string text;
        // The whole text is built before anything reaches fp, so a bad name or key writes nothing.
        return SectionText(text, szSection, pHash, szFormat) && WriteAll(fp, text) ? 0 : -1;
    });
}

int TLIBCFileEnumSection(const char *szFile, PTLIBSZLIST *ppList)
{
    // *ppList must already be allocated; names are added after its existing items.
    if (TAVO_BAD_ARG_QUIET(szFile && ppList && *ppList))
        return -1;
    return CallNoThrow(-1, [&] {
        bool failed = false;
        bool ok = ForEachLine(szFile, [&](std::string_view line, const char *szLine) {
            if (!TLIBCFileLineIsSection(szLine, static_cast<int>(line.size())))
                return true;
            // An overlong header makes the whole listing fail with ERR_NOT_ENOUGH_MEMORY instead
            // of being skipped.
            if (line.size() > kMaxHeaderLine) {
                TAVO_SETERR(ERR_NOT_ENOUGH_MEMORY);
                failed = true;
                return false;
            }
            std::string header = TrimText(line);
            // The name lies between the first '[' and the last ']', so "[a]b]" yields "a]b".
            size_t open = header.find('['), close = header.rfind(']');
            std::string name = header.substr(open + 1, close - open - 1);
            if (TLIBCSzListPush(ppList, name.c_str()) < 0) {
                failed = true;
                return false;
            }
            return true;
        });
        // The result is the list's total count, including items it held before the call.
        return ok && !failed ? (*ppList)->nItem : -1;
    });
}

int TLIBCFileGetSection(const char *szFile, const char *szSection, PTLIBSZHASH *ppHash)
{
    if (TAVO_BAD_ARG_QUIET(szFile && szSection && ppHash && *ppHash))
        return -1;
    return CallNoThrow(-1, [&] {
        SzListPtr pair(TLIBCSzListAlloc(0));
        if (!pair)
            return -1;
        bool inside = false, failed = false;
        bool ok = ForEachLine(szFile, [&](std::string_view line, const char *szLine) {
            if (!inside) {
                // Until the header is met, lines are only tested for it; the header itself adds no
                // key.
                inside = IsHeaderFor(line, szSection);
                return true;
            }
            // Any line starting with '[' ends the walk, even one that is not a proper header, so
            // only the first section with this name is read.
            if (line.front() == '[')
                return false;  // the next section
            // Comment lines are read too: "#key=value" is the key "#key".
            if (line.find('=') == std::string_view::npos)
                return true;
            // The pair list is reused across lines and emptied so pieces of an earlier line cannot
            // remain.
            TLIBCSzListRemoveAll(pair.get());
            int r = WithAddress(pair, [&](PTLIBSZLIST *pp) { return TLIBCStrSepPair(szLine, pp); });
            // A line that splits into fewer than two pieces is skipped, not treated as an error.
            if (r < 0 || pair->nItem < 2)
                return true;  // no key
            if (TLIBCSzHashSetValue(ppHash, TLIBCSzListGet(pair.get(), 0), TLIBCSzListGet(pair.get(), 1)) < 0) {
                failed = true;
                return false;
            }
            return true;
        });
        // The result is the hash's total pair count, including pairs it held before; 0 can mean a
        // missing section or one with no key lines.
        return ok && !failed ? (*ppHash)->nPair : -1;
    });
}

int TLIBCFileGetSectionValue(const char *szFile, const char *szSection, const char *szKey, char *szValue, int cbValue)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szFile) || TAVO_BAD_ARG(TAVO_NULL != szSection) || TAVO_BAD_ARG(TAVO_NULL != szKey) ||
        TAVO_BAD_ARG(TAVO_NULL != szValue) || TAVO_BAD_ARG(0 < cbValue))
        return -1;
    return CallNoThrow(-1, [&] {
        // A fresh hash keeps the count returned by TLIBCFileGetSection to this section's keys
        // alone.
        SzHashPtr hash(TLIBCSzHashAlloc(1024));
        if (!hash)
            return -1;
        int n = WithAddress(hash, [&](PTLIBSZHASH *pp) { return TLIBCFileGetSection(szFile, szSection, pp); });
        if (n < 0)
            return -1;
        // An empty section and a missing one both end here with ERR_SECTION_NOT_FOUND.
        if (n == 0) {
            TAVO_SETERR(ERR_SECTION_NOT_FOUND);
            return -1;
        }
        const char *szFound = TLIBCSzHashGetValue(hash.get(), szKey);
        if (!szFound) {
            TAVO_SETERR(ERR_KEY_NOT_FOUND);
            return -1;
        }
        // Cut to the buffer, as documented.
        std::snprintf(szValue, static_cast<size_t>(cbValue), "%s", szFound);
        return 0;
    });
}

int TLIBCFileAddSection(const char *szFile, const char *szSection, const TLIBSZHASH *pHash, const char *szFormat)
{
    if (TAVO_BAD_ARG_QUIET(szFile && szSection && pHash))
        return -1;
    // The format is checked before the file is read or written.
    if (!TLIBCFileCheckFormat(szFormat))
        return -1;
    return CallNoThrow(-1, [&] {
        std::string text;
        // The text is built first, so a bad name, key or value leaves the file as it was.
        if (!SectionText(text, szSection, pHash, szFormat))
            return -1;
        {
            // A new file is made whole, like any rewrite.
            FileRewrite rw(szFile);
            // rw lives only in this block, so its input stream is closed before the file is opened
            // again for appending.
            if (!rw.Open()) {
                if (!rw.Missing())
                    return -1;
                // A missing file is created through the rewrite path, holding an empty line and
                // then the section.
                return rw.Begin() && rw.Write("\n") && rw.Write(text) && rw.Commit() ? 1 : -1;
            }
        }
        // In "a+" mode reading starts at the beginning, while every write goes to the end.
        FileStream fp(std::fopen(szFile, "a+"));
        if (!fp) {
            TAVO_SETERR(ERR_OPEN_FAILED);
            return -1;
        }
        LineReader reader(fp.get());
        bool endsLine = false;  // an empty file counts as unfinished
        while (reader.Next()) {
            // An existing section with this name stops the call with 0 and nothing written.
            if (IsHeaderFor(reader.Line(), szSection))
                return 0;
            // endsLine tracks whether the last line read ended in a newline; a file ending in
            // "x=1" without one gets "\n" first, so the new header starts its own line.
            endsLine = reader.Line().back() == '\n';
        }
        if (reader.Failed()) {
            TAVO_SETERR(ERR_READ_FAILED);
            return -1;
        }
        // release hands the stream to the explicit fclose so that FileStream does not close it a
        // second time.
        if (std::fseek(fp.get(), 0, SEEK_END) != 0 || !WriteAll(fp.get(), endsLine ? "" : "\n") ||
            !WriteAll(fp.get(), text) || std::fflush(fp.get()) != 0 ||
            fsync(fileno(fp.get())) != 0 || std::fclose(fp.release()) != 0) {
            TAVO_SETERR(ERR_WRITE_FAILED);
            return -1;
        }
        return 1;
    });
}

int TLIBCFileModifySection(const char *szFile, const char *szSection, const char *szNewName, const TLIBSZHASH *pHash,
                           int iMode, const char *szFormat)
{
    // iMode 0 removes the section and needs no hash; iMode 1 replaces it and needs one.
    if (TAVO_BAD_ARG_QUIET(szFile && szSection && (iMode == 0 || (iMode == 1 && pHash))))
        return -1;
    if (iMode == 1 && !TLIBCFileCheckFormat(szFormat))
        return -1;
    return CallNoThrow(-1, [&] {
        std::string replacement;
        // The new name titles the replacement text, while szSection still finds the section to
        // replace.
        if (iMode == 1 && !SectionText(replacement, szNewName ? szNewName : szSection, pHash, szFormat))
            return -1;
        FileRewrite rw(szFile);
        // A missing file fails here with -1, since there is no section to change.
        if (!rw.Open() || !rw.Begin())
            return -1;
        bool inside = false, met = false;
        bool ok = rw.Transform([&](std::string_view line, const char *) {
            if (line.front() == '[') {
                // Every header line decides afresh whether the walk is inside, so each section
                // with this name is replaced or, when replacement is empty, removed with its
                // header.
                inside = IsHeaderFor(line, szSection);
                if (!inside)
                    return rw.Write(line);
                met = true;
                return rw.Write(replacement);
            }
            // The old body goes; its comments stay, after the new content.
            if (inside && !IsCommentLine(line))
                return true;
            // Lines outside the section, and comment lines inside it, are copied unchanged.
            return rw.Write(line);
        });
        // Commit runs even when no header matched, before the 0 result with ERR_KEY_NOT_FOUND.
        if (!ok || !rw.Commit())
            return -1;
        if (!met) {
            TAVO_SETERR(ERR_KEY_NOT_FOUND);
            return 0;
        }
        return 1;
    });
}

int TLIBCFileSetSection(const char *szFile, const char *szSection, const char *szNewName, const TLIBSZHASH *pHash,
                        const char *szFormat)
{
    // Mode 1 replaces the section's body with pHash's keys, under szNewName when it is given.
    return TLIBCFileModifySection(szFile, szSection, szNewName, pHash, 1, szFormat);
}

int TLIBCFileRemoveSection(const char *szFile, const char *szSection)
{
    // Mode 0 drops the section's header and key lines, keeping its comment lines.
    return TLIBCFileModifySection(szFile, szSection, nullptr, nullptr, 0, nullptr);
}

int TLIBCFileSetSectionValue(const char *szFile, const char *szSection, const char *szKey, const char *szValue,
                             const char *szFormat)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szFile) || TAVO_BAD_ARG(TAVO_NULL != szSection) || TAVO_BAD_ARG(TAVO_NULL != szKey) ||
        TAVO_BAD_ARG(TAVO_NULL != szValue))
        return -1;
    // Unlike TLIBCFileSetSection, a null format is refused here, logged through
    // TavoLogBadArgument.
    if (!szFormat) {
        TavoLogBadArgument(TAVO_LOG_UNIT, __LINE__, "NULL != szFormat");
        return -1;
    }
    return CallNoThrow(-1, [&] {
        SzHashPtr hash(TLIBCSzHashAlloc(1024));
        if (!hash)
            return -1;
        // The current keys are read first so they survive the rewrite; a missing section reads as
        // zero keys, and TLIBCFileSetSection then returns 0, which becomes -1 here, so no new
        // section is added.
        if (WithAddress(hash, [&](PTLIBSZHASH *pp) { return TLIBCFileGetSection(szFile, szSection, pp); }) < 0)
            return -1;
        // Commented-out settings read as "#key" keys; the rewrite keeps
        // those lines anyway, so writing them as keys would copy them.
        if (!DropCommentKeys(hash.get()))
            return -1;
        // The given value replaces the key's value or adds the key.
        if (WithAddress(hash, [&](PTLIBSZHASH *pp) { return TLIBCSzHashSetValue(pp, szKey, szValue); }) < 0)
            return -1;
        // Only 1, meaning a section was found and rewritten, counts as success.
        return TLIBCFileSetSection(szFile, szSection, nullptr, hash.get(), szFormat) == 1 ? 0 : -1;
    });
}

}  // extern "C"
