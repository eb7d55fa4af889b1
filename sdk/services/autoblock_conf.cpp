// The auto-block rule: three keys of the system information file.
#include <sys/file.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/internal/api_guard.h"
#include "core/internal/named_lock_guard.h"
#include "core/internal/sz_container.h"
#include "tavo/autoblock.h"
#include "tavo/conf.h"
#include "tavo/lock.h"
#include "tavo/log.h"
#include "tavo/netservice.h"

using namespace tavo;

namespace {

// The same value is passed to both NamedLockGuards below, the shared one and the exclusive one.
constexpr int kLockSeconds = 5;

// Each row ties a key in the file to a TAVOAUTOBLOCK field, through a member pointer, and to that
// field's cap. Get and Set both loop over this table, so a new row reaches both.
struct RuleKey {
    const char *szKey;
    int32_t TAVOAUTOBLOCK::*field;
    int32_t cap;
};

constexpr RuleKey kRuleKeys[] = {
    {TAVO_AUTOBLOCK_KEY_ATTEMPTS, &TAVOAUTOBLOCK::attempts, 9999},
    {TAVO_AUTOBLOCK_KEY_ATTEMPT_MIN, &TAVOAUTOBLOCK::attemptMin, 9999999},
    {TAVO_AUTOBLOCK_KEY_EXPIRE_DAY, &TAVOAUTOBLOCK::expireDay, 9999},
};

// A decimal value, capped; a negative one (taken as unsigned) too.
int32_t RuleValue(const char *szValue, int32_t cap)
{
    // The number is parsed without checking where it ends: "12x" gives 12 and "abc" gives 0.
    // Out-of-range values become the cap: "-1" or "20000" with cap 9999 gives 9999.
    long long v = std::strtoll(szValue, nullptr, 10);
    return v < 0 || v > cap ? cap : static_cast<int32_t>(v);
}

void LogLockFailed()
{
    TAVO_LOGERR("TLIBCFileLock() failed!! file=[%s], tavoerr=[0x%04X]", TAVO_INFO_CONF, TLIBCErrGet());
}

}  // namespace

extern "C" {

// Reads the three keys under a shared, non-blocking lock, which is released when the lambda
// returns. *pRule is written only after every step succeeds, and a missing key reads as 0.
int TAVOAutoBlockConfGet(TAVOAUTOBLOCK *pRule)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pRule))
        return -1;
    return CallNoThrow(-1, [&] {
        SzListPtr wanted(TLIBCSzListAlloc(512));
        SzHashPtr hash(TLIBCSzHashAlloc(512));
        if (!wanted || !hash) {
            TAVO_LOGERR("Out of memory!!");
            TAVO_SETERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        for (const RuleKey &k : kRuleKeys) {
            if (WithAddress(wanted, [&](PTLIBSZLIST *pp) { return TLIBCSzListPush(pp, k.szKey); }) < 0)
                return -1;
        }
        NamedLockGuard lock(TLIB_LOCK_TAVOINFO | LOCK_SH | LOCK_NB, kLockSeconds, TLIB_LOCK_TAVOINFO);
        if (!lock.Held()) {
            LogLockFailed();
            return -1;
        }
        if (WithAddress(hash, [&](PTLIBSZHASH *pp) {
                return TLIBCFileGetKeys(TAVO_INFO_CONF, wanted.get(), pp, "=");
            }) < 0) {
            TAVO_LOGERR("TLIBCFileGetKeys() failed!! szFile=[%s], tavoerr=[0x%04X]", TAVO_INFO_CONF,
                        TLIBCErrGet());
            return -1;
        }
        TAVOAUTOBLOCK rule{};
        for (const RuleKey &k : kRuleKeys) {
            const char *szValue = TLIBCSzHashGetValue(hash.get(), k.szKey);
            // A key missing from the file becomes 0; a present one goes through RuleValue's cap.
            rule.*k.field = szValue ? RuleValue(szValue, k.cap) : 0;
        }
        *pRule = rule;
        return 0;
    });
}

// Reads the stored rule first, so only fields that differ are written back. Values are written as
// given, and any above a cap is capped only when read again.
int TAVOAutoBlockConfSet(const TAVOAUTOBLOCK *pRule)
{
    if (TAVO_BAD_ARG(TAVO_NULL != pRule))
        return -1;
    return CallNoThrow(-1, [&] {
        TAVOAUTOBLOCK old{};
        // TAVOAutoBlockConfGet takes and releases its own shared lock before the exclusive lock
        // below is requested.
        if (TAVOAutoBlockConfGet(&old) < 0) {
            TAVO_LOGERR("Fail to get original auto block configuration from %s, tavoerr=[0x%04X]",
                        TAVO_INFO_CONF, TLIBCErrGet());
            return -1;
        }
        SzHashPtr changed(TLIBCSzHashAlloc(512));
        if (!changed) {
            TAVO_LOGERR("Out of memory!!");
            TAVO_SETERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        for (const RuleKey &k : kRuleKeys) {
            if (pRule->*k.field == old.*k.field)
                continue;
            std::string value = std::to_string(pRule->*k.field);
            if (WithAddress(changed, [&](PTLIBSZHASH *pp) {
                    return TLIBCSzHashSetValue(pp, k.szKey, value.c_str());
                }) < 0)
                return -1;
        }
        NamedLockGuard lock(TLIB_LOCK_TAVOINFO | LOCK_EX | LOCK_NB, kLockSeconds, TLIB_LOCK_TAVOINFO);
        if (!lock.Held()) {
            LogLockFailed();
            return -1;
        }
        if (TLIBCFileSetKeys(TAVO_INFO_CONF, changed.get(), nullptr, TAVO_INFO_FORMAT) < 0) {
            TAVO_LOGERR("TLIBCFileSetKeys() failed!! szFile=[%s], tavoerr=[0x%04X]", TAVO_INFO_CONF,
                        TLIBCErrGet());
            return -1;
        }
        // The keys are already written at this point, yet a failed FTP reload still makes Set
        // return -1.
        return TLIBNetService(TLIB_NETSERVICE_FTP, TLIB_NETSERVICE_RELOAD) < 0 ? -1 : 0;
    });
}

}  // extern "C"
