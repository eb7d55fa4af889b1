// Library error mapping and copying records out of the library's pages.
#include "core/internal/bdb_library.h"

#include <errno.h>
#include <syslog.h>

#include <cstring>

#include "tavo/log.h"
#include "tavo/str.h"

namespace tavo {

namespace {

// Short operation name for log lines; "?" for a value outside the enum.
const char *OpName(BdbOp op)
{
    switch (op) {
    case BdbOp::Get: return "get";
    case BdbOp::Put: return "put";
    case BdbOp::Del: return "del";
    case BdbOp::Seq: return "seq";
    case BdbOp::Close: return "close";
    }
    return "?";
}

// EIO and EINTR map the same way for every operation, and ENOSPC counts only for writing
// operations. Example: Get with ENOSPC gives ERR_BDB_GET_FAILED.
TAVOERR CodeOf(BdbOp op, int err)
{
    if (err == EIO)
        return ERR_DISK_IO_FAILED;
    if (err == EINTR)
        return ERR_INTERRUPTED;
    bool fWrites = op == BdbOp::Put || op == BdbOp::Del || op == BdbOp::Close;
    if (err == ENOSPC && fWrites)
        return ERR_NOT_ENOUGH_SPACE;
    switch (op) {
    case BdbOp::Get:
    case BdbOp::Seq: return ERR_BDB_GET_FAILED;
    case BdbOp::Put: return ERR_BDB_SET_FAILED;
    case BdbOp::Del: return ERR_BDB_DELETE_FAILED;
    case BdbOp::Close: return err == EROFS ? ERR_VOLUME_READ_ONLY : ERR_UNKNOWN;
    }
    return ERR_UNKNOWN;
}

}  // namespace

void RecordBdbFailure(BdbOp op, const char *szUnit, int line)
{
    // errno is captured first, since syslog and TLIBCErrSetEx may change it. It is restored at the
    // end so callers still see the library's value.
    int err = errno;
    syslog(LOG_ERR, "%s:%d errno=%d/%m, db->%s failed.", szUnit, line, err, OpName(op));
    TLIBCErrSetEx(CodeOf(op, err), szUnit, line);
    errno = err;
}

bool CopyOutRecordBytes(const void *pData, size_t cb, bool fUnscramble, void **ppBuf,
                        size_t *pcbBuf)
{
    // One extra byte is requested for the NUL at pOut[cb], while *pcbBuf reports only cb.
    if (TLIBCCheckAndRealloc(ppBuf, pcbBuf, cb + 1) < 0)
        return false;
    auto *pOut = static_cast<uint8_t *>(*ppBuf);
    if (cb > 0)
        memcpy(pOut, pData, cb);
    // Unscrambled in place, with input and output being the same buffer.
    if (fUnscramble && !ScrambleRecordValue(pOut, cb, pOut))
        return false;
    pOut[cb] = 0;
    *pcbBuf = cb;
    return true;
}

}  // namespace tavo
