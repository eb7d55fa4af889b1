// The spam filter switches, DNS block lists and the white list.
// Not part of this build yet: each answers the generic failure.
#include "postvane_handler.h"

void PostvaneHandler::SpamFilterLoad()
{
    AnswerNotAvailable(__func__);
}

void PostvaneHandler::SpamFilterSave(const Json::Value &)
{
    AnswerNotAvailable(__func__);
}

void PostvaneHandler::DNSBListLoad()
{
    AnswerNotAvailable(__func__);
}

void PostvaneHandler::DNSBAdd(const Json::Value &)
{
    AnswerNotAvailable(__func__);
}

void PostvaneHandler::DNSBEdit(const Json::Value &)
{
    AnswerNotAvailable(__func__);
}

void PostvaneHandler::DNSBDel(const Json::Value &)
{
    AnswerNotAvailable(__func__);
}

void PostvaneHandler::WhiteListLoad()
{
    AnswerNotAvailable(__func__);
}

void PostvaneHandler::WhiteListAdd(const Json::Value &)
{
    AnswerNotAvailable(__func__);
}

void PostvaneHandler::WhiteListEdit(const Json::Value &)
{
    AnswerNotAvailable(__func__);
}

void PostvaneHandler::WhiteListDel(const Json::Value &)
{
    AnswerNotAvailable(__func__);
}
