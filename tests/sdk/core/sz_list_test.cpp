/*
 * Tests the string list, a single block whose layout is also its stored form. A 24-byte header
 * holds nSize, nItem, nFree, fMode, offpchEndOfFree and offpchEnd. A 4-byte offset per entry
 * follows and grows upward, while the strings are stored downward from the end, and nFree is the
 * gap between them. Calls that may grow the block take a pointer to the list pointer and replace
 * the block through it. fMode (unsorted, byte-sorted or case-insensitive unicode-sorted) decides
 * where inserts and sets place strings, which searches are allowed, and how TLIBCSzListOr detects
 * presence.
 */
#include "tavo/list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tavo/err.h"
#include "tavo/unicode.h"

namespace {

// Expectation lists use null for an empty entry. Fill turns it into a gap and Expect turns it into
// "<empty>".
constexpr const char *kEmpty = nullptr;  // an empty entry in expectations

// Owns one block. The functions that take &l.p may swap in a grown block, and the destructor frees
// whichever block is current.
struct List {
    PTLIBSZLIST p = nullptr;
    explicit List(int cb = 0) : p(TLIBCSzListAlloc(cb)) {}
    explicit List(PTLIBSZLIST q) : p(q) {}
    List(const List &) = delete;
    List &operator=(const List &) = delete;
    ~List() { TLIBCSzListFree(p); }
    PTLIBSZLIST operator->() const { return p; }
};

// An empty entry stores no bytes of its own and points at the last byte of the block, which is
// always '\0'.
bool IsEmptyEntry(const TLIBSZLIST *l, int i) { return l->offpszItem[i] == l->offpchEnd; }

// Entries as texts; empty entries as "<empty>".
std::vector<std::string> Items(const TLIBSZLIST *l)
{
    std::vector<std::string> v;
    for (int i = 0; i < l->nItem; ++i)
        v.push_back(IsEmptyEntry(l, i) ? "<empty>" : TLIBCSzListGet(l, i));
    return v;
}

// Maps null to "<empty>" so that expectations compare directly with the output of Items.
std::vector<std::string> Expect(std::initializer_list<const char *> items)
{
    std::vector<std::string> v;
    for (const char *s : items)
        v.push_back(s ? s : "<empty>");
    return v;
}

// The accounting that growth, packing and every size figure rely on.
void CheckLayout(const TLIBSZLIST *l)
{
    // The rules every valid block keeps. The block is at least 512 bytes, and its last byte is
    // offpchEnd and holds '\0'. nFree equals offpchEndOfFree minus the 24-byte header minus 4
    // bytes per entry, and every entry offset lies between offpchEndOfFree and offpchEnd.
    SCOPED_TRACE("layout");
    ASSERT_GE(l->nSize, 512);
    EXPECT_EQ(l->offpchEnd, static_cast<uint32_t>(l->nSize - 1));
    EXPECT_EQ(reinterpret_cast<const char *>(l)[l->nSize - 1], '\0');
    EXPECT_LE(l->offpchEndOfFree, static_cast<uint32_t>(l->nSize));
    EXPECT_EQ(l->nFree, static_cast<int64_t>(l->offpchEndOfFree) - 24 - 4 * l->nItem);
    EXPECT_GE(l->nFree, 0);
    for (int i = 0; i < l->nItem; ++i) {
        EXPECT_GE(l->offpszItem[i], l->offpchEndOfFree) << i;
        EXPECT_LE(l->offpszItem[i], l->offpchEnd) << i;
    }
}

// Builds an unsorted list; kEmpty items become empty entries.
void Fill(List &l, const std::vector<const char *> &items)
{
    // Consecutive nulls are counted, and the next string is inserted that many places past the
    // end, which leaves that many empty entries before it. For example, {"c", null, "a"} inserts
    // "c" at 0 and "a" at 2.
    int gap = 0;
    for (const char *s : items) {
        if (!s) {
            ++gap;
            continue;
        }
        ASSERT_GE(TLIBCSzListInsert(&l.p, l->nItem + gap, s), 0);
        gap = 0;
    }
    // Popping removes only the last entry, so the empties before it stay. The bytes of "x" stay
    // used until the block is compacted.
    if (gap) {  // trailing empties: place a string past them, then drop it
        ASSERT_GE(TLIBCSzListInsert(&l.p, l->nItem + gap, "x"), 0);
        ASSERT_NE(TLIBCSzListPop(l.p), nullptr);
    }
}

// Any request below 512, including a negative one, gives a 512-byte block. An empty block has no
// offsets, so nFree is the size minus the 24-byte header.
TEST(SzList, AllocSizes)
{
    struct {
        int ask, size;
    } cases[] = {{0, 512}, {-8, 512}, {100, 512}, {512, 512}, {513, 513}, {4096, 4096}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.ask);
        List l(c.ask);
        ASSERT_NE(l.p, nullptr);
        EXPECT_EQ(l->nSize, c.size);
        EXPECT_EQ(l->nItem, 0);
        EXPECT_EQ(l->nFree, c.size - 24);
        EXPECT_EQ(l->fMode, OP_UNSORTED);
        EXPECT_EQ(l->offpchEndOfFree, static_cast<uint32_t>(c.size));
        CheckLayout(l.p);
    }
}

// The block is the stored record: fields at fixed offsets, strings downward
// from the end, the first one ending on the shared last byte.
TEST(SzList, BlockLayoutIsTheRecordForm)
{
    // "ab" takes 3 bytes, 509 to 511, ending on the shared last byte. "xyz" takes 4 bytes, 505 to
    // 508. The two offsets cost 8, so nFree is 488 - 7 - 8 = 473.
    List l;
    ASSERT_EQ(TLIBCSzListPush(&l.p, "ab"), 0);
    ASSERT_EQ(TLIBCSzListPush(&l.p, "xyz"), 1);
    int32_t raw[8];
    memcpy(raw, l.p, sizeof raw);
    EXPECT_EQ(raw[0], 512);            // nSize
    EXPECT_EQ(raw[1], 2);              // nItem
    EXPECT_EQ(raw[2], 488 - 7 - 8);    // nFree
    EXPECT_EQ(raw[3], 0);              // fMode
    EXPECT_EQ(raw[4], 512 - 3 - 4);    // offpchEndOfFree
    EXPECT_EQ(raw[5], 511);            // offpchEnd
    EXPECT_EQ(raw[6], 509);            // "ab" ends on the last byte
    EXPECT_EQ(raw[7], 505);
    EXPECT_EQ(memcmp(reinterpret_cast<char *>(l.p) + 505, "xyz\0ab\0", 7), 0);
}

// Inserting at 3 into an empty list costs 2 bytes for "x" and 4 offsets of 4 bytes each. The empty
// entries read as "", but searching for "" does not match them.
TEST(SzList, InsertBeyondTheEndLeavesEmptyEntries)
{
    List l;
    ASSERT_EQ(TLIBCSzListInsert(&l.p, 3, "x"), 3);
    EXPECT_EQ(Items(l.p), Expect({kEmpty, kEmpty, kEmpty, "x"}));
    EXPECT_EQ(l->nFree, 488 - 2 - 16);
    for (int i = 0; i < 3; ++i)
        EXPECT_STREQ(TLIBCSzListGet(l.p, i), "");
    CheckLayout(l.p);

    // Searches skip empty entries.
    EXPECT_EQ(TLIBCSzListFind(l.p, ""), -1);
    EXPECT_EQ(TLIBCSzListCaseFind(l.p, ""), -1);
    EXPECT_EQ(TLIBCSzListFind(l.p, "x"), 3);

    // With nItem at 4, inserting at 5 leaves entry 4 empty. Inserting at 1 shifts every later
    // entry up by one.
    ASSERT_EQ(TLIBCSzListInsert(&l.p, 5, "y"), 5);
    ASSERT_EQ(TLIBCSzListInsert(&l.p, 1, "w"), 1);
    EXPECT_EQ(Items(l.p), Expect({kEmpty, "w", kEmpty, kEmpty, "x", kEmpty, "y"}));
    CheckLayout(l.p);
}

// Push returns the new last index, Unshift returns 0, and Insert returns the index it was given.
// Pushing "" stores a real empty string, which a search does find, unlike an empty entry.
TEST(SzList, UnsortedInsertPushUnshift)
{
    List l;
    struct {
        std::function<int(PTLIBSZLIST *)> op;
        int ret;
    } steps[] = {
        {[](PTLIBSZLIST *pp) { return TLIBCSzListPush(pp, "b"); }, 0},
        {[](PTLIBSZLIST *pp) { return TLIBCSzListPush(pp, "d"); }, 1},
        {[](PTLIBSZLIST *pp) { return TLIBCSzListUnshift(pp, "a"); }, 0},
        {[](PTLIBSZLIST *pp) { return TLIBCSzListInsert(pp, 2, "c"); }, 2},
        {[](PTLIBSZLIST *pp) { return TLIBCSzListPush(pp, ""); }, 4},
        {[](PTLIBSZLIST *pp) { return TLIBCSzListInsert(pp, 5, "e"); }, 5},
    };
    for (auto &s : steps)
        EXPECT_EQ(s.op(&l.p), s.ret);
    EXPECT_EQ(Items(l.p), Expect({"a", "b", "c", "d", "", "e"}));
    EXPECT_EQ(TLIBCSzListFind(l.p, ""), 4);
    CheckLayout(l.p);
}

// A push needs the string, its terminator and one 4-byte offset. When nFree is smaller than that,
// the block doubles. Growth also compacts the strings, so the popped string's bytes are dropped
// while the empty entry at index 0 survives. An exact fit (nFree equal to need) does not grow.
TEST(SzList, GrowthDoublesAndKeepsEntriesInOrder)
{
    List l;
    std::vector<std::string> expect;
    // An empty entry and a removed entry ride along through every growth.
    ASSERT_EQ(TLIBCSzListInsert(&l.p, 1, "first"), 1);
    expect = {"<empty>", "first"};
    ASSERT_EQ(TLIBCSzListPush(&l.p, "removed-later"), 2);
    ASSERT_STREQ(TLIBCSzListPop(l.p), "removed-later");

    std::vector<int> sizes{512};
    for (int i = 0; i < 300; ++i) {
        std::string s = "entry-" + std::to_string(i) + std::string(i % 17, 'x');
        int32_t nFree = l->nFree, nSize = l->nSize;
        int64_t need = static_cast<int64_t>(s.size()) + 1 + 4;
        ASSERT_EQ(TLIBCSzListPush(&l.p, s.c_str()), static_cast<int>(expect.size()));
        expect.push_back(s);
        if (nFree < need) {
            // Grown exactly once per step here, to twice the size, with the
            // strings compacted: the removed one is gone.
            EXPECT_EQ(l->nSize, 2 * nSize);
            sizes.push_back(l->nSize);
        } else {
            EXPECT_EQ(l->nSize, nSize);
            EXPECT_EQ(l->nFree, nFree - need);
        }
        CheckLayout(l.p);
    }
    EXPECT_EQ(Items(l.p), expect);
    EXPECT_TRUE(IsEmptyEntry(l.p, 0));
    EXPECT_EQ(sizes, (std::vector<int>{512, 1024, 2048, 4096, 8192}));

    // Since the last growth only live strings use bytes: the removed one
    // was dropped, the empty entry takes none.
    int64_t live = 0;
    for (size_t i = 1; i < expect.size(); ++i)
        live += static_cast<int64_t>(expect[i].size()) + 1;
    EXPECT_EQ(l->nSize - static_cast<int64_t>(l->offpchEndOfFree), live);
}

// Removing frees the 4-byte offset but not the 401 string bytes. The 99-character push needs 104
// bytes against 78 free, so the block doubles to 1024 and only "keep" (5 bytes) and the new string
// (100 bytes) remain.
TEST(SzList, GrowthRightAfterDoublingCompactsExactly)
{
    List l;
    ASSERT_EQ(TLIBCSzListPush(&l.p, "keep"), 0);
    ASSERT_EQ(TLIBCSzListPush(&l.p, std::string(400, 'd').c_str()), 1);
    ASSERT_NE(TLIBCSzListRemove(l.p, 1), nullptr);  // its 401 bytes stay used
    EXPECT_EQ(l->nFree, 488 - 5 - 4 - 401);
    // 100 bytes do not fit into 78: one doubling, and the dead bytes go.
    ASSERT_EQ(TLIBCSzListPush(&l.p, std::string(99, 'n').c_str()), 1);
    EXPECT_EQ(l->nSize, 1024);
    EXPECT_EQ(l->nFree, 1024 - 24 - 8 - 5 - 100);
    EXPECT_EQ(Items(l.p), Expect({"keep", std::string(99, 'n').c_str()}));
    CheckLayout(l.p);
}

// The push needs 3005 bytes. A 1024 block has 1000 usable and a 2048 block has 2024, so doubling
// repeats until 4096.
TEST(SzList, OneLargeStringDoublesUntilItFits)
{
    List l;
    std::string big(3000, 'b');
    ASSERT_EQ(TLIBCSzListPush(&l.p, big.c_str()), 0);
    EXPECT_EQ(l->nSize, 4096);
    EXPECT_EQ(TLIBCSzListGet(l.p, 0), big);
    CheckLayout(l.p);
}

// The argument points into the block that growth replaces, so the string must still arrive intact.
TEST(SzList, InsertedStringMayComeFromTheListItself)
{
    List l;
    std::string s(300, 's');
    ASSERT_EQ(TLIBCSzListPush(&l.p, s.c_str()), 0);
    // Needs growth: the source string lives in the block being replaced.
    ASSERT_EQ(TLIBCSzListPush(&l.p, TLIBCSzListGet(l.p, 0)), 1);
    EXPECT_EQ(l->nSize, 1024);
    EXPECT_EQ(Items(l.p), (std::vector<std::string>{s, s}));
    // The argument here is a temporary std::string, so it lies outside the block.
    ASSERT_EQ(TLIBCSzListSet(&l.p, 0, (TLIBCSzListGet(l.p, 1) + std::string(400, 't')).c_str()), 0);
    // Entry 0 now holds 700 characters, more than the 300 of entry 1. Its bytes are stored anew
    // while the source still lies inside the list.
    ASSERT_EQ(TLIBCSzListSet(&l.p, 1, TLIBCSzListGet(l.p, 0)), 1);
    EXPECT_EQ(TLIBCSzListGet(l.p, 1), s + std::string(400, 't'));
    CheckLayout(l.p);
}

// In a byte-sorted list the index is ignored and the place comes from byte order, so "B" precedes
// "a" and "" comes first. Tracing the returns: "m" goes to 0, "z" to 1, "a" to 0, and the second
// "m" to 1, ahead of the equal one. Then "B" goes to 0, "n" to 4, "" to 0 and "zz" to 7.
TEST(SzList, SortedInsertIgnoresTheIndexAndKeepsDuplicates)
{
    struct {
        int idx;
        const char *s;
        int ret;
    } steps[] = {
        {0, "m", 0},  {0, "z", 1},   {9, "a", 0}, {1, "m", 1},  // before the equal one
        {2, "B", 0},  {50, "n", 4}, {0, "", 0},  {7, "zz", 7},
    };
    List l;
    ASSERT_EQ(TLIBCSzListSort(l.p, OP_SORTED), 0);
    for (auto &s : steps)
        EXPECT_EQ(TLIBCSzListInsert(&l.p, s.idx, s.s), s.ret) << s.s;
    EXPECT_EQ(Items(l.p), Expect({"", "B", "a", "m", "m", "n", "z", "zz"}));
    CheckLayout(l.p);
}

// Case is ignored when ordering, and a string equal apart from case goes before the existing one.
// So "A" lands before "b", and then "a" lands before "A".
TEST(SzList, UnicodeSortedInsertUsesCaseInsensitiveOrder)
{
    struct {
        const char *s;
        int ret;
    } steps[] = {{"b", 0}, {"A", 0}, {"a", 0}, {"C", 3}, {"émile", 4}, {"Zed", 5}};
    List l;
    ASSERT_EQ(TLIBCSzListSort(l.p, OP_UNICODE_SORTED), 0);
    for (auto &s : steps)
        EXPECT_EQ(TLIBCSzListInsert(&l.p, 99, s.s), s.ret) << s.s;
    EXPECT_EQ(Items(l.p), Expect({"a", "A", "b", "C", "émile", "Zed"}));
}

// Find is allowed in the unsorted and byte-sorted modes, and CaseFind in the unsorted and unicode
// modes. Each refuses the other sorted mode. Both refusal and not-found return -1, so kRefused
// tells them apart through the error code. Sorting drops the trailing empty entry, which leaves
// "Bob" at 0 in byte order and "alice" at 0 in unicode order.
TEST(SzList, FindAndCaseFindByMode)
{
    const int kRefused = -100;  // -1 with ERR_BAD_PARAMETERS
    struct {
        LIST_SORT_OP mode;
        const char *want;
        int find, caseFind;
    } cases[] = {
        {OP_UNSORTED, "Bob", 1, 1},
        {OP_UNSORTED, "bob", -1, 1},
        {OP_UNSORTED, "carol", -1, -1},
        {OP_SORTED, "Bob", 0, kRefused},
        {OP_SORTED, "alice", 1, kRefused},
        {OP_SORTED, "ALICE", -1, kRefused},
        {OP_UNICODE_SORTED, "ALICE", kRefused, 0},
        {OP_UNICODE_SORTED, "bob", kRefused, 1},
        {OP_UNICODE_SORTED, "dave", kRefused, -1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.want) + " mode " + std::to_string(c.mode));
        List l;
        Fill(l, {"alice", "Bob", kEmpty});
        ASSERT_EQ(TLIBCSzListSort(l.p, c.mode), 0);
        for (auto [fn, expect] : {std::pair{&TLIBCSzListFind, c.find},
                                  std::pair{&TLIBCSzListCaseFind, c.caseFind}}) {
            TLIBCErrSet(ERR_SUCCESS);
            EXPECT_EQ(fn(l.p, c.want), expect == kRefused ? -1 : expect);
            // Not finding is no error; a refusal is.
            EXPECT_EQ(TLIBCErrGet(), expect == kRefused ? ERR_BAD_PARAMETERS : ERR_SUCCESS);
        }
    }
}

// Sorting removes empty entries and returns their offsets, so three empties give 12 bytes back.
// Byte order puts "B" before "a", and unicode order does not. Changing from a sorted mode to
// unsorted only changes fMode, so the order stays.
TEST(SzList, SortDropsEmptyEntriesAndReorders)
{
    struct {
        LIST_SORT_OP first, then;
        std::vector<std::string> expect;
    } cases[] = {
        {OP_SORTED, OP_SORTED, {"B", "a", "c"}},
        {OP_UNICODE_SORTED, OP_UNICODE_SORTED, {"a", "B", "c"}},
        // Switching between the two orders sorts again.
        {OP_SORTED, OP_UNICODE_SORTED, {"a", "B", "c"}},
        {OP_UNICODE_SORTED, OP_SORTED, {"B", "a", "c"}},
        // Back to unsorted only re-marks.
        {OP_UNICODE_SORTED, OP_UNSORTED, {"a", "B", "c"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.then));
        List l;
        Fill(l, {kEmpty, "c", kEmpty, "a", "B", kEmpty});
        ASSERT_EQ(l->nItem, 6);
        int32_t nFree = l->nFree;
        ASSERT_EQ(TLIBCSzListSort(l.p, c.first), 0);
        EXPECT_EQ(l->nFree, nFree + 3 * 4);
        ASSERT_EQ(TLIBCSzListSort(l.p, c.then), 0);
        EXPECT_EQ(l->fMode, c.then);
        EXPECT_EQ(Items(l.p), c.expect);
        CheckLayout(l.p);
    }
    // Unsorted stays as it is, empty entries included.
    List l;
    Fill(l, {"b", kEmpty, "a"});
    ASSERT_EQ(TLIBCSzListSort(l.p, OP_UNSORTED), 0);
    EXPECT_EQ(Items(l.p), Expect({"b", kEmpty, "a"}));
    EXPECT_EQ(TLIBCSzListSort(nullptr, OP_SORTED), -1);
}

// A string no longer than the stored one overwrites it in place, and nFree stays the same. A
// longer one is stored just below offpchEndOfFree, at end - 9 for "alphabet". The old bytes stay
// used, and nFree drops by 9.
TEST(SzList, SetReusesBytesOrStoresAnew)
{
    List l;
    Fill(l, {"alpha", "beta"});
    uint32_t off = l->offpszItem[0];
    int32_t nFree = l->nFree;

    // Equal or shorter: written over the old bytes.
    EXPECT_EQ(TLIBCSzListSet(&l.p, 0, "ALPHA"), 0);
    EXPECT_EQ(l->offpszItem[0], off);
    EXPECT_EQ(TLIBCSzListSet(&l.p, 0, "al"), 0);
    EXPECT_EQ(l->offpszItem[0], off);
    EXPECT_EQ(l->nFree, nFree);

    // Longer: new bytes below the others.
    uint32_t end = l->offpchEndOfFree;
    EXPECT_EQ(TLIBCSzListSet(&l.p, 0, "alphabet"), 0);
    EXPECT_EQ(l->offpszItem[0], end - 9);
    EXPECT_EQ(l->nFree, nFree - 9);
    EXPECT_EQ(Items(l.p), Expect({"alphabet", "beta"}));

    // An empty entry takes a string like any other.
    Fill(l, {kEmpty, "z"});
    EXPECT_EQ(TLIBCSzListSet(&l.p, 2, "gamma"), 2);
    EXPECT_EQ(Items(l.p), Expect({"alphabet", "beta", "gamma", "z"}));
    CheckLayout(l.p);
}

// In a sorted list, Set moves the new string to its ordered place and returns that index. For
// example, "zulu" set at 0 ends at 3, and "Alpha" set at 3 ends at 0 because uppercase sorts first
// in byte order. "a-much-longer-entry" precedes "alpha" because '-' sorts below 'l'. An unsorted
// list keeps the index.
TEST(SzList, SetResortsSortedLists)
{
    struct {
        LIST_SORT_OP mode;
        int idx;
        const char *s;
        int ret;
        std::vector<std::string> expect;
    } cases[] = {
        {OP_SORTED, 0, "zulu", 3, {"bravo", "charlie", "delta", "zulu"}},
        {OP_SORTED, 3, "Alpha", 0, {"Alpha", "alpha", "bravo", "charlie"}},
        {OP_SORTED, 1, "a-much-longer-entry", 0,
         {"a-much-longer-entry", "alpha", "charlie", "delta"}},
        {OP_UNICODE_SORTED, 0, "Zulu", 3, {"bravo", "charlie", "delta", "Zulu"}},
        {OP_UNICODE_SORTED, 3, "BRAVO", 1, {"alpha", "bravo", "BRAVO", "charlie"}},
        {OP_UNSORTED, 0, "zulu", 0, {"zulu", "bravo", "charlie", "delta"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.s);
        List l;
        Fill(l, {"alpha", "bravo", "charlie", "delta"});
        ASSERT_EQ(TLIBCSzListSort(l.p, c.mode), 0);
        EXPECT_EQ(TLIBCSzListSet(&l.p, c.idx, c.s), c.ret);
        EXPECT_EQ(Items(l.p), c.expect);
    }
}

// Remove returns the 4 bytes of the offset, but the string stays in the block and the returned
// pointer still reads it. Removing an empty entry returns "", its pointer to the shared last byte.
// An index equal to nItem, a negative index and a null list are all refused.
TEST(SzList, RemoveShiftPop)
{
    List l;
    Fill(l, {"a", "b", kEmpty, "d", "e"});
    int32_t nFree = l->nFree;
    const char *s = TLIBCSzListRemove(l.p, 1);
    EXPECT_STREQ(s, "b");  // still readable in the block
    EXPECT_EQ(l->nFree, nFree + 4);
    EXPECT_STREQ(TLIBCSzListShift(l.p), "a");
    EXPECT_STREQ(TLIBCSzListPop(l.p), "e");
    EXPECT_STREQ(TLIBCSzListRemove(l.p, 0), "");  // the empty entry
    EXPECT_EQ(Items(l.p), Expect({"d"}));
    CheckLayout(l.p);

    struct {
        std::function<const char *()> op;
    } refusals[] = {
        {[&] { return TLIBCSzListRemove(l.p, 1); }},  // index nItem
        {[&] { return TLIBCSzListRemove(l.p, -1); }},
        {[] { return TLIBCSzListRemove(nullptr, 0); }},
        {[] { return TLIBCSzListPop(nullptr); }},
        {[] { return TLIBCSzListShift(nullptr); }},
    };
    for (auto &r : refusals) {
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(r.op(), nullptr);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    }
    ASSERT_STREQ(TLIBCSzListPop(l.p), "d");
    // An empty list refuses all three.
    for (auto op : {+[](PTLIBSZLIST p) { return TLIBCSzListPop(p); },
                    +[](PTLIBSZLIST p) { return TLIBCSzListShift(p); },
                    +[](PTLIBSZLIST p) { return TLIBCSzListRemove(p, 0); }}) {
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(op(l.p), nullptr);
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    }
}

// RemoveAll drops every entry but keeps the block's size and mode, so nFree becomes nSize - 24.
// The sorted mode still applies, so pushing "a" after "b" returns 0.
TEST(SzList, RemoveAllKeepsBlockAndMode)
{
    List l;
    ASSERT_EQ(TLIBCSzListSort(l.p, OP_SORTED), 0);
    for (int i = 0; i < 100; ++i)
        ASSERT_GE(TLIBCSzListPush(&l.p, ("item" + std::to_string(i)).c_str()), 0);
    int32_t nSize = l->nSize;
    ASSERT_GT(nSize, 512);
    TLIBCSzListRemoveAll(l.p);
    EXPECT_EQ(l->nItem, 0);
    EXPECT_EQ(l->nSize, nSize);
    EXPECT_EQ(l->nFree, nSize - 24);
    EXPECT_EQ(l->fMode, OP_SORTED);
    CheckLayout(l.p);
    ASSERT_EQ(TLIBCSzListPush(&l.p, "b"), 0);
    ASSERT_EQ(TLIBCSzListPush(&l.p, "a"), 0);
    EXPECT_EQ(Items(l.p), Expect({"a", "b"}));
}

// Insert may go past the end, but Set and Get need an index below nItem. Each refusal leaves the
// list unchanged.
TEST(SzList, ArgumentRefusals)
{
    List l;
    Fill(l, {"a"});
    PTLIBSZLIST none = nullptr;
    struct {
        const char *what;
        std::function<int()> op;
    } cases[] = {
        {"insert null pp", [] { return TLIBCSzListInsert(nullptr, 0, "a"); }},
        {"insert null list", [&] { return TLIBCSzListInsert(&none, 0, "a"); }},
        {"insert null string", [&] { return TLIBCSzListInsert(&l.p, 0, nullptr); }},
        {"insert negative", [&] { return TLIBCSzListInsert(&l.p, -1, "a"); }},
        {"push null list", [&] { return TLIBCSzListPush(&none, "a"); }},
        {"unshift null string", [&] { return TLIBCSzListUnshift(&l.p, nullptr); }},
        {"set past end", [&] { return TLIBCSzListSet(&l.p, 1, "a"); }},
        {"set negative", [&] { return TLIBCSzListSet(&l.p, -1, "a"); }},
        {"set null string", [&] { return TLIBCSzListSet(&l.p, 0, nullptr); }},
        {"find null", [&] { return TLIBCSzListFind(l.p, nullptr); }},
        {"casefind null list", [] { return TLIBCSzListCaseFind(nullptr, "a"); }},
        {"get past end", [&] { return TLIBCSzListGet(l.p, 1) ? 0 : -1; }},
        {"get negative", [&] { return TLIBCSzListGet(l.p, -1) ? 0 : -1; }},
        {"get null list", [] { return TLIBCSzListGet(nullptr, 0) ? 0 : -1; }},
    };
    for (auto &c : cases) {
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(c.op(), -1) << c.what;
        EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS) << c.what;
    }
    EXPECT_EQ(Items(l.p), Expect({"a"}));

    // An index that cannot be indexed is refused, not wrapped.
    TLIBCErrSet(ERR_SUCCESS);
    // This index is refused with ERR_OUT_OF_MEMORY, not ERR_BAD_PARAMETERS.
    EXPECT_EQ(TLIBCSzListInsert(&l.p, 0x7FFFFFF0, "a"), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(Items(l.p), Expect({"a"}));
}

// Source strings are added to the destination, skipping empty entries and strings already present.
// Presence uses byte comparison, except that in a unicode-sorted destination it ignores case,
// which is why "BOB" is skipped when "Bob" is present. The result keeps the destination's mode and
// order. With flags 0 the destination itself changes and is returned. With TLIB_LIST_OR_NEW a new
// list is returned and the destination is untouched.
TEST(SzList, Or)
{
    struct {
        const char *what;
        std::vector<const char *> dst;
        LIST_SORT_OP dstMode;
        std::vector<const char *> src;
        LIST_SORT_OP srcMode;
        std::vector<std::string> inPlace, asNew;
    } cases[] = {
        {"unsorted, empties skipped",
         {"a", kEmpty, "b"}, OP_UNSORTED, {"b", "c", kEmpty, "a", "d"}, OP_UNSORTED,
         {"a", "b", "c", "d"}, {"a", "b", "c", "d"}},
        // Only the in-place form sees what it has appended already.
        {"duplicates in the source",
         {"a"}, OP_UNSORTED, {"c", "c", "a"}, OP_UNSORTED,
         {"a", "c"}, {"a", "c", "c"}},
        {"byte order is case sensitive",
         {"Alice"}, OP_UNSORTED, {"alice", "Alice"}, OP_UNSORTED,
         {"Alice", "alice"}, {"Alice", "alice"}},
        {"sorted",
         {"b", "d"}, OP_SORTED, {"a", "c", "d", "e"}, OP_SORTED,
         {"a", "b", "c", "d", "e"}, {"a", "b", "c", "d", "e"}},
        {"unicode sorted, case-insensitive presence",
         {"Bob", "carol"}, OP_UNICODE_SORTED, {"alice", "BOB", "Dave"}, OP_UNICODE_SORTED,
         {"alice", "Bob", "carol", "Dave"}, {"alice", "Bob", "carol", "Dave"}},
        {"unsorted into unicode sorted",
         {"bob"}, OP_UNICODE_SORTED, {"Carol", kEmpty, "BOB", "alice"}, OP_UNSORTED,
         {"alice", "bob", "Carol"}, {"alice", "bob", "Carol"}},
        {"unicode sorted into unsorted keeps the destination's mode",
         {"zed", "Bob"}, OP_UNSORTED, {"alice", "bob"}, OP_UNICODE_SORTED,
         {"zed", "Bob", "alice"}, {"zed", "Bob", "alice"}},
        {"empty source",
         {"a", kEmpty}, OP_UNSORTED, {}, OP_UNSORTED, {"a"}, {"a"}},
    };
    // Setting fMode directly skips sorting, so a sorted case must list its items in order.
    auto build = [](List &l, const std::vector<const char *> &items, LIST_SORT_OP mode) {
        Fill(l, items);
        // Sorted lists are given in order; only the mark is set.
        l->fMode = mode;
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        {
            List dst, src;
            build(dst, c.dst, c.dstMode);
            build(src, c.src, c.srcMode);
            PTLIBSZLIST r = TLIBCSzListOr(&dst.p, src.p, 0);
            EXPECT_EQ(r, dst.p);
            EXPECT_EQ(Items(dst.p), c.inPlace);
            EXPECT_EQ(dst->fMode, c.dstMode);
            CheckLayout(dst.p);
        }
        {
            List dst, src;
            build(dst, c.dst, c.dstMode);
            build(src, c.src, c.srcMode);
            auto before = Items(dst.p);
            List r(TLIBCSzListOr(&dst.p, src.p, TLIB_LIST_OR_NEW));
            ASSERT_NE(r.p, nullptr);
            EXPECT_NE(r.p, dst.p);
            EXPECT_EQ(Items(r.p), c.asNew);
            EXPECT_EQ(r->fMode, c.dstMode);
            EXPECT_EQ(Items(dst.p), before);  // the destination is left alone
            CheckLayout(r.p);
        }
    }
}

// The new list's size is the bytes used by both lists, each nSize minus its nFree, added together.
TEST(SzList, OrSizesAndGrowth)
{
    List dst(2048), src(4096);
    for (int i = 0; i < 60; ++i)
        ASSERT_GE(TLIBCSzListPush(&dst.p, ("d" + std::to_string(i) + std::string(10, 'x')).c_str()), 0);
    for (int i = 0; i < 150; ++i)
        ASSERT_GE(TLIBCSzListPush(&src.p, ("s" + std::to_string(i) + std::string(10, 'y')).c_str()), 0);

    // The new list is sized by what both lists use.
    int expectSize = dst->nSize + src->nSize - dst->nFree - src->nFree;
    List r(TLIBCSzListOr(&dst.p, src.p, TLIB_LIST_OR_NEW));
    ASSERT_NE(r.p, nullptr);
    EXPECT_EQ(r->nSize, expectSize);
    EXPECT_EQ(r->nItem, 210);

    // In place the destination grows and the caller's pointer follows.
    List small;
    ASSERT_EQ(TLIBCSzListPush(&small.p, "first"), 0);
    PTLIBSZLIST before = small.p;
    // A 512-byte list cannot hold 150 more strings, so the block is replaced, and the returned
    // pointer and small.p both point at the new one.
    PTLIBSZLIST got = TLIBCSzListOr(&small.p, src.p, 0);
    EXPECT_EQ(got, small.p);
    EXPECT_NE(small.p, before);
    EXPECT_EQ(small->nItem, 151);
    EXPECT_STREQ(TLIBCSzListGet(small.p, 150), TLIBCSzListGet(src.p, 149));
    CheckLayout(small.p);

    // A list joined with itself stays as it is.
    ASSERT_EQ(TLIBCSzListOr(&small.p, small.p, 0), small.p);
    EXPECT_EQ(small->nItem, 151);
}

// A byte-sorted list and a unicode-sorted list cannot be merged in either direction. Null
// arguments are also refused, with both flag values.
TEST(SzList, OrRefusals)
{
    List a, b;
    ASSERT_EQ(TLIBCSzListSort(a.p, OP_SORTED), 0);
    ASSERT_EQ(TLIBCSzListSort(b.p, OP_UNICODE_SORTED), 0);
    PTLIBSZLIST none = nullptr;
    struct {
        const char *what;
        PTLIBSZLIST *pp;
        const TLIBSZLIST *src;
    } cases[] = {
        {"modes differ", &a.p, b.p},
        {"modes differ, reversed", &b.p, a.p},
        {"null pp", nullptr, a.p},
        {"null destination", &none, a.p},
        {"null source", &a.p, nullptr},
    };
    for (auto &c : cases) {
        for (int flags : {0, TLIB_LIST_OR_NEW}) {
            TLIBCErrSet(ERR_SUCCESS);
            EXPECT_EQ(TLIBCSzListOr(c.pp, c.src, flags), nullptr) << c.what;
            EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS) << c.what;
        }
    }
}

}  // namespace
