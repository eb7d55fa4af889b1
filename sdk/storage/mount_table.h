// Walks the kernel's mount table entry by entry.
#pragma once

#include <mntent.h>

#include <cstdio>
#include <string_view>

#include "tavo/storage.h"

namespace tavo::storage {

// Layered mounts are never reported by the storage queries.
inline bool IsLayered(const mntent &m) { return std::string_view(m.mnt_type) == "aufs"; }

inline bool OptionsBegin(const mntent &m, std::string_view prefix)
{
    return std::string_view(m.mnt_opts).substr(0, prefix.size()) == prefix;
}

// The table read; tests of the parser point it at a copied table.
inline const char *&MountTablePath()
{
    static const char *path = TAVO_MOUNTS;
    return path;
}

// Calls fn(entry) for every entry in table order; false when the table
// cannot be opened (errno tells why).
template <typename Fn>
bool ForEachMount(Fn &&fn)
{
    FILE *fp = setmntent(MountTablePath(), "r");
    if (!fp)
        return false;
    mntent entry;
    char buf[4096];
    while (getmntent_r(fp, &entry, buf, sizeof(buf)))
        fn(entry);
    endmntent(fp);
    return true;
}

}  // namespace tavo::storage
