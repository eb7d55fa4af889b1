// Helpers around the process-wide error state.
#ifndef TAVO_INTERNAL_ERR_STATE_H
#define TAVO_INTERNAL_ERR_STATE_H

#include "tavo/err.h"

namespace tavo {

// The recorded source unit for "%s" in "[0x%04X %s:%d]": "" when nothing
// was recorded, as printf must not be given null.
inline const char *ErrFileText()
{
    const char *sz = TLIBCErrGetFile();
    return sz ? sz : "";
}

// Puts the error state back as it was on scope exit, for functions whose
// own failures must not replace the caller's last recorded one.
class ErrStateKeeper {
public:
    ErrStateKeeper() : code_(TLIBCErrGet()), szFile_(TLIBCErrGetFile()), line_(TLIBCErrGetLine()) {}
    ~ErrStateKeeper() { TLIBCErrSetEx(code_, szFile_, line_); }
    ErrStateKeeper(const ErrStateKeeper &) = delete;
    ErrStateKeeper &operator=(const ErrStateKeeper &) = delete;

private:
    TAVOERR code_;
    const char *szFile_;
    int line_;
};

}  // namespace tavo

#endif
