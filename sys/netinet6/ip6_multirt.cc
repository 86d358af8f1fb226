// IPv6 multicast-route next hops: requests through the core's multicast
// next hops, and the output that replicates a packet over the next hop's
// interface list after a path-MTU check, with the local copy the list's 0
// asks for.

#include "netinet6/ip6_lookup.h"

#include "net/if_list.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_mnh.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet/ip/ip_multirt_fanout.h"
#include "netinet6/icmp6_hook.h"
#include "netinet6/ip6_exthdr.h"
#include "netinet6/ip6_var.h"
#include "netinet6/ip6_view.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

int
ip6_mnhrequest(uint32_t index, int op, iflist *list, rnh **out, uint8_t lrid)
{
	return mnh_family_request(index, op, list, out, lrid, ip6_multirt_output, AF_INET6_RT);
}

void ip6_mnhfree(rnh *nh) { mnh_mnhfree(nh); }
rnh *ip6_getmnh(uint16_t index) { return mnh_getmnh(index, AF_INET6_RT); }

namespace {

constexpr uint32_t IP6_MRT_MTU_START = 9192;
constexpr int IP6_PTB_COPY = 1232;	// the minimum MTU less the error's headers

int
multirt_drop(mbuf *m)
{
	ip6stat.ip6s_multirtdrops++;
	m_freem(m);
	return 0;
}

// Data packets of the upper layers take the second list on engine units.
bool
data_packet(const mbuf *m)
{
	if (m->len < IP6_HDRLEN)
		return false;
	switch (ip6_view(mtod<const uint8_t *>(const_cast<mbuf *>(m))).nxt()) {
	case 0: case 41: case 43: case 44: case 50: case 51: case 58: case 60:
		return false;
	default:
		return true;
	}
}

iff *
sender(uint32_t idx)
{
	iff *f = iff_by_index(idx, AF_INET6_RT);
	return f != nullptr && f->iff_proc != nullptr && f->iff_proc->moutput != nullptr ? f :
	    nullptr;
}

mbuf *
local_copy(mbuf *m)
{
	mbuf *c = m_dup(m, M_DONTWAIT);
	if (c != nullptr && (c->flags & M_EXT) && c->len >= IP6_HDRLEN) {
		// A header of its own, so that the forwarding check of the sent
		// copies cannot change it underneath.
		mbuf *h = m_gethdr(M_DONTWAIT, MT_DATA);
		if (h == nullptr) {
			m_freem(c);
			return nullptr;
		}
		m_move_pkthdr(h, c);
		memcpy(h->data, mtod<uint8_t *>(c), IP6_HDRLEN);
		h->len = IP6_HDRLEN;
		m_adj(c, IP6_HDRLEN);
		h->next = c;
		c = h;
	}
	return c;
}

} // namespace

int
ip6_multirt_output(rnh *nh, mbuf *m, int flags)
{
	ifl *rl = ifl_by_index(m_pkthdr(m).rcv_ifl_index);
	iflist *il = mnh_iflist(nh);
	if (rl == nullptr || il == nullptr)
		return multirt_drop(m);
	const uint32_t *list = il->ifle_members;
	uint32_t count = il->ifle_count;
	if (rl->ifl_ifd != nullptr && rl->ifl_ifd->ifd_encaps != 0 && data_packet(m) &&
	    !(flags & 4)) {
		if (il->ifle_local == nullptr)
			return multirt_drop(m);
		count = il->ifle_local[0];
		list = il->ifle_local + 1;
	}
	uint32_t limit = IP6_MRT_MTU_START;
	for (uint32_t i = (count > 0 && list[0] == 0) ? 1 : 0; i < count; i++)
		if (iff *f = sender(list[i]); f != nullptr && f->iff_mtu < uint32_t(m_pkthdr(m).len) &&
		    f->iff_mtu < limit)
			limit = f->iff_mtu;
	if (limit < IP6_MRT_MTU_START) {
		mbuf *c = m_copym(m, 0, m_pkthdr(m).len < IP6_PTB_COPY ? m_pkthdr(m).len :
		    IP6_PTB_COPY, M_DONTWAIT);
		m_freem(m);
		if (c == nullptr) {
			kern_log(LOG_ERR, "%s: Unable to get mbuf for ICMP6_PACKET_TOO_BIG\n",
			    "ip6_multirt_output");
			return 0;
		}
		icmp6_error(c, ICMP6_PACKET_TOO_BIG, 0, int(limit));
		return EMSGSIZE;
	}
	mbuf *local = mnh_take_local(m, list, count, local_copy);
	if (m != nullptr)
		mnh_send_all(nh, m, list, count, AF_INET6_RT);
	if (local != nullptr) {
		rtb *t = ip6_recv_table(ip6_recv_family(local));
		if (t != nullptr && t->rtb_nh_local != nullptr)
			(void)ip6_local_input(local, t->rtb_nh_local);
		else
			m_freem(local);
	}
	return 0;
}

} // namespace kernel
