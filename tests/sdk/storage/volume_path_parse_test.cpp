/*
 * Checks how TAVOVolumePathParse sorts a path by its volume prefix. On a match it returns 1 and
 * fills in the kind and number, on a path that is not a volume it returns 0, and on a null
 * argument it returns -1 with ERR_BAD_PARAMETERS. Digits must end the volume name or be followed
 * by a slash, as "/volume1a" and "/volumeXa" show.
 */
#include <gtest/gtest.h>

#include "tavo/sdk.h"

namespace {

TEST(VolumePathParse, ClassifiesVolumePaths)
{
    // Each row is a path with its expected return value; kind and number matter only when the
    // result is 1.
    struct {
        const char *path;
        int result;
        int kind;
        int number;
    } cases[] = {
        {"/volume1", 1, TAVO_VOLUME_INTERNAL, 1},
        {"/volume1/photo", 1, TAVO_VOLUME_INTERNAL, 1},
        {"/volume12", 1, TAVO_VOLUME_INTERNAL, 12},
        {"/volumeX3", 1, TAVO_VOLUME_X, 3},
        {"/volumeUSB2/usbshare", 1, TAVO_VOLUME_USB, 2},
        {"/volumeSATA1/satashare", 1, TAVO_VOLUME_SATA, 1},
        {"/volume1a", 0, 0, 0},
        {"/volumeXa", 0, 0, 0},
        {"/volume", 0, 0, 0},
        {"/tmp", 0, 0, 0},
    };
    for (auto &c : cases) {
        // vol starts at -1/-1, so a parse that returns 1 without filling a field fails the checks
        // below.
        TAVO_VOLUME vol{-1, -1};
        EXPECT_EQ(TAVOVolumePathParse(c.path, &vol), c.result) << c.path;
        if (c.result == 1) {
            EXPECT_EQ(vol.kind, c.kind) << c.path;
            EXPECT_EQ(vol.number, c.number) << c.path;
        }
    }
}

TEST(VolumePathParse, RefusesNullArguments)
{
    TAVO_VOLUME vol;
    EXPECT_EQ(TAVOVolumePathParse(nullptr, &vol), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    // A null output pointer is refused as well, even for a valid volume path.
    EXPECT_EQ(TAVOVolumePathParse("/volume1", nullptr), -1);
}

}  // namespace
