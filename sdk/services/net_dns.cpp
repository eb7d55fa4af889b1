// The static DNS server.
#include <string>

#include "core/internal/api_guard.h"
#include "core/internal/file_rewrite.h"
#include "tavo/conf.h"
#include "tavo/log.h"
#include "tavo/net.h"

using namespace tavo;

namespace {

constexpr const char *kResolvStatic = "/etc/resolv.conf.static";

}  // namespace

extern "C" int TAVONetDNSSet(const char *szDns)
{
    if (!szDns || TAVONetIsIP(szDns) != 1) {
        TavoLogBadArgument(TAVO_LOG_UNIT, __LINE__, "FALSE != checkDNSIp(szDNS)");
        return -1;
    }
    return CallNoThrow(-1, [&] {
        // Written whole through a temporary file: the resolver never sees
        // a file without its server.
        FileRewrite file(kResolvStatic);
        if (!file.OpenOrNew() || !file.Write(std::string("nameserver\t") + szDns + "\n") || !file.Commit())
            return -1;
        return TLIBCINFOSetKeyValue("dns_mode", "static") == 0 ? 0 : -1;
    });
}
