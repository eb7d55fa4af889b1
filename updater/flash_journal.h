// The journal of the flash writing as the next run reads it back.
//
// A text file of tab-separated lines:
//   version  1
//   state    writing | written | rollback
//   erasesize 0x00010000
//   fisdevice /dev/mtd7
//   old      NAME BASE SIZE DATALEN     every FIS entry as read before the update
//   plan     NAME START SIZE DATALEN MARKED   every plan entry as it is carried out
//   done     NAME                       each partition written, verified, recorded
//   end
// Numbers are hexadecimal with "0x"; a journal without its last line, or
// with any line that does not read as above, is refused.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#define UPDT_JOURNAL_FILE "journal"

struct UPDT_JOURNAL_PART {
    std::string name;
    uint32_t base = 0;
    uint32_t size = 0;
    uint32_t datalen = 0;
    bool marked = false; // plan lines only
};

struct UPDT_JOURNAL {
    std::string state;
    uint32_t eraseBlock = 0;
    std::string fisDevice;
    std::vector<UPDT_JOURNAL_PART> old;
    std::vector<UPDT_JOURNAL_PART> plan;
    std::vector<std::string> done;
};

// The journal's path in the update folder.
std::string UPDTJournalPath(void);
// Reads and checks szPath: 0, or -1 after a line naming what is wrong.
int UPDTJournalRead(const char *szPath, UPDT_JOURNAL &journal);
