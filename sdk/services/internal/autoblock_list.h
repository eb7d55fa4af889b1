// The records of the auto-block deny list (layout in tavo/autoblock.h) and
// the walk over the live ones.
#ifndef TAVO_SERVICES_INTERNAL_AUTOBLOCK_LIST_H
#define TAVO_SERVICES_INTERNAL_AUTOBLOCK_LIST_H

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string_view>

#include "tavo/autoblock.h"

namespace tavo {

using DenyRecord = std::array<unsigned char, TAVO_AUTOBLOCK_RECORD_SIZE>;

// The record's fields; the address stops at its first NUL.
uint32_t DenyRecordTime(const unsigned char *rec);
std::string_view DenyRecordIP(const unsigned char *rec);
// A record of the time and the address, which must fit the field with
// its terminator (shorter than TAVO_AUTOBLOCK_IP_SIZE).
DenyRecord DenyRecordMake(uint32_t time, std::string_view ip);

// Hands every live record of the list open at fd (expiry days as the
// rule's, checked against now) to fn, in file order, mapping the file
// read-only in windows of 4096 records. False when mapping failed
// (ERR_MMAP_FAILED, logged) or fn returned false.
bool DenyListWalk(int fd, int32_t expireDay, time_t now, const std::function<bool(const unsigned char *rec)> &fn);

}  // namespace tavo

#endif
