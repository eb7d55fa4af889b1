// Where the Postvane package lives. Every file the library reads or writes
// lies under this folder: the appliance's package folder unless a tool or
// a test points the library elsewhere before constructing any object.
#ifndef LIBPOSTVANE_PACKAGE_H
#define LIBPOSTVANE_PACKAGE_H

#include <string>

inline constexpr const char *kPostvanePackageRoot = "/var/packages/Postvane/target";

class PostvanePackage {
public:
    // The package folder; kPostvanePackageRoot until SetRoot is called.
    static std::string Root();
    // Points the library at another package folder (absolute path).
    static void SetRoot(const std::string &root);
};

#endif
