// Test media module: makes forwarding-engine-backed devices named
// "kt-<fpc>/<pic>/<port>" through the generic engine layer, as a real media
// module does: its creator registers the name prefix, each device carries
// a PFE context with the module's media record after it, configuration
// goes through the generic device and unit configuration, and the device
// update sends the CoS words of the option record. Units are plain.
//
// Its devices answer MAC statistics and database requests through the
// generic MAC methods, as an Ethernet module's do.
//
// It also stands in for the aggregated Ethernet module: "kt-aeN" is a
// bundle device (type 29) whose unit N.0 is the aggregate unit; a port
// joins the bundle by the bundle TLV of its device options, and its unit 0
// becomes a member link with the member family (45). The units take IPv4
// (family 2) too, for the next hops that leave through them.
//
// And for a channelised controller with its channels (kt_make_controller).

#include "idl/ifl_idl.h"
#include "net/if_var.h"
#include "net/route/route.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/rt/rt_pfe_agg.h"
#include "netpfe/rt/rt_pfe_agg_member.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/kenv.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/systm.h"

namespace kernel {

extern const iff_procs *rt_local_iff_procs[RT_NAF];

namespace {

constexpr uint16_t KT_PORTTYPE = 1;	// a port type that takes CoS words
constexpr uint16_t KT_BUNDLE_TYPE = 29;	// aggregated Ethernet
// Device options of this module: the bundle a port belongs to (its device
// name), a bundle's link protection (u8), a port's active-link flag (u8).
constexpr uint16_t KT_TLV_BUNDLE = 0x60, KT_TLV_PROTECT = 0x61, KT_TLV_ACTIVE = 0x62;

struct kt_state {
	if_pfe_context ctx;
	uint8_t media[IF_PFE_MEDIA_REC_LEN];
	ae_bundle bundle;	// bundle devices only
	pfestat_req *macreq;	// the device's pending MAC request
};

kt_state *
kt_of(ifd *d)
{
	return reinterpret_cast<kt_state *>(if_pfe_ctx(d));
}

ae_child_rec *
kt_child_rec(ifd *bundle, ifd *port, bool make)
{
	if (bundle == nullptr || bundle->ifd_ae == nullptr)
		return nullptr;
	for (ae_child_rec &c : bundle->ifd_ae->ae_children)
		if (c.acr_child == port)
			return &c;
	if (make)
		for (ae_child_rec &c : bundle->ifd_ae->ae_children)
			if (c.acr_child == nullptr) {
				c = {port, 3, 0};
				return &c;
			}
	return nullptr;
}

// The bundle's aggregate units hear of a changed active link.
void
kt_active_changed(ifd *bundle)
{
	for (ifl *l = ifl_findnext(bundle, nullptr); l != nullptr; l = ifl_findnext(bundle, l))
		rt_pfe_agg_active_nh_update(l);
}

int
kt_ifdconfig_tlv(ifd *d, const if_tlv *tlv)
{
	const auto *v = reinterpret_cast<const char *>(tlv + 1);
	uint32_t len = tlv->it_len > sizeof(*tlv) ? tlv->it_len - uint32_t(sizeof(*tlv)) : 0;
	switch (tlv->it_type) {
	case KT_TLV_BUNDLE: {
		// A port changes bundles only through none.
		ifd *b = len > 0 ? ifd_find(v, int(strnlen(v, len))) : nullptr;
		if (len > 0 && (b == nullptr || b->ifd_ae == nullptr || b == d))
			return EINVAL;
		if (d->ifd_bundle != nullptr && b != nullptr && d->ifd_bundle != b)
			return EBUSY;
		if (b != nullptr && kt_child_rec(b, d, true) == nullptr)
			return ENOSPC;
		if (b == nullptr)
			if (ae_child_rec *c = kt_child_rec(d->ifd_bundle, d, false))
				*c = {};
		d->ifd_bundle = b;
		return 0;
	}
	case KT_TLV_PROTECT:
		if (d->ifd_ae == nullptr || len < 1)
			return EINVAL;
		d->ifd_ae->ae_link_protect = uint8_t(v[0]);
		kt_active_changed(d);
		return 0;
	case KT_TLV_ACTIVE: {
		ae_child_rec *c = kt_child_rec(d->ifd_bundle, d, false);
		if (c == nullptr || len < 1)
			return EINVAL;
		c->acr_active = uint8_t(v[0]);
		d->ifd_agg_active = uint8_t(v[0]);
		kt_active_changed(d->ifd_bundle);
		return 0;
	}
	default:
		return 0;	// other media-specific TLVs: taken as they come
	}
}

// The MAC statistics and database replies come to the module, as they do
// to an Ethernet module: they are kept in the pending MAC request.
int
kt_ifdstat_ipc(ifd *d, void *reply, int index)
{
	return if_pfe_msg_ifd_mac_reply(d, static_cast<ipc_msg_hdr *>(reply), uint32_t(index));
}

int
kt_mac_stats(ifd *d, int op, ifl *l, int kind, void *desc)
{
	return if_pfe_ifd_macstats(d, op, l, kind, desc, &kt_of(d)->macreq);
}

int
kt_mac_db(ifd *d, int op, ifl *l, int kind, void *rq)
{
	return if_pfe_ifd_macdb(d, op, l, kind, rq, &kt_of(d)->macreq);
}

const if_pfe_driver kt_driver = {kt_ifdconfig_tlv, kt_ifdstat_ipc, nullptr};

uint32_t
number(const char **p)
{
	uint32_t v = 0;
	while (**p >= '0' && **p <= '9')
		v = v * 10 + uint32_t(*(*p)++ - '0');
	return v;
}

void
kt_free(ifd *d)
{
	if_pfe_context_free(d);
	free(d, M_IFDEVICE);
}

int
kt_ifdconfig(ifd *d, int op, const void *rq)
{
	switch (op) {
	case 2: {
		if_pfe_ifd_config_req r;
		if (int e = if_pfe_ifd_config_req_decode(rq, &r))
			return e;
		int error = if_pfe_ifdconfig_change(d, nullptr, &r);
		// New options are this module's media-specific change: the
		// device update carries their CoS words to the engines.
		if (error == 0 && r.has_tlv)
			ifd_change(d, IFD_PFE_CHG_MEDIA_SPECIFIC);
		return error;
	}
	case 3: {
		if (d->ifd_ae != nullptr)
			for (const ae_child_rec &c : d->ifd_ae->ae_children)
				if (c.acr_child != nullptr)
					return EBUSY;	// its ports first
		if (ae_child_rec *c = kt_child_rec(d->ifd_bundle, d, false))
			*c = {};
		int error = if_pfe_ifdconfig_delete(d);
		if (error == 0)
			free(d, M_IFDEVICE);
		return error;
	}
	default:
		return EOPNOTSUPP;
	}
}

int
kt_ifdupdate(ifd *d, pfe_peer *peer, int)
{
	return if_pfe_ifd_update_cos(d, peer);
}

void
kt_ifl_free(ifl *l)
{
	// An aggregate unit's next-hop state goes with it; its members stay
	// units of their ports.
	if (agg_info *ai = rt_pfe_agg_info(l)) {
		while (ai->ai_members != nullptr)
			(void)rt_pfe_nh_agg_remove_ifl(l, ai->ai_members->am_ifl);
		rt_pfe_nh_agg_free_rep_ifl(ai);
		(void)itable32_destroy(ai->ai_parents);
		free(ai, M_DEVBUF);
		l->ifl_agg_info = nullptr;
	}
	(void)if_pfe_iflconfig_delete(l);
	free(l, M_IFLOGICAL);
}

int
kt_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	auto *msg = static_cast<const ifl_msg *>(rq);
	if_pfe_ifl_config_req r;
	switch (op) {
	case 1: {
		if (msg == nullptr)
			return EINVAL;
		if (int e = if_pfe_ifl_config_req_decode(msg, &r))
			return e;
		auto *n = static_cast<ifl *>(malloc(sizeof(ifl), M_IFLOGICAL, M_WAITOK | M_ZERO));
		if (n == nullptr)
			return ENOMEM;
		n->ifl_unit = msg->iflm_unit;
		n->ifl_flags = msg->iflm_flags;
		n->ifl_ifd = d;
		if (int e = if_pfe_iflconfig_change(d, n, &r)) {
			kt_ifl_free(n);
			return e;
		}
		if (d->ifd_ae != nullptr) {
			char name[AGG_BNAME_LEN];
			snprintf(name, sizeof(name), "%s.%d", d->ifd_name, int(n->ifl_unit));
			if (rt_pfe_nh_agg_info_alloc_and_set(n) == nullptr ||
			    agg_ptree_create_bnode(name) != 0) {
				kt_ifl_free(n);
				return ENOMEM;
			}
		}
		if (int e = ifl_attach(d, n, msg->iflm_index.iflx_index)) {
			kt_ifl_free(n);
			return e;
		}
		if (out != nullptr)
			*out = n;
		return 0;
	}
	case 2: {
		if (msg == nullptr || l == nullptr)
			return EINVAL;
		if (int e = if_pfe_ifl_config_req_decode(msg, &r))
			return e;
		if (int e = if_pfe_iflconfig_change(d, l, &r))
			return e;
		if (l->ifl_flags != msg->iflm_flags) {
			l->ifl_flags = msg->iflm_flags;
			ifl_change(l, 1);
		}
		return 0;
	}
	case 3:
		if (l == nullptr)
			return ENOENT;
		ifl_detach(l);
		kt_ifl_free(l);
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

void
kt_iff_free(iff *f)
{
	free(f->iff_ext, M_IFFAMILY);
	free(f, M_IFFAMILY);
}

// IPv4 on any unit; the member family on unit 0 of a bundle's port, which
// makes the unit a member link of the bundle's aggregate unit 0.
int
kt_iffconfig(ifl *l, iff *f, int op, const void *rqp, iff **out, void *)
{
	const auto *rq = static_cast<const iff_req *>(rqp);
	ifd *d = l->ifl_ifd;
	switch (op) {
	case 1: {
		bool member = rq->af == 45;
		if (rq->af != 2 && !member)
			return EPFNOSUPPORT;
		ifl *agg = member ? get_pifl_from_cifl(l) : nullptr;
		if (member && agg == nullptr)
			return EINVAL;	// no bundle, or no aggregate unit of this number
		auto *n = static_cast<iff *>(malloc(sizeof(iff), M_IFFAMILY, M_WAITOK | M_ZERO));
		if (n == nullptr)
			return ENOMEM;
		n->iff_af = rq->af;
		n->iff_filterword = -1;
		n->iff_rtbindex = rq->rtbindex;
		n->iff_flags = rq->flags;
		char bundle[AGG_BNAME_LEN];
		if (member) {
			auto *data = static_cast<agg_member_fam *>(
			    malloc(sizeof(agg_member_fam), M_IFFAMILY, M_WAITOK | M_ZERO));
			n->iff_ext = data;
			if (data == nullptr || agg_get_bundle_name(l, bundle, nullptr) == nullptr) {
				kt_iff_free(n);
				return ENOMEM;
			}
			strlcpy(data->amf_bundle, bundle, sizeof(data->amf_bundle));
			// In the bundle before the engines hear of the family.
			if (int e = agg_ptree_handle_link(bundle, l, 1)) {
				kt_iff_free(n);
				return e;
			}
		} else {
			n->iff_proc = rt_local_iff_procs[2];
		}
		if (int e = iff_attach(l, n)) {
			if (member)
				(void)agg_ptree_handle_link(bundle, l, 3);
			kt_iff_free(n);
			return e;
		}
		if (member) {
			if (int e = rt_pfe_nh_agg_add_ifl(agg, l)) {
				iff_detach(n);
				kt_iff_free(n);
				return e;
			}
			if_pfe_agg_adjust_namelen(l, 1);
		}
		if (out != nullptr)
			*out = n;
		return 0;
	}
	case 2:
		if (f->iff_flags != rq->flags) {
			f->iff_flags = rq->flags;
			iff_change(f);
		}
		return 0;
	case 3:
		if (f->iff_addrs != nullptr)
			return EBUSY;
		if (f->iff_af == 45) {
			if (ifl *agg = get_pifl_from_cifl(l))
				(void)rt_pfe_nh_agg_remove_ifl(agg, l);
		}
		iff_detach(f);
		kt_iff_free(f);
		(void)d;
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

// "kt-F/P/N": FPC slot F, PIC slot P; "kt-aeN": bundle N.
int
kt_create(ifd *, int, int namelen, const char *name, const void *rq, ifd **out)
{
	if (namelen <= 3 || namelen >= IFNAMSIZ_IFD)
		return EINVAL;
	const char *p = name + 3;
	bool bundle = namelen > 5 && p[0] == 'a' && p[1] == 'e';
	uint32_t fpc = 0, pic = 0;
	if (bundle) {
		p += 2;
		(void)number(&p);
		if (p != name + namelen)
			return EINVAL;
	} else {
		fpc = number(&p);
		if (*p++ != '/')
			return EINVAL;
		pic = number(&p);
	}
	if (fpc > 255 || pic > 3)
		return EINVAL;
	auto *d = static_cast<ifd *>(malloc(sizeof(ifd), M_IFDEVICE, M_WAITOK | M_ZERO));
	if (d == nullptr)
		return ENOMEM;
	memcpy(d->ifd_name, name, size_t(namelen));
	d->ifd_name[namelen] = 0;
	d->ifd_fpc = uint8_t(fpc);
	d->ifd_picslot = uint8_t(pic);
	d->ifd_type = bundle ? KT_BUNDLE_TYPE : KT_PORTTYPE;
	d->ifd_hwstate = IFD_HW_PRESENT;
	d->ifd_m.ifdconfig = kt_ifdconfig;
	d->ifd_m.ifdupdate = kt_ifdupdate;
	d->ifd_m.iflconfig = kt_iflconfig;
	d->ifd_m.iffconfig = kt_iffconfig;
	d->ifd_m.ifdpointchange = if_pfe_ifdpointchange;
	d->ifd_m.iflpointchange = if_pfe_iflpointchange;
	d->ifd_m.iffpointchange = if_pfe_iffpointchange;
	d->ifd_m.linfo = if_pfe_ifl_linfo;
	d->ifd_m.stat = if_pfe_ifd_stat;	// counters are the engines' sum
	d->ifd_m.mac_stats = kt_mac_stats;
	d->ifd_m.mac_db = kt_mac_db;
	d->ifd_m.clear_mac_db = if_pfe_ifd_clear_macdb;
	d->ifd_m.clear_mac_stats = if_pfe_ifd_clear_macstats;
	if (int e = if_pfe_context_alloc(d, &kt_driver, sizeof(kt_state))) {
		free(d, M_IFDEVICE);
		return e;
	}
	d->ifd_media_rec = kt_of(d)->media;
	if (bundle)
		d->ifd_ae = &kt_of(d)->bundle;
	// The device is published with the request's flags; its media record
	// and options then go through the generic change, so that the engines
	// hear of them with the device and not before it.
	if_pfe_ifd_config_req r;
	int error = if_pfe_ifd_config_req_decode(rq, &r);
	if (error != 0) {
		kt_free(d);
		return error;
	}
	d->ifd_ifflags = r.flags & if_pfe_ifd_flag_mask();
	if (int e = ifd_attach(d)) {
		kt_free(d);
		return e;
	}
	if (int e = if_pfe_ifdconfig_change(d, nullptr, &r)) {
		ifd_detach(d);
		kt_free(d);
		return e;
	}
	if (r.has_tlv)
		ifd_change(d, IFD_PFE_CHG_MEDIA_SPECIFIC);
	*out = d;
	return 0;
}

ifd_creator kt_creator;

// With the kenv "kldtest_pfe.controller" set to a name "F/P/N", a
// channelised controller "kc-F/P/N" (root, port type 59) is made at load
// with two channel devices "kc-F/P/N:1" and ":2" (port type 42) linked
// below it, as a controller media module and its channel module do.
constexpr uint16_t KT_CTLR_TYPE = 59, KT_CHANNEL_TYPE = 42;

ifd *
kt_ctlr_device(const char *name, uint16_t type, uint8_t fpc, uint8_t pic)
{
	auto *d = static_cast<ifd *>(malloc(sizeof(ifd), M_IFDEVICE, M_WAITOK | M_ZERO));
	if (d == nullptr)
		return nullptr;
	strlcpy(d->ifd_name, name, sizeof(d->ifd_name));
	d->ifd_fpc = fpc;
	d->ifd_picslot = pic;
	d->ifd_type = type;
	d->ifd_hwstate = IFD_HW_PRESENT;
	d->ifd_m.ifdconfig = kt_ifdconfig;
	if (if_pfe_context_alloc(d, &kt_driver, sizeof(kt_state)) != 0) {
		free(d, M_IFDEVICE);
		return nullptr;
	}
	d->ifd_media_rec = kt_of(d)->media;
	return d;
}

void
kt_make_controller()
{
	char where[32];
	if (getenv_string("kldtest_pfe.controller", where, sizeof(where)) == 0)
		return;
	const char *p = where;
	uint32_t fpc = number(&p);
	uint32_t pic = *p == '/' ? (p++, number(&p)) : 256;
	if (fpc > 255 || pic > 3) {
		printf("kldtest_pfe: bad controller %s\n", where);
		return;
	}
	char name[IFNAMSIZ_IFD];
	snprintf(name, sizeof(name), "kc-%s", where);
	ifd *root = kt_ctlr_device(name, KT_CTLR_TYPE, uint8_t(fpc), uint8_t(pic));
	if (root == nullptr)
		return;
	root->ifd_encaps = IFD_ENCAPS_CONTROLLER;
	if (int e = if_pfe_ctlr_root_maps_alloc(root); e != 0 || ifd_attach(root) != 0) {
		printf("kldtest_pfe: controller %s not made\n", name);
		kt_free(root);
		return;
	}
	for (int i = 1; i <= 2; i++) {
		char cname[IFNAMSIZ_IFD];
		snprintf(cname, sizeof(cname), "%s:%d", name, i);
		ifd *c = kt_ctlr_device(cname, KT_CHANNEL_TYPE, uint8_t(fpc), uint8_t(pic));
		if (c == nullptr)
			return;
		uint8_t hdr[3];
		int e = if_pfe_ifh_setup(c, hdr, root->ifd_index);
		if (e == 0)
			e = ifd_attach(c);
		if (e != 0) {
			printf("kldtest_pfe: channel %s not linked (%d)\n", cname, e);
			if_pfe_free_ifc(if_pfe_ctx(c));
			kt_free(c);
			return;
		}
		printf("kldtest_pfe: channel %s index %d channel %d below %s\n", cname,
		    int(c->ifd_index), if_pfe_ifd_ifc_channel(c), name);
	}
}

const if_pfe_msg_entry kt_msgs[] = {
	{IFM_IFD_ADD, 1, "IFD add"},
	{IFM_IFD_CONFIG, 1, "IFD config"},
	{IFM_AGG_ADD, 2, "Ae add IFL"},
	{IFM_AGG_REMOVE, 2, "Ae remove IFL"},
	{IF_MSG_IFD_MACDB_STATS, 1, "Ether MAC Database Stats"},
	{IF_MSG_IFD_MAC_STATS, 1, "Ether MAC Stats"},
	{0, 0, nullptr},
};

int
kt_attach()
{
	strlcpy(kt_creator.ifc_name, "kt-", sizeof(kt_creator.ifc_name));
	kt_creator.ifc_create = kt_create;
	if (int e = ifd_add_register(&kt_creator))
		return e;
	if_pfe_msg_register(kt_msgs);
	printf("kldtest_pfe: media kt- registered\n");
	kt_make_controller();
	return 0;
}

int
kt_modevent(module_t, int what, void *)
{
	return if_pfe_module_event("kldtest_pfe", what, kt_attach);
}

moduledata_t kt_mod = {"kldtest_pfe", kt_modevent, nullptr};

} // namespace

} // namespace kernel

// Media modules register after the interface tables are made.
DECLARE_MODULE(kldtest_pfe, ::kernel::kt_mod, ::kernel::SI_SUB_PSEUDO, ::kernel::SI_ORDER_ANY);
MODULE_VERSION(kldtest_pfe, 1);
