// MFR bundle devices' member tables (ls_mfr_mb.h).

#include "netwan/ls/ls_mfr_mb.h"

#include "net/ml/if_mlops.h"
#include "net/ml/if_mlsubr.h"
#include "net/if_pointchange.h"
#include "net/if_var.h"
#include "netwan/fr/mfr_bundle.h"
#include "netwan/fr/mfr_link.h"
#include "netwan/ls/ls_bid.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_mfr_opts.h"
#include "netwan/ls/ls_sendmsg.h"
#include "netwan/ls/ls_stat_store.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

namespace {

// Bundle devices are few: a list of their areas.
struct mfr_area {
	// The pointer ls_mfr_mb_of returns leads into this area, so it is good only until
	// ls_mfr_mb_free for the device.
	mfr_mb mb;
	ifd *dev;
	// The area owns saved.rec, which is freed along with it.
	ls_mfr_saved saved;
	mfr_area *next;
};
mfr_area *areas;

// Member-device flag of a link whose transmission the engine stopped.
constexpr uint32_t MFR_IFD_TX_OFF = 0x400, MFR_IFD_TX_DISABLED = 0x2;

// The context is the device that ls_mfr_mb_create gave to mfr_mb_init.
ifd *
dev_of(mfr_mb *mb)
{
	return static_cast<ifd *>(mb->ctx);
}

// f(unit) for every unit of the device in key order; the first error ends
// the walk.
template <typename F>
int
each_unit(ifd *d, F f)
{
	// The cast needs the tree node to be the first member of the unit. The next step starts from
	// n, so f must not remove or free the unit it is given.
	for (patnode *n = patricia_find_next(&d->ifd_units, nullptr); n != nullptr;
	    n = patricia_find_next(&d->ifd_units, n))
		if (int e = f(reinterpret_cast<ifl *>(n)))
			return e;
	return 0;
}

int
bundle_op(mfr_mb *mb, uint8_t op)
{
	return each_unit(dev_of(mb), [op](ifl *l) {
		// A unit without a bundle area is skipped with 0 so that the walk goes on to the others.
		return ls_bundle_area(l) != nullptr ? if_pfe_ml_sendmsg_bundle(l, op) : 0;
	});
}

// The unit's copy of the member slot follows the table: set before the
// message that names the member, cleared after its delete.
int
link_op(mfr_mb *mb, uint8_t op, uint8_t lid)
{
	if (lid >= MFR_MB_LINKS)
		return EINVAL;
	// Read once, before the walk, so all units see the same member. With 0 here the units' copies
	// are not set, but the message is still sent.
	const uint32_t member = mb->slots[lid].ifl_index;
	return each_unit(dev_of(mb), [op, lid, member](ifl *l) {
		ml_bundle *b = ls_bundle_area(l);
		if (b == nullptr)
			return 0;
		if (member != 0) {
			b->mb_slots[lid].mls_ifl = member;
			b->mb_slots[lid].mls_lindex = lid;
		}
		const int e = if_pfe_ls_mfr_sendmsg_link(l, op, lid);
		// If the delete fails, the unit keeps its copy of the member, matching what the PIC may
		// still hold.
		if (e == 0 && op == MFR_PFE_LINK_DELETE)
			b->mb_slots[lid].mls_ifl = 0;
		return e;
	});
}

ifl *
member_ifl(uint32_t ix)
{
	ifl *l = ifl_by_index(ix);
	// Callers read the member's device without a check of their own, so a unit without one counts
	// as gone.
	return l != nullptr && l->ifl_ifd != nullptr ? l : nullptr;
}

void
rates(mfr_mb *, uint32_t ix, uint64_t *bw, uint64_t *speed)
{
	ifl *l = member_ifl(ix);
	*bw = l != nullptr ? l->ifl_bandwidth : 0;
	*speed = l != nullptr ? l->ifl_ifd->ifd_speed : 0;
}

void
set_rates(mfr_mb *mb, uint64_t bw, uint64_t speed)
{
	ifd *d = dev_of(mb);
	(void)each_unit(d, [bw](ifl *l) {
		// Each unit gets the bundle's full bandwidth, not a share of it, and is reported changed
		// before the device is.
		l->ifl_bandwidth = bw;
		ifl_change(l, 0x40);
		return 0;
	});
	d->ifd_speed = speed;
	ifd_change(d, 0x4);
}

int
copy_links(mfr_mb *mb)
{
	ifd *d = dev_of(mb);
	ifl *first = ifl_findnext(d, nullptr);
	// Only the device's first unit receives the links; a device without units is no error.
	return first != nullptr ? if_pfe_ls_mfr_copy_links_to_ifl(d, first) : 0;
}

// A member on a link-services device (ls- or lsq-) is that PIC's own
// and is not asked.
bool
on_ls_device(const ifl *l)
{
	const uint16_t pt = l->ifl_ifd->ifd_type;
	return pt == LS_PT_LS || ls_porttype_lsq(pt);
}

void
link_req(mfr_mb *, uint32_t ix, uint8_t op)
{
	ifl *l = member_ifl(ix);
	mfr_link *k = l != nullptr ? mfr_link_of(l) : nullptr;
	// The order matters: on_ls_device reads through l, and a non-null k is what guarantees that l
	// is not null.
	if (k == nullptr || on_ls_device(l))
		return;
	if (mfr_debug_flags & MFR_DBG_CFG)
		kern_log(LOG_DEBUG, "%s %s.%d lifl_idx=%u link_ix=%d\n", "mfr_mb_send_linkreq",
		    l->ifl_ifd->ifd_name, int(l->ifl_unit), unsigned(ix), int(k->ml_bl.link_index));
	(void)mfr_bl_link_op(k, op);
}

// The entries are matched by position, so they must keep the order of the members of mfr_mb_env.
// The fourth one deliberately does nothing.
const mfr_mb_env env = {
    [](mfr_mb *mb) -> const char * { return dev_of(mb)->ifd_name; },
    bundle_op,
    link_op,
    [](mfr_mb *, uint8_t, uint8_t) {},
    [](mfr_mb *, uint32_t ix) { return mfr_link_bl(ix); },
    [](mfr_mb *, uint32_t ix) -> const char * {
	    ifl *l = ifl_by_index(ix);
	    return l != nullptr && l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "?";
    },
    [](mfr_mb *, uint32_t ix, bool off) {
	    ifl *l = ifl_by_index(ix);
	    if (l == nullptr || l->ifl_ifd == nullptr)
		    return;
	    ifd *d = l->ifl_ifd;
	    // Stopping sets 0x400 alone, while starting clears both bits: flags 0x1 become 0x401 when
	    // stopped, and 0x403 become 0x1 when started again.
	    d->ifd_ifflags = off ? d->ifd_ifflags | MFR_IFD_TX_OFF :
		d->ifd_ifflags & ~(MFR_IFD_TX_OFF | MFR_IFD_TX_DISABLED);
    },
    [](mfr_mb *mb) { ifd_change(dev_of(mb), 2); },
    [] { return uint32_t(time_uptime); },
    ml_replicated,
    rates,
    set_rates,
    copy_links,
    link_req,
};

} // namespace

mfr_mb *
ls_mfr_mb_of(const ifd *d)
{
	for (mfr_area *a = areas; a != nullptr; a = a->next)
		if (a->dev == d)
			return &a->mb;
	return nullptr;
}

ls_mfr_saved *
ls_mfr_saved_of(const ifd *d)
{
	for (mfr_area *a = areas; a != nullptr; a = a->next)
		if (a->dev == d)
			return &a->saved;
	return nullptr;
}

void
ls_mfr_mb_attach()
{
	// From this point code such as the MFR bundle requests finds a device's own options through
	// the hook.
	mfr_mb_of = ls_mfr_mb_of;
}

int
ls_mfr_mb_create(ifd *d)
{
	if (d == nullptr)
		return EINVAL;
	// A second call is harmless to the device's state: its members and options stay as they are.
	if (ls_mfr_mb_of(d) != nullptr)
		return 0;
	// The allocation does not wait, so it can fail; nothing has been linked or flagged by then.
	// Zeroing leaves the saved part empty, with a null rec.
	auto *a = static_cast<mfr_area *>(malloc(sizeof(mfr_area), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (a == nullptr)
		return ENOMEM;
	mfr_mb_init(&a->mb, &env, d);
	// This has to follow mfr_mb_init, which sets options of its own that would otherwise replace
	// those for the port type.
	a->mb.opt = ls_mfr_default_options(d->ifd_type);
	a->dev = d;
	a->next = areas;
	areas = a;
	d->ifd_devflags |= MFR_BUNDLE_READY;
	return 0;
}

int
mfr_mb_ifdconfig_delete(ifd *d)
{
	mfr_mb *mb = ls_mfr_mb_of(d);
	if (mb == nullptr)
		return 0;
	if (mfr_debug_flags & MFR_DBG_CFG)
		kern_log(LOG_DEBUG, "%s %s\n", "mfr_mb_ifdconfig_delete", d->ifd_name);
	// A device that keeps its units keeps its members too.
	if (d->ifd_units.root != nullptr) {
		kern_log(LOG_DEBUG, "Delete of %s with IFLs present\n", d->ifd_name);
		return EBUSY;
	}
	// Members are asked to leave first, while their slots still name them; the loop below deals
	// with the slots left filled.
	mfr_mb_send_linkreq(mb, MFR_LINK_DELETE);
	// A slot whose member could not leave (its unit gone, or not asked)
	// is emptied at the bundle alone.
	for (mfr_mb_slot &s : mb->slots) {
		if (s.ifl_index != 0)
			(void)mfr_mb_link_op(mb, nullptr, s.ifl_index, MFR_LINK_DELETE);
		s.ifl_index = 0;
	}
	if (mb->env->bundle_op(mb, MFR_PFE_BUNDLE_DELETE) != 0)
		kern_log(LOG_CRIT, "%s: bundledelete message failed\n", d->ifd_name);
	return 0;
}

int
if_pfe_ls_mfr_copy_links_to_ifl(ifd *d, ifl *l)
{
	mfr_mb *mb = ls_mfr_mb_of(d);
	ls_bundle *lb = ls_bundle_of(l);
	ml_bundle *b = ls_bundle_area(l);
	if (mb == nullptr || lb == nullptr || b == nullptr)
		return ENOENT;
	const bool enough = mfr_mb_min_links_up(mb);
	if (ml_debug_cfg())
		kern_log(LOG_DEBUG, "%s %s.%d bundle_up=%d \n", "if_pfe_ls_mfr_copy_links_to_ifl",
		    d->ifd_name, int(l->ifl_unit), int(enough));
	int err = 0;
	bool up = false;
	// The bundle is brought up before any link, and only with enough links up. If that message
	// fails, up stays false and no link-up is sent below.
	if (enough) {
		err = bundle_op(mb, MFR_PFE_BUNDLE_UP);
		up = err == 0;
		if (up)
			mfr_mb_up(mb, MFR_MB_DOWN);
	}
	bool any = false;
	for (uint8_t lid = 0; lid < MFR_MB_LINKS; lid++) {
		mfr_mb_slot &s = mb->slots[lid];
		if (s.ifl_index == 0)
			continue;
		any = true;
		b->mb_slots[lid].mls_ifl = s.ifl_index;
		b->mb_slots[lid].mls_lindex = lid;
		// Link adds go out only until the unit is marked as having its links. Later calls still
		// refresh the slot copies and may send link-ups, but do not add a link twice.
		if (!lb->lb_links_copied) {
			err = if_pfe_ls_mfr_sendmsg_link(l, MFR_PFE_LINK_ADD, lid);
			const mfr_bl *bl = mfr_link_bl(s.ifl_index);
			if (ml_debug_cfg())
				kern_log(LOG_DEBUG,
				    "%s %s ML_LINK_ADD liflindex=%d mfr_bl_flags=%x err=%d lid=%d link=%d vec=%x\n",
				    "if_pfe_ls_mfr_copy_links_to_ifl", d->ifd_name, int(s.ifl_index),
				    bl != nullptr ? unsigned(bl->bl_lflags) : 0u, err, int(lid), int(lid),
				    unsigned(s.flags));
			// A refused add is not claimed: the member's next join adds it.
			if (err == 0)
				s.flags |= MFR_SLOT_ADDED;
		}
		const ifl *m = member_ifl(s.ifl_index);
		// A link-up needs the bundle up, the member unit still there and its flag 0x1 clear.
		if (up && m != nullptr && !(m->ifl_flags & 0x1))
			err = if_pfe_ls_mfr_sendmsg_link(l, MFR_PFE_LINK_UP, lid);
	}
	// An empty table does not set the mark, so members that join later are still added by the next
	// copy.
	if (any)
		lb->lb_links_copied = true;
	return err;
}

void
ls_mfr_mb_free(ifd *d)
{
	// Every device of these media leaves through here: its statistics
	// record goes with it.
	ls_stat_dev_free(d);
	// p points at the link that leads to the entry, so the head of the list is unlinked in the
	// same way as any later one. A device without an area leaves the list unchanged.
	for (mfr_area **p = &areas; *p != nullptr; p = &(*p)->next)
		if ((*p)->dev == d) {
			mfr_area *a = *p;
			*p = a->next;
			// The saved record goes first, because its pointer lies in the area freed next.
			if (a->saved.rec != nullptr)
				free(a->saved.rec, M_IFDEVICE);
			free(a, M_DEVBUF);
			return;
		}
}

} // namespace kernel
