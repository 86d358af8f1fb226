// Fuzz target for the header walk alone: the bytes after the config byte
// are an IPv6 packet handed to the option worker's routine (mode 1 walk,
// hop-by-hop options) or, with bit 6 of the config byte, to local delivery
// (mode 0), through the table's local next hop, with no length check in
// front. Bit 7 sets the nest limit to 0 (none); the low six bits pick the
// buffer size. Before the walk the packet's control messages for a socket
// that asked for all of them are built and released, and the header
// before a offset from the input is looked up; it must lie inside the
// first buffer. No buffer or reference may be left behind.

#include "fuzz_once.h"
#include "inet6_fuzz_boot.h"

#include "netinet/pcb/in_pcb.h"
#include "netinet6/ip6_ctloutput.h"

using namespace kernel;
using namespace inet6fuzz;

FUZZ_TARGET(boot, 41, 4096)
{
	const uint8_t cfg = data[0];
	ip6_hdrnestlimit = (cfg & 0x80) ? 0 : 50;
	const u_int mbufs = mbstat.m_mbufs;
	const uint32_t refs[2] = {W.fwd->rnh_refcnt, W.t->rtb_nh_local->rnh_refcnt};
	mbuf *m = packet(data + 1, size - 1, size_t(cfg & 0x3f) * 4, W.ifl_index());
	if (m == nullptr)
		return;
	rnh *nh = W.t->rtb_nh_local;
	m_pkthdr(m).rcv_nh_index = nh->rnh_index;
	{
		inpcb pcb = {};
		pcb.inp_flags = IN6P_PKTINFO | IN6P_HOPLIMIT | IN6P_TCLASS | IN6P_HOPOPTS |
		    IN6P_DSTOPTS | IN6P_RTHDR | IN6P_RTBLIDX | IN6P_NEXTHDR |
		    ((cfg & 1) ? IN6P_RFC2292 : 0);
		mbuf *control = nullptr;
		ip6_savecontrol(&pcb, m, &control);
		m_freem(control);
		int off = 40 + data[size - 1];
		if (const uint8_t *b = ip6_get_prevhdr(m, off))
			if (b < mtod<const uint8_t *>(m) || b >= mtod<const uint8_t *>(m) + m->len)
				fault("the previous header lies outside the first buffer");
	}
	if (cfg & 0x40)
		(void)ip6_input(nh, m, 1);
	else
		ip6_dooptions(nh, m, 1);
	run_workers();
	if (mbstat.m_mbufs != mbufs)
		fault("a buffer was left behind");
	if (W.fwd->rnh_refcnt != refs[0] || W.t->rtb_nh_local->rnh_refcnt != refs[1])
		fault("a next-hop reference was left behind");
}
