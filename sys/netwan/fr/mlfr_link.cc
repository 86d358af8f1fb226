// MLFR member links (mlfr_link.h): joining and leaving the bundle unit
// they name, their state in it, the LMI state of their devices reaching
// them, and switchover to a redundant partner.

#include "netwan/fr/mlfr_link.h"

#include "net/if_alias.h"
#include "net/ml/if_mlsubr.h"
#include "net/if_pointchange.h"
#include "net/if_wan_media.h"
#include "netwan/fr/fr_dlci.h"
#include "netwan/fr/fr_var.h"
#include "netwan/fr/mfr_bundle.h"
#include "netwan/fr/mfr_link.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {


// Tracks a frame-relay unit's bundle membership in fu_lflags and passes joins, leaves and up or
// down changes to the multilink layer. A unit first gets a bundle name, then a link index, then
// joins through mlfr_link_op, and after that mlfr_linkstate_op can mark it up or down. Bundles are
// looked up by name on use, so a member may exist before its bundle, and mlfr_add_links_to_bundle
// joins the waiting ones later. Device state arrives through fr_inform_mlfr, which walks the
// device's units. For redundant pairs a switchover moves the LMI state to the other device, then
// the up state.
constexpr uint32_t DEV_DOWN = FR_IFD_HARDDOWN | FR_IFD_DOWN | FR_IFD_LMIDOWN;
constexpr uint8_t ENC_MLFR_BUNDLE = 29;
constexpr int DBG_MLFR = 0x8;

fr_unit *
fru(const ifl *l)
{
	if (l == nullptr || wan_kind_of(l->ifl_ifd) != WAN_FR)
		return nullptr;
	wan_unit *u = wan_unit_of(l);
	return u != nullptr ? &u->wu_fr : nullptr;
}

// Byte 15 of fu_bundle holds the length, which is why a name has at most 15 characters. A null
// unit gives 0, so a caller's test for 0 covers both a unit that is not frame relay and one
// without a bundle.
uint8_t
name_len(const fr_unit *u)
{
	return u != nullptr ? uint8_t(u->fu_bundle[15]) : 0;
}

ifl *
bundle_ifl(const fr_unit *u)
{
	return name_len(u) != 0 ? ifunit(u->fu_bundle, name_len(u)) : nullptr;
}

ml_bundle *
area(const ifl *b)
{
	return b != nullptr && ml_bundle_of != nullptr ? ml_bundle_of(b) : nullptr;
}

const char *
dname(const ifl *l)
{
	return l->ifl_ifd->ifd_name;
}


bool
active(const ifl *l)
{
	return l == nullptr || ifl_redundancy_is_active(l);
}

void
set_redundancy(ifl *l, uint32_t state, uint32_t reason)
{
	if (auto *r = static_cast<ifl_redundancy_state *>(l->ifl_redundancy)) {
		r->irs_state = state;
		r->irs_working = reason;
	}
}

bool
debug()
{
	return (kernel_debug_flags & DBG_MLFR) != 0;
}

// The new up bit of a state change: up only without a down reason on the
// device, or, for a switchover, as asked.
uint8_t
next_state(const ifl *link, uint8_t old, bool up, bool forced)
{
	// From old 0x2 (joined), asked up while the device has FR_IFD_LMIDOWN, the result stays 0x2;
	// forced gives 0x6. The other flag bits pass through unchanged.
	const bool on = up && (forced || !(link->ifl_ifd->ifd_ifflags & DEV_DOWN));
	return on ? uint8_t(old | MLFR_UP) : uint8_t(old & ~MLFR_UP);
}

void
log_state(const ifl *link, const fr_unit *u, int e, bool asked_up, uint8_t now)
{
	if (e != 0)
		kern_log(LOG_CRIT, "[%s] %s.%d: error %d <%s> bringing %.*s %s\n", mltagfr, dname(link),
		    int(link->ifl_unit), e, ml_errtext(e), int(name_len(u)), u->fu_bundle,
		    asked_up ? "up" : "down");
	else
		kern_log(LOG_WARNING, "[%s] %s.%d of %.*s is %s\n", mltagfr, dname(link),
		    int(link->ifl_unit), int(name_len(u)), u->fu_bundle, (now & MLFR_UP) ? "up" : "down");
}

struct walk_ctx {
	int count;
	int state;
	bool inform;
};

int
dlci_step(void *arg, fr_dlci *n)
{
	auto *c = static_cast<walk_ctx *>(arg);
	ifl *l = n->dn.dn_ifl;
	fr_unit *u = fru(l);
	if (u == nullptr || !(u->fu_lflags & MLFR_JOINED))
		return 0;
	c->count++;
	if (c->inform)
		mlfr_linkstate_op(l, c->state);
	return 0;
}

int
walk(ifd *d, bool inform, int state)
{
	fr_dev *fd = fr_dev_of(d);
	walk_ctx c = {0, state, inform};
	if (fd != nullptr && fd->fd_tree != nullptr)
		(void)fr_tree_walk(fd->fd_tree, dlci_step, &c);
	return c.count;
}

bool
can_switch(ifl *link, ifl *partner, int trigger)
{
	// linksw 1 lifts the demand for FR_IFD_KAOFF on the partner's device; other triggers pass 0
	// and keep it.
	return mlfr_ifl_can_switchover(link, partner, trigger == ML_SW_APS_DOWN ? 1 : 0);
}

} // namespace

const char mltagfr[] = "mlfr";

bool
is_mlfr_lsrha_link(const ifl *l)
{
	return l != nullptr && l->ifl_redundancy != nullptr && fru(l) != nullptr;
}

const ml_switch_ops mlfr_switch_ops = {can_switch, mlfr_ifl_perform_switchover, mlfr_link_op};

int
mlfr_set_bundle(ifl *link, const char *name, uint8_t len)
{
	fr_unit *u = fru(link);
	if (u == nullptr || len > ML_NAME_MAX)
		return EINVAL;
	// Clearing first leaves no tail of a longer earlier name. The link index goes back to -1
	// because it belonged to the old bundle.
	memset(u->fu_bundle, 0, sizeof u->fu_bundle);
	memcpy(u->fu_bundle, name, len);
	u->fu_bundle[15] = char(len);
	u->fu_lindex = -1;
	return 0;
}

void
mlfr_member_family(ifl *link, const uint8_t *a, int op)
{
	fr_unit *u = fru(link);
	if (u == nullptr)
		return;
	if (op == ML_OP_DELETE) {
		if (name_len(u) == 0)
			return;
		// The order matters: the bundle is found and left while the unit still names it, fu_lindex
		// is handed back while it still holds the index, and the name is copied for the waiting
		// list before mlfr_set_bundle wipes both.
		ml_bundle *mb = area(bundle_ifl(u));
		(void)mlfr_link_op(link, ML_OP_DELETE);
		if (mb != nullptr)
			(void)ml_link_bitstring_op(mb, link->ifl_index, ML_OP_DELETE, &u->fu_lindex, 0);
		char name[ML_NAME_MAX + 1] = {};
		memcpy(name, u->fu_bundle, name_len(u));
		(void)ml_handle_bundle_ifl_patricia_op(name, link, ML_OP_DELETE);
		(void)mlfr_set_bundle(link, "", 0);
		return;
	}
	// The record's address after its name: the bundle name, its length
	// in byte 15.
	if (op != ML_OP_ADD || a == nullptr || 12u + a[9] + 16 > a[0])
		return;
	// With a[9] = 4 the record starts at offset 16, and the check above has asked for a[0] of at
	// least 32, so the 16 bytes up to the length byte lie within the address.
	const auto *rec = reinterpret_cast<const char *>(a + 12 + a[9]);
	const uint8_t len = uint8_t(rec[15]);
	char name[ML_NAME_MAX + 1] = {};
	if (len == 0 || len > ML_NAME_MAX || mlfr_set_bundle(link, rec, len) != 0)
		return;
	memcpy(name, rec, len);
	(void)ml_handle_bundle_ifl_patricia_op(name, link, ML_OP_ADD);
	if (ml_replicated()) {
		// The index and next hop of the master's family request.
		ml_replica_join(link, &u->fu_lindex, &u->fu_nhidx);
	} else if (ml_bundle *mb = area(bundle_ifl(u));
	    mb != nullptr && mb->mb_kind == MLFR_BUNDLE_KIND) {
		(void)ml_link_bitstring_op(mb, link->ifl_index, ML_OP_ADD, &u->fu_lindex, 0);
		(void)mlfr_link_op(link, ML_OP_ADD);
	}
	// Without its bundle the member joins when the bundle is made; its
	// DLCI's queues follow the member from now on either way.
	// (A unit without its DLCI yet has no queues to move: 22, nothing done.)
	(void)fr_dlci_update_qtree_result(link);
}

bool
mlfr_member_of(uint32_t link, ml_member *out)
{
	ifl *l = ifl_by_index(link);
	fr_unit *u = fru(l);
	// A null l passes through fru and name_len as 0 and returns here, before l is used and with
	// out untouched.
	if (name_len(u) == 0)
		return false;
	const ifd *d = l->ifl_ifd;
	out->mm_kind = ML_MEMBER_MLFR;
	out->mm_ifl = l;
	out->mm_encaps = l->ifl_encaps;
	out->mm_lindex = u->fu_lindex;
	out->mm_nhidx = u->fu_nhidx;
	out->mm_up = (u->fu_lflags & MLFR_UP) != 0;
	out->mm_bundled = (u->fu_lflags & MLFR_JOINED) != 0;
	out->mm_redundant = is_mlfr_lsrha_link(l);
	out->mm_bandwidth = d->ifd_speed;
	out->mm_dev_mtu = wan_ifd_mtu(d);
	out->mm_hw_present = (d->ifd_hwstate & IFD_HW_PRESENT) != 0;
	out->mm_bundle = area(bundle_ifl(u));
	return true;
}

int
mlfr_link_op(ifl *link, int op)
{
	fr_unit *u = fru(link);
	if (name_len(u) == 0)
		return ENXIO;
	ifl *b = bundle_ifl(u);
	if (b == nullptr)
		return ENXIO;
	ml_bundle *mb = area(b);
	if (mb == nullptr || mb->mb_kind != MLFR_BUNDLE_KIND)
		return EINVAL;
	ifd *d = link->ifl_ifd;
	fr_dev *fd = fr_dev_of(d);
	const int nl = name_len(u);
	if (op == ML_OP_ADD) {
		if (u->fu_lflags & MLFR_JOINED)
			return EEXIST;
		// A backup takes the index and next hop its master chose. A next hop of 0 means they have
		// not come yet: the call succeeds without setting MLFR_JOINED, so a later add is not
		// turned away with EEXIST.
		if (ml_replicated()) {
			uint32_t nh = 0;
			int16_t li = -1;
			(void)ml_get_link_failover_params_from_ifl(link->ifl_index, &nh, &li);
			u->fu_lindex = li;
			u->fu_nhidx = nh;
			if (nh == 0)
				return 0;	// joins when the value arrives
		}
		if (!ml_encap_ok(b, link) || b->ifl_encaps != ENC_MLFR_BUNDLE) {
			kern_log(LOG_WARNING, "[%s] encapsulation mismatch between %s.%d & %.*s\n", mltagfr,
			    dname(link), int(link->ifl_unit), nl, u->fu_bundle);
			return EINVAL;
		}
		if (int e = ml_link_op(mb, link->ifl_index, ML_OP_ADD)) {
			kern_log(LOG_CRIT, "[%s] %s.%d: error %d <%s> adding link to %.*s\n", mltagfr,
			    dname(link), int(link->ifl_unit), e, ml_errtext(e), nl, u->fu_bundle);
			return e;
		}
		kern_log(LOG_WARNING, "[%s] %s.%d joins %.*s\n", mltagfr, dname(link), int(link->ifl_unit),
		    nl, u->fu_bundle);
		u->fu_lflags |= MLFR_JOINED;
		if (fd != nullptr)
			fd->fd_flags |= FR_FD_MLFR;
		// A device that is hard down without FR_IFD_KAOFF gets FR_IFD_LMIDOWN too, which keeps
		// next_state from granting an unforced up until that bit is cleared. Otherwise an up is
		// tried at once, unless FR_IFD_DOWN is set on the unit or the device.
		if ((d->ifd_ifflags & FR_IFD_HARDDOWN) && !(d->ifd_ifflags & FR_IFD_KAOFF))
			d->ifd_ifflags |= FR_IFD_LMIDOWN;
		else if (!((link->ifl_flags | d->ifd_ifflags) & FR_IFD_DOWN))
			mlfr_linkstate_op(link, 0);
		return 0;
	}
	if (op != ML_OP_DELETE)
		return 0;
	int e = 0;
	if (u->fu_lflags & MLFR_JOINED) {
		// The flags go before fr_nbundled counts, so this unit is no longer in the count and
		// FR_FD_MLFR drops with the device's last member. They stay cleared even if ml_link_op
		// then fails; the error is logged and returned.
		u->fu_lflags &= uint8_t(~(MLFR_JOINED | MLFR_UP));
		kern_log(LOG_WARNING, "[%s] %s.%d leaves %.*s\n", mltagfr, dname(link), int(link->ifl_unit),
		    nl, u->fu_bundle);
		if (fd != nullptr && fr_nbundled(d) == 0)
			fd->fd_flags &= uint8_t(~FR_FD_MLFR);
		e = ml_link_op(mb, link->ifl_index, ML_OP_DELETE);
		if (e != 0)
			kern_log(LOG_CRIT, "[%s] %s.%d: error %d <%s> deleting link from %.*s\n", mltagfr,
			    dname(link), int(link->ifl_unit), e, ml_errtext(e), nl, u->fu_bundle);
	}
	u->fu_nhidx = 0;
	return e;
}

void
mlfr_linkstate_op(ifl *link, int down)
{
	if (link == nullptr)
		return;
	if (debug())
		kern_log(LOG_DEBUG, "%s:Bring %s IFL (%s.%u)->(index %u)\n", "mlfr_linkstate_op",
		    down ? "down" : "up", dname(link), unsigned(link->ifl_unit),
		    unsigned(link->ifl_index));
	if (is_mlfr_lsrha_link(link)) {
		mlfr_sw_linkstate_op(link, down, 0);
		return;
	}
	fr_unit *u = fru(link);
	if (name_len(u) == 0 || !(u->fu_lflags & MLFR_JOINED))
		return;
	const bool up = down == 0;
	if (up == ((u->fu_lflags & MLFR_UP) != 0))
		return;
	ml_bundle *mb = area(bundle_ifl(u));
	if (mb == nullptr)
		return;
	const uint8_t old = u->fu_lflags;
	// The flag is changed first and put back if the bundle refuses. An up asked for while the
	// device is down leaves MLFR_UP clear, so ML_LINK_DOWN is what the bundle is told.
	u->fu_lflags = next_state(link, old, up, false);
	const int op = (u->fu_lflags & MLFR_UP) ? ML_LINK_UP : ML_LINK_DOWN;
	const int e = ml_linkstate_op(mb, link->ifl_index, op);
	if (e != 0)
		u->fu_lflags = old;
	log_state(link, u, e, up, u->fu_lflags);
}

// State change for one of a redundant pair. With aps set, the check for an unchanged state is
// skipped and an up ignores the device's down flags, since the switchover has already been
// decided; with aps 0 the device's flags still rule, as in mlfr_linkstate_op.
void
mlfr_sw_linkstate_op(ifl *link, int down, int aps)
{
	fr_unit *u = fru(link);
	if (name_len(u) == 0 || !(u->fu_lflags & MLFR_JOINED))
		return;
	ifd *d = link->ifl_ifd;
	const bool up = down == 0;
	if (!aps) {
		if (up == ((u->fu_lflags & MLFR_UP) != 0)) {
			if (debug())
				kern_log(LOG_DEBUG, "%s: Skipped %s.%u flag %d fr_ifl flags %x ifd flags %x\n",
				    "mlfr_sw_linkstate_op", dname(link), unsigned(link->ifl_unit), down,
				    u->fu_lflags, d->ifd_ifflags);
			return;
		}
		ifl *p = ifl_get_redundant_ifl(link);
		if (!active(link) && p != nullptr && active(p) && (d->ifd_ifflags & FR_IFD_KAOFF) &&
		    debug())
			kern_log(LOG_DEBUG, "%s: Processing inactive ifl (%s.%u) flag (%d)\n",
			    "mlfr_sw_linkstate_op", dname(link), unsigned(link->ifl_unit), down);
	}
	if (debug())
		kern_log(LOG_DEBUG, "%s: ifl %s.%u fr flags %x ifd flags %x flag %d aps_flag_change %d\n",
		    "mlfr_sw_linkstate_op", dname(link), unsigned(link->ifl_unit), u->fu_lflags,
		    d->ifd_ifflags, down, aps);
	ml_bundle *mb = area(bundle_ifl(u));
	if (mb == nullptr)
		return;
	const uint8_t old = u->fu_lflags;
	u->fu_lflags = next_state(link, old, up, aps != 0);
	const int op = (u->fu_lflags & MLFR_UP) ? ML_LINK_UP : ML_LINK_DOWN;
	// The last argument tells the bundle whether the flag really moved: an up from 0x6 with aps
	// set passes false, and then no state line is logged unless the call fails.
	const int e = ml_sw_linkstate_op(mb, link->ifl_index, op, old != u->fu_lflags);
	if (e != 0)
		u->fu_lflags = old;
	if (e != 0 || old != u->fu_lflags)
		log_state(link, u, e, up, u->fu_lflags);
}

void
mlfr_sympathetic_change(ifl *link, bool activate)
{
	if (fr_unit *u = fru(link))
		u->fu_lflags = activate ? uint8_t(u->fu_lflags & ~MLFR_HELD) :
		    uint8_t(u->fu_lflags | MLFR_HELD);
}

void
mlfr_add_links_to_bundle(ifd *d, ifl *bundle, int op)
{
	if (d == nullptr || bundle == nullptr)
		return;
	ml_bundle *mb = area(bundle);
	const bool mlfr = mb != nullptr && mb->mb_kind == MLFR_BUNDLE_KIND;
	// Members wait for an MLFR bundle under its unit name and for an MFR bundle under its device
	// name, so the key is "dev.3" for unit 3 of the one and "dev" for the other.
	char name[ML_NAME_MAX + 2];
	const int n = mlfr ? snprintf(name, sizeof name, "%s.%u", d->ifd_name, bundle->ifl_unit) :
	    snprintf(name, sizeof name, "%s", d->ifd_name);
	if (n < 0 || n > ML_NAME_MAX)
		return;
	ml_pending *p = ml_get_bundle_from_name(name);
	if (p == nullptr)
		return;
	// Entries are matched to the bundle's kind: MFR member links are skipped for an MLFR bundle
	// and frame-relay units for the rest. A leaving unit keeps its bundle name, so a bundle made
	// again later can take it back.
	for (ifl *l : p->mp_links) {
		if (l == nullptr || l->ifl_index == 0)
			continue;
		if (mfr_link *k = mfr_link_of(l)) {
			if (!mlfr)
				(void)mfr_bl_link_op(k, op);
			continue;
		}
		fr_unit *u = fru(l);
		if (u == nullptr || !mlfr || (op == ML_OP_ADD && (u->fu_lflags & MLFR_JOINED)))
			continue;
		// A backup marks the index its master chose.
		(void)ml_link_bitstring_op(mb, l->ifl_index, op, &u->fu_lindex, 0);
		(void)mlfr_link_op(l, op);
	}
}

int
fr_nbundled(ifd *d)
{
	return walk(d, false, 0);
}

// Carries a device's state to its members. MLFR_STATE_DOWN and MLFR_STATE_LMIDOWN have the same
// effect on units, as mlfr_linkstate_op tests just for zero; an MFR bundle device hands the state
// to its own bundle instead and its units are not walked.
void
fr_inform_mlfr(ifd *d, int state)
{
	if (debug())
		kern_log(LOG_DEBUG, "%s: Bring %s IFD (%s --> index %u) \n", "fr_inform_mlfr",
		    state == MLFR_STATE_UP ? "up" : "down", d->ifd_name, unsigned(d->ifd_index));
	if (d->ifd_encaps == IFML_MFR) {
		if (mfr_mb *mb = mfr_mb_of != nullptr ? mfr_mb_of(d) : nullptr)
			(void)mfr_mb_bundle_state_op(mb, state);
		return;
	}
	(void)walk(d, true, state);
}

bool
mlfr_ifl_can_switchover(ifl *local, ifl *red, int linksw)
{
	const ifd *ld = local->ifl_ifd, *rd = red->ifl_ifd;
	// The local unit must be active and the partner standby, which also refuses a switch repeated
	// after the roles have changed. The partner's device must not be hard down, and needs
	// FR_IFD_KAOFF unless linksw is 1.
	const bool ok = active(local) && !active(red) && !(rd->ifd_ifflags & FR_IFD_HARDDOWN) &&
	    ((rd->ifd_ifflags & FR_IFD_KAOFF) || linksw == 1);
	if (debug()) {
		const fr_unit *lu = fru(local), *ru = fru(red);
		kern_log(LOG_DEBUG, "%s: ifd_link %d, Local IFL %s.%u, Active %d, ifl_flags 0x%x, "
		    "ifd_flags 0x%x, fr_lflags 0x%x, Redundant IFL %s.%u, Active %d, ifl_flags 0x%x, "
		    "ifd_flags 0x%x, fr_lflags 0x%x, APS linksw %d, result %d\n",
		    "mlfr_ifl_can_switchover", int(ld->ifd_encaps), ld->ifd_name,
		    unsigned(local->ifl_unit), int(active(local)), local->ifl_flags, ld->ifd_ifflags,
		    lu != nullptr ? lu->fu_lflags : 0, rd->ifd_name, unsigned(red->ifl_unit),
		    int(active(red)), red->ifl_flags, rd->ifd_ifflags, ru != nullptr ? ru->fu_lflags : 0,
		    linksw, int(ok));
	}
	return ok;
}

void
mlfr_ifl_active_wait_timeout(ifl *l)
{
	const char *fn = "mlfr_ifl_active_wait_timeout";
	if (active(l)) {
		kern_log(LOG_DEBUG, "%s: IFL %s.%u already active. Ignoring IFL wait timeout\n", fn,
		    dname(l), unsigned(l->ifl_unit));
		return;
	}
	if (ifl_get_redundant_ifl(l) != nullptr) {
		kern_log(LOG_DEBUG, "%s: Redundant IFL present for %s.%u Ignoring IFL wait timeout\n",
		    fn, dname(l), unsigned(l->ifl_unit));
		return;
	}
	set_redundancy(l, 1, 3);
	kern_log(LOG_INFO, "%s: IFL %s.%u became active after active IFL wait timeout\n", fn,
	    dname(l), unsigned(l->ifl_unit));
	ifl_change(l, 16);
}

void
mlfr_ifl_handle_switchover_status_update(ifl *l, int type)
{
	if (l == nullptr)
		return;
	if (type == 3) {
		mlfr_ifl_active_wait_timeout(l);
		return;
	}
	if (type != 1)
		return;
	const char *fn = "mlfr_ifl_handle_switchover_status_update";
	ifl *p = ifl_get_redundant_ifl(l);
	if (p == nullptr) {
		kern_log(LOG_DEBUG, "%s: Could not find the active IFL for %s.%u\n", fn, dname(l),
		    unsigned(l->ifl_unit));
		return;
	}
	if (fr_dev_of(p->ifl_ifd) == nullptr) {
		kern_log(LOG_DEBUG, "%s: active fr ifd state not found %s.%u\n", fn, dname(p),
		    unsigned(p->ifl_unit));
		return;
	}
	(void)ml_perform_switchover(p, l);
}

int
mlfr_ifl_perform_switchover(ifl *from, ifl *to)
{
	ifd *fd = from->ifl_ifd, *td = to->ifl_ifd;
	fr_dev *ffr = fr_dev_of(fd), *tfr = fr_dev_of(td);
	if (ffr == nullptr || tfr == nullptr)
		return EINVAL;
	// The source device leaves the list before its LMI state is emptied, and the target is added
	// after the state has arrived.
	fr_remove_ifd_from_list(fd);
	kern_log(LOG_DEBUG, "%s: Freeing the redundant ifd (%s) fr ifd state\n",
	    "mlfr_ifl_perform_switchover", td->ifd_name);
	fr_disable_ka_for_ifd(td);
	// The LMI state (sequences, histories, counters, statistics) goes with
	// the active unit; the standby device keeps none.
	tfr->fd_lmi = ffr->fd_lmi;
	ffr->fd_lmi = fr_ifd_state{};
	fr_add_ifd_to_list(td);
	if (debug())
		kern_log(LOG_DEBUG, "%s: ifd (%s) flags (%x) redundant ifd (%s) flags (%x)\n",
		    "mlfr_ifl_perform_switchover", fd->ifd_name, fd->ifd_ifflags, td->ifd_name,
		    td->ifd_ifflags);
	// Just the LMI-down bit is carried over: with it set on the target and clear on the source,
	// the target ends clear, and its other flags stay as they were.
	td->ifd_ifflags = (td->ifd_ifflags & ~FR_IFD_LMIDOWN) | (fd->ifd_ifflags & FR_IFD_LMIDOWN);
	ifd_change(td, 2);
	const fr_unit *fu = fru(from), *tu = fru(to);
	// The target is brought up before the source is taken down, so a successful raise leaves no
	// gap with both links down. The 8 counts as down because it is not zero. A source that was
	// already down changes neither link.
	if (fu != nullptr && (fu->fu_lflags & MLFR_UP)) {
		if (tu != nullptr && (tu->fu_lflags & MLFR_UP))
			kern_log(LOG_DEBUG, "(%s): redundant ifl (index %u) is already up\n",
			    "mlfr_ifl_perform_switchover", unsigned(to->ifl_index));
		else
			mlfr_sw_linkstate_op(to, 0, 1);
		mlfr_sw_linkstate_op(from, 8, 1);
	} else {
		kern_log(LOG_DEBUG, "(%s): local ifl (index %u) is down\n", "mlfr_ifl_perform_switchover",
		    unsigned(from->ifl_index));
	}
	set_redundancy(from, IFL_RED_STANDBY, 0);
	set_redundancy(to, 1, 1);
	ifl_change(to, 16);
	return 0;
}

} // namespace kernel
