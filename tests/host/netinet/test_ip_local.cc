// Local delivery through the table's next hops, the forwarding check and
// the output routines of the special next hops: which consumer a packet
// reaches, the counters it raises, and that it is released exactly once.

#include "inet_fixture.h"

#include <array>

#include "net/if_var.h"
#include "net/route/route.h"
#include "net/rnh/rnh_mnh.h"
#include "netinet/in_procs.h"
#include "netinet/in_special.h"
#include "netinet/ip/ip_lookup.h"
#include "netinet/ip/ip_reass.h"
#include "sys/errno.h"
#include "sys/protosw.h"
#include "sys/sysctl.h"

namespace {

using namespace kernel;
using namespace inettest;

// What reached the protocol switch and the ICMP error path.
struct sinks {
	int delivered = 0;
	int bmcast = 0;		// delivered with the link broadcast flag
	int icmp_type = -1, icmp_code = -1;
	int icmps = 0;
	int moutputs = 0;
};
sinks seen;

void
udp_sink(mbuf *m, int off)
{
	EXPECT_EQ(off, 20);
	seen.delivered++;
	if (m->flags & M_LINK_BMCAST)
		seen.bmcast++;
	m_freem(m);
}

// The output of the route back to the sources: the ICMP errors sent.
int
icmp_sink(rnh *, mbuf *mv, int)
{
	auto *m = static_cast<mbuf *>(mv);
	std::vector<uint8_t> b = packet_bytes(m);
	m_freem(m);
	if (b.size() < 22 || b[9] != 1)
		return 0;
	seen.icmps++;
	seen.icmp_type = b[20];
	seen.icmp_code = b[21];
	return 0;
}

int
moutput_sink(iff *, mbuf *m, rnh *)
{
	seen.moutputs++;
	m_freem(m);
	return 0;
}

const iff_procs mcast_procs = {.nh_request = in_nhrequest, .moutput = moutput_sink};

struct local_world {
	rtb *t = make_ipv4_table(80, "local-main");
	nettest::ipv4_unit unit{"loctest0", &mcast_procs};
	nettest::ipv4_unit other{"loctest1", &mcast_procs};
	rnh *local = nullptr;
	std::vector<rt *> routes;
	void (*saved_input)(mbuf *, int);
	int saved_direct;
	local_world()
	{
		EXPECT_NE(t, nullptr);
		unit.fam.iff_rtbindex = 80;
		other.fam.iff_rtbindex = 80;
		const uint8_t me[4] = {10, 80, 0, 1};
		EXPECT_EQ(in_nhlocal(nullptr, me, &unit.fam, &local), 0);
		// The bindings give each address of a unit next hops of its own.
		add(32, {10, 80, 0, 0}, special(RNH_RECEIVE, in_recv_output, &unit.fam), ifl());
		add(32, {10, 80, 255, 255}, special(RNH_BCAST, in_bmcast_output, &unit.fam), ifl());
		add(32, {10, 81, 255, 255}, special(RNH_BCAST, in_bmcast_output, &other.fam),
		    other.unit.ifl_index);
		add(32, {10, 82, 255, 255}, special(RNH_BCAST, in_bmcast_output, &unit.fam), ifl());
		add(32, {10, 82, 255, 255}, special(RNH_BCAST, in_bmcast_output, &other.fam),
		    other.unit.ifl_index);
		add(16, {10, 99, 0, 0}, t->rtb_nh_reject, 0);
		add(16, {10, 98, 0, 0}, t->rtb_nh_type16, 0);
		// Errors go back to the sources through icmp_sink, from the
		// table's primary address.
		std::copy(me, me + 4, static_cast<in_rtb_aux *>(t->rtb_afdata)->sin_addr);
		rnh *back = special(RNH_UNICAST, icmp_sink, &unit.fam);
		add(24, {192, 0, 2, 0}, back, 0);
		// Redirects go back over an interface route of the arrival unit.
		const uint8_t near[4] = {10, 80, 3, 0};
		rt *r = rt_add(t, 24, near, 0, 7, ifl(), 0, back, nullptr);
		EXPECT_NE(r, nullptr);
		routes.push_back(r);
		saved_input = inetsw[ip_protox[17]].pr_input;
		inetsw[ip_protox[17]].pr_input = udp_sink;
		saved_direct = netisr_direct;
		netisr_direct = 1;
		seen = {};
	}
	~local_world()
	{
		netisr_direct = saved_direct;
		inetsw[ip_protox[17]].pr_input = saved_input;
		drain_all();
		for (rt *r : routes)
			rt_delete(t, r);
		for (rnh *nh : made)
			rnh_free(nh);
		EXPECT_EQ(in_nhfree(local, &unit.fam), 0);
		EXPECT_EQ(nettest::drop_table(t), 0);
	}
	std::vector<rnh *> made;
	rnh *special(uint8_t type, rnh_output_t output, iff *f)
	{
		rnh *nh = rnh_alloc2(sizeof(rnh), 0, 0);
		nh->rnh_type = type;
		nh->rnh_output = output;
		nh->rnh_iff = f;
		nh->rnh_table = 80;
		rnh_attach(nh);
		made.push_back(nh);
		return nh;
	}
	void add(uint16_t plen, std::array<uint8_t, 4> key, rnh *nh, uint32_t ifindex)
	{
		rt *r = rt_add(t, plen, key.data(), 0, RT_DAEMON, ifindex, 0, nh, nullptr);
		ASSERT_NE(r, nullptr);
		if (nh->rnh_link == nullptr)
			nh->rnh_link = r;
		routes.push_back(r);
	}
	uint32_t ifl() const { return unit.unit.ifl_index; }
};

TEST(IpLocal, DeliveryByDestinationKind)
{
	local_world w;
	struct dcase {
		const char *name;
		std::array<uint8_t, 4> dst;
		uint8_t ttl;
		bool on_other;		// received on the second unit
		int delivered, bmcast, icmp_type, icmp_code;
	} cases[] = {
		{"local address", {10, 80, 0, 1}, 64, false, 1, 0, -1, -1},
		{"network address", {10, 80, 0, 0}, 64, false, 1, 1, -1, -1},
		{"subnet broadcast on its unit", {10, 80, 255, 255}, 64, false, 1, 1, -1, -1},
		{"broadcast of another unit", {10, 81, 255, 255}, 64, false, 0, 0, -1, -1},
		{"broadcast owned by the arrival unit", {10, 81, 255, 255}, 64, true, 1, 1, -1, -1},
		{"shared broadcast, first owner", {10, 82, 255, 255}, 64, false, 1, 1, -1, -1},
		{"shared broadcast, second owner", {10, 82, 255, 255}, 64, true, 1, 1, -1, -1},
		{"limited broadcast", {255, 255, 255, 255}, 64, false, 1, 1, -1, -1},
		{"all hosts", {224, 0, 0, 1}, 1, false, 1, 1, -1, -1},
		{"rejected", {10, 99, 1, 1}, 64, false, 0, 0, 3, 1},
		{"prohibited", {10, 98, 1, 1}, 64, false, 0, 0, 3, 13},
		{"rejected at the last hop", {10, 99, 1, 1}, 1, false, 0, 0, 11, 0},
	};
	for (const dcase &c : cases) {
		SCOPED_TRACE(c.name);
		seen = {};
		uint32_t delivered = ipstat.ips_delivered;
		int64_t before = mbufs_live();
		ip_pkt p;
		std::copy(c.dst.begin(), c.dst.end(), p.dst);
		p.ttl = c.ttl;
		ip_recv_input(make_mbuf(p.bytes(), c.on_other ? w.other.unit.ifl_index : w.ifl()));
		EXPECT_EQ(seen.delivered, c.delivered);
		EXPECT_EQ(seen.bmcast, c.bmcast);
		EXPECT_EQ(ipstat.ips_delivered, delivered + uint32_t(c.delivered));
		EXPECT_EQ(seen.icmp_type, c.icmp_type);
		EXPECT_EQ(seen.icmp_code, c.icmp_code);
		EXPECT_EQ(mbufs_live(), before) << "the packet is released once";
	}
	EXPECT_EQ(w.local->rnh_refcnt, 1u) << "only its route's reference is left";
}

TEST(IpLocal, FragmentsAndReplication)
{
	local_world w;
	int saved = maxnipq;
	struct fcase {
		const char *name;
		uint16_t off;
		int maxq;
		int fragments, reass;
	} cases[] = {
		{"more fragments at offset 0", 0x2000, 0, 1, 0},
		{"last fragment", 0x0010, 0, 1, 0},
		{"to reassembly", 0x2000, 16, 0, 1},
	};
	for (const fcase &c : cases) {
		SCOPED_TRACE(c.name);
		maxnipq = c.maxq;
		uint32_t frags = ipstat.ips_fragments, dropped = ipstat.ips_fragdropped;
		int held = nipq;
		int64_t before = mbufs_live();
		ip_pkt p;
		p.dst[0] = 10, p.dst[1] = 80, p.dst[2] = 0, p.dst[3] = 1;
		EXPECT_EQ(ip_input(w.local, make_mbuf(p.bytes(), w.ifl()), 1), 0);
		p.off = c.off;
		EXPECT_EQ(ip_input(w.local, make_mbuf(p.bytes(), w.ifl()), 1), 0);
		// Reassembly counts the fragments it takes itself.
		EXPECT_EQ(ipstat.ips_fragments, frags + uint32_t(c.fragments + c.reass));
		EXPECT_EQ(ipstat.ips_fragdropped, dropped + uint32_t(c.fragments));
		// A fragment for reassembly waits there as a datagram of its own.
		EXPECT_EQ(nipq, held + c.reass);
		ip_drain();
		EXPECT_EQ(mbufs_live(), before);
	}
	maxnipq = saved;
	EXPECT_EQ(seen.delivered, 3) << "whole datagrams go on to the protocol";
}

// A header with a given checksum word, as ip_forward sees it.
mbuf *
fwd_pkt(uint8_t ttl, uint32_t rcv, uint8_t vhl = 0x45, const uint8_t *src = nullptr)
{
	ip_pkt p;
	p.ttl = ttl;
	p.vhl = vhl;
	if (vhl != 0x45)
		p.options = {1, 1, 1, 0};
	if (src)
		std::copy(src, src + 4, p.src);
	return make_mbuf(p.bytes(), rcv);
}

bool
sum_ok(const uint8_t *ip)
{
	uint32_t sum = 0;
	for (int i = 0; i < (ip[0] & 0xf) * 4; i += 2)
		sum += uint32_t(ip[i] << 8 | ip[i + 1]);
	while (sum >> 16)
		sum = (sum >> 16) + (sum & 0xffff);
	return sum == 0xffff;
}

TEST(IpForward, TtlAndChecksum)
{
	local_world w;
	rnh *nh = w.t->rtb_nh_discard;
	mbuf *m = fwd_pkt(2, w.ifl());
	uint32_t fwd = ipstat.ips_forward;
	EXPECT_EQ(ip_forward(nh, m), 1);
	EXPECT_EQ(mtod<uint8_t *>(m)[8], 1);
	EXPECT_TRUE(sum_ok(mtod<uint8_t *>(m)));
	EXPECT_EQ(ipstat.ips_forward, fwd + 1);
	m_freem(m);
	// The little-endian view of the stored word wraps with its carry.
	for (auto [stored, after] : {std::pair{0xfffe, 0x0000}, {0xffff, 0x0001}, {0x1234, 0x1235}}) {
		m = fwd_pkt(9, w.ifl());
		uint8_t *ip = mtod<uint8_t *>(m);
		ip[10] = uint8_t(stored), ip[11] = uint8_t(stored >> 8);
		EXPECT_EQ(ip_forward(nh, m), 1);
		EXPECT_EQ(ip[10] | ip[11] << 8, after) << std::hex << stored;
		m_freem(m);
	}
	int64_t before = mbufs_live();
	EXPECT_EQ(ip_forward(nh, fwd_pkt(1, w.ifl())), 0);
	EXPECT_EQ(seen.icmp_type, 11);
	EXPECT_EQ(seen.icmp_code, 0);
	ipforwarding = 0;
	EXPECT_EQ(ip_forward(nh, fwd_pkt(64, w.ifl())), 0);
	ipforwarding = 1;
	EXPECT_EQ(seen.icmps, 1) << "a disabled forwarder sends no error";
	EXPECT_EQ(mbufs_live(), before);
}

// A packet from a martian source is dropped and counted, whatever its TTL
// (no time-exceeded error either); its neighbours in the address space
// are forwarded.
TEST(IpForward, MartianSourcesAreDroppedAndCounted)
{
	local_world w;
	rnh *nh = w.t->rtb_nh_discard;
	struct row {
		uint8_t src[4];
		bool martian;
	} rows[] = {
		{{127, 0, 0, 1}, true}, {{127, 9, 9, 9}, true}, {{0, 0, 0, 0}, true},
		{{0, 1, 2, 3}, true}, {{224, 0, 0, 1}, true}, {{239, 1, 1, 1}, true},
		{{240, 0, 0, 1}, true}, {{255, 255, 255, 255}, true}, {{1, 0, 0, 1}, false},
		{{126, 255, 255, 255}, false}, {{128, 0, 0, 1}, false}, {{223, 255, 255, 254}, false},
	};
	for (const row &r : rows) {
		for (uint8_t ttl : {64, 1}) {
			SCOPED_TRACE(::testing::Message() << int(r.src[0]) << "." << int(r.src[1]) << "."
						      << int(r.src[2]) << "." << int(r.src[3])
						      << " ttl " << int(ttl));
			seen = {};
			const uint32_t fwd = ipstat.ips_forward, cant = ipstat.ips_cantforward;
			const int64_t live = mbufs_live();
			mbuf *m = fwd_pkt(ttl, w.ifl(), 0x45, r.src);
			const int sent = ip_forward(nh, m);
			if (sent == 1)
				m_freem(m);
			EXPECT_EQ(mbufs_live(), live);
			if (r.martian) {
				EXPECT_EQ(sent, 0);
				EXPECT_EQ(ipstat.ips_cantforward, cant + 1);
				EXPECT_EQ(seen.icmps, 0);
			} else {
				EXPECT_EQ(sent, ttl > 1 ? 1 : 0);
				EXPECT_EQ(ipstat.ips_forward, fwd + (ttl > 1 ? 1u : 0u));
			}
		}
	}
}

TEST(IpForward, RedirectsOnlyBackOntoTheArrivalSubnet)
{
	local_world w;
	// A next hop out of the arrival unit to a gateway on 10.80.0.0/16.
	rnh *nh = rnh_alloc2(sizeof(rnh) + 16, 0, 0);
	uint8_t *gw = reinterpret_cast<uint8_t *>(nh + 1);
	const uint8_t gwsa[8] = {16, 2, 0, 0, 10, 80, 0, 9};
	std::copy(gwsa, gwsa + 8, gw);
	nh->rnh_addr = gw;
	nh->rnh_iff = &w.unit.fam;
	ifa a = {};
	a.ifa_plen = 16;
	a.ifa_addr[0] = 10, a.ifa_addr[1] = 80;
	nh->rnh_ifa = &a;
	const uint8_t near[4] = {10, 80, 3, 3}, far[4] = {192, 0, 2, 1};
	struct rcase {
		const char *name;
		uint32_t rcv;
		uint8_t vhl;
		const uint8_t *src;
		uint64_t famflags;
		int redirects;
	} cases[] = {
		{"same unit, same subnet", w.ifl(), 0x45, near, 0, 1},
		{"other unit", w.other.unit.ifl_index, 0x45, near, 0, 0},
		{"source off the subnet", w.ifl(), 0x45, far, 0, 0},
		{"with options", w.ifl(), 0x46, near, 0, 0},
		{"family without redirects", w.ifl(), 0x45, near, 0x2, 0},
	};
	for (const rcase &c : cases) {
		SCOPED_TRACE(c.name);
		seen = {};
		w.unit.fam.iff_flags = c.famflags;
		uint32_t word11 = ipstat.ips_cantforward;
		mbuf *m = fwd_pkt(64, c.rcv, c.vhl, c.src);
		int64_t live = mbufs_live();
		EXPECT_EQ(ip_forward(nh, m), 1) << "the packet is sent on either way";
		// A redirect leaves the packet to the caller, whole.
		EXPECT_EQ(mbufs_live(), live);
		EXPECT_EQ(mtod<uint8_t *>(m)[8], 63);
		m_freem(m);
		EXPECT_EQ(seen.icmps, c.redirects);
		EXPECT_EQ(ipstat.ips_cantforward, word11 + uint32_t(c.redirects));
		if (c.redirects) {
			EXPECT_EQ(seen.icmp_type, 5);
			EXPECT_EQ(seen.icmp_code, 1);
		}
	}
	w.unit.fam.iff_flags = 0;
	ipsendredirects = 0;
	seen = {};
	mbuf *m = fwd_pkt(64, w.ifl(), 0x45, near);
	EXPECT_EQ(ip_forward(nh, m), 1);
	m_freem(m);
	EXPECT_EQ(seen.icmps, 0);
	ipsendredirects = 1;
	nh->rnh_ifa = nullptr;
	rnh_free(nh);
}

TEST(IpSpecialNh, OutputRoutineOutcomes)
{
	local_world w;
	ip_pkt p;
	auto pkt = [&](uint32_t rcv, uint32_t bound) {
		mbuf *m = make_mbuf(p.bytes(), rcv);
		m_pkthdr(m).lookup_ifl_index = bound;
		return m;
	};
	const uint32_t u = w.ifl(), o = w.other.unit.ifl_index;
	rtb *def = lr_get_default_rtb(0, AF_INET_RT);
	ASSERT_NE(def, nullptr);
	struct ocase {
		const char *name;
		int (*output)(rnh *, mbuf *, int);
		rnh *nh;
		int flags;
		uint32_t rcv, bound;
		int result, moutputs, icmps;
	} cases[] = {
		{"receive asked to send", in_recv_output, w.t->rtb_nh_receive, 2, 0, 0, 49, 0, 0},
		{"broadcast sent bound elsewhere", in_bmcast_output, w.routes[1]->rt_nh, 2, 0, o, 65, 0, 0},
		{"broadcast sent on its unit", in_bmcast_output, w.routes[1]->rt_nh, 2, 0, u, 0, 1, 0},
		{"table broadcast sent bound", in_bmcast_output, def->rtb_nh_bcast, 2, 0, u, 0, 1, 0},
		{"limited broadcast unbound", in_bmcast_output, def->rtb_nh_bcast, 2, 0, 0, 65, 0, 0},
		{"received multicast without group", in_mdiscard_output, w.t->rtb_nh_mdiscard, 1, u, 0, 65, 0, 0},
		{"multicast sent unbound", in_mdiscard_output, w.t->rtb_nh_mdiscard, 2, 0, 0, 65, 0, 0},
		{"multicast sent bound", in_mdiscard_output, w.t->rtb_nh_mdiscard, 2, 0, u, 0, 1, 0},
		{"own packet rejected", in_reject_output, w.t->rtb_nh_reject, 2, 0, 0, 65, 0, 0},
		{"received packet rejected", in_reject_output, w.t->rtb_nh_reject, 1, u, 0, 65, 0, 1},
	};
	for (const ocase &c : cases) {
		SCOPED_TRACE(c.name);
		seen = {};
		int64_t before = mbufs_live();
		EXPECT_EQ(c.output(c.nh, pkt(c.rcv, c.bound), c.flags), c.result);
		EXPECT_EQ(seen.moutputs, c.moutputs);
		EXPECT_EQ(seen.icmps, c.icmps);
		EXPECT_EQ(mbufs_live(), before);
	}
	// A link broadcast never draws an error.
	seen = {};
	mbuf *m = pkt(u, 0);
	m->flags |= M_LINK_BMCAST;
	EXPECT_EQ(in_reject_output(w.t->rtb_nh_reject, m, 1), 65);
	EXPECT_EQ(seen.icmps, 0);
}

TEST(IpLocal, LoopedPacketsComeBackThroughTheLocalNextHop)
{
	local_world w;
	ip_pkt p;
	p.dst[0] = 10, p.dst[1] = 80, p.dst[2] = 0, p.dst[3] = 1;
	int64_t before = mbufs_live();
	const uint32_t route_ref = w.local->rnh_refcnt;
	EXPECT_EQ(ip_input(w.local, make_mbuf(p.bytes(), w.ifl()), 2), 0);
	EXPECT_EQ(seen.delivered, 1);
	EXPECT_EQ(w.local->rnh_refcnt, route_ref);
	// Queued instead: a full IP queue refuses with 55 and takes no reference.
	netisr_direct = 0;
	int saved = splnet_Q.ifq_maxcount;
	splnet_Q.ifq_maxcount = 0;
	int drops = splnet_Q.ifq_drops;
	EXPECT_EQ(ip_local_input(make_mbuf(p.bytes(), w.ifl()), w.local), 55);
	EXPECT_EQ(splnet_Q.ifq_drops, drops + 1);
	EXPECT_EQ(w.local->rnh_refcnt, route_ref);
	splnet_Q.ifq_maxcount = saved;
	EXPECT_EQ(ip_local_input(make_mbuf(p.bytes(), w.ifl()), w.local), 0);
	EXPECT_EQ(w.local->rnh_refcnt, route_ref + 1) << "the queued packet holds its next hop";
	ipintr(ifq_dequeue(&splnet_Q));
	EXPECT_EQ(seen.delivered, 2);
	EXPECT_EQ(w.local->rnh_refcnt, route_ref);
	EXPECT_EQ(mbufs_live(), before);
}

TEST(IpMultiRt, ReplicatesOverTheListWithALocalCopy)
{
	local_world w;
	const uint32_t u = w.ifl(), o = w.other.unit.ifl_index;
	struct mcase {
		const char *name;
		std::vector<uint32_t> list;
		uint8_t ttl;
		int flags;
		int moutputs, delivered, icmps;
	} cases[] = {
		{"only the local marker", {0}, 64, 1, 0, 1, 0},
		{"two units and the router", {0, u, o}, 64, 1, 2, 1, 0},
		{"two units", {u, o}, 64, 1, 2, 0, 0},
		// Time exceeded is asked for, but no error goes to a group.
		{"last hop: no forwarding, still delivered", {0, u, o}, 1, 1, 0, 1, 0},
		{"sent by the router", {u, o}, 1, 2, 2, 0, 0},
	};
	for (const mcase &c : cases) {
		SCOPED_TRACE(c.name);
		rnh *nh = nullptr;
		ASSERT_EQ(mnh_request_by_idl(AF_INET_RT, c.list.data(), uint16_t(4 * c.list.size()),
		    &nh), 0);
		// Made below the family, it still replicates through IPv4.
		EXPECT_EQ(nh->rnh_output, &ip_multirt_output);
		rnh_ref(nh);
		seen = {};
		int64_t before = mbufs_live();
		uint32_t drops = ipstat.ips_multirtdrops;
		ip_pkt p;
		p.dst[0] = 224, p.dst[1] = 1, p.dst[2] = 1, p.dst[3] = 1;
		p.ttl = c.ttl;
		EXPECT_EQ(ip_multirt_output(nh, make_mbuf(p.bytes(), u), c.flags), 0);
		EXPECT_EQ(seen.moutputs, c.moutputs);
		EXPECT_EQ(seen.delivered, c.delivered);
		EXPECT_EQ(seen.icmps, c.icmps);
		EXPECT_EQ(ipstat.ips_multirtdrops, drops);
		EXPECT_EQ(mbufs_live(), before);
		rnh_unref(nh);
	}
	// A packet from no known unit is counted and dropped.
	rnh *nh = nullptr;
	const uint32_t list[] = {u};
	ASSERT_EQ(mnh_request_by_idl(AF_INET_RT, list, 4, &nh), 0);
	rnh_ref(nh);
	uint32_t drops = ipstat.ips_multirtdrops;
	ip_pkt p;
	EXPECT_EQ(ip_multirt_output(nh, make_mbuf(p.bytes(), 999999), 1), 0);
	EXPECT_EQ(ipstat.ips_multirtdrops, drops + 1);
	rnh_unref(nh);
}

} // namespace

namespace {

std::vector<uint32_t> sysconf_raised;
void on_sysconf(uint32_t mask) { sysconf_raised.push_back(mask); }

} // namespace

// The send-redirects switch is one setting whichever way it is written:
// the sysctl node and the system configuration store the same word, and
// only a changed value is published again.
TEST(IpRedirectControl, OneSettingPublishedOnChange)
{
	auto saved_hook = rts_sysconf_ifstate_change_hook;
	rts_sysconf_ifstate_change_hook = on_sysconf;
	struct ccase {
		const char *way;
		bool sysctl;
		int value;
		size_t published;
	} cases[] = {
		{"configuration, same value", false, 1, 0},
		{"configuration turns it off", false, 0, 1},
		{"sysctl, same value", true, 0, 0},
		{"sysctl turns it on", true, 1, 1},
		{"configuration, other nonzero", false, 7, 1},
	};
	ipsendredirects = 1;
	for (const ccase &c : cases) {
		SCOPED_TRACE(c.way);
		sysconf_raised.clear();
		if (c.sysctl) {
			int v = c.value;
			ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.inet.ip.redirect", nullptr, nullptr,
			    &v, sizeof v, nullptr, 0), 0);
		} else {
			uint8_t msg[72] = {};
			uint32_t v = uint32_t(c.value);
			std::memcpy(msg + 44, &v, 4);
			in_sysconf_redirect_control_set(msg);
		}
		EXPECT_EQ(ipsendredirects, c.value);
		ASSERT_EQ(sysconf_raised.size(), c.published);
		if (c.published)
			EXPECT_EQ(sysconf_raised[0], 1u) << "the redirect flag";
		// The message built for the peers carries the stored word and
		// nothing beside it.
		uint8_t out[72];
		std::memset(out, 0xee, sizeof out);
		in_sysconf_redirect_control_get(out);
		uint32_t got;
		std::memcpy(&got, out + 44, 4);
		EXPECT_EQ(got, uint32_t(c.value));
		EXPECT_EQ(out[43], 0xee);
		EXPECT_EQ(out[48], 0xee);
	}
	ipsendredirects = 1;
	rts_sysconf_ifstate_change_hook = saved_hook;
}

namespace {

std::vector<kernel::iff *> iff_changes;
void on_iff(int op, kernel::iff *f) { if (op == 2) iff_changes.push_back(f); }

} // namespace

// The media bindings' family change stores MTU and both flag words and
// reports the family once.
TEST(InIffChange, StoresAndReports)
{
	local_world w;
	const if_report_hooks hooks = {nullptr, nullptr, on_iff, nullptr, nullptr, nullptr};
	const if_report_hooks *saved = if_reports;
	if_reports = &hooks;
	iff_changes.clear();
	iff &f = w.unit.fam;
	EXPECT_EQ(in_iffchange(&f, 1400, 0x800, 0x2), 0);
	EXPECT_EQ(f.iff_mtu, 1400u);
	// The primary check that the report runs keeps a bit of its own.
	EXPECT_EQ(f.iff_flags & ~uint64_t(0x80), 0x2ull << 32 | 0x800);
	ASSERT_EQ(iff_changes.size(), 1u);
	EXPECT_EQ(iff_changes[0], &f);
	if_reports = saved;
	f.iff_flags = 0;
}
