// The MTD driver buffer that the appliance kernel reserves for flash writes.
#include <unistd.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstring>

#include "mtd_buffer.h"
#include "tavo/sdk.h"
#include "updater.h"

#undef TAVO_LOG_UNIT
#define TAVO_LOG_UNIT "updater"

namespace {

// The call exists only in the appliance's 32-bit PowerPC kernel; on any
// other architecture number 405 is another call, so a build for another
// target answers as a kernel without it.
long KernelMtdBuffer(int fAlloc)
{
#if defined(__powerpc__) && !defined(__powerpc64__)
    return syscall(405, fAlloc);
#else
    (void)fAlloc;
    errno = ENOSYS;
    return -1;
#endif
}

MtdBufferCall g_call = KernelMtdBuffer;

int MtdBuffer(int fAlloc)
{
    if (g_call(fAlloc) == 0)
        return 0;
    int e = errno;
    TAVO_LOGERR("fail to malloc mtd driver buffer, error = %d, %s", e, strerror(e));
    if (e == ENOSYS)
        return 0;
    UPDTMessageSet("Please reboot the system and upgrade immediately.");
    return -1;
}

}  // namespace

MtdBufferCall UPDTSetMtdBufferCall(MtdBufferCall call)
{
    MtdBufferCall old = g_call;
    g_call = call ? call : KernelMtdBuffer;
    return old;
}

int UPDTMtdBufferAlloc(void) { return MtdBuffer(1); }
int UPDTMtdBufferFree(void) { return MtdBuffer(0); }
