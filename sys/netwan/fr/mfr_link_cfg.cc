// The unit and family of an MFR member device (mfr_link.h): unit 0 with
// the link's protocol state, family 49 with the bundle's name.

#include "netwan/fr/mfr_link.h"

#include "idl/ifl_idl.h"
#include "net/if_filter.h"
#include "net/ml/if_mlops.h"
#include "net/if_pointchange.h"
#include "net/if_wan_media.h"
#include "netwan/fr/mfr_magic.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Builds, changes and tears down a member device's unit 0 and the one family on it, through the
// methods mfr_bl_install puts on the device. The unit comes first and carries the protocol state;
// the family then supplies the bundle's name, enters the link in the name tree, joins the bundle
// and starts the protocol. Teardown runs in reverse, and a unit with a family refuses to go. The
// bundle-name buffer belongs to the link, the address copy to the family. A standby also takes its
// link index from the request being served.
const iff_procs mfr_bl_procs = {};

bool
standby()
{
	return ml_replicated();
}

const char *
ifl_name(const ifl *l)
{
	return l != nullptr && l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "null";
}

// The bundle name of the option: its first "length" characters.
void
set_ids(mfr_link *k)
{
	// The length byte is capped so that the terminator fits: a length of 6 copies 6 characters and
	// ends at bid[6], a length of 20 copies 15 and ends at bid[15].
	const uint8_t n = k->ml_bname[15] < 15 ? k->ml_bname[15] : 15;
	memcpy(k->ml_bl.bid, k->ml_bname, n);
	k->ml_bl.bid[n] = 0;
	strlcpy(k->ml_bl.lid, k->ml_ifl.ifl_ifd->ifd_name, sizeof k->ml_bl.lid);
}

// The tree entry is added and removed under this key, so bid must not change while the link is
// entered.
const char *
bundle_key(const mfr_link *k)
{
	return k->ml_bl.bid;
}

// A standby's link takes the index its master gave it, as the request
// served carries it; joined at another index, it leaves first.
void
replica_index(mfr_link *k)
{
	uint32_t nh = 0;
	int16_t lindex = -1;
	(void)ml_get_link_failover_params_from_rtcb(&nh, &lindex);
	if (lindex < 0)
		return;
	(void)ml_handle_link_idx_changes(&k->ml_ifl);
	// Stored after the call above, which compares the new index with the old one kept here.
	// Storing it first would hide the change and leave the link joined at its old slot.
	k->ml_bl.link_index = lindex;
}

void
free_link(mfr_link *k)
{
	free(k->ml_bname, M_IFFAMILY);
	free(k, M_IFLOGICAL);
}

int
unit_add(ifd *d, const ifl_msg *msg, uint32_t flags, ifl **out)
{
	// A member device has exactly one unit, so any unit already present refuses the add.
	if (patricia_find_next(&d->ifd_units, nullptr) != nullptr)
		return EEXIST;
	// Zeroing matters: later code reads a null ml_bname as no bundle name yet. M_NOWAIT means the
	// allocation can fail.
	auto *k = static_cast<mfr_link *>(malloc(sizeof(mfr_link), M_IFLOGICAL, M_NOWAIT | M_ZERO));
	if (k == nullptr)
		return ENOMEM;
	ifl *l = &k->ml_ifl;
	l->ifl_unit = 0;
	// Outside a standby the unit starts hard down, whatever the request says.
	l->ifl_flags = flags | IFF_POINTOPOINT | (standby() ? 0u : MFR_IFL_HARDDOWN);
	l->ifl_encaps = MFR_IFL_ENCAPS;
	l->ifl_enctype = MFR_IFL_KIND;
	l->ifl_snmp = msg->iflm_snmp_index.iflx_index;
	// The counters are part of the same allocation, so they live exactly as long as the unit.
	l->ifl_counters = k->ml_counters;
	k->ml_mtu = wan_ifd_mtu(d);
	k->ml_bandwidth = msg->iflm_bandwidth != 0 ? msg->iflm_bandwidth : d->ifd_speed;
	// The protocol state and the callout are set up before the attach, since an attached unit can
	// be found by others. No timer has been started yet, so a failed attach has only memory to
	// give back.
	mfr_bl_init(&k->ml_bl, mfr_link_env(), k);
	k->ml_bl.last_flags = d->ifd_ifflags;
	callout_init(&k->ml_timer, 0);
	if (int e = ifl_attach(d, l, msg->iflm_index.iflx_index)) {
		free_link(k);
		return e;
	}
	mfr_q_init();
	*out = l;
	return 0;
}

int
unit_change(ifl *l, const ifl_msg *msg, uint32_t flags)
{
	mfr_link *k = mfr_link_of(l);
	uint32_t changed = 0;
	if (standby()) {
		// Without a bundle name there is nothing to join. The join's result is dropped, so the
		// unit change succeeds even while the bundle is absent or the link is already in it.
		if (k->ml_bname != nullptr) {
			replica_index(k);
			(void)mfr_bl_link_op(k, 1);
		}
		// Only bits inside the mask are compared and replaced. Bit 0x20 lies outside it, so a unit
		// that has it keeps it whatever the request carries.
		if ((l->ifl_flags & MFR_BL_FLAGS_STANDBY) != flags) {
			l->ifl_flags = (l->ifl_flags & ~MFR_BL_FLAGS_STANDBY) | flags;
			mfrlip_replicated_up_down(&k->ml_bl, l->ifl_flags);
			changed |= 1;
		}
	} else {
		// The bit is flipped only when it differs: a current 0x4 against a requested 0 gives a
		// difference of 0x4, and the flip clears it.
		if ((l->ifl_flags ^ flags) & MFR_IFL_ADMIN) {
			l->ifl_flags ^= MFR_IFL_ADMIN;
			changed |= 1;
		}
		// The flag changes before the event is raised because the protocol reads the unit's flags
		// through link_env. A request that repeats the present state raises no event.
		if ((flags & MFR_IFL_DOWN) && !(l->ifl_flags & MFR_IFL_DOWN)) {
			l->ifl_flags |= MFR_IFL_DOWN;
			mfrlip_ev_bl_deact(&k->ml_bl, false);
			changed |= 1;
		} else if (!(flags & MFR_IFL_DOWN) && (l->ifl_flags & MFR_IFL_DOWN)) {
			l->ifl_flags &= ~MFR_IFL_DOWN;
			mfrlip_ev_bl_act(&k->ml_bl);
			changed |= 1;
		}
	}
	const uint32_t snmp = msg->iflm_snmp_index.iflx_index;
	// An index of 0 in the request means keep the present one.
	if (snmp != 0 && snmp != l->ifl_snmp) {
		l->ifl_snmp = snmp;
		changed |= 0x20;
	}
	// A request without a bandwidth returns the unit to the device's speed. A unit set to 64000 on
	// a device of speed 2048000 goes to 2048000 and reports 0x40.
	const uint64_t bw = msg->iflm_bandwidth != 0 ? msg->iflm_bandwidth : l->ifl_ifd->ifd_speed;
	if (bw != k->ml_bandwidth) {
		k->ml_bandwidth = bw;
		changed |= 0x40;
	}
	ifl_change(l, changed);
	return 0;
}

int
unit_delete(ifl *l)
{
	// The family must go first: its deletion removes the name-tree entry that refers to this unit.
	if (l->ifl_families != nullptr)
		return EISCONN;
	mfr_link *k = mfr_link_of(l);
	ifd *d = l->ifl_ifd;
	d->ifd_ifflags &= ~MFR_IFD_LOOPED;
	if (k->ml_bl.bl_lflags & MFR_BL_JOINED)
		(void)mfr_bl_link_op(k, 3);
	mfrlip_stop_timers(&k->ml_bl);
	// Waits for a timer_fire already running, which uses the link; freeing the link before this
	// could leave the handler on freed memory.
	callout_drain(&k->ml_timer);
	ifl_detach(l);
	free_link(k);
	return 0;
}

// Also used on a family only partly built. The bundle name is left alone, as it belongs to the
// link.
void
family_free(mfr_link_iff *mf)
{
	free(mf->mf_lladdr, M_IFFAMILY);
	free(mf, M_IFFAMILY);
}

// The address record: byte 0 its length, 8 the type, 9 the name's
// length, 10 the address's, the name from 12, the address after it.
bool
lladdr_ok(const uint8_t *a, uint32_t len)
{
	// The length test comes first so that bytes 0, 8 and 9 can be read. The whole 17-byte name
	// option must lie inside the record: with a 6-character name it needs 12 + 6 + 17 = 35 bytes,
	// so a record of 34 is refused.
	return len > 16 && a[0] > 16 && a[0] <= len && a[8] == MFR_SDL_TYPE &&
	    12u + a[9] + MFR_BNAME_LEN <= a[0];
}

int
family_add(mfr_link *k, const iff_req *r, void *filter, iff **out)
{
	auto *mf = static_cast<mfr_link_iff *>(malloc(sizeof(mfr_link_iff), M_IFFAMILY,
	    M_NOWAIT | M_ZERO));
	if (mf == nullptr)
		return ENOMEM;
	iff *f = &mf->mf_iff;
	f->iff_proc = &mfr_bl_procs;
	f->iff_flags = r->flags;
	f->iff_af = MFR_AF;
	f->iff_filterword = -1;
	const uint8_t *a = r->lladdr;
	// The record's own length byte sizes the copy; mfr_bl_iffconfig has already checked it against
	// the request's length.
	mf->mf_lladdr = static_cast<uint8_t *>(malloc(a[0], M_IFFAMILY, M_NOWAIT));
	// A buffer left on the link by an earlier failed add is reused; if no family ever succeeds,
	// free_link releases it with the unit.
	if (k->ml_bname == nullptr)
		k->ml_bname = static_cast<uint8_t *>(malloc(MFR_BNAME_LEN, M_IFFAMILY, M_NOWAIT | M_ZERO));
	if (mf->mf_lladdr == nullptr || k->ml_bname == nullptr) {
		family_free(mf);
		return ENOMEM;
	}
	if (int e = iff_attach(&k->ml_ifl, f)) {
		family_free(mf);
		return e;
	}
	(void)iff_copy_filter(f, static_cast<const uint8_t *>(filter));
	memcpy(mf->mf_lladdr, a, a[0]);
	// The option follows the device name in the record. It is copied only after the attach, so a
	// refused attach leaves the link's name as it was.
	memcpy(k->ml_bname, a + 12 + a[9], MFR_BNAME_LEN);
	k->ml_bl.bundle_name = k->ml_bname;
	// Has to precede the tree insertion, which takes its key from the bid written here.
	set_ids(k);
	if (ml_handle_bundle_ifl_patricia_op(bundle_key(k), &k->ml_ifl, 1) != 1) {
		iff_detach(f);
		family_free(mf);
		k->ml_bl.bundle_name = nullptr;
		return ENOSPC;
	}
	// The index comes before the join, since a standby's join does nothing while link_index is
	// negative. The join's result is ignored: a missing bundle does not undo the family.
	if (standby())
		replica_index(k);
	(void)mfr_bl_link_op(k, 1);
	// Started after the join, which copies the bundle's hello, ack and retry values into the link.
	mfrlip_start(&k->ml_bl);
	mfrlip_replicated_up_down(&k->ml_bl, k->ml_ifl.ifl_flags);
	*out = f;
	return 0;
}

void
family_delete(mfr_link *k, iff *f)
{
	// The leave must precede freeing the name: mfr_bl_link_op returns ENXIO for a link without
	// one, and the bundle's slot would stay taken.
	if (k->ml_bl.bl_lflags & MFR_BL_JOINED)
		(void)mfr_bl_link_op(k, 3);
	if (k->ml_bname != nullptr) {
		(void)ml_handle_bundle_ifl_patricia_op(bundle_key(k), &k->ml_ifl, 3);
		free(k->ml_bname, M_IFFAMILY);
		k->ml_bname = nullptr;
		k->ml_bl.bundle_name = nullptr;
	}
	mfrlip_stop_timers(&k->ml_bl);
	iff_detach(f);
	family_free(reinterpret_cast<mfr_link_iff *>(f));
}

} // namespace

// The device's iflconfig method serves as the type test, and the cast holds because ml_ifl is the
// first member of mfr_link.
mfr_link *
mfr_link_of(const ifl *l)
{
	if (l == nullptr || l->ifl_ifd == nullptr || l->ifl_ifd->ifd_m.iflconfig != mfr_bl_iflconfig)
		return nullptr;
	return reinterpret_cast<mfr_link *>(const_cast<ifl *>(l));
}

mfr_link *
mfr_link_of(const ifd *d)
{
	if (d == nullptr || d->ifd_m.iflconfig != mfr_bl_iflconfig)
		return nullptr;
	return mfr_link_of(ifl_find(const_cast<ifd *>(d), 0));
}

// Must run before the device's unit is used as a member, as mfr_link_of recognizes the device by
// the method set here.
void
mfr_bl_install(ifd *d)
{
	d->ifd_m.iflconfig = mfr_bl_iflconfig;
	d->ifd_m.iffconfig = mfr_bl_iffconfig;
	d->ifd_m.linfo = mfr_bl_linfo;
	d->ifd_input = mfr_bl_input;
}

int
mfr_bl_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	auto *msg = static_cast<const ifl_msg *>(rq);
	// The default answer is the unit passed in, or null for a delete. An add overwrites it with
	// the new unit, or with null when it fails.
	if (out != nullptr)
		*out = op == 3 ? nullptr : l;
	if (mfr_debug_flags & MFR_DBG_CFG)
		kern_log(LOG_DEBUG, "%s: %s: op= %d linkifl=%s ifl_index=0x%x ifl_subunit=0x%x ifd=%x "
		    "sub: %d; flags: 0x%04x, curr: 0x%04x\n", d->ifd_name, "mfr_bl_iflconfig", op,
		    ifl_name(l), l != nullptr ? l->ifl_index : 0xdead, l != nullptr ? l->ifl_unit : 0xdead,
		    unsigned(d->ifd_index), msg != nullptr ? int(msg->iflm_unit) : 0xdead,
		    msg != nullptr ? msg->iflm_flags : 0xdead, l != nullptr ? l->ifl_flags : 0xdead);
	// A delete needs no message; the other operations need one that names unit 0.
	if (d->ifd_encaps != IFML_MFR || (op != 3 && (msg == nullptr || msg->iflm_unit != 0)))
		return EINVAL;
	const uint32_t flags = msg != nullptr ?
	    msg->iflm_flags & (standby() ? MFR_BL_FLAGS_STANDBY : MFR_BL_FLAGS) : 0;
	switch (op) {
	case 1: {
		ifl *n = nullptr;
		const int e = unit_add(d, msg, flags, &n);
		if (out != nullptr)
			*out = n;
		return e;
	}
	case 2:
		return l != nullptr && mfr_link_of(l) != nullptr ? unit_change(l, msg, flags) : EINVAL;
	case 3:
		return l != nullptr && mfr_link_of(l) != nullptr ? unit_delete(l) : ENOENT;
	}
	return 0;
}

int
mfr_bl_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *filter)
{
	const auto *r = static_cast<const iff_req *>(rq);
	if (out != nullptr)
		*out = nullptr;
	mfr_link *k = mfr_link_of(l);
	if (k == nullptr)
		return EINVAL;
	// An existing family decides over the request, so a delete can come without a request.
	const uint8_t af = f != nullptr ? f->iff_af : r != nullptr ? r->af : 0;
	if (af != MFR_AF)
		return EPFNOSUPPORT;
	ifd *d = l->ifl_ifd;
	if (op == 1 || op == 2) {
		if (r == nullptr || r->lladdr == nullptr || r->lladdr_len == 0)
			return EINVAL;
		// family_add reads the record without further checks and depends on this one.
		if (!lladdr_ok(r->lladdr, r->lladdr_len)) {
			kern_log(LOG_WARNING, "%s: sdl address length %d is invalid\n", d->ifd_name,
			    r->lladdr_len > 10 ? int(r->lladdr[10]) : 0);
			return EINVAL;
		}
	}
	if (mfr_debug_flags & MFR_DBG_CFG)
		kern_log(LOG_DEBUG, "%s: %s: op= %d iff af=%u ifl_index=0x%x ifl_subunit=0x%x "
		    "sdl_type=%x sdl_len=%x\n", d->ifd_name, "mfr_bl_iffconfig", op,
		    f != nullptr ? unsigned(f->iff_af) : 0u, l->ifl_index, l->ifl_unit,
		    r != nullptr && r->lladdr != nullptr ? r->lladdr[8] : 0xdead,
		    r != nullptr && r->lladdr != nullptr ? r->lladdr[10] : 0xdead);
	switch (op) {
	case 1:
		if (l->ifl_families != nullptr)
			return EEXIST;
		return family_add(k, r, filter, out);
	case 2:
		if (f == nullptr)
			return EINVAL;
		// A change keeps the stored address and bundle name. What it does is let a standby take up
		// a new index, join again and follow the unit's flags.
		if (standby() && k->ml_bname != nullptr) {
			replica_index(k);
			(void)mfr_bl_link_op(k, 1);
			mfrlip_replicated_up_down(&k->ml_bl, l->ifl_flags);
		}
		*out = f;
		return 0;
	case 3:
		if (f == nullptr)
			return ENOENT;
		family_delete(k, f);
		return 0;
	}
	return EINVAL;
}

} // namespace kernel
