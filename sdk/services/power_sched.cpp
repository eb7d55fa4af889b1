// The power-on and power-off schedule file.
#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

#include "core/internal/api_guard.h"
#include "core/internal/file_rewrite.h"
#include "core/internal/line_reader.h"
#include "tavo/fileutil.h"
#include "tavo/log.h"
#include "tavo/power.h"

extern "C" {

// Parses the schedule file into on and off entries. Headers choose the array, and every other
// nonblank line must be one unsigned decimal number. The counts are written only on success, and a
// missing file gives 0 entries.
int TAVOPowerSchedGet(uint32_t *rgOn, int cOnMax, int *pcOn, uint32_t *rgOff, int cOffMax, int *pcOff)
{
    if (!pcOn || !pcOff || cOnMax < 0 || cOffMax < 0 || (!rgOn && cOnMax > 0) || (!rgOff && cOffMax > 0)) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    *pcOn = *pcOff = 0;
    if (!TLIBCFileExist(TAVO_POWER_SCHED_FILE))
        return 0;
    return tavo::CallNoThrow(-1, [&] {
        int on = 0, off = 0;
        enum { None, On, Off } section = None;
        bool bad = false;
        bool ok = tavo::ForEachLine(TAVO_POWER_SCHED_FILE, [&](std::string_view line, const char *) {
            line = tavo::TrimBlanks(line);
            if (line.empty())
                return true;
            if (line == "[" TAVO_POWER_SCHED_ON "]") {
                section = On;
                return true;
            }
            if (line == "[" TAVO_POWER_SCHED_OFF "]") {
                section = Off;
                return true;
            }
            uint32_t entry = 0;
            auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), entry);
            // A number before any header, a sign, trailing text, or a value too large for 32 bits
            // stops the read as a format error.
            if (ec != std::errc() || end != line.data() + line.size() || section == None) {
                bad = true;
                return false;
            }
            // Entries past the smaller of the caller's capacity and TAVO_POWER_SCHED_MAX are still
            // checked but dropped. For example, cOnMax 3 with five on lines gives *pcOn 3.
            int cap = section == On ? std::min(cOnMax, TAVO_POWER_SCHED_MAX) : std::min(cOffMax, TAVO_POWER_SCHED_MAX);
            int &count = section == On ? on : off;
            uint32_t *rg = section == On ? rgOn : rgOff;
            if (count < cap)
                rg[count++] = entry;
            return true;
        });
        if (!ok)
            return -1;
        if (bad) {
            TAVO_SETERR(ERR_FORMAT_ERROR);
            return -1;
        }
        *pcOn = on;
        *pcOff = off;
        return 0;
    });
}

// Replaces the whole file: the on header and on entries one per line, then the off header and off
// entries. An empty list still writes its header, so on {480} with no off entries gives three
// lines.
int TAVOPowerSchedSet(const uint32_t *rgOn, int cOn, const uint32_t *rgOff, int cOff)
{
    if (cOn < 0 || cOff < 0 || (!rgOn && cOn > 0) || (!rgOff && cOff > 0)) {
        TAVO_SETERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return tavo::CallNoThrow(-1, [&] {
        std::string text = "[" TAVO_POWER_SCHED_ON "]\n";
        for (int i = 0; i < cOn; ++i)
            text += std::to_string(rgOn[i]) + "\n";
        text += "[" TAVO_POWER_SCHED_OFF "]\n";
        for (int i = 0; i < cOff; ++i)
            text += std::to_string(rgOff[i]) + "\n";
        tavo::FileRewrite rw(TAVO_POWER_SCHED_FILE, ERR_WRITE_FAILED);
        // A missing file is created rather than treated as a failure. The result is 0 only when
        // every step succeeds.
        return (rw.Open() || rw.Missing()) && rw.Begin() && rw.Write(text) && rw.Commit() ? 0 : -1;
    });
}

}  // extern "C"
