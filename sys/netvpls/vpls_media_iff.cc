// The VPLS family's configuration on each medium: the record with its aux
// and common data, the customer-edge or core next hop, the IRB unit told
// of its members, and the media dispatchers' bindings. Every medium runs
// the same steps; a medium's table says where they differ.

#include "netvpls/vpls_media.h"
#include "sys/libkern.h"

#include "net/if_filter.h"
#include "net/ether/if_ether.h"
#include "net/net_request.h"
#include "netpfe/if/if_vt.h"
#include "nettag/tag_lsi.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rt_irb_mnh.h"
#include "netinet/in_caps.h"
#include "netinet/in_procs.h"
#include "netinet/in_vt.h"
#include "netpfe/if/if_pfe_platform.h"
#include "netvpls/if_irb_var.h"
#include "netvpls/vpls_bridge.h"
#include "netvpls/vpls_flood.h"
#include "netvpls/vpls_socket.h"
#include "netvpls/vpls_stat.h"
#include "netvpls/vpls_tlv.h"
#include "netvpls/vpls_var.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_IFFAMILY);

namespace {

enum class medium_kind { ether, atm, vt, lsi };

struct vpls_medium {
	medium_kind kind;
	const iff_procs *procs;
	const char *who;
	bool needs_aux;		// the instance's table aux must exist
	bool needs_table;	// and so must its table
	bool device_mtu;	// the device's MTU rather than the unit's
};

const vpls_medium ether_medium = {medium_kind::ether, &vpls_ether_procs, "vpls_ether_iffconfig",
    true, true, false};
const vpls_medium atm_medium = {medium_kind::atm, &vpls_atm_procs, "vpls_atm_iffconfig", false,
    false, false};
const vpls_medium vt_medium = {medium_kind::vt, &vpls_vt_iffprocs, "vpls_vt_iffconfig", false,
    false, true};
const vpls_medium lsi_medium = {medium_kind::lsi, &vpls_lsi_iffprocs, "vpls_lsi_iffconfig",
    true, false, true};

constexpr uint64_t CFG_REPLICA_BITS = 0xc;
constexpr uint16_t CFG_OPT_REPORT_ON_SUCCESS = 0x1;
constexpr uint32_t IFL_DOWN = 0x1;

bool
core_port(const iff *f)
{
	return (f->iff_flags & VPLS_IFF_CORE) != 0;
}

ifl *
irb_of(const ifl *l)
{
	ifl *irb = nullptr;
	return irb_get_irb_ifl_from_l2_ifl(l, &irb) == 0 ? irb : nullptr;
}

uint8_t
media_flag(const vpls_medium &md, const iff_config_req *rq)
{
	switch (md.kind) {
	case medium_kind::ether: return (rq->flags & VPLS_IFF_CORE) ? 0 : 1;
	case medium_kind::atm: return 1;
	default: return 0;
	}
}

// The instance checks of a new family: 22 without a table index or for a
// core port the table does not take, 2 (counted) for a missing instance.
int
check_instance(const vpls_medium &md, const iff_config_req *rq)
{
	if (rq->rtbindex == 0)
		return EINVAL;
	if (md.needs_aux && get_vpls_rtb_aux(rq->rtbindex) == nullptr) {
		vpls_stat.vs_no_rtb_aux++;
		return ENOENT;
	}
	if (!md.needs_table)
		return 0;
	vrtb *t = vrtb_find(rq->rtbindex);
	if (t == nullptr) {
		vpls_stat.vs_no_rtb++;
		return ENOENT;
	}
	if ((rq->flags & VPLS_IFF_CORE) && !(t->vrtb_flags & VRTB_CORE_IFLS))
		return EINVAL;
	return 0;
}

// The CE or core next hop of an Ethernet or ATM family: op 1 records, 3
// removes.
void
record_nexthop(const vpls_medium &md, iff *f, int op)
{
	if (md.kind == medium_kind::ether && core_port(f))
		(void)vpls_bridge_core_nexthop_record(f, op);
	else if (md.kind == medium_kind::ether || md.kind == medium_kind::atm)
		(void)vpls_CE_nexthop_record(f, op);
}

int
add(const vpls_medium &md, ifl *l, const iff_config_req *rq, void *filter, iff **out)
{
	if (int e = check_instance(md, rq))
		return e;
	auto *v = static_cast<vpls_media_iff *>(malloc(sizeof(vpls_media_iff), M_IFFAMILY,
	    M_NOWAIT | M_ZERO));
	if (v == nullptr)
		return ENOMEM;
	iff *f = &v->base;
	f->iff_proc = md.procs;
	f->iff_ifl = l;
	f->iff_af = md.kind == medium_kind::ether || md.kind == medium_kind::atm ?
	    (rq->af != 0 ? rq->af : VPLS_AF) : VPLS_AF;
	f->iff_rtbindex = rq->rtbindex;
	if (md.kind == medium_kind::ether)
		f->iff_flags = in_iff_config_flags(rq->flags, 0) | (rq->flags & VPLS_IFF_CORE);
	f->iff_mtu = md.device_mtu ? vpn_tun_mtu(l) : l->ifl_mtu;
	if (md.kind == medium_kind::vt || md.kind == medium_kind::lsi)
		vpls_media_mode_take(v, net_serving);
	if (filter != nullptr)
		(void)iff_copy_filter(f, static_cast<const uint8_t *>(filter));
	if (int e = vpls_iff_aux_op(f, 1, l->ifl_index, media_flag(md, rq))) {
		kern_log(LOG_ERR, "%s() error [%s] in attaching vpls iff aux data for %s.%d", md.who,
		    strerror(e), vpls_dev_name(l), int(l->ifl_unit));
		free(v, M_IFFAMILY);
		return e;
	}
	if (int e = iff_attach(l, f)) {
		kern_log(LOG_ERR, "%s() error [%s] in attaching family to ifl \n", md.who,
		    strerror(e));
		(void)vpls_iff_aux_op(f, 3, l->ifl_index, 0);
		free(v, M_IFFAMILY);
		return e > 0 ? e : ENOMEM;
	}
	const vpls_tlv_block block = {rq->opt.options, rq->opt.len, rq->opt.kind};
	int changed = 0;
	if (int e = vpls_iff_aux_add_common_data(f, rq->opt.options != nullptr ? &block : nullptr,
	    &changed)) {
		kern_log(LOG_ERR, "%s() error [%s] in adding vpls iff common data for %s.%d", md.who,
		    strerror(e), vpls_dev_name(l), int(l->ifl_unit));
		iff_detach(f);
		(void)vpls_iff_aux_op(f, 3, l->ifl_index, 0);
		free(v, M_IFFAMILY);
		return e;
	}
	if (changed)
		iff_change(f);
	if (md.kind == medium_kind::ether) {
		record_nexthop(md, f, 1);
		if (ifl *irb = irb_of(l))
			irb_report_membership_change(irb, 0);
		if (vpls_replica())
			f->iff_flags |= rq->flags & CFG_REPLICA_BITS;
	} else if (md.kind == medium_kind::atm && !(l->ifl_flags & IFL_DOWN)) {
		record_nexthop(md, f, 1);
	}
	*out = f;
	return 0;
}

int
change(const vpls_medium &md, iff *f, const iff_config_req *rq, void *filter)
{
	bool changed = false;
	if (md.kind == medium_kind::ether || md.kind == medium_kind::atm)
		changed = !in_iff_config_filters(f, filter);
	int data_changed = 0;
	const int e = vpls_iff_aux_change_common_data(f, rq, &data_changed);
	if (md.kind == medium_kind::ether && !(rq->change & CFG_OPT_REPORT_ON_SUCCESS))
		f->iff_flags |= rq->flags & CFG_REPLICA_BITS;
	if (md.kind == medium_kind::vt || md.kind == medium_kind::lsi) {
		if ((rq->change & CFG_OPT_REPORT_ON_SUCCESS) && e != 0)
			return md.kind == medium_kind::lsi ? e : 0;
		if (data_changed)
			iff_change(f);
		return md.kind == medium_kind::lsi ? e : 0;
	}
	if (e != 0 && md.kind == medium_kind::ether)
		return e;
	if (changed || data_changed)
		iff_change(f);
	return e;
}

int
remove(const vpls_medium &md, iff *f)
{
	ifl *l = f->iff_ifl;
	vpls_media_iff *v = vpls_media_of(f);
	ifl *irb = nullptr;
	if (md.kind == medium_kind::ether)
		irb = irb_of(l);
	else if (md.kind == medium_kind::lsi && vpls_ifl_is_ve(l))
		irb = irb_of(l);
	record_nexthop(md, f, 3);
	// A status TLV that brought a core port up again gave it a CE record
	// too (the TLV does not know the port's kind): it goes with the family.
	if (md.kind == medium_kind::ether && core_port(f))
		(void)vpls_CE_nexthop_record(f, 3);
	vpls_iff_aux_delete_common_data(f);
	// ATM: the unit's circuits let go of the next hop first.
	if (md.kind == medium_kind::atm && v->vmi_nh != nullptr)
		vpls_atm_nh_unlink(f);
	vpls_media_nh_drop(f, md.kind == medium_kind::vt || md.kind == medium_kind::lsi);
	iff_detach(f);
	(void)vpls_iff_aux_op(f, 3, l->ifl_index, md.kind == medium_kind::atm ? 1 : 0);
	free(v, M_IFFAMILY);
	if (irb != nullptr)
		irb_report_membership_change(irb, 0);
	return 0;
}

int
iffconfig(const vpls_medium &md, ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	if (l == nullptr)
		return EINVAL;
	switch (op) {
	case 1:
		if (rq == nullptr || out == nullptr)
			return EINVAL;
		return add(md, l, rq, filter, out);
	case 2:
		if (f == nullptr || rq == nullptr)
			return ENOENT;
		if (out != nullptr)
			*out = f;
		return change(md, f, rq, filter);
	case 3:
		if (f == nullptr)
			return ENOENT;
		return remove(md, f);
	default:
		return EOPNOTSUPP;
	}
}

} // namespace

int
vpls_ether_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return iffconfig(ether_medium, l, f, op, rq, out, filter);
}

int
vpls_atm_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return iffconfig(atm_medium, l, f, op, rq, out, filter);
}

int
vpls_vt_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return iffconfig(vt_medium, l, f, op, rq, out, filter);
}

int
vpls_lsi_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return iffconfig(lsi_medium, l, f, op, rq, out, filter);
}

int
vpls_ether_input(ifl *l, mbuf **mp, int copy)
{
	iff *f = l != nullptr ? vpls_ifl_family(l) : nullptr;
	if (f == nullptr) {
		vpls_stat.vs_no_iff++;
		m_freem(*mp);
		*mp = nullptr;
		return 0;
	}
	if (vrtb_find(f->iff_rtbindex) == nullptr) {
		vpls_stat.vs_no_rtb++;
		m_freem(*mp);
		*mp = nullptr;
		return 0;
	}
	if ((*mp = m_pullup(*mp, ETHER_HDR_LEN + 8)) == nullptr)
		return 0;
	const uint8_t *dst = mtod<const uint8_t *>(*mp);
	if (!(dst[0] & 0x1) && if_pfe_platform_supports_hw_learning() &&
	    if_pfe_platform_supports_hw_bridging())
		return 1;
	if (!copy) {
		(void)vpls_recv_input(*mp);
		*mp = nullptr;
		return 0;
	}
	mbuf *c = m_copypacket(*mp, M_NOWAIT);
	if (c == nullptr)
		kern_log(LOG_ERR, "%s(): could not copy packet!\n", "vpls_ether_input");
	else
		(void)vpls_recv_input(c);
	return 1;
}

int
vpls_atm_input(ifl *, mbuf *m)
{
	m_freem(m);
	return 0;
}

void
vpls_media_register()
{
	iff_binding_register_boot(IFF_LINK_ETHER, VPLS_AF, vpls_ether_iffconfig, "vpls_ether");
	if (iff_info_binding_register(IFF_LINK_ETHER, VPLS_AF, vpls_ether_iffinfo) != 0)
		panic("vpls_ether: info binding refused");
	iff_binding_register_boot(IFF_LINK_ATM, VPLS_AF, vpls_atm_iffconfig, "vpls_atm");
	iff_binding_register_boot(IFF_LINK_VT, VPLS_AF, vpls_vt_iffconfig, "vpls_vt");
	iff_binding_register_boot(IFF_LINK_LSI, VPLS_AF, vpls_lsi_iffconfig, "vpls_lsi");
	// The Ethernet input's service hooks keep the cross-connect's and
	// gain the VPLS one.
	static ether_service_hooks hooks;
	if (ether_services != nullptr)
		hooks = *ether_services;
	hooks.vpls_input = vpls_ether_input;
	ether_services = &hooks;
	vpls_lt_register();
	vt_vpls_iffinfo = vpls_vt_lsi_iffinfo;
	lsi_vpls_iffinfo = vpls_vt_lsi_iffinfo;
}

namespace {

void
vpls_media_boot(void *)
{
	vpls_media_register();
}

} // namespace

// After the cross-connect's hooks, which it extends.
SYSINIT(vpls_media, SI_SUB_PROTO_DOMAIN, SI_ORDER_ANY, vpls_media_boot, nullptr);

} // namespace kernel
