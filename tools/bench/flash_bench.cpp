// Writing and reading back images on the simulated flash (run in the
// sandbox with the chip's devices at /dev/mtd0.. and the images in
// /images, as tools/bench/run.sh sets it up): the update's own write and
// verify, progress records included, beside a plain loop of 64 KiB
// pwrite, pread and memcmp on the same devices.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "updater.h"

namespace {

struct Image {
    const char *szDevice;
    const char *szFile;
};
constexpr Image kImages[] = {
    {"/dev/mtd0", "/images/img1"},
    {"/dev/mtd1", "/images/img8"},
    {"/dev/mtd2", "/images/img32"},
};

uint64_t SizeOf(const char *szPath)
{
    struct stat st {};
    return stat(szPath, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

void EraseAll(benchmark::State &state)
{
    state.PauseTiming();
    for (const Image &img : kImages) {
        if (TAVOMTDUnlockPartition(img.szDevice) < 0 || TAVOMTDErasePartition(img.szDevice) < 0)
            state.SkipWithError("erase failed");
    }
    state.ResumeTiming();
}

void UpdaterWriteVerify(benchmark::State &state)
{
    uint64_t total = 0;
    for (const Image &img : kImages)
        total += SizeOf(img.szFile);
    for (auto _ : state) {
        EraseAll(state);
        gTotalBytes = 2 * total;
        gDoneBytes = 0;
        for (const Image &img : kImages) {
            const uint64_t cb = SizeOf(img.szFile);
            if (UPDTCopyFile(img.szFile, img.szDevice, cb, 0x4000) != 0 ||
                UPDTVerifyFile(img.szFile, img.szDevice, cb, 0x2000) != 0)
                state.SkipWithError("write or verify failed");
        }
    }
}
BENCHMARK(UpdaterWriteVerify)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

// The same bytes with nothing but the system calls and the compare.
void PlainLoop(benchmark::State &state)
{
    constexpr size_t kBlock = 64 * 1024;
    std::vector<char> image(kBlock), back(kBlock);
    for (auto _ : state) {
        EraseAll(state);
        for (const Image &img : kImages) {
            int src = open(img.szFile, O_RDONLY | O_CLOEXEC);
            int dev = open(img.szDevice, O_RDWR | O_CLOEXEC);
            const uint64_t cb = SizeOf(img.szFile);
            bool ok = src >= 0 && dev >= 0;
            for (uint64_t at = 0; ok && at < cb; at += kBlock) {
                size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, cb - at));
                ok = pread(src, image.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n) &&
                     pwrite(dev, image.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
            }
            for (uint64_t at = 0; ok && at < cb; at += kBlock) {
                size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, cb - at));
                ok = pread(src, image.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n) &&
                     pread(dev, back.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n) &&
                     std::memcmp(image.data(), back.data(), n) == 0;
            }
            if (src >= 0)
                close(src);
            if (dev >= 0)
                close(dev);
            if (!ok)
                state.SkipWithError("plain write or compare failed");
        }
    }
}
BENCHMARK(PlainLoop)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
