// PPP units as members of multilink PPP bundles.

#include "netwan/if_mlppp.h"

#include "net/if_gen.h"
#include "net/rnh/rnh.h"

#include "net/if_var.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_uppp.h"
#include "netwan/if_wan.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

void (*ml_dialer_state_hook)(ifl *bundle, int op);

namespace {

// A multilink dialer's bundle is connected while it has member links: the
// first one joining marks it connected, the last one leaving resets it.
int
member_link_op(ml_bundle *b, ifl *link, int op)
{
	// The presence test sits on opposite sides of ml_link_op. On an add it must run first, since
	// afterwards the new link would itself count; on a delete it must run last, to see whether a
	// link remains.
	ifl *bundle = b->mb_ifl;
	void (*dialer)(ifl *, int) = bundle != nullptr ? ml_dialer_state_hook : nullptr;
	if (op == ML_OP_ADD && dialer != nullptr && !ml_link_present(b))
		dialer(bundle, 1);
	const int error = ml_link_op(b, link->ifl_index, op);
	if (op == ML_OP_DELETE && error == 0 && dialer != nullptr && !ml_link_present(b))
		dialer(bundle, 2);
	return error;
}

constexpr uint8_t ML_BUNDLE_MLPPP = 15;
// A mask tested against both unit flags and device flags; one of the three bits is enough to count
// as down.
constexpr uint32_t DEV_DOWN_FLAGS = 0x1 | 0x2 | 0x8;
constexpr uint32_t IFD_REDUNDANT_UP = 0x10000;

// Gives the name only when its length is 1 to ML_NAME_MAX, and null for a null record, so callers
// need no check of their own. The name is counted by mbn_len; print it with %.*s.
const ml_bundle_name *
name_of(const sppp *sp)
{
	auto *n = static_cast<const ml_bundle_name *>(sp != nullptr ? sp->pp_bundle_name : nullptr);
	return n != nullptr && n->mbn_len != 0 && n->mbn_len <= ML_NAME_MAX ? n : nullptr;
}

const char *
dev_name(const ifl *l)
{
	return l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "?";
}

// The unit's PPP record and the MLPPP bundle it names: 0, 6, 2 or 22.
int
bundle_named(ifl *link, sppp **spp, ml_bundle **bp, const ml_bundle_name **np)
{
	sppp *sp = sppp_of(link->ifl_index);
	const ml_bundle_name *n = name_of(sp);
	if (n == nullptr)
		return ENXIO;
	ifl *bl = ifunit(n->mbn_name, n->mbn_len);
	if (bl == nullptr)
		return ENOENT;
	// ml_bundle_of is a function pointer that may still be null; a unit found by name then gives
	// the same EINVAL as one that is no MLPPP bundle. The three outputs are written only on
	// success.
	ml_bundle *b = ml_bundle_of != nullptr ? ml_bundle_of(bl) : nullptr;
	if (b == nullptr || b->mb_kind != ML_BUNDLE_MLPPP)
		return EINVAL;
	*spp = sp;
	*bp = b;
	*np = n;
	return 0;
}

// Climbs to the topmost controller and reads the presence bit there; the bits of the devices on
// the way are not consulted. A null device counts as absent.
bool
hw_present(const ifd *d)
{
	while (d != nullptr && d->ifd_controller != nullptr)
		d = d->ifd_controller;
	return d != nullptr && (d->ifd_hwstate & IFD_HW_PRESENT) != 0;
}

} // namespace

bool
mlppp_member_of(uint32_t link, ml_member *out)
{
	ifl *l = ifl_by_index(link);
	sppp *sp = sppp_of(link);
	if (l == nullptr)
		return false;
	// When the function returns true for a unit without a bundle name, the unit and its
	// encapsulation are the only fields written. The others keep what the caller put there, so
	// they should be set beforehand.
	out->mm_ifl = l;
	out->mm_encaps = l->ifl_encaps;
	if (sp == nullptr || name_of(sp) == nullptr)
		return true;	// a unit, but no member this layer knows
	out->mm_kind = ML_MEMBER_MLPPP;
	out->mm_lindex = sp->pp_linkidx;
	out->mm_nhidx = sp->pp_linknh;
	out->mm_up = (sp->pp_lflags & PP_BUNDLE_UP) != 0;
	out->mm_bundled = (sp->pp_lflags & PP_BUNDLED) != 0;
	out->mm_comp_dev = name_of(sp)->mbn_comp_dev != 0;
	out->mm_dev_mtu = wan_ifd_mtu(l->ifl_ifd);
	out->mm_ka_interval = sp->pp_interval;
	out->mm_ka_down = sp->pp_downcount;
	out->mm_hw_present = hw_present(l->ifl_ifd);
	out->mm_bundle = uppp_ifl_get_mlppp_bundle(l);
	return true;
}

namespace {

constexpr uint8_t ENC_ML_ATM = 55;

bool
static_bundle(const ml_bundle *b, const ifl *link)
{
	return b->mb_kind == ML_BUNDLE_MLPPP && link->ifl_encaps != ENC_ML_ATM &&
	    (b->mb_porttype == 64 || b->mb_porttype == 73 || b->mb_porttype == 79);
}

void
static_add(ml_bundle *b, ifl *link, sppp *sp)
{
	const bool replicated = ml_replicated();
	if (replicated && sp->pp_linknh == 0)
		return;	// the next hop arrives with a later request
	// The link index must have been assigned already, since it selects both the next-hop entry and
	// the slot. An index of -1, the mark for none, ends here with nothing held.
	if (sp->pp_linkidx < 0 || sp->pp_linkidx >= b->mb_links)
		return;
	const int idx = sp->pp_linkidx;
	uint32_t nhidx = 0;
	int16_t li = -1;
	(void)ml_get_link_failover_params_from_ifl(link->ifl_index, &nhidx, &li);
	rnh *nh = b->mb_link_nh[idx];
	// The next hop belongs to the slot, not to the link: the first holder allocates it and a later
	// one at the same index adds a reference. A replicated system asks for the index it was given;
	// otherwise 0 is passed.
	if (nh == nullptr) {
		nh = rnh_alloc2(sizeof(rnh), replicated ? nhidx : 0, 0);
		if (nh == nullptr) {
			kern_log(LOG_CRIT, "%s:Link Nexthop allocation failed\n", __func__);
			return;
		}
		rnh_attach(nh);
		b->mb_link_nh[idx] = nh;
		b->mb_slots[idx].mls_nhidx = nh->rnh_index;
	}
	// Marks the reference this link owns. ml_handle_static_bundling ignores a second add while it
	// is set, and uppp_link_op leaves the table entry for static_delete to remove.
	sp->pp_lflags |= PP_NH_HELD;
	sp->pp_linknh = nh->rnh_index;
	kern_log(LOG_DEBUG, "INCR: %s: index %d, refcnt %d\n", dev_name(link), idx,
	    int(nh->rnh_refcnt));
	if (nh->rnh_refcnt == 0)
		rnh_firstref(nh);
	nh->rnh_refcnt++;
	(void)member_link_op(b, link, ML_OP_ADD);
	const ifd *d = link->ifl_ifd;
	if (replicated && !(link->ifl_flags & DEV_DOWN_FLAGS) &&
	    !(d != nullptr && (d->ifd_ifflags & DEV_DOWN_FLAGS)))
		(void)uppp_link_op(link, ML_OP_ADD);
}

void
static_delete(ml_bundle *b, ifl *link, sppp *sp)
{
	const int idx = sp->pp_linkidx;
	// The bound is the size of the table, not mb_links as in static_add, so a link whose index
	// lies beyond the current mb_links can still give its next hop back.
	if (idx < 0 || idx >= ML_MAX_LINKS)
		return;
	if (rnh *nh = b->mb_link_nh[idx]) {
		// A count of 2 drops to 1 and the next hop stays for the other holder; a count of 1 drops
		// to 0 and the block below frees it. A count already at 0 is not lowered further.
		if (nh->rnh_refcnt != 0) {
			kern_log(LOG_DEBUG, "DECR %s: index %d, refcnt %d\n", dev_name(link), idx,
			    int(nh->rnh_refcnt));
			nh->rnh_refcnt--;
		}
		if (nh->rnh_refcnt == 0) {
			kern_log(LOG_DEBUG, "%s: Freed rnh[%d] with %d\n", dev_name(link), idx,
			    int(nh->rnh_index));
			rnh_free(nh);
			b->mb_link_nh[idx] = nullptr;
			b->mb_slots[idx].mls_nhidx = 0;
			// A retained index is released together with its next hop. For index 10 the byte is 10
			// / 8 = 1 and the bit 10 % 8 = 2, so the mask 0xfb clears that bit and keeps its
			// neighbours.
			if (b->mb_slots[idx].mls_retained && b->mb_lids != nullptr) {
				b->mb_slots[idx].mls_retained = 0;
				b->mb_lids[idx / 8] &= uint8_t(~(1 << (idx % 8)));
			}
		}
	}
	(void)member_link_op(b, link, ML_OP_DELETE);
	sp->pp_lflags &= uint8_t(~PP_NH_HELD);
	sp->pp_linkidx = -1;
	sp->pp_linknh = 0;
}

} // namespace

void
ml_handle_static_bundling(ml_bundle *b, ifl *link, int op)
{
	sppp *sp = link != nullptr ? sppp_of(link->ifl_index) : nullptr;
	if (sp == nullptr)
		return;
	if (b == nullptr && (b = uppp_ifl_get_mlppp_bundle(link)) == nullptr)
		return;
	if (!static_bundle(b, link))
		return;
	if (ml_debug(ML_DEBUG_MSGS))
		kern_log(LOG_DEBUG, "%s: op %d, ifl %s.%d, sp_ifd %s, pp_lflags 0x%x lindex %d\n",
		    __func__, op, dev_name(link), int(link->ifl_unit), dev_name(link), sp->pp_lflags,
		    sp->pp_linkidx);
	// PP_NH_HELD makes repeated calls harmless: an add is acted on only while the flag is clear, a
	// delete only while it is set, so one link holds at most one reference.
	if (op == ML_OP_ADD && !(sp->pp_lflags & PP_NH_HELD))
		static_add(b, link, sp);
	else if (op == ML_OP_DELETE && (sp->pp_lflags & PP_NH_HELD))
		static_delete(b, link, sp);
}

void
ml_detach_bundle_from_links(ml_bundle *b)
{
	for (const ml_link_slot &s : b->mb_slots)
		if (ifl *l = s.mls_ifl != 0 ? ifl_by_index(s.mls_ifl) : nullptr)
			ml_handle_static_bundling(b, l, ML_OP_DELETE);
}

int
mlppp_add_links_to_bundle(const ifd *d, ifl *bundle, ml_bundle *b, int op)
{
	char name[ML_NAME_MAX + 2];
	int n = snprintf(name, sizeof(name), "%s.%u", d->ifd_name, bundle->ifl_unit);
	// snprintf returns the length it wanted to write, so this test also catches a name that was
	// cut off. The string must match the key mlppp_member_family filed the waiting units under:
	// device name, dot, unit number.
	if (n < 0 || n > ML_NAME_MAX)
		return 0;	// no member can name it
	ml_pending *p = ml_get_bundle_from_name(name);
	if (p == nullptr)
		return 0;
	int done = 0;
	for (ifl *l : p->mp_links) {
		sppp *sp = l != nullptr && l->ifl_index != 0 ? sppp_of(l->ifl_index) : nullptr;
		uint8_t held;
		// On an add, a link that already has an index in this bundle is passed over and not
		// counted, so calling again for the same bundle does not index it twice.
		if (sp == nullptr || name_of(sp) == nullptr ||
		    (op == ML_OP_ADD && ml_get_lindex(b, l->ifl_index, &held) == 0))
			continue;
		// The index is written into the PPP record here, and static_add reads it from there, so
		// static bundling has to come after this call and only when it succeeded.
		if (ml_link_bitstring_op(b, l->ifl_index, op, &sp->pp_linkidx, 0) == 0) {
			done++;
			if (op == ML_OP_ADD)
				ml_handle_static_bundling(b, l, ML_OP_ADD);
		}
	}
	return done;
}

int
mlppp_linkup_count(const ml_bundle *b)
{
	int n = 0;
	for (const ml_link_slot &s : b->mb_slots) {
		sppp *sp = s.mls_ifl != 0 ? sppp_of(s.mls_ifl) : nullptr;
		if (sp != nullptr && (sp->pp_lflags & PP_BUNDLE_UP))
			n++;
	}
	return n;
}

ml_bundle *
uppp_ifl_get_mlppp_bundle(ifl *link)
{
	sppp *sp;
	ml_bundle *b;
	const ml_bundle_name *n;
	return link != nullptr && bundle_named(link, &sp, &b, &n) == 0 ? b : nullptr;
}

// Joins or leaves the bundle named in the unit's PPP record. Links under static bundling
// (PP_NH_HELD) take an early return in both directions, because their table entry is managed by
// static_add and static_delete.
int
uppp_link_op(ifl *link, int op)
{
	if (op != ML_OP_ADD && op != ML_OP_DELETE)
		return EOPNOTSUPP;
	sppp *sp;
	ml_bundle *b;
	const ml_bundle_name *n;
	int error = bundle_named(link, &sp, &b, &n);
	if (error != 0)
		return error;
	if (op == ML_OP_ADD) {
		if (sp->pp_lflags & PP_NH_HELD)
			return 0;	// static bundling put it in the table already
		error = member_link_op(b, link, ML_OP_ADD);
		if (error != 0) {
			kern_log(LOG_CRIT, "[%s] %s.%u: error %d <%s> adding link to %.*s\n", "mlppp",
			    dev_name(link), link->ifl_unit, error, ml_errtext(error), int(n->mbn_len),
			    n->mbn_name);
			return error;
		}
		kern_log(LOG_WARNING, "[%s] %s.%u joins %.*s\n", "mlppp", dev_name(link), link->ifl_unit,
		    int(n->mbn_len), n->mbn_name);
		// Set only after the join succeeded. uppp_linkstate_op ignores a link without this flag,
		// so a failed join cannot be brought up in the bundle.
		sp->pp_lflags |= PP_BUNDLED;
		return 0;
	}
	if (sp->pp_lflags & PP_BUNDLED) {
		// Must run before the flags are cleared: uppp_linkstate_op returns at once for a link that
		// is not both PP_BUNDLED and PP_BUNDLE_UP, and the down would not be reported.
		if ((sp->pp_lflags & (PP_NH_HELD | PP_BUNDLE_UP)) == (PP_NH_HELD | PP_BUNDLE_UP))
			(void)uppp_linkstate_op(link, 1);
		sp->pp_lflags &= uint8_t(~(PP_BUNDLED | PP_BUNDLE_UP));
		kern_log(LOG_WARNING, "[%s] %s.%u leaves %.*s\n", "mlppp", dev_name(link), link->ifl_unit,
		    int(n->mbn_len), n->mbn_name);
	}
	// The leaving link lost PP_BUNDLE_UP just above, so it is not counted. With no member up, the
	// remote MRRU is forgotten first and then applied, which puts the families back to their
	// configured MTUs.
	if (mlppp_linkup_count(b) == 0) {
		mlppp_reset_remote_mrru(b);
		mlppp_apply_remote_mrru(b);
	}
	if (sp->pp_lflags & PP_NH_HELD)
		return 0;
	error = member_link_op(b, link, ML_OP_DELETE);
	if (error != 0)
		kern_log(LOG_CRIT, "[%s] %s.%u: error %d <%s> deleting link from %.*s\n", "mlppp",
		    dev_name(link), link->ifl_unit, error, ml_errtext(error), int(n->mbn_len), n->mbn_name);
	sp->pp_linknh = 0;
	return error;
}

int
uppp_linkstate_op(ifl *link, int down)
{
	sppp *sp = sppp_of(link->ifl_index);
	const ml_bundle_name *n = name_of(sp);
	if (n == nullptr || !(sp->pp_lflags & PP_BUNDLED))
		return 0;
	if (!down) {
		if (sp->pp_lflags & PP_BUNDLE_UP)
			return 0;
		const ifd *d = link->ifl_ifd;
		// A device with a down flag normally keeps its link from coming up. The exception needs
		// both a redundancy record on the unit and IFD_REDUNDANT_UP on the device.
		if (d != nullptr && (d->ifd_ifflags & DEV_DOWN_FLAGS)) {
			if (link->ifl_redundancy == nullptr || !(d->ifd_ifflags & IFD_REDUNDANT_UP))
				return 0;
			kern_log(LOG_DEBUG, "%s: Bring up the redundant link %s.%u of %.*s\n",
			    "uppp_linkstate_op", dev_name(link), link->ifl_unit, int(n->mbn_len), n->mbn_name);
		}
	} else if (!(sp->pp_lflags & PP_BUNDLE_UP)) {
		return 0;
	}
	ifl *bl = ifunit(n->mbn_name, n->mbn_len);
	ml_bundle *b = bl != nullptr && ml_bundle_of != nullptr ? ml_bundle_of(bl) : nullptr;
	if (b == nullptr)
		return 0;
	// The flag changes before the multilink layer is called, so a member view taken during the
	// call shows the new state. On an error the old flags return, and a retry is not mistaken for
	// a change already made.
	uint8_t saved = sp->pp_lflags;
	if (down)
		sp->pp_lflags &= uint8_t(~PP_BUNDLE_UP);
	else
		sp->pp_lflags |= PP_BUNDLE_UP;
	int error = ml_linkstate_op(b, link->ifl_index, down ? ML_LINK_DOWN : ML_LINK_UP);
	const char *what = down ? "down" : "up";
	if (error != 0) {
		sp->pp_lflags = saved;
		kern_log(LOG_CRIT, "[%s] %s.%u: error %d <%s> bringing %.*s %s\n", "mlppp", dev_name(link),
		    link->ifl_unit, error, ml_errtext(error), int(n->mbn_len), n->mbn_name, what);
		return error;
	}
	kern_log(LOG_WARNING, "[%s] %s.%u of %.*s is %s\n", "mlppp", dev_name(link), link->ifl_unit,
	    int(n->mbn_len), n->mbn_name, what);
	return 0;
}

int
mlppp_set_remote_mrru(ml_bundle *b, uint16_t mrru)
{
	// Zero stands for no MRRU known. The first value set holds until mlppp_reset_remote_mrru:
	// after 1500, another 1500 returns 0 and 1400 returns 1 with the bundle unchanged.
	if (b->mb_remote_mrru != 0) {
		if (b->mb_remote_mrru != mrru) {
			kern_log(LOG_DEBUG, "[%s] remote MRRU mismatch for %s.%d, rcvd=%d, current=%d\n",
			    "mlppp", ml_bundle_dev(b), ml_bundle_unit(b), mrru, b->mb_remote_mrru);
			return 1;
		}
		kern_log(LOG_DEBUG, "[%s] remote MRRU (%d) unchanged for %s.%d\n", "mlppp", mrru,
		    ml_bundle_dev(b), ml_bundle_unit(b));
		return 0;
	}
	kern_log(LOG_DEBUG, "[%s] receive remote MRRU(%d) for %s.%d\n", "mlppp", mrru, ml_bundle_dev(b),
	    ml_bundle_unit(b));
	b->mb_remote_mrru = mrru;
	b->mb_link_mtu = uint32_t(mrru) + 4;
	mlppp_apply_remote_mrru(b);
	return 0;
}

// Clears the value alone. The families keep their present MTUs until mlppp_apply_remote_mrru runs,
// as uppp_link_op has it do right after.
void
mlppp_reset_remote_mrru(ml_bundle *b)
{
	b->mb_remote_mrru = 0;
	kern_log(LOG_DEBUG, "[%s] %s.%d reset remote MRRU to N/A\n", "mlppp", ml_bundle_dev(b),
	    ml_bundle_unit(b));
}

void
mlppp_apply_remote_mrru(ml_bundle *b)
{
	iff *families = b->mb_ifl != nullptr ? b->mb_ifl->ifl_families : nullptr;
	const uint32_t r = b->mb_remote_mrru;
	if (r == 0) {
		if (families == nullptr)
			return;
		kern_log(LOG_DEBUG, "[%s] reset %s.%d family MTUs to configured value\n", "mlppp",
		    ml_bundle_dev(b), ml_bundle_unit(b));
		for (iff *f = families; f != nullptr; f = f->iff_next) {
			f->iff_mtu = ml_family_cfg_mtu(b, f);
			f->iff_flags &= ~ML_IFF_MTU_REDUCED;
		}
		return;
	}
	if (families == nullptr) {
		b->mb_link_mtu = uint32_t(mlppp_getmrru(b)) + 4;
		return;
	}
	for (iff *f = families; f != nullptr; f = f->iff_next) {
		const char *name = f->iff_af == 2 ? "INET" : f->iff_af == 7 ? "ISO" :
		    f->iff_af == 28 ? "INET6" : f->iff_af == 37 ? "MPLS" : nullptr;
		// Families outside these four are left as they are, though the reset branch above covers
		// the whole list.
		if (name == nullptr)
			continue;
		// MPLS carries its label stack within the MRRU.
		const uint32_t carried = f->iff_af == 37 ? (r > 12 ? r - 12 : 0) : r;
		const uint32_t cfg = ml_family_cfg_mtu(b, f);
		// With an MRRU of 1500 and configured MTUs of 1500, INET keeps 1500 unmarked, as 1500 is
		// not below 1500, while MPLS gets 1488 and is marked reduced. An MRRU of 12 or less gives
		// MPLS 0 instead of wrapping around.
		if (carried < cfg) {
			f->iff_mtu = carried;
			f->iff_flags |= ML_IFF_MTU_REDUCED;
		} else {
			f->iff_mtu = cfg;
			f->iff_flags &= ~ML_IFF_MTU_REDUCED;
		}
		kern_log(LOG_DEBUG, "[%s] %s.%d %s family iff_mtu=%d (iff_cfg_mtu=%d)\n", "mlppp",
		    ml_bundle_dev(b), ml_bundle_unit(b), name, int(f->iff_mtu), int(cfg));
	}
}

int
mlppp_update_remote_mrru(ml_bundle *b)
{
	// Slot order decides: the first member with a name and a nonzero MRRU ends the search, and
	// later members are not compared. A 1 from here means the bundle already holds a different
	// value.
	for (const ml_link_slot &s : b->mb_slots) {
		sppp *sp = s.mls_ifl != 0 ? sppp_of(s.mls_ifl) : nullptr;
		if (sp != nullptr && name_of(sp) != nullptr && sp->pp_mrru != 0)
			return mlppp_set_remote_mrru(b, sp->pp_mrru);
	}
	return 0;
}

} // namespace kernel
