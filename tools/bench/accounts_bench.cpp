// The user cache on an appliance with many users (run in the sandbox over
// the fixture that tools/bench/run.sh makes): a lookup from the kept cache
// beside getpwnam(3) of the same name in the same files, the first lookup
// that builds the cache, and TAVOUserSet of one user.
#include <pwd.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>

#include "tavo/user.h"

namespace {

// A user in the middle of the files.
constexpr const char *kName = "user05000";

void UserGetCached(benchmark::State &state)
{
    PTAVOUSER pUser = nullptr;
    if (TAVOUserGet(kName, &pUser) != 0)
        state.SkipWithError("TAVOUserGet failed");
    for (auto _ : state) {
        if (TAVOUserGet(kName, &pUser) != 0)
            state.SkipWithError("TAVOUserGet failed");
    }
    TAVOUserFree(pUser);
}
BENCHMARK(UserGetCached)->Unit(benchmark::kMicrosecond);

void Getpwnam(benchmark::State &state)
{
    for (auto _ : state) {
        if (!getpwnam(kName))
            state.SkipWithError("getpwnam failed");
    }
}
BENCHMARK(Getpwnam)->Unit(benchmark::kMicrosecond);

// The cache is gone: the lookup builds it from the account files.
void FirstLookup(benchmark::State &state)
{
    PTAVOUSER pUser = nullptr;
    for (auto _ : state) {
        unlink("/tmp/.db.user.name.2668");
        if (TAVOUserGet(kName, &pUser) != 0)
            state.SkipWithError("TAVOUserGet failed");
    }
    TAVOUserFree(pUser);
}
BENCHMARK(FirstLookup)->Unit(benchmark::kMillisecond)->Iterations(3);

// One user's description changes: the cache, then every account file.
void UserSetOne(benchmark::State &state)
{
    PTAVOUSER pUser = nullptr;
    if (TAVOUserGet(kName, &pUser) != 0) {
        state.SkipWithError("TAVOUserGet failed");
        return;
    }
    PTAVOMRESULT pResult = TAVOMResultAlloc();
    long n = 0;
    for (auto _ : state) {
        std::string fullname = "changed " + std::to_string(++n);
        pUser->szFullname = fullname.data();
        const char *rgszOld[] = {kName};
        const TAVOUSER *rgpUser[] = {pUser};
        if (TAVOUserSet(rgszOld, rgpUser, 1, &pResult) != 0)
            state.SkipWithError("TAVOUserSet failed");
    }
    TAVOMResultFree(pResult);
    TAVOUserFree(pUser);
}
BENCHMARK(UserSetOne)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
