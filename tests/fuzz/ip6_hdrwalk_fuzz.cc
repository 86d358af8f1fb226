// Fuzz target for the header walk alone: the bytes after the config byte
// are an IPv6 packet handed to the option worker's routine (mode 1 walk,
// hop-by-hop options) or, with bit 6 of the config byte, to local delivery
// (mode 0), through the table's local next hop, with no length check in
// front. Bit 7 sets the nest limit to 0 (none); the low six bits pick the
// buffer size. No buffer or reference may be left behind.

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
	if (size < 41 || size > 4096)
		return 0;
	const uint8_t cfg = data[0];
	ip6_hdrnestlimit = (cfg & 0x80) ? 0 : 50;
	const u_int mbufs = mbstat.m_mbufs;
	const uint32_t refs[2] = {W.fwd->rnh_refcnt, W.t->rtb_nh_local->rnh_refcnt};
	mbuf *m = packet(data + 1, size - 1, size_t(cfg & 0x3f) * 4, W.ifl_index());
	if (m == nullptr)
		return 0;
	rnh *nh = W.t->rtb_nh_local;
	m_pkthdr(m).rcv_nh_index = nh->rnh_index;
	if (cfg & 0x40)
		(void)ip6_input(nh, m, 1);
	else
		ip6_dooptions(nh, m, 1);
	run_workers();
	if (mbstat.m_mbufs != mbufs)
		fault("a buffer was left behind");
	if (W.fwd->rnh_refcnt != refs[0] || W.t->rtb_nh_local->rnh_refcnt != refs[1])
		fault("a next-hop reference was left behind");
	return 0;
}
