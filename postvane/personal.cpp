// Forwarding and auto-reply of one account.
// Not part of this build yet: each answers the generic failure.
#include "postvane_handler.h"

void PostvaneHandler::PersonalLoad()
{
    AnswerNotAvailable(__func__);
}

void PostvaneHandler::PersonalSet(const Json::Value &)
{
    AnswerNotAvailable(__func__);
}
