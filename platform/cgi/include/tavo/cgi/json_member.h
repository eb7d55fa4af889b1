/* Reading members of a JSON request by name. A member that is missing or
 * of another type reads as the default: a handler never has to check
 * types and nothing here throws. */
#ifndef TAVO_CGI_JSON_MEMBER_H
#define TAVO_CGI_JSON_MEMBER_H

#include <json/value.h>

#include <cstdint>
#include <string>

namespace tavo::cgi {

/* The string member name of obj, or def. */
std::string JsonString(const Json::Value &obj, const char *name, const std::string &def = "");
/* The boolean member, or def (a string "true" is not a boolean). */
bool JsonBool(const Json::Value &obj, const char *name, bool def = false);
/* The integer member when it fits a 32-bit int, or def (3.5 and "3" are
 * not integers). */
int JsonInt(const Json::Value &obj, const char *name, int def = 0);
/* The integer member when it fits a 64-bit int, or def. */
std::int64_t JsonInt64(const Json::Value &obj, const char *name, std::int64_t def = 0);
/* The array member, or an empty array. */
const Json::Value &JsonArray(const Json::Value &obj, const char *name);
/* The object member, or an empty object. */
const Json::Value &JsonObject(const Json::Value &obj, const char *name);

}  // namespace tavo::cgi

#endif
