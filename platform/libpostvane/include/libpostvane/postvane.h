// The mail server configuration library of the Postvane package.
#ifndef LIBPOSTVANE_POSTVANE_H
#define LIBPOSTVANE_POSTVANE_H

#include "libpostvane/alias.h"
#include "libpostvane/domain.h"
#include "libpostvane/mail_log.h"
#include "libpostvane/package.h"
#include "libpostvane/personal.h"
#include "libpostvane/receive_protocol.h"
#include "libpostvane/smtp.h"
#include "libpostvane/spam_filter.h"
#include "libpostvane/types.h"

#endif
