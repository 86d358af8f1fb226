// Fuzz target for inverse ATMARP: the request check on the raw bytes, then
// the request behind its LLC/SNAP header on an LLC/SNAP circuit of either
// card generation, answered or not. Each request lands in exactly one
// counter, and every answer is a well-formed reply naming our address.

#include "atm_fuzz_world.h"

using namespace kernel;
using namespace atmfuzz;

namespace {

std::vector<uint8_t> reply;
int
capture(ifd *, mbuf *m)
{
	reply.resize(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, int(reply.size()), reply.data());
	m_freem(m);
	return 0;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (world_boot()) {
		D[0].dev.ifd_m.output = capture;
		D[1].dev.ifd_m.output = capture;
	}
	if (size < 1)
		return 0;
	atm_inarp_req r;
	const int verdict = atm_inarp_check(data + 1, uint32_t(size - 1), &r);
	if (verdict >= INARP_NCOUNTERS)
		fault("a verdict that names no counter");
	const int g = data[0] & 1;
	vpci_node *n = D[g].vc[0];
	if (data[0] & 2)
		n->vn_flags &= uint16_t(~VN_INARP);
	else
		n->vn_flags |= VN_INARP;
	uint8_t buf[300] = {0xaa, 0xaa, 0x03, 0, 0, 0, 0x08, 0x06};
	const size_t len = size - 1 < sizeof buf - 8 ? size - 1 : sizeof buf - 8;
	memcpy(buf + 8, data + 1, len);
	// The SNAP padding of the link header, then the request.
	uint8_t full[320] = {};
	const size_t pad = D[g].a->aifd_linkhdr - 8 - (g ? 8 : 4);
	memcpy(full + pad, buf, len + 8);
	const uint32_t fails = n->vn_inarp[INARP_BUILDFAIL];
	uint32_t before = 0;
	for (int k = 0; k < INARP_NCOUNTERS; k++)
		if (k != INARP_LASTREQ && k != INARP_LASTREPLY)
			before += n->vn_inarp[k];
	reply.clear();
	if (mbuf *m = frame(g, 0, false, full, pad + len + 8, data[0] >> 2))
		(void)atm_input(&D[g].dev, m);
	run_queues();
	uint32_t after = 0;
	for (int k = 0; k < INARP_NCOUNTERS; k++)
		if (k != INARP_LASTREQ && k != INARP_LASTREPLY)
			after += n->vn_inarp[k];
	if (!reply.empty()) {
		// Answered and sent: two counters.
		if (after != before + 2)
			fault("an answer not counted once");
		const size_t h = D[g].a->aifd_linkhdr;
		if (reply.size() < h + 12)
			fault("a reply shorter than its header");
		const uint8_t *a = reply.data() + h;
		if (a[6] != 0 || a[7] != 9 || a[8] != 4 || a[4] != 0 || a[5] != 0)
			fault("a malformed reply");
		if (reply.size() != h + 12 + 4 + (a[9] & 0x3f) + (a[10] & 0x3f) + a[11])
			fault("a reply whose lengths do not add up");
		if (memcmp(a + 12, D[g].addr.ifa_addr, 4) != 0)
			fault("a reply that does not name our address");
	} else if (after > before + 1 &&
	    !(after == before + 2 && n->vn_inarp[INARP_BUILDFAIL] == fails + 1)) {
		fault("a request counted twice");
	}
	return 0;
}
