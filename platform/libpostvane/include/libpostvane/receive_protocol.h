// The mail-receiving protocols POP3, POP3S, IMAP and IMAPS, as Dovecot's
// protocol list and listeners in the package's Dovecot configuration.
#ifndef LIBPOSTVANE_RECEIVE_PROTOCOL_H
#define LIBPOSTVANE_RECEIVE_PROTOCOL_H

#include <array>

#include "libpostvane/types.h"

class ReceiveProtocol {
public:
    // Reads the stored switches (all off when none are stored). 0, or -1.
    int load();
    bool getProtocol(Protocol p) const;
    // -1 for a value that is no Protocol.
    int setProtocol(Protocol p, bool on);
    // Stores the switches set since load over the stored ones, atomically
    // under the package lock. 0, or -1.
    int save();

private:
    std::array<bool, 4> on_{};
    std::array<int, 4> set_{-1, -1, -1, -1};  // -1 unchanged, else 0/1
};

#endif
