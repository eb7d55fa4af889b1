// The overview: service state, queue length and traffic statistics.
// Not part of this build yet: each answers the generic failure.
#include "postvane_handler.h"

void PostvaneHandler::OverviewInfoGet()
{
    AnswerNotAvailable(__func__);
}
