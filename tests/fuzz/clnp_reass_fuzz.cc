// Fuzz target for reassembly: the input is a train of segments of one
// datagram family to the router, each a record of identifier (1 byte),
// offset and data length (2 bytes each, in 8-byte units and bytes),
// total length (2 bytes) and lifetime (1 byte), its data being the record
// index repeated. Small bounds make the evictions happen; after every
// segment the bounds hold, and a slow-timer tick every few segments ages
// records. After the train every buffer is back.

#include "fuzz_once.h"
#include "iso_fuzz_boot.h"
#include "netinet/frag_bounds.h"
#include "sys/endian.h"

using namespace kernel;
using namespace isofuzz;

namespace {

void
setup()
{
	boot();
	clnp_frag_bounds.datagram_frags = 12;
	clnp_frag_bounds.datagram_bytes = 24 * MSIZE;
	clnp_frag_bounds.frags = 24;
	clnp_frag_bounds.bytes = 48 * MSIZE;
}

} // namespace

FUZZ_TARGET(setup, 8, 8 * 64)
{
	buffers_back check;
	for (size_t at = 0, k = 0; at + 8 <= size; at += 8, k++) {
		const uint8_t *r = data + at;
		uint8_t h[64] = {0x81, 0, 1, r[7], 0xfe, 0, 0, 0, 0};
		int off = 9;
		h[off++] = 10;
		memcpy(h + off, our_net, 9);
		off += 10;
		h[off++] = 10;
		memcpy(h + off, their_area, 3);
		off += 10;
		h[off++] = 0;
		h[off++] = r[0];
		be16_put(h + off, uint16_t(be16_get(r + 1) * 8));
		off += 2;
		be16_put(h + off, be16_get(r + 5));
		off += 2;
		h[1] = uint8_t(off);
		int dlen = be16_get(r + 3) % 1600;
		be16_put(h + 5, uint16_t(off + dlen));
		std::vector<uint8_t> b(h, h + off);
		b.resize(size_t(off + dlen), uint8_t(k));
		mbuf *m = inetfuzz::packet(b.data(), b.size(), (k & 1) ? 40 : 0, W.ifl_index());
		if (m == nullptr)
			continue;
		clnp_recv_input(m);
		if (frag_queue_over(&clnp_frag_bounds))
			fault("reassembly holds more than its bound");
		if (k % 5 == 4)
			clnp_slowtimo();
	}
}
