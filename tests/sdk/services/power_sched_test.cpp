// The power schedule file: entries of both kinds read back, written whole.
#include "tavo/power.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services_fixture.h"
#include "tavo/err.h"

namespace {

using PowerSchedTest = ServicesTest;

TEST_F(PowerSchedTest, EntriesOfBothKindsAndBack)
{
    std::string many = "[Power On schedule]\n";
    // 120 on-entries, 20 more than TAVO_POWER_SCHED_MAX.
    for (int i = 0; i < 120; ++i)
        many += std::to_string(i) + "\n";
    // Blanks around an entry and an empty line are accepted.
    many += "[Power Off schedule]\n  17176335 \n\n";
    WriteFile(TAVO_POWER_SCHED_FILE, many);
    InSandbox([] {
        uint32_t on[TAVO_POWER_SCHED_MAX + 10], off[2];
        int cOn = -1, cOff = -1;
        // The on array has room beyond the maximum, so the limit must come from the reader, not
        // from the caller's size.
        ASSERT_EQ(TAVOPowerSchedGet(on, TAVO_POWER_SCHED_MAX + 10, &cOn, off, 2, &cOff), 0);
        EXPECT_EQ(cOn, TAVO_POWER_SCHED_MAX);  // at most 100 are read back
        EXPECT_EQ(on[99], 99u);
        EXPECT_EQ(cOff, 1);
        // The off entry must equal the value TAVO_POWER_ENTRY builds from these four fields.
        EXPECT_EQ(off[0], TAVO_POWER_ENTRY(1, 6, 23, 15));
        // Writing replaces the whole file with two on and one off entry, without blanks.
        EXPECT_EQ(TAVOPowerSchedSet(on, 2, off, 1), 0);
        // With a null off array of size 0 the off count comes back 0, though the file holds one
        // off entry.
        EXPECT_EQ(TAVOPowerSchedGet(on, 1, &cOn, nullptr, 0, &cOff), 0);
        EXPECT_EQ(cOn, 1);
        EXPECT_EQ(cOff, 0);
    });
    EXPECT_EQ(ReadFile(TAVO_POWER_SCHED_FILE), "[Power On schedule]\n0\n1\n[Power Off schedule]\n17176335\n");
}

TEST_F(PowerSchedTest, WhatIsNoScheduleFile)
{
    InSandbox([] {
        uint32_t on[4], off[4];
        int cOn = -1, cOff = -1;
        // No file: no entries.
        EXPECT_EQ(TAVOPowerSchedGet(on, 4, &cOn, off, 4, &cOff), 0);
        EXPECT_EQ(cOn + cOff, 0);
        // A null count pointer is refused even when there is no file to read.
        EXPECT_EQ(TAVOPowerSchedGet(on, 4, nullptr, off, 4, &cOff), -1);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_EQ(TAVOPowerSchedSet(nullptr, 1, off, 0), -1);
    });
    // Trailing letters, an entry before any header, an unknown section and a negative number each
    // fail with ERR_FORMAT_ERROR.
    for (const char *text : {"[Power On schedule]\n12x\n", "5\n[Power On schedule]\n", "[Other]\n1\n",
                             "[Power On schedule]\n-1\n"}) {
        SCOPED_TRACE(text);
        WriteFile(TAVO_POWER_SCHED_FILE, text);
        InSandbox([] {
            uint32_t on[4], off[4];
            int cOn = -1, cOff = -1;
            EXPECT_EQ(TAVOPowerSchedGet(on, 4, &cOn, off, 4, &cOff), -1);
            EXPECT_EQ(TLIBCErrGet(), ERR_FORMAT_ERROR);
        });
    }
}

}  // namespace
