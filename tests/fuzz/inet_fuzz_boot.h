#pragma once
// The IPv4 world the IPv4 and ARP fuzz targets run in: the IPv4 layer as
// start-up leaves it, one table with a unit whose family is an ARP link
// (our address 10.1.0.1/24), routes of every classification (local host,
// transit, a mismatch bound to another unit), a counting input filter on
// the family, and the checks every target shares.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../host/dfw/dfw_image.h"
#include "../host/net/net_core_boot.h"
#include "../host/net/table_def.h"
#include "../host/netinet/ip_queues.h"
#include "../host/netinet/sin_of.h"
#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "net/dfw/dfw_store.h"
#include "net/if_var.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "net/route/route_ifdest.h"
#include "netinet/in_arp.h"
#include "netinet/in_dfw.h"
#include "netinet/in_pending.h"
#include "netinet/in_procs.h"
#include "netinet/in_rtable.h"
#include "netinet/in_rtb.h"
#include "netinet/ip/ip_lookup.h"
#include "netinet/ip/ip_reass.h"
#include "netinet/ip/ip_var.h"
#include "netinet/raw/raw_ip_var.h"
#include "netkey/key.h"
#include "sys/domain.h"
#include "sys/endian.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"
#include "vlx/vlx_caps.h"

namespace inetfuzz {

using namespace kernel;

// A fault the target found: the input that made it is the artifact.
[[noreturn]] inline void
fault(const char *what)
{
	__builtin_printf("inet fuzz: %s\n", what);
	std::abort();
}

constexpr uint16_t TABLE = 50, FILTER = 61;
inline const uint8_t our_mac[6] = {0x02, 0, 0, 0, 0, 0x01};
inline const uint8_t our_ip[4] = {10, 1, 0, 1};

// An IPv4 packet whose header has words option words and whose options
// and payload are the n bytes at p: the header zero-filled to its length,
// its version, header length and total length set.
inline std::vector<uint8_t>
ip_packet(uint32_t words, const uint8_t *p, size_t n)
{
	const uint32_t hl = 20 + 4 * words;
	std::vector<uint8_t> b(20 + n, 0);
	memcpy(&b[20], p, n);
	if (b.size() < hl)
		b.resize(hl, 0);
	b[0] = uint8_t(0x40 | hl / 4);
	be16_put(&b[2], uint16_t(b.size()));
	return b;
}

using inaddr::sin_of;

struct world {
	rtb *t = nullptr;
	ifd dev = {};
	ifl unit = {};
	iff fam = {};
	in_link_procs procs = {};
	ifa addr = {};
	rnh *local = nullptr, *resolve = nullptr, *host = nullptr, *fwd = nullptr;
	uint32_t tenths = 1000;
	uint32_t ifl_index() const { return unit.ifl_index; }
};
inline world W;

inline int
drop_out(rnh *, mbuf *m, int)
{
	m_freem(static_cast<mbuf *>(m));
	return 0;
}
inline int arpoutput(iff *, mbuf *m, int, const uint8_t *) { m_freem(m); return 0; }
inline int
setrewrite(iff *, rnh *nh, const uint8_t *ll, ifd *)
{
	arp_node *an = AN(nh);
	memcpy(an->arp_rewrite, ll, 6);
	memcpy(an->arp_rewrite + 6, our_mac, 6);
	an->arp_rewrite[12] = 0x08;
	an->arp_rewrite[13] = 0x00;
	an->arp_rewrite_len = 14;
	an->arp_mac_offset = 0;
	return 1;
}
inline void setlocal(rnh *nh, const uint8_t *ll) { memcpy(AN(nh)->arp_rewrite + 6, ll, 6); }
inline uint16_t arpoffset(iff *, mbuf *) { return 14; }
inline int driver_nh(int, rnh *) { return 0; }
inline const uint8_t *getenaddr(iff *) { return our_mac; }
inline uint32_t clock() { return W.tenths; }

inline rnh *
plain_nh(uint8_t type, bool forward)
{
	rnh *nh = rnh_alloc2(sizeof(rnh), 0, 0);
	nh->rnh_type = type;
	nh->rnh_flags = RNHF_REFCOUNTED | RNHF_CORE_FREES | (forward ? RNHF_FORWARD : 0);
	nh->rnh_output = type == RNH_LOCAL || type == RNH_RESOLVE ? discard_output : drop_out;
	nh->rnh_iff = &W.fam;
	nh->rnh_ifa = &W.addr;
	rnh_attach(nh);
	return nh;
}

inline void
route(uint16_t plen, const uint8_t *key, uint8_t type, uint32_t ifindex, uint16_t flags,
    rnh *nh)
{
	if (rt_add(W.t, plen, key, 0, type, ifindex, flags, nh, nullptr) == nullptr)
		fault("route not added");
}

inline void
boot()
{
	nettest::net_core_boot();
	ip_rtable_init();
	host_mbuf_boot();
	arc4_init(nullptr);
	key_init(nullptr);	// the TCP signature keys' store, with the locks
	// As the kernel boots: the socket layer, then the family's domain,
	// whose start-up runs every protocol's (IP with its queues and
	// reassembly, UDP, TCP, IGMP, the raw sockets).
	domaininit(nullptr);
	net_add_domain(&inetdomain);
	vlx_cap_p->is_master = 1;
	arpinit();
	arp_clock = clock;

	W.t = nettest::add_table({AF_INET_RT, TABLE, "fuzz", 0, IN_RTB_BMCAST});
	if (W.t == nullptr)
		fault("no table");

	strcpy(W.dev.ifd_name, "fxp0");
	if (ifd_attach(&W.dev) != 0 || ifl_attach(&W.dev, &W.unit, 0) != 0)
		fault("no unit");
	W.procs.base.nh_free = arp_nhfree;
	W.procs.base.getrewrite = arp_getrewrite;
	W.procs.base.mfilter = arp_mfilter;
	W.procs.output = drop_out;
	W.procs.arpoutput = arpoutput;
	W.procs.setrewrite = setrewrite;
	W.procs.setlocal = setlocal;
	W.procs.arpoffset = arpoffset;
	W.procs.driver_nh = driver_nh;
	W.procs.getenaddr = getenaddr;
	W.procs.linkhdr_bound = 22;
	W.fam.iff_af = AF_INET_RT;
	W.fam.iff_ifl = &W.unit;
	W.fam.iff_proc = &W.procs.base;
	W.fam.iff_rtbindex = TABLE;
	if (itable32_insert(iftable[AF_INET_RT], &W.fam, W.unit.ifl_index) != 0)
		fault("no family");
	W.addr.ifa_iff = &W.fam;
	W.addr.ifa_plen = 24;
	memcpy(W.addr.ifa_addr, our_ip, 4);
	W.fam.iff_addrs = &W.addr;

	W.local = plain_nh(RNH_LOCAL, false);
	W.resolve = plain_nh(RNH_RESOLVE, false);
	W.host = plain_nh(RNH_UNICAST, false);
	W.fwd = plain_nh(RNH_UNICAST, true);
	static const uint8_t net[4] = {10, 1, 0, 0}, local16[4] = {10, 7, 0, 0},
	    transit16[4] = {10, 9, 0, 0}, mismatch16[4] = {10, 8, 0, 0};
	route(32, our_ip, RT_IFROUTE, W.ifl_index(), 0, W.local);
	route(24, net, 7, W.ifl_index(), 0, W.resolve);
	route(16, local16, RT_DAEMON, 0, 0, W.host);
	route(16, transit16, RT_DAEMON, 0, 0, W.fwd);
	route(16, mismatch16, RT_DAEMON, 9999, RTF_IFCHECK, W.host);
}

// The family's input filter: TCP packets are counted, everything is
// accepted; it reads every packet's fields.
inline void
install_filter()
{
	dfwt::image im;
	im.terms = {dfwt::term{DFW_ACCEPT, 0, DFW_TF_COUNT, 0, 0, 0, 0, 1},
	    dfwt::term{DFW_ACCEPT, 0, 0, 0, 0, 0, 0, 2}};
	im.counters = {"tcp"};
	im.text = {dfwt::t1(0, 0, 20, 1, 6), dfwt::term_end(0), dfwt::term_end(1)};
	auto b = im.bytes();
	auto *h = static_cast<dfw_program_header *>(malloc(b.size(), M_IPFW, M_WAITOK));
	memcpy(h, b.data(), b.size());
	if (dfw_image_prepare(uint32_t(b.size()), h) != 0 ||
	    dfw_request(1, 2, FILTER, h, nullptr, nullptr, nullptr) != 0)
		fault("filter not installed");
	memcpy(W.fam.iff_filters + 6, &FILTER, 2);
}

// ----- checks

using ipqueues::drain;
using ipqueues::drain_all;
using ipqueues::ipstat_words;

// Forgets every datagram being reassembled (counting nothing).
inline void
flush_reass()
{
	mtx_lock(&ipqlock);
	while (ip_frag_timeout.first != nullptr)
		ip_freef(ip_frag_timeout.first);
	mtx_unlock(&ipqlock);
}

// What an input that enters by next hop nh must give back: every buffer it
// took and every reference of nh it took, once all it queued has run and
// the reassembly is flushed.
struct input_holdings {
	rnh *nh;
	uint32_t refs = nh->rnh_refcnt;
	u_int mbufs = mbstat.m_mbufs;

	void check_returned() const
	{
		drain_all();
		flush_reass();
		if (nh->rnh_refcnt != refs)
			fault("a next-hop reference was left behind");
		if (mbstat.m_mbufs != mbufs)
			fault("a buffer was left behind");
	}
};

// A packet received on the unit, in buffers of at most chunk bytes.
inline mbuf *
packet(const uint8_t *b, size_t n, size_t chunk, uint32_t ifl)
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	m_pkthdr(m).rcv_ifl_index = ifl;
	if (chunk == 0 || chunk > size_t(MHLEN))
		chunk = size_t(MHLEN);
	if (n == 0) {
		m->len = 0;
		return m;
	}
	mbuf *tail = nullptr;
	size_t off = 0;
	while (off < n) {
		mbuf *c = tail == nullptr ? m : m_get(M_DONTWAIT, MT_DATA);
		if (c == nullptr) {
			m_freem(m);
			return nullptr;
		}
		size_t take = n - off < chunk ? n - off : chunk;
		if (tail != nullptr && take > size_t(MLEN))
			take = size_t(MLEN);
		memcpy(c->data, b + off, take);
		c->len = int32_t(take);
		if (tail != nullptr)
			tail->next = c;
		tail = c;
		off += take;
	}
	m_pkthdr(m).len = int32_t(n);
	return m;
}

} // namespace inetfuzz
