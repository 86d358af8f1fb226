// The special next hops' outputs over each family's shape: which packets
// a receive next hop takes, what marks a delivered packet carries, which
// refusal a reject answers with, and what a discard does with received
// multicast and whether it counts it. The two shapes are the IPv4 and IPv6 ones.

#include "net/rnh/rnh_special.h"

#include <gtest/gtest.h>

#include <cstring>

#include "machine/host_mbuf.h"
#include "net/rnh/rnh.h"
#include "sys/errno.h"
#include "sys/mbuf.h"

using namespace kernel;

namespace {

constexpr int32_t LINK_FLAG = 0x100;

struct seen {
	int inputs = 0;
	int32_t flags = 0;
	int refusals = 0;
	rnh_refusal why = rnh_refusal::UNREACHABLE;
	int not_members = 0;
} got;

int
input(rnh *, mbuf *m, int)
{
	got.inputs++;
	got.flags = m->flags;
	m_freem(m);
	return 0;
}

void
refuse(mbuf *m, rnh_refusal why)
{
	got.refusals++;
	got.why = why;
	m_freem(m);
}

void not_member() { got.not_members++; }

// IPv4 counts no packet for what the unit does not hold; IPv6 does.
constexpr rnh_special_family shapes[] = {
    {2, false, true, LINK_FLAG, 20, 8, 0, input, refuse, nullptr},
    {28, true, false, LINK_FLAG, 40, 7, 48, input, refuse, not_member},
};

// A packet of len bytes with hop limit hl at the family's offset.
mbuf *
packet(const rnh_special_family &fam, int len, uint8_t hl, int32_t flags = 0)
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	EXPECT_NE(m, nullptr);
	std::memset(m->data, 0, size_t(len));
	if (fam.hoplimit_off < len)
		m->data[fam.hoplimit_off] = hl;
	m->len = len;
	m_pkthdr(m).len = len;
	m->flags |= flags;
	return m;
}

class RnhSpecial : public ::testing::TestWithParam<int> {
protected:
	const rnh_special_family &fam = shapes[GetParam()];
	rnh nh = {};
	void SetUp() override
	{
		host_mbuf_boot();
		got = {};
	}
};

TEST_P(RnhSpecial, ReceiveTakesOnlyReceivedPackets)
{
	nh.rnh_type = RNH_RECEIVE;
	EXPECT_EQ(rnh_special_recv(&fam, &nh, packet(fam, 60, 64), 0), EADDRNOTAVAIL);
	EXPECT_EQ(got.inputs, 0);
	// Flags beyond bit 0: the exact family refuses them.
	const int r = rnh_special_recv(&fam, &nh, packet(fam, 60, 64), 3);
	EXPECT_EQ(r, fam.recv_exact ? EADDRNOTAVAIL : 0);
	EXPECT_EQ(got.inputs, fam.recv_exact ? 0 : 1);
	got = {};
	EXPECT_EQ(rnh_special_recv(&fam, &nh, packet(fam, 60, 64), 1), 0);
	ASSERT_EQ(got.inputs, 1);
	EXPECT_EQ((got.flags & LINK_FLAG) != 0, fam.recv_marks_link);
}

TEST_P(RnhSpecial, ReceivedBroadcastIsMarked)
{
	nh.rnh_type = RNH_BCAST;
	EXPECT_EQ(rnh_special_bmcast(&fam, &nh, packet(fam, 60, 64), 1), 0);
	ASSERT_EQ(got.inputs, 1);
	EXPECT_TRUE(got.flags & LINK_FLAG);
}

TEST_P(RnhSpecial, DiscardDropsReceivedMulticast)
{
	nh.rnh_type = RNH_MDISCARD;
	EXPECT_EQ(rnh_special_mdiscard(&fam, &nh, packet(fam, 60, 64), 1), EHOSTUNREACH);
	EXPECT_EQ(got.inputs, 0);
	EXPECT_EQ(got.not_members, fam.not_member != nullptr ? 1 : 0);
}

TEST_P(RnhSpecial, RejectAnswersByHopLimitAndKind)
{
	const struct {
		uint8_t type;
		uint8_t hl;
		int flags;
		int32_t mark;
		int len;
		int refusals;
		rnh_refusal why;
	} rows[] = {
	    {RNH_REJECT, 64, 1, 0, 60, 1, rnh_refusal::UNREACHABLE},
	    {RNH_PROHIBIT, 64, 1, 0, 60, 1, rnh_refusal::PROHIBITED},
	    {RNH_REJECT, 1, 1, 0, 60, 1, rnh_refusal::EXPIRED},
	    {RNH_PROHIBIT, 0, 1, 0, 60, 1, rnh_refusal::EXPIRED},
	    {RNH_REJECT, 2, 1, 0, 60, 1, rnh_refusal::UNREACHABLE},
	    // Silent: the router's own packet, a link broadcast, a short header.
	    {RNH_REJECT, 64, 0, 0, 60, 0, rnh_refusal::UNREACHABLE},
	    {RNH_REJECT, 64, 1, LINK_FLAG, 60, 0, rnh_refusal::UNREACHABLE},
	    {RNH_REJECT, 64, 1, 0, int(fam.hdrlen) - 1, 0, rnh_refusal::UNREACHABLE},
	};
	for (const auto &w : rows) {
		SCOPED_TRACE(testing::Message() << int(w.type) << " hl " << int(w.hl) << " len " << w.len);
		got = {};
		nh.rnh_type = w.type;
		EXPECT_EQ(rnh_special_reject(&fam, &nh, packet(fam, w.len, w.hl, w.mark), w.flags),
		    EHOSTUNREACH);
		EXPECT_EQ(got.refusals, w.refusals);
		if (w.refusals != 0)
			EXPECT_EQ(got.why, w.why);
	}
}

INSTANTIATE_TEST_SUITE_P(Shapes, RnhSpecial, ::testing::Values(0, 1),
    [](const auto &info) { return info.param == 0 ? std::string("ipv4") : std::string("ipv6"); });

} // namespace
