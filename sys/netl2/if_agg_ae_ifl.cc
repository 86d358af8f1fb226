// Logical units of an aggregated Ethernet bundle. A bundle unit is an
// Ethernet unit (one untagged unit or VLAN units in the device's VLAN
// tree) that member units name: the members waiting for it join when it
// comes and give their ports back when it goes.

#include "netl2/if_agg_ae_ifd.h"
#include "netl2/if_agg_ae_dev.h"
#include "netl2/if_pfe_ge.h"
#include "netl2/if_agg_ae_stat.h"
#include "netl2/if_agg_bundle.h"

#include "idl/ifl_idl.h"
#include "net/agg/if_agg_ae.h"
#include "net/agg/if_agg_member.h"
#include "net/ether/if_ether.h"
#include "net/ether/if_ether_vlan.h"
#include "net/if_pointchange.h"
#include "netl2/if_agg_ae_point.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "netpfe/peer/pfe_type_set.h"
#include "netpfe/rt/rt_pfe_agg.h"
#include "netpfe/rt/rt_pfe_agg_member.h"
#include "netpfe/stats/if_pfe_agg_stat.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int AE_EBUSY_UNIT = 56;	// the unit still has a family

// The request's VLAN record names other tags than the unit has.
bool
vlan_differs(const ifl *l, const ifl_msg *msg)
{
	const uint8_t *r = msg->iflm_lladdr;
	if (r == nullptr || msg->iflm_lladdr_len < uint32_t(ETHER_VLAN_CFG_MINLEN) ||
	    r[0] < ETHER_VLAN_CFG_MINLEN || r[0] > msg->iflm_lladdr_len)
		return false;
	const ether_vlan_part *now = ether_ifl_vlan(l);
	if (now == nullptr)
		return true;
	const auto *v = reinterpret_cast<const ether_vlan_part *>(r + ETHER_VLAN_PART_OFF);
	return memcmp(now->ev_outer, v->ev_outer, 2) != 0 || memcmp(now->ev_inner, v->ev_inner, 2) != 0 ||
	    memcmp(now->ev_tags, v->ev_tags, 2) != 0;
}

void
bundle_name(const ifl *bundle, char *out)
{
	snprintf(out, AGG_BNAME_LEN, "%s.%d", bundle->ifl_ifd->ifd_name, int(bundle->ifl_unit));
}

constexpr uint16_t SCHED_PER_UNIT = 0x0010, SCHED_HIERARCHICAL = 0x4000;

// The bundle's schedulers need them on every member: a member that lacks
// one is only warned about.
void
check_schedulers(const ifd *bundle, const ifd *member)
{
	if ((bundle->ifd_linkflags & SCHED_PER_UNIT) &&
	    !pfe_type_in(member->ifd_type, {50, 77, 82, 84, 88, 89, 99}))
		kern_log(LOG_ERR, "Error: Child link %s of %s doesn't support per unit scheduler.\n",
		    member->ifd_name, bundle->ifd_name);
	if ((bundle->ifd_linkflags & SCHED_HIERARCHICAL) && !pfe_type_in(member->ifd_type, {82, 84, 99}))
		kern_log(LOG_ERR, "Error: Child link %s of %s doesn't support hierarchial-scheduler.\n",
		    member->ifd_name, bundle->ifd_name);
}

// The member device's STP-enable option follows the bundle's while it is
// in it.
void
member_stp_enable(ifd *member, uint8_t value)
{
	if (ge_options *o = ge_options_of(member))
		o->go_bytes[GE_OPT_110] = value;
}

} // namespace

int
ae_update_child_stats(ifl *bundle, uint8_t slot)
{
	return agg_update_child_stats(bundle, slot);
}

int
ae_link_add_to_bundle(ifl *bundle, ifl *member, iff *f)
{
	ifd *b = bundle->ifl_ifd;
	ae_device *a = ae_device_of(b);
	// A speed learned from a member that is then refused is not kept.
	const bool learns = a != nullptr && ae_link_speed(a) == 0;
	if (int e = agg_speed_verdict(member, bundle, ae_check_link_speed(member, b)))
		return e;
	char name[AGG_BNAME_LEN];
	bundle_name(bundle, name);
	int error = agg_ptree_create_bnode(name);
	if (error == 0)
		error = agg_ptree_handle_link(name, member, 1);
	if (error != 0) {
		if (learns)
			ae_forget_link_speed(b);
		return error;
	}
	if (!pfe_replicated() && rt_pfe_safe_to_add_nh(f, member)) {
		if (int e = rt_pfe_nh_agg_add_ifl(bundle, member)) {
			kern_log(LOG_CRIT,
			    "bundle %s.%d: link %s not added due to child NH addition failure (error=%u)\n",
			    bundle->ifl_ifd->ifd_name, int(bundle->ifl_unit), member->ifl_ifd->ifd_name,
			    unsigned(e));
			(void)agg_ptree_handle_link(name, member, 3);
			if (learns)
				ae_forget_link_speed(b);
			return e;
		}
	}
	check_schedulers(b, member->ifl_ifd);
	if (!pfe_replicated() && a != nullptr)
		member_stp_enable(member->ifl_ifd, a->ad_options[AE_OPT_STP]);
	return 0;
}

void
ae_link_delete_from_bundle(ifl *bundle, ifl *member)
{
	ifd *m = member->ifl_ifd;
	// Its slot's statistics are no longer anyone's.
	(void)ae_update_child_stats(bundle, m->ifd_agg_slot);
	if (int e = rt_pfe_nh_agg_remove_ifl(bundle, member))
		kern_log(LOG_ERR, "ae_link_op: nexthop remove error = %d\n", e);
	char name[AGG_BNAME_LEN];
	bundle_name(bundle, name);
	// The engines' departure may have taken the member off already.
	(void)agg_ptree_handle_link(name, member, 3);
	// The member device's last unit gives its port back.
	const lacp_port *p = lacp_port_of(m);
	if (p == nullptr || p->lp_refcnt > 1)
		return;
	member_stp_enable(m, 0);
	if (ae_num_child_links(bundle->ifl_ifd) == 1)
		ae_forget_link_speed(bundle->ifl_ifd);
}

namespace {

int
member_nh_change(ifl *bundle, ifl *member, bool remove)
{
	const int e = remove ? rt_pfe_nh_agg_remove_ifl(bundle, member) :
	    rt_pfe_nh_agg_add_ifl(bundle, member);
	rt_pfe_nh_agg_report_membership_change(bundle);
	return e;
}

} // namespace

const ae_member_ops ae_member_nh_ops = {ae_link_add_to_bundle, ae_link_delete_from_bundle,
    member_nh_change};

// The aggregate modules' forwarding level, with the unit's queue counters
// and its stored redundancy items.
int
if_pfe_ae_iflconfig(ifl *l, int op, const void *rq)
{
	if (l != nullptr && op == 3)
		ae_ifl_info_free(l);
	const int e = if_pfe_agg_iflconfig(l, op, rq);
	return e == 0 && op == 1 ? ae_ifl_q_stats_alloc(l) : e;
}

int
ae_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	auto *msg = static_cast<const ifl_msg *>(rq);
	switch (op) {
	case 1: {
		ifl *n = nullptr;
		if (int e = ether_iflconfig(d, nullptr, 1, rq, &n))
			return e;
		// A bundle unit starts down; its members bring it up.
		n->ifl_flags |= 0x1;
		ifl_change(n, 1);
		if (int e = if_pfe_ae_iflconfig(n, 1, rq)) {
			(void)if_pfe_ae_iflconfig(n, 3, rq);
			int undo = ether_iflconfig(d, n, 3, rq, nullptr);
			kassert(undo == 0);
			return e;
		}
		(void)ae_bundle_assoc_links(n, 1);
		ae_bundlestate_ifd_change(d);
		if (out != nullptr)
			*out = n;
		return 0;
	}
	case 2:
		if (msg == nullptr || l == nullptr)
			return EINVAL;
		// The members' next hops carry the unit's tags.
		if (vlan_differs(l, msg) && (l->ifl_families != nullptr || ae_bundle_members(l) != 0))
			return EINVAL;
		return ether_iflconfig(d, l, 2, rq, out);
	case 3:
		if (l == nullptr)
			return ENOENT;
		if (l->ifl_families != nullptr)
			return AE_EBUSY_UNIT;
		(void)ae_bundle_assoc_links(l, 3);
		ae_bundlestate_ifd_change(d);
		(void)if_pfe_ae_iflconfig(l, 3, rq);
		// The unit's aggregate next-hop information goes with it.
		agg_ifl_nh_info_free(l);
		return ether_iflconfig(d, l, 3, rq, out);
	default:
		return EOPNOTSUPP;
	}
}

} // namespace kernel
