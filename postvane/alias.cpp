// Mail aliases and their members.
// Not part of this build yet: each answers the generic failure.
#include "postvane_handler.h"

void PostvaneHandler::AliasLoad()
{
    AnswerNotAvailable(__func__);
}

void PostvaneHandler::AliasMemberLoad()
{
    AnswerNotAvailable(__func__);
}

void PostvaneHandler::AliasExtAddrLoad()
{
    AnswerNotAvailable(__func__);
}

void PostvaneHandler::ApplyAliasInfo(const Json::Value &)
{
    AnswerNotAvailable(__func__);
}

void PostvaneHandler::AliasDelete(const Json::Value &)
{
    AnswerNotAvailable(__func__);
}
