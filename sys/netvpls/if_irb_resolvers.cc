// What ties ARP and neighbour discovery to the IRB tracking: the slots
// through which they register their next hops with it, and the resolver
// records through which it hands those next hops back to them.

#include "netvpls/if_irb_var.h"

#include "net/rnh/rnh.h"
#include "net/rnh/rt_irb_mnh.h"
#include "netinet/arp/arp_irb.h"
#include "netinet6/nd6.h"
#include "netpfe/rt/rt_pfe_agg.h"

namespace kernel {

void
irb_l2_interface_change(rnh *nh)
{
	// An aggregate member's engines hold the next hop per member link.
	if (nh != nullptr && nh->rnh_type == RNH_UNICAST && is_irb_l2_intf_aggregate_ifl(nh))
		(void)rt_pfe_nh_ifstate_pre_op(3, nh);
}

namespace {

// Removal by the MAC the node is queued under when the caller has none.
void
remove_mac(uint32_t nhid, const uint8_t *mac, ifl *irb)
{
	if (mac == nullptr) {
		const irb_nhid_node *n = irb_nhid_get(nhid);
		if (n == nullptr || !n->in_onmacq)
			return;
		mac = n->in_mac;
	}
	irb_remove_nhid_from_mac(nhid, mac, irb);
}

uint32_t
l2idx_from_gateway(const uint8_t *gw)
{
	return irb_get_l2idx_from_sockaddr(reinterpret_cast<const sockaddr_dl *>(gw));
}

const irb_nh_hooks tracking_hooks = {
	irb_add_nhid_to_l2ifl, irb_remove_nhid_from_l2ifl, irb_add_nhid_to_mac, remove_mac,
	irb_l2_interface_change, irb_resolve_labels, l2idx_from_gateway,
};

bool
arp_let_go(rnh *nh)
{
	return !(nh->rnh_flags & ARPF_ARP) || arp_process_l2ifl_down(AN(nh)) == 0;
}

void
arp_up(rnh *nh)
{
	if (nh->rnh_flags & ARPF_ARP)
		(void)arp_process_l2ifl_up(AN(nh));
}

int
arp_macmove(rnh *nh, iff *l2, iff *irb)
{
	return (nh->rnh_flags & ARPF_ARP) ? arp_process_macmove(AN(nh), l2, irb) : 1;
}

const irb_resolver_ops arp_resolver = {
	arp_let_go, arp_up, arp_macmove, arp_l2ifl_down_post_process,
};

bool
nd6_let_go(rnh *nh)
{
	return !(nh->rnh_flags & ND6F_ND) || nd6_process_l2ifl_down(nh) == 0;
}

void
nd6_up(rnh *nh)
{
	if (nh->rnh_flags & ND6F_ND)
		(void)nd6_process_l2ifl_up(nh);
}

int
nd6_macmove(rnh *nh, iff *l2, iff *irb)
{
	return (nh->rnh_flags & ND6F_ND) ? nd6_process_macmove(nh, l2, irb) : 1;
}

const irb_resolver_ops nd6_resolver = {
	nd6_let_go, nd6_up, nd6_macmove, nd6_l2ifl_down_post_process,
};

} // namespace

void
irb_install_resolvers()
{
	irb_nh_ops = &tracking_hooks;
	irb_inet_resolver = &arp_resolver;
	irb_inet6_resolver = &nd6_resolver;
}

} // namespace kernel
