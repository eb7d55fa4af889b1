/* The list answers of the settings pages (domains, block lists, white
 * list): "items" is the array of the entries and "total" their number;
 * an empty list is answered with one placeholder entry, not wrapped in an
 * array, and "total" 1, since the pages expect one empty row. */
#ifndef POSTVANE_LIST_ANSWER_H
#define POSTVANE_LIST_ANSWER_H

#include <json/value.h>

namespace postvane {

/* items: an array. */
void SetListItems(Json::Value &response, const Json::Value &items, const Json::Value &placeholder);

}  // namespace postvane

#endif
