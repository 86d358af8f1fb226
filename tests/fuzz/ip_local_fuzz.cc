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
	std::vector<uint8_t> b = ip_packet(words, data + 5, size - 5);
	be16_put(&b[4], 0x5151);
	b[6] = data[2];
	b[7] = data[3];
	b[8] = data[4];
	b[9] = data[1];
	b[12] = 192, b[13] = 0, b[14] = 2, b[15] = 1;
	memcpy(&b[16], our_ip, 4);

	const input_holdings held{W.t->rtb_nh_local};
	rnh *nh = held.nh;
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
	held.check_returned();
}
