// Replies to ICMP requests: the request turned around in place, sent from
// the receiving family's table as if the table's local unit sent it, with
// a source that is one of the table's own addresses.

#include "netinet/icmp/icmp_var.h"
#include "netinet/in_pending.h"
#include "netinet/in_rtable.h"
#include "netinet/in_special.h"
#include "netinet/in_var.h"
#include "netinet/ip/ip_output.h"
#include "netinet/ip/ip_var.h"
#include "netinet/ip/ip_view.h"

#include "net/if_var.h"
#include "net/route/route.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int IP_MAXOPTLEN = 40;

// The table's local logical interface.
ifl *
table_local_unit(rtb *t)
{
	if (t == nullptr)
		return nullptr;
	if (t->rtb_loopback_iff != nullptr && t->rtb_loopback_iff->iff_ifl != nullptr)
		return t->rtb_loopback_iff->iff_ifl;
	return iflocal_find(t->rtb_index);
}

} // namespace

void
icmp_reflect(mbuf *m, rt *r)
{
	if (icmp_overrate()) {
		icmpstat.icps_overrate++;
		m_freem(m);
		return;
	}
	rtb *t = ip_recv_table(ip_recv_family(m));
	ifl *local = table_local_unit(t);
	if (local == nullptr) {
		icmpstat.icps_nolocalifl++;
		m_freem(m);
		return;
	}
	uint32_t rcvidx = m_pkthdr(m).rcv_ifl_index;
	m_pkthdr(m).lookup_ifl_index = rcvidx;
	m_pkthdr(m).rcv_ifl_index = local->ifl_index;
	m->flags &= ~M_LINK_BMCAST;
	// icmp_input made the header contiguous; a header longer than the
	// first buffer is not ours to reflect.
	uint8_t *ip = mtod<uint8_t *>(m);
	int hlen = ipv4_view(ip).hlen();
	if (hlen < IP_HLEN || m->len < hlen) {
		m_freem(m);
		return;
	}
	uint8_t src[4], dst[4];
	memcpy(src, ipv4_view(ip).dst(), 4);
	if (r == nullptr)
		memcpy(dst, ipv4_view(ip).src(), 4);
	else
		memset(dst, 0xff, 4);
	if (!icmp_is_local(t, src, 0)) {
		rt *via = r;
		if (via == nullptr) {
			via = in_src_rtlookup(1, dst, 0, t, 1);
			if (via == nullptr) {
				icmpstat.icps_noroute++;
				m_freem(m);
				return;
			}
		}
		if (via->rt_tableid != t->rtb_index)
			if (rtb *vt = rt_table_find(AF_INET_RT, via->rt_tableid))
				t = vt;
		uint32_t s = in_primary(t, rt_get_final_nexthop(via, 1), 0, rcvidx, 1);
		memcpy(src, &s, 4);
	}
	memcpy(ip + 12, src, 4);
	memcpy(ip + 16, dst, 4);
	ip[8] = r != nullptr ? 1 : uint8_t(ip_defttl);
	if (hlen > IP_HLEN) {
		// The options as a record {length, index, bytes}, host order.
		uint8_t rec[4 + IP_MAXOPTLEN] = {};
		int olen = hlen - IP_HLEN;
		uint16_t head[2] = {uint16_t(olen), 0};
		memcpy(rec, head, sizeof head);
		memcpy(rec + 4, ip + IP_HLEN, size_t(olen));
		if (ip_invertoptions(rec, nullptr) != 0) {
			m_freem(m);
			return;
		}
		memcpy(ip + IP_HLEN, rec + 4, size_t(olen));
		memcpy(head, rec, sizeof head);
		int x = head[1];
		if (x != 0 && x + 4 <= olen) {
			// The first hop of the reversed route is where it goes.
			uint8_t tmp[4];
			memcpy(tmp, ip + IP_HLEN + x, 4);
			memcpy(ip + IP_HLEN + x, ip + 16, 4);
			memcpy(ip + 16, tmp, 4);
			r = nullptr;
		}
	}
	(void)ip_output(m, t, r, r != nullptr ? int(IP_ROUTETOIF) : 0, nullptr);
}

} // namespace kernel
