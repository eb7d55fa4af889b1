// The section reader and writer of sectioned settings files in the style
// of smb.conf: listing, reading and rewriting sections. A section that was
// added is listed.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "tavo/conf.h"
#include "tavo/list.h"

// The input gives the section name line, the key line, an operation byte, and then the file text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tavo_fuzz::Input in(data, size);
    const std::string section = in.Line();
    const std::string key = in.Line();
    const uint8_t op = in.Byte();
    const std::string text(in.Rest());
    const std::string path = tavo_fuzz::ScratchDir() + "/smb.conf";
    // The file is rewritten on each run, so every call starts from this input's text.
    tavo_fuzz::WriteWhole(path, text);
    const char *p = path.c_str();

    PTLIBSZLIST pList = TLIBCSzListAlloc(1024);
    TLIBCFileEnumSection(p, &pList);
    TLIBCSzListFree(pList);
    PTLIBSZHASH pHash = TLIBCSzHashAlloc(1024);
    TLIBCFileGetSection(p, section.c_str(), &pHash);
    char buf[64];
    // With bit 0 set the buffer is reported as 4 bytes, to exercise truncated values.
    TLIBCFileGetSectionValue(p, section.c_str(), key.c_str(), buf, (op & 1) ? 4 : sizeof buf);
    // strlen stops at the first NUL, as C-string readers of the file would.
    TLIBCFileLineIsSection(text.c_str(), static_cast<int>(std::strlen(text.c_str())));
    TLIBCFileMatchSection(text.c_str(), static_cast<int>(std::strlen(text.c_str())), section.c_str());
    TLIBCFileCheckFormat(key.c_str());

    // The key is added first so that setting or adding a section has a pair to write.
    TLIBCSzHashSetValue(&pHash, key.c_str(), "value");
    // The low two bits pick one write; bit 2 renames the section in case 0.
    switch (op % 4) {
    case 0:
        TLIBCFileSetSection(p, section.c_str(), (op & 4) ? "renamed" : nullptr, pHash, nullptr);
        break;
    case 1:
        TLIBCFileRemoveSection(p, section.c_str());
        break;
    case 2:
        TLIBCFileSetSectionValue(p, section.c_str(), key.c_str(), "v", "%s = %s\n");
        break;
    default:
        // After an add that returned 1, the new section must be listed, unless the text holds a
        // NUL byte, where the check is skipped.
        if (TLIBCFileAddSection(p, "fuzz added", pHash, nullptr) == 1) {
            PTLIBSZLIST pAfter = TLIBCSzListAlloc(1024);
            bool found = false;
            if (TLIBCFileEnumSection(p, &pAfter) >= 0) {
                for (int i = 0; i < pAfter->nItem; ++i)
                    found = found || std::strcmp(TLIBCSzListGet(pAfter, i), "fuzz added") == 0;
                if (!found && text.find('\0') == std::string::npos)
                    std::abort();
            }
            TLIBCSzListFree(pAfter);
        }
        break;
    }
    TLIBCSzHashFree(pHash);
    return 0;
}
