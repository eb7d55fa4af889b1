// The kernel's MTD driver buffer around the flash stage.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "mtd_buffer.h"
#include "updater.h"
#include "updater_fixture.h"

namespace tavo::test {
namespace {

using MtdBuffer = UpdaterTest;

// Each function acts like a kernel call: it sets errno and returns -1 to fail, or returns 0 to
// succeed.
long Refuse(int) { return errno = EBUSY, -1; }
long Missing(int) { return errno = ENOSYS, -1; }
long Grant(int) { return 0; }
// Grants a call with a nonzero argument and refuses one with zero.
long RefuseRelease(int fAlloc) { return fAlloc ? 0 : (errno = EBUSY, -1); }

// ENOSYS counts as success; only EBUSY fails, and it writes the reboot advice to
// /tmp/update.message.
TEST_F(MtdBuffer, OnlyAKernelWithoutTheCallCountsAsSuccess)
{
    InSandbox([] {
        struct {
            MtdBufferCall call;
            int result;
            const char *message;
        } cases[] = {
            {Grant, 0, ""},
            {Missing, 0, ""},
            {Refuse, -1, "extramsg=\"Please reboot the system and upgrade immediately.\"\n"},
        };
        for (auto &c : cases) {
            // The message file is emptied before each case, so only this case's text is compared.
            truncate("/tmp/update.message", 0);
            UPDTSetMtdBufferCall(c.call);
            EXPECT_EQ(UPDTMtdBufferAlloc(), c.result);
            EXPECT_EQ(UPDTMtdBufferFree(), c.result);
            std::ifstream in("/tmp/update.message");
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.message);
        }
        // nullptr goes back to the real call.
        UPDTSetMtdBufferCall(nullptr);
        EXPECT_EQ(UPDTMtdBufferAlloc(), 0) << "this host's kernel has no such call";
    });
    EXPECT_TRUE(HasLog("^err [^ ]+: updater:[0-9]+ fail to malloc mtd driver buffer, error = 38, "
                       "Function not implemented$"));
    EXPECT_TRUE(HasLog("fail to malloc mtd driver buffer, error = 16, Device or resource busy$"));
}

// The release in the clean-up overrides the number of a refused analysis.
TEST_F(MtdBuffer, AFailedReleaseEndsTheRunWithTwentyThree)
{
    // Build 1999 is refused at the analysis, yet the failed release in the clean-up decides the
    // exit code of 23.
    SetPackage({.build = 1999});
    InSandbox([] {
        UPDTSetMtdBufferCall(RefuseRelease);
        char prog[] = "/volume1/upd@te/updater";
        char *argv[] = {prog, nullptr};
        EXPECT_EQ(UpdaterMain(1, argv), 23);
    });
    EXPECT_EQ(Progress(), std::make_pair('A', -23));
}

}  // namespace
}  // namespace tavo::test
