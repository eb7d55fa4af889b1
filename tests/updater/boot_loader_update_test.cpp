// The package's boot-loader script: started from the update folder when
// the package has one; its own failure never stops the update.
#include <gmock/gmock.h>

#include "flash_run_fixture.h"

namespace tavo::test {
namespace {

using BootLoaderScript = FlashRunTest;

TEST_F(BootLoaderScript, RunsWhenPresentAndItsExitStatusDoesNotCount)
{
    struct {
        const char *name;
        const char *script; // nullptr: none in the package
    } cases[] = {
        {"no script", nullptr},
        {"a script that succeeds", "pwd > /tmp/script.ran\n"},
        {"a script that fails", "pwd > /tmp/script.ran\nexit 1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MakeChip("other", {});
        std::filesystem::remove(HostPath("/volume1/upd@te/uboot_do_upd.sh"));
        std::filesystem::remove(HostPath("/tmp/script.ran"));
        if (c.script)
            WriteFile("/volume1/upd@te/uboot_do_upd.sh", c.script);
        harness::Result r = RunUpdater();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(HasLogIn(r, "updater:[0-9]+ TAVORedBootUpdCheckAndApply\\([0-9]+\\):No "
                              "uboot_do_upd.sh, skip bootloader update$"),
                  c.script == nullptr);
        if (c.script) {
            EXPECT_EQ(ReadFile("/tmp/script.ran"), "/volume1/upd@te\n");
        }
        EXPECT_FALSE(HasLogIn(r, "Execute .* Error"));
    }
}

}  // namespace
}  // namespace tavo::test
