// ip6_output's steps with a fake local next hop that keeps what it is
// handed: the extension headers chained in their order, source routing,
// the jumbo option and the refusals of jumbo packets and small MTUs, the
// don't-route flag and link-local lookups, the loopback output filter,
// the source checks, traffic class and hop limit, multicast scope; and
// the helpers ip6_insert_jumboopt, ip6_insertfraghdr and ip6_optlen.

#include "inet6_fixture.h"
#include "dfw6_programs.h"

#include "net/if_pseudo.h"
#include "net/if_var.h"
#include "net/route/route.h"
#include "net/route/rt_cos.h"
#include "netinet/pcb/in_pcb.h"
#include "netinet/tcp/tcp_var.h"
#include "netinet6/in6_pending.h"
#include "netinet6/ip6_output.h"
#include "netinet6/ip6_pktopts.h"
#include "netinet6/ip6_view.h"
#include "sys/errno.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"

namespace ip6_output_send_test {

using namespace kernel;
using namespace inet6test;
using bytes = std::vector<uint8_t>;

std::vector<bytes> sent;
int sent_flags;

int
keep_output(rnh *, mbuf *m, int flags)
{
	sent.push_back(packet_bytes(m));
	sent_flags = flags;
	m_freem(m);
	return 0;
}

// An extension header of units*8 bytes filled with fill.
bytes
ext(int units, uint8_t fill)
{
	bytes b(size_t(units) * 8, fill);
	b[0] = 0;
	b[1] = uint8_t(units - 1);
	// PadN over the option area, so the hop-by-hop check accepts it.
	b[2] = 1;
	b[3] = uint8_t(b.size() - 4);
	return b;
}

uint8_t *
owned(const bytes &b)
{
	auto *p = static_cast<uint8_t *>(malloc(unsigned(b.size()), M_IP6OPT, M_WAITOK));
	std::memcpy(p, b.data(), b.size());
	return p;
}

struct world {
	rtb *t = nullptr;
	ipv6_unit unit{"out6test0", 81};
	rnh *nh = nullptr;
	std::vector<rt *> routes;
	world()
	{
		t = make_ipv6_table(81, "out6-main", 0);
		if (t == nullptr)
			std::abort();
		unit.fam.iff_mtu = 1500;
		nh = rnh_alloc2(sizeof(rnh), 0, 0);
		nh->rnh_type = RNH_LOCAL;
		nh->rnh_flags = RNHF_REFCOUNTED | RNHF_CORE_FREES;
		nh->rnh_iff = &unit.fam;
		nh->rnh_output = keep_output;
		rnh_attach(nh);
		// A daemon route, an interface route and a link-local one.
		add(a6({0x2001, 0xdb8, 1}), 48, RT_DAEMON);
		add(a6({0x2001, 0xdb8, 7}), 48, 7);
		add(a6({0xfe80}), 64, 7);
		sent.clear();
	}
	~world()
	{
		for (rt *r : routes)
			rt_delete(t, r);
		(void)nettest::drop_table(t);
		sent.clear();
	}
	void add(addr6 key, uint16_t plen, uint8_t type)
	{
		rt *r = rt_add(t, plen, key.data(), 0, type, 0, 0, nh, nullptr);
		ASSERT_NE(r, nullptr);
		routes.push_back(r);
	}
	// A packet as a transport hands it over: header fields set, already
	// marked as arriving on the unit so no ".local." unit is looked up.
	mbuf *packet(const ip6_pkt &p) const
	{
		bytes b = p.bytes();
		if (b.size() <= MCLBYTES)
			return make_mbuf(b, unit.unit.ifl_index);
		// Longer ones as the header and a chain of clusters.
		mbuf *m = make_mbuf(bytes(b.begin(), b.begin() + 40), unit.unit.ifl_index);
		mbuf **tail = &m->next;
		for (size_t at = 40; at < b.size(); at += MCLBYTES) {
			size_t n = std::min(b.size() - at, size_t(MCLBYTES));
			mbuf *c = m_get(M_DONTWAIT, MT_DATA);
			m_clget(c, M_DONTWAIT);
			std::memcpy(mtod<uint8_t *>(c), &b[at], n);
			c->len = int32_t(n);
			*tail = c;
			tail = &c->next;
		}
		m_pkthdr(m).len = int32_t(b.size());
		return m;
	}
};

TEST(Ip6OutputSend, HeadersChainedInOrder)
{
	world w;
	ip6_pktopts o;
	ip6_initpktopts(&o);
	bytes hbh = ext(1, 0xa1), d1 = ext(2, 0xd1), d2 = ext(1, 0xd2);
	// A routing header of type 0 with one address inside the /48.
	addr6 via = a6({0x2001, 0xdb8, 1, 0, 0, 0, 0, 0x99});
	bytes rh(24, 0);
	rh[1] = 2;
	rh[3] = 1;
	std::memcpy(&rh[8], via.data(), 16);
	o.ip6po_hbh = owned(hbh);
	o.ip6po_dest1 = owned(d1);
	o.ip6po_rthdr = owned(rh);
	o.ip6po_dest2 = owned(d2);
	ip6_pkt p;
	p.dst = a6({0x2001, 0xdb8, 9, 0, 0, 0, 0, 2});	// reached only through the header
	uint64_t localout = ip6stat.ip6s_localout;
	ASSERT_EQ(ip6_output(w.packet(p), &o, w.t, nullptr, 0, nullptr), 0);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent_flags, 2);
	EXPECT_EQ(ip6stat.ip6s_localout, localout + 1);
	const bytes &b = sent[0];
	ASSERT_EQ(b.size(), 40u + 8 + 16 + 24 + 8 + 16);
	ip6_view v(b.data());
	EXPECT_EQ(v.plen(), b.size() - 40);
	EXPECT_EQ(v.nxt(), 0);			// hop-by-hop first (40..47)
	EXPECT_EQ(b[40], 60);			// then destination options (48..63)
	EXPECT_EQ(b[44], 0xa1);
	EXPECT_EQ(b[48], 43);			// then the routing header (64..87)
	EXPECT_EQ(b[52], 0xd1);
	EXPECT_EQ(b[64], 60);			// then the second options (88..95)
	EXPECT_EQ(b[88], 17);			// then the payload's own
	EXPECT_EQ(b[92], 0xd2);
	EXPECT_EQ(b[96], 0xab);
	// The packet goes to the listed address; the destination goes last.
	EXPECT_EQ(std::memcmp(v.dst(), via.data(), 16), 0);
	EXPECT_EQ(std::memcmp(&b[64 + 8], p.dst.data(), 16), 0);
	EXPECT_EQ(b[64 + 3], 1);		// segments left kept
	// The record is the sender's still.
	EXPECT_EQ(std::memcmp(o.ip6po_rthdr + 8, via.data(), 16), 0);
	ip6_clearpktopts(&o, -1);
}

TEST(Ip6OutputSend, DestinationOptionsBeforeRoutingOnlyWithOne)
{
	world w;
	ip6_pktopts o;
	ip6_initpktopts(&o);
	o.ip6po_dest1 = owned(ext(1, 0xd1));
	ip6_pkt p;
	ASSERT_EQ(ip6_output(w.packet(p), &o, w.t, nullptr, 0, nullptr), 0);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].size(), 40u + 16);
	EXPECT_EQ(ip6_view(sent[0].data()).nxt(), 17);
	ip6_clearpktopts(&o, -1);
}

TEST(Ip6OutputSend, RefusalsTable)
{
	world w;
	int64_t opts = live(M_IP6OPT);
	struct {
		const char *what;
		ip6_pkt pkt;
		uint32_t flags;
		uint32_t mtu;
		int rthdr_type;		// -1: none
		int error;
		size_t counter;		// statistics word raised, 0 none
		uint8_t nhtype = RNH_LOCAL;
	} cases[] = {
	    {"sent", ip6_pkt{}, 0, 1500, -1, 0, 0},
	    {"MTU 1279 to a link", ip6_pkt{}, 0, 1279, -1, EMSGSIZE, 0, RNH_UNICAST},
	    {"MTU 1279 to ourselves: no link is crossed", ip6_pkt{}, 0, 1279, -1, 0, 0},
	    {"MTU 1280", ip6_pkt{}, 0, 1280, -1, 0, 0},
	    {"payload of 70000 bytes, jumbo", [] { ip6_pkt p; p.payload.assign(70000, 1);
		return p; }(), 0, 1500, -1, EMSGSIZE, 0},
	    {"unspecified source", [] { ip6_pkt p; p.src = addr6{}; return p; }(), 0, 1500, -1,
		EOPNOTSUPP, 0x0a8},
	    {"unspecified source allowed", [] { ip6_pkt p; p.src = addr6{}; return p; }(),
		IPV6_UNSPECSRC, 1500, -1, 0, 0},
	    {"multicast source", [] { ip6_pkt p; p.src = a6({0xff02, 0, 0, 0, 0, 0, 0, 1});
		return p; }(), IPV6_UNSPECSRC, 1500, -1, EOPNOTSUPP, 0x0a8},
	    {"don't route: a daemon route is not connected", ip6_pkt{}, IPV6_DONTROUTE, 1500, -1,
		EHOSTUNREACH, 0x090},
	    {"don't route: an interface route is", [] { ip6_pkt p;
		p.dst = a6({0x2001, 0xdb8, 7, 0, 0, 0, 0, 1}); return p; }(), IPV6_DONTROUTE, 1500,
		-1, 0, 0},
	    {"link-local: only connected routes", [] { ip6_pkt p;
		p.dst = a6({0xfe80, 0, 0, 0, 0, 0, 0, 1}); return p; }(), 0, 1500, -1, 0, 0},
	    {"routing header of type 2", ip6_pkt{}, 0, 1500, 2, EINVAL, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		sent.clear();
		w.unit.fam.iff_mtu = c.mtu;
		w.nh->rnh_type = c.nhtype;
		ip6_pktopts o;
		ip6_initpktopts(&o);
		if (c.rthdr_type >= 0) {
			bytes rh(24, 0);
			rh[1] = 2;
			rh[2] = uint8_t(c.rthdr_type);
			rh[3] = 1;
			o.ip6po_rthdr = owned(rh);
		}
		uint64_t before = c.counter ? ip6stat_at(c.counter) : 0;
		u_int mbufs = mbstat.m_mbufs;
		EXPECT_EQ(ip6_output(w.packet(c.pkt), &o, w.t, nullptr, c.flags, nullptr), c.error);
		EXPECT_EQ(sent.size(), c.error == 0 ? 1u : 0u);
		if (c.counter)
			EXPECT_EQ(ip6stat_at(c.counter), before + 1);
		EXPECT_EQ(mbstat.m_mbufs, mbufs);	// the packet is taken in every case
		ip6_clearpktopts(&o, -1);
	}
	w.unit.fam.iff_mtu = 1500;
	w.nh->rnh_type = RNH_LOCAL;
	EXPECT_EQ(live(M_IP6OPT), opts);
}

TEST(Ip6OutputSend, TcpConnectionFollowsItsArrivalUnit)
{
	world w;
	protosw tcp = {};
	tcp.pr_protocol = IPPROTO6_TCP;
	socket so = {};
	so.so_proto = &tcp;
	so.so_rtblindex = 255;
	auto *tp = new tcpcb();
	tp->rcv_ifl = w.unit.unit.ifl_index;
	inpcb pcb = {};
	pcb.inp_socket = &so;
	pcb.inp_ppcb = tp;
	for (int follow : {1, 0}) {
		SCOPED_TRACE(follow);
		sent.clear();
		tp->use_rcv_ifl = uint8_t(follow);
		ip6_pkt p;
		mbuf *m = w.packet(p);
		(void)ip6_output(m, nullptr, nullptr, nullptr, 0, &pcb);
		// Only the arrival unit's table routes the destination here.
		EXPECT_EQ(sent.size(), follow ? 1u : 0u);
	}
	delete tp;
}

TEST(Ip6OutputSend, JumboOptionAbove65535)
{
	ip6_exthdrs x = {};
	ASSERT_EQ(ip6_insert_jumboopt(&x, 70008), 0);
	ASSERT_NE(x.ip6e_hbh, nullptr);
	ASSERT_EQ(x.ip6e_hbh->len, 8);
	const uint8_t *h = mtod<const uint8_t *>(x.ip6e_hbh);
	EXPECT_EQ(h[1], 0);
	EXPECT_EQ(h[2], 0xc2);
	EXPECT_EQ(h[3], 4);
	EXPECT_EQ(be32_get(h + 4), 70008u);
	// An existing header grows by eight bytes, the option at 4n+2.
	ASSERT_EQ(ip6_insert_jumboopt(&x, 80000), 0);
	h = mtod<const uint8_t *>(x.ip6e_hbh);
	ASSERT_EQ(x.ip6e_hbh->len, 16);
	EXPECT_EQ(h[1], 1);
	EXPECT_EQ(h[8], 1);	// PadN of length 0
	EXPECT_EQ(h[9], 0);
	EXPECT_EQ(h[10], 0xc2);
	EXPECT_EQ(be32_get(h + 12), 80000u);
	m_freem(x.ip6e_hbh);
	// One that fills its buffer moves into a larger one.
	bytes big = ext(64, 0);
	ASSERT_EQ(ip6_copyexthdr(&x.ip6e_hbh, big.data(), int(big.size())), 0);
	x.ip6e_hbh->len = int(big.size());
	ASSERT_EQ(ip6_insert_jumboopt(&x, 90000), 0);
	EXPECT_EQ(x.ip6e_hbh->len, 520);
	EXPECT_EQ(mtod<const uint8_t *>(x.ip6e_hbh)[1], 64);
	m_freem(x.ip6e_hbh);
}

TEST(Ip6OutputSend, LoopbackFilterTakesThePacket)
{
	world w;
	loopback_dev lo("lo6test");
	iff lofam = {};
	lofam.iff_af = AF_INET6_RT;
	lofam.iff_ifl = &lo.unit;
	uint16_t filter = 5;
	std::memcpy(lofam.iff_filters + 8, &filter, 2);
	w.t->rtb_loopback_iff = &lofam;
	ip6_pkt p;
	for (int v : {IN_DFW_REJECTED, IN_DFW_DISCARD}) {
		SCOPED_TRACE(v);
		uint8_t action = v == IN_DFW_REJECTED ? DFW_REJECT : DFW_DISCARD;
		ASSERT_EQ(inettest::dfw_install(5, dfw6_verdict(action)), 0);
		u_int mbufs = mbstat.m_mbufs;
		EXPECT_EQ(ip6_output(w.packet(p), nullptr, w.t, nullptr, 0, nullptr), 1);
		EXPECT_TRUE(sent.empty());
		EXPECT_EQ(mbstat.m_mbufs, mbufs);
	}
	// No filter index: the packet goes on.
	filter = 0;
	std::memcpy(lofam.iff_filters + 8, &filter, 2);
	EXPECT_EQ(ip6_output(w.packet(p), nullptr, w.t, nullptr, 0, nullptr), 0);
	EXPECT_EQ(sent.size(), 1u);
	inettest::dfw_remove(5);
	w.t->rtb_loopback_iff = nullptr;
}

TEST(Ip6OutputSend, TrafficClassAndHopLimit)
{
	world w;
	int saved_status = lt_feature_status, saved_dscp = lt_dscp;
	struct {
		const char *what;
		uint8_t tclass;
		int opt_tclass, opt_hlim, lt;
		uint8_t want_tclass, want_hlim;
	} cases[] = {
	    {"nothing set", 0, -1, -1, 0, 0, 64},
	    {"options fill an empty class", 0, 0xb9, 9, 0, 0xb9, 9},
	    {"the packet's DSCP kept, ECN taken", 0x20, 0xb9, -1, 0, 0x21, 64},
	    {"local traffic DSCP 46", 0, -1, -1, 1, 184, 64},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		sent.clear();
		lt_feature_status = c.lt;
		lt_dscp = 46;
		ip6_pktopts o;
		ip6_initpktopts(&o);
		o.ip6po_tclass = c.opt_tclass;
		o.ip6po_hlim = c.opt_hlim;
		ip6_pkt p;
		p.tclass = c.tclass;
		ASSERT_EQ(ip6_output(w.packet(p), &o, w.t, nullptr, 0, nullptr), 0);
		ASSERT_EQ(sent.size(), 1u);
		const uint8_t *h = sent[0].data();
		EXPECT_EQ(uint8_t((h[0] & 0x0f) << 4 | h[1] >> 4), c.want_tclass);
		EXPECT_EQ(ip6_view(h).hlim(), c.want_hlim);
		EXPECT_EQ(ip6_view(h).flow(), 0x12345u);
	}
	lt_feature_status = saved_status;
	lt_dscp = saved_dscp;
}

TEST(Ip6OutputSend, InterfaceLocalMulticastScope)
{
	world w;
	uint64_t badscope = ip6stat.ip6s_badscope;
	ip6_pktopts o;
	ip6_initpktopts(&o);
	in6_pktinfo pi = {};
	pi.ipi6_ifindex = w.unit.unit.ifl_index;	// not a loopback unit
	o.ip6po_pktinfo = static_cast<in6_pktinfo *>(
	    malloc(sizeof pi, M_IP6OPT, M_WAITOK));
	*o.ip6po_pktinfo = pi;
	ip6_pkt p;
	p.dst = a6({0xff01, 0, 0, 0, 0, 0, 0, 1});
	// The route that a multicast lookup would find.
	w.add(a6({0xff00}), 8, RT_DAEMON);
	EXPECT_EQ(ip6_output(w.packet(p), &o, w.t, nullptr, 0, nullptr), ENETUNREACH);
	EXPECT_EQ(ip6stat.ip6s_badscope, badscope + 1);
	EXPECT_TRUE(sent.empty());
	ip6_clearpktopts(&o, -1);
}

TEST(Ip6OutputSend, InsertFragmentHeader)
{
	// The unfragmented packet: the IPv6 header, then a hop-by-hop header
	// in a buffer of its own, then payload.
	ip6_pkt p;
	bytes b = p.bytes();
	mbuf *m0 = make_mbuf(b, 0, 40);
	bytes hbh = ext(1, 0x77);
	mbuf *h = nullptr;
	ASSERT_EQ(ip6_copyexthdr(&h, hbh.data(), 8), 0);
	h->next = m0->next;
	m0->next = h;
	m_pkthdr(m0).len += 8;
	struct {
		const char *what;
		int hlen;
		bool fill_first;	// the fragment's buffer has no room left
	} cases[] = {
	    {"no extension headers", 40, false},
	    {"a hop-by-hop header", 48, false},
	    {"into a new buffer", 48, true},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		mbuf *f = m_gethdr(M_DONTWAIT, MT_DATA);
		int lead = c.fill_first ? m_trailingspace(f) - 40 : 0;
		f->len = lead;
		m_copydata(m0, 0, 40, mtod<uint8_t *>(f) + lead);
		f->len += 40;
		uint8_t *fh = nullptr;
		ASSERT_EQ(ip6_insertfraghdr(m0, f, c.hlen, &fh), 0);
		ASSERT_NE(fh, nullptr);
		int total = 0;
		for (mbuf *n = f; n != nullptr; n = n->next)
			total += n->len;
		EXPECT_EQ(total, lead + c.hlen + 8);
		EXPECT_EQ(f->next != nullptr, c.fill_first);
		bytes got(static_cast<size_t>(total), 0);
		m_pkthdr(f).len = total;
		m_copydata(f, 0, total, got.data());
		if (c.hlen > 40)
			EXPECT_EQ(std::memcmp(&got[size_t(lead) + 40], hbh.data(), 8), 0);
		EXPECT_EQ(bytes(got.end() - 8, got.end()), bytes(8, 0));
		m_freem(f);
	}
	m_freem(m0);
}

TEST(Ip6OutputSend, OptionLengthForTcp)
{
	struct {
		const char *what;
		int hbh, dest1, rthdr, dest2;	// units of 8 bytes, 0 none
		int want;
	} cases[] = {
	    {"none", 0, 0, 0, 0, 0},
	    {"hop-by-hop", 1, 0, 0, 0, 8},
	    {"first options without a routing header", 0, 2, 0, 0, 0},
	    {"first options with one", 0, 2, 3, 0, 40},
	    {"all four", 1, 2, 3, 4, 80},
	};
	inpcb pcb = {};
	EXPECT_EQ(ip6_optlen(&pcb), 0);
	EXPECT_EQ(ip6_optlen(nullptr), 0);
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		ip6_pktopts o;
		ip6_initpktopts(&o);
		if (c.hbh) o.ip6po_hbh = owned(ext(c.hbh, 0));
		if (c.dest1) o.ip6po_dest1 = owned(ext(c.dest1, 0));
		if (c.rthdr) o.ip6po_rthdr = owned(ext(c.rthdr, 0));
		if (c.dest2) o.ip6po_dest2 = owned(ext(c.dest2, 0));
		pcb.in6p_outputopts = &o;
		EXPECT_EQ(ip6_optlen(&pcb), c.want);
		ip6_clearpktopts(&o, -1);
	}
}

} // namespace ip6_output_send_test
