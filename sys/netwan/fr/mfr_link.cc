// An MFR member link in its bundle (mfr_link.h): joining and leaving,
// its state there, the member device's flag changes, and what the link
// protocol does to the device, the unit and the bundle.

#include "netwan/fr/mfr_link.h"

#include "net/if_gen.h"
#include "net/ml/if_mlops.h"
#include "net/ml/if_mlops.h"
#include "net/if_pointchange.h"
#include "net/if_wan_media.h"
#include "netwan/fr/mfr_magic.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

// Ties a member link's protocol state machine to its device, its unit and its bundle's slot table.
// The protocol acts through link_env, whose join, leave, up and down callbacks end in
// mfr_bl_link_op and mfr_bl_linkstate_op; these keep the MFR_BL_JOINED and MFR_BL_UP bits in step
// with the bundle's table. Device flag changes travel the other way, turned into protocol events
// by the flag-change functions. The bundle device is looked up by name on each use, so one that is
// gone shows up as null. A link must be joined before its up or down state means anything.
uint32_t mfr_debug_flags;
mfr_mb *(*mfr_mb_of)(const ifd *bundle);

namespace {

constexpr const char *TAG = "mfr";
// Device encapsulations and port types the flag walk passes over.
constexpr uint16_t ENC_PARENT = 38, ENC_MLFR = 18, ENC_SKIP = 8;

mfr_link *
link(mfr_bl *bl)
{
	return static_cast<mfr_link *>(bl->ctx);
}

ifd *
dev(mfr_bl *bl)
{
	return link(bl)->ml_ifl.ifl_ifd;
}

// Accepts a null device and an uninstalled hook, so callers can chain the lookups and test only
// the final result.
mfr_mb *
bundle_of(ifd *b)
{
	return b != nullptr && mfr_mb_of != nullptr ? mfr_mb_of(b) : nullptr;
}

// Byte 15 of the option is the name's length, so an allocated but zeroed option counts as no name.
bool
has_name(const mfr_link *k)
{
	return k->ml_bname != nullptr && k->ml_bname[15] != 0;
}

// The bundle device the link names, ready or not.
ifd *
named_bundle(const mfr_link *k)
{
	return has_name(k) ? ifd_find(k->ml_bl.bid, int(strlen(k->ml_bl.bid))) : nullptr;
}

// The callout's argument is the whole mfr_link, as the timer callback in link_env sets it, not the
// mfr_bl inside it.
void
timer_fire(void *arg)
{
	mfrlip_timeout(&static_cast<mfr_link *>(arg)->ml_bl);
}

// The frame is copied into a new mbuf, so p stays the caller's. With no mbuf to be had nothing is
// sent and ENOBUFS returned.
int
lip_output(mfr_bl *bl, const uint8_t *p, uint32_t len)
{
	ifd *d = dev(bl);
	mbuf *m = m_devget(reinterpret_cast<const char *>(p), int(len), 0, 0, nullptr);
	if (m == nullptr)
		return ENOBUFS;
	// The unit index and the keepalive mark have to be on the packet before output, which takes
	// the mbuf over.
	m_pkthdr(m).lookup_ifl_index = link(bl)->ml_ifl.ifl_index;
	m->flags |= M_MFR_KEEPALIVE;
	return wan_device_output(d, m);
}

// Counts live in the bundle's slot, not in the link, so frames exchanged while the link has no
// ready bundle or no slot are not counted.
void
hello_count(mfr_bl *bl, uint8_t counter)
{
	mfr_mb *mb = bundle_of(mfr_mb_find_bundle(link(bl)));
	uint8_t lid = 0;
	if (mb == nullptr || mfr_mb_get_lindex(mb, link(bl)->ml_ifl.ifl_index, &lid) != 0)
		return;
	// Order within the slot: HELLO sent, HELLO received, HELLO_ACK sent, HELLO_ACK received.
	uint16_t *h = mb->slots[lid].hello;
	switch (counter) {
	case MFRC_HELLO_TX: h[0]++; break;
	case MFRC_HELLO_RX: h[1]++; break;
	case MFRC_HACK_TX: h[2]++; break;
	case MFRC_HACK_RX: h[3]++; break;
	default: break;
	}
}

// The initializers are positional and must follow the field order of mfrlip_env: two callbacks of
// the same signature could be swapped and still compile. Bundle lookups here use
// mfr_mb_find_bundle, so the protocol sees a bundle only while its device is ready.
const mfrlip_env link_env = {
    [](mfr_bl *bl) -> const char * { return dev(bl)->ifd_name; },
    [](mfr_bl *bl) { return dev(bl)->ifd_ifflags; },
    [](mfr_bl *bl, uint32_t f, bool on) {
	    ifd *d = dev(bl);
	    d->ifd_ifflags = on ? d->ifd_ifflags | f : d->ifd_ifflags & ~f;
    },
    [](mfr_bl *) { return true; },
    [](mfr_bl *bl) { return link(bl)->ml_ifl.ifl_flags; },
    [](mfr_bl *bl, uint32_t f) { link(bl)->ml_ifl.ifl_flags = f; },
    [](mfr_bl *bl) { ifl_change(&link(bl)->ml_ifl, 1); },
    [](mfr_bl *bl) { return bundle_of(mfr_mb_find_bundle(link(bl))) != nullptr; },
    [](mfr_bl *bl, const char *bid) {
	    mfr_mb *mb = bundle_of(mfr_mb_find_bundle(link(bl)));
	    return mb != nullptr && mfr_mb_check_bid(mb, bid);
    },
    [](mfr_bl *bl) {
	    mfr_mb *mb = bundle_of(mfr_mb_find_bundle(link(bl)));
	    return mb != nullptr && mb->opt.interop != 0;
    },
    hello_count,
    [](mfr_bl *bl, bool add) { (void)mfr_bl_link_op(link(bl), add ? 1 : 3); },
    [](mfr_bl *bl, bool up) { mfr_bl_linkstate_op(link(bl), up ? MFR_LINK_UP : MFR_LINK_DOWN); },
    [](mfr_bl *bl, uint32_t rtt) {
	    if (mfr_mb *mb = bundle_of(mfr_mb_find_bundle(link(bl))))
		    (void)mfr_mb_report_link_delay(mb, link(bl)->ml_ifl.ifl_index, rtt);
    },
    lip_output,
    [](mfr_bl *bl, uint32_t secs) {
	    // Seconds become ticks: 3 s at an hz of 1000 is 3000. A reset replaces a timeout still
	    // pending, so a link has at most one.
	    callout_reset(&link(bl)->ml_timer, int(secs) * hz, timer_fire, link(bl));
    },
    [](mfr_bl *bl) { callout_stop(&link(bl)->ml_timer); },
    [](uint32_t *s, uint32_t *u) {
	    timeval tv;
	    getmicrotime(&tv);
	    *s = uint32_t(tv.tv_sec);
	    *u = uint32_t(tv.tv_usec);
    },
    mfrlip_check_same_magic,
    ml_replicated,
    [] { return mfr_debug_flags; },
};

// The child step of a member device's flag change.
void
child_change(void *parent, ifd *d)
{
	mfr_bl_linkstate_child_ifd_change(static_cast<ifd *>(parent), d);
}

} // namespace

const mfrlip_env *
mfr_link_env()
{
	return &link_env;
}

mfr_bl *
mfr_link_bl(uint32_t ifl_index)
{
	mfr_link *k = mfr_link_of(ifl_by_index(ifl_index));
	return k != nullptr ? &k->ml_bl : nullptr;
}

ifd *
mfr_mb_find_bundle(const mfr_link *k)
{
	ifd *b = named_bundle(k);
	// A device that exists but is not ready counts as no bundle here. Code that must still reach
	// such a bundle, as a leave does, uses named_bundle instead.
	return b != nullptr && (b->ifd_devflags & MFR_BUNDLE_READY) ? b : nullptr;
}

// Copies the bundle's values into the link, so a later change of the options reaches it only by
// another call. Without an MFR bundle the link keeps the values it had.
void
mfr_bl_set_lip_params(ifd *bundle, mfr_link *k)
{
	mfr_mb *mb = bundle_of(bundle);
	if (mb == nullptr)
		return;
	k->ml_bl.t_hello_len = mb->opt.hello;
	k->ml_bl.t_ack_len = mb->opt.ack;
	k->ml_bl.n_max_retry = mb->opt.retries;
	if (mfr_debug_flags & MFR_DBG_CFG)
		kern_log(LOG_DEBUG, "%s: lp->t_hello_len is %d,  bifd %s\n", "mfr_bl_set_lip_params",
		    int(k->ml_bl.t_hello_len), bundle->ifd_name);
}

int
mfr_bl_link_op(mfr_link *k, int op)
{
	if (!has_name(k))
		return ENXIO;
	ifd *d = k->ml_ifl.ifl_ifd;
	ifd *b = named_bundle(k);
	// A leave goes on without the bundle device, since the link's own bits and protocol state must
	// be cleared even when the bundle is gone.
	if (b == nullptr && op != MFR_LINK_DELETE)
		return ENOENT;
	kern_log(LOG_DEBUG, "%s %s bl_lflags=%x\n", "mfr_bl_link_op", d->ifd_name, k->ml_bl.bl_lflags);
	if (op == MFR_LINK_ADD) {
		mfr_mb *mb = bundle_of(b);
		// A 0 from here does not mean the link is joined; only MFR_BL_JOINED tells that.
		if (ml_replicated() && k->ml_bl.link_index < 0)
			return 0;	// joins when its master's index arrives
		if (!(b->ifd_devflags & MFR_BUNDLE_READY) || mb == nullptr) {
			kern_log(LOG_DEBUG, "%s %s ifd_devflags=%x ifd_flags=%x op=%d\n", b->ifd_name,
			    "mfr_bl_link_op", b->ifd_devflags, b->ifd_ifflags, op);
			return ENOENT;
		}
		k->ml_bl.bundle_dev = b;
		const int e = mfr_mb_link_op(mb, &k->ml_bl, k->ml_ifl.ifl_index, MFR_LINK_ADD);
		// EALREADY is taken as joined: the bits and timer values below are still set, and EALREADY
		// is returned at the end. A caller that treats every nonzero result as a failed join would
		// be wrong.
		if (e != 0 && e != EALREADY) {
			kern_log(LOG_CRIT, "[%s] %s: error %d <%s> adding link to %s\n", TAG, d->ifd_name, e,
			    ml_errtext(e), b->ifd_name);
			return e;
		}
		if (mfr_debug_flags & MFR_DBG_CFG)
			kern_log(LOG_DEBUG, "[%s] %s joins %s\n", TAG, d->ifd_name, b->ifd_name);
		// Set only once the bundle has accepted the link, because mfr_bl_linkstate_op ignores a
		// link without this bit.
		k->ml_bl.bl_lflags |= MFR_BL_JOINED;
		mfr_bl_set_lip_params(b, k);
		ifl_change(&k->ml_ifl, 0x80);
		return e;
	}
	if (op != MFR_LINK_DELETE)
		return 0;
	k->ml_bl.bundle_dev = nullptr;
	const char *bname = b != nullptr ? b->ifd_name : k->ml_bl.bid;
	if (k->ml_bl.bl_lflags & MFR_BL_JOINED) {
		// Both bits go before the protocol is deactivated below, so a link-down it reports on the
		// way finds the link not joined and returns early from mfr_bl_linkstate_op.
		k->ml_bl.bl_lflags &= uint8_t(~(MFR_BL_JOINED | MFR_BL_UP));
		kern_log(LOG_WARNING, "[%s] %s leaves %s\n", TAG, d->ifd_name, bname);
	} else {
		kern_log(LOG_WARNING, "[%s] %s is not in bundle %s already\n", TAG, d->ifd_name, bname);
	}
	// Stays the result when there is no MFR bundle to leave; the link's own side of the leave is
	// done all the same.
	int e = ENXIO;
	if (mfr_mb *mb = bundle_of(b)) {
		e = mfr_mb_link_op(mb, &k->ml_bl, k->ml_ifl.ifl_index, MFR_LINK_DELETE);
		if (e != 0)
			kern_log(LOG_CRIT, "[%s] %s: error %d <%s> deleting link from %s\n", TAG, d->ifd_name,
			    e, ml_errtext(e), bname);
	}
	// Runs even when the bundle refused the delete. A replicated system is given the resulting
	// flags instead of a protocol event.
	if (ml_replicated())
		mfrlip_replicated_up_down(&k->ml_bl, MFR_IFL_HARDDOWN);
	else
		mfrlip_ev_bl_deact(&k->ml_bl, false);
	return e;
}

void
mfr_bl_linkstate_op(mfr_link *k, int op)
{
	const uint8_t old = k->ml_bl.bl_lflags;
	if (!has_name(k) || !(old & MFR_BL_JOINED) || (mfr_debug_flags & MFR_DBG_NORX))
		return;
	// Only transitions reach the bundle: an up for a link already up, or a down for one already
	// down, ends here. Callers may therefore repeat a down freely.
	if ((op == MFR_LINK_UP && (old & MFR_BL_UP)) || (op == MFR_LINK_DOWN && !(old & MFR_BL_UP)))
		return;
	ifd *b = named_bundle(k);
	mfr_mb *mb = bundle_of(b);
	// A down is let through to a bundle that is not ready, so its slot does not stay up; an up
	// needs a ready bundle.
	if (mb == nullptr || (!(b->ifd_devflags & MFR_BUNDLE_READY) && op != MFR_LINK_DOWN))
		return;
	ifd *d = k->ml_ifl.ifl_ifd;
	const bool up = op == MFR_LINK_UP;
	k->ml_bl.bl_lflags = up ? uint8_t(old | MFR_BL_UP) : uint8_t(old & ~MFR_BL_UP);
	if (int e = mfr_mb_link_state_op(mb, k->ml_ifl.ifl_index, uint8_t(op))) {
		// The bit was changed ahead of the call, so a refusal puts it back. Otherwise the next
		// attempt at the same op would be dropped as a repeat.
		k->ml_bl.bl_lflags = old;
		kern_log(LOG_CRIT, "[%s] %s: error %d <%s> bringing %s %s\n", TAG, d->ifd_name, e,
		    ml_errtext(e), b->ifd_name, up ? "up" : "down");
		return;
	}
	if (mfr_debug_flags & MFR_DBG_CFG)
		kern_log(LOG_DEBUG, "[%s] bundle link %s of bundle %s is %s\n", TAG, d->ifd_name,
		    b->ifd_name, up ? "up" : "down");
}

// A parent device has no link of its own to update, so the change is applied to each child, judged
// by that child's flags.
void
mfr_bl_linkstate_ifd_change(ifd *d)
{
	if (d->ifd_encaps == ENC_PARENT)
		ifd_ifh_walk(d, child_change, d);
	else
		mfr_bl_linkstate_child_ifd_change(nullptr, d);
}

void
mfr_bl_linkstate_child_ifd_change(ifd *, ifd *d)
{
	if (d->ifd_type == 51 || d->ifd_type == 64 || d->ifd_type == 73 || d->ifd_encaps == ENC_SKIP)
		return;
	if (d->ifd_encaps == ENC_MLFR || d->ifd_encaps != IFML_MFR)
		return;		// MLFR members follow their frame-relay units
	mfr_link *k = mfr_link_of(d);
	if (k == nullptr)
		return;
	const uint32_t old = k->ml_bl.last_flags, now = d->ifd_ifflags;
	if (mfr_debug_flags & MFR_DBG_CFG)
		kern_log(LOG_DEBUG, "%s %s ifl=%u (new: %x) oflags=0x%x ifl_flags=0x%x\n",
		    "mfr_bl_linkstate_child_ifd_change", d->ifd_name, unsigned(k->ml_ifl.ifl_index),
		    now, old, k->ml_ifl.ifl_flags);
	// Leaves before last_flags is stored, so a change ignored under this debug flag still shows as
	// a change at the first call after it is cleared.
	if (mfr_debug_flags & MFR_DBG_NORX)
		return;
	// Down is acted on whenever the flag is set, up only when it was set in the old flags and is
	// now clear. With old DOWN and HARDDOWN and now HARDDOWN alone, the link is activated here,
	// then deactivated by the hard-down test, so it ends down; that test must come second.
	if (now & MFR_IFD_DOWN) {
		mfrlip_ev_bl_deact(&k->ml_bl, false);
		mfr_bl_linkstate_op(k, MFR_LINK_DOWN);
	} else if (old & MFR_IFD_DOWN) {
		// Only protocol events are raised: the link goes up in its bundle later, when the protocol
		// calls the up callback in link_env.
		mfrlip_ev_bl_act(&k->ml_bl);
		mfrlip_ev_phy_act(&k->ml_bl);
	}
	if (now & MFR_IFD_HARDDOWN) {
		mfrlip_ev_phy_deact(&k->ml_bl);
		mfr_bl_linkstate_op(k, MFR_LINK_DOWN);
	} else if (old & MFR_IFD_HARDDOWN) {
		mfrlip_ev_phy_act(&k->ml_bl);
	}
	k->ml_bl.last_flags = now;
}

// Writes nothing for a link without a slot. A member in slot 2 gives {4, 19, 2} in unit form and
// {5, 8, 2} in family form.
int
mfr_fill_link_iftlv_obj(int op, ifl *link, bool ifl_form, if_obj_entry *out)
{
	mfr_link *k = mfr_link_of(link);
	if (op == 3 || k == nullptr || !has_name(k) || link->ifl_ifd->ifd_encaps != IFML_MFR)
		return 0;
	mfr_mb *mb = bundle_of(named_bundle(k));
	uint8_t lid = 0;
	if (mb == nullptr || mfr_mb_get_lindex(mb, link->ifl_index, &lid) != 0)
		return 0;
	*out = ifl_form ? if_obj_entry{4, 19, lid} : if_obj_entry{5, 8, lid};
	return 1;
}

bool
ml_handle_link_idx_changes(ifl *link)
{
	mfr_link *k = mfr_link_of(link);
	if (k == nullptr || !ml_replicated() || !(k->ml_bl.bl_lflags & MFR_BL_JOINED))
		return false;
	uint32_t nh = 0;
	int16_t lindex = -1;
	(void)ml_get_link_failover_params_from_rtcb(&nh, &lindex);
	// A link joined at index 2 leaves when 5 arrives and stays when 2 or a negative index does.
	// The new index is not stored here; replica_index does that afterwards, and its callers then
	// ask for the join.
	if (lindex < 0 || lindex == k->ml_bl.link_index)
		return false;
	kern_log(LOG_DEBUG, "%s Got a different MFR Link Index(%d)from rtcb", __func__, int(lindex));
	(void)mfr_bl_link_op(k, 3);
	return true;
}

int
mfr_bl_linfo(ifl *l, void *buf, int)
{
	if (buf == nullptr)
		return int(ml_iflinfo(1, l, nullptr, 0));
	if_info area = {static_cast<uint8_t *>(buf), 0, IFINFO_TLVS};
	return int(ml_iflinfo(1, l, &area, 0));
}

// Clears the mark lip_output set and leaves the packet's other flags alone.
void
mfr_update_keepalive(mbuf *m)
{
	m->flags &= ~M_MFR_KEEPALIVE;
}

} // namespace kernel
