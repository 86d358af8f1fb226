// Aggregated Ethernet member ports and bundle device state (if_agg_ae.h).

#include "net/agg/if_agg_ae.h"

#include "net/agg/if_802_3ad.h"
#include "net/agg/if_agg_member.h"
#include "net/agg/if_agg_state.h"
#include "net/ether/if_ether_vlan.h"
#include "net/agg/if_lacp.h"
#include "net/if_pointchange.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

namespace {

constexpr uint32_t DEV_DOWN = 0x1;
constexpr uint32_t UNIT_DOWN = 0x1, UNIT_DOWN_BITS = 0x3;
constexpr uint32_t AGG_IFD_NH_DOWN_BITS = 0x01 | 0x02 | 0x08;


bool
protected_bundle(const ifd *bundle)
{
	return bundle->ifd_ae != nullptr && (bundle->ifd_ae->ae_link_protect || bundle->ifd_ae->ae_redundant);
}

// The next-hop layer's view of one port.
void
sync_child(ifd *bundle, const lacp_port *p, int slot)
{
	if (bundle->ifd_ae == nullptr)
		return;
	ae_child_rec &c = bundle->ifd_ae->ae_children[slot];
	c.acr_child = p->lp_ifd;
	c.acr_mux = p->lp_ifd != nullptr ? p->lp_mux_state : 0;
	c.acr_active = p->lp_ifd != nullptr ? p->lp_active : 0;
	bundle->ifd_ae->ae_lacp_mode = bundle->ifd_ae->ae_lacp->al_mode;
}


void
protect_event(ifd *member, int event)
{
	if (ae_protect != nullptr && ae_protect->event != nullptr)
		(void)ae_protect->event(member, event);
}

void
lacp_changed(aeifd_lacp *b, lacp_port *p)
{
	if (b->al_ifd == nullptr)
		return;
	// The kernel's machines moved the port: protection hears of it.
	if (!lacp_in_userspace && b->al_mode != LACP_MODE_OFF && p->lp_ifd != nullptr)
		ae_protect_report(p->lp_ifd);
	sync_child(b->al_ifd, p, int(p - b->al_ports));
	if (p->lp_ifd != nullptr)
		ae_linkstate_ifd_change_status(p->lp_ifd);
	else
		ae_bundlestate_ifd_change(b->al_ifd);
}

// The next-hop layer's remove or add of one joined member, logged when
// it fails.
void
member_nh(ifl *bundle, ifl *member, bool remove)
{
	if (ae_member_hooks == nullptr || ae_member_hooks->nh == nullptr)
		return;
	if (int e = ae_member_hooks->nh(bundle, member, remove))
		kern_log(LOG_CRIT, "%s of NH for link %s.%d (bundle %s.%d) failed, error = %d\n",
		    remove ? "Remove" : "Add", member->ifl_ifd->ifd_name, int(member->ifl_unit),
		    bundle->ifl_ifd->ifd_name, int(bundle->ifl_unit), e);
}

// The member device carries the bundle's traffic by the next-hop rule: up
// (none of 0x01, 0x02, 0x08) and, with LACP on, collecting and
// distributing.
bool
member_forwards(ifd *member)
{
	const lacp_port *p = lacp_port_of(member);
	const aeifd_lacp *b = p != nullptr ? p->lp_bundle : nullptr;
	if (b == nullptr || (member->ifd_ifflags & AGG_IFD_NH_DOWN_BITS))
		return false;
	return b->al_mode == LACP_MODE_OFF || p->lp_mux_state == LACP_MUX_COLLECTING_DISTRIBUTING;
}

const lacp_bundle_ops ae_lacp_ops = {lacp_changed};

} // namespace

const lacp_bundle_ops *lacp_bundle = &ae_lacp_ops;

uint32_t
ae_ports_used()
{
	return ae_max_links < LACP_MAX_PORTS ? ae_max_links : LACP_MAX_PORTS;
}
const ae_protect_ops *ae_protect;

void
ae_protect_report(ifd *member)
{
	ifd *bundle = member != nullptr ? member->ifd_bundle : nullptr;
	aeifd_lacp *b = aeifd_lacp_of(bundle);
	lacp_port *p = b != nullptr ? lacp_port_of(member) : nullptr;
	if (p == nullptr || !bundle->ifd_ae->ae_link_protect || lacp_replicated())
		return;
	protect_event(member, ae_check_if_link_up(b, p) ? AE_CIFD_UP : AE_CIFD_DOWN);
}

void
ae_sync_children(ifd *bundle)
{
	aeifd_lacp *b = aeifd_lacp_of(bundle);
	for (uint32_t i = 0; b != nullptr && i < ae_ports_used(); i++)
		sync_child(bundle, &b->al_ports[i], int(i));
}

bool
ae_check_if_link_up(const aeifd_lacp *b, const lacp_port *p)
{
	if (p->lp_ifd == nullptr || (p->lp_ifd->ifd_ifflags & IFF_DOWN_BITS))
		return false;
	return b->al_mode == LACP_MODE_OFF || p->lp_mux_state == LACP_MUX_COLLECTING_DISTRIBUTING;
}

void
ae_bundlestate_ifd_change(ifd *bundle)
{
	aeifd_lacp *b = aeifd_lacp_of(bundle);
	if (b == nullptr)
		return;
	const bool one_active = protected_bundle(bundle);
	uint32_t count = 0;
	uint64_t sum = 0;
	for (uint32_t i = 0; i < ae_ports_used(); i++) {
		const lacp_port &p = b->al_ports[i];
		if (!ae_check_if_link_up(b, &p) || (one_active && !p.lp_active))
			continue;
		count++;
		sum += p.lp_ifd->ifd_speed;
	}
	const bool down = bundle->ifd_ifflags & DEV_DOWN;
	// Minimum links alone: an Ethernet bundle asks for no bandwidth.
	const int next = agg_threshold(down, count, sum, bundle->ifd_minlinks, 0);
	if (next > 0) {
		bundle->ifd_ifflags &= ~DEV_DOWN;
		bundle->ifd_speed = sum;
	} else if (next < 0) {
		bundle->ifd_ifflags |= DEV_DOWN;
		bundle->ifd_speed = 0;
	}
	if (next != 0) {
		ifd_change(bundle, 7);
		kern_log(LOG_WARNING, "%s: bundle %s: bundle IFD state changed to %s\n",
		    "ae_bundlestate_ifd_change", bundle->ifd_name, down ? "UP" : "DOWN");
	} else if (!down && sum != bundle->ifd_speed) {
		bundle->ifd_speed = sum;
		ifd_change(bundle, 4);
	}
	// The bundle's units count the same members by their units.
	ifl_walk(bundle, [](void *, ifl *l) { ae_bundlestate_ifl_change(l, false); }, nullptr);
}

namespace {

struct unit_count {
	const aeifd_lacp *b;
	bool one_active;
	uint32_t count;
	uint64_t sum;		// the counted members' bandwidths
};

int
count_member(ifl *m, void *arg)
{
	auto *c = static_cast<unit_count *>(arg);
	const lacp_port *p = lacp_port_of(m->ifl_ifd);
	if (p != nullptr && !(m->ifl_flags & UNIT_DOWN_BITS) && ae_check_if_link_up(c->b, p) &&
	    (!c->one_active || p->lp_active)) {
		c->count++;
		c->sum += m->ifl_bandwidth;
	}
	return 0;
}

} // namespace

void
ae_bundlestate_ifl_change(ifl *bundle, bool context)
{
	ifd *d = bundle != nullptr ? bundle->ifl_ifd : nullptr;
	const aeifd_lacp *b = aeifd_lacp_of(d);
	if (b == nullptr)
		return;
	unit_count c = {b, protected_bundle(d), 0, 0};
	(void)ae_bundle_member_each(bundle, count_member, &c);
	const bool down = bundle->ifl_flags & UNIT_DOWN;
	if (agg_threshold(down, c.count, c.sum, d->ifd_minlinks, 0) == 0) {
		// Up: the bandwidth follows its members'.
		if (!down && c.sum != bundle->ifl_bandwidth) {
			bundle->ifl_bandwidth = c.sum;
			ifl_change(bundle, 0x40);
		} else if (context) {
			ifl_change(bundle, 0x10);
		}
		return;
	}
	bundle->ifl_flags ^= UNIT_DOWN;
	bundle->ifl_bandwidth = down ? c.sum : 0;
	ifl_change(bundle, 0x41);
	kern_log(LOG_WARNING, "bundle %s.%d: bundle IFL state changed to %s\n", d->ifd_name,
	    int(bundle->ifl_unit), down ? "UP" : "DOWN");
	ether_do_ifchange(d, bundle, 0, 1);
}

void
ae_linkstate_ifl_change(ifl *member)
{
	ifl *bundle = ae_member_bundle_unit(member);
	if (bundle == nullptr)
		return;
	ae_ifl_nh_change(member);
	ae_bundlestate_ifl_change(bundle, false);
}

void
ae_linkstate_nh_change(void *, ifl *member)
{
	ifl *bundle = ae_member_bundle_unit(member);
	if (bundle == nullptr)
		return;
	const bool remove = !member_forwards(member->ifl_ifd);
	if (remove || !lacp_replicated())
		member_nh(bundle, member, remove);
}

void
ae_ifl_nh_change(ifl *member)
{
	ifl *bundle = ae_member_bundle_unit(member);
	if (bundle == nullptr)
		return;
	// A unit that came up on a port that does not forward stays out: the
	// port's own change adds it.
	const bool remove = (member->ifl_flags & UNIT_DOWN_BITS) || !member_forwards(member->ifl_ifd);
	if (remove || !lacp_replicated())
		member_nh(bundle, member, remove);
}

void
ae_linkstate_ifd_change_status(ifd *member)
{
	ifd *bundle = member != nullptr ? member->ifd_bundle : nullptr;
	if (aeifd_lacp_of(bundle) == nullptr)
		return;
	// The device and, through it, every bundle unit; then the member's
	// own units' next hops.
	ae_bundlestate_ifd_change(bundle);
	ifl_walk(member, ae_linkstate_nh_change, nullptr);
}

ifd *
ae_get_an_up_link(ifd *bundle)
{
	aeifd_lacp *b = aeifd_lacp_of(bundle);
	if (b == nullptr)
		return nullptr;
	for (uint32_t i = 0; i < ae_ports_used(); i++)
		if (ae_check_if_link_up(b, &b->al_ports[i]))
			return b->al_ports[i].lp_ifd;
	return nullptr;
}

ifd *(*ae_output_member)(ifd *bundle) = ae_get_an_up_link;

namespace {

struct member_count {
	ifd *link;
	uint32_t bytes;
};

int
count_on_member(ifl *member, void *arg)
{
	auto *c = static_cast<member_count *>(arg);
	if (member->ifl_ifd != c->link)
		return 0;
	ifl_count_output(member, c->bytes, 1);
	return 1;	// found: the walk ends
}

} // namespace

void
ae_incr_local_output_stats(ifl *bundle, uint32_t bytes)
{
	ifd *d = bundle != nullptr ? bundle->ifl_ifd : nullptr;
	if (d == nullptr || d->ifd_ae == nullptr)
		return;
	ifd *link = ae_output_member(d);
	if (link == nullptr)
		return;
	member_count c = {link, bytes};
	(void)ae_bundle_member_each(bundle, count_on_member, &c);
}

uint32_t
ae_num_child_links(ifd *bundle)
{
	aeifd_lacp *b = aeifd_lacp_of(bundle);
	uint32_t n = 0;
	for (uint32_t i = 0; b != nullptr && i < ae_ports_used(); i++)
		n += b->al_ports[i].lp_ifd != nullptr;
	return n;
}

int
ae_add_cifd_to_pifd(ifd *member, ifd *bundle, const uint8_t *opts, uint8_t role)
{
	aeifd_lacp *b = aeifd_lacp_of(bundle);
	if (b == nullptr || member == nullptr || opts == nullptr)
		return EINVAL;
	lacp_port *free_port = nullptr;
	for (uint32_t i = 0; i < ae_ports_used(); i++) {
		lacp_port &p = b->al_ports[i];
		if (p.lp_ifd == member) {
			p.lp_refcnt++;
			return 0;
		}
		if (p.lp_ifd == nullptr && free_port == nullptr)
			free_port = &p;
	}
	if (free_port == nullptr)
		return ENOSPC;
	lacp_port &p = *free_port;
	const int slot = int(&p - b->al_ports);
	p.lp_ifd = member;
	p.lp_refcnt = 1;
	p.lp_bundle = b;
	member->ifd_bundle = bundle;
	member->ifd_agg_slot = uint8_t(slot);
	p.lp_role = role;
	p.lp_cfg_port = lacp_opt16(opts, LACP_OPT_PORT);
	p.lp_cfg_port_prio = lacp_opt16(opts, LACP_OPT_PORT_PRIO);
	p.lp_cfg_admin_key = lacp_opt16(opts, LACP_OPT_ADMIN_KEY);
	p.lp_trace = b->al_trace;
	sync_child(bundle, &p, slot);
	if (lacp_in_userspace)
		lacp_state_init_userspace(&p);
	else
		lacp_state_init(member->ifd_name, b, &p);
	sync_child(bundle, &p, slot);
	if (bundle->ifd_ae->ae_link_protect)
		protect_event(member, AE_CIFF_ADD);
	if (bundle->ifd_ae->ae_redundant && ae_protect != nullptr && ae_protect->reth_event != nullptr)
		(void)ae_protect->reth_event(member, AE_CIFF_ADD);
	ae_bundlestate_ifd_change(bundle);
	ifd_change(member, 0x1001);
	return 0;
}

int
ae_delete_cifd_from_pifd(ifd *member, ifd *bundle)
{
	aeifd_lacp *b = aeifd_lacp_of(bundle);
	lacp_port *p = b != nullptr && member != nullptr && member->ifd_bundle == bundle ?
	    lacp_port_of(member) : nullptr;
	if (p == nullptr)
		return ENOENT;
	if (--p->lp_refcnt > 0)
		return 0;
	if (bundle->ifd_ae->ae_link_protect)
		protect_event(member, AE_CIFF_DELETE);
	const int slot = int(p - b->al_ports);
	member->ifd_bundle = nullptr;
	if (lacp_in_userspace) {
		lacp_cleanup(p);
		memset(static_cast<void *>(p), 0, sizeof(*p));
		lacp_init(p);
	} else {
		lacp_cleanup(p);
		p->lp_ifd = nullptr;
		p->lp_cfg_port = 0;
		p->lp_cfg_port_prio = 127;
		p->lp_cfg_admin_key = 0x7fff;
		p->lp_role = p->lp_active = 0;
		// The packet and event counters.
		p->lacpdu_rx = p->marker_rx = p->marker_response_rx = p->unknown_rx = 0;
		p->illegal_rx = p->lacpdu_tx = p->marker_tx = p->marker_response_tx = 0;
		p->lp_actor_sync_trans = p->lp_partner_sync_trans = 0;
		p->lp_unselect_events = p->lp_partner_mismatch = 0;
	}
	p->lp_bundle = b;
	sync_child(bundle, p, slot);
	ae_bundlestate_ifd_change(bundle);
	ifd_change(member, 0x1001);
	return 0;
}

void
ae_linkstate_ifd_change(ifd *member)
{
	lacp_port *p = lacp_port_of(member);
	if (p == nullptr || p->lp_bundle == nullptr)
		return;
	aeifd_lacp *b = p->lp_bundle;
	ae_protect_report(member);
	if (b->al_mode == LACP_MODE_OFF) {
		sync_child(b->al_ifd, p, int(p - b->al_ports));
		ae_linkstate_ifd_change_status(member);
		return;
	}
	lacp_process_port_event(p);
	// Under the daemon the machines stay idle; a member device that went
	// down stops counting at once all the same.
	if (lacp_in_userspace)
		lacp_changed(b, p);
}

} // namespace kernel
