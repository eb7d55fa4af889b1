#include "tavo/list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tavo/err.h"

namespace {

struct Hash {
    PTLIBSZHASH p;
    explicit Hash(int cb = 0) : p(TLIBCSzHashAlloc(cb)) {}
    Hash(const Hash &) = delete;
    Hash &operator=(const Hash &) = delete;
    ~Hash() { TLIBCSzHashFree(p); }
    PTLIBSZHASH operator->() const { return p; }
    int Set(const std::string &k, const std::string &v) { return TLIBCSzHashSetValue(&p, k.c_str(), v.c_str()); }
    const char *Get(const std::string &k) const { return TLIBCSzHashGetValue(p, k.c_str()); }
};

struct List {
    PTLIBSZLIST p = TLIBCSzListAlloc(0);
    ~List() { TLIBCSzListFree(p); }
};

// The key's 4-byte groups as big-endian numbers, summed modulo 2^32.
uint32_t KeySum(const std::string &key)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < key.size(); i += 4) {
        uint32_t group = 0;
        for (size_t j = 0; j < 4; ++j) {
            unsigned char c = i + j < key.size() ? static_cast<unsigned char>(key[i + j]) : 0;
            group = group * 256 + c;
        }
        sum += group;
    }
    return sum;
}

int Home(const std::string &key, int nHash) { return static_cast<int>(KeySum(key) % nHash); }

// Where keys land, in this order, in a table without removed keys.
std::vector<std::string> Place(const std::vector<std::string> &keys, int nHash)
{
    std::vector<std::string> slots(nHash);
    std::vector<bool> used(nHash);
    for (auto &k : keys) {
        int i = Home(k, nHash);
        while (used[i])
            i = (i + 1) % nHash;
        used[i] = true;
        slots[i] = k;
    }
    std::vector<std::string> order;
    for (int i = 0; i < nHash; ++i)
        if (used[i])
            order.push_back(slots[i]);
    return order;
}

std::vector<std::string> EnumKeys(const TLIBSZHASH *h)
{
    List l;
    EXPECT_EQ(TLIBCSzHashEnumKey(h, &l.p), h->nPair);
    std::vector<std::string> v;
    for (int i = 0; i < l.p->nItem; ++i)
        v.push_back(TLIBCSzListGet(l.p, i));
    return v;
}

bool IsTombstone(const TLIBSZHASH *h, int slot)
{
    return h->pPairs[slot].offKey == 0 && h->pPairs[slot].offVal != 0;
}

// Configuration keys as a share file has them: several share a home slot.
const std::vector<std::string> kConfKeys = {
    "workgroup",     "server string", "security",       "wins support",      "netbios name",
    "max log size",  "log level",     "hostname",       "timezone",          "language",
    "codepage",      "unix charset",  "dos charset",    "guest account",     "map to guest",
    "printcap name", "load printers", "socket options", "encrypt passwords", "passdb backend",
    "admin users",   "read only",     "browseable",     "writeable",         "path",
};

TEST(SzHash, AllocLayout)
{
    struct {
        int ask, size;
    } cases[] = {{0, 512}, {-1, 512}, {100, 512}, {600, 600}};
    for (auto &c : cases) {
        Hash h(c.ask);
        ASSERT_NE(h.p, nullptr);
        EXPECT_EQ(h->nHash, 31);
        EXPECT_EQ(h->nSize, c.size);
        EXPECT_EQ(h->nFree, c.size);
        EXPECT_EQ(h->nPair, 0);
        EXPECT_EQ(h->offNextFree, 20u + 8 * 31);
        for (int i = 0; i < 31; ++i)
            EXPECT_TRUE(h->pPairs[i].offKey == 0 && h->pPairs[i].offVal == 0);
    }
}

TEST(SzHash, KeysGoToTheirHashSlot)
{
    struct {
        const char *key;
        int slot;
    } cases[] = {
        {"", 0},
        {"A", 17},                        // 0x41000000
        {"ABCD", 9},                      // 0x41424344
        {"ABCDE", 28},                    // + 0x45000000
        {"\xFF", 19},                     // bytes are unsigned
        {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 2},  // the sum wraps
        {"abcdefgh", 25},
        {"workgroup", 2},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.key);
        Hash h;
        EXPECT_EQ(h.Set(c.key, "v"), c.slot);
        EXPECT_EQ(Home(c.key, 31), c.slot);  // the test's own sum agrees
        EXPECT_STREQ(h.Get(c.key), "v");
        // Key, then value, at the start of the string area.
        EXPECT_EQ(h->pPairs[c.slot].offKey, 268u);
        EXPECT_EQ(h->pPairs[c.slot].offVal, 268u + strlen(c.key) + 1);
    }
}

TEST(SzHash, RemovedKeysKeepCollidingKeysFindable)
{
    const std::string k1 = "key1", k2 = "key48", k3 = "key56", k4 = "key64";
    for (auto &k : {k1, k2, k3, k4})
        ASSERT_EQ(Home(k, 31), 17) << k;

    Hash h;
    EXPECT_EQ(h.Set(k1, "one"), 17);
    EXPECT_EQ(h.Set(k2, "two"), 18);
    EXPECT_EQ(h.Set(k3, "three"), 19);

    TLIBCErrSet(ERR_SUCCESS);
    EXPECT_STREQ(TLIBCSzHashRemoveKey(h.p, k2.c_str()), "two");
    EXPECT_EQ(TLIBCErrGet(), ERR_SUCCESS);
    EXPECT_TRUE(IsTombstone(h.p, 18));
    EXPECT_EQ(h->nPair, 2);
    EXPECT_EQ(h.Get(k2), nullptr);
    EXPECT_EQ(TLIBCSzHashRemoveKey(h.p, k2.c_str()), nullptr);
    EXPECT_STREQ(h.Get(k3), "three");  // found past the removed key

    // An existing key beyond the hole is replaced where it is.
    EXPECT_EQ(h.Set(k3, "THREE"), 19);
    EXPECT_EQ(h->nPair, 2);
    // A new key takes the first hole met.
    EXPECT_EQ(h.Set(k4, "four"), 18);
    EXPECT_EQ(h->nPair, 3);

    // A hole at the home slot itself is not taken; the probe from the next
    // slot decides.
    EXPECT_STREQ(TLIBCSzHashRemoveKey(h.p, k1.c_str()), "one");
    EXPECT_EQ(h.Set(k2, "two again"), 20);
    EXPECT_EQ(EnumKeys(h.p), (std::vector<std::string>{k4, k3, k2}));
    EXPECT_EQ(h.Get(k1), nullptr);
    EXPECT_STREQ(h.Get(k2), "two again");
    EXPECT_STREQ(h.Get(k3), "THREE");
    EXPECT_STREQ(h.Get(k4), "four");
}

TEST(SzHash, ValueReplacementReusesOrAppends)
{
    Hash h;
    int slot = h.Set("user", "medium");
    ASSERT_GE(slot, 0);
    struct {
        const char *value;
        bool reused;
    } steps[] = {
        {"MEDIUM", true},   // same length
        {"short", true},    // shorter
        {"shorts", false},  // longer than what is stored now
        {"a-much-longer-value", false},
        {"", true},
    };
    for (auto &s : steps) {
        SCOPED_TRACE(s.value);
        uint32_t off = h->pPairs[slot].offVal, next = h->offNextFree;
        int32_t nFree = h->nFree;
        EXPECT_EQ(h.Set("user", s.value), slot);
        EXPECT_STREQ(h.Get("user"), s.value);
        EXPECT_EQ(h->nPair, 1);
        if (s.reused) {
            EXPECT_EQ(h->pPairs[slot].offVal, off);
            EXPECT_EQ(h->nFree, nFree);
        } else {
            EXPECT_EQ(h->pPairs[slot].offVal, next);
            EXPECT_EQ(h->nFree, nFree - static_cast<int32_t>(strlen(s.value) + 1));
        }
    }
}

TEST(SzHash, SlotTableGrowsAtThreeQuartersInSlotOrder)
{
    Hash h;
    // One key is removed on the way: it must not come back.
    ASSERT_GE(h.Set("removed", "x"), 0);
    ASSERT_NE(TLIBCSzHashRemoveKey(h.p, "removed"), nullptr);
    for (int i = 0; i < 24; ++i) {
        ASSERT_GE(h.Set(kConfKeys[i], "v" + std::to_string(i)), 0);
        EXPECT_EQ(h->nHash, 31) << "keys: " << i + 1;
    }
    std::vector<std::string> first(kConfKeys.begin(), kConfKeys.begin() + 24);
    std::vector<std::string> order31 = Place(first, 31);
    EXPECT_EQ(EnumKeys(h.p), order31);

    // 7 of 31 slots free is below a quarter: the next key grows the table
    // and the old keys go in again in slot order, then the new one.
    ASSERT_GE(h.Set(kConfKeys[24], "v24"), 0);
    EXPECT_EQ(h->nHash, 119);
    EXPECT_EQ(h->nPair, 25);
    std::vector<std::string> rebuilt = order31;
    rebuilt.push_back(kConfKeys[24]);
    EXPECT_EQ(EnumKeys(h.p), Place(rebuilt, 119));
    // Insertion order would have given another order.
    ASSERT_NE(Place(rebuilt, 119), Place(kConfKeys, 119));
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(h.Get(kConfKeys[i]), "v" + std::to_string(i));
    EXPECT_EQ(h.Get("removed"), nullptr);
}

TEST(SzHash, SlotCountSequence)
{
    // 31 -> 119 when a key is set while 24 are present, 119 -> 471 at 90.
    Hash h;
    std::vector<int> grewAt;
    int32_t nHash = h->nHash;
    for (int i = 0; i < 120; ++i) {
        ASSERT_GE(h.Set("k" + std::to_string(i), "v"), 0);
        if (h->nHash != nHash) {
            grewAt.push_back(i);  // keys present before this one
            nHash = h->nHash;
        }
    }
    EXPECT_EQ(grewAt, (std::vector<int>{24, 90}));
    EXPECT_EQ(h->nHash, 471);
    for (int i = 0; i < 120; ++i)
        EXPECT_STREQ(h.Get("k" + std::to_string(i)), "v");

    // A longer value for a present key applies the same rule.
    Hash g;
    for (int i = 0; i < 24; ++i)
        ASSERT_GE(g.Set("k" + std::to_string(i), "v"), 0);
    ASSERT_EQ(g->nHash, 31);
    ASSERT_GE(g.Set("k0", "longer"), 0);
    EXPECT_EQ(g->nHash, 119);
    EXPECT_EQ(g->nPair, 24);
    EXPECT_STREQ(g.Get("k0"), "longer");
}

TEST(SzHash, StringAreaGrowth)
{
    const std::string v60(60, 'v');
    struct {
        const char *what;
        std::string lastValue;
        int32_t nSize, nFree;
    } cases[] = {
        // 7 pairs of 64 bytes leave 64: 63 more fit without growth...
        {"fits", std::string(59, 'w'), 512, 1},
        // ...64 do not (free must exceed the need): 512 + 64 + 24 * (512 / 7).
        {"grows", v60, 512 + 64 + 24 * 73, 512 + 64 + 24 * 73 - 8 * 64},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        Hash h;
        for (int i = 0; i < 7; ++i)
            ASSERT_GE(h.Set("k" + std::to_string(i), v60), 0);
        ASSERT_EQ(h->nFree, 64);
        ASSERT_GE(h.Set("k7", c.lastValue), 0);
        EXPECT_EQ(h->nSize, c.nSize);
        EXPECT_EQ(h->nFree, c.nFree);
        EXPECT_EQ(h->nHash, 31);
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(h.Get("k" + std::to_string(i)), v60);
        EXPECT_EQ(h.Get("k7"), c.lastValue);
    }

    // With no pair yet the need itself stands in for a pair's size.
    Hash h;
    std::string big(600, 'b');
    ASSERT_EQ(h.Set("k", big), Home("k", 31));
    EXPECT_EQ(h->nSize, 512 + 603 + 31 * 603);
    EXPECT_EQ(h.Get("k"), big);
}

TEST(SzHash, StoredStringsMayComeFromTheHashItself)
{
    Hash h;
    std::string big(500, 'b');
    ASSERT_GE(h.Set("k1", big), 0);
    // Both calls grow the block that their arguments point into.
    int32_t nSize = h->nSize;
    ASSERT_GE(TLIBCSzHashSetValue(&h.p, "k2", h.Get("k1")), 0);
    ASSERT_NE(h->nSize, nSize);
    EXPECT_EQ(h.Get("k2"), big);

    std::string key(6000, 'k');
    ASSERT_GE(h.Set("k3", key), 0);
    nSize = h->nSize;
    ASSERT_GE(TLIBCSzHashSetValue(&h.p, h.Get("k3"), h.Get("k3")), 0);
    ASSERT_NE(h->nSize, nSize);
    EXPECT_EQ(h.Get(key), key);
    EXPECT_EQ(h.Get("k1"), big);
}

TEST(SzHash, RemoveAllLeavesRemovedMarks)
{
    Hash h;
    for (int i = 0; i < 10; ++i)
        ASSERT_GE(h.Set(kConfKeys[i], "v"), 0);
    int32_t nSize = h->nSize;
    TLIBCSzHashRemoveAll(h.p);
    EXPECT_EQ(h->nPair, 0);
    EXPECT_EQ(h->nFree, nSize);
    EXPECT_EQ(h->offNextFree, 268u);
    EXPECT_EQ(h->nHash, 31);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(h.Get(kConfKeys[i]), nullptr);
        EXPECT_TRUE(IsTombstone(h.p, Home(kConfKeys[i], 31)));
    }
    EXPECT_EQ(EnumKeys(h.p), std::vector<std::string>{});

    // Its home slot is a removed mark, so "workgroup" goes to the first
    // keyless slot after it (removed "log level").
    ASSERT_EQ(Home("workgroup", 31), 2);
    ASSERT_EQ(Home("log level", 31), 3);
    EXPECT_EQ(h.Set("workgroup", "again"), 3);
    EXPECT_STREQ(h.Get("workgroup"), "again");
    EXPECT_EQ(h->offNextFree, 268u + 10 + 6);
}

TEST(SzHash, EnumKey)
{
    Hash h;
    List l;
    ASSERT_EQ(TLIBCSzListPush(&l.p, "already"), 0);
    EXPECT_EQ(TLIBCSzHashEnumKey(h.p, &l.p), 0);
    EXPECT_EQ(l.p->nItem, 1);

    for (int i = 0; i < 5; ++i)
        ASSERT_GE(h.Set(kConfKeys[i], "v"), 0);
    EXPECT_EQ(TLIBCSzHashEnumKey(h.p, nullptr), 5);
    EXPECT_EQ(TLIBCSzHashEnumKey(h.p, &l.p), 5);
    EXPECT_EQ(l.p->nItem, 6);  // appended after what was there
    EXPECT_STREQ(TLIBCSzListGet(l.p, 0), "already");

    PTLIBSZLIST none = nullptr;
    TLIBCErrSet(ERR_SUCCESS);
    EXPECT_EQ(TLIBCSzHashEnumKey(h.p, &none), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(TLIBCSzHashEnumKey(nullptr, &l.p), -1);
}

TEST(SzHash, NullArguments)
{
    Hash h;
    ASSERT_GE(h.Set("k", "v"), 0);
    PTLIBSZHASH none = nullptr;
    TLIBCErrSet(ERR_SUCCESS);
    EXPECT_EQ(TLIBCSzHashSetValue(nullptr, "k", "v"), -1);
    EXPECT_EQ(TLIBCSzHashSetValue(&none, "k", "v"), -1);
    EXPECT_EQ(TLIBCSzHashSetValue(&h.p, nullptr, "v"), -1);
    EXPECT_EQ(TLIBCSzHashSetValue(&h.p, "k", nullptr), -1);
    EXPECT_EQ(TLIBCSzHashGetValue(nullptr, "k"), nullptr);
    EXPECT_EQ(TLIBCSzHashGetValue(h.p, nullptr), nullptr);
    // Set and get record nothing.
    EXPECT_EQ(TLIBCErrGet(), ERR_SUCCESS);
    EXPECT_EQ(TLIBCSzHashRemoveKey(nullptr, "k"), nullptr);
    EXPECT_EQ(TLIBCSzHashRemoveKey(h.p, nullptr), nullptr);
    TLIBCSzHashRemoveAll(nullptr);
    TLIBCSzHashFree(nullptr);
    EXPECT_STREQ(h.Get("k"), "v");
    EXPECT_EQ(h->nPair, 1);
}

}  // namespace
