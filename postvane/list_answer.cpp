// The list answers with their placeholder row.
#include "list_answer.h"

namespace postvane {

void SetListItems(Json::Value &response, const Json::Value &items, const Json::Value &placeholder)
{
    if (items.empty()) {
        response["items"] = placeholder;
        response["total"] = 1;
        return;
    }
    response["items"] = items;
    response["total"] = items.size();
}

}  // namespace postvane
