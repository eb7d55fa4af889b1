// The mail log: pages, search, export and clearing.
// Not part of this build yet: each answers the generic failure.
#include "postvane_handler.h"

void PostvaneHandler::MailLogLoad()
{
    AnswerNotAvailable(__func__);
}

void PostvaneHandler::MailLogSearch()
{
    AnswerNotAvailable(__func__);
}

void PostvaneHandler::MailLogExport()
{
    AnswerNotAvailable(__func__);
}

void PostvaneHandler::MailLogClear(const Json::Value &)
{
    AnswerNotAvailable(__func__);
}
