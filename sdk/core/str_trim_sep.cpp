// Trimming and splitting: the grammar under every configuration file.
#include "tavo/str.h"

#include <cstring>
#include <string>
#include <string_view>

#include "tavo/log.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Blanks off both ends, then one pair of enclosing double quotes; what is
// inside the quotes stays as written, so a quoted value keeps its blanks.
std::string_view Trimmed(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    if (s.size() > 1 && s.front() == '"' && s.back() == '"')
        s = s.substr(1, s.size() - 2);
    return s;
}

// Pushes the pieces of szText between delimiters; empty pieces only when
// fKeepEmpty. The number pushed, or -1.
int SplitAndPush(const char *szText, const char *szDelim, PTLIBSZLIST *ppList, bool fKeepEmpty)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szText) || TAVO_BAD_ARG(TAVO_NULL != szDelim) ||
        TAVO_BAD_ARG(TAVO_NULL != ppList))
        return -1;
    try {
        std::string copy(szText);
        char *pNext = copy.data();
        int cPushed = 0;
        while (char *piece = strsep(&pNext, szDelim)) {
            if (!fKeepEmpty && !*piece)
                continue;
            if (TLIBCSzListPush(ppList, piece) < 0)
                return -1;
            cPushed++;
        }
        return cPushed;
    } catch (const std::bad_alloc &) {
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
}

}  // namespace

extern "C" {

int TLIBCStrTrimSpace(char *szText, char *szOut)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szText))
        return -1;
    size_t cch = strlen(szText);
    if (!szOut)
        szOut = szText;
    // Writing from inside the text would overrun what is still to be read.
    if (TAVO_BAD_ARG(!(szOut > szText && szOut <= szText + cch)))
        return -1;
    std::string_view s = Trimmed(std::string_view(szText, cch));
    memmove(szOut, s.data(), s.size());
    szOut[s.size()] = '\0';
    return static_cast<int>(s.size());
}

int TLIBCStrSep(const char *szText, const char *szDelim, PTLIBSZLIST *ppList)
{
    return SplitAndPush(szText, szDelim, ppList, true);
}

int TLIBCStrTok(const char *szText, const char *szDelim, PTLIBSZLIST *ppList)
{
    return SplitAndPush(szText, szDelim, ppList, false);
}

char *TLIBCStrSepNonEmpty(char **pszText, const char *szDelim)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pszText) || TAVO_BAD_ARG(TAVO_NULL != szDelim))
        return nullptr;
    while (char *piece = strsep(pszText, szDelim)) {
        if (*piece)
            return piece;
    }
    return nullptr;
}

int TLIBCStrSepPair(const char *szText, PTLIBSZLIST *ppList)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szText) || TAVO_BAD_ARG(TAVO_NULL != ppList))
        return -1;
    std::string_view text(szText);
    size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    std::string_view key = Trimmed(text.substr(0, eq));
    std::string_view value = Trimmed(text.substr(eq + 1));
    if (key.empty()) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    try {
        if (TLIBCSzListPush(ppList, std::string(key).c_str()) < 0 ||
            TLIBCSzListPush(ppList, std::string(value).c_str()) < 0)
            return -1;
    } catch (const std::bad_alloc &) {
        TAVO_SETERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    return 0;
}

}  // extern "C"
