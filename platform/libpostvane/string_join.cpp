// Joining of string lists.
#include "libpostvane/types.h"

// The separator goes only between items: {"a","b","c"} with ", " gives "a, b, c"; an empty list
// gives "".
std::string StringJoin(const std::vector<std::string> &list, const std::string &separator)
{
    std::string joined;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i)
            joined += separator;
        joined += list[i];
    }
    return joined;
}
