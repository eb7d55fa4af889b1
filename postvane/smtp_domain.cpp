// Mail domains, SMTP with its relay, and the receive protocols.
// Not part of this build yet: each answers the generic failure.
#include "postvane_handler.h"

void PostvaneHandler::LoadSMTP()
{
    AnswerNotAvailable(__func__);
}

void PostvaneHandler::SaveSMTP(const Json::Value &)
{
    AnswerNotAvailable(__func__);
}

void PostvaneHandler::LoadReceiveProtocol()
{
    AnswerNotAvailable(__func__);
}

void PostvaneHandler::SaveReceiveProtocol(const Json::Value &)
{
    AnswerNotAvailable(__func__);
}

void PostvaneHandler::EnumDomain()
{
    AnswerNotAvailable(__func__);
}

void PostvaneHandler::AddDomain(const Json::Value &)
{
    AnswerNotAvailable(__func__);
}

void PostvaneHandler::EditDomain(const Json::Value &)
{
    AnswerNotAvailable(__func__);
}

void PostvaneHandler::DeleteDomain(const Json::Value &)
{
    AnswerNotAvailable(__func__);
}
