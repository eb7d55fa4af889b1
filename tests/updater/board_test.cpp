// The board decision and the board templates it selects.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "updater.h"
#include "updater_fixture.h"

namespace tavo::test {
namespace {

using Board = UpdaterTest;

// Each case writes the model's unique value and the hardware-version file, then calls TAVOIsJunior
// inside the sandbox. In this table, a five-character value is never junior. A six-character value
// is junior only when the file's text, minus its last character, ends in "-j". A value too long
// for its buffer is refused.
TEST_F(Board, UniqueValueAndHardwareVersionDecide)
{
    struct {
        std::string unique;
        // An empty string and null differ: "" leaves an empty file, while null leads to the file
        // being removed inside the sandbox.
        const char *hwVersion; // null: no such file
        int junior;
    } cases[] = {
        {"sdkdebug", "x\n", 1},
        {"sdkdebug_any", nullptr, 1},
        {"ds_x1_junior", "x\n", 1},
        {"abcde", "model-j\n", 0},          // 5 characters: never junior
        {"abcdef", "model-j\n", 1},         // 6 characters: the file decides
        {"abcdef", "-j\n", 1},
        {"abcdef", "j\n", 0},
        {"abcdef", "model-j", 0},           // the removed last character is the j
        {"abcdef", "model\n", 0},
        {"abcdef", "", 0},
        {"abcdef", nullptr, 0},
        {std::string(100, 'j') + "-j", "model-j\n", 0}, // too long for its buffer
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.unique + " / " + (c.hwVersion ? c.hwVersion : "(none)"));
        WriteFile("/etc.defaults/tavoinfo.conf", "unique=\"" + c.unique + "\"\n");
        // Without a file the test removes it inside the sandbox's kernel folder.
        Box().SetKernelFile("tavo_hw_version", c.hwVersion ? c.hwVersion : "");
        // The case's fields are copied into locals so the lambda captures plain values by copy.
        int junior = c.junior;
        const bool missing = !c.hwVersion;
        InSandbox([junior, missing] {
            if (missing)
                unlink("/proc/sys/kernel/tavo_hw_version");
            EXPECT_EQ(TAVOIsJunior(), junior);
        });
    }
}

// The same sandbox selects board 1 and then board 0. This shows that the second selection replaces
// every global the first one set, not only some of them.
TEST_F(Board, TemplatesOfBothBoards)
{
    InSandbox([] {
        UPDTSelectBoard(1);
        EXPECT_STREQ(gszDevMtdPartition, "/dev/mtd5");
        EXPECT_EQ(gPatchCount, 6);
        EXPECT_STREQ(gPatchInfo[3].part, "vendor");
        EXPECT_STREQ(gPartDevMap[3].device, "/dev/mtd3");
        // Index 6 equals gPatchCount of 6, so this entry is the null terminator after the last
        // patch; the partition map ends the same way.
        EXPECT_EQ(gPatchInfo[6].part, nullptr);
        EXPECT_EQ(gPartDevMap[6].part, nullptr);

        UPDTSelectBoard(0);
        EXPECT_STREQ(gszDevMtdPartition, "/dev/mtd7");
        EXPECT_EQ(gPatchCount, 8);
        EXPECT_STREQ(gPatchInfo[2].part, "rd.gz");
        EXPECT_STREQ(gPatchInfo[2].file, "rd.bin");
        EXPECT_STREQ(gPatchInfo[0].file, "RedBoot.msys");
        EXPECT_STREQ(gPartDevMap[7].part, "FIS Directory");
        // Index 8 is the terminator for board 0's count of 8, and entry 7 starts out not marked
        // for update.
        EXPECT_EQ(gPatchInfo[8].part, nullptr);
        EXPECT_EQ(gPatchInfo[7].fneedupdate, 0);
    });
    // Each selection logs its board and device, so both lines must appear in one run.
    EXPECT_TRUE(HasLog("^err [^ ]+: updater:[0-9]+ This is junior, gszDevMtdPartition=\\[/dev/mtd5\\]$"));
    EXPECT_TRUE(HasLog("^err [^ ]+: updater:[0-9]+ This is not junior, gszDevMtdPartition=\\[/dev/mtd7\\]$"));
}

}  // namespace
}  // namespace tavo::test
