// The key-value grammar: every reading and changing operation on a flat
// settings file, and the line helpers behind them. A key set to a value
// reads back as that value.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "tavo/conf.h"
#include "tavo/list.h"

namespace {

// True only for a non-empty key made solely of ASCII letters, digits, underscores and dots; the
// read-back check at the end runs only for such keys.
bool PlainKey(const std::string &key)
{
    if (key.empty())
        return false;
    // Each char is cast to unsigned char before isalnum, because passing a negative char value
    // other than EOF is undefined.
    for (char c : key)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'))
            return false;
    return true;
}

}  // namespace

// The input splits, in this order, into a key line, a pattern line, one flag byte and the rest as
// the file's text. Every call below works on that one scratch file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tavo_fuzz::Input in(data, size);
    const std::string key = in.Line();
    const std::string pattern = in.Line();
    const int flags = in.Byte() & 0x607;
    const std::string text(in.Rest());
    // The path is the same for every input, so each run overwrites the file the previous input
    // left.
    const std::string path = tavo_fuzz::ScratchDir() + "/kv.conf";
    tavo_fuzz::WriteWhole(path, text);
    const char *p = path.c_str();

    char buf[128];
    // The second call passes no buffer and size 0. This is the length-only form that get_key_value
    // also uses before it allocates.
    TLIBCFileGetKeyValue(p, key.c_str(), buf, sizeof buf, flags & 1);
    TLIBCFileGetKeyValue(p, key.c_str(), nullptr, 0, 0);
    TLIBCFileCheckKeyValue(p, key.c_str(), "yes", 2);
    TLIBCFileGetLine(p, pattern.c_str(), buf, sizeof buf, flags);
    TLIBCFileLineKeyMatch(text.c_str(), key.c_str());
    TLIBCFileLineMatch(text.c_str(), pattern.c_str(), flags);

    // One hash gathers the pairs from GetPair and from both GetKeys calls. The second GetKeys asks
    // only for the key from the input and splits on blanks instead of "=:".
    PTLIBSZHASH pHash = TLIBCSzHashAlloc(1024);
    TLIBCFileGetPair(p, &pHash);
    TLIBCFileGetKeys(p, nullptr, &pHash, "=:");
    PTLIBSZLIST pWanted = TLIBCSzListAlloc(256);
    TLIBCSzListPush(&pWanted, key.c_str());
    TLIBCFileGetKeys(p, pWanted, &pHash, " \t");
    TLIBCSzListFree(pWanted);
    TLIBCSzHashFree(pHash);

    // Changes, each on the file as the one before left it.
    if (!pattern.empty())
        TLIBCFileReplaceSubStr(p, pattern.c_str(), "r");
    // An empty pattern is passed as a null pointer rather than as an empty string.
    TLIBCFileAddLine(p, pattern.empty() ? nullptr : pattern.c_str(), "added=1", flags);
    // Flag bit 2 makes the replacement text null instead of "set=1".
    TLIBCFileSetLine(p, pattern.c_str(), (flags & 2) ? nullptr : "set=1", flags);
    TLIBCFileRemoveLine(p, pattern.c_str());
    PTLIBSZHASH pSet = TLIBCSzHashAlloc(1024);
    PTLIBSZHASH pDelete = TLIBCSzHashAlloc(1024);
    TLIBCSzHashSetValue(&pSet, key.c_str(), "s");
    TLIBCSzHashSetValue(&pSet, "other", "o");
    TLIBCSzHashSetValue(&pDelete, pattern.c_str(), "");
    TLIBCFileSetKeys(p, pSet, pDelete, nullptr);
    TLIBCSzHashFree(pSet);
    TLIBCSzHashFree(pDelete);
    TLIBCFileRemoveKey(p, pattern.c_str());

    // Flag bit 4 writes the value quoted. The check runs only when the set reports 1, the key is
    // plain and the text holds no NUL byte. The read must then give "v1" with length 3, counting
    // the terminator as the buffer size does in get_key_value. Otherwise the target aborts.
    if (TLIBCFileSetKeyValue(p, key.c_str(), "v1", (flags & 4) ? "%s=\"%s\"\n" : nullptr) == 1 && PlainKey(key) &&
        text.find('\0') == std::string::npos) {
        if (TLIBCFileGetKeyValue(p, key.c_str(), buf, sizeof buf, 0) != 3 || std::strcmp(buf, "v1") != 0)
            std::abort();
    }
    return 0;
}
