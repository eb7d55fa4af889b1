/* The length of the mail queue, from the mail server's queue tool. */
#ifndef POSTVANE_MAIL_QUEUE_H
#define POSTVANE_MAIL_QUEUE_H

#include <string_view>

namespace postvane {

/* Runs the queue tool's listing ("postqueue -p" of the package) without a
 * shell, its output read through a pipe, and gives the count of its last
 * line, the summary; -1 (logged) when the tool cannot be started or
 * prints nothing. The tool's exit status is not looked at. */
long GetMailQueueStatus();

/* The count of a summary line ("-- 12 Kbytes in 3 Requests."): its fifth
 * field between single spaces, read as a decimal number; 0 when there is
 * no fifth field ("Mail queue is empty"). */
long QueueCountOfSummary(std::string_view line);

}  // namespace postvane

#endif
