// Whether a text is an IPv4 address a host can be given.
#include <cstring>

#include "tavo/log.h"
#include "tavo/net.h"

namespace {

// The decimal number (1 to 3 digits) at sz into value; sz moves past it.
bool Number(const char *&sz, unsigned &value)
{
    value = 0;
    int digits = 0;
    for (; *sz >= '0' && *sz <= '9'; ++sz) {
        if (++digits > 3)
            return false;
        value = value * 10 + static_cast<unsigned>(*sz - '0');
    }
    return digits > 0;
}

bool Usable(const char *sz)
{
    unsigned parts[4];
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && *sz++ != '.')
            return false;
        if (!Number(sz, parts[i]) || parts[i] > 255)
            return false;
    }
    return *sz == '\0' && parts[0] >= 1 && parts[0] <= 223 && parts[0] != 127;
}

}  // namespace

extern "C" int TAVONetIsIP(const char *szText)
{
    if (szText && Usable(szText))
        return 1;
    TAVO_SETERR(ERR_INVALID_NETNAME);
    return 0;
}
