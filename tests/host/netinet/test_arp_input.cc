// ARP input: a table of received messages and the counter each raises,
// the entry it leaves and the answer it draws, with the reply's bytes
// checked field by field against the standard message layout.

#include "arp_fixture.h"

#include <string>

#include "machine/host_console.h"
#include "sys/cons.h"
#include "sys/msgbuf.h"

namespace {

using namespace kernel;
using namespace arptest;

class ArpInput : public ::testing::Test {
protected:
	void SetUp() override
	{
		arp_stats = {};
		arp_dup_logged = 0;
		link = new arp_link;
	}
	void TearDown() override
	{
		delete link;
		arp_cache_size_threshold = 0;
		arp_passive_learning = 0;
	}
	arp_link *link = nullptr;
};

constexpr mac_t bcast = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

struct input_case {
	const char *name;
	arp_frame f;
	size_t counter;		// offset of the arp_stats word raised
	bool learned;		// the sender has an entry afterwards
	bool replied;
};

arp_frame
frame(void (*edit)(arp_frame &))
{
	arp_frame f;
	edit(f);
	return f;
}

#define W(field) offsetof(arp_stats_t, field)

const input_case input_cases[] = {
    {"request for us", arp_frame{}, W(ars_replies_out), true, true},
    {"reply to us", frame([](arp_frame &f) { f.op = 2; f.tha = our_mac; }), W(ars_replies_in),
	true, false},
    {"request for a third address",
	frame([](arp_frame &f) { f.tpa = {10, 1, 0, 99}; }), W(ars_ignored), false, false},
    {"too short by one byte", frame([](arp_frame &f) { f.cut = 1; }), W(ars_too_short),
	false, false},
    {"only the fixed part", frame([](arp_frame &f) { f.cut = 20; }), W(ars_too_short),
	false, false},
    {"shorter than the fixed part", frame([](arp_frame &f) { f.cut = 21; }),
	W(ars_too_short), false, false},
    {"hardware lengths past the frame", frame([](arp_frame &f) { f.hln = 200; }),
	W(ars_too_short), false, false},
    {"hardware type 6", frame([](arp_frame &f) { f.hrd = 6; }), W(ars_bad_type), false,
	false},
    {"protocol type 0x86dd", frame([](arp_frame &f) { f.pro = 0x86dd; }), W(ars_bad_type),
	false, false},
    {"operation 3", frame([](arp_frame &f) { f.op = 3; }), W(ars_bad_op), false, false},
    {"protocol length 3", frame([](arp_frame &f) { f.pln = 3; }), W(ars_bad_proto_len),
	false, false},
    {"hardware length 5", frame([](arp_frame &f) { f.hln = 5; }), W(ars_bad_hw_len), false,
	false},
    {"broadcast sender", frame([](arp_frame &f) { f.sha = bcast; }), W(ars_bcast_sender),
	false, false},
    {"multicast sender", frame([](arp_frame &f) { f.sha = {0x01, 0, 0x5e, 0, 0, 1}; }),
	W(ars_bcast_sender), false, false},
    {"zero sender", frame([](arp_frame &f) { f.sha = {}; }), W(ars_zero_sender), false,
	false},
    {"our own sender address", frame([](arp_frame &f) { f.sha = our_mac; }),
	W(ars_own_sender), false, false},
    {"reply to a broadcast target",
	frame([](arp_frame &f) { f.op = 2; f.tha = bcast; }), W(ars_bcast_target_reply),
	false, false},
    {"sender on no subnet", frame([](arp_frame &f) { f.spa = {192, 0, 2, 5}; }),
	W(ars_no_subnet), false, false},
};

TEST_F(ArpInput, EachMessageIsCountedWhereItBelongs)
{
	for (const auto &c : input_cases) {
		SCOPED_TRACE(c.name);
		arp_stats = {};
		link->sent.clear();
		receive(c.f, link->ifl());
		auto w = arp_words();
		EXPECT_EQ(w[c.counter / 4], 1u);
		arp_node *e = link->entry(c.f.spa);
		EXPECT_EQ(e != nullptr, c.learned);
		if (e != nullptr) {
			EXPECT_EQ(e->arp_queue, ARPQ_TIMEOUT);
			EXPECT_EQ(e->base.rnh_type, RNH_UNICAST);
			EXPECT_EQ(0, std::memcmp(e->arp_rewrite, c.f.sha.data(), 6));
			(void)arp_free(e, 1, 1);
		}
		EXPECT_EQ(link->sent.size(), c.replied ? 1u : 0u);
		// Nothing but the packet's counter and the received count moved.
		uint32_t others = 0;
		for (size_t i = 0; i < w.size(); i++)
			if (i != c.counter / 4 && i != W(ars_received) / 4 &&
			    i != W(ars_reply_sent) / 4)
				others += w[i];
		EXPECT_EQ(others, 0u);
	}
	EXPECT_EQ(arp_cache_size, 0u);
}

TEST_F(ArpInput, TheReplyIsTheRequestTurnedAround)
{
	arp_frame f;
	receive(f, link->ifl());
	ASSERT_EQ(link->sent.size(), 1u);
	const sent_frame &s = link->sent[0];
	ASSERT_EQ(s.msg.size(), 28u);
	const uint8_t want[28] = {
	    0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x02,
	    0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 10, 1, 0, 1,		// sender: us
	    0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 10, 1, 0, 5};		// target: the asker
	EXPECT_EQ(0, std::memcmp(s.msg.data(), want, 28));
	// Sent with the neighbour's own link header, not broadcast.
	ASSERT_EQ(s.prepend, 14);
	ASSERT_EQ(s.target.size(), 14u);
	EXPECT_EQ(0, std::memcmp(s.target.data(), f.sha.data(), 6));
	EXPECT_EQ(arp_stats.ars_reply_sent, 1u);
}

// Above the threshold no message makes an entry for a new neighbour, a
// reply nobody asked for no more than a request.
TEST_F(ArpInput, OverTheThresholdNoMessageLearnsANewNeighbour)
{
	arp_cache_size_threshold = 3;
	for (uint8_t h = 10; h < 14; h++) {
		arp_frame f;
		f.spa = {10, 1, 0, h};
		f.sha = {0x02, 0, 0, 0, 0, h};
		receive(f, link->ifl());
	}
	ASSERT_EQ(arp_cache_size, 4u);
	struct {
		const char *name;
		arp_frame f;
		int passive;
	} cases[] = {
	    {"request for us", arp_frame{}, 0},
	    {"reply to us", frame([](arp_frame &f) { f.op = 2; f.tha = our_mac; }), 0},
	    {"passive learning from a request for another",
		frame([](arp_frame &f) { f.tpa = {10, 1, 0, 99}; }), 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		arp_stats = {};
		arp_passive_learning = c.passive;
		receive(c.f, link->ifl());
		EXPECT_EQ(link->entry(c.f.spa), nullptr);
		EXPECT_EQ(arp_stats.ars_over_threshold, 1u);
		EXPECT_EQ(arp_cache_size, 4u);
	}
	// A known neighbour is still refreshed over the threshold.
	arp_frame known;
	known.spa = {10, 1, 0, 10};
	known.sha = {0x02, 0, 0, 0, 0x10, 10};
	receive(known, link->ifl());
	arp_node *e = link->entry(known.spa);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(0, std::memcmp(e->arp_rewrite, known.sha.data(), 6));
}

TEST_F(ArpInput, AThirdAddressRequestRefreshesAKnownSender)
{
	arp_frame f;
	receive(f, link->ifl());
	arp_node *e = link->entry(f.spa);
	ASSERT_NE(e, nullptr);
	arp_queue_remove(e);
	arp_expire(e, ARPQ_REARP);
	arp_frame other;
	other.tpa = {10, 1, 0, 99};
	other.sha = {0x02, 0x99, 0, 0, 0, 1};
	receive(other, link->ifl());
	EXPECT_EQ(arp_stats.ars_ignored, 1u);
	EXPECT_EQ(e->arp_queue, ARPQ_TIMEOUT);
	EXPECT_EQ(0, std::memcmp(e->arp_rewrite, other.sha.data(), 6));
}

TEST_F(ArpInput, AGratuitousRequestMovesANeighboursMac)
{
	arp_frame f;
	receive(f, link->ifl());
	ASSERT_NE(link->entry(f.spa), nullptr);
	arp_frame g;
	g.sha = {0x02, 0x77, 0, 0, 0, 7};
	g.tpa = g.spa;
	receive(g, link->ifl());
	arp_node *e = link->entry(f.spa);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(0, std::memcmp(e->arp_rewrite, g.sha.data(), 6));
	// A device that ignores gratuitous requests leaves it alone.
	link->unit.dev.ifd_devflags |= IFD_ARP_NO_GRAT;
	arp_frame h = g;
	h.sha = {0x02, 0x66, 0, 0, 0, 6};
	uint32_t ignored = arp_stats.ars_ignored;
	receive(h, link->ifl());
	EXPECT_EQ(arp_stats.ars_ignored, ignored + 1);
	EXPECT_EQ(0, std::memcmp(e->arp_rewrite, g.sha.data(), 6));
	link->unit.dev.ifd_devflags &= uint16_t(~IFD_ARP_NO_GRAT);
}

TEST_F(ArpInput, APeerClaimingOurAddressIsLoggedAndAnswered)
{
	cninit();
	host_console_clear();
	arp_frame f;
	f.spa = our_ip;
	f.tpa = our_ip;
	f.sha = {0x02, 0xde, 0xad, 0xbe, 0xef, 0x01};
	receive(f, link->ifl());
	EXPECT_EQ(arp_stats.ars_dup_addr, 1u);
	EXPECT_STREQ(host_console_text(),
	    "KERN_ARP_DUPLICATE_ADDR: duplicate IP address 10.1.0.1! sent from address: "
	    "02:de:ad:be:ef:01 (error count = 1)\n");
	ASSERT_EQ(link->sent.size(), 1u);
	const sent_frame &s = link->sent[0];
	EXPECT_EQ(s.msg[7], 2);
	EXPECT_EQ(0, std::memcmp(&s.msg[8], our_mac.data(), 6));
	EXPECT_EQ(0, std::memcmp(&s.msg[18], f.sha.data(), 6));
	ASSERT_EQ(s.target.size(), 14u);
	EXPECT_EQ(0, std::memcmp(s.target.data(), f.sha.data(), 6));
	// Within a minute: counted and answered, not logged again.
	host_console_clear();
	fake_tenths += 300;
	receive(f, link->ifl());
	EXPECT_EQ(arp_stats.ars_dup_addr, 2u);
	EXPECT_STREQ(host_console_text(), "");
	fake_tenths += 301;
	receive(f, link->ifl());
	EXPECT_NE(std::string(host_console_text()).find("(error count = 3)"), std::string::npos);
	EXPECT_EQ(link->entry(our_ip), nullptr);
}

TEST_F(ArpInput, ABurstIsHandledSixHundredAndOneAtATime)
{
	static uint64_t usec;
	arp_usec_clock = [] { return usec; };
	int maxcount = arpintrq.ifq_maxcount, maxlen = arpintrq.ifq_maxlen;
	arpintrq.ifq_maxcount = 1000;
	arpintrq.ifq_maxlen = 100000;
	arp_frame f;
	f.cut = 1;	// cheap: each is counted too short
	for (int i = 0; i < 700; i++)
		ASSERT_TRUE(ifq_enqueue(&arpintrq, make_mbuf(f.bytes(), link->ifl())));
	arpintr(nullptr);
	EXPECT_EQ(arp_stats.ars_too_short, 601u);
	EXPECT_TRUE(netratelimit & (1u << NETISR_ARP));
	arpintr(nullptr);
	EXPECT_EQ(arp_stats.ars_too_short, 700u);
	EXPECT_EQ(arpintrq.ifq_count, 0);
	arpintrq.ifq_maxcount = maxcount;
	arpintrq.ifq_maxlen = maxlen;
	netratelimit &= ~(1u << NETISR_ARP);
	netisr = netisr & ~(1u << NETISR_ARP);
	arp_usec_clock = nullptr;
}

TEST_F(ArpInput, AMessageOnAUnitWithoutIpv4IsCounted)
{
	arp_frame f;
	receive(f, 0x7fffff);
	EXPECT_EQ(arp_stats.ars_no_family, 1u);
}

TEST_F(ArpInput, GroupPrefixesMapToEthernetPrefixes)
{
	struct {
		uint16_t plen;
		ip4_t group;
		int len;
		mac_t mac;
	} cases[] = {
	    {32, {224, 1, 2, 3}, 48, {0x01, 0x00, 0x5e, 0x01, 0x02, 0x03}},
	    {32, {239, 129, 2, 3}, 48, {0x01, 0x00, 0x5e, 0x01, 0x02, 0x03}},
	    {24, {239, 129, 2, 0}, 40, {0x01, 0x00, 0x5e, 0x01, 0x02, 0x00}},
	    {12, {224, 0xff, 0, 0}, 28, {0x01, 0x00, 0x5e, 0x70, 0x00, 0x00}},
	    {4, {224, 0, 0, 0}, 25, {0x01, 0x00, 0x5e, 0x00, 0x00, 0x00}},
	    {3, {224, 0, 0, 0}, -1, {}},
	    {33, {224, 0, 0, 0}, -1, {}},
	    {8, {10, 0, 0, 0}, -1, {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(int(c.plen) * 1000 + c.group[0]);
		uint8_t mac[6] = {};
		EXPECT_EQ(arp_mcast_prefix(c.plen, c.group.data(), mac), c.len);
		if (c.len > 0)
			EXPECT_EQ(0, std::memcmp(mac, c.mac.data(), 6));
		else
			EXPECT_EQ(arp_mfilter(&link->unit.fam, 1, c.plen, c.group.data()), EINVAL);
	}
	ip4_t g = {224, 1, 2, 3};
	EXPECT_EQ(arp_mfilter(&link->unit.fam, 2, 32, g.data()), EINVAL);
}

TEST_F(ArpInput, AResolvedEntryGivesItsRewrite)
{
	arp_frame f;
	receive(f, link->ifl());
	arp_node *e = link->entry(f.spa);
	ASSERT_NE(e, nullptr);
	const uint8_t *rw = nullptr;
	EXPECT_EQ(arp_getrewrite(&e->base, 0, &rw), 14);
	EXPECT_EQ(rw, e->arp_rewrite);
	EXPECT_EQ(arp_getrewrite(&e->base, 2, &rw), 6);
	link->unit.dev.ifd_type = 9;
	EXPECT_EQ(arp_getrewrite(&e->base, 2, &rw), 14);
	link->unit.dev.ifd_type = 0;
	// Unresolved: no rewrite.
	rt *host = nullptr;
	ip4_t a = {10, 1, 0, 88};
	ASSERT_EQ(arp_resolve(nullptr, link->resolve, link->ifl(), 32, a.data(), &host), 0);
	EXPECT_EQ(arp_getrewrite(host->rt_nh, 0, &rw), 0);
	EXPECT_EQ(rw, nullptr);
	// A resolve of anything but a host: refused.
	EXPECT_EQ(arp_resolve(nullptr, link->resolve, link->ifl(), 24, a.data(), &host), EINVAL);
	rnh *out = nullptr;
	EXPECT_EQ(arp_nhresolve(link->t, link->resolve, 31, a.data(), &out, nullptr), EINVAL);
}

TEST_F(ArpInput, AFailedResolutionLeavesNothingBehind)
{
	link->driver_fail = 12;
	rt *host = nullptr;
	ip4_t a = {10, 1, 0, 89};
	int64_t before = live(M_RTNEXTHOP);
	EXPECT_EQ(arp_resolve(nullptr, link->resolve, link->ifl(), 32, a.data(), &host), ENOMEM);
	EXPECT_EQ(link->entry(a), nullptr);
	EXPECT_EQ(arp_cache_size, 0u);
	EXPECT_EQ(live(M_RTNEXTHOP), before);
	link->driver_fail = 0;
}

} // namespace

namespace {

using namespace kernel;
using namespace arptest;

// Random and mutated frames of every length: nothing is read past the
// packet, and every frame lands in exactly one outcome.
TEST_F(ArpInput, MutatedFramesAreAllAccountedFor)
{
	uint32_t seed = 12345;
	auto rnd = [&] { seed = seed * 1103515245 + 12345; return seed >> 16; };
	const int runs = 3000;
	int shorter = 0;
	for (int i = 0; i < runs; i++) {
		arp_frame f;
		f.spa = {10, 1, 0, uint8_t(2 + rnd() % 50)};
		std::vector<uint8_t> b = f.bytes();
		int flips = int(rnd() % 4);
		for (int k = 0; k < flips; k++)
			b[14 + rnd() % 28] = uint8_t(rnd());
		size_t keep = rnd() % 3 == 0 ? rnd() % b.size() : b.size();
		b.resize(keep);
		if (keep < 14 + 28)
			shorter++;
		ASSERT_TRUE(ifq_enqueue(&arpintrq, make_mbuf(b, link->ifl())));
		arpintr(nullptr);
	}
	// Each frame is either too short (or too short for its stated lengths)
	// or reaches the input, which counts it once.
	EXPECT_EQ(arp_stats.ars_too_short + arp_stats.ars_received, uint32_t(runs));
	EXPECT_GE(arp_stats.ars_too_short, uint32_t(shorter) / 2);
	auto w = arp_words();
	uint32_t outcomes = 0;
	for (size_t off : {W(ars_replies_out), W(ars_replies_in), W(ars_bad_type), W(ars_bad_op),
	    W(ars_bad_proto_len), W(ars_bad_hw_len), W(ars_bcast_sender),
	    W(ars_bcast_target_reply), W(ars_own_sender), W(ars_no_subnet), W(ars_bad_nh_type),
	    W(ars_dup_addr), W(ars_ignored), W(ars_zero_sender), W(ars_over_threshold),
	    W(ars_proxy_no_route)})
		outcomes += w[off / 4];
	EXPECT_EQ(outcomes, arp_stats.ars_received);
	EXPECT_EQ(arpintrq.ifq_count, 0);
}

} // namespace
