// The SONET aggregate media module (if_agg_sa.h).

#include "netl2/if_agg_sa.h"

#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "net/agg/if_agg_ae.h"
#include "net/agg/if_agg_member_req.h"
#include "net/if_link_params.h"
#include "net/if_pointchange.h"
#include "net/if_fambind.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "netl2/if_agg_bundle.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "netpfe/rt/rt_pfe_agg.h"
#include "netpfe/rt/rt_pfe_agg_member.h"
#include "sys/itable.h"
#include "netpfe/stats/if_pfe_agg_stat.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_wan.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/module.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

namespace {

// Creates, configures and deletes SONET aggregate devices and their single unit, and binds the
// member family that puts a unit into a bundle. sa_initialize registers the device creator and the
// family binding; sa_ifd_add builds a device and fills the method table through which later
// configuration, statistics and information calls arrive. A member may be configured before or
// after its bundle unit: member_add joins at once if the unit exists, otherwise unit_add picks the
// member up from the name tree. The records embed the kernel's ifd, ifl or iff as first field, so
// freeing a record frees that object too.
constexpr uint8_t SA_FPC = 255;		// the pseudo-device slot
constexpr uint8_t SA_MEDIA_KIND = 6;
constexpr int SA_EBUSY = 56;
constexpr uint32_t SA_FLAGS_REPLICA = 0x197cbcdf, SA_FLAGS = 0x191cacd6;
// Encapsulations the module serves.
enum : uint8_t { ENC_PPP = 4, ENC_PPP_CCC = 9, ENC_CHDLC = 6, ENC_CHDLC_CCC = 15 };

// The engine context: what devinfo hands back as TLV 4.
struct sa_ctx {
	// Must stay first: the pointer from if_pfe_ctx is cast to sa_ctx.
	if_pfe_context ctx;
	// The device's media record, the defaults filled in: the bundle
	// unit's families take the device MTU from it.
	uint8_t media[IF_PFE_MEDIA_REC_LEN];
	uint32_t stat_time;	// when the device's counters were last asked for
};

bool
replicated()
{
	return pfe_replicated();
}

// The ifd lies inside the record at ifd_agg, so the context goes first and d is gone on return. An
// attached device must be detached before this.
void
sa_free(ifd *d)
{
	if_pfe_context_free(d);
	free(d->ifd_agg, M_DEVBUF);
}

// The bundle number after "as" ("as12": 12); false without one.
bool
sa_number(int namelen, const char *name, uint32_t *out)
{
	// Allows one to four digits after the prefix, so the number is at most 9999 and fits the
	// 16-bit ifd_port without overflow.
	if (namelen < 3 || namelen > 6 || name[0] != 'a' || name[1] != 's')
		return false;
	uint32_t n = 0;
	for (int i = 2; i < namelen; i++) {
		if (name[i] < '0' || name[i] > '9')
			return false;
		n = n * 10 + uint32_t(name[i] - '0');
	}
	*out = n;
	return true;
}

// The device input of each encapsulation the module serves; both run
// over the PPP family binding.
struct encaps_input {
	uint8_t enc;
	int (*input)(ifd *, mbuf *);
};
constexpr encaps_input encaps_inputs[] = {
	{ENC_PPP, sppp_agg_input},
	{ENC_PPP_CCC, sppp_agg_input},
	{ENC_CHDLC, ciscohdlc_input},
	{ENC_CHDLC_CCC, ciscohdlc_input},
};

// An encapsulation that is not in the table is still stored, but the family and input methods keep
// their former values. The input function is held in two places, and both must change together.
void
set_encaps_methods(ifd *d, uint8_t enc)
{
	d->ifd_encaps = enc;
	d->ifd_m.iflconfig = sa_iflconfig;
	for (const encaps_input &e : encaps_inputs)
		if (e.enc == enc) {
			d->ifd_m.iffconfig = sppp_iffconfig;
			d->ifd_m.iffpointchange = if_pfe_iffpointchange;
			d->ifd_m.input = e.input;
			d->ifd_input = e.input;
		}
}

// The device is evaluated before its units. The null context makes a unit report only if its state
// changed.
void
recompute(ifd *d)
{
	agg_bundlestate_ifd_change(d);
	ifl_walk(d, [](void *, ifl *l) { agg_bundlestate_ifl_change(nullptr, l); }, nullptr);
}

int
if_pfe_agg_ifdstat_ipc(ifd *, void *, int)
{
	return 0;
}

// The member-table slot of a member unit of this bundle unit, or -1.
int
member_slot(void *bundle, uint32_t ifl_index)
{
	// A unit outside the generic core gives a null record, which skips the loop and yields -1.
	const agg_bundle_ifl *b = agg_bundle_ifl_of(static_cast<ifl *>(bundle));
	for (uint32_t i = 0; b != nullptr && i < AGG_SLOTS && i < agg_max_links; i++)
		if (b->abl_members[i] != nullptr && b->abl_members[i]->ifl_index == ifl_index)
			return int(i);
	return -1;
}

int
if_pfe_agg_iflstat_ipc(ifd *d, ifl *l, void *reply, int index)
{
	if (d == nullptr || l == nullptr || reply == nullptr)
		return EINVAL;
	return agg_iflstat_reply(d, l, static_cast<ipc_msg_hdr *>(reply), uint32_t(index),
	    agg_max_links, member_slot, l, "if_msg_agg_get_info");
}

int
if_pfe_agg_iflstat(ifd *d, int op, ifl *l, if_stats_desc *reply)
{
	return agg_iflstat(d, op, l, reply,
	    [](pfestat_req *, ifl *u) {
		    // A unit without a statistics area has nothing to publish and is passed over.
		    if (agg_stat_area *a = agg_stat_area_of(u))
			    agg_stat_publish(a, agg_max_links);
	    },
	    nullptr, "if_msg_agg_get_info", "if_pfe_agg_iflstat: timed out\n");
}

} // namespace

int
if_pfe_agg_ifdstat(ifd *d, int op, int, if_stats_desc *reply)
{
	auto *c = reinterpret_cast<sa_ctx *>(if_pfe_ctx(d));
	// The driver is compared before stat_time is used, since only a context allocated for this
	// driver has the size of sa_ctx.
	if (c == nullptr || c->ctx.pc_driver != &if_pfe_sa_driver)
		return -1;
	static constexpr agg_ifdstat_kind kind = {"if_pfe_agg_ifdstat",
	    "if_pfe_agg_ifdstat: timed out\n", 0};
	return agg_ifdstat(d, op, reply, &c->stat_time, kind);
}

int
if_pfe_agg_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *reply)
{
	return agg_stat_method(d, op, l, kind, reply, if_pfe_agg_iflstat, if_pfe_agg_ifdstat);
}

const if_pfe_driver if_pfe_sa_driver = {if_pfe_sa_ifdconfig_tlv, if_pfe_agg_ifdstat_ipc, if_pfe_agg_iflstat_ipc};

// The request is checked before anything is allocated. From then on each failure releases what
// exists so far: the bare record, then record and context through sa_free, and after ifd_attach a
// detach as well.
int
sa_ifd_add(ifd *, int, int namelen, const char *name, const void *rq, ifd **out)
{
	if (rq == nullptr) {
		kern_log(LOG_CRIT, "sa_ifd_add: Add attempted with no ifdreq structure\n");
		return EINVAL;
	}
	if_pfe_ifd_config_req r;
	if (int e = if_pfe_ifd_config_req_decode(rq, &r))
		return e;
	if (r.media == nullptr) {
		kern_log(LOG_CRIT, "sa_ifd_add: Add attempted with no media struct\n");
		return EINVAL;
	}
	if (r.media->pm_porttype != AGG_TYPE_AS) {
		kern_log(LOG_CRIT, "sa_ifd_add: Add attempted with bad port type %d\n",
		    int(r.media->pm_porttype));
		return EINVAL;
	}
	uint32_t number = 0;
	if (name == nullptr || !sa_number(namelen, name, &number))
		return EINVAL;
	// One zeroed allocation holds the ifd, the slot table and the options, so all slots start out
	// free.
	auto *x = static_cast<agg_bundle_device *>(malloc(sizeof(agg_bundle_device), M_DEVBUF,
	    M_NOWAIT | M_ZERO));
	if (x == nullptr)
		return ENOMEM;
	ifd *d = &x->abd_ifd;
	d->ifd_agg = x;
	memcpy(d->ifd_name, name, size_t(namelen));
	d->ifd_name[namelen] = 0;
	d->ifd_fpc = SA_FPC;
	d->ifd_port = uint16_t(number);
	d->ifd_type = AGG_TYPE_AS;
	d->ifd_pictype = r.media->pm_pictype;
	d->ifd_hwstate = IFD_HW_PRESENT;
	if (int e = if_pfe_context_alloc(d, &if_pfe_sa_driver, sizeof(sa_ctx))) {
		free(x, M_DEVBUF);
		return e;
	}
	auto *c = reinterpret_cast<sa_ctx *>(if_pfe_ctx(d));
	const auto *msg = static_cast<const ifdev_msg *>(rq);
	// A record shorter than the buffer leaves zeros behind it, and a longer one is cut. A zero MTU
	// is then replaced by SA_MTU, because request_mtu falls back on this copy.
	memcpy(c->media, r.media, msg->ifdm_media_len < sizeof(c->media) ? msg->ifdm_media_len :
	    sizeof(c->media));
	auto *m = reinterpret_cast<if_pfe_media *>(c->media);
	if (m->pm_mtu == 0)
		m->pm_mtu = SA_MTU;
	c->media[13] = 1;
	d->ifd_media_rec = c->media;
	c->ctx.pc_stat_tlv_len = AGG_SA_STAT_BUF_LEN;
	c->ctx.pc_stat_tlv = malloc(AGG_SA_STAT_BUF_LEN, M_PFECTX, M_NOWAIT | M_ZERO);
	if (c->ctx.pc_stat_tlv == nullptr) {
		sa_free(d);
		return ENOMEM;
	}
	// A replicated engine takes over the flags of the request; otherwise the device starts with
	// 0x1, one of the down bits.
	d->ifd_ifflags = replicated() ? r.flags : 0x1;
	d->ifd_media[0] = SA_MEDIA_KIND;
	d->ifd_media[1] = 0;
	// The starting limits are one link and no minimum bandwidth; the change call at the end may
	// replace them from the request's media record.
	d->ifd_minlinks = 1;
	d->ifd_minbw = 0;
	d->ifd_speed = 0;
	d->ifd_m.ifdconfig = sa_ifdconfig;
	d->ifd_m.iflconfig = sa_iflconfig;
	d->ifd_m.pfe_iflconfig = if_pfe_agg_iflconfig;
	d->ifd_m.devinfo = if_pfe_sa_devinfo;
	d->ifd_m.linfo = if_pfe_agg_iflinfo;
	d->ifd_m.output = if_pfe_agg_ttp_output;
	d->ifd_m.stat = if_pfe_agg_stat;
	d->ifd_m.ifdupdate = if_pfe_sa_ifdupdate;
	// Queue counters once the device has queues configured.
	if (int e = d->ifd_nqueues != 0 ? ifd_q_stats_alloc(d) : 0) {
		sa_free(d);
		return e;
	}
	if (ifd_attach(d) != 0) {
		sa_free(d);
		return ENOMEM;
	}
	// The same request is run through the change path, so encapsulation and limits meet the same
	// checks at creation as later.
	if (int e = sa_ifdconfig(d, 2, rq)) {
		kern_log(LOG_ERR, "sa_ifd_add: Failed to config new ifd. Error %d\n", e);
		ifd_detach(d);
		sa_free(d);
		return e;
	}
	if (if_pfe_traced(d, 2))
		kern_log(LOG_DEBUG, "sa_ifd_add: Added pseudo-nic %d,pic %d, port %d, chan %d, type %d(%s)\n",
		    int(d->ifd_fpc), int(d->ifd_picslot), int(d->ifd_port), 0, int(d->ifd_type), "SA");
	*out = d;
	return 0;
}

// The checks made here come before the first change to the device. Null media skips encapsulation
// and limits, and the generic change still runs.
int
sa_ifdconfig_change(ifd *d, const void *, const void *rq)
{
	if_pfe_ifd_config_req r;
	if (int e = if_pfe_ifd_config_req_decode(rq, &r))
		return e;
	const auto *msg = static_cast<const ifdev_msg *>(rq);
	uint8_t enc = 0, minlinks = 0;
	uint64_t minbw = d->ifd_minbw;
	bool limits = false;
	if (r.media != nullptr) {
		enc = r.media->pm_link;
		// The unit's link kind and encapsulation were derived from the device's when unit_add ran,
		// so the device may not switch while a unit exists. Naming the current encapsulation again
		// is allowed.
		if (enc != 0 && enc != d->ifd_encaps && patricia_find_next(&d->ifd_units, nullptr) != nullptr)
			return SA_EBUSY;
		limits = agg_media_limits(msg->ifdm_media, msg->ifdm_media_len, &minlinks, &minbw);
		if (limits && minlinks != 0 && minlinks > agg_max_links) {
			if (if_pfe_traced(d, 1))
				kern_log(LOG_ERR, "%s: Illegal media change minimum-links (error %d)\n",
				    d->ifd_name, EINVAL);
			return EINVAL;
		}
		if (limits && minbw > agg_max_bandwidth) {
			if (if_pfe_traced(d, 1))
				kern_log(LOG_ERR, "%s: Illegal media change minimum-bandwidth (error %d)\n",
				    d->ifd_name, EINVAL);
			return EINVAL;
		}
	}
	// The encapsulation is this module's (the generic change knows no
	// bundle encapsulations); everything else (flags, MTU, keepalive,
	// SNMP index, TLVs) is the generic change's, and its refusal takes
	// the new encapsulation back.
	const uint16_t old_enc = d->ifd_encaps;
	// The whole table is saved because set_encaps_methods replaces several entries; ifd_input lies
	// outside it and is saved separately.
	const ifd_methods old_m = d->ifd_m;
	auto *const old_input = d->ifd_input;
	if (enc != 0 && enc != d->ifd_encaps)
		set_encaps_methods(d, enc);
	if (int e = if_pfe_ifdconfig_change(d, nullptr, &r)) {
		d->ifd_encaps = old_enc;
		d->ifd_m = old_m;
		d->ifd_input = old_input;
		return e;
	}
	if (limits) {
		bool changed = false;
		// Zero minimum links means no change, but zero bandwidth is taken as a value. With 2 links
		// and a bandwidth of 1000 set, a record carrying 0 and 0 leaves 2 links and sets the
		// bandwidth to 0.
		if (minlinks != 0 && minlinks != d->ifd_minlinks) {
			d->ifd_minlinks = minlinks;
			changed = true;
		}
		if (minbw != d->ifd_minbw) {
			d->ifd_minbw = minbw;
			changed = true;
		}
		// Runs once after both limits are stored, so the state is not judged on one new and one
		// old value.
		if (changed)
			recompute(d);
	}
	return 0;
}

namespace {

int
sa_change(ifd *d, int, const void *rq)
{
	return sa_ifdconfig_change(d, nullptr, rq);
}

int
sa_delete(ifd *d)
{
	// Member devices point at the bundle: it stays while they do.
	if (aggr_num_child_links(d) != 0)
		return EBUSY;
	// The record is looked up while the device is whole and freed last, as d is part of it.
	agg_bundle_device *x = agg_bundle_device_of(d);
	if (int e = agg_ifdconfig_delete(d))
		return e;
	free(x, M_DEVBUF);
	return 0;
}

} // namespace

int
sa_ifdconfig(ifd *d, int op, const void *rq)
{
	return if_wan_media_ifdconfig(d, op, rq, sa_change, sa_delete);
}

int
if_pfe_sa_ifdconfig_tlv(ifd *d, const if_tlv *tlv)
{
	agg_bundle_device *x = agg_bundle_device_of(d);
	// The TLV length includes its 4-byte head, so at least 24 is needed; bytes past the 20 option
	// bytes are ignored. Other types are logged and still return 0, so they do not fail the
	// configuration.
	if (x != nullptr && tlv->it_type == 70 && tlv->it_len >= 4 + AGG_DEVOPT_LEN) {
		memcpy(x->abd_options.ado_bytes, reinterpret_cast<const uint8_t *>(tlv) + 4, AGG_DEVOPT_LEN);
		return 0;
	}
	kern_log(LOG_WARNING, "%s: Unknown TLV type %u\n", d->ifd_name, unsigned(tlv->it_type));
	return 0;
}

namespace {

// The logical link kind and encapsulation of the bundle unit by the
// device's encapsulation.
void
unit_kind(uint16_t enc, uint8_t *kind, uint8_t *lenc)
{
	switch (enc) {
	case ENC_CHDLC_CCC:
		*kind = 10, *lenc = 25;
		break;
	case ENC_PPP_CCC:
		*kind = 10, *lenc = 19;
		break;
	case ENC_CHDLC:
		*kind = 5, *lenc = 18;
		break;
	// Plain PPP ends up here, and so does a device whose encapsulation was never set.
	default:
		*kind = 4, *lenc = 17;
		break;
	}
}

uint32_t
request_mtu(const ifd *d, const ifl_msg *msg)
{
	ifl_link_params p;
	(void)ifl_link_params_get(msg, &p);
	// The first nonzero value wins: the request's MTU, then the device's media record, then
	// SA_MTU.
	const uint32_t mtu = p.lp_mtu;
	if (mtu != 0)
		return mtu;
	const auto *m = static_cast<const if_pfe_media *>(d->ifd_media_rec);
	return m != nullptr && m->pm_mtu != 0 ? m->pm_mtu : SA_MTU;
}

// Serves finished units and those given up halfway in unit_add. An attached unit must be detached
// by the caller first. The record goes last because l lies inside it.
void
free_unit(agg_bundle_ifl *b)
{
	ifl *l = &b->abl_ifl;
	agg_ifl_nh_info_free(l);
	(void)if_pfe_agg_iflconfig(l, 3, nullptr);
	free(l->ifl_counters, M_IFSTAT);
	free(b, M_IFLOGICAL);
}

int
unit_add(ifd *d, const ifl_msg *msg, ifl **out)
{
	// A bundle device carries a single unit, number 0, so any existing unit refuses another.
	if (patricia_find_next(&d->ifd_units, nullptr) != nullptr)
		return EEXIST;
	auto *b = static_cast<agg_bundle_ifl *>(malloc(sizeof(agg_bundle_ifl), M_IFLOGICAL,
	    M_NOWAIT | M_ZERO));
	if (b == nullptr)
		return ENOMEM;
	ifl *l = &b->abl_ifl;
	const uint32_t mask = replicated() ? SA_FLAGS_REPLICA : SA_FLAGS;
	l->ifl_unit = 0;
	// The replicated mask passes all bits of the normal one and a few more, among them 0x1. Bit
	// 0x10 is set whatever the request says.
	l->ifl_flags = (msg->iflm_flags & mask) | 0x10;
	l->ifl_mtu = request_mtu(d, msg);
	unit_kind(d->ifd_encaps, &l->ifl_linkkind, &l->ifl_encaps);
	l->ifl_snmp = msg->iflm_snmp_index.iflx_index;
	l->ifl_counters = malloc(IFSTAT_BASE_LEN, M_IFSTAT, M_NOWAIT | M_ZERO);
	if (l->ifl_counters == nullptr) {
		free(b, M_IFLOGICAL);
		return ENOMEM;
	}
	// The forwarding level first, so that a unit never lacks its area.
	if (int e = if_pfe_agg_iflconfig(l, 1, nullptr)) {
		free_unit(b);
		return e;
	}
	if (int e = ifl_attach(d, l, msg->iflm_index.iflx_index)) {
		free_unit(b);
		return e;
	}
	b->abl_unit = 0;
	b->abl_count = 0;
	// Comes before the members are joined below, as their joins add next hops under this unit.
	if (rt_pfe_nh_agg_info_alloc_and_set(l) == nullptr) {
		ifl_detach(l);
		free_unit(b);
		return ENOMEM;
	}
	// A new bundle unit is down until its members bring it up.
	l->ifl_flags |= 0x1;
	ifl_change(l, 1);
	if (replicated())
		rt_pfe_nh_agg_membership_change(l, false);
	// Members configured earlier wait in the name tree and join now, which needs the unit attached
	// so that ifunit finds it. The state is then evaluated even if no member was waiting.
	agg_bundle_assoc_links(d, l, 1);
	agg_bundlestate_ifl_change(nullptr, l);
	*out = l;
	return 0;
}

} // namespace

int
sa_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	auto *msg = static_cast<const ifl_msg *>(rq);
	if (msg != nullptr && msg->iflm_unit != 0)
		return EINVAL;
	switch (op) {
	case 1: {
		if (msg == nullptr)
			return EINVAL;
		ifl *n = nullptr;
		if (int e = unit_add(d, msg, &n))
			return e;
		if (out != nullptr)
			*out = n;
		return 0;
	}
	case 2: {
		if (msg == nullptr || l == nullptr)
			return EINVAL;
		uint32_t mask = 0;
		const uint32_t want = msg->iflm_flags & 0x6;
		// Only the bits in 0x6 can be changed by a request: flags 0x11 with 0x2 requested become
		// 0x13, and the rest is kept.
		if ((l->ifl_flags & 0x6) != want) {
			l->ifl_flags = (l->ifl_flags & ~0x6u) | want;
			mask |= 1;
		}
		const uint32_t snmp = msg->iflm_snmp_index.iflx_index;
		// Zero stands for no index in the request and leaves the present one alone.
		if (snmp != 0 && snmp != l->ifl_snmp) {
			l->ifl_snmp = snmp;
			mask |= 0x20;
		}
		if (mask != 0)
			ifl_change(l, mask);
		if (replicated())
			rt_pfe_nh_agg_membership_change(l, false);
		return 0;
	}
	case 3: {
		agg_bundle_ifl *b = agg_bundle_ifl_of(l);
		if (b == nullptr)
			return ENOENT;
		if (l->ifl_families != nullptr)
			return SA_EBUSY;
		// Must precede ifl_detach: agg_link_op_family finds the bundle unit by name, and if that
		// failed the members would keep amf_bundle pointing at a freed unit.
		agg_bundle_assoc_links(d, l, 3);
		ifl_detach(l);
		free_unit(b);
		return 0;
	}
	default:
		return EOPNOTSUPP;
	}
}

namespace {

void
free_member(agg_member_family *f)
{
	if (f->amf_sdl != nullptr)
		free(f->amf_sdl, M_IFFAMILY);
	free(f, M_IFFAMILY);
}

int member_add(ifl *l, const iff_config_req *rq, iff **out, void *filter);
int member_delete(ifl *l, iff *fam);

void
member_changed(ifl *l)
{
	rt_pfe_nh_agg_add_ifl_backup(nullptr, l);
}

// The record's head is longer than 14 bytes.
const agg_member_kind sa_kind = {"sa_iffconfig", IFT_SA_MEMBER, 15, member_add, member_delete,
    member_changed};

// The family is attached before the join because agg_link_op finds it through ifl_families. A
// bundle that does not exist yet is no error, and the member waits in the tree.
int
member_add(ifl *l, const iff_config_req *rq, iff **out, void *filter)
{
	const auto *s = static_cast<const uint8_t *>(rq->lladdr);
	const int block = agg_member_name_block(s);
	if (block < 0)
		return EINVAL;
	if (int e = agg_member_unit_free(sa_kind, l))
		return e;
	uint8_t namelen = s[block + AGG_BUNDLE_NAME_LEN];
	// A replicated engine measures the name up to its NUL instead of using the length byte, and
	// that byte is zeroed in the saved copy below.
	if (replicated())
		namelen = uint8_t(strnlen(reinterpret_cast<const char *>(s + block), AGG_BUNDLE_NAME_LEN));
	// A NUL inside the length is no valid name: the tree would keep
	// another name than the one the bundle is looked up by.
	if (!agg_bundle_name_valid(s + block, namelen))
		return EINVAL;
	auto *f = static_cast<agg_member_family *>(malloc(sizeof(agg_member_family), M_IFFAMILY,
	    M_NOWAIT | M_ZERO));
	if (f == nullptr)
		return ENOMEM;
	agg_member_iff_init(&f->amf_iff, AF_SA_MEMBER, &sa_procs, rq, filter, &f->amf_name);
	memcpy(f->amf_name.amf_bundle, s + block, namelen);
	f->amf_namelen = namelen;
	f->amf_spare = s[block + AGG_BUNDLE_NAME_LEN + 1];
	// Byte 0 of the record is its total length, so it gives both the size of the copy and the
	// number of bytes copied.
	f->amf_sdl = static_cast<uint8_t *>(malloc(s[0], M_IFFAMILY, M_NOWAIT));
	if (f->amf_sdl == nullptr) {
		free_member(f);
		return ENOMEM;
	}
	memcpy(f->amf_sdl, s, s[0]);
	f->amf_sdl_len = s[0];
	if (replicated())
		f->amf_sdl[block + AGG_BUNDLE_NAME_LEN] = 0;
	if (int e = iff_attach(l, &f->amf_iff)) {
		free_member(f);
		return e;
	}
	int e = agg_link_op(l, 1, 0);
	// ENXIO, the result of a speed mismatch, keeps the family configured outside the bundle; other
	// errors undo the whole configuration.
	if (e != 0 && e != ENXIO) {
		// The join entered the unit in the bundle's tree first: a refused
		// join takes it out again, or the tree would keep a unit that may
		// go away.
		(void)agg_ptree_handle_link(f->amf_name.amf_bundle, l, 3);
		iff_detach(&f->amf_iff);
		free_member(f);
		return e;
	}
	if (f->amf_bundle != nullptr)
		rt_pfe_nh_agg_report_membership_change(f->amf_bundle);
	*out = &f->amf_iff;
	return 0;
}

int
member_delete(ifl *l, iff *fam)
{
	agg_member_family *f = agg_member_family_of(fam);
	if (f == nullptr)
		agg_member_foreign(l);
	// Kept aside because leaving clears amf_bundle, and the change is reported to the bundle after
	// the family is freed.
	ifl *former = f->amf_bundle;
	// The engines' departure record is taken while the unit is a member.
	iff_detach(&f->amf_iff);
	(void)agg_link_op_family(l, f, 3, 0);
	// A member the tree still lists (its bundle never came) leaves it.
	(void)agg_ptree_handle_link(f->amf_name.amf_bundle, l, 3);
	free_member(f);
	if (former != nullptr)
		rt_pfe_nh_agg_report_membership_change(former);
	return 0;
}

} // namespace

int
sa_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return agg_member_iffconfig(sa_kind, l, f, op, rq, out, filter);
}

// Either of the unit flag bits 0x3 takes the member's next hops out; with both clear they are put
// in.
void
agg_ifl_nh_change(ifl *member)
{
	agg_member_family *f = agg_member_family_of(member->ifl_families);
	if (f == nullptr || f->amf_bundle == nullptr)
		return;
	(void)agg_member_nh_follow(f->amf_bundle, member, member->ifl_flags & 0x3);
}

void
sa_linkstate_ifl_change(ifl *member)
{
	agg_member_family *f = agg_member_family_of(member != nullptr ? member->ifl_families : nullptr);
	if (f == nullptr || f->amf_bundle == nullptr)
		return;
	agg_bundle_ifl *b = agg_bundle_ifl_of(f->amf_bundle);
	// The family's slot and the table must agree, since abl_up is indexed by that slot below.
	if (b == nullptr || f->amf_slot >= AGG_SLOTS || b->abl_members[f->amf_slot] != member)
		panic("link IFL in bundle does not match given link for state change");
	agg_ifl_nh_change(member);
	agg_bundlestate_ifl_change(nullptr, f->amf_bundle);
	const uint8_t up = !(member->ifl_flags & 0x3);
	// Reports a transition once. With 1 stored, flags 0x1 give 0, which is stored and reported;
	// another call with the same flags finds no difference and stays silent.
	if (b->abl_up[f->amf_slot] != up) {
		b->abl_up[f->amf_slot] = up;
		rt_pfe_nh_agg_report_membership_change(f->amf_bundle);
	}
}

int
if_pfe_sa_devinfo(ifd *d, void *buf)
{
	// A null buffer asks for the size. With a buffer the result is 1, not a length, and the buffer
	// must have room for SA_DEVINFO_LEN bytes.
	if (buf == nullptr)
		return int(SA_DEVINFO_LEN);
	if_pfe_context *c = if_pfe_ctx(d);
	agg_bundle_device *x = agg_bundle_device_of(d);
	if (c == nullptr || x == nullptr)
		return EINVAL;
	auto *p = static_cast<uint8_t *>(buf);
	// Both TLV lengths include the 4-byte head, so the options item is 24 bytes long and p
	// advances by l4 to reach it.
	const uint16_t t4 = 4, l4 = 4 + sizeof(c->pc_opts), t70 = 70, l70 = 4 + AGG_DEVOPT_LEN;
	memcpy(p, &t4, 2);
	memcpy(p + 2, &l4, 2);
	memcpy(p + 4, &c->pc_opts, sizeof(c->pc_opts));
	p += l4;
	memcpy(p, &t70, 2);
	memcpy(p + 2, &l70, 2);
	memcpy(p + 4, x->abd_options.ado_bytes, AGG_DEVOPT_LEN);
	return 1;
}

int
if_pfe_sa_ifdupdate(ifd *d, pfe_peer *peer, int)
{
	kassert(d != nullptr && peer != nullptr);
	return 0;
}

namespace {

ifd_creator ifd_sa_add;

} // namespace

int
sa_initialize()
{
	agg_core_init();
	// A set ifc_create marks the creator as registered, so a repeated call returns 0 without
	// registering it twice.
	if (ifd_sa_add.ifc_create != nullptr)
		return 0;
	if (int e = ifd_creator_register(&ifd_sa_add, "as", sa_ifd_add))
		return e;
	if (int e = iff_binding_register(IFF_LINK_PPP, AF_SA_MEMBER, sa_iffconfig))
		return e;
	return 0;
}

namespace {

int
if_sa_modevent(module_t, int event, void *)
{
	return if_pfe_module_event("if_sa", event, sa_initialize);
}

moduledata_t if_sa_mod = {"if_sa", if_sa_modevent, nullptr};

} // namespace

} // namespace kernel

// Stands outside the namespace, hence the fully qualified names.
DECLARE_MODULE(if_sa, ::kernel::if_sa_mod, ::kernel::SI_SUB_PSEUDO, ::kernel::SI_ORDER_ANY);
MODULE_VERSION(if_sa, 1);
