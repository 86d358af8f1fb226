// The lc media module's devices, units and VPLS families.

#include "netvpls/if_lc.h"

#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "net/if_famnh.h"
#include "net/if_gen.h"
#include "net/if_link_params.h"
#include "net/if_pointchange.h"
#include "net/net_request.h"
#include "net/rnh/rnh.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netvpls/vpls_lc_flood.h"
#include "netvpls/vpls_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

ifd_creator ifd_add_if_pfe_lc;

namespace {

constexpr uint16_t LC_DEVFLAGS = 3;
constexpr uint16_t IF_MSG_ADDR_FILTER = 57;
constexpr uint32_t ADDR_FILTER_LEN = 24;
constexpr uint8_t LC_FAMILY_FLAG = 1;

// The engines' context: the media record and the rewrite every unit takes.
struct lc_ctx {
	if_pfe_context ctx;
	uint8_t media[IF_PFE_MEDIA_REC_LEN];
	uint8_t *rewrite;	// LC_REWRITE_LEN zero bytes (M_DEVBUF)
};

// A VPLS family of an lc unit (M_IFFAMILY).
struct lc_iff {
	iff f;
	uint32_t addr[2];	// the request's two address words
	int32_t word;		// -1
	uint8_t flag;		// the request's family flag byte
	rnh *nh;
};

const iff_nh_kind LC_NH = {VPLS_AF, 0x8, nullptr, nullptr};

bool
replica()
{
	return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica;
}

lc_ctx *
ctx_of(const ifd *d)
{
	if_pfe_context *c = d != nullptr ? if_pfe_ctx(d) : nullptr;
	return c != nullptr && c->pc_size >= sizeof(lc_ctx) ? reinterpret_cast<lc_ctx *>(c) :
	    nullptr;
}

lc_iff *
lc_iff_of(iff *f)
{
	return reinterpret_cast<lc_iff *>(f);
}

void
lc_free(ifd *d)
{
	if (lc_ctx *c = ctx_of(d))
		free(c->rewrite, M_DEVBUF);
	if_pfe_context_free(d);
	free(d, M_DEVBUF);
}

const if_pfe_driver lc_driver = {nullptr, nullptr, nullptr};

int
instance_count()
{
	return vlx_lcs_per_nic() * int(vlx_router_max_fpc_slots);
}

int
lc_attach()
{
	static const char *const prefixes[1] = {"lc-"};
	if (int e = if_pfe_media_register(&ifd_add_if_pfe_lc, prefixes, 1, if_pfe_lc_ifd_add,
	        nullptr))
		return e;
	(void)bridge_lc_register(lc_instance_for_ifl, instance_count());
	return 0;
}

int
unit_add(ifd *d, const ifl_msg *msg, ifl **out)
{
	auto *n = static_cast<ifl *>(malloc(sizeof(ifl), M_IFLOGICAL, M_NOWAIT | M_ZERO));
	if (n == nullptr)
		return ENOMEM;
	const uint32_t mask = replica() ? LC_IFL_FLAGS_REPLICA : LC_IFL_FLAGS;
	uint32_t index = 0;
	n->ifl_unit = LC_UNIT;
	if (msg != nullptr) {
		n->ifl_unit = msg->iflm_unit;
		n->ifl_flags = msg->iflm_flags & mask;
		index = msg->iflm_index.iflx_index;
		ifl_link_params p;
		if (ifl_link_params_get(msg, &p) != 0)
			n->ifl_mtu = p.lp_mtu;
	}
	n->ifl_encaps = LC_ENCAPS;
	n->ifl_linkkind = LC_UNIT_KIND;
	if (int e = ifl_attach(d, n, index)) {
		free(n, M_IFLOGICAL);
		return e;
	}
	if (!replica()) {
		iff_req r = {};
		r.af = VPLS_AF;
		r.flags = LC_FAMILY_FLAG;
		iff *f = nullptr;
		if (int e = if_pfe_lc_iffconfig(n, nullptr, 1, &r, &f, nullptr)) {
			ifl_detach(n);
			free(n, M_IFLOGICAL);
			return e;
		}
	}
	*out = n;
	return 0;
}

void
family_delete(iff *f)
{
	ifl *l = f->iff_ifl;
	lc_iff *x = lc_iff_of(f);
	bridge_lc_instance_unregister(lc_instance_for_ifl(l));
	(void)vpls_iff_aux_op(f, 3, l->ifl_index, 1);
	iff_detach(f);
	iff_nh_drop(&x->nh, LC_NH);
	free(x, M_IFFAMILY);
}

} // namespace

int
if_pfe_lc_attach()
{
	return lc_attach();
}

int
if_pfe_lc_modevent(module *, int event, void *)
{
	return if_pfe_module_event("if_pfe_lc", event, lc_attach);
}

int
lc_instance_for_ifl(ifl *l)
{
	const ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	if (d == nullptr)
		return -1;
	return int(d->ifd_fpc) * vlx_lcs_per_nic() + int(d->ifd_picslot);
}

int
if_pfe_lc_ifd_add(ifd *, int, int namelen, const char *name, const void *rq, ifd **out)
{
	if (namelen <= 0 || namelen >= IFNAMSIZ_IFD || name == nullptr || rq == nullptr ||
	    out == nullptr)
		return EINVAL;
	if_pfe_ifd_config_req r;
	if (int e = if_pfe_ifd_config_req_decode(rq, &r))
		return e;
	if (r.media == nullptr)
		return EINVAL;
	// The slots come from the name, as for every engine-backed device.
	uint32_t fpc = 0, pic = 0, port = 0;
	(void)if_pfe_name_location(namelen, name, &fpc, &pic, &port);
	if (fpc >= vlx_router_max_fpc_slots) {
		kern_log(LOG_CRIT, "%s: Bad nic %d\n", "if_pfe_lc_ifd_add", int(fpc));
		return EINVAL;
	}
	auto *d = static_cast<ifd *>(malloc(sizeof(ifd), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (d == nullptr)
		return ENOMEM;
	if (if_pfe_context_alloc(d, &lc_driver, sizeof(lc_ctx)) != 0) {
		free(d, M_DEVBUF);
		return ENOMEM;
	}
	lc_ctx *c = ctx_of(d);
	c->rewrite = static_cast<uint8_t *>(malloc(LC_REWRITE_LEN, M_DEVBUF, M_NOWAIT | M_ZERO));
	if (c->rewrite == nullptr) {
		lc_free(d);
		return ENOMEM;
	}
	memcpy(c->media, r.media, sizeof(if_pfe_media));
	d->ifd_media_rec = c->media;
	memcpy(d->ifd_name, name, size_t(namelen));
	d->ifd_name[namelen] = 0;
	auto *msg = static_cast<const ifdev_msg *>(rq);
	d->ifd_index = msg->ifdm_index;
	d->ifd_snmp = msg->ifdm_snmp_index.iflx_index;
	d->ifd_ifflags = r.flags;
	d->ifd_type = LC_PORTTYPE;
	d->ifd_fpc = uint8_t(fpc);
	d->ifd_picslot = uint8_t(pic);
	d->ifd_port = uint16_t(port);
	d->ifd_pictype = r.media->pm_pictype;
	d->ifd_speed = r.media->pm_speed;
	d->ifd_devflags = LC_DEVFLAGS;
	d->ifd_m.output = if_pfe_ttp_output;
	d->ifd_m.ifdconfig = if_pfe_lc_ifdconfig;
	d->ifd_m.iflconfig = if_pfe_lc_iflconfig;
	d->ifd_m.iffconfig = if_pfe_lc_iffconfig;
	d->ifd_m.iffinfo = if_pfe_lc_iffinfo;
	d->ifd_m.getrewrite = ttp_method_slot(if_pfe_lc_getrewrite);
	d->ifd_m.ifdupdate = if_pfe_lc_pfe_update;
	if (ifd_attach(d) != 0) {
		lc_free(d);
		return ENOMEM;
	}
	ifd_change(d, 0x11);
	if (!replica()) {
		ifl *u = nullptr;
		if (int e = if_pfe_lc_iflconfig(d, nullptr, 1, nullptr, &u)) {
			ifd_detach(d);
			lc_free(d);
			return e;
		}
	}
	*out = d;
	return 0;
}

int
if_pfe_lc_ifdconfig(ifd *d, int op, const void *rq)
{
	switch (op) {
	case 1:
		return EINVAL;
	case 2: {
		if (d == nullptr || rq == nullptr)
			return EINVAL;
		if_pfe_ifd_config_req r;
		if (int e = if_pfe_ifd_config_req_decode(rq, &r))
			return e;
		uint32_t change = 0;
		lc_ctx *c = ctx_of(d);
		auto *media = c != nullptr ? reinterpret_cast<if_pfe_media *>(c->media) : nullptr;
		if (media != nullptr && r.media != nullptr && r.media->pm_mtu != 0 &&
		    r.media->pm_mtu != media->pm_mtu) {
			media->pm_mtu = r.media->pm_mtu;
			change |= 0x2000;
		}
		if (r.has_tlv) {
			if (int e = if_pfe_ifdconfig_tlv(d, rq, &r.tlv))
				return e;
			change |= 0x1000;
		}
		if (change != 0)
			ifd_change(d, change);
		return 0;
	}
	case 3:
		if (d == nullptr)
			return EINVAL;
		// The device goes after its units, never from under them.
		if (ifl_findnext(d, nullptr) != nullptr)
			return EBUSY;
		ifd_detach(d);
		lc_free(d);
		return 0;
	case 4:
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

int
if_pfe_lc_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	auto *msg = static_cast<const ifl_msg *>(rq);
	if (!replica() && net_serving != nullptr && net_req_has_addi(net_serving))
		return EINVAL;
	switch (op) {
	case 1: {
		if (d == nullptr)
			return EINVAL;
		ifl *n = nullptr;
		if (int e = unit_add(d, msg, &n))
			return e;
		if (out != nullptr)
			*out = n;
		return 0;
	}
	case 2: {
		if (l == nullptr || msg == nullptr)
			return EINVAL;
		ifl_link_params p;
		if (ifl_link_params_get(msg, &p) != 0 && p.lp_mtu != 0 && p.lp_mtu != l->ifl_mtu) {
			l->ifl_mtu = p.lp_mtu;
			ifl_change(l, 0x20);
		}
		return 0;
	}
	case 3:
		if (l == nullptr)
			return EINVAL;
		// The family this module made with the unit goes with it.
		while (iff *f = l->ifl_families) {
			if (f->iff_proc != &lc_family_procs)
				return EBUSY;
			family_delete(f);
		}
		ifl_detach(l);
		free(l, M_IFLOGICAL);
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

int
if_pfe_lc_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *)
{
	auto *r = static_cast<const iff_req *>(rq);
	const uint8_t af = f != nullptr ? f->iff_af : r != nullptr ? r->af : 0;
	if (af != VPLS_AF)
		return EPROTONOSUPPORT;
	switch (op) {
	case 1: {
		if (l == nullptr || r == nullptr)
			return EINVAL;
		auto *x = static_cast<lc_iff *>(malloc(sizeof(lc_iff), M_IFFAMILY, M_NOWAIT | M_ZERO));
		if (x == nullptr)
			return ENOMEM;
		x->f.iff_af = VPLS_AF;
		x->f.iff_proc = &lc_family_procs;
		x->f.iff_rtbindex = r->rtbindex;
		x->word = -1;
		x->flag = uint8_t(r->flags);
		if (int e = iff_attach(l, &x->f)) {
			free(x, M_IFFAMILY);
			return e;
		}
		if (int e = vpls_iff_aux_op(&x->f, 1, l->ifl_index, 1)) {
			iff_detach(&x->f);
			free(x, M_IFFAMILY);
			return e;
		}
		bridge_lc_instance_register(lc_instance_for_ifl(l), &x->f);
		if (out != nullptr)
			*out = &x->f;
		return 0;
	}
	case 3:
		if (f == nullptr || f->iff_proc != &lc_family_procs)
			return EINVAL;
		family_delete(f);
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

int
if_pfe_lc_iffinfo(int op, iff *f, void *buf, int)
{
	if (op == 3 || f == nullptr || f->iff_af != VPLS_AF || f->iff_proc != &lc_family_procs)
		return 0;
	return iff_info_nh_index(buf, lc_iff_of(f)->nh);
}

const uint8_t *
if_pfe_lc_getrewrite(ifl *l, uint8_t *len)
{
	*len = LC_REWRITE_LEN;
	lc_ctx *c = l != nullptr ? ctx_of(l->ifl_ifd) : nullptr;
	return c != nullptr ? c->rewrite : nullptr;
}

int
if_pfe_lc_pfe_update(ifd *d, pfe_peer *peer, int op)
{
	if (op != 1 || d == nullptr)
		return 0;
	if (!peer_need_send(peer, IPC_MSG_TYPE_IFM, IF_MSG_ADDR_FILTER, d->ifd_fpc, 1, 0))
		return 0;
	auto *p = static_cast<uint8_t *>(peer_build_ipc(peer, IPC_MSG_TYPE_IFM, IF_MSG_ADDR_FILTER,
	    ADDR_FILTER_LEN));
	if (p == nullptr)
		return ENOMEM;
	memset(p, 0, ADDR_FILTER_LEN);
	be32_put(p, d->ifd_index);
	be16_put(p + 6, 1);
	p[19] = 0;	// no entries
	return peer_send(peer, p);
}

int
lc_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *, const void *, rnh **out)
{
	*out = nullptr;
	if (f == nullptr || f->iff_ifl == nullptr || type != RNH_UNICAST || op != 1)
		return EINVAL;
	lc_iff *x = lc_iff_of(f);
	if (x->nh != nullptr) {
		*out = x->nh;
		return 0;
	}
	rnh *held = nullptr;
	if (int e = iff_nh_get(f, &x->nh, LC_NH, index, discard_output, &held))
		return e;
	// The family keeps its own reference; the requester takes none here.
	rnh_unref(held);
	*out = x->nh;
	return 0;
}

const iff_procs lc_family_procs = [] {
	iff_procs p = {};
	p.nh_request = lc_nhrequest;
	return p;
}();

namespace {
moduledata_t if_pfe_lc_mod = {"if_pfe_lc", if_pfe_lc_modevent, nullptr};
} // namespace

} // namespace kernel

DECLARE_MODULE(if_pfe_lc, ::kernel::if_pfe_lc_mod, ::kernel::SI_SUB_PSEUDO, ::kernel::SI_ORDER_ANY);
MODULE_VERSION(if_pfe_lc, 1);
