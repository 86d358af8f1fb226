// Redundant lsq devices, their module and the redundant-lsq family
// (ls_rlsq_ifd.h).

#include "netwan/ls/ls_rlsq_ifd.h"

#include "idl/ifdev_idl.h"
#include "net/if_fambind.h"
#include "net/ml/if_mlops.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netwan/if_wan.h"
#include "netwan/ls/ls_bid.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_ifd.h"
#include "netwan/ls/ls_module.h"
#include "netwan/ls/ls_rlsq_dev.h"
#include "netl2/if_agg_bundle.h"
#include "netwan/ls/ls_stat_store.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The family record of a child bundle unit. The redundant bundle it
// joined is the unit's bundle record's parent, which goes with that
// bundle: the family never holds it itself.
struct rlsq_family {
	// Must stay the first member: family_of casts the iff pointer back to the whole record, and
	// iff_attach and iff_detach are handed only this part.
	iff rf_iff;
	uint8_t rf_slot;		// 0 primary, 1 secondary
	rlsq_redundancy rf_rec;
	uint8_t *rf_sdl;		// a copy of the whole address
};

// Empty, but its address is the tag by which family_of tells this family's records from others.
const iff_procs rlsq_procs = {};

rlsq_family *
family_of(iff *f)
{
	return f != nullptr && f->iff_proc == &rlsq_procs ? reinterpret_cast<rlsq_family *>(f) :
	    nullptr;
}

// Shared by both link types: adds the WAN device, gives it a redundancy record, then swaps in the
// redundant device's methods. The record comes first because if_pfe_rlsq_devinfo and
// if_pfe_rlsq_ttp_output look it up. If it cannot be made, the device gets op 3 through the
// ifdconfig it had before the swap, and *out is left unwritten.
int
make(int op, int namelen, const char *name, const void *rq, ifd **out, uint8_t link)
{
	ifd *d = nullptr;
	if (int e = if_wan_ifd_add(nullptr, op, namelen, name, rq, &d))
		return e;
	if (int e = ls_rlsq_attach(d)) {
		kern_log(LOG_ERR, link == RLSQ_LINK_MFR ?
		    "rlsq_ifd_mfr_add: Failed to add ifd, no memory\n" :
		    "rlsq_ifd_mlp_add: Failed to add ifd, no memory\n");
		(void)d->ifd_m.ifdconfig(d, 3, nullptr);
		return e;
	}
	d->ifd_encaps = link;
	d->ifd_minlinks = 1;
	d->ifd_m.ifdconfig = rlsq_ifdconfig;
	d->ifd_m.pfe_iflconfig = if_pfe_rlsq_iflconfig;
	d->ifd_m.devinfo = if_pfe_rlsq_devinfo;
	d->ifd_m.output = if_pfe_rlsq_ttp_output;
	d->ifd_m.ifdupdate = if_pfe_rlsq_ifdupdate;
	// No PIC holds the pseudo device's bundles: an engine hears of them
	// through the child bundles, each replayed by its own unit's update.
	d->ifd_m.iflupdate = nullptr;
	ls_stat_ifd_attach(d);
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, link == RLSQ_LINK_MFR ?
		    "rlsq_ifd_mfr_add: Added pseudo-nic %d,pic %d, port %d, chan %d, type %d(%s)\n" :
		    "rlsq_ifd_mlp_add: Added pseudo-nic %d,pic %d, port %d, chan %d, type %d(%s)\n",
		    int(d->ifd_fpc), int(d->ifd_picslot), int(d->ifd_port), 0,
		    int(d->ifd_type), "rlsq");
	*out = d;
	return 0;
}

bool
replicated()
{
	return ml_replicated();
}

// The address must be there, of the redundancy type, longer than 14
// bytes and held whole by the request.
int
check_sdl(const ifl *l, const iff_config_req *rq)
{
	const auto *s = static_cast<const uint8_t *>(rq != nullptr ? rq->lladdr : nullptr);
	if (s == nullptr || rq->lladdr_len < RLSQ_SDL_NAME_OFF)
		return EINVAL;
	const char *dev = l->ifl_ifd->ifd_name;
	if (s[8] != RLSQ_SDL_TYPE) {
		kern_log(LOG_WARNING, "%s: sdl type %d is invalid", dev, s[8]);
		return EINVAL;
	}
	// Byte 0 is the address's own length. Capping it at lladdr_len keeps the later copy of s[0]
	// bytes inside the request: with lladdr_len 80, a length of 80 passes while 14 and 81 are
	// refused.
	if (s[0] <= 14 || s[0] > rq->lladdr_len) {
		kern_log(LOG_WARNING, "%s: sdl address length %d is invalid", dev, s[0]);
		return EINVAL;
	}
	return 0;
}

// The family must be off the unit by now. rf_sdl is null when setup failed before the copy was
// made, thanks to the zeroed allocation.
void
free_family(rlsq_family *f)
{
	if (f->rf_sdl != nullptr)
		free(f->rf_sdl, M_IFFAMILY);
	free(f, M_IFFAMILY);
}

// The redundant bundle the child bundle unit l stands for, or null.
ifl *
joined(const ifl *l)
{
	const ls_bundle *b = ls_bundle_of(l);
	return b != nullptr ? b->lb_parent : nullptr;
}

// How many bundle units of the device child stand for a bundle of r.
int
bundles_of(const ifd *child, const ifd *r)
{
	int n = 0;
	for (patnode *p = patricia_find_next(const_cast<patroot *>(&child->ifd_units), nullptr);
	    p != nullptr; p = patricia_find_next(const_cast<patroot *>(&child->ifd_units), p)) {
		const ifl *parent = joined(reinterpret_cast<ifl *>(p));
		if (parent != nullptr && parent->ifl_ifd == r)
			n++;
	}
	return n;
}

// The child bundle unit l no longer stands for its redundant bundle; its
// device leaves the pair with its last bundle there.
void
leave(ifl *l)
{
	// Parent and device are read first because ls_rlsq_bundle_leave clears lb_parent. The count is
	// taken after it: with two units on the pair, the first leave counts 1 and keeps the device,
	// the second counts 0 and takes the device out.
	ifl *parent = joined(l);
	ifd *r = parent != nullptr ? parent->ifl_ifd : nullptr;
	ls_rlsq_bundle_leave(l);
	if (r != nullptr && bundles_of(l->ifl_ifd, r) == 0)
		(void)ls_rlsq_child_leave(l->ifl_ifd);
}

// The unit joins the bundle its record names; its device joins the
// redundant device first when this is its first bundle there.
int
join(ifl *l, rlsq_family *f)
{
	ifl *parent = ifunit(f->rf_rec.rr_bundle, f->rf_rec.rr_namelen);
	ifd *r = parent != nullptr ? parent->ifl_ifd : nullptr;
	if (r == nullptr || ls_rlsq_of(r) == nullptr || ls_bundle_of(parent) == nullptr)
		return ENXIO;
	const bool primary = f->rf_rec.rr_primary != 0;
	ifd *child = l->ifl_ifd;
	const bool first = ls_rlsq_parent_of(child) == nullptr;
	// A device already in a pair may only add bundles of the same redundant device in the same
	// role. If it sits in slot 0 and the new unit says secondary, rd_child[1] is not this device
	// and the result is EEXIST.
	if (!first) {
		const ls_rlsq_dev *rd = ls_rlsq_of(r);
		if (ls_rlsq_parent_of(child) != r || rd->rd_child[primary ? 0 : 1] != child)
			return EEXIST;
	} else if (int e = ls_rlsq_child_join(r, child, primary)) {
		return e;
	}
	// Undo only what this call did: a device that joined earlier still carries other bundles and
	// must stay.
	if (int e = ls_rlsq_bundle_join(parent, l, primary)) {
		if (first)
			(void)ls_rlsq_child_leave(child);
		return e;
	}
	f->rf_slot = primary ? 0 : 1;
	return 0;
}

int
family_add(ifl *l, const iff_config_req *rq, iff **out, void *filter)
{
	const auto *s = static_cast<const uint8_t *>(rq->lladdr);
	// Byte 9 counts the bytes between RLSQ_SDL_NAME_OFF and the redundancy record, so with s[9] =
	// 5 the record starts at RLSQ_SDL_NAME_OFF + 5. It must end within s[0] bytes, or the copy
	// would read past the address.
	const int at = RLSQ_SDL_NAME_OFF + s[9];
	if (at + int(sizeof(rlsq_redundancy)) > s[0])
		return EINVAL;
	rlsq_redundancy rec;
	memcpy(&rec, s + at, sizeof rec);
	if (rec.rr_namelen > RLSQ_BUNDLE_NAME_LEN)
		return EINVAL;
	// A family of whatever kind blocks the add, so this one is alone on the unit when attached;
	// family_delete looks only at the head of the list.
	if (l->ifl_families != nullptr) {
		kern_log(LOG_WARNING, "sa_iffconfig: %s.%d already has family %d configured!",
		    l->ifl_ifd->ifd_name, int(l->ifl_unit), int(l->ifl_families->iff_af));
		return EINVAL;
	}
	auto *f = static_cast<rlsq_family *>(malloc(sizeof(rlsq_family), M_IFFAMILY,
	    M_NOWAIT | M_ZERO));
	if (f == nullptr)
		return ENOMEM;
	f->rf_iff.iff_af = AF_RLSQ;
	f->rf_iff.iff_proc = &rlsq_procs;
	f->rf_iff.iff_flags = rq->flags;
	f->rf_iff.iff_mtu = rq->mtu;
	f->rf_iff.iff_filterword = -1;
	if (filter != nullptr)
		memcpy(f->rf_iff.iff_filters, filter, sizeof(f->rf_iff.iff_filters));
	if (int e = iff_attach(l, &f->rf_iff)) {
		free_family(f);
		return e;
	}
	f->rf_rec = rec;
	// A backup takes the length from the name itself, up to its first zero byte: a name of 6
	// characters gives 6 whatever length the record holds.
	if (replicated())
		f->rf_rec.rr_namelen = uint8_t(strnlen(rec.rr_bundle, RLSQ_BUNDLE_NAME_LEN));
	f->rf_sdl = static_cast<uint8_t *>(malloc(s[0], M_IFFAMILY, M_NOWAIT));
	if (f->rf_sdl == nullptr) {
		iff_detach(&f->rf_iff);
		free_family(f);
		return ENOMEM;
	}
	memcpy(f->rf_sdl, s, s[0]);
	if (replicated())
		f->rf_sdl[at + RLSQ_BUNDLE_NAME_LEN] = 0;
	// Joining comes last, with the family attached and its address copied, so a refusal only has
	// to detach and free, and *out stays unwritten.
	if (int e = join(l, f)) {
		iff_detach(&f->rf_iff);
		free_family(f);
		return e;
	}
	*out = &f->rf_iff;
	return 0;
}

int
family_delete(ifl *l, iff *fam)
{
	rlsq_family *f = family_of(l->ifl_families);
	if (f == nullptr || &f->rf_iff != fam) {
		kern_log(LOG_WARNING, "Link %s.%d is not an aggregated link", l->ifl_ifd->ifd_name,
		    int(l->ifl_unit));
		return EINVAL;
	}
	// The unit leaves its redundant bundle first, while the family is still attached; the record
	// is freed only once it is off the unit.
	leave(l);
	iff_detach(&f->rf_iff);
	free_family(f);
	return 0;
}

ifd_creator ifd_add_rlsq;

constexpr if_pfe_msg_entry rlsq_msg_block[] = {{87, 2, "Rlsq add IFL"},
    {88, 2, "Rlsq remove IFL"}, {89, 2, "Rlsq get info"}, {0, 0, nullptr}};

} // namespace

int
rlsq_ifd_add(ifd *parent, int op, int namelen, const char *name, const void *rq, ifd **out)
{
	// An lsq port type in the request's media decides first and gives an ordinary lsq device. A
	// request that is null, fails to decode or has another port type falls through to the name,
	// which picks MFR or MLPPP.
	if_pfe_ifd_config_req r;
	if (rq != nullptr && if_pfe_ifd_config_req_decode(rq, &r) == 0 && r.media != nullptr &&
	    ls_porttype_lsq(r.media->pm_porttype))
		return if_pfe_ls_ifd_add(parent, op, namelen, name, rq, out);
	if (if_pfe_ls_is_mfr_ifd(name, namelen))
		return rlsq_mfr_ifd_add(parent, op, namelen, name, rq, out);
	return rlsq_mlp_ifd_add(parent, op, namelen, name, rq, out);
}

int
rlsq_mlp_ifd_add(ifd *, int op, int namelen, const char *name, const void *rq, ifd **out)
{
	return make(op, namelen, name, rq, out, RLSQ_LINK_MLPPP);
}

int
rlsq_mfr_ifd_add(ifd *, int op, int namelen, const char *name, const void *rq, ifd **out)
{
	return make(op, namelen, name, rq, out, RLSQ_LINK_MFR);
}

int
rlsq_ifdconfig(ifd *d, int op, const void *rq)
{
	return if_wan_media_ifdconfig(d, op, rq, rlsq_ifdconfig_change, nullptr);
}

int
rlsq_ifdconfig_change(ifd *d, int op, const void *rq)
{
	// Minimum links, when the media record reaches that far: 0 keeps the
	// device's, 1 or 2 replace it, anything larger is refused before the
	// change touches the device.
	const auto *msg = static_cast<const ifdev_msg *>(rq);
	uint8_t minlinks = 0;
	uint64_t minbw = 0;
	if (msg != nullptr && msg->ifdm_media_len != 0 &&
	    !agg_media_limits(msg->ifdm_media, msg->ifdm_media_len, &minlinks, &minbw))
		minlinks = 0;
	if (minlinks > RLSQ_MINLINKS_MAX) {
		if (if_pfe_traced(d, 0x4))
			kern_log(LOG_ERR, "%s: Illegal media change minimum-links (error %d)\n",
			    d->ifd_name, EINVAL);
		return EINVAL;
	}
	// The general change runs before the minimum is stored, so when it fails the old ifd_minlinks
	// stands.
	if (int e = if_wan_ifdconfig(d, op, rq))
		return e;
	// Raising the minimum from 1 to 2 can change whether a bundle has enough links, so the state
	// is worked out again for the device and then for its units. A 0 or the present value skips
	// this.
	if (minlinks != 0 && minlinks != d->ifd_minlinks) {
		d->ifd_minlinks = minlinks;
		agg_bundlestate_ifd_change(d);
		for (patnode *n = patricia_find_next(&d->ifd_units, nullptr); n != nullptr;
		    n = patricia_find_next(&d->ifd_units, n))
			agg_bundlestate_ifl_change(nullptr, reinterpret_cast<ifl *>(n));
	}
	return 0;
}

int
if_pfe_rlsq_iflconfig(ifl *l, int op, const void *rq)
{
	return if_pfe_ml_iflconfig(l, op, rq);
}

// Four records, each a 4-byte header and its payload, must add up to the length that a null buf is
// answered with; resizing or adding a record means changing RLSQ_DEVINFO_LEN too.
static_assert(4 + sizeof(if_pfe_ifd_opts) + 4 + RLSQ_STATE_INFO_LEN + 4 + RLSQ_CONFIG_LEN + 4 +
    RLSQ_MEDIA_INFO_LEN == RLSQ_DEVINFO_LEN);
static_assert(IF_PFE_MEDIA_REC_LEN <= RLSQ_MEDIA_INFO_LEN);

int
if_pfe_rlsq_devinfo(ifd *d, void *buf)
{
	// A null buffer asks for the size. Otherwise buf must hold RLSQ_DEVINFO_LEN bytes, since no
	// length comes with it, and success returns 1, not a byte count.
	if (buf == nullptr)
		return RLSQ_DEVINFO_LEN;
	if_pfe_context *c = d != nullptr ? if_pfe_ctx(d) : nullptr;
	const ls_rlsq_dev *r = d != nullptr ? ls_rlsq_of(d) : nullptr;
	if (c == nullptr || r == nullptr || d->ifd_media_rec == nullptr)
		return EINVAL;
	auto *p = static_cast<uint8_t *>(buf);
	p = ls_info_record(p, 4, &c->pc_opts, sizeof(c->pc_opts));
	// Zeroed so that the reserved bytes, and the name when no child is active, go out as zeros.
	// The seconds stand at 4, the microseconds at 8 and the name at 12 + 120 = 132.
	uint8_t st[RLSQ_STATE_INFO_LEN] = {};
	st[0] = r->rd_state;
	const uint32_t sec = uint32_t(r->rd_changed.tv_sec), usec = uint32_t(r->rd_changed.tv_usec);
	memcpy(st + 4, &sec, 4);
	memcpy(st + 8, &usec, 4);
	// The active child's name, 60 bytes after 120 reserved ones.
	const int a = ls_rlsq_active_of(d);
	if (a >= 0)
		strlcpy(reinterpret_cast<char *>(st + 132), r->rd_child[a]->ifd_name, 60);
	p = ls_info_record(p, 138, st, sizeof st);
	p = ls_info_record(p, LS_TLV_RLSQ_CONFIG, r->rd_config, sizeof r->rd_config);
	uint8_t media[RLSQ_MEDIA_INFO_LEN] = {};
	memcpy(media, d->ifd_media_rec, IF_PFE_MEDIA_REC_LEN);
	(void)ls_info_record(p, 146, media, sizeof media);
	return 1;
}

int
if_pfe_rlsq_ifdupdate(ifd *d, pfe_peer *peer, int)
{
	if (peer == nullptr || d == nullptr)
		panic("%s: peer != NULL && ifd != NULL", "if_pfe_rlsq_ifdupdate");
	return 0;
}

int
if_pfe_rlsq_ttp_output(ifd *d, mbuf *m)
{
	// The packet is consumed either way: freed here when there is no active child or it has no
	// output method, else handed to that child, whose result is returned.
	const ls_rlsq_dev *r = ls_rlsq_of(d);
	const int a = r != nullptr ? ls_rlsq_active_of(d) : -1;
	ifd *child = a >= 0 ? r->rd_child[a] : nullptr;
	if (child == nullptr || child->ifd_m.output == nullptr) {
		m_freem(m);
		return ENETDOWN;
	}
	return child->ifd_m.output(child, m);
}

int
rlsq_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	if (l == nullptr || l->ifl_ifd == nullptr)
		return EINVAL;
	if (if_pfe_traced(l->ifl_ifd))
		kern_log(LOG_DEBUG, "%s: Family AF_RLSQ, op %d\n", l->ifl_ifd->ifd_name, op);
	// A backup's delete may come without an address. The other requests must bring a valid one,
	// which also ensures that rq is not null where the cases below read it.
	if (!(replicated() && op == 3))
		if (int e = check_sdl(l, rq))
			return e;
	switch (op) {
	case 1: {
		iff *made = nullptr;
		const int e = family_add(l, rq, &made, filter);
		if (out != nullptr)
			*out = made;
		return e;
	}
	case 2:
		// Only a routing engine following its master takes changes.
		if (!replicated() || f == nullptr)
			return EINVAL;
		// Bits in the mask come from the request and the rest stay: flags 0x41 with a request of
		// 0x02 give 0x42, because 0x40 is outside the mask.
		f->iff_flags = (f->iff_flags & ~uint64_t(0x29FFF93F)) | (rq->flags & 0x29FFF93F);
		if (out != nullptr)
			*out = f;
		return 0;
	case 3:
		return family_delete(l, f);
	default:
		return EINVAL;
	}
}

void
ls_rlsq_bundle_gone(ifl *parent)
{
	ls_bundle *b = ls_bundle_of(parent);
	if (b == nullptr || parent->ifl_ifd == nullptr || parent->ifl_ifd->ifd_type != LS_PT_RLSQ)
		return;
	// Clearing the slot being visited, as leave does, does not disturb the walk over a fixed
	// array. The child's family stays attached; when it is deleted later, there is no parent left
	// and no device to release.
	for (ifl *c : b->lb_child) {
		if (c == nullptr || c->ifl_ifd == nullptr)
			continue;
		kern_log(LOG_WARNING, "%s.%d leaves %s.%d: the redundant bundle is deleted\n",
		    c->ifl_ifd->ifd_name, int(c->ifl_unit), parent->ifl_ifd->ifd_name,
		    int(parent->ifl_unit));
		leave(c);
	}
}

int
rlsq_initialize()
{
	if (ifd_add_rlsq.ifc_create != nullptr)
		return 0;	// loaded already
	// A failure takes back the earlier registrations: a refused MFR binding clears the MLPPP one
	// by registering null, and then the creator goes. The message block comes last and so needs no
	// undoing.
	if (int e = ifd_creator_register(&ifd_add_rlsq, "rlsq", rlsq_ifd_add))
		return e;
	int e = iff_binding_register(IFF_LINK_MLPPP, AF_RLSQ, rlsq_iffconfig);
	if (e == 0 && (e = iff_binding_register(IFF_LINK_MFR, AF_RLSQ, rlsq_iffconfig)) != 0)
		(void)iff_binding_register(IFF_LINK_MLPPP, AF_RLSQ, nullptr);
	if (e != 0) {
		ifd_creator_unregister(&ifd_add_rlsq);
		return e;
	}
	if_pfe_msg_register(rlsq_msg_block);
	return 0;
}

int
if_rlsq_modevent(module_t, int event, void *)
{
	return if_pfe_module_event("if_rlsq", event, rlsq_initialize);
}

namespace {

moduledata_t if_rlsq_mod = {"if_rlsq", if_rlsq_modevent, nullptr};

} // namespace

} // namespace kernel

// After the link-services module, whose lsq devices are the children.
DECLARE_MODULE(if_rlsq, ::kernel::if_rlsq_mod, ::kernel::SI_SUB_PSEUDO, ::kernel::SI_ORDER_ANY);
MODULE_VERSION(if_rlsq, 1);
