// Growth and speed of the string list and string hash: how many times each
// container's block grew while N entries went in, its final size, and the
// time per operation. Lists double on growth and hashes grow their slot
// table early, so the growth counts stay near log2(N).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tavo/list.h"

namespace {

using Clock = std::chrono::steady_clock;

// Divides the elapsed time by the operation count, so 2 ms over 100,000 pushes gives 20 ns per op;
// n is never zero because main refuses counts below 1.
double NsPerOp(Clock::duration d, long n)
{
    return std::chrono::duration<double, std::nano>(d).count() / static_cast<double>(n);
}

// Builds n distinct keys: the trailing index makes each one unique, and the scrambled middle
// number breaks up their order, e.g. n = 3 gives key0_0, key14_1, key28_2.
std::vector<std::string> Keys(long n)
{
    std::vector<std::string> keys;
    keys.reserve(static_cast<size_t>(n));
    for (long i = 0; i < n; ++i)
        keys.push_back("key" + std::to_string(i * 7919 % (n * 10 + 1)) + "_" + std::to_string(i));
    return keys;
}

// Pushes every key and counts a growth whenever nSize changed across a push, then probes up to
// 2000 keys; returns 1 when allocation or a push fails or any probe misses.
int BenchList(const std::vector<std::string> &keys)
{
    PTLIBSZLIST list = TLIBCSzListAlloc(0);
    if (!list)
        return 1;
    int growths = 0;
    auto t0 = Clock::now();
    for (const std::string &k : keys) {
        int32_t before = list->nSize;
        if (TLIBCSzListPush(&list, k.c_str()) < 0) {
            TLIBCSzListFree(list);
            return 1;
        }
        growths += list->nSize != before;
    }
    auto t1 = Clock::now();
    long found = 0;
    const long probes = std::min<long>(static_cast<long>(keys.size()), 2000);
    for (long i = 0; i < probes; ++i)
        found += TLIBCSzListFind(list, keys[static_cast<size_t>(i * 31 % keys.size())].c_str()) >= 0;
    auto t2 = Clock::now();
    std::printf("list  push: %8.1f ns/op  growths %3d  block %10d bytes  (%.1f bytes/entry)\n", NsPerOp(t1 - t0, static_cast<long>(keys.size())),
                growths, list->nSize, static_cast<double>(list->nSize) / static_cast<double>(keys.size()));
    std::printf("list  find: %8.1f ns/op  (linear, %ld of %ld found)\n", NsPerOp(t2 - t1, probes), found, probes);
    TLIBCSzListFree(list);
    return found == probes ? 0 : 1;
}

// Same shape for the hash: growth of the slot table (nHash) and of the area (nSize) are counted
// apart, and every key is read back.
int BenchHash(const std::vector<std::string> &keys)
{
    PTLIBSZHASH hash = TLIBCSzHashAlloc(0);
    if (!hash)
        return 1;
    int slotGrowths = 0, areaGrowths = 0;
    auto t0 = Clock::now();
    for (const std::string &k : keys) {
        int32_t slots = hash->nHash, area = hash->nSize;
        if (TLIBCSzHashSetValue(&hash, k.c_str(), "value") < 0) {
            TLIBCSzHashFree(hash);
            return 1;
        }
        slotGrowths += hash->nHash != slots;
        areaGrowths += hash->nSize != area;
    }
    auto t1 = Clock::now();
    long found = 0;
    for (const std::string &k : keys)
        found += TLIBCSzHashGetValue(hash, k.c_str()) != nullptr;
    auto t2 = Clock::now();
    // Occupancy is the final pair count per slot as a percentage.
    std::printf("hash  set:  %8.1f ns/op  slot growths %3d  area growths %3d  slots %d  occupancy %.0f%%\n",
                NsPerOp(t1 - t0, static_cast<long>(keys.size())), slotGrowths, areaGrowths, hash->nHash,
                100.0 * hash->nPair / hash->nHash);
    std::printf("hash  get:  %8.1f ns/op  (%ld of %zu found)\n", NsPerOp(t2 - t1, static_cast<long>(keys.size())), found,
                keys.size());
    TLIBCSzHashFree(hash);
    return found == static_cast<long>(keys.size()) ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    // Without an argument 100000 is used; text strtol cannot read gives 0 and so the usage
    // message.
    const long n = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
    if (n <= 0) {
        std::fprintf(stderr, "usage: containers_bench [ENTRIES]\n");
        return 2;
    }
    std::printf("%ld entries\n", n);
    const std::vector<std::string> keys = Keys(n);
    // The bitwise or runs both benchmarks even when the list one fails, and the exit status is 1
    // if either failed.
    return BenchList(keys) | BenchHash(keys);
}
