/* The platform SDK: everything its programs call. */
#ifndef TAVO_SDK_H
#define TAVO_SDK_H

#include "tavo/err.h"
#include "tavo/log.h"
#include "tavo/list.h"
#include "tavo/str.h"
#include "tavo/unicode.h"
#include "tavo/crypt.h"
#include "tavo/proc.h"
#include "tavo/lock.h"
#include "tavo/fileutil.h"
#include "tavo/conf.h"
#include "tavo/bdb.h"
#include "tavo/plugin.h"
#include "tavo/user.h"
#include "tavo/group.h"
#include "tavo/share.h"
#include "tavo/storage.h"
#include "tavo/eventlog.h"
#include "tavo/net.h"
#include "tavo/netservice.h"
#include "tavo/notify.h"
#include "tavo/autoblock.h"
#include "tavo/backup.h"
#include "tavo/connsecurity.h"
#include "tavo/service.h"
#include "tavo/schedule.h"
#include "tavo/timeconf.h"
#include "tavo/hardware.h"
#include "tavo/power.h"

#endif
