// Scratch folders and container handles for the configuration-file tests.
#ifndef TAVO_TESTS_CONF_FIXTURE_H
#define TAVO_TESTS_CONF_FIXTURE_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tavo/conf.h"
#include "tavo/err.h"
#include "tavo/list.h"
#include "harness/host_util.h"

namespace conftest {

namespace fs = std::filesystem;

struct HashFree {
    void operator()(PTLIBSZHASH p) const { TLIBCSzHashFree(p); }
};
struct ListFree {
    void operator()(PTLIBSZLIST p) const { TLIBCSzListFree(p); }
};

// A hash or list owned by the test; Addr() for the functions that may move it.
template <class T, class Free>
class Owned {
public:
    explicit Owned(T *p) : p_(p) {}
    ~Owned() { Free()(p_); }
    Owned(Owned &&other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    T *Get() const { return p_; }
    T **Addr() { return &p_; }
    T *operator->() const { return p_; }

private:
    T *p_;
};
using Hash = Owned<TLIBSZHASH, HashFree>;
using List = Owned<TLIBSZLIST, ListFree>;

inline Hash MakeHash(std::initializer_list<std::pair<const char *, const char *>> pairs)
{
    Hash h(TLIBCSzHashAlloc(0));
    for (auto &[k, v] : pairs)
        TLIBCSzHashSetValue(h.Addr(), k, v);
    return h;
}

// Keys of a hash in slot order, the order in which files receive them.
inline std::vector<std::string> SlotOrder(const TLIBSZHASH *pHash)
{
    List l(TLIBCSzListAlloc(0));
    TLIBCSzHashEnumKey(pHash, l.Addr());
    std::vector<std::string> keys;
    for (int i = 0; i < l->nItem; ++i)
        keys.emplace_back(TLIBCSzListGet(l.Get(), i));
    return keys;
}

// A fresh folder per test, removed afterwards.
class ConfFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir_.empty());
        TLIBCErrSet(ERR_SUCCESS);
    }

    std::string Path(const std::string &name = "test.conf") const { return tmp_ / name; }
    std::string Write(const std::string &content, const std::string &name = "test.conf") const
    {
        tavo_test::WriteFile(dir_ / name, content);
        return Path(name);
    }
    std::string Read(const std::string &name = "test.conf") const { return tavo_test::ReadFile(dir_ / name); }
    // Every name in the folder, sorted: shows temporary files left behind.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (auto &e : fs::directory_iterator(dir_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Moves the file's times into the past so that a rewrite shows.
    void Age(const std::string &name = "test.conf") const
    {
        struct timespec ts[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, Path(name).c_str(), ts, 0), 0);
    }
    time_t MTime(const std::string &name = "test.conf") const
    {
        struct stat st {};
        stat(Path(name).c_str(), &st);
        return st.st_mtime;
    }

    tavo_test::TempDir tmp_;
    const fs::path &dir_ = tmp_.Path();
};

}  // namespace conftest

#endif
