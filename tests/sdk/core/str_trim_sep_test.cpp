/*
 * Tests the string helpers: trimming blanks and one pair of enclosing quotes, splitting text by a
 * set of delimiter characters into a list, walking the non-empty pieces of a buffer in place, and
 * splitting a key=value pair. The list functions take a pointer to the list pointer because
 * pushing may replace the block. The tests therefore release the owning pointer before each call
 * and take back whatever block is current afterwards. Errors are read through TLIBCErrGet after
 * resetting it with TLIBCErrSet.
 */
#include "tavo/str.h"

#include "tavo/err.h"
#include "tavo/list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The deleter lets std::unique_ptr hand the block back through TLIBCSzListFree.
struct ListFree {
    void operator()(PTLIBSZLIST p) const { TLIBCSzListFree(p); }
};
using ListPtr = std::unique_ptr<TLIBSZLIST, ListFree>;

// Small on purpose, so that pushing has to grow the list.
ListPtr NewList() { return ListPtr(TLIBCSzListAlloc(64)); }

// Copies all nItem entries into std::string so that whole lists compare with one EXPECT_EQ.
std::vector<std::string> Items(const TLIBSZLIST *p)
{
    std::vector<std::string> v;
    for (int i = 0; i < p->nItem; i++)
        v.emplace_back(TLIBCSzListGet(p, i));
    return v;
}

using Strings = std::vector<std::string>;

// Each case runs twice. With a null output the text is trimmed in its own buffer; with a separate
// output the result goes there and the source must stay unchanged. Either way the return value is
// the length of the result, for example 4 for "word".
TEST(StrTrimSpace, Table)
{
    struct { const char *in, *out; } cases[] = {
        {"  \t\"word\" \r\n", "word"},
        {"plain", "plain"},
        {"\"", "\""},               // a lone quote stays
        {"\"\"", ""},               // two quotes give an empty text
        {"  \"  ", "\""},
        {"\" spaced value \"", " spaced value "},  // inside the quotes stays
        {"\"\"x\"\"", "\"x\""},     // only one pair comes off
        {"\"open", "\"open"},
        {"close\"", "close\""},
        {"a \"b\"", "a \"b\""},     // quotes must enclose the whole text
        {" \t\r\n ", ""},
        {"", ""},
        {"in side", "in side"},
        {"\v\fx\v", "\v\fx\v"},     // only space, tab, CR and LF are blanks
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        // The copy includes the terminator because the in-place form writes the shortened text
        // back into this buffer.
        std::vector<char> buf(c.in, c.in + strlen(c.in) + 1);
        EXPECT_EQ(TLIBCStrTrimSpace(buf.data(), nullptr), static_cast<int>(strlen(c.out)));
        EXPECT_STREQ(buf.data(), c.out);

        char out[64];
        std::vector<char> src(c.in, c.in + strlen(c.in) + 1);
        EXPECT_EQ(TLIBCStrTrimSpace(src.data(), out), static_cast<int>(strlen(c.out)));
        EXPECT_STREQ(out, c.out);
        EXPECT_STREQ(src.data(), c.in);
    }
}

// An output equal to the input is accepted, while an output pointing elsewhere inside the input is
// refused. The refused call leaves the text as it was.
TEST(StrTrimSpace, OutputPlacement)
{
    char text[] = "  \"abc\"  ";
    EXPECT_EQ(TLIBCStrTrimSpace(text, text), 3);
    EXPECT_STREQ(text, "abc");

    char inside[] = "  abc  ";
    // Cleared first, so the check below sees only what this call recorded.
    TLIBCErrSet(ERR_SUCCESS);
    EXPECT_EQ(TLIBCStrTrimSpace(inside, inside + 1), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_STREQ(inside, "  abc  ");

    EXPECT_EQ(TLIBCStrTrimSpace(nullptr, nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
}

// TLIBCStrSep keeps the empty pieces between adjacent delimiters and at either end, so ",," gives
// three empty strings. TLIBCStrTok drops them, so "" and ",," give none. Both return the number of
// pieces they added.
TEST(StrSepTok, SplitTable)
{
    struct {
        const char *text, *delim;
        Strings sep, tok;
    } cases[] = {
        {"a,,b", ",", {"a", "", "b"}, {"a", "b"}},
        {",a,", ",", {"", "a", ""}, {"a"}},
        {"a b\tc", " \t", {"a", "b", "c"}, {"a", "b", "c"}},
        {"no-delimiter", ",", {"no-delimiter"}, {"no-delimiter"}},
        {"", ",", {""}, {}},
        {",,", ",", {"", "", ""}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("[") + c.text + "]");
        ListPtr sep = NewList(), tok = NewList();
        // The call may move the list through p, so ownership is dropped here and retaken from p
        // after the call.
        PTLIBSZLIST p = sep.release();
        EXPECT_EQ(TLIBCStrSep(c.text, c.delim, &p), static_cast<int>(c.sep.size()));
        sep.reset(p);
        EXPECT_EQ(Items(sep.get()), c.sep);

        p = tok.release();
        EXPECT_EQ(TLIBCStrTok(c.text, c.delim, &p), static_cast<int>(c.tok.size()));
        tok.reset(p);
        EXPECT_EQ(Items(tok.get()), c.tok);
    }
}

// Fifty pushes overflow a list allocated with 64, so the list must grow. A second call appends
// after what is there and returns only its own count (1), and the trailing ";" adds no empty item.
TEST(StrSepTok, AppendsAndGrowsTheList)
{
    PTLIBSZLIST p = NewList().release();
    std::string text;
    Strings want;
    for (int i = 0; i < 50; i++) {
        want.push_back("item" + std::to_string(i));
        text += want.back() + ";";
    }
    EXPECT_EQ(TLIBCStrTok(text.c_str(), ";", &p), 50);
    EXPECT_EQ(TLIBCStrTok("tail", ";", &p), 1);
    ListPtr list(p);
    want.push_back("tail");
    EXPECT_EQ(Items(list.get()), want);

    EXPECT_EQ(TLIBCStrSep(nullptr, ",", &p), -1);
    EXPECT_EQ(TLIBCStrSep("a", nullptr, &p), -1);
    EXPECT_EQ(TLIBCStrTok("a", ",", nullptr), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
}

// Each call returns the next non-empty piece as a pointer into the buffer and advances p. Leading
// blanks stay, as in " second". Once the text is used up, p becomes null and later calls return
// null, so a text of only delimiters yields nothing.
TEST(StrSepNonEmpty, SkipsEmptyPieces)
{
    char text[] = ",,first,,, second,";
    char *p = text;
    Strings got;
    while (char *piece = TLIBCStrSepNonEmpty(&p, ","))
        got.emplace_back(piece);
    EXPECT_EQ(got, (Strings{"first", " second"}));
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(TLIBCStrSepNonEmpty(&p, ","), nullptr);

    char empties[] = ";;;";
    p = empties;
    EXPECT_EQ(TLIBCStrSepNonEmpty(&p, ";"), nullptr);
}

// The key and value are trimmed like TLIBCStrTrimSpace and pushed as two items, and 0 is returned.
// The value may be empty, but the key may not. An empty key, or a text without "=", gives -1 and
// ERR_BAD_PARAMETERS and pushes nothing.
TEST(StrSepPair, KeyAndValueTable)
{
    struct {
        const char *text;
        bool ok;
        const char *key, *value;
    } cases[] = {
        {"  key \t=  value  ", true, "key", "value"},
        {"key=", true, "key", ""},
        {"key = \"a = b\"", true, "key", "a = b"},  // split at the first "=" only
        {"\"quoted key\" = \" v \"", true, "quoted key", " v "},
        {"k==v", true, "k", "=v"},
        {"=value", false, nullptr, nullptr},
        {"  = value", false, nullptr, nullptr},
        {"\"\" = value", false, nullptr, nullptr},
        {"no equals sign", false, nullptr, nullptr},
        {"", false, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        PTLIBSZLIST p = NewList().release();
        TLIBCErrSet(ERR_SUCCESS);
        int ret = TLIBCStrSepPair(c.text, &p);
        ListPtr list(p);
        if (c.ok) {
            EXPECT_EQ(ret, 0);
            EXPECT_EQ(Items(list.get()), (Strings{c.key, c.value}));
        } else {
            EXPECT_EQ(ret, -1);
            EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
            EXPECT_EQ(list->nItem, 0);
        }
    }
}

}  // namespace
