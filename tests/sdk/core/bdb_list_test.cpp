/*
 * Tests storing a string list in a bdb under a name. The name is upper-cased into the key,
 * optionally prefixed with "#", and stored with a trailing NUL, so lookups ignore case. Lists are
 * built with TLIBCSzListAlloc/Push, and their lifetime is held by a unique_ptr that calls
 * TLIBCSzListFree. The tests cover round trips that survive a reopen, empty lists and replacement,
 * and the failures that give a null list with a specific error.
 */
#include "tavo/bdb.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bdb_test_util.h"
#include "tavo/err.h"
#include "tavo/list.h"
#include "harness/host_util.h"

namespace {

using tavo_test::Bdb;
using tavo_test::Get;
using tavo_test::OpenBdb;
using tavo_test::TempDir;

struct ListFreer {
    void operator()(PTLIBSZLIST p) const { TLIBCSzListFree(p); }
};
using List = std::unique_ptr<TLIBSZLIST, ListFreer>;

List MakeList(const std::vector<std::string> &items)
{
    // Push takes &p because it can replace the list while growing it, so p must be re-read after
    // each push.
    PTLIBSZLIST p = TLIBCSzListAlloc(64);  // small: pushing grows it
    for (const std::string &s : items)
        TLIBCSzListPush(&p, s.c_str());
    return List(p);
}

std::vector<std::string> Items(const TLIBSZLIST *p)
{
    std::vector<std::string> out;
    // A null list gives an empty vector instead of a crash.
    for (int i = 0; p && i < p->nItem; i++)
        out.emplace_back(TLIBCSzListGet(p, i));
    return out;
}

class BdbList : public ::testing::Test {
protected:
    void SetUp() override
    {
        db_ = OpenBdb(dir_ / "lists.db");
        ASSERT_TRUE(db_);
    }
    PTAVOBDB Db() { return db_.get(); }

    TempDir dir_;
    Bdb db_;
};

TEST_F(BdbList, RoundTripUnderAnyCaseOfTheName)
{
    // Covers an empty string, non-ASCII UTF-8 text, and an item of 300 characters that is far past
    // the list's initial 64.
    const std::vector<std::string> items = {"TAVO.FTP", "", "Grüße: ü", std::string(300, 'x')};
    List list = MakeList(items);
    ASSERT_EQ(TLIBCListDBSet(Db(), "Apps", list.get()), 0);

    for (const char *name : {"Apps", "APPS", "apps"}) {
        SCOPED_TRACE(name);
        List back(TLIBCListDBGet(Db(), name));
        ASSERT_TRUE(back);
        EXPECT_EQ(Items(back.get()), items);
    }
    // Survives the file being closed and opened again.
    db_.reset();
    db_ = OpenBdb(dir_ / "lists.db", O_RDONLY);
    ASSERT_TRUE(db_);
    List back(TLIBCListDBGet(Db(), "aPPs"));
    EXPECT_EQ(Items(back.get()), items);
}

TEST_F(BdbList, KeyIsTheUpperCasedNameWithOrWithoutHash)
{
    List list = MakeList({"a"});
    // "straße" becomes "STRASSE", so upper-casing can make the key longer than the name. The flag
    // 1 adds the "#" prefix.
    ASSERT_EQ(TLIBCListDBSet1(Db(), "straße", list.get(), 1), 0);
    ASSERT_EQ(TLIBCListDBSet1(Db(), "alice", list.get(), 0), 0);
    EXPECT_TRUE(Get(Db(), std::string("#STRASSE") + '\0'));
    EXPECT_TRUE(Get(Db(), std::string("ALICE") + '\0'));

    // The flags are different keys.
    TLIBCErrSet(ERR_SUCCESS);
    // Flag 1 looks for "#ALICE", which was never written, because the list was stored with flag 0.
    EXPECT_EQ(TLIBCListDBGet1(Db(), "alice", 1), nullptr);
    EXPECT_EQ(TLIBCErrGet(), ERR_KEY_NOT_FOUND);
    List back(TLIBCListDBGet1(Db(), "ALICE", 0));
    EXPECT_EQ(Items(back.get()), std::vector<std::string>{"a"});
}

TEST_F(BdbList, EmptyListAndReplacement)
{
    List empty = MakeList({});
    ASSERT_EQ(TLIBCListDBSet(Db(), "privs", empty.get()), 0);
    List back(TLIBCListDBGet(Db(), "privs"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->nItem, 0);

    List full = MakeList({"one", "two"});
    ASSERT_EQ(TLIBCListDBSet(Db(), "PRIVS", full.get()), 0);
    back.reset(TLIBCListDBGet(Db(), "privs"));
    EXPECT_EQ(Items(back.get()), (std::vector<std::string>{"one", "two"}));
}

TEST_F(BdbList, FailuresGiveNoList)
{
    // A record that is no packed list.
    ASSERT_EQ(tavo_test::Set(Db(), std::string("#BROKEN") + '\0', std::string(40, '\xff')), 0);
    List list = MakeList({"a"});
    struct Case {
        const char *what;
        std::function<PTLIBSZLIST()> get;
        TAVOERR expected;
    } cases[] = {
        {"missing", [&] { return TLIBCListDBGet(Db(), "nothing"); }, ERR_KEY_NOT_FOUND},
        {"damaged", [&] { return TLIBCListDBGet(Db(), "broken"); }, ERR_FORMAT_ERROR},
        {"null name", [&] { return TLIBCListDBGet(Db(), nullptr); }, ERR_BAD_PARAMETERS},
        {"null handle", [&] { return TLIBCListDBGet(nullptr, "a"); }, ERR_BAD_PARAMETERS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TLIBCErrSet(ERR_SUCCESS);
        EXPECT_EQ(c.get(), nullptr);
        EXPECT_EQ(TLIBCErrGet(), c.expected);
    }

    // All three calls run while the initializer list is built, before the loop, so only their
    // return values are checked here.
    for (int r : {TLIBCListDBSet(nullptr, "a", list.get()), TLIBCListDBSet(Db(), nullptr, list.get()),
                  TLIBCListDBSet(Db(), "a", nullptr)})
        EXPECT_EQ(r, -1);
    // Text that is not UTF-8 cannot be upper-cased into a key.
    TLIBCErrSet(ERR_SUCCESS);
    // The 0xff byte is not valid UTF-8, so the name cannot be upper-cased; only the fact that some
    // error was set is checked.
    EXPECT_EQ(TLIBCListDBSet(Db(), "bad\xff", list.get()), -1);
    EXPECT_NE(TLIBCErrGet(), ERR_SUCCESS);
}

}  // namespace
