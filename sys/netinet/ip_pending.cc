// Least forms of the IPv4 parts that are not built yet: local delivery,
// forwarding, options, ICMP errors, the special next hops, clone removal,
// the filter adapter and the transport inputs. Each takes its packet,
// drops it and counts it; each part replaces its own definitions here.

#include "netinet/in_pending.h"

#include "net/dfw/dfw_store.h"
#include "net/radix.h"
#include "net/rnh.h"
#include "net/route.h"
#include "netinet/in_rtable.h"
#include "netinet/in_var.h"
#include "netinet/ip_var.h"
#include "sys/errno.h"
#include "sys/mbuf.h"

namespace kernel {

ip_pending_stats_t ip_pending_stats;
int (*in_dfw_pending_match)(uint16_t, mbuf *, iff *, in_dfw_result *);

namespace {

int
drop(uint32_t &counter, void *m)
{
	counter++;
	m_freem(static_cast<mbuf *>(m));
	return 0;
}

} // namespace

int ip_input(rnh *, void *m, int) { return drop(ip_pending_stats.ip_input, m); }
int ip_forward(rnh *, mbuf *m) { return drop(ip_pending_stats.ip_forward, m); }
void ip_dooptions(rnh *, mbuf *m, int) { (void)drop(ip_pending_stats.ip_dooptions, m); }

void
icmp_error(mbuf *m, int, int, uint32_t, int)
{
	(void)drop(ip_pending_stats.icmp_error, m);
}

int in_bmcast_output(rnh *, void *m, int) { return drop(ip_pending_stats.bmcast_output, m); }
int in_recv_output(rnh *, void *m, int) { return drop(ip_pending_stats.recv_output, m); }
int in_mdiscard_output(rnh *, void *m, int) { return drop(ip_pending_stats.mdiscard_output, m); }
int in_reject_output(rnh *, void *m, int) { return drop(ip_pending_stats.reject_output, m); }

int
in_remove_clone(void *table, rt *r)
{
	if (r->rt_type == RT_CLONE || r->rt_type == RT_IFCLONE)
		rt_delete(static_cast<rtb *>(table), r);
	return 0;
}

int
in_dfw_match(uint16_t filter, mbuf *m, iff *f, in_dfw_result *result, int output)
{
	(void)output;
	if (in_dfw_pending_match != nullptr)
		return in_dfw_pending_match(filter, m, f, result);
	// A filter that names a program cannot be run yet: fail closed.
	if (ift_lookup(&dfw_tables, filter) != nullptr) {
		ip_pending_stats.dfw_discards++;
		return IN_DFW_DISCARD;
	}
	return IN_DFW_ACCEPT;
}

void ip_proto_pending_input(mbuf *m, int) { (void)drop(ip_pending_stats.proto_input, m); }

// Local next hops: one per address and table, counted in rnh_afword0,
// owned by the address's /32 route without interface.
int
in_nhlocal(const uint8_t *addr, iff *f, rnh **out)
{
	*out = nullptr;
	rtb *t = in_iff_rtb(f);
	if (t == nullptr)
		return ENOENT;
	if (rt *r = t->rtb_ops->rn_find(t, 32, addr, 7, 0, 0, 0);
	    r != nullptr && r->rt_nh != nullptr && r->rt_nh->rnh_type == RNH_LOCAL) {
		r->rt_nh->rnh_afword0++;
		*out = r->rt_nh;
		return 0;
	}
	rnh *nh = rnh_alloc2(sizeof(rnh), 0, 0);
	if (nh == nullptr)
		return ENOMEM;
	nh->rnh_iff = f;
	nh->rnh_type = RNH_LOCAL;
	nh->rnh_output = ip_input;
	nh->rnh_flags = RNHF_CORE_FREES;
	nh->rnh_table = t->rtb_index;
	nh->rnh_afword0 = 1;
	rnh_attach(nh);
	rt *r = rt_add(t, 32, addr, 0, 7, 0, 0, nh, nullptr);
	if (r == nullptr) {
		rnh_detach(nh);
		return ENOMEM;
	}
	nh->rnh_link = r;
	*out = nh;
	return 0;
}

int
in_nhfree(rnh *nh, iff *)
{
	if (nh == nullptr || --nh->rnh_afword0 != 0)
		return 0;
	if (auto *r = static_cast<rt *>(nh->rnh_link))
		if (rtb *t = rt_table_find(AF_INET_RT, nh->rnh_table))
			rt_delete(t, r);
	rnh_detach(nh);
	return 0;
}

rt *
ip_rtmatch(int kind, const uint8_t *addr, uint32_t iflidx, rtb *t)
{
	return t->rtb_ops->rn_match(t, kind, 32, addr, iflidx);
}

// ARP's receive and broadcast next hops; ARP entries do not exist yet.
rnh *
arp_nhalloc(int type, iff *f, const uint8_t *, int priv)
{
	rnh *nh = rnh_alloc2(sizeof(rnh), 0, priv);
	if (nh == nullptr)
		return nullptr;
	nh->rnh_iff = f;
	nh->rnh_type = uint8_t(type);
	nh->rnh_output = type == RNH_BCAST ? in_bmcast_output : in_recv_output;
	nh->rnh_flags = RNHF_CORE_FREES;
	rnh_attach(nh);
	return nh;
}

int
arp_free(rnh *nh, int delete_route, int)
{
	if (nh == nullptr)
		return 0;
	int deleted = 0;
	auto *r = static_cast<rt *>(nh->rnh_link);
	if (delete_route && r != nullptr && nh->rnh_iff != nullptr)
		if (rtb *t = in_iff_rtb(nh->rnh_iff)) {
			rt_delete(t, r);
			deleted = 1;
		}
	rnh_detach(nh);
	return deleted;
}

int
arp_rtdelete(void *, rt *r)
{
	rnh *nh = r->rt_nh;
	// Only what ARP made on the subnet: its entries and the receive and
	// broadcast next hops owned by their host routes.
	if (nh == nullptr || nh->rnh_link != r)
		return 0;
	switch (nh->rnh_type) {
	case RNH_DISCARD: case RNH_UNICAST: case RNH_HOLD: case RNH_RECEIVE: case RNH_BCAST:
		(void)arp_free(nh, 1, 1);
	}
	return 0;
}

int arp_rtchange(ifa *, rt *) { return 0; }

int
arp_resolve(void *, rnh *, uint32_t, uint16_t, const uint8_t *, rt **host)
{
	ip_pending_stats.arp_resolve++;
	if (host != nullptr)
		*host = nullptr;
	return EHOSTUNREACH;
}

void arprequest(rnh *, iff *) { ip_pending_stats.arprequest++; }
int arp_handle_donor_ifa_update(int, ifa *, iff *, iff *) { return 0; }
void arp_cleanup_iff_unnum_nhs_table(iff *) {}

} // namespace kernel

namespace kernel {

// ARP's side of a family on an ARP link.
// The family joins the unit; its table must exist.
int
arp_iffattach(ifl *l, iff *f)
{
	if (int e = iff_attach(l, f))
		return e;
	if (in_iff_rtb(f) == nullptr) {
		iff_detach(f);
		return ENOENT;
	}
	return 0;
}
int
arp_iffchange(iff *f, uint32_t mtu, uint32_t low, uint32_t high)
{
	f->iff_mtu = mtu;
	f->iff_flags = uint64_t(high) << 32 | low;
	return 0;
}
void arp_iffdetach(iff *f) { iff_detach(f); }
void arp_ifaddrchange(iff *) {}
int
arp_nhresolve(rtb *, rnh *, uint16_t, const uint8_t *, rnh **out, const void *)
{
	*out = nullptr;
	return EHOSTUNREACH;
}
int
arp_nhrequest(iff *, int, int, uint32_t, const uint8_t *, rnh **out)
{
	*out = nullptr;
	return EOPNOTSUPP;
}
int
arp_rtrequest(rtb *, int, uint16_t, const uint8_t *, uint8_t, uint32_t, uint8_t, const uint8_t *,
    rt **out)
{
	*out = nullptr;
	return EOPNOTSUPP;
}
void arp_nhfree(rnh *nh) { rnh_free(nh); }
int arp_mfilter(iff *, int, uint16_t, const uint8_t *) { return 0; }
int arp_getrewrite(rnh *, int, void *) { return 0; }

// Until ARP's next hop lands, its rewrite block follows the tag room.
uint8_t *
arp_rewrite_of(rnh *nh)
{
	return reinterpret_cast<uint8_t *>(nh) + sizeof(rnh) + RNH_TAG_BYTES;
}

int
ip_output_features(iff *, mbuf *, int, int *consumed)
{
	*consumed = 0;
	return 0;
}

int
ip_fragment(mbuf *m, int, uint32_t, int, const uint8_t *, mbuf **first)
{
	*first = nullptr;
	(void)drop(ip_pending_stats.ip_fragment, m);
	return EMSGSIZE;
}

} // namespace kernel
