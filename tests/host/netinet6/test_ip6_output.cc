// The link outputs' helpers: the local-traffic marking, the family's
// output features with no filter or service taking the packet, the
// extension-header buffers, the header split and the sending of a chain.

#include "inet6_fixture.h"

#include "net/if_var.h"
#include "net/route/rt_cos.h"
#include "netinet6/ip6_output.h"
#include "netinet6/ip6_view.h"
#include "sys/errno.h"

namespace {

using namespace kernel;
using namespace inet6test;

uint8_t
tclass_of(const uint8_t *h)
{
	// The class straddles two bytes, between version and flow label: 0x6b 0x81 gives 0xb8.
	return uint8_t((h[0] & 0x0f) << 4 | h[1] >> 4);
}

TEST(Ip6Output, LocalTrafficDscpTable)
{
	// The DSCP is the upper six bits of the class, so 46 becomes 46 * 4 = 184, or 187 with both
	// ECN bits set. Only bit 0 of the status turns marking on, so a status of 2 changes nothing.
	struct {
		const char *what;
		int status, dscp;
		uint8_t tclass;
		bool transit;
		uint8_t want;
	} cases[] = {
	    {"feature off", 0, 46, 0x00, false, 0x00},
	    {"dscp 46", 1, 46, 0x00, false, 184},
	    {"ECN bits kept", 1, 46, 0x03, false, 187},
	    {"old DSCP replaced", 1, 10, 0xfc, false, 40},
	    {"other status bits only", 2, 46, 0x00, false, 0x00},
	    {"transit traffic left alone", 1, 46, 0x20, true, 0x20},
	};
	int saved_status = lt_feature_status, saved_dscp = lt_dscp;
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		ip6_pkt p;
		p.tclass = c.tclass;
		mbuf *m = make_mbuf(p.bytes(), 0);
		// An empty tag of type 28 is enough to make the packet count as transit.
		if (c.transit)
			m_tag_prepend(m, m_tag_alloc(0, 28, 0, M_DONTWAIT));
		lt_feature_status = c.status;
		lt_dscp = c.dscp;
		auto *h = mtod<uint8_t *>(m);
		set_local_traffic_ip6_dscp_bits(m, h);
		EXPECT_EQ(tclass_of(h), c.want);
		EXPECT_EQ(h[0] >> 4, 6);			// version kept
		EXPECT_EQ(ip6_view(h).flow(), 0x12345u);	// flow label kept
		m_freem(m);
	}
	lt_feature_status = saved_status;
	lt_dscp = saved_dscp;
}

TEST(Ip6Output, FeaturesLeaveThePacketToNormalOutput)
{
	ipv6_unit u("ip6out0", 0);
	mbuf *m = make_mbuf(ip6_pkt().bytes(), 0);
	// Starts nonzero, so a 0 afterwards shows that the call wrote it.
	uint8_t handed = 7;
	EXPECT_EQ(ip6_output_features(&u.fam, m, 2, &handed), 0);
	EXPECT_EQ(handed, 0);
	EXPECT_EQ(m_pkthdr(m).len, 56);	// still the caller's, whole
	m_freem(m);
}

TEST(Ip6Output, CopyExtHeaderSizes)
{
	// As long as the largest case, so no length in the table reads past it.
	std::vector<uint8_t> hdr(2049, 0x5a);
	// Up to MLEN bytes fit a plain buffer, one more needs a cluster, and 2049 exceeds the
	// cluster's 2048.
	struct {
		int len;
		int error;
		bool cluster;
	} cases[] = {{8, 0, false}, {MLEN, 0, false}, {MLEN + 1, 0, true}, {2048, 0, true},
	    {2049, ENOBUFS, false}};
	for (auto &c : cases) {
		SCOPED_TRACE(c.len);
		// A non-null dummy, so the null check below proves that a failed call clears the pointer.
		mbuf *m = reinterpret_cast<mbuf *>(1);
		EXPECT_EQ(ip6_copyexthdr(&m, hdr.data(), c.len), c.error);
		if (c.error != 0) {
			EXPECT_EQ(m, nullptr);
			continue;
		}
		ASSERT_NE(m, nullptr);
		EXPECT_EQ(m->len, c.len);
		EXPECT_EQ(bool(m->flags & M_EXT), c.cluster);
		EXPECT_EQ(memcmp(mtod<uint8_t *>(m), hdr.data(), size_t(c.len)), 0);
		m_freem(m);
	}
}

TEST(Ip6Output, SplitHeaderMovesThePacketHeader)
{
	ip6_pkt p;
	const auto bytes = p.bytes();
	mbuf *m = make_mbuf(bytes, 9);
	mbuf *out = nullptr;
	ASSERT_EQ(ip6_splithdr(m, &out), 0);
	ASSERT_NE(out, m);
	EXPECT_EQ(out->len, IP6_HDRLEN);
	EXPECT_EQ(out->next, m);
	EXPECT_EQ(m->len, 16);
	EXPECT_TRUE(out->flags & M_PKTHDR);
	EXPECT_FALSE(m->flags & M_PKTHDR);
	EXPECT_EQ(m_pkthdr(out).len, 56);
	EXPECT_EQ(m_pkthdr(out).rcv_ifl_index, 9u);
	EXPECT_EQ(packet_bytes(out), bytes);
	// m hangs off out by now, so this frees both buffers.
	m_freem(out);

	// A header alone in its buffer stays where it is.
	p.payload.clear();
	m = make_mbuf(p.bytes(), 0);
	ASSERT_EQ(ip6_splithdr(m, &out), 0);
	EXPECT_EQ(out, m);
	m_freem(m);
}

// Sends are numbered from 0, and the one numbered fail_at reports ENOBUFS; -1 never matches.
struct sink {
	int sent = 0, fail_at = -1;
	std::vector<int> lens;
	static int send(void *arg, mbuf *m)
	{
		auto *s = static_cast<sink *>(arg);
		int n = s->sent++;
		// The length must be read before the packet is freed. The sink frees it on failure too, so
		// ip6_flush must not release a packet it has handed over.
		s->lens.push_back(m_pkthdr(m).len);
		m_freem(m);
		return n == s->fail_at ? ENOBUFS : 0;
	}
};

TEST(Ip6Output, FlushTrimsAndStopsAtTheFirstFailure)
{
	auto chain = [] {
		// Packets are linked by nextpkt, with lengths 56, 64 and 72; trimming 14 bytes from each
		// gives the 42, 50 and 58 expected below.
		mbuf *first = nullptr, **link = &first;
		for (int i = 0; i < 3; i++) {
			ip6_pkt p;
			p.payload.resize(size_t(16 + i * 8));
			*link = make_mbuf(p.bytes(), 0);
			link = &(*link)->nextpkt;
		}
		return first;
	};
	sink ok;
	EXPECT_EQ(ip6_flush(chain(), 14, sink::send, &ok), 0);
	EXPECT_EQ(ok.lens, (std::vector<int>{42, 50, 58}));
	sink bad;
	bad.fail_at = 1;
	EXPECT_EQ(ip6_flush(chain(), 0, sink::send, &bad), ENOBUFS);
	EXPECT_EQ(bad.sent, 2);		// the third released, not sent
}

} // namespace
