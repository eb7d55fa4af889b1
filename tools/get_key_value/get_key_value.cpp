// get_key_value FILE KEY: prints the value of KEY in the key-value file
// FILE. Exit status 0 when the key has a value, 1 when it has none, 2 on
// bad usage or an unreadable file.
#include <cstdio>
#include <string>

#include "tavo/sdk.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s FILE KEY\n", argv[0]);
        return 2;
    }
    int len = TLIBCFileGetKeyValue(argv[1], argv[2], nullptr, 0, 0);
    if (len < 0)
        return 2;
    if (len == 0)
        return 1;
    std::string value(static_cast<size_t>(len), '\0');
    if (TLIBCFileGetKeyValue(argv[1], argv[2], value.data(), len, 0) != len)
        return 2;
    printf("%s\n", value.c_str());
    return 0;
}
