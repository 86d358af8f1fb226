// Fuzz target for the ISO input queue and ES-IS input: the input is an
// Ethernet frame's payload after the 802.3 header (LLC first) as the
// Ethernet layer queues it on the ISO queue, the header before it built
// here; its first byte chooses the length the layer records and the
// buffer size. Every buffer must be back afterwards.

#include "fuzz_once.h"
#include "iso_fuzz_boot.h"
#include "sys/endian.h"

using namespace kernel;
using namespace isofuzz;

FUZZ_TARGET(boot, 1, 2048)
{
	buffers_back check;
	std::vector<uint8_t> f(14);
	memcpy(f.data(), our_mac, 6);
	f[6] = 0x02;
	f[11] = 0x09;
	be16_put(&f[12], uint16_t(size - 1));
	f.insert(f.end(), data + 1, data + size);
	mbuf *m = inetfuzz::packet(f.data(), f.size(), data[0] & 0x3f, W.ifl_index());
	if (m == nullptr)
		return;
	// Mostly the true header length, sometimes one the frame cannot hold.
	m_pkthdr(m).proto_word1 = (data[0] & 0xc0) == 0xc0 ? uint32_t(size + 20) : 14;
	esisintr(m);
}
