#pragma once
// Shared pieces of the IPv4 host tests: an IPv4 table of destination
// lookups with a unit of its own, packets built from header fields, and
// counts of live next hops and packets.

#include <algorithm>
#include <cstring>
#include <vector>
#include <gtest/gtest.h>

#include "../net/net_fixture.h"
#include "ip_queues.h"
#include "machine/host_mbuf.h"
#include "net/rnh/rnh.h"
#include "netinet/in_pending.h"
#include "netinet/in_rtb.h"
#include "netinet/ip/ip_var.h"
#include "netinet/raw/raw_ip_var.h"
#include "sys/domain.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "vlx/vlx_caps.h"
#include "vm/uma.h"

namespace inettest {

using namespace kernel;

// The interface model and IPv4's built-in tables as at boot, and the IPv4
// receive queues without their threads: tests run the consumers.
inline void
inet_boot()
{
	nettest::net_core_boot();
	kernel::ip_rtable_init();
	kernel::host_mbuf_boot();
	kernel::ip_queues_init();
	// The protocol switch as ip_init leaves it, over the IPv4 domain.
	kernel::domain *saved = kernel::domains;
	kernel::inetdomain.dom_next = nullptr;
	kernel::domains = &kernel::inetdomain;
	kernel::ip_protox_init();
	kernel::domains = saved;
	kernel::ip_reass_init();
	kernel::socket_layer_init();
	kernel::rip_init();
	// A master routing engine of a single chassis.
	kernel::vlx_cap_p->is_master = 1;
}

using nettest::live;

inline rtb *
make_ipv4_table(uint16_t index, const char *name, uint16_t options = IN_RTB_BMCAST,
    int8_t type = 0, int deftype = RNH_REJECT, int *error = nullptr)
{
	return nettest::add_table({AF_INET_RT, index, name, type, options, deftype}, error);
}

// An IPv4 header (and payload) from its fields; the checksum is right
// unless asked otherwise.
struct ip_pkt {
	uint8_t vhl = 0x45;
	uint8_t tos = 0;
	int total = -1;		// -1: header and payload
	uint16_t off = 0;
	uint8_t ttl = 64;
	uint8_t proto = 17;
	uint8_t src[4] = {192, 0, 2, 1};
	uint8_t dst[4] = {10, 7, 1, 1};
	std::vector<uint8_t> options;
	std::vector<uint8_t> payload = std::vector<uint8_t>(8, 0xab);
	bool bad_sum = false;
	int trailing = 0;	// bytes past the total length
	int cut = -1;		// keep only this many bytes

	std::vector<uint8_t> bytes() const
	{
		std::vector<uint8_t> b(20);
		b[0] = vhl;
		b[1] = tos;
		b.insert(b.end(), options.begin(), options.end());
		b.insert(b.end(), payload.begin(), payload.end());
		int t = total >= 0 ? total : int(b.size());
		b[2] = uint8_t(t >> 8);
		b[3] = uint8_t(t);
		b[6] = uint8_t(off >> 8);
		b[7] = uint8_t(off);
		b[8] = ttl;
		b[9] = proto;
		std::memcpy(&b[12], src, 4);
		std::memcpy(&b[16], dst, 4);
		int hlen = (vhl & 0xf) * 4;
		if ((vhl >> 4) == 4 && hlen >= 20 && size_t(hlen) <= b.size()) {
			uint32_t sum = 0;
			for (int i = 0; i < hlen; i += 2)
				sum += uint32_t(b[i] << 8 | b[i + 1]);
			sum = (sum >> 16) + (sum & 0xffff);
			sum = (sum >> 16) + (sum & 0xffff);
			uint16_t c = uint16_t(~sum);
			if (bad_sum)
				c ^= 0x1111;
			b[10] = uint8_t(c >> 8);
			b[11] = uint8_t(c);
		}
		b.insert(b.end(), size_t(trailing), 0xee);
		if (cut >= 0)
			b.resize(size_t(cut));
		return b;
	}
};

// A packet received on the unit: in one buffer, or split after split
// bytes into a chain.
inline mbuf *
make_mbuf(const std::vector<uint8_t> &b, uint32_t iflidx, int split = 0)
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m_pkthdr(m).rcv_ifl_index = iflidx;
	// The bytes fill buffer after buffer; a split starts a new buffer
	// there, so the first holds exactly the bytes before it.
	mbuf *tail = m;
	size_t off = 0;
	const size_t first = split > 0 && size_t(split) < b.size() ? size_t(split) : b.size();
	while (off < b.size()) {
		const size_t end = off < first ? first : b.size();
		size_t n = std::min(end - off, size_t(m_trailingspace(tail)));
		if (n == 0) {
			mbuf *x = m_get(M_DONTWAIT, MT_DATA);
			tail->next = x;
			tail = x;
			continue;
		}
		std::memcpy(tail->data + tail->len, b.data() + off, n);
		tail->len += int32_t(n);
		off += n;
		if (off == first && off < b.size()) {
			mbuf *x = m_get(M_DONTWAIT, MT_DATA);
			tail->next = x;
			tail = x;
		}
	}
	m_pkthdr(m).len = int32_t(b.size());
	return m;
}

// Packet buffers now live, over every per-processor cache.
inline int64_t
mbufs_live()
{
	uint64_t allocs = 0, frees = 0;
	uma_zone_sumstat(zone_mbuf, nullptr, &allocs, &frees);
	return int64_t(allocs - frees);
}

using ipqueues::drain;
using ipqueues::drain_all;
using ipqueues::ipstat_words;

// The packet's bytes, its header words counted from the header length.
inline std::vector<uint8_t>
packet_bytes(mbuf *m)
{
	std::vector<uint8_t> b(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, int(b.size()), b.data());
	return b;
}

// A device output that keeps the bytes of every frame in *frame_sink
// (none kept while it is null) and frees the packet.
inline std::vector<std::vector<uint8_t>> *frame_sink;
inline int
frame_capture(ifd *, mbuf *m)
{
	if (frame_sink != nullptr)
		frame_sink->push_back(packet_bytes(m));
	m_freem(m);
	return 0;
}

// The IPv4 header's checksum holds.
inline bool
ip_sum_ok(const uint8_t *h)
{
	uint32_t s = 0;
	for (int i = 0; i < (h[0] & 0xf) * 4; i += 2)
		s += uint32_t(h[i] << 8 | h[i + 1]);
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return s == 0xffff;
}

} // namespace inettest
