// The overview: service state, queue length and traffic statistics.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "libpostvane/mail_log.h"
#include "libpostvane/smtp.h"
#include "libpostvane/spam_filter.h"
#include "mail_queue.h"
#include "postvane_handler.h"
#include "statistic_value.h"
#include "tavo/conf.h"

namespace {

// The overview's warning when the user home service is off: the mail
// server delivers into the users' home folders.
constexpr const char *kInfoConf = "/etc/tavoinfo.conf";

// A period of the charts: only these four; anything else is refused
// rather than handed to the mail log.
std::optional<TimeScale> ParseTimeScale(const std::string &text)
{
    switch (std::strtol(text.c_str(), nullptr, 10)) {
    case DAY:
        return DAY;
    case WEEK:
        return WEEK;
    case MONTH:
        return MONTH;
    case HALF_YEAR:
        return HALF_YEAR;
    default:
        return std::nullopt;
    }
}

// The status members; 0, or -1 with the error set and no member written.
int ServerStatusLoad(PostvaneHandler &handler, Json::Value &response)
{
    SMTP smtp;
    SpamFilter filter;
    long queue = -1;
    if (smtp.load() < 0) {
        TAVO_LOGERR("smtp load fail");
    } else if (filter.load() < 0) {
        TAVO_LOGERR("spam filter load fail");
    } else if ((queue = postvane::GetMailQueueStatus()) < 0) {
        TAVO_LOGERR("get queue status fail");
    } else {
        response["smtp_enable"] = smtp.isEnabled();
        response["relay_enable"] = smtp.isRelayEnabled();
        response["spam_enable"] = filter.isSpamassinEnabled();
        response["dnsbl_enable"] = filter.isDNSBLEnabled();
        response["grey_enable"] = filter.isGreyListEnable();
        response["queue_status"] = static_cast<Json::Int64>(queue);
        return 0;
    }
    handler.SetError(response, "common", "error_system");
    return -1;
}

// "statistic" of the period that ends at endTime, one object per bucket:
// message counts, or (bytes) kilobytes texts. 0, or -1.
int StatisticGet(PostvaneHandler &handler, Json::Value &response, const std::string &scaleText, time_t endTime,
                 bool bytes)
{
    const std::optional<TimeScale> scale = ParseTimeScale(scaleText);
    if (!scale) {
        TAVO_LOGERR("Invalid time scale (%s)", scaleText.c_str());
        handler.SetError(response, "common", "error_system");
        return -1;
    }
    MailLog log;
    if (log.error() != 0) {
        TAVO_LOGERR("mail log init fail");
        return -1;
    }
    Statistic stat;
    const int rc = bytes ? log.getBandwidthStatistic(stat, endTime, *scale)
                         : log.getQuantityStatistic(stat, endTime, *scale);
    if (rc < 0) {
        TAVO_LOGERR("getQuantityStatistic fail");
        handler.SetError(response, "common", "error_system");
        return -1;
    }
    Json::Value buckets(Json::arrayValue);
    // Never more objects than the log filled.
    for (size_t i = 0; i < static_cast<size_t>(*scale); ++i) {
        if (i >= stat.inbound.size() || i >= stat.outbound.size() || (!bytes && i >= stat.bounce.size()))
            break;
        Json::Value bucket(Json::objectValue);
        if (bytes) {
            bucket["inbound"] = postvane::KilobytesText(stat.inbound[i]);
            bucket["outbound"] = postvane::KilobytesText(stat.outbound[i]);
        } else {
            bucket["inbound"] = postvane::CountValue(stat.inbound[i]);
            bucket["outbound"] = postvane::CountValue(stat.outbound[i]);
            bucket["bounce"] = postvane::CountValue(stat.bounce[i]);
        }
        buckets.append(bucket);
    }
    response["statistic"] = buckets;
    return 0;
}

}  // namespace

void PostvaneHandler::OverviewInfoGet()
{
    const long type = std::strtol(Web().In("type", "0").c_str(), nullptr, 10);
    Json::Value response(Json::objectValue);
    if (TLIBCFileCheckKeyValue(kInfoConf, "userHomeEnable", "yes", 0) == 0) {
        SetError(response, "warning", "err_enable_homes");
        SetSuccess(response, false);
        PrintResponse(response, "");
        return;
    }
    bool ok = ServerStatusLoad(*this, response) == 0;
    if (!ok) {
        TAVO_LOGERR("ServerStatusLoad fail");
    } else if (type != 0) {
        // Traffic volume of the period that ends at "time" (0: now).
        time_t end = static_cast<time_t>(std::strtoll(Web().In("time", "0").c_str(), nullptr, 10));
        if (end == 0)
            end = time(nullptr);
        ok = StatisticGet(*this, response, Web().In("scale", "24"), end, true) == 0;
        if (!ok)
            TAVO_LOGERR("BandwidthStatisticGet fail");
    } else {
        ok = StatisticGet(*this, response, Web().In("scale", "24"), time(nullptr), false) == 0;
        if (!ok)
            TAVO_LOGERR("QuantityStatisticGet fail");
    }
    SetSuccess(response, ok);
    PrintResponse(response, "");
}
