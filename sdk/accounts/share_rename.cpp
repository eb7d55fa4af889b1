// Following a share's new name in the settings that name shares: the share
// right map, the Time Machine share and the share-synchronisation watch
// list.
#include "accounts/internal/share_rename.h"

#include <string>

#include "core/internal/file_rewrite.h"
#include "core/internal/key_line.h"
#include "core/internal/line_reader.h"
#include "tavo/conf.h"
#include "tavo/log.h"

namespace tavo::accounts {

namespace {

// "name=rights" lines: the line of the old name gets the new name.
bool RenameInShareRightMap(const std::string &oldName, const std::string &newName)
{
    // Returning true marks the line as replaced. The key is trimmed before comparing, so " docs
    // =rw" matches "docs"; the new line has the bare new name and the value exactly as it was.
    return RewriteChangedLines(kShareRightMapFile, [&](std::string &line) {
        std::optional<KeyLine> keyLine = SplitKeyLine(line);
        if (!keyLine || TrimText(keyLine->rawKey) != oldName)
            return false;
        line = newName + "=" + std::string(keyLine->rawValue);
        return true;
    });
}

// One share name a line.
bool RenameInS2SWatchList(const std::string &oldName, const std::string &newName)
{
    return RewriteChangedLines(kS2SWatchListFile, [&](std::string &line) {
        // The comparison ignores the line end, and the replacement keeps a newline only if the old
        // line had one.
        if (WithoutNewline(line) != oldName)
            return false;
        line = newName + (line.back() == '\n' ? "\n" : "");
        return true;
    });
}

bool RenameTimeMachineShare(const std::string &oldName, const std::string &newName)
{
    // The first call, with no buffer, gives the size including the terminating NUL; that is why
    // value is cut to cb - 1. A size of 0, or a missing file, means no share is set, which counts
    // as success.
    int cb = TLIBCFileGetKeyValue(TAVO_INFO_CONF, kTimeMachineShareKey, nullptr, 0, 0);
    if (cb <= 0)
        return cb == 0 || TLIBCErrGet() == ERR_OPEN_FAILED;  // none set
    std::string value(static_cast<size_t>(cb), '\0');
    if (TLIBCFileGetKeyValue(TAVO_INFO_CONF, kTimeMachineShareKey, value.data(), cb, 0) != cb)
        return false;
    value.resize(static_cast<size_t>(cb - 1));
    // The key is rewritten only when it names exactly the old share.
    return value != oldName || TLIBCINFOSetKeyValue(kTimeMachineShareKey, newName.c_str()) == 0;
}

}  // namespace

bool FollowShareRename(const std::string &oldName, const std::string &newName)
{
    // All three settings are attempted even after one fails; the result is false if any of them
    // failed.
    bool ok = true;
    if (!RenameInShareRightMap(oldName, newName)) {
        TAVO_LOGERR("cannot rename share [%s] in %s. tavoerr=0x%04X", oldName.c_str(), kShareRightMapFile,
                    TLIBCErrGet());
        ok = false;
    }
    if (!RenameTimeMachineShare(oldName, newName)) {
        TAVO_LOGERR("cannot rename the Time Machine share [%s]. tavoerr=0x%04X", oldName.c_str(), TLIBCErrGet());
        ok = false;
    }
    if (!RenameInS2SWatchList(oldName, newName)) {
        TAVO_LOGERR("cannot rename share [%s] in %s. tavoerr=0x%04X", oldName.c_str(), kS2SWatchListFile,
                    TLIBCErrGet());
        ok = false;
    }
    return ok;
}

}  // namespace tavo::accounts
