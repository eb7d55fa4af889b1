// Records and enumerations shared by the mail library's classes.
#ifndef LIBPOSTVANE_TYPES_H
#define LIBPOSTVANE_TYPES_H

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

enum MemberType { USER = 0, GROUP = 1, ALIAS = 2, EXTADDR = 3 };

// One member of an alias: a local user, a local group, another alias or
// an external address.
struct MemberInfo {
    std::string strName;
    MemberType type = USER;
    bool operator==(const MemberInfo &other) const = default;
};

enum DNSBType { RBL = 0, RHSBL = 1 };

// A DNS block-list server: RBL lists client addresses, RHSBL sender
// domains.
struct DNSB {
    std::string strServerName;
    DNSBType type = RBL;
    bool operator==(const DNSB &other) const = default;
};

enum Protocol { POP3 = 0, POP3S = 1, IMAP = 2, IMAPS = 3 };

enum MailStatus { STATUS_SENT = 0, STATUS_RECEIVE = 1, STATUS_BOUNCE = 2, STATUS_RESENT = 3 };

// One mail log record. date is log_time broken down in local time.
struct MailLogInfo {
    std::string strMessageID;
    std::string strQueueID;
    time_t log_time = 0;
    struct tm date {};
    int32_t mailSize = 0;  // bytes
    MailStatus status = STATUS_SENT;
    std::string strMailTo;
    std::string strMailFrom;
};

// Traffic per bucket, oldest bucket first.
struct Statistic {
    std::vector<uint64_t> inbound;
    std::vector<uint64_t> outbound;
    std::vector<uint64_t> bounce;
};

// A statistics period; the value is its number of buckets.
enum TimeScale { DAY = 24, WEEK = 7, MONTH = 30, HALF_YEAR = 6 };

// The strings joined with separator between them ("" for none).
std::string StringJoin(const std::vector<std::string> &list, const std::string &separator);

#endif
