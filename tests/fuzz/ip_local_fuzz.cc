// Fuzz target for local delivery: a datagram for one of our addresses,
// with options and fragment fields from the input, handed to ip_local_input
// as the output path does and taken off the IP queue by its consumer,
// through the loopback filter, reassembly and the protocol switch. Bytes:
// option words (low 4 bits, at most 10), protocol, fragment word (2),
// TTL, then the options and the payload. Every datagram must end counted:
// delivered, refused for its protocol, or taken by reassembly; nothing is
// left behind once the queues and the reassembly queue are flushed.

#include "fuzz_once.h"
#include "inet_fuzz_boot.h"

using namespace kernel;
using namespace inetfuzz;

FUZZ_TARGET(boot, 5, 4096)
{
	uint32_t words = data[0] & 0xf;
	if (words > 10)
		words = 10;
	const uint32_t hl = 20 + 4 * words;
	const size_t rest = size - 5;
	std::vector<uint8_t> b(20 + rest, 0);
	memcpy(&b[20], data + 5, rest);
	if (b.size() < hl)
		b.resize(hl, 0);
	b[0] = uint8_t(0x40 | hl / 4);
	be16_put(&b[2], uint16_t(b.size()));
	be16_put(&b[4], 0x5151);
	b[6] = data[2];
	b[7] = data[3];
	b[8] = data[4];
	b[9] = data[1];
	b[12] = 192, b[13] = 0, b[14] = 2, b[15] = 1;
	memcpy(&b[16], our_ip, 4);

	const u_int mbufs = mbstat.m_mbufs;
	rnh *nh = W.t->rtb_nh_local;
	const uint32_t refs = nh->rnh_refcnt;
	const uint32_t ended = ipstat.ips_delivered + ipstat.ips_noproto + ipstat.ips_fragments;
	mbuf *m = packet(b.data(), b.size(), size_t(data[0] >> 4) * 8, W.ifl_index());
	if (m == nullptr)
		return;
	if (ip_local_input(m, nh) == 0) {
		for (int i = 0; i < 4; i++) {
			mbuf *q = ifq_dequeue(&splnet_Q);
			if (q == nullptr)
				break;
			ipintr(q);
		}
		if (ipstat.ips_delivered + ipstat.ips_noproto + ipstat.ips_fragments - ended != 1)
			fault("a delivered datagram is not counted once");
	}
	drain_all();
	flush_reass();
	if (nh->rnh_refcnt != refs)
		fault("a next-hop reference was left behind");
	if (mbstat.m_mbufs != mbufs)
		fault("a buffer was left behind");
}
