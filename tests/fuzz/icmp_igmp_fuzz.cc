// Fuzz target for ICMP and IGMP input: a message from the input inside
// an IPv4 datagram received on the unit, which is a member of 239.1.1.1
// and 224.0.0.251, handed to icmp_input or igmp_input as the protocol
// switch hands it. ICMP errors quote a header that reaches the TCP and
// UDP control inputs (both protocols started), echo, time-stamp and mask
// requests are answered, redirects reach the table. Bytes: flags (bit 0
// IGMP rather than ICMP, bit 1 a right checksum, bit 2 to a group (for
// IGMP the one the message names, or all hosts) rather than our address, bit 3 a link broadcast, bit 4 a router-alert option,
// bit 5 the membership timers run after, bits 6-7 the source: a
// neighbour on the link, one behind a route, 0.0.0.0, a stranger), then
// the message. Every IGMP message is counted received once; no message
// creates a group record; once the queues are emptied every buffer is
// back.

#include "fuzz_once.h"
#include "inet_fuzz_boot.h"

#include "netinet/icmp/icmp_var.h"
#include "netinet/igmp/igmp_var.h"
#include "netinet/in_mcast.h"
#include "netinet/pcb/in_pcb.h"
#include "netinet/tcp/tcp_var.h"
#include "netinet/udp/udp_var.h"
#include "netkey/key.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/malloc.h"

using namespace kernel;
using namespace inetfuzz;

namespace {

const uint8_t groups[2][4] = {{239, 1, 1, 1}, {224, 0, 0, 251}};
const uint8_t sources[4][4] = {{10, 1, 0, 5}, {10, 7, 0, 5}, {0, 0, 0, 0}, {192, 0, 2, 1}};
uint32_t tenths = 1000;

uint32_t
mclock()
{
	return tenths;
}

int
moutput(iff *, mbuf *m, rnh *)
{
	m_freem(m);
	return 0;
}

uint16_t
cksum(const uint8_t *p, size_t n)
{
	uint32_t sum = 0;
	for (size_t i = 0; i < n; i += 2)
		sum += uint32_t(p[i] << 8 | (i + 1 < n ? p[i + 1] : 0));
	while (sum >> 16)
		sum = (sum >> 16) + (sum & 0xffff);
	return uint16_t(~sum);
}

void
icmp_boot()
{
	boot();
	if (in_mtable == nullptr) {
		in_mtable = itable32_create(0, 0);
		igmp_init();
	}
	if (W.procs.base.moutput == nullptr)
		W.procs.base.moutput = moutput;
	igmp_clock = mclock;
	for (const auto &g : groups) {
		ingrentry *e = nullptr;
		if (in_addgroup(g, W.ifl_index(), &e) != 0)
			fault("no group");
	}
	drain_all();
}

} // namespace

FUZZ_TARGET(icmp_boot, 1, 4096)
{
	const uint8_t f = data[0];
	const bool igmp = f & 1;
	const size_t hl = (f & 16) ? 24 : 20;
	std::vector<uint8_t> b(hl + size - 1, 0);
	memcpy(&b[hl], data + 1, size - 1);
	b[0] = uint8_t(0x40 | hl / 4);
	if (igmp)
		b[1] = 0xc0;
	be16_put(&b[2], uint16_t(b.size()));
	be16_put(&b[4], 0x1234);
	b[8] = igmp ? 1 : 64;
	b[9] = igmp ? 2 : 1;
	memcpy(&b[12], sources[f >> 6], 4);
	if ((f & 4) && igmp) {
		// The group the message names, or all hosts.
		static const uint8_t all[4] = {224, 0, 0, 1};
		const bool named = b.size() >= hl + 8 && (b[hl + 4] & 0xf0) == 0xe0;
		memcpy(&b[16], named ? &b[hl + 4] : all, 4);
	} else if (f & 4)
		memcpy(&b[16], groups[0], 4);
	else
		memcpy(&b[16], our_ip, 4);
	if (f & 16) {
		b[20] = 148, b[21] = 4;	// router alert
	}
	be16_put(&b[10], cksum(b.data(), hl));
	if ((f & 2) && b.size() >= hl + 4) {
		b[hl + 2] = b[hl + 3] = 0;
		be16_put(&b[hl + 2], cksum(&b[hl], b.size() - hl));
	}

	const u_int mbufs = mbstat.m_mbufs;
	const u_int records = malloc_type_mem_used(M_INGRENTRY);
	mbuf *m = packet(b.data(), b.size(), 0, W.ifl_index());
	if (m == nullptr)
		return;
	if (f & 8)
		m->flags |= M_LINK_BMCAST;
	if (igmp) {
		const uint32_t before = igmpstat.igps_rcv_total;
		igmp_input(m, int(hl));
		if (igmpstat.igps_rcv_total - before != 1)
			fault("an IGMP message is not counted received once");
	} else {
		icmp_input(m, int(hl));
	}
	if (f & 32) {
		tenths += 200;
		igmp_timeout();
	}
	drain_all();
	drain(&icmp_Q, false);
	if (malloc_type_mem_used(M_INGRENTRY) != records)
		fault("input changed the group records");
	if (mbstat.m_mbufs != mbufs)
		fault("a buffer was left behind");
}
