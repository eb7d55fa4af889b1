/*
 * Tests the record calls TLIBCBdbSet, TLIBCBdbGet and TLIBCBdbDelete through the bdb_test_util.h
 * wrappers. Values reach the file scrambled by a RotorMachine with the record-value settings,
 * while keys stay readable. Values with any bytes round trip, and Get grows the caller's buffer
 * and ends the value with a NUL. The tests also cover missing keys, duplicate handling, where keys
 * starting with "#" keep one record, and rejected arguments. The BdbRecordLog fixture repeats
 * failing writes inside the sandbox on a read-only handle and matches the err-level syslog lines
 * they produce.
 */
#include "tavo/bdb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "bdb_test_util.h"
#include "harness/sandbox_test.h"
#include "sdk/core/internal/rotor_machine.h"
#include "sdk/core/internal/scramble_settings.h"
#include "tavo/err.h"
#include "harness/host_util.h"

namespace {

using tavo_test::Bdb;
using tavo_test::Buffer;
using tavo_test::Get;
using tavo_test::Name;
using tavo_test::OpenBdb;
using tavo_test::ReadFile;
using tavo_test::Set;
using tavo_test::TempDir;
using tavo_test::Walk;

// Applies the same machine and settings the library uses to the plain value, so the test can
// search the raw file for the exact scrambled bytes.
std::string Scrambled(const std::string &plain)
{
    tavo::RotorMachine machine(tavo::kRecordValueScramble);
    // The output has the input's length: the transform maps byte for byte.
    std::string out(plain.size(), '\0');
    machine.Apply(reinterpret_cast<const uint8_t *>(plain.data()), plain.size(),
                  reinterpret_cast<uint8_t *>(out.data()));
    return out;
}

bool Contains(const std::string &haystack, const std::string &needle)
{
    // A plain substring search; std::string handles the NUL bytes found in raw file content.
    return haystack.find(needle) != std::string::npos;
}

// Values reach the file scrambled with the record-value key, keys as given:
// the file format depends on both.
TEST(BdbRecord, ValuesAreScrambledOnDiskAndReadBackPlain)
{
    TempDir dir;
    std::string path = dir / "users.db";
    // Name appends a NUL, so the stored key includes its terminator.
    const std::string key = Name("ALICE");
    const std::string value = "alice:x:1026:100:Alice Example:/var/services/homes/alice:/bin/sh";
    {
        Bdb db = OpenBdb(path);
        ASSERT_TRUE(db);
        ASSERT_EQ(Set(db.get(), key, value), 0);
    }
    std::string raw = ReadFile(path);
    EXPECT_FALSE(Contains(raw, value));
    EXPECT_FALSE(Contains(raw, "Alice Example"));
    // Finding the bytes of Scrambled(value) shows that the value is stored in one run and
    // scrambled from its own first byte, not from a position in the file.
    EXPECT_TRUE(Contains(raw, Scrambled(value)));
    // Keys are stored unscrambled.
    EXPECT_TRUE(Contains(raw, key));

    Bdb db = OpenBdb(path, O_RDONLY);
    ASSERT_TRUE(db);
    EXPECT_EQ(Get(db.get(), key), value);
}

TEST(BdbRecord, ValuesOfAnyBytesRoundTrip)
{
    TempDir dir;
    Bdb db = OpenBdb(dir / "any.db");
    ASSERT_TRUE(db);
    std::string allBytes;
    // 600 bytes cycle through 0..255 more than twice, so the value runs past the first 256-byte
    // rotor round.
    for (int i = 0; i < 600; i++)
        allBytes.push_back(static_cast<char>(i % 256));
    struct Case {
        const char *what;
        std::string value;
    } cases[] = {
        {"one byte", "x"},
        {"NUL bytes inside", std::string("a\0b\0", 4)},
        {"every byte value, past one rotor round", allBytes},
        {"a large value", std::string(70000, 'L')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own key, so no case overwrites another.
        std::string key = std::string("key ") + c.what;
        ASSERT_EQ(Set(db.get(), key, c.value), 0);
        EXPECT_EQ(Get(db.get(), key), c.value);
    }
}

TEST(BdbRecord, GetGrowsTheCallersBufferAndEndsTheValueWithNul)
{
    TempDir dir;
    Bdb db = OpenBdb(dir / "buf.db");
    ASSERT_TRUE(db);
    ASSERT_EQ(Set(db.get(), "long", std::string(1000, 'l')), 0);
    ASSERT_EQ(Set(db.get(), "short", "abc"), 0);

    Buffer buf;
    // A 4-byte buffer is far too small for the 1000-byte value, which forces Get to grow it.
    buf.cb = 4;
    buf.p = malloc(buf.cb);
    ASSERT_EQ(TLIBCBdbGet(db.get(), "long", 4, &buf.p, &buf.cb), 0);
    // After the call, cb holds the value's length rather than the allocation size, which must be
    // at least 1001 because of the terminating NUL.
    EXPECT_EQ(buf.cb, 1000u);
    EXPECT_EQ(buf.Text(), std::string(1000, 'l'));
    EXPECT_EQ(static_cast<char *>(buf.p)[1000], '\0');

    // A shorter value reuses the buffer; the size is the value's length.
    void *before = buf.p;
    // This passes cb as 1000 from the previous read, which is enough for "abc", so the same
    // pointer comes back.
    ASSERT_EQ(TLIBCBdbGet(db.get(), "short", 5, &buf.p, &buf.cb), 0);
    EXPECT_EQ(buf.p, before);
    EXPECT_EQ(buf.cb, 3u);
    EXPECT_STREQ(static_cast<char *>(buf.p), "abc");
}

TEST(BdbRecord, MissingKeys)
{
    TempDir dir;
    Bdb db = OpenBdb(dir / "missing.db");
    ASSERT_TRUE(db);
    ASSERT_EQ(Set(db.get(), "present", "v"), 0);

    Buffer buf;
    TLIBCErrSet(ERR_SUCCESS);
    // On a miss, the buffer pointer is left null and nothing is allocated.
    EXPECT_EQ(TLIBCBdbGet(db.get(), "absent", 6, &buf.p, &buf.cb), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_KEY_NOT_FOUND);
    EXPECT_EQ(buf.p, nullptr);

    TLIBCErrSet(ERR_SUCCESS);
    EXPECT_EQ(TLIBCBdbDelete(db.get(), "absent", 6), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_KEY_NOT_FOUND);

    // Key lengths count: "present" is not "presen".
    EXPECT_FALSE(Get(db.get(), "presen"));
    EXPECT_EQ(TLIBCBdbDelete(db.get(), "present", 7), 0);
    EXPECT_FALSE(Get(db.get(), "present"));
}

// How many records each key has, by a full walk.
std::map<std::string, int> CountByKey(PTAVOBDB db)
{
    std::map<std::string, int> count;
    // Walks from the first record forward with a skip flag of 0 and counts each key once per
    // record it returns.
    for (const auto &[k, v] : Walk(db, TAVOBDB_CURSOR_FIRST, TAVOBDB_CURSOR_NEXT, 0))
        count[k]++;
    return count;
}

TEST(BdbRecord, DuplicatesExceptForBookkeepingKeys)
{
    TempDir dir;
    // The third argument, 1, opens this database with duplicates allowed.
    Bdb dup = OpenBdb(dir / "dup.db", O_RDWR | O_CREAT, 1);
    Bdb plain = OpenBdb(dir / "plain.db");
    ASSERT_TRUE(dup);
    ASSERT_TRUE(plain);
    // Both databases receive the same four writes in the same order.
    for (PTAVOBDB db : {dup.get(), plain.get()}) {
        for (const char *v : {"first", "second"}) {
            ASSERT_EQ(Set(db, "user", v), 0);
            ASSERT_EQ(Set(db, "#mark", v), 0);
        }
    }
    // Even with duplicates, a "#" key keeps a single record, while "user" keeps both.
    EXPECT_EQ(CountByKey(dup.get()), (std::map<std::string, int>{{"#mark", 1}, {"user", 2}}));
    // The "#" key holds the later write, and Get on the duplicated key returns the first value
    // stored.
    EXPECT_EQ(Get(dup.get(), "#mark"), "second");
    EXPECT_EQ(Get(dup.get(), "user"), "first");

    EXPECT_EQ(CountByKey(plain.get()), (std::map<std::string, int>{{"#mark", 1}, {"user", 1}}));
    // Without duplicates, the second set of "user" replaces the first.
    EXPECT_EQ(Get(plain.get(), "user"), "second");

    // Delete takes every record of the key.
    EXPECT_EQ(TLIBCBdbDelete(dup.get(), "user", 4), 0);
    EXPECT_FALSE(Get(dup.get(), "user"));
}

TEST(BdbRecord, BadArguments)
{
    TempDir dir;
    Bdb db = OpenBdb(dir / "args.db");
    ASSERT_TRUE(db);
    // A zeroed handle that was never opened must be refused like a null one.
    TAVOBDB closed{};
    Buffer buf;
    struct Case {
        const char *what;
        int result;
    } cases[] = {
        {"get, null handle", TLIBCBdbGet(nullptr, "k", 1, &buf.p, &buf.cb)},
        {"get, closed handle", TLIBCBdbGet(&closed, "k", 1, &buf.p, &buf.cb)},
        {"get, null key", TLIBCBdbGet(db.get(), nullptr, 1, &buf.p, &buf.cb)},
        {"get, empty key", TLIBCBdbGet(db.get(), "k", 0, &buf.p, &buf.cb)},
        {"get, null buffer address", TLIBCBdbGet(db.get(), "k", 1, nullptr, &buf.cb)},
        {"get, null size", TLIBCBdbGet(db.get(), "k", 1, &buf.p, nullptr)},
        {"set, null handle", TLIBCBdbSet(nullptr, "k", 1, "v", 1)},
        {"set, empty key", TLIBCBdbSet(db.get(), "k", 0, "v", 1)},
        {"set, null value", TLIBCBdbSet(db.get(), "k", 1, nullptr, 1)},
        {"set, empty value", TLIBCBdbSet(db.get(), "k", 1, "v", 0)},
        {"delete, null key", TLIBCBdbDelete(db.get(), nullptr, 1)},
        {"delete, empty key", TLIBCBdbDelete(db.get(), "k", 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result, -1);
    }
    // Each call above recorded the code; check it once more on its own.
    TLIBCErrSet(ERR_SUCCESS);
    // Repeats one refused call alone, so the recorded code belongs to it.
    EXPECT_EQ(TLIBCBdbSet(db.get(), "k", 1, "v", 0), -1);
    EXPECT_EQ(TLIBCErrGet(), ERR_BAD_PARAMETERS);
    // The refused set stored nothing under "k".
    EXPECT_FALSE(Get(db.get(), "k"));
}

using BdbRecordLog = SandboxTest;

// The library's refusals come back with the operation's code and line.
TEST_F(BdbRecordLog, WritesToAReadOnlyDatabase)
{
    InSandbox([] {
        {
            // The scope closes the writable handle, so the record is on disk before the read-only
            // reopen.
            Bdb db = OpenBdb("/tmp/ro.db");
            ASSERT_TRUE(db);
            ASSERT_EQ(Set(db.get(), "k", "v"), 0);
        }
        Bdb db = OpenBdb("/tmp/ro.db", O_RDONLY);
        ASSERT_TRUE(db);
        struct Case {
            const char *what;
            std::function<int()> call;
            TAVOERR expected;
        } cases[] = {
            {"set", [&] { return Set(db.get(), "k", "w"); }, ERR_BDB_SET_FAILED},
            {"set of a # key deletes first", [&] { return Set(db.get(), "#k", "w"); },
             ERR_BDB_DELETE_FAILED},
            {"delete", [&] { return TLIBCBdbDelete(db.get(), "k", 1); }, ERR_BDB_DELETE_FAILED},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            TLIBCErrSet(ERR_SUCCESS);
            EXPECT_EQ(c.call(), -1);
            EXPECT_EQ(TLIBCErrGet(), c.expected);
            // Each refusal records the library file it came from.
            EXPECT_STREQ(TLIBCErrGetFile(), "bdb_record.cpp");
        }
        // None of the refused writes changed the stored value.
        EXPECT_EQ(Get(db.get(), "k"), "v");
    });
    using ::testing::Contains;
    using ::testing::MatchesRegex;
    std::vector<std::string> lines = SyslogLines();
    // The put and del failures are each logged with errno 13.
    EXPECT_THAT(lines, Contains(MatchesRegex(
                           "err .*: bdb_record\\.cpp:[0-9]+ errno=13/Permission denied, db->put failed\\.")));
    EXPECT_THAT(lines, Contains(MatchesRegex(
                           "err .*: bdb_record\\.cpp:[0-9]+ errno=13/Permission denied, db->del failed\\.")));
}

}  // namespace
