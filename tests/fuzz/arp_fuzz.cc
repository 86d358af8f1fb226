// Fuzz target for ARP input: frames behind a 14-byte Ethernet header, as
// the Ethernet input queues them for the ARP software interrupt, on a unit
// whose family is an ARP link with our address 10.1.0.1/24. The first byte
// picks the form: bit 0 set overlays the input on a well-formed request
// for us (so mutations reach the learning and answering paths), else the
// bytes are the frame. Every frame must be counted once: too short, or
// received and ending in exactly one outcome; no entry outlives the input.

#include "fuzz_once.h"
#include "inet_fuzz_boot.h"

using namespace kernel;
using namespace inetfuzz;

namespace {

std::vector<uint8_t>
request()
{
	std::vector<uint8_t> b = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 2, 0x11, 0x22, 0x33, 0x44,
	    0x55, 0x08, 0x06, 0, 1, 8, 0, 6, 4, 0, 1, 2, 0x11, 0x22, 0x33, 0x44, 0x55, 10, 1, 0,
	    5, 0, 0, 0, 0, 0, 0};
	b.insert(b.end(), our_ip, our_ip + 4);
	return b;
}

uint32_t
outcomes()
{
	const arp_stats_t &s = arp_stats;
	return s.ars_replies_out + s.ars_replies_in + s.ars_bad_type + s.ars_bad_op +
	    s.ars_bad_proto_len + s.ars_bad_hw_len + s.ars_bcast_sender +
	    s.ars_bcast_target_reply + s.ars_own_sender + s.ars_no_subnet + s.ars_bad_nh_type +
	    s.ars_dup_addr + s.ars_ignored + s.ars_zero_sender + s.ars_over_threshold +
	    s.ars_proxy_no_route;
}

} // namespace

FUZZ_TARGET(boot, 1, 2048)
{
	std::vector<uint8_t> b;
	if (data[0] & 1) {
		b = request();
		// Overlay from byte 14 on; the rest says how much to keep.
		size_t n = size - 1 < 28 ? size - 1 : 28;
		for (size_t i = 0; i < n; i++)
			b[14 + i] ^= data[1 + i];
		if (size > 29)
			b.resize(size_t(data[29]) % (b.size() + 1));
	} else {
		b.assign(data + 1, data + size);
	}
	const u_int mbufs = mbstat.m_mbufs;
	const uint32_t received = arp_stats.ars_received, too_short = arp_stats.ars_too_short;
	const uint32_t ended = outcomes();
	mbuf *m = packet(b.data(), b.size(), size_t(data[0] >> 1) * 4, W.ifl_index());
	if (m == nullptr)
		return;
	if (!ifq_enqueue(&arpintrq, m)) {
		m_freem(m);
		return;
	}
	arpintr(nullptr);
	W.tenths += 3;
	const uint32_t got = arp_stats.ars_received - received;
	if (got + (arp_stats.ars_too_short - too_short) != 1)
		fault("a frame is not counted once");
	if (outcomes() - ended != got)
		fault("a received frame does not end in exactly one outcome");
	if (arpintrq.ifq_count != 0)
		fault("a frame stays queued");
	for (int q = 0; q < ARPQ_N; q++)
		while (arp_node *an = arp_queue_first(q))
			(void)arp_free(an, 1, 1);
	if (mbstat.m_mbufs != mbufs)
		fault("a buffer was left behind");
}
