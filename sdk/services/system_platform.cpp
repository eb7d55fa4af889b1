// The platform of this system and of the one it was upgraded from: name,
// byte order and data alignment.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/internal/api_guard.h"
#include "core/internal/proc_spawn.h"
#include "core/internal/unique_handles.h"
#include "tavo/conf.h"
#include "tavo/log.h"
#include "tavo/sysinfo.h"

using namespace tavo;

namespace {

// Run by RunningMaxAlign with --dump-alignment only when TAVOSystemMaxAlignGet gets neither a
// folder nor a platform; the number at the start of its output is the answer.
constexpr const char *kPgControlData = "/usr/tavo/pgsql/bin/pg_controldata";

// PlatformIn matches these as prefixes, so any platform name starting with "ppc" or "powerpc"
// counts as big-endian and every other platform as little-endian.
constexpr std::string_view kBigEndianPlatforms[] = {"ppc", "powerpc"};
// Platforms whose fallback alignment is 8 in TAVOSystemMaxAlignGet; any platform not starting with
// one of these gets 4.
constexpr std::string_view kAlign8Platforms[] = {"ppc", "powerpc", "88f6281", "88f6282", "88f6180"};

// N comes from the array reference, so only real arrays can be passed, not pointers; the first
// prefix that starts szPlatform gives true.
template <size_t N>
bool PlatformIn(const char *szPlatform, const std::string_view (&prefixes)[N])
{
    for (std::string_view prefix : prefixes)
        if (std::string_view(szPlatform).starts_with(prefix))
            return true;
    return false;
}

// The error record's file name, never null, so it can always be passed to %s in a log line.
const char *ErrFile()
{
    const char *sz = TLIBCErrGetFile();
    return sz ? sz : "";
}

// The first line of the folder's system information file, without its
// newline; false (logged) when there is none. what names the question in
// the log line.
bool InfoLine(const char *szFolder, const char *szName, const char *szWhat, std::string &line)
{
    // For example, folder /volume1/x and name endian give /volume1/x/.system_info/endian.
    const std::string path = std::string(szFolder) + "/.system_info/" + szName;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        TAVO_LOGERR("[%s] doesn't exist, check model name for %s", path.c_str(), szWhat);
        return false;
    }
    // The e in the mode asks glibc for close-on-exec, so a child spawned meanwhile does not
    // inherit the descriptor.
    FileStream fp(std::fopen(path.c_str(), "re"));
    if (!fp) {
        TAVO_LOGERR("failed to open [%s], errno=%m", path.c_str());
        return false;
    }
    char buf[128];
    // At most 127 bytes of the first line are read; an empty file fails here.
    if (!std::fgets(buf, sizeof(buf), fp.get())) {
        TAVO_LOGERR("failed to fgets contents from [%s], errno=%m", path.c_str());
        return false;
    }
    // strcspn gives the length when there is no CR or LF, so the terminator is then rewritten in
    // place.
    buf[std::strcspn(buf, "\r\n")] = '\0';
    line = buf;
    return true;
}

// The running system's alignment as the database tools report it.
int RunningMaxAlign()
{
    const std::string command = std::string(kPgControlData) + " --dump-alignment";
    // The argv entries are char * rather than const, so they are held in writable local arrays.
    char arg0[] = "pg_controldata";
    char arg1[] = "--dump-alignment";
    char *argv[] = {arg0, arg1, nullptr};
    ChildReaping reaping;
    UniqueFd out;
    pid_t pid = SpawnWithOutputPipe(kPgControlData, argv, ChildSetup{.fDetach = false, .envp = nullptr,
                                                                        .fExecFailureIsError = true},
                                    out);
    if (pid < 0) {
        TAVO_LOGERR("failed to popen [%s], errno=%m", command.c_str());
        return -1;
    }
    char buf[128] = "";
    // One byte is kept back so the terminator written below always fits.
    size_t n = ReadChildOutput(out.Get(), buf, sizeof(buf) - 1, true);
    out.Reset();
    CollectChild(pid, true);
    buf[n] = '\0';
    // No output, or an empty first line, is a failure; otherwise strtol takes the leading digits,
    // so "8\n" gives 8.
    if (n == 0 || buf[0] == '\n') {
        TAVO_LOGERR("failed to fgets contents from [%s], errno=%m", command.c_str());
        return -1;
    }
    return static_cast<int>(std::strtol(buf, nullptr, 10));
}

}  // namespace

extern "C" int TAVOSystemPlatformGet(const char *szInfoFile, char *szBuf, int cbBuf)
{
    if (TAVO_BAD_ARG(TAVO_NULL != szInfoFile) || TAVO_BAD_ARG(TAVO_NULL != szBuf) || TAVO_BAD_ARG(0 < cbBuf))
        return -1;
    char szUnique[64] = "";
    // The platform is the field between the first and second underscores of this value.
    if (TLIBCFileGetKeyValue(szInfoFile, "unique", szUnique, sizeof(szUnique), 0) <= 0) {
        TAVO_LOGERR("failed to get unique from %s errno=[0x%04X %s:%d]", szInfoFile, TLIBCErrGet(), ErrFile(),
                    TLIBCErrGetLine());
        return -1;
    }
    // For example, "abc_88f6281_x" yields "88f6281"; fewer than two underscores, or an empty
    // middle field as in "abc__x", is a format error.
    const char *szFirst = std::strchr(szUnique, '_');
    const char *szSecond = szFirst ? std::strchr(szFirst + 1, '_') : nullptr;
    if (!szSecond || szSecond == szFirst + 1) {
        TAVO_LOGERR("failed to parse platform from unique: [%s]", szUnique);
        TAVO_SETERR(ERR_FORMAT_ERROR);
        return -1;
    }
    // len counts only the characters between the underscores, so cbBuf must be at least len + 1
    // for the terminator.
    size_t len = static_cast<size_t>(szSecond - szFirst - 1);
    if (len >= static_cast<size_t>(cbBuf)) {
        TAVO_SETERR(ERR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    std::memcpy(szBuf, szFirst + 1, len);
    szBuf[len] = '\0';
    return 0;
}

extern "C" int TAVOSystemEndianGet(const char *szFolder, const char *szPlatform)
{
    return CallNoThrow(static_cast<int>(TAVO_ENDIAN_UNKNOWN), [&] {
        // With neither argument, the answer is the byte order this library was compiled for.
        if (!szFolder && !szPlatform)
            return __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? TAVO_ENDIAN_BIG : TAVO_ENDIAN_LITTLE;
        std::string word;
        // The folder's endian file wins only when its first line is exactly big or little; any
        // other word is logged and the platform decides.
        if (szFolder && InfoLine(szFolder, "endian", "endian", word)) {
            if (word == "big")
                return TAVO_ENDIAN_BIG;
            if (word == "little")
                return TAVO_ENDIAN_LITTLE;
            TAVO_LOGERR("unknown endian word [%s]", word.c_str());
        }
        // This is reached when there is no folder or its file gave no answer; without a platform
        // the result is unknown.
        if (!szPlatform)
            return TAVO_ENDIAN_UNKNOWN;
        return PlatformIn(szPlatform, kBigEndianPlatforms) ? TAVO_ENDIAN_BIG : TAVO_ENDIAN_LITTLE;
    });
}

extern "C" int TAVOSystemMaxAlignGet(const char *szFolder, const char *szPlatform)
{
    return CallNoThrow(-1, [&] {
        // With neither argument the running system is asked through the database tool.
        if (!szFolder && !szPlatform)
            return RunningMaxAlign();
        std::string number;
        // The folder's number counts only when it has leading digits and lies in 1..64; otherwise
        // the platform table decides, e.g. 88f6282 gives 8 and an unlisted platform 4.
        if (szFolder && InfoLine(szFolder, "pgsql_alignment", "alignment", number)) {
            char *end = nullptr;
            long value = std::strtol(number.c_str(), &end, 10);
            if (end != number.c_str() && value > 0 && value <= 64)
                return static_cast<int>(value);
        }
        if (!szPlatform)
            return -1;
        return PlatformIn(szPlatform, kAlign8Platforms) ? 8 : 4;
    });
}
