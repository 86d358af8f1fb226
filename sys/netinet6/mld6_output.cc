// The MLD messages this listener sends: reports to the group and Done to
// all routers, each a 72-byte packet from the unit's link-local address
// with hop limit 1 and the router alert, delivered to ourselves too and
// sent through the family's multicast output with the table's multicast
// next hop. A message that cannot be sent is skipped.

#include "netinet6/mld6_var.h"

#include "net/if_var.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet6/icmp6.h"
#include "netinet6/ip6_exthdr.h"
#include "netinet6/ip6_output.h"
#include "netinet6/in6_src.h"
#include "netinet6/ip6_var.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int LINKHDR_ROOM = 24;	// the largest link header, word-aligned

} // namespace

void
mld6_sendpkt(uint32_t iflidx, const uint8_t *dst, uint8_t type, const uint8_t *group)
{
	auto *f = iflidx != 0 ? static_cast<iff *>(itable32_lookup(iftable[AF_INET6_RT], iflidx))
			      : nullptr;
	if (f == nullptr || f->iff_proc == nullptr || f->iff_proc->moutput == nullptr)
		return;
	rtb *t = rt_table_find(AF_INET6_RT, f->iff_rtbindex);
	if (t == nullptr || t->rtb_nh_mcast == nullptr)
		return;
	const uint8_t *src = in6_get_linklocal(f);
	if (src == nullptr)
		return;
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return;
	static_assert(MLD_PKT_LEN + LINKHDR_ROOM <= MHLEN);
	m->data = m_storage(m) + LINKHDR_ROOM;
	m->len = MLD_PKT_LEN;
	m_pkthdr(m).len = MLD_PKT_LEN;
	m_pkthdr(m).rcv_ifl_index = 0;
	m_pkthdr(m).lookup_ifl_index = iflidx;
	auto *h = reinterpret_cast<uint8_t *>(m->data);
	memset(h, 0, MLD_PKT_LEN);
	h[0] = 0x60;
	h[5] = MLD_HBH_LEN + MLD_MINLEN;
	h[6] = 0;	// hop-by-hop options first
	h[7] = 1;
	memcpy(h + 8, src, 16);
	memcpy(h + 24, dst, 16);
	memcpy(h + 40, hbh6, MLD_HBH_LEN);
	uint8_t *msg = h + 40 + MLD_HBH_LEN;
	msg[0] = type;
	memcpy(msg + 8, group, 16);
	icmp6_cksum_set(m, 40 + MLD_HBH_LEN);
	icmp6stat.icp6s_outhist[type]++;
	if (mbuf *copy = m_copypacket(m, M_DONTWAIT))
		(void)ip6_local_input(copy, t->rtb_nh_mcast);
	set_local_traffic_ip6_dscp_bits(m, h);
	(void)f->iff_proc->moutput(f, m, t->rtb_nh_mcast);
}

} // namespace kernel
