// The PPP daemon's LCP and IPCP negotiation (RFC 1661's automaton) driven
// with the peer's packets: every Configure-Request answered, the network
// layer only after LCP is open, and an Ack of ours counted only for the
// peer's latest request; a looped link's requests carrying our magic
// number Naked, and echoes that reach us answered once LCP is open.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../../../user/bin/wan/upppd_cp.h"

namespace {

using bytes = std::vector<unsigned char>;

struct sent {
	unsigned int proto;
	int code, id;
	bytes data;
};

std::vector<sent> out;
std::vector<int> lcp_states, ncp_states;
int lcp_opens, ipcp_opens;

void
record_send(const struct link *, unsigned int proto, int code, int id, const unsigned char *d, int n)
{
	out.push_back({proto, code, id, bytes(d, d + n)});
}

int
record_lcp(const struct link *, int state)
{
	lcp_states.push_back(state);
	return 0;
}

int
record_ncp(const struct link *, const struct cp *, int state)
{
	ncp_states.push_back(state);
	return 0;
}

void
record_open(const struct link *, const struct cp *c, int)
{
	(c->kind == nullptr ? lcp_opens : ipcp_opens)++;
}

void
record_terminated(const struct link *, const struct cp *, int)
{
}

std::vector<unsigned int> loops;

void
record_looped(const struct link *, unsigned int rounds)
{
	loops.push_back(rounds);
}

const struct upppd_cp_ops recording = {record_send, record_lcp, record_ncp, record_open,
    record_terminated, record_looped};

// pppd's first request (async map, magic, both compressions) and, once
// those are rejected, its magic alone.
const bytes FULL = {2, 6, 0, 0, 0, 0, 5, 6, 0x3c, 0x3e, 0xe1, 0x20, 7, 2, 8, 2};
const bytes MAGIC = {5, 6, 0x3c, 0x3e, 0xe1, 0x20};

struct Negotiation : ::testing::Test {
	struct link k = {};
	long now = 1000;

	void SetUp() override
	{
		out.clear();
		lcp_states.clear();
		ncp_states.clear();
		lcp_opens = ipcp_opens = 0;
		loops.clear();
		upppd_cp_ops = &recording;
		k.ifl = 1;
		k.addr = 0x01091610;
		k.magic = 0x67cecb14;
		k.mru = 1500;
		k.lcp.proto = PPP_LCP;
		k.lcp.used = 1;
		for (int i = 0; i < NNCP; i++) {
			k.ncp[i].proto = ncp_kinds[i].proto;
			k.ncp[i].kind = &ncp_kinds[i];
		}
		k.ncp[0].used = 1;
	}
	void peer(unsigned int proto, int code, int id, const bytes &data = {})
	{
		bytes p = {uint8_t(proto >> 8), uint8_t(proto), uint8_t(code), uint8_t(id),
		    uint8_t((data.size() + 4) >> 8), uint8_t(data.size() + 4)};
		p.insert(p.end(), data.begin(), data.end());
		upppd_cp_input(&k, p.data(), int(p.size()), now);
	}
	// What went out since the last look, as {protocol, code, id}.
	std::vector<std::vector<int>> took()
	{
		std::vector<std::vector<int>> v;
		for (const sent &s : out)
			v.push_back({int(s.proto), s.code, s.id});
		out.clear();
		return v;
	}
	// Our last Configure-Request of LCP acknowledged by the peer.
	void peer_acks_ours() { peer(PPP_LCP, CONF_ACK, k.lcp.id, magic_option(k.magic)); }
	static bytes magic_option(unsigned int m)
	{
		return {5, 6, uint8_t(m >> 24), uint8_t(m >> 16), uint8_t(m >> 8), uint8_t(m)};
	}
};

using V = std::vector<std::vector<int>>;

// The run that lost its way: pppd asks twice with options we reject, then
// with its magic alone; our Ack of that is lost on the line, so pppd asks
// again while our side has already opened on pppd's Ack of ours.
TEST_F(Negotiation, EveryRequestOfThePeerIsAnsweredAndReopensTheLink)
{
	peer(PPP_LCP, CONF_REQ, 1, FULL);
	peer(PPP_LCP, CONF_REQ, 1, FULL);
	const bytes rejected = {2, 6, 0, 0, 0, 0, 7, 2, 8, 2};
	ASSERT_EQ(out.size(), 2u);
	EXPECT_EQ(out[0].data, rejected);
	EXPECT_EQ(took(), (V{{PPP_LCP, CONF_REJ, 1}, {PPP_LCP, CONF_REJ, 1}}));
	peer(PPP_LCP, CONF_REQ, 2, MAGIC);
	EXPECT_EQ(took(), (V{{PPP_LCP, CONF_ACK, 2}, {PPP_LCP, CONF_REQ, 1}}));
	EXPECT_EQ(lcp_opens, 0);
	peer_acks_ours();
	EXPECT_EQ(lcp_opens, 1);
	EXPECT_EQ(took(), (V{{PPP_IPCP, CONF_REQ, 1}}));
	// pppd never read our Ack: it asks again, and our side goes back
	// through Ack-Sent, the network layer down with LCP.
	peer(PPP_LCP, CONF_REQ, 2, MAGIC);
	EXPECT_EQ(took(), (V{{PPP_LCP, CONF_ACK, 2}, {PPP_LCP, CONF_REQ, 2}}));
	EXPECT_EQ(lcp_states.back(), ST_INITIAL);
	peer(PPP_IPCP, CONF_REQ, 1, {3, 6, 10, 22, 9, 2});
	EXPECT_TRUE(took().empty()) << "IPCP answered while LCP is not open";
	peer_acks_ours();
	EXPECT_EQ(lcp_opens, 2);
	EXPECT_EQ(took(), (V{{PPP_IPCP, CONF_REQ, 2}}));
}

// Ack-Sent, then a request we reject: back to Req-Sent, so that the
// peer's Ack of ours does not open a link whose peer is not open.
TEST_F(Negotiation, RejectedRequestTakesBackTheAckSent)
{
	peer(PPP_LCP, CONF_REQ, 1, MAGIC);
	EXPECT_EQ(took(), (V{{PPP_LCP, CONF_ACK, 1}, {PPP_LCP, CONF_REQ, 1}}));
	peer(PPP_LCP, CONF_REQ, 2, FULL);
	EXPECT_EQ(took(), (V{{PPP_LCP, CONF_REJ, 2}}));
	peer_acks_ours();
	EXPECT_EQ(lcp_opens, 0);
	EXPECT_TRUE(took().empty()) << "the network layer started before LCP opened";
	peer(PPP_LCP, CONF_REQ, 3, MAGIC);
	EXPECT_EQ(took(), (V{{PPP_LCP, CONF_ACK, 3}, {PPP_IPCP, CONF_REQ, 1}}));
	EXPECT_EQ(lcp_opens, 1);
}

// Opened: a Nak or Reject of ours, or a request we reject, takes the
// layer down (This-Layer-Down) before it negotiates again.
TEST_F(Negotiation, OpenedLayerGoesDownOnEveryRenegotiation)
{
	struct {
		const char *what;
		int code;
	} cases[] = {{"Configure-Nak", CONF_NAK}, {"Configure-Reject", CONF_REJ},
	    {"rejected Configure-Request", CONF_REQ}};
	for (const auto &c : cases) {
		SetUp();
		peer(PPP_LCP, CONF_REQ, 1, MAGIC);
		peer_acks_ours();
		ASSERT_EQ(lcp_opens, 1) << c.what;
		took();
		lcp_states.clear();
		if (c.code == CONF_REQ)
			peer(PPP_LCP, CONF_REQ, 2, FULL);
		else
			peer(PPP_LCP, c.code, k.lcp.id, c.code == CONF_NAK ? MAGIC : MAGIC);
		EXPECT_FALSE(k.lcp.open) << c.what;
		EXPECT_EQ(lcp_states, (std::vector<int>{ST_INITIAL})) << c.what;
		peer(PPP_IPCP, CONF_REQ, 1, {3, 6, 10, 22, 9, 2});
		bool ipcp_answered = false;
		for (const auto &s : took())
			ipcp_answered |= s[0] == PPP_IPCP && s[1] == CONF_ACK;
		EXPECT_FALSE(ipcp_answered) << c.what;
	}
}

// Our request goes again each restart time until it is answered, at most
// ten times; Acks of an older identifier change nothing.
TEST_F(Negotiation, RestartTimerAndStaleAcks)
{
	peer(PPP_LCP, CONF_REQ, 1, MAGIC);
	took();
	const int first = k.lcp.id;
	for (int i = 0; i < 20; i++) {
		now += RESTART_MS;
		upppd_cp_timers(&k, now);
	}
	EXPECT_EQ(int(took().size()), MAX_TRIES - 1);
	peer(PPP_LCP, CONF_ACK, first, {5, 6, 0x67, 0xce, 0xcb, 0x14});
	EXPECT_EQ(lcp_opens, 0);
	peer_acks_ours();
	EXPECT_EQ(lcp_opens, 1);
}

// A looped link (RFC 1661 6.4): what we send comes back. Our own magic
// number in a request is Naked with another one and we take a new one;
// after LOOP_ROUNDS such requests in a row the loop is reported once; a
// peer with a magic number of its own is then answered as ever.
TEST_F(Negotiation, OurOwnMagicNumberIsNakedAndALoopReported)
{
	peer(PPP_LCP, CONF_REQ, 9, MAGIC);
	took();
	k.lcp.ack_sent = 0;
	for (unsigned int round = 1; round <= LOOP_ROUNDS + 1; round++) {
		const unsigned int ours = k.magic;
		// Our request comes back as the peer's.
		peer(PPP_LCP, CONF_REQ, k.lcp.id, magic_option(ours));
		ASSERT_EQ(out.size(), 1u) << round;
		EXPECT_EQ(out[0].code, CONF_NAK) << round;
		ASSERT_EQ(out[0].data.size(), 6u);
		EXPECT_EQ(out[0].data[0], LCP_MAGIC);
		EXPECT_NE(out[0].data, magic_option(ours)) << "a Nak names another number";
		EXPECT_NE(k.magic, ours) << "and we take a new one";
		EXPECT_NE(out[0].data, magic_option(k.magic));
		EXPECT_FALSE(k.lcp.ack_sent);
		took();
		// Our Nak comes back as the peer's Nak of our request.
		peer(PPP_LCP, CONF_NAK, k.lcp.id);
		EXPECT_EQ(took(), (V{{PPP_LCP, CONF_REQ, k.lcp.id}})) << round;
		EXPECT_EQ(loops, round < LOOP_ROUNDS ? std::vector<unsigned int>{}
		    : std::vector<unsigned int>{LOOP_ROUNDS}) << round;
	}
	EXPECT_EQ(lcp_opens, 0);
	peer(PPP_LCP, CONF_REQ, 10, MAGIC);
	EXPECT_EQ(took(), (V{{PPP_LCP, CONF_ACK, 10}}));
	EXPECT_EQ(k.loop_rounds, 0u);
}

// An Echo-Request that reaches the daemon (the kernel answers them once
// it has been told LCP is open; the peer's first comes right behind the
// Ack that opens us) is answered with our magic number while LCP is open,
// and only then; one carrying our own magic number is a loop's.
TEST_F(Negotiation, EchoRequestsThatReachUsAreAnsweredOnceOpen)
{
	const bytes echo = {0x3c, 0x3e, 0xe1, 0x20, 1, 2, 3, 4};
	peer(PPP_LCP, 9, 7, echo);
	EXPECT_TRUE(took().empty()) << "answered before LCP opened";
	peer(PPP_LCP, CONF_REQ, 1, MAGIC);
	peer_acks_ours();
	ASSERT_EQ(lcp_opens, 1);
	took();
	peer(PPP_LCP, 9, 8, echo);
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0].code, 10);
	EXPECT_EQ(out[0].id, 8);
	EXPECT_EQ(out[0].data, (bytes{0x67, 0xce, 0xcb, 0x14, 1, 2, 3, 4}));
	took();
	peer(PPP_LCP, 9, 9, {0x67, 0xce, 0xcb, 0x14});
	EXPECT_TRUE(took().empty()) << "our own magic number answered";
	peer(PPP_LCP, 9, 10, {1, 2});
	EXPECT_TRUE(took().empty()) << "a request without its magic number answered";
}

} // namespace
