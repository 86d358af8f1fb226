// Fuzz target for the IPv6 receive path and the header walk behind it: a
// packet as a medium hands it to ip6_recv_input on a unit of a table with
// local, transit, mismatch and multicast routes, then the workers run it
// through the option processing, local delivery and the extension-header
// inputs. The first byte picks the buffer size the packet is cut into
// (0: one buffer), bit 7 turns the nest limit down to 4. The filters' key
// is built from a copy first, as the input filter builds it once the
// fixed header is contiguous: the walk to the upper layer behind the
// extension headers. Every packet is counted once by the receive entry;
// once the workers are done, every buffer and next-hop reference is given
// back.

#include "fuzz_once.h"
#include "inet6_fuzz_boot.h"

#include "netinet6/in6_dfw.h"

using namespace kernel;
using namespace inet6fuzz;

namespace {

void
filter_key(mbuf *m)
{
	if (m_pkthdr(m).len < 40)
		return;
	mbuf *c = m_dup(m, M_DONTWAIT);
	if (c == nullptr || (c = m_pullup(c, 40)) == nullptr)
		return;
	uint8_t K[IN6_DFW_KEY];
	in6_dfw_key(c, nullptr, 0, K);
	m_freem(c);
}

} // namespace

FUZZ_TARGET(boot, 1, 4096)
{
	const uint8_t cfg = data[0];
	ip6_hdrnestlimit = (cfg & 0x80) ? 4 : 50;
	const u_int mbufs = mbstat.m_mbufs;
	const uint32_t refs[2] = {W.fwd->rnh_refcnt, W.t->rtb_nh_local->rnh_refcnt};
	const uint64_t total = ip6stat.ip6s_total;
	mbuf *m = packet(data + 1, size - 1, size_t(cfg & 0x7f) * 4, W.ifl_index());
	if (m == nullptr)
		return;
	filter_key(m);
	ip6_recv_input(m);
	if (ip6stat.ip6s_total != total + 1)
		fault("the total is not counted once");
	run_workers();
	if (mbstat.m_mbufs != mbufs)
		fault("a buffer was left behind");
	if (W.fwd->rnh_refcnt != refs[0] || W.t->rtb_nh_local->rnh_refcnt != refs[1])
		fault("a next-hop reference was left behind");
}
