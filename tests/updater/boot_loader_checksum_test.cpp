// The boot loader is rewritten only when its image, padded with erased
// bytes to the partition's size, differs from the flash.
#include <unistd.h>

#include <gmock/gmock.h>

#include <filesystem>

#include "flash_run_fixture.h"
#include "updater.h"

namespace tavo::test {
namespace {

using BootLoaderChecksum = FlashRunTest;

// The flash holds the 50000-byte image old. Padding with 0xFF is what lets the second case match.
// Appending "x" adds a byte that is not erased, so that image counts as changed.
TEST_F(BootLoaderChecksum, OnlyAChangedImageIsWritten)
{
    const std::string old = ImageBytes(50000, 1);
    std::string changed = old;
    // Flips only the lowest bit of byte 100, the smallest change the comparison must still catch.
    changed[100] ^= 0x01;
    struct {
        const char *name;
        std::string image;
        bool written;
    } cases[] = {
        {"the same bytes", old, false},
        {"the same bytes and erased ones behind", old + std::string(1000, '\xFF'), false},
        {"one bit differs", changed, true},
        {"one byte more", old + "x", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The chip is rebuilt for each case, so a write in one case cannot change the next case's
        // starting flash.
        MakeChip("other", {{"RedBoot", old}});
        PutImage("RedBoot.msys", c.image);
        harness::Result r = RunUpdater();
        ASSERT_EQ(r.status, 0) << r.err;
        const FisRow redBoot = FisOf("RedBoot");
        if (c.written) {
            EXPECT_TRUE(HasLogIn(r, "UPDTDoPatch: Finish updating \\[RedBoot\\]$"));
            // A written image sets the directory length to the new size, for example 50001 for
            // "one byte more".
            EXPECT_EQ(redBoot.length, c.image.size());
            EXPECT_TRUE(ChipRange(0, c.image.size()) == c.image);
        } else {
            EXPECT_TRUE(HasLogIn(r, "err updater: Skipping RedBoot.msys due to the checksum matches$"));
            EXPECT_TRUE(HasLogIn(r, "UPDTDoPatch: skip updating \\[RedBoot\\]$"));
            EXPECT_EQ(redBoot.length, old.size());
            EXPECT_TRUE(ChipRange(0, old.size()) == old);
        }
        // The temporary copy is removed whether or not the boot loader was written.
        EXPECT_FALSE(Exists("/tmp/imgbuff.tmp"));
    }
}

// Calls UPDTBootLoaderChanged directly. The second argument picks the device compared, so 9, with
// no /dev/mtd9, gives -1; an image that cannot be copied gives 1.
TEST_F(BootLoaderChecksum, FailuresLeaveTheBootLoaderAloneOnlyWhenTheFlashCannotBeRead)
{
    MakeChip("other", {{"RedBoot", ImageBytes(50000, 1)}});
    WriteFile("/volume1/upd@te/RedBoot.msys", "a new boot loader");
    WriteFile("/tmp/precious", "kept");
    InSandbox(
        [] {
            // The 17 equals the length of "a new boot loader", the file written at the update
            // folder.
            UPDT_PATCH_INFO entry{"RedBoot", "RedBoot.msys", 0, 17, 0x40000, 0, 0, 0};
            // No such device: nothing to compare with.
            EXPECT_EQ(UPDTBootLoaderChanged(&entry, 9), -1);
            // The image cannot be copied: written, to be safe.
            UPDT_PATCH_INFO missing{"RedBoot", "gone.msys", 0, 17, 0x40000, 0, 0, 0};
            EXPECT_EQ(UPDTBootLoaderChanged(&missing, 0), 1);
            // A link at the copy's place is replaced, never followed.
            ASSERT_EQ(symlink("/tmp/precious", "/tmp/imgbuff.tmp"), 0);
            EXPECT_EQ(UPDTBootLoaderChanged(&entry, 0), 1);
            EXPECT_NE(access("/tmp/imgbuff.tmp", F_OK), 0);

            char crc[16], size[16];
            // The size comes back as a decimal string: 17 bytes becomes "17". The relative name
            // resolves because cwd is the update folder.
            ASSERT_EQ(UPDTGetChecksum("RedBoot.msys", crc, size), 0);
            EXPECT_STREQ(size, "17");
            EXPECT_EQ(UPDTGetChecksum("gone.msys", crc, size), -1);
        },
        {.cwd = "/volume1/upd@te"});
    EXPECT_EQ(ReadFile("/tmp/precious"), "kept");
    EXPECT_TRUE(HasLog("^err [^ ]+: Fail to get checksum of /dev/mtd9$"));
    EXPECT_TRUE(HasLog("updater:[0-9]+ fail to copy Image \\(/bin/cp gone.msys /tmp/imgbuff.tmp\\) to a "
                       "temp file. WEXITSTATUS\\(\\)=1$"));
}

}  // namespace
}  // namespace tavo::test
