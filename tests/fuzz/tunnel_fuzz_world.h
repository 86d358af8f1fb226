#pragma once
// The world of the tunnel-input fuzz targets: the IPv4 world of the IPv4
// targets, a GRE unit and an IP-IP unit from our address 10.1.0.1 to the
// far end 10.9.0.2 (over the table's transit route), each with an IPv4
// family whose decapsulated packets go through IPv4 input as they would
// from any unit. A target hands a tunnel protocol's input an outer
// datagram from the far end; whatever it holds, every buffer must come
// back once the IPv4 queues are drained, and the unit must count it.

#include "fuzz_once.h"
#include "idl/ifl_idl.h"
#include "inet_fuzz_boot.h"
#include "net/tunnel/if_gre.h"
#include "net/tunnel/if_ipip.h"
#include "net/tunnel/if_tunnel_ip.h"

namespace tunfuzz {

using namespace kernel;
using inetfuzz::fault;
using inetfuzz::W;

inline const uint8_t far_end[4] = {10, 9, 0, 2};

struct tunnel {
	ifd dev = {};
	ifl *unit = nullptr;
	iff fam = {};
};
inline tunnel gre, ipip;

// An IPv4 family on x's unit like the world's, to take its inner packets.
inline void
give_family(tunnel &x)
{
	x.fam = W.fam;
	x.fam.iff_ifl = x.unit;
	x.fam.iff_next = nullptr;
	x.unit->ifl_families = &x.fam;
}

// x's device, named name, on the routing engine's own slot.
inline void
attach_device(tunnel &x, const char *name)
{
	strcpy(x.dev.ifd_name, name);
	x.dev.ifd_fpc = 255;
	if (ifd_attach(&x.dev) != 0)
		fault("no tunnel device");
}

inline void
make(tunnel &x, const char *name, int (*config)(ifd *, ifl *, int, const void *, ifl **),
    const uint8_t *gre_hdr, uint8_t gre_len)
{
	attach_device(x, name);
	uint8_t ll[48] = {};
	ll[1] = 18;
	ll[8] = 131;
	ll[10] = 20;
	ll[11] = uint8_t(gre_len + 4);
	memcpy(ll + 24, inetfuzz::our_ip, 4);
	memcpy(ll + 28, far_end, 4);
	if (gre_len != 0)
		memcpy(ll + 32, gre_hdr, gre_len);
	memcpy(ll + 32 + gre_len, &inetfuzz::TABLE, 2);
	memcpy(ll + 34 + gre_len, &inetfuzz::TABLE, 2);
	ll[0] = uint8_t(36 + gre_len);
	ifl_msg m = {};
	m.iflm_unit = 0;
	m.iflm_lladdr = ll;
	m.iflm_lladdr_len = ll[0];
	if (config(&x.dev, nullptr, 1, &m, &x.unit) != 0)
		fault("no tunnel unit");
	give_family(x);
	if (itable32_insert(iftable[AF_INET_RT], &x.fam, x.unit->ifl_index) != 0)
		fault("no tunnel family");
}

inline void
boot()
{
	inetfuzz::boot();
	if (if_tunnel_ip4 == nullptr)
		fault("IPv4 start-up set no tunnel hooks");
	make(gre, "gre", gre_iflconfig, nullptr, 0);
	make(ipip, "ipip", ipip_iflconfig, nullptr, 0);
	if (ipip_decaps_add(ipip.unit, AF_INET_RT) != 0)
		fault("no IP-IP decapsulation route");
}

// The outer datagram: a header from the far end to us of protocol proto
// (its total length right, its checksum not read here), then body.
inline std::vector<uint8_t>
outer(uint8_t proto, const uint8_t *body, size_t n, const uint8_t *dst = inetfuzz::our_ip)
{
	std::vector<uint8_t> b(20 + n);
	b[0] = 0x45;
	b[2] = uint8_t(b.size() >> 8);
	b[3] = uint8_t(b.size());
	b[8] = 64;
	b[9] = proto;
	memcpy(&b[12], far_end, 4);
	memcpy(&b[16], dst, 4);
	memcpy(&b[20], body, n);
	return b;
}

inline uint64_t
counted(const tunnel &x)
{
	const tun_stats &s = tun_of(x.unit)->st;
	return s.in_packets;
}

// One datagram to input: cfg's low bits pick the buffer size it is cut
// into; bit 7 takes the outer header from the data as well.
inline void
run(void (*input)(mbuf *, int), uint8_t proto, const tunnel &x, const uint8_t *data, size_t size)
{
	if (size < 1 || size > 4096)
		return;
	const uint8_t cfg = data[0];
	std::vector<uint8_t> b = (cfg & 0x80) ? std::vector<uint8_t>(data + 1, data + size)
	    : outer(proto, data + 1, size - 1);
	const u_int mbufs = mbstat.m_mbufs;
	const uint64_t before = counted(x);
	const bool ours = b.size() >= 20 && memcmp(&b[12], far_end, 4) == 0 &&
	    memcmp(&b[16], inetfuzz::our_ip, 4) == 0 && b[9] == proto;
	mbuf *m = inetfuzz::packet(b.data(), b.size(), size_t(cfg & 0x3f) * 4, W.ifl_index());
	if (m == nullptr)
		return;
	input(m, 20);
	inetfuzz::drain_all();
	if (mbstat.m_mbufs != mbufs)
		fault("a buffer was left behind");
	if (ours && counted(x) != before + 1)
		fault("the tunnel's own packet was not counted once");
	if (!ours && counted(x) != before)
		fault("a packet not from the far end reached the unit");
}

// One datagram to a decapsulation next hop of x's unit, as a route of
// the unit hands it over (to dst, our address unless given): cfg's low
// bits pick the buffer size it is cut into; bit 7 takes the outer header
// from the data as well. Every buffer comes back once the queues are
// drained; a whole datagram is counted once.
inline void
run_nh(const tunnel &x, rnh *nh, uint8_t proto, const uint8_t *data, size_t size,
    const uint8_t *dst = inetfuzz::our_ip)
{
	if (size < 1 || size > 4096)
		return;
	const uint8_t cfg = data[0];
	std::vector<uint8_t> b = (cfg & 0x80) ? std::vector<uint8_t>(data + 1, data + size)
	    : outer(proto, data + 1, size - 1, dst);
	const bool whole = b.size() >= 20 && (((b[6] << 8) | b[7]) & 0x3fff) == 0;
	const u_int mbufs = mbstat.m_mbufs;
	const uint64_t before = counted(x);
	mbuf *m = inetfuzz::packet(b.data(), b.size(), size_t(cfg & 0x3f) * 4,
	    inetfuzz::W.ifl_index());
	if (m == nullptr)
		return;
	(void)nh->rnh_output(nh, m, 1);
	inetfuzz::drain_all();
	// A fragment waits for the rest of its datagram.
	inetfuzz::flush_reass();
	if (mbstat.m_mbufs != mbufs)
		fault("a buffer was left behind");
	if (whole && counted(x) != before + 1)
		fault("a whole datagram was not counted once");
}

} // namespace tunfuzz
