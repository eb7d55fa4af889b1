// Finding the log file of a kind.
#include "tavo/eventlog.h"

#include <gtest/gtest.h>

#include "event_log_fixture.h"
#include "tavo/err.h"

namespace evlog {
namespace {

// One row of the table: the kind asked for, the buffer size passed as the byte count, the return
// expected, and the path expected when that return is 0.
struct Lookup {
    int kind;
    int cb;
    int result;
    std::string path;  // with result 0
};

// Each lookup writes into a 256-byte buffer first filled with '#', so any byte the call leaves
// unwritten shows up in the comparison; the error is reset before each call so a failure row
// checks only that call's error.
void ExpectLookups(const std::vector<Lookup> &lookups)
{
    for (const Lookup &l : lookups) {
        SCOPED_TRACE("kind " + std::to_string(l.kind) + ", " + std::to_string(l.cb) + " bytes");
        char buf[256];
        std::memset(buf, '#', sizeof buf);
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TAVOLogGet1(l.kind, buf, l.cb), l.result);
        if (l.result == 0)
            EXPECT_EQ(std::string(buf), l.path);
        else
            EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    }
}

TEST_F(EventLogTest, GetGivesTheDefaultFilesWithoutSettings)
{
    InSandbox([] {
        // A 10-byte buffer holds nine characters and the terminator, which is exactly "/var/log/".
        // Kind 4 and the kinds 0 and 9 are refused, as are byte counts of 0 and -1.
        ExpectLookups({
            {1, 64, 0, "/var/log/tavosys.log"},
            {2, 64, 0, "/var/log/tavoman1.log"},
            {3, 64, 0, "/var/log/tavoconn.log"},
            {5, 64, 0, "/var/log/tavobackup.log"},
            {6, 64, 0, "/var/log/tavocopy.log"},
            {7, 64, 0, "/var/log/tavonetbkp.log"},
            {8, 64, 0, "/var/log/tavosur.log"},
            {1, 10, 0, "/var/log/"},  // cut to the buffer
            {4, 64, -1, ""},
            {0, 64, -1, ""},
            {9, 64, -1, ""},
            {1, 0, -1, ""},
            {1, -1, -1, ""},
        });
        // A null buffer is checked apart from the table because ExpectLookups always passes its
        // own buffer.
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TAVOLogGet1(1, nullptr, 64), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    });
}

TEST_F(EventLogTest, GetReadsTheSettings)
{
    // The settings are written before the sandbox runs, covering a key that is set, a key that is
    // empty and a value too long for a 20-byte buffer.
    WriteFile("/etc/tavolog.conf", "manlogfile=\"/volume1/logs/man.log\"\n"
                                   "connlogfile=\"\"\n"
                                   "bkplogfile=\"/var/log/a-rather-long-name-for-a-backup-log.log\"\n");
    InSandbox([] {
        // With 20 bytes the result keeps 19 characters plus the terminator, so
        // "/var/log/tavobackup".
        ExpectLookups({
            {2, 64, 0, "/volume1/logs/man.log"},
            {1, 64, 0, "/var/log/tavosys.log"},  // key absent
            {3, 64, 0, "/var/log/tavoconn.log"},  // key empty
            {5, 64, 0, "/var/log/a-rather-long-name-for-a-backup-log.log"},
            // A configured path that does not fit gives the default, cut.
            {5, 20, 0, "/var/log/tavobackup"},
        });
    });
}

}  // namespace
}  // namespace evlog
