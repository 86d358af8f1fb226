// The IPv4 family's next hops on request: a table's permanent and table
// next hops, multicast-route and interface-list next hops, their release
// by type, and the output that replicates a packet over a multicast next
// hop's interface list (with the local copy that the list's 0 asks for).

#include "netinet/ip/ip_lookup.h"

#include "net/if_list.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_kinds.h"
#include "net/rnh/rnh_mnh.h"
#include "net/route/route.h"
#include "netinet/in_mcast.h"
#include "netinet/in_pending.h"
#include "netinet/in_rtable.h"
#include "netinet/ip/ip_multirt_fanout.h"
#include "netinet/ip/ip_var.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"

namespace kernel {

int
ip_getnh(rtb *t, int type, uint32_t index, uint32_t tindex, rnh **out)
{
	*out = nullptr;
	switch (type) {
	case RNH_DISCARD: case RNH_REJECT: case RNH_RECEIVE: case RNH_BCAST: case RNH_MCAST:
	case RNH_MDISCARD: case RNH_PROHIBIT:
		if (t == nullptr)
			return ENOENT;
		return rt_table_getnh(t, type, out);
	case RNH_TABLE:
		return rt_table_request_nh(AF_INET_RT, tindex, index, "ip_getnh", out);
	default:
		return t == nullptr ? ENOENT : EOPNOTSUPP;
	}
}

int
in_nhrequest(rtb *t, int type, uint32_t index, uint32_t word, uint8_t op, iflist *list,
    rnh **out)
{
	if (out == nullptr)
		return EINVAL;
	*out = nullptr;
	uint8_t lrid = t != nullptr ? t->rtb_lrid : 0;
	if (type == RNH_MULTIRT)
		return ip_mnhrequest(index, op, list, out, lrid);
	if (type == RNH_IFLIST)
		return iflt_nhrequest(index, op, list, out, lrid);
	// Permanent and table next hops exist with their tables: nothing to
	// change or delete.
	if (op != 0)
		return EINVAL;
	return ip_getnh(t, type, index, word, out);
}

void
ip_nhfree(rnh *nh)
{
	switch (nh->rnh_type) {
	case RNH_UNICAST: case RNH_RESOLVE: rnh_free(nh); break;
	case RNH_UNILIST: rnhlist_free(nh); break;
	case RNH_INDEXED: rnhidxd_free(nh); break;
	case RNH_INDIRECT: rnhindr_free(nh); break;
	case RNH_MULTIRT: ip_mnhfree(nh); break;
	case RNH_MGROUP: mcast_group_free(nh); break;
	case RNH_TABLE: rnh_table_free(nh); break;
	case RNH_IFLIST: iflt_nhfree(nh); break;
	case RNH_SAMPLE: rnh_sample_free(nh); break;
	case RNH_SERVICE: rnh_service_free(nh); break;
	default:
		// Kept rather than a panic: the caller's bookkeeping is wrong,
		// not the memory.
		kern_log(LOG_ERR, "ip_nhfree: bad next hop type %u\n", nh->rnh_type);
		break;
	}
}

int
ip_mnhrequest(uint32_t index, int op, iflist *list, rnh **out, uint8_t lrid)
{
	return mnh_family_request(index, op, list, out, lrid, ip_multirt_output, AF_INET_RT);
}

void ip_mnhfree(rnh *nh) { mnh_mnhfree(nh); }
uint32_t ip_mnh_minmtu(rnh *nh) { return mnh_minmtu(nh); }
rnh *ip_getmnh(uint16_t index) { return mnh_getmnh(index, AF_INET_RT); }

namespace {

int
multirt_drop(mbuf *m)
{
	ipstat.ips_multirtdrops++;
	m_freem(m);
	return 0;
}

// A copy for local delivery whose header the forwarding check cannot
// change underneath it.
mbuf *
local_copy(mbuf *m)
{
	for (mbuf *n = m; n != nullptr; n = n->next)
		if (n->flags & M_EXT)
			return m_dup(m, M_DONTWAIT);
	return m_copypacket(m, M_DONTWAIT);
}

} // namespace

int
ip_multirt_output(rnh *nh, mbuf *m, int flags)
{
	ifl *rl = ifl_by_index(m_pkthdr(m).rcv_ifl_index);
	iflist *il = mnh_iflist(nh);
	if (rl == nullptr || il == nullptr || m->len < 20)
		return multirt_drop(m);
	const uint32_t *list = il->ifle_members;
	uint32_t count = il->ifle_count;
	bool options = (mtod<const uint8_t *>(m)[0] & 0xf) > 5;
	if (rl->ifl_ifd != nullptr && rl->ifl_ifd->ifd_type != 0 && !options && !(flags & 4)) {
		if (il->ifle_local == nullptr)
			return multirt_drop(m);
		count = il->ifle_local[0];
		list = il->ifle_local + 1;
	}
	rtb *t = ip_recv_table(ip_recv_family(m));
	mbuf *local = mnh_take_local(m, list, count, local_copy);
	if (m != nullptr && (flags & 1) && ip_forward(nh, m) == 0)
		m = nullptr;
	if (m != nullptr)
		mnh_send_all(nh, m, list, count, AF_INET_RT);
	if (local != nullptr) {
		// Without a table there is no local next hop to deliver through.
		if (t != nullptr && t->rtb_nh_local != nullptr)
			(void)ip_local_input(local, t->rtb_nh_local);
		else
			m_freem(local);
	}
	return 0;
}

} // namespace kernel
