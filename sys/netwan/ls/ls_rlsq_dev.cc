// Redundant lsq devices and their children (ls_rlsq_dev.h).

#include "netwan/ls/ls_rlsq_dev.h"

#include "net/ml/if_mlops.h"
#include "net/if_var.h"
#include "netwan/ls/ls_bid.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_ioctl_req.h"
#include "netwan/ls/ls_rlsq.h"
#include "netwan/ls/ls_rlsq_agg.h"
#include "netwan/ls/ls_sendmsg.h"
#include "netwan/ls/ls_stat.h"
#include "netwan/ls/ls_trigger.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Keeps the list of redundant device records and carries out their state changes. Joins, leaves,
// PIC health reports and a master's switch command go through if_pfe_rlsq_process_event, which
// snapshots both children, asks rlsq_step for the outcome, stores the flags and, if the state
// moved, tells the engines and refreshes the units. On a backup, if_pfe_rlsq_switch copies the
// given state instead. A child must be in its slot while an event runs, because the record is
// found through it. Bundle joins and leaves work on unit records and replay the parent's links to
// the child.
ls_rlsq_dev *devs;

// The record and role of a child device, or null.
ls_rlsq_dev *
child_of(const ifd *child, int *slot)
{
	for (ls_rlsq_dev *r = devs; child != nullptr && r != nullptr; r = r->rd_next) {
		for (int i = 0; i < 2; i++) {
			if (r->rd_child[i] == child) {
				*slot = i;
				return r;
			}
		}
	}
	return nullptr;
}

// Which child carries the bundles: 0 primary, 1 secondary, -1 none.
int
active_of(const ifd *d)
{
	const ls_rlsq_dev *r = ls_rlsq_of(d);
	for (int i = 0; r != nullptr && i < 2; i++)
		if (r->rd_child[i] != nullptr && r->rd_active[i])
			return i;
	return -1;
}

} // namespace

ifd *
ls_rlsq_active_child(const ifd *r)
{
	const int i = active_of(r);
	// An index of 0 or 1 means active_of found the record, so this second lookup cannot be null.
	return i < 0 ? nullptr : ls_rlsq_of(r)->rd_child[i];
}

ls_rlsq_dev *
ls_rlsq_of(const ifd *r)
{
	ls_rlsq_dev *d = devs;
	while (d != nullptr && d->rd_ifd != r)
		d = d->rd_next;
	return d;
}

int
ls_rlsq_attach(ifd *r)
{
	if (r == nullptr || ls_rlsq_of(r) != nullptr)
		return r == nullptr ? EINVAL : EEXIST;
	auto *d = static_cast<ls_rlsq_dev *>(malloc(sizeof(ls_rlsq_dev), M_DEVBUF, M_NOWAIT));
	if (d == nullptr)
		return ENOMEM;
	// No child yet, waiting for the primary since now.
	*d = {r, {}, {}, RLSQ_WAIT_FOR_PRIMARY, {}, {}, devs};
	microtime(&d->rd_changed);
	devs = d;
	// The hook lets the device code ask for the active child's index; setting it on each attach
	// stores the same function again.
	ls_rlsq_active_of = active_of;
	return 0;
}

void
ls_rlsq_detach(ifd *r)
{
	// Walking the links rather than the records unlinks the head and a middle entry the same way;
	// a device without a record is left alone.
	for (ls_rlsq_dev **p = &devs; *p != nullptr; p = &(*p)->rd_next) {
		if ((*p)->rd_ifd == r) {
			ls_rlsq_dev *d = *p;
			*p = d->rd_next;
			free(d, M_DEVBUF);
			return;
		}
	}
}

ifd *
ls_rlsq_parent_of(const ifd *child)
{
	int slot;
	ls_rlsq_dev *r = child_of(child, &slot);
	return r != nullptr ? r->rd_ifd : nullptr;
}

uint32_t
ls_pic_health(const ifd *d)
{
	const bdl_cb *cb = d != nullptr ? if_pfe_ls_get_bdl_cb_list(d->ifd_fpc, d->ifd_picslot) :
	    nullptr;
	// A PIC without a control block, or with a health word other than RLSQ_HEALTH_UP, counts as
	// down, so rlsq_step does not move the bundles to it.
	return cb != nullptr && cb->cb_health == RLSQ_HEALTH_UP ? RLSQ_HEALTH_UP : RLSQ_HEALTH_DOWN;
}

int
ls_rlsq_child_join(ifd *r, ifd *child, bool primary)
{
	ls_rlsq_dev *d = ls_rlsq_of(r);
	if (d == nullptr)
		return ENOENT;
	if (child == nullptr || !ls_porttype_lsq(child->ifd_type))
		return EINVAL;
	const int slot = primary ? 0 : 1;
	if (d->rd_child[slot] != nullptr || ls_rlsq_parent_of(child) != nullptr)
		return EEXIST;
	// The slot is filled first because the event looks the child up there. It starts inactive
	// until rlsq_step says otherwise; a child whose PIC is down joins without a change of state.
	d->rd_child[slot] = child;
	d->rd_active[slot] = 0;
	(void)if_pfe_rlsq_process_event(child, RLSQ_EV_IFF_ADD);
	return 0;
}

int
ls_rlsq_child_leave(ifd *child)
{
	int slot;
	ls_rlsq_dev *d = child_of(child, &slot);
	if (d == nullptr)
		return ENOENT;
	(void)if_pfe_rlsq_process_event(child, RLSQ_EV_IFF_DELETE);
	// Cleared only after the event, which finds the child through its slot and may hand the
	// bundles to the other one.
	d->rd_child[slot] = nullptr;
	d->rd_active[slot] = 0;
	return 0;
}

void
if_pfe_ls_health_status(ifd *d, uint32_t status)
{
	if (d == nullptr || !ls_porttype_lsq(d->ifd_type))
		return;
	bdl_cb *cb = if_pfe_ls_get_bdl_cb_list(d->ifd_fpc, d->ifd_picslot);
	if (cb == nullptr)
		return;
	// Stored before the event is raised, since if_pfe_rlsq_process_event reads the health back
	// through ls_pic_health. An unknown status is kept but raises nothing.
	cb->cb_health = status;
	// The trigger links follow the PIC.
	if (status == RLSQ_HEALTH_UP || status == RLSQ_HEALTH_DOWN)
		(void)if_pfe_ls_trigger_link_update(d, status == RLSQ_HEALTH_DOWN);
	if (status == RLSQ_HEALTH_UP || status == RLSQ_HEALTH_DOWN)
		(void)if_pfe_rlsq_process_event(d, status == RLSQ_HEALTH_UP ? RLSQ_EV_HSTATUS_UP :
		    RLSQ_EV_HSTATUS_DOWN);
	// What the PIC counted is gone with it (a redundant device has
	// carried it over by now).
	if (status == RLSQ_HEALTH_DOWN)
		ifl_walk(d, if_pfe_ml_clr_pic_iflstats, nullptr);
}

int
if_pfe_rlsq_process_event(ifd *child, int event)
{
	int c;
	ls_rlsq_dev *d = child_of(child, &c);
	if (d == nullptr || !ls_porttype_lsq(child->ifd_type))
		return 0;
	const int o = 1 - c;
	ifd *r = d->rd_ifd;
	const uint8_t was = d->rd_state;
	// What the child counted is kept before it stops counting.
	if (event == RLSQ_EV_IFF_DELETE || event == RLSQ_EV_HSTATUS_DOWN ||
	    event == RLSQ_EV_IFD_DELETE)
		if_pfe_rlsq_stats_adjust(r, child, event);
	kern_log(LOG_INFO, "Received event %s for %s on %s, status: %s, state: %s\n",
	    rlsq_ev_to_str(event), r->ifd_name, child->ifd_name,
	    d->rd_active[c] ? "active" : "standby", rlsq_state_to_str(was));
	const bool other = d->rd_child[o] != nullptr;
	const rlsq_step_in in = {event, was, c == 0, d->rd_active[c] != 0, ls_pic_health(child),
	    other, other && d->rd_active[o] != 0,
	    other ? ls_pic_health(d->rd_child[o]) : RLSQ_HEALTH_DOWN, ml_replicated()};
	const rlsq_step_out out = rlsq_step(in);
	// The flags are stored even when the state stays, so on a replica an up event can set the flag
	// that belongs to the state it already holds.
	d->rd_active[c] = out.active;
	if (other)
		d->rd_active[o] = out.other_active;
	if (out.state == was) {
		kern_log(LOG_INFO,
		    "Event %s procesing complete for %s, state change is not required\n",
		    rlsq_ev_to_str(event), r->ifd_name);
		return 0;
	}
	kern_log(LOG_NOTICE, "RLSQ: %s, changed state of interface %s, from \"%s\" to \"%s\"\n",
	    rlsq_ev_to_msg(event), r->ifd_name, rlsq_state_to_str_log(was),
	    rlsq_state_to_str_log(out.state));
	// The new state goes in before the unit walk and ifd_change, because if_pfe_rlsq_ignore_link
	// answers from rd_state.
	d->rd_state = out.state;
	microtime(&d->rd_changed);
	const uint32_t pidx = d->rd_child[0] != nullptr ? d->rd_child[0]->ifd_index : 0;
	const uint32_t sidx = d->rd_child[1] != nullptr ? d->rd_child[1]->ifd_index : 0;
	uint8_t body[ML_IOCTL_BODY];
	rlsq_update_body(body, r->ifd_index, pidx, sidx, out.state);
	(void)if_pfe_ml_ioctl_request(r, nullptr, IOCTL_RLSQ_IFD_UPDATE, body, nullptr);
	ifl_walk(r, if_pfe_rlsq_chk_nexthops, nullptr);
	ifd_change(r, 3);
	kern_log(LOG_INFO, "Event %s procesing complete for %s, state change from %s to %s\n",
	    rlsq_ev_to_str(event), r->ifd_name, rlsq_state_to_str(was),
	    rlsq_state_to_str(out.state));
	return 0;
}

int
if_pfe_rlsq_activate_ml_ifd(ifd *child)
{
	ifd *r = ls_rlsq_parent_of(child);
	ls_rlsq_dev *d = r != nullptr ? ls_rlsq_of(r) : nullptr;
	if (d == nullptr)
		return ENOENT;
	// In state 4 a primary is cleared and a secondary set; the other child's flag is not touched.
	for (int i = 0; i < 2; i++)
		if (d->rd_child[i] == child)
			d->rd_active[i] = d->rd_state ==
			    (i == 0 ? RLSQ_PRIMARY_ACTIVE : RLSQ_SECONDARY_ACTIVE);
	return 0;
}

int
if_pfe_rlsq_switch(ifd *r, uint8_t state, uint8_t command)
{
	ls_rlsq_dev *d = ls_rlsq_of(r);
	if (d == nullptr)
		return 0;
	if (ml_replicated()) {
		// A backup follows its master's state.
		d->rd_state = state;
		// Both flags are cleared first, so that the slot of an absent child cannot stay active
		// from the previous state.
		for (int i = 0; i < 2; i++)
			d->rd_active[i] = 0;
		for (ifd *c : d->rd_child)
			if (c != nullptr)
				(void)if_pfe_rlsq_activate_ml_ifd(c);
		return 0;
	}
	// On a master the requested state is not used: the command is judged against the current
	// state, and with no active child nothing happens.
	const int a = active_of(r);
	if (a >= 0 && rlsq_switch_applies(d->rd_state, command))
		(void)if_pfe_rlsq_process_event(d->rd_child[a], RLSQ_EV_CLI_SWITCH);
	return 0;
}

int
ls_rlsq_bundle_join(ifl *parent, ifl *child, bool primary)
{
	ls_bundle *p = ls_bundle_of(parent), *c = ls_bundle_of(child);
	if (p == nullptr || c == nullptr)
		return ENOENT;
	const int slot = primary ? 0 : 1;
	if (p->lb_child[slot] != nullptr || c->lb_parent != nullptr)
		return EEXIST;
	// Both directions are linked before the resync, so that a failure can be undone by
	// ls_rlsq_bundle_leave, which finds the parent through lb_parent.
	p->lb_child[slot] = child;
	c->lb_parent = parent;
	// The child's own add went with its configuration: links and up follow.
	// A child that could not learn them all is no child: what it learned
	// is deleted again.
	if (int e = if_pfe_ml_sendmsg_bundle_resync(child, nullptr, true)) {
		ls_rlsq_bundle_leave(child);
		return e;
	}
	return 0;
}

void
ls_rlsq_bundle_leave(ifl *child)
{
	ls_bundle *c = ls_bundle_of(child);
	ls_bundle *p = c != nullptr ? ls_bundle_of(c->lb_parent) : nullptr;
	if (p == nullptr)
		return;
	// The deletes go out while lb_parent is still set, as it is their parent argument. They cover
	// each slot the parent has in use, so after a resync that failed halfway some may name links
	// the child never learned.
	for (int i = 0; i < ML_MAX_LINKS; i++)
		if (p->lb_ml.mb_slots[i].mls_ifl != 0)
			(void)if_pfe_ml_sendmsg_link_child_ifd(c->lb_parent, child, ML_LINK_DELETE, i);
	for (ifl *&k : p->lb_child)
		if (k == child)
			k = nullptr;
	c->lb_parent = nullptr;
}

} // namespace kernel
