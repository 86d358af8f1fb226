// What a socket receives besides data: the control messages of each
// receive flag in their order and numbering, a path-MTU notification on
// the receive buffer; the next-header byte before a header; the
// auxiliary-data tag; and local delivery's loopback filter.

#include "inet6_fixture.h"
#include "dfw6_programs.h"

#include "net/if_pseudo.h"
#include "net/if_var.h"
#include "netinet/in_dfw.h"
#include "netinet/pcb/in_pcb.h"
#include "netinet6/in6_pending.h"
#include "netinet6/ip6_ctloutput.h"
#include "netinet6/ip6_exthdr.h"
#include "netinet6/ip6_pktopts.h"
#include "sys/mutex.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/sockbuf.h"

namespace ip6_savecontrol_test {

using namespace kernel;
using namespace inet6test;
using bytes = std::vector<uint8_t>;

// One control message, taken out of its mbuf so that it can be compared after the chain is freed.
struct msg {
	uint32_t level, type;
	bytes data;
};

// Expects one message per mbuf, each starting with three 32-bit words: length, level and type. The
// length includes these 12 bytes, so a length of 16 yields 4 bytes of data.
std::vector<msg>
messages(mbuf *c)
{
	std::vector<msg> out;
	for (; c != nullptr; c = c->next) {
		const uint8_t *p = mtod<const uint8_t *>(c);
		uint32_t h[3];
		std::memcpy(h, p, 12);
		out.push_back({h[1], h[2], bytes(p + 12, p + h[0])});
	}
	return out;
}

// An IPv6 packet with hop-by-hop (8), destination options (16), a
// routing header (24), destination options (8) and UDP.
ip6_pkt
with_headers()
{
	ip6_pkt p;
	p.nxt = 0;
	p.hlim = 33;
	p.tclass = 0xb8;
	bytes b;
	// The length byte counts 8-byte units beyond the first, so units 3 makes 24 bytes with h[1] =
	// 2. The fill byte marks which header a message was copied from.
	auto hdr = [&](uint8_t nxt, int units, uint8_t fill) {
		bytes h(size_t(units) * 8, fill);
		h[0] = nxt;
		h[1] = uint8_t(units - 1);
		b.insert(b.end(), h.begin(), h.end());
	};
	// The first argument is the header that follows, not the one being built. The chain is 0, 60,
	// 43, 60, 17, and the headers start at offsets 40, 48, 64 and 88, with UDP at 96.
	hdr(60, 1, 0xa1);
	hdr(43, 2, 0xd1);
	hdr(60, 3, 0x0e);
	hdr(17, 1, 0xd2);
	b.resize(b.size() + 8, 0);
	p.payload = b;
	return p;
}

TEST(Ip6SaveControl, MessagesByFlag)
{
	// The messages are expected in the order of the headers in the packet. IN6P_RFC2292 changes
	// the type numbers but not the data: 46 becomes 19, 50 becomes 23 and 51 becomes 24.
	struct {
		const char *what;
		uint32_t flags;
		std::vector<std::pair<uint32_t, size_t>> want;	// (type, data length)
	} cases[] = {
	    {"nothing asked", 0, {}},
	    {"packet information", IN6P_PKTINFO, {{46, 20}}},
	    {"older packet information", IN6P_PKTINFO | IN6P_RFC2292, {{19, 20}}},
	    {"hop limit and class", IN6P_HOPLIMIT | IN6P_TCLASS, {{47, 4}, {61, 4}}},
	    {"hop-by-hop", IN6P_HOPOPTS, {{49, 8}}},
	    {"destination options only: no routing header", IN6P_DSTOPTS, {{50, 16}, {50, 8}}},
	    {"routing header only", IN6P_RTHDR, {{51, 24}}},
	    {"older headers", IN6P_DSTOPTS | IN6P_RTHDR | IN6P_RFC2292, {{23, 16}, {24, 24},
		{23, 8}}},
	    {"table index and next header", IN6P_RTBLIDX | IN6P_NEXTHDR, {{67, 4}, {72, 1}}},
	};
	ip6_pkt p = with_headers();
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		inpcb pcb = {};
		pcb.inp_flags = c.flags;
		mbuf *m = make_mbuf(p.bytes(), 4242);
		mbuf *control = nullptr;
		ip6_savecontrol(&pcb, m, &control);
		auto got = messages(control);
		// Has to stop the test on a mismatch, because the loop below indexes both lists with the
		// same i.
		ASSERT_EQ(got.size(), c.want.size());
		for (size_t i = 0; i < got.size(); i++) {
			EXPECT_EQ(got[i].level, 41u);
			EXPECT_EQ(got[i].type, c.want[i].first);
			EXPECT_EQ(got[i].data.size(), c.want[i].second);
		}
		for (auto &g : got) {
			int32_t v = 0;
			if (g.data.size() >= 4)
				std::memcpy(&v, g.data.data(), 4);
			// The 20 bytes are the 16-byte destination address followed by the 4-byte index of the
			// receiving unit, 4242 from make_mbuf.
			if (g.type == 46 || g.type == 19) {
				EXPECT_EQ(std::memcmp(g.data.data(), p.dst.data(), 16), 0);
				uint32_t ifl;
				std::memcpy(&ifl, &g.data[16], 4);
				EXPECT_EQ(ifl, 4242u);
			}
			if (g.type == 47)
				EXPECT_EQ(v, 33);
			if (g.type == 61)
				EXPECT_EQ(v, 0xb8);
			if (g.type == 67)
				EXPECT_EQ(uint32_t(v), 0xffffffffu);	// no receiving family
			// This is the next-header byte of the IPv6 header itself, 0 for hop-by-hop, and not
			// the 17 at the end of the chain.
			if (g.type == 72)
				EXPECT_EQ(g.data[0], 0);
			if (g.type == 51)
				EXPECT_EQ(g.data[2], 0x0e);
		}
		// The control chain is separate from the packet, so both are freed.
		m_freem(control);
		m_freem(m);
	}
}

TEST(Ip6SaveControl, TimestampAndOtherVersions)
{
	socket so = {};
	so.so_options = SO_TIMESTAMP;
	inpcb pcb = {};
	pcb.inp_socket = &so;
	// Packet information is asked for as well, so its absence from the result shows that the
	// version check took effect.
	pcb.inp_flags = IN6P_PKTINFO;
	ip6_pkt p;
	p.version = 4;
	mbuf *m = make_mbuf(p.bytes(), 0);
	mbuf *control = nullptr;
	ip6_savecontrol(&pcb, m, &control);
	auto got = messages(control);
	ASSERT_EQ(got.size(), 1u);	// only the time: the packet is not IPv6
	EXPECT_EQ(got[0].level, uint32_t(SOL_SOCKET));
	EXPECT_EQ(got[0].type, 2u);
	EXPECT_EQ(got[0].data.size(), 8u);
	m_freem(control);
	m_freem(m);
}

TEST(Ip6SaveControl, PathMtuNotification)
{
	socket so = {};
	// The socket is built by hand, so its receive buffer needs a mutex and non-zero limits before
	// anything can be appended.
	mtx_init(&so.so_rcv.sb_mtx, "so_rcv", nullptr, MTX_DEF | MTX_DUPOK);
	so.so_rcv.sb_hiwat = 4096;
	so.so_rcv.sb_mbmax = 65536;
	inpcb pcb = {};
	pcb.inp_socket = &so;
	// Length 28 and family 28, with the address at byte 8.
	uint8_t dst[28] = {28, 28};
	addr6 a = a6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 7});
	std::memcpy(dst + 8, a.data(), 16);
	uint32_t mtu = 1280;
	ip6_notify_pmtu(&pcb, dst, &mtu);
	mbuf *rec = so.so_rcv.sb_mb;
	ASSERT_NE(rec, nullptr);
	EXPECT_EQ(rec->type, MT_SONAME);
	EXPECT_EQ(std::memcmp(mtod<uint8_t *>(rec), dst, 28), 0);
	// The record starts with the address mbuf, and the control message hangs behind it.
	auto got = messages(rec->next);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].type, 44u);
	// 28 bytes of socket address and then the 4-byte MTU at offset 28.
	ASSERT_EQ(got[0].data.size(), 32u);
	EXPECT_EQ(std::memcmp(got[0].data.data(), dst, 28), 0);
	uint32_t m2;
	std::memcpy(&m2, &got[0].data[28], 4);
	EXPECT_EQ(m2, 1280u);
	// A full buffer takes nothing and keeps nothing.
	so.so_rcv.sb_hiwat = 0;
	// Taken while the first record is still queued, so an equal count afterwards means the refused
	// notification freed all it had allocated.
	u_int mbufs = mbstat.m_mbufs;
	ip6_notify_pmtu(&pcb, dst, &mtu);
	EXPECT_EQ(mbstat.m_mbufs, mbufs);
	// The first record is still in the buffer and has to be released before the mutex goes.
	sbflush(&so.so_rcv);
	mtx_destroy(&so.so_rcv.sb_mtx);
}

TEST(Ip6SaveControl, PreviousHeaderByte)
{
	ip6_pkt p = with_headers();
	mbuf *m = make_mbuf(p.bytes(), 0);
	uint8_t *ip = mtod<uint8_t *>(m);
	// Each offset maps to the byte that names the header there: 40 to byte 6 of the IPv6 header,
	// 48 to byte 40, 64 to 48. Offset 39 is inside the fixed header and has none; 200, past the
	// chain, gets the last extension header's byte, 88.
	struct {
		int off;
		int want;	// offset of the byte, -1 none
	} cases[] = {{39, -1}, {40, 6}, {48, 40}, {64, 48}, {88, 64}, {96, 88}, {200, 88}};
	for (auto &c : cases) {
		SCOPED_TRACE(c.off);
		uint8_t *b = ip6_get_prevhdr(m, c.off);
		EXPECT_EQ(b == nullptr ? -1 : int(b - ip), c.want);
	}
	m_freem(m);
}

TEST(Ip6SaveControl, AuxiliaryTag)
{
	ip6_pkt p;
	mbuf *m = make_mbuf(p.bytes(), 0);
	EXPECT_EQ(ip6_findaux(m), nullptr);
	auto *d = static_cast<uint8_t *>(ip6_addaux(m));
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(bytes(d, d + 48), bytes(48, 0));
	// A mark that would be lost if a later call replaced the tag or cleared it.
	d[0] = 9;
	EXPECT_EQ(ip6_findaux(m), d);
	EXPECT_EQ(ip6_addaux(m), d);	// one tag
	ip6_delaux(m);
	EXPECT_EQ(ip6_findaux(m), nullptr);
	m_freem(m);
}

TEST(Ip6SaveControl, LocalDeliveryLoopbackFilter)
{
	rtb *t = make_ipv6_table(83, "deliver6", 0);
	ASSERT_NE(t, nullptr);
	ipv6_unit in("dlv6in0", 83);
	loopback_dev lo("lo6dlv");
	iff lofam = {};
	lofam.iff_af = AF_INET6_RT;
	lofam.iff_ifl = &lo.unit;
	uint16_t filter = 9;
	// Puts filter number 9 into the family's filter list, the number under which the programs are
	// installed below.
	std::memcpy(lofam.iff_filters + 6, &filter, 2);
	t->rtb_loopback_iff = &lofam;
	rnh nh = {};
	nh.rnh_type = RNH_LOCAL;
	for (int v : {IN_DFW_DISCARD, IN_DFW_REJECTED}) {
		SCOPED_TRACE(v);
		uint8_t action = v == IN_DFW_REJECTED ? DFW_REJECT : DFW_DISCARD;
		ASSERT_EQ(inettest::dfw_install(9, dfw6_verdict(action)), 0);
		// Counted before the packet is made, so an equal count after ip6_input means the packet
		// was freed.
		u_int mbufs = mbstat.m_mbufs;
		ip6_pkt p;
		EXPECT_EQ(ip6_input(&nh, make_mbuf(p.bytes(), in.unit.ifl_index), 0), 1);
		EXPECT_EQ(mbstat.m_mbufs, mbufs);
	}
	// A packet from no known unit is released.
	ASSERT_EQ(inettest::dfw_install(9, dfw6_verdict(DFW_ACCEPT)), 0);
	ip6_pkt p;
	// The filter now accepts, so it is the unknown unit index, 98765, that ends this packet.
	EXPECT_EQ(ip6_input(&nh, make_mbuf(p.bytes(), 98765), 0), 1);
	inettest::dfw_remove(9);
	// lofam lives on this function's stack, so the table must stop pointing at it.
	t->rtb_loopback_iff = nullptr;
	EXPECT_EQ(nettest::drop_table(t), 0);
}

} // namespace ip6_savecontrol_test
