/*
 * Tests SpamFilter, which keeps three switches, a list of DNS block lists (each an RBL or an
 * RHSBL) and a sender white list. Saving turns them into Postfix's smtpd_recipient_restrictions
 * and a hash white_list map. A load is expected to read back what the last save wrote. Duplicate
 * checks ignore letter case and compare name and kind together. A call with any refused entry
 * changes nothing in memory, so a later save leaves the files unchanged.
 */
#include "libpostvane/spam_filter.h"

#include <gtest/gtest.h>

#include "package_fixture.h"

namespace {

using pvtest::Capture;
using pvtest::Quote;
using Lists = std::vector<DNSB>;
using Names = std::vector<std::string>;

class SpamFilterTest : public pvtest::PackageTest {
protected:
    void SetUp() override
    {
        PackageTest::SetUp();
        // A main.cf with only a host name, so the recipient restrictions come entirely from save.
        Write("etc/postfix/main.cf", "myhostname = mail.example.com\n");
    }
};

TEST_F(SpamFilterTest, SettingsRoundTripAndBecomeRecipientRestrictions)
{
    SpamFilter f;
    ASSERT_EQ(f.load(), 0);
    EXPECT_FALSE(f.isSpamassinEnabled() || f.isDNSBLEnabled() || f.isGreyListEnable());
    ASSERT_EQ(f.setSpamassin(true), 0);
    ASSERT_EQ(f.setDNSB(true), 0);
    ASSERT_EQ(f.setGreyList(true), 0);
    ASSERT_EQ(f.addDNSBList({{"zen.example.org", RBL}, {"dbl.example.org", RHSBL}}), 0);
    // "ZEN.example.org" as an RBL repeats the first entry, ignoring case. The same name as an
    // RHSBL is a different kind, so it is added: three entries in all.
    ASSERT_EQ(f.addDNSBList({{"ZEN.example.org", RBL}, {"zen.example.org", RHSBL}}), 0);  // one new
    ASSERT_EQ(f.addWhiteList({"friend@example.com", "partner.example.net"}), 0);
    ASSERT_EQ(f.save(), 0);

    SpamFilter b;
    ASSERT_EQ(b.load(), 0);
    EXPECT_TRUE(b.isSpamassinEnabled());
    EXPECT_TRUE(b.isDNSBLEnabled());
    EXPECT_TRUE(b.isGreyListEnable());
    EXPECT_EQ(b.getDNSBList(),
              (Lists{{"zen.example.org", RBL}, {"dbl.example.org", RHSBL}, {"zen.example.org", RHSBL}}));
    EXPECT_EQ(b.getWhiteList(), (Names{"friend@example.com", "partner.example.net"}));
    std::string white = Path("etc/postfix/white_list");
    // The fixed prefix comes first, then the white list check, then one reject clause per block
    // list in stored order: reject_rbl_client for an RBL, reject_rhsbl_sender for an RHSBL.
    EXPECT_EQ(Postconf("smtpd_recipient_restrictions"),
              "permit_mynetworks, permit_sasl_authenticated, reject_unauth_destination, check_sender_access "
              "hash:" + white +
                  ", reject_rbl_client zen.example.org, reject_rhsbl_sender dbl.example.org, "
                  "reject_rhsbl_sender zen.example.org");
    // White-listed senders are compiled into the hash map with the value OK.
    EXPECT_EQ(Capture("postmap -c " + Quote(Path("etc/postfix")) + " -q partner.example.net hash:" + Quote(white)),
              "OK");

    // Edit, delete, and the block lists switched off.
    ASSERT_EQ(b.setDNSBList({{"new.example.org", RBL}, {"new.example.org", RBL}}), 0);
    // Deletion ignores letter case and skips names that are not stored.
    ASSERT_EQ(b.delWhiteList({"FRIEND@example.com", "absent.example.com"}), 0);
    ASSERT_EQ(b.setDNSB(false), 0);
    ASSERT_EQ(b.save(), 0);
    SpamFilter c;
    ASSERT_EQ(c.load(), 0);
    EXPECT_EQ(c.getDNSBList(), (Lists{{"new.example.org", RBL}}));
    EXPECT_EQ(c.getWhiteList(), Names{"partner.example.net"});
    // With the block lists switched off they leave the restrictions, but they stay stored, as
    // getDNSBList above shows.
    EXPECT_EQ(Postconf("smtpd_recipient_restrictions"),
              "permit_mynetworks, permit_sasl_authenticated, reject_unauth_destination, check_sender_access "
              "hash:" + white);
    ASSERT_EQ(c.delDNSBList({{"new.example.org", RHSBL}}), 0);  // other kind: stays
    EXPECT_EQ(c.getDNSBList(), (Lists{{"new.example.org", RBL}}));
}

TEST_F(SpamFilterTest, RefusedEntriesChangeNothing)
{
    SpamFilter seed;
    ASSERT_EQ(seed.load(), 0);
    ASSERT_EQ(seed.addWhiteList({"ok.example.com"}), 0);
    ASSERT_EQ(seed.save(), 0);
    const auto before = Snapshot();
    // Each entry is refused: empty, with a blank, with a second line, with a comma, as a table
    // reference, with two @, or starting with a hyphen. The good entry given in the same call is
    // not added either.
    for (const std::string &bad : Names{"", "a b.com", "x.com OK\nevil.com", "x.com, reject", "hash:/etc/x",
                                        "a@b@c.com", "-x.com"}) {
        SCOPED_TRACE(bad);
        SpamFilter f;
        ASSERT_EQ(f.load(), 0);
        EXPECT_EQ(f.addWhiteList({"good.example.com", bad}), -1);
        EXPECT_EQ(f.setWhiteList({bad}), -1);
        EXPECT_EQ(f.addDNSBList({{"good.example.org", RBL}, {bad, RBL}}), -1);
        EXPECT_EQ(f.setDNSBList({{bad, RHSBL}}), -1);
        EXPECT_EQ(f.getWhiteList(), Names{"ok.example.com"});
        EXPECT_TRUE(f.getDNSBList().empty());
        ASSERT_EQ(f.save(), 0);
        EXPECT_EQ(Snapshot(), before);
    }
}

}  // namespace
