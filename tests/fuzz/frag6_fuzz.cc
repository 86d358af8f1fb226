// Fuzz target for reassembly: the input is a train of fragments of one
// source and destination, each a length byte and that many bytes of
// fragment header and data (the IPv6 header is built around it, its
// payload length from the record, bit 7 of the length byte marking it
// CE). Every result must be a kept, dropped or whole packet whose
// payload length matches its bytes; once the train is drained, the queue
// counts are zero and every buffer is back.

#include "inet6_fuzz_boot.h"

using namespace kernel;
using namespace inet6fuzz;

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool booted;
	if (!booted) {
		booted = true;
		boot();
	}
	if (size > 8192)
		return 0;
	const u_int mbufs = mbstat.m_mbufs;
	size_t at = 0;
	while (at < size) {
		size_t n = data[at] & 0x7f;
		bool ce = (data[at] & 0x80) != 0;
		at++;
		if (n > size - at)
			n = size - at;
		std::vector<uint8_t> b(40);
		b[0] = 0x60;
		b[1] = ce ? 0x30 : 0x10;
		b[4] = uint8_t(n >> 8);
		b[5] = uint8_t(n);
		b[6] = 44;
		b[7] = 64;
		b[8] = 0x20;
		b[24] = 0x20;
		b[39] = 1;
		b.insert(b.end(), data + at, data + at + n);
		at += n;
		mbuf *m = packet(b.data(), b.size(), (n & 3) * 12, W.ifl_index());
		if (m == nullptr)
			continue;
		int off = 40;
		int r = frag6_input(&m, &off, 44);
		if (r == IP6_INPUT_KEPT || r == IP6_INPUT_DROPPED) {
			if (m != nullptr)
				fault("a kept or dropped fragment is still the caller's");
			continue;
		}
		if (m == nullptr || r < 0 || r > 255)
			fault("a whole packet is missing");
		const uint8_t *ip = mtod<const uint8_t *>(m);
		if (m->len < 40 || (ip[4] << 8 | ip[5]) + 40 != m_pkthdr(m).len)
			fault("the payload length does not match the packet");
		m_freem(m);
	}
	frag6_drain();
	if (frag6_nfragpackets != 0 || ip6_frag_bounds.held.frags != 0)
		fault("the queue counts are not zero after a drain");
	if (mbstat.m_mbufs != mbufs)
		fault("a buffer was left behind");
	return 0;
}
