/*
 * Checks that a string list block is its own stored record. TLIBCListDBPack returns a copy that is
 * byte-identical to the block, offsets included. TLIBCListDBUnpack validates a record at any
 * address against the size it is given and returns a new, working list. Records whose header,
 * offsets or final byte do not agree are refused with ERR_FORMAT_ERROR, and bad arguments are
 * refused with ERR_BAD_PARAMETERS. Lists, packed copies and unpacked copies are all released with
 * free().
 */
#include "tavo/list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tavo/err.h"

namespace {

// Owns any of these blocks and releases it with free(). Copying is deleted so that one block is
// never freed twice.
struct Block {
    void *p;
    explicit Block(void *q) : p(q) {}
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    ~Block() { free(p); }
    PTLIBSZLIST list() const { return static_cast<PTLIBSZLIST>(p); }
};

// An entry whose offset equals offpchEnd points at the shared last byte and is shown as "<empty>".
std::vector<std::string> Items(const TLIBSZLIST *l)
{
    std::vector<std::string> v;
    for (int i = 0; i < l->nItem; ++i)
        v.push_back(l->offpszItem[i] == l->offpchEnd ? "<empty>" : TLIBCSzListGet(l, i));
    return v;
}

// A list with empty entries, a removed string and an overwritten one,
// grown once.
PTLIBSZLIST SampleList()
{
    // Inserting at index 2 into an empty list creates empty entries 0 and 1. The pushed-and-popped
    // "gone" leaves dead bytes behind. After 40 pushes (indices 3 to 42), inserting at nItem + 1
    // leaves entry 43 empty and puts "last" at 44. Setting index 3 replaces "member-0", so
    // "member-7" sits at index 10.
    PTLIBSZLIST l = TLIBCSzListAlloc(0);
    EXPECT_EQ(TLIBCSzListInsert(&l, 2, "two"), 2);
    EXPECT_EQ(TLIBCSzListPush(&l, "gone"), 3);
    EXPECT_STREQ(TLIBCSzListPop(l), "gone");
    for (int i = 0; i < 40; ++i)
        EXPECT_GE(TLIBCSzListPush(&l, ("member-" + std::to_string(i)).c_str()), 0);
    EXPECT_EQ(TLIBCSzListInsert(&l, l->nItem + 1, "last"), 44);
    EXPECT_EQ(TLIBCSzListSet(&l, 3, "m0"), 3);
    // 1024 shows that the block grew once from the 512 minimum.
    EXPECT_EQ(l->nSize, 1024);
    return l;
}

TEST(ListDBPack, PackedListReadsBackAtAnotherAddress)
{
    Block list(SampleList());
    PTLIBSZLIST l = list.list();
    auto expect = Items(l);
    ASSERT_EQ(expect[0], "<empty>");
    ASSERT_EQ(expect[43], "<empty>");

    Block packed(TLIBCListDBPack(l, l->nSize));
    ASSERT_NE(packed.p, nullptr);
    // The stored form is the block itself, offsets and all.
    EXPECT_EQ(memcmp(packed.p, l, static_cast<size_t>(l->nSize)), 0);

    // As a database hands it back: at an odd address in a buffer of its own.
    std::vector<char> record(static_cast<size_t>(l->nSize) + 1);
    // Offsetting by one byte gives an address that is not aligned for the header fields, and
    // unpacking must still read it.
    memcpy(record.data() + 1, packed.p, static_cast<size_t>(l->nSize));
    Block back(TLIBCListDBUnpack(reinterpret_cast<const TAVOPACKEDLIST *>(record.data() + 1),
                                 l->nSize));
    ASSERT_NE(back.p, nullptr);
    PTLIBSZLIST u = back.list();
    EXPECT_EQ(Items(u), expect);
    EXPECT_EQ(u->nFree, l->nFree);
    EXPECT_EQ(TLIBCSzListFind(u, "member-7"), 10);

    // And it stays a working list.
    list.p = nullptr;
    TLIBCSzListFree(l);
    for (int i = 0; i < 100; ++i)
        ASSERT_GE(TLIBCSzListPush(reinterpret_cast<PTLIBSZLIST *>(&back.p), "more"), 0);
    u = back.list();
    EXPECT_GT(u->nSize, 1024);
    expect.resize(expect.size() + 100, "more");
    EXPECT_EQ(Items(u), expect);
}

// The size must equal the list's nSize exactly, which is 512 here. Sizes of 0, -1, 511 and 513 are
// refused, and so is a null list.
TEST(ListDBPack, PackRefusals)
{
    Block list(TLIBCSzListAlloc(0));
    ASSERT_EQ(TLIBCSzListPush(reinterpret_cast<PTLIBSZLIST *>(&list.p), "a"), 0);
    struct {
        const TLIBSZLIST *l;
        int cb;
    } cases[] = {{nullptr, 512}, {list.list(), 0}, {list.list(), -1},
                 {list.list(), 511}, {list.list(), 513}};
    for (auto &c : cases) {
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(TLIBCListDBPack(c.l, c.cb), nullptr) << c.cb;
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS) << c.cb;
    }
}

// Each case damages one copy of a valid record, and unpacking must refuse it with
// ERR_FORMAT_ERROR. The given size must equal nSize, nItem and nFree must agree with the index and
// the free area, and the last byte must be '\0'. Every entry offset must also lie between
// offpchEndOfFree and offpchEnd.
TEST(ListDBPack, UnpackRefusesDamagedBlocks)
{
    Block list(SampleList());
    const int cb = list.list()->nSize;
    const uint32_t endOfFree = list.list()->offpchEndOfFree;

    struct {
        const char *what;
        int cbGiven;  // 0: the block's own size
        std::function<void(TLIBSZLIST *)> damage;
    } cases[] = {
        {"size below nSize", cb - 1, nullptr},
        {"size above nSize", cb + 1, nullptr},
        {"shorter than a header", 16, nullptr},
        {"header only", 24, [](TLIBSZLIST *l) { l->nSize = 24; }},
        {"nSize", 0, [](TLIBSZLIST *l) { l->nSize -= 4; }},
        {"negative nItem", 0, [](TLIBSZLIST *l) { l->nItem = -1; }},
        {"nItem beyond the block", 0, [](TLIBSZLIST *l) { l->nItem = 0x10000000; }},
        {"nItem larger by one", 0, [](TLIBSZLIST *l) { l->nItem += 1; }},
        {"nFree", 0, [](TLIBSZLIST *l) { l->nFree += 4; }},
        {"negative nFree", 0, [](TLIBSZLIST *l) { l->nFree = -8; }},
        {"offpchEnd", 0, [](TLIBSZLIST *l) { l->offpchEnd -= 1; }},
        {"last byte", 0, [](TLIBSZLIST *l) { reinterpret_cast<char *>(l)[l->nSize - 1] = 'x'; }},
        {"end of free past the block", 0,
         [](TLIBSZLIST *l) { l->offpchEndOfFree = static_cast<uint32_t>(l->nSize + 8); }},
        {"end of free inside the index", 0, [](TLIBSZLIST *l) { l->offpchEndOfFree = 30; }},
        {"entry past the block", 0,
         [](TLIBSZLIST *l) { l->offpszItem[5] = static_cast<uint32_t>(l->nSize + 100); }},
        {"entry on the block end", 0,
         [](TLIBSZLIST *l) { l->offpszItem[5] = static_cast<uint32_t>(l->nSize); }},
        {"entry in the header", 0, [](TLIBSZLIST *l) { l->offpszItem[5] = 0; }},
        {"entry in free space", 0,
         [endOfFree](TLIBSZLIST *l) { l->offpszItem[5] = endOfFree - 1; }},
        {"entry far off", 0, [](TLIBSZLIST *l) { l->offpszItem[0] = 0xFFFFFFF0u; }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> record(static_cast<size_t>(cb) + 16);
        memcpy(record.data(), list.p, static_cast<size_t>(cb));
        auto *l = reinterpret_cast<TLIBSZLIST *>(record.data());
        if (c.damage)
            c.damage(l);
        TLIBCErrSet(ERR_SUCCESS);
        // A cbGiven of 0 selects the block's real size, so only the damaged field is wrong.
        EXPECT_EQ(TLIBCListDBUnpack(l, c.cbGiven ? c.cbGiven : cb), nullptr);
        EXPECT_EQ(TLIBCErrGet(), ERR_FORMAT_ERROR);
    }

    // Sound edge values pass: the lowest and the highest valid offsets.
    std::vector<char> record(static_cast<size_t>(cb));
    memcpy(record.data(), list.p, static_cast<size_t>(cb));
    auto *l = reinterpret_cast<TLIBSZLIST *>(record.data());
    // These are the two bounds of the valid range. An entry at offpchEnd reads as the empty
    // string, as checked below.
    l->offpszItem[5] = l->offpchEndOfFree;
    l->offpszItem[6] = l->offpchEnd;
    Block ok(TLIBCListDBUnpack(l, cb));
    ASSERT_NE(ok.p, nullptr);
    EXPECT_STREQ(TLIBCSzListGet(ok.list(), 6), "");

    // An empty list of the smallest size is sound too.
    Block empty(TLIBCSzListAlloc(0));
    Block emptyBack(TLIBCListDBUnpack(empty.list(), 512));
    ASSERT_NE(emptyBack.p, nullptr);
    EXPECT_EQ(emptyBack.list()->nItem, 0);

    TLIBCErrSet(ERR_SUCCESS);
    EXPECT_EQ(TLIBCListDBUnpack(nullptr, 512), nullptr);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    // A size of 0 is an argument error, not a format error, even for a record that is otherwise
    // valid.
    EXPECT_EQ(TLIBCListDBUnpack(l, 0), nullptr);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
}

}  // namespace
