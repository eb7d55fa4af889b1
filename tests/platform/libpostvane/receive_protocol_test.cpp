/*
 * Tests ReceiveProtocol, which stores four receive switches (POP3, POP3S, IMAP, IMAPS) in
 * Dovecot's protocols.conf. Each result is read back in two ways: through doveconf's own parser
 * and through a new load. With no file stored, every switch reads as off. A save checked here
 * without a load changes only the switches that were set and keeps the rest of the stored file.
 */
#include "libpostvane/receive_protocol.h"

#include <gtest/gtest.h>

#include "package_fixture.h"

namespace {

using pvtest::Capture;
using pvtest::Quote;

class ReceiveProtocolTest : public pvtest::PackageTest {
protected:
    // Dovecot's own reading of a setting of the written file.
    std::string Doveconf(const std::string &setting)
    {
        // The -h option prints only the value. stderr is merged into the output, so a parse error
        // shows up in the compared string instead of an empty result.
        return Capture("doveconf -c " + Quote(Path("etc/dovecot/protocols.conf")) + " -h " + Quote(setting) +
                       " 2>&1");
    }
};

TEST_F(ReceiveProtocolTest, NothingStoredMeansAllOff)
{
    ReceiveProtocol r;
    ASSERT_EQ(r.load(), 0);
    for (Protocol p : {POP3, POP3S, IMAP, IMAPS})
        EXPECT_FALSE(r.getProtocol(p));
    // setProtocol refuses this cast value with -1.
    EXPECT_EQ(r.setProtocol(static_cast<Protocol>(4), true), -1);
}

TEST_F(ReceiveProtocolTest, EverySwitchRoundTripsThroughDovecotsConfiguration)
{
    struct Case {
        bool pop3, pop3s, imap, imaps;
        const char *protocols;
        const char *ports;  // pop3 pop3s imap imaps
    };
    // A protocol is listed when its plain or its secure switch is on. POP3S alone gives "pop3"
    // with plain port 0. With every switch off the list is "none", and a switch that is off gives
    // its listener port 0.
    const Case cases[] = {
        {true, true, true, true, "pop3 imap", "110 995 143 993"},
        {false, false, false, false, "none", "0 0 0 0"},
        {false, true, false, false, "pop3", "0 995 0 0"},
        {false, false, true, false, "imap", "0 0 143 0"},
        {true, false, false, true, "pop3 imap", "110 0 0 993"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.protocols + std::string(" / ") + c.ports);
        {
            ReceiveProtocol w;  // saved without a load, as the page does
            ASSERT_EQ(w.setProtocol(POP3, c.pop3), 0);
            ASSERT_EQ(w.setProtocol(POP3S, c.pop3s), 0);
            ASSERT_EQ(w.setProtocol(IMAP, c.imap), 0);
            ASSERT_EQ(w.setProtocol(IMAPS, c.imaps), 0);
            ASSERT_EQ(w.save(), 0);
        }
        EXPECT_EQ(Doveconf("protocols"), c.protocols);
        std::string ports;
        // The four listener ports are joined with blanks in the same order as Case::ports.
        for (const char *l : {"pop3-login/inet_listener/pop3", "pop3-login/inet_listener/pop3s",
                              "imap-login/inet_listener/imap", "imap-login/inet_listener/imaps"})
            ports += (ports.empty() ? "" : " ") + Doveconf(std::string("service/") + l + "/port");
        EXPECT_EQ(ports, c.ports);
        ReceiveProtocol r;
        ASSERT_EQ(r.load(), 0);
        EXPECT_EQ(r.getProtocol(POP3), c.pop3);
        EXPECT_EQ(r.getProtocol(POP3S), c.pop3s);
        EXPECT_EQ(r.getProtocol(IMAP), c.imap);
        EXPECT_EQ(r.getProtocol(IMAPS), c.imaps);
    }
}

TEST_F(ReceiveProtocolTest, OnlyTheSwitchesSetAreChanged)
{
    ReceiveProtocol all;
    for (Protocol p : {POP3, POP3S, IMAP, IMAPS})
        ASSERT_EQ(all.setProtocol(p, true), 0);
    ASSERT_EQ(all.save(), 0);
    ReceiveProtocol one;
    // This object has no load, so only IMAP is written. The three other switches saved by "all"
    // remain on, as the load below shows.
    ASSERT_EQ(one.setProtocol(IMAP, false), 0);
    ASSERT_EQ(one.save(), 0);
    ReceiveProtocol r;
    ASSERT_EQ(r.load(), 0);
    EXPECT_TRUE(r.getProtocol(POP3));
    EXPECT_TRUE(r.getProtocol(POP3S));
    EXPECT_FALSE(r.getProtocol(IMAP));
    EXPECT_TRUE(r.getProtocol(IMAPS));
}

}  // namespace
