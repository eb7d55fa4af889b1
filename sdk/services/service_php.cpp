// PHP settings of the web server: the extension list and open_basedir of
// the user-adjustable settings.
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/api_guard.h"
#include "core/internal/err_state.h"
#include "core/internal/file_rewrite.h"
#include "core/internal/key_line.h"
#include "core/internal/sz_container.h"
#include "tavo/conf.h"
#include "tavo/log.h"
#include "tavo/service.h"

using namespace tavo;

namespace {

constexpr const char *kUserSettingFormat = "%s= %s\n";

// The extension a line names when it is "extension = NAME", or that line
// commented out with ";".
bool IsExtensionLineOf(std::string_view line, std::string_view name)
{
    // "; extension = gd.so" and "extension=gd.so" both match the name "gd.so". "zend_extension =
    // gd.so" does not, because its key differs.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return false;
    std::string key = TrimText(line.substr(0, eq));
    if (!key.empty() && key.front() == ';')
        key = TrimText(std::string_view(key).substr(1));
    return key == "extension" && TrimText(line.substr(eq + 1)) == name;
}

// The folders of an open_basedir value, in order.
std::vector<std::string> Folders(std::string_view value)
{
    // Empty pieces from doubled or edge colons are dropped, so "/a::/b:" gives /a and /b.
    std::vector<std::string> folders;
    while (!value.empty()) {
        size_t colon = value.find(':');
        std::string_view f = value.substr(0, colon);
        if (!f.empty())
            folders.emplace_back(f);
        if (colon == std::string_view::npos)
            break;
        value.remove_prefix(colon + 1);
    }
    return folders;
}

}  // namespace

extern "C" {

// Rewrites every extension line for szExtension, enabled or commented out, into the enabled form
// when fOn is set and the commented form otherwise. The file is written only when a line changed,
// and no line is added when none exists.
int TAVOServicePHPExtensionSet(const char *szExtension, int fOn)
{
    if (!szExtension || !*szExtension) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return CallNoThrow(-1, [&] {
        FileRewrite rw(TAVO_PHP_EXTENSION_CONF);
        std::vector<std::string> lines;
        if (!rw.Open()) {
            TAVO_LOGERR("open %s failed (%s)", TAVO_PHP_EXTENSION_CONF, strerror(errno));
            return -1;
        }
        if (!rw.ReadLines(lines)) {
            TAVO_LOGERR("parse error! (%s)", TAVO_PHP_EXTENSION_CONF);
            return -1;
        }
        const std::string wanted = std::string(fOn ? "" : ";") + "extension = " + szExtension + "\n";
        bool changed = false;
        for (std::string &line : lines) {
            // The substring test skips most lines before the fuller parse. Lines already in the
            // wanted form are left alone and do not count as changes.
            if (line.find(szExtension) == std::string::npos || !IsExtensionLineOf(line, szExtension) || line == wanted)
                continue;
            line = wanted;
            changed = true;
        }
        if (changed && !rw.CommitLines(lines)) {
            TAVO_LOGERR("write file fail! (%s)", TAVO_PHP_EXTENSION_CONF);
            return -1;
        }
        return 0;
    });
}

// Adds szPath to the front of open_basedir in the PHP user settings, or removes it. A path that is
// already present stays where it is, and the file is written only when the value changes.
int TAVOServicePHPOpenBaseDirSet(const char *szPath, int fAdd)
{
    if (!szPath || !*szPath) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return CallNoThrow(-1, [&] {
        std::string old;
        SzHashPtr keys(TLIBCSzHashAlloc(0));
        SzListPtr wanted(TLIBCSzListAlloc(0));
        if (!keys || !wanted ||
            WithAddress(wanted, [](PTLIBSZLIST *pp) { return TLIBCSzListPush(pp, "open_basedir"); }) < 0)
            return -1;
        // A failed read or absent key is only logged. old stays empty, so the value is built from
        // nothing.
        if (WithAddress(keys, [&](PTLIBSZHASH *pp) {
                return TLIBCFileGetKeys(TAVO_PHP_USER_SETTING, wanted.get(), pp, "=");
            }) <= 0) {
            TAVO_LOGERR("TLIBCFileGetKeyValue() failed!! szFile=[%s], szKey=[%s], tavoerr=[0x%04X %s:%d]",
                        TAVO_PHP_USER_SETTING, "open_basedir", TLIBCErrGet(), ErrFileText(), TLIBCErrGetLine());
        } else {
            old = TLIBCSzHashGetValue(keys.get(), "open_basedir");
        }
        std::string_view paths(old);
        // Text from the first ";" on is dropped before the value is split into folders.
        paths = paths.substr(0, paths.find(';'));
        std::vector<std::string> folders = Folders(TrimText(paths));
        std::vector<std::string> kept;
        bool present = false;
        for (const std::string &f : folders) {
            if (f == szPath)
                present = true;
            else
                kept.push_back(f);
        }
        // With old "/a:/b": adding /c gives "/c:/a:/b", adding /b keeps "/a:/b", removing /a gives
        // "/b", and removing /x keeps "/a:/b".
        if (fAdd)
            kept.insert(kept.begin(), szPath);
        else if (!present)
            kept = folders;
        if (fAdd && present)
            kept = folders;
        std::string value;
        for (const std::string &f : kept)
            value += (value.empty() ? "" : ":") + f;
        // The comparison is with the raw old text, so a value that differs only by a dropped
        // comment or blanks is still rewritten.
        if (value == old)
            return 0;
        if (TLIBCFileSetKeyValue(TAVO_PHP_USER_SETTING, "open_basedir", value.c_str(), kUserSettingFormat) < 0) {
            TAVO_LOGERR("Failed to set php configuration: [%s], tavoerr=[0x%04X %s:%d]", "open_basedir",
                        TLIBCErrGet(), ErrFileText(), TLIBCErrGetLine());
            return -1;
        }
        return 0;
    });
}

}  // extern "C"
