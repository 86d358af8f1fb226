// IRB units and their families as the interface daemon configures them:
// a unit is made unbound and hard down, takes its VPLS table from a point
// change (or, on a replica, from the master's request), and answers with
// its destination filters and table in its information record.

#include "netvpls/if_irb_var.h"
#include "netvpls/vpls_var.h"

#include "idl/ifl_idl.h"
#include "net/if_gen.h"
#include "net/if_link_params.h"
#include "net/if_pointchange.h"
#include "net/net_request.h"
#include "net/rnh/rnh_addi.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_point.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

constexpr uint32_t IFL_FLAGS = 0x191cacd6, IFL_FLAGS_REPLICA = 0x197cbcdf;
constexpr uint8_t DEFAULT_LINK_KIND = 3, DEFAULT_ENCAPS = 14;
constexpr uint32_t OBJ_TLV_LEN = 4 + sizeof(if_obj_entry);

uint32_t
flag_mask()
{
	return vpls_replica() ? IFL_FLAGS_REPLICA : IFL_FLAGS;
}

uint32_t
round4(uint32_t n)
{
	return (n + 3) & ~3u;
}

const uint8_t *
device_mac(const ifd *d)
{
	return d->ifd_ether != nullptr ? d->ifd_ether->ed_lladdr.sdl_data : nullptr;
}

// The value the master's request carries in its object-index item, 0
// without one (or off a replica).
uint32_t
replicated_value(uint32_t slot)
{
	uint32_t v = 0;
	rnh_addi_get_nhindex(&v, net_serving, uint8_t(IF_OBJ_IFL), slot);
	return v;
}

int
irb_ifl_add(ifd *d, const ifl_msg *msg, ifl **out)
{
	const uint8_t *mac = device_mac(d);
	if (msg == nullptr || mac == nullptr)
		return EINVAL;
	d->ifd_ether->ed_hdrlen = IRB_IFD_HDRLEN;
	auto *n = static_cast<ifl *>(malloc(sizeof(ifl), M_IFLOGICAL, M_WAITOK | M_ZERO));
	if (n == nullptr)
		return ENOMEM;
	n->ifl_unit = msg->iflm_unit;
	n->ifl_flags = msg->iflm_flags & flag_mask();
	ifl_link_params p;
	if (ifl_link_params_get(msg, &p) != 0) {
		n->ifl_mtu = p.lp_mtu;
		n->ifl_linkkind = p.lp_type1 != 0 ? p.lp_type1 : DEFAULT_LINK_KIND;
		n->ifl_encaps = p.lp_type2 != 0 ? p.lp_type2 : DEFAULT_ENCAPS;
	} else {
		n->ifl_mtu = IRB_IFD_MTU;
		n->ifl_linkkind = DEFAULT_LINK_KIND;
		n->ifl_encaps = DEFAULT_ENCAPS;
	}
	n->ifl_snmp = msg->iflm_snmp_index.iflx_index;
	n->ifl_lrid = msg->iflm_lr_index;
	if (int e = ifl_attach(d, n, msg->iflm_index.iflx_index)) {
		free(n, M_IFLOGICAL);
		return e;
	}
	// Unbound, hard down, the default bandwidth, the device's MAC in its
	// destination filter.
	if (int e = irb_unit_add(n, mac)) {
		ifl_detach(n);
		free(n, M_IFLOGICAL);
		return e;
	}
	kern_log(LOG_DEBUG, "Added IRB IFL subunit %d\n", int(n->ifl_unit));
	*out = n;
	return 0;
}

void
irb_ifl_free(ifl *l)
{
	irb_unit *u = irb_unit_get(l);
	if (u != nullptr && u->iu_rtb_index != IRB_RTB_NONE)
		(void)irb_set_new_rtid(l, IRB_RTB_NONE);
	irb_unit_delete(l);
	ifl_detach(l);
	free(l, M_IFLOGICAL);
}

int
irb_ifl_change(ifl *l, const ifl_msg *msg)
{
	if (msg == nullptr)
		return EINVAL;
	uint32_t change = 0;
	const uint32_t snmp = msg->iflm_snmp_index.iflx_index;
	if (snmp != 0 && snmp != l->ifl_snmp) {
		l->ifl_snmp = snmp;
		change |= 0x20;
	}
	const uint64_t bw = msg->iflm_bandwidth;
	if (bw != 0 && bw != l->ifl_bandwidth) {
		l->ifl_bandwidth = bw;
		change |= 0x40;
	} else if (bw == 0 && l->ifl_bandwidth != IRB_DEFAULT_BANDWIDTH) {
		l->ifl_bandwidth = IRB_DEFAULT_BANDWIDTH;
		change |= 0x40;
	}
	const uint32_t mask = flag_mask(), was = l->ifl_flags;
	if ((msg->iflm_flags & mask) != (l->ifl_flags & mask)) {
		l->ifl_flags = (l->ifl_flags & ~mask) | (msg->iflm_flags & mask);
		change |= 0x1;
	}
	if (((was ^ l->ifl_flags) & IRB_IFL_ADMINDOWN) && !(l->ifl_flags & IRB_IFL_ADMINDOWN))
		irb_recompute_link_state(l);
	if (change != 0)
		irb_ifl_handle_state_change(l, change);
	return 0;
}

} // namespace

int
irb_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	auto *msg = static_cast<const ifl_msg *>(rq);
	switch (op) {
	case 1: {
		ifl *n = nullptr;
		if (d == nullptr)
			return EINVAL;
		if (int e = irb_ifl_add(d, msg, &n))
			return e;
		if (int e = if_pfe_irb_iflconfig(n, 1, rq)) {
			(void)if_pfe_iflconfig_delete(n);
			irb_ifl_free(n);
			return e;
		}
		if (out != nullptr)
			*out = n;
		return 0;
	}
	case 2:
		if (l == nullptr || irb_unit_get(l) == nullptr)
			return EINVAL;
		if (int e = irb_ifl_change(l, msg))
			return e;
		return if_pfe_irb_iflconfig(l, 2, rq);
	case 3:
		if (l == nullptr || irb_unit_get(l) == nullptr)
			return ENOENT;
		if (l->ifl_families != nullptr)
			return IRB_EBUSY_UNIT;
		(void)if_pfe_irb_iflconfig(l, 3, rq);
		kern_log(LOG_DEBUG, "deleted IRB IFL subunit %d\n", int(l->ifl_unit));
		irb_ifl_free(l);
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

void
irb_ifl_copy_l2_table_index_from_info(ifl *l)
{
	// A request that carries no table leaves the binding as it is: taking
	// its absence for table 0 would move the unit on every such change.
	uint32_t v = replicated_value(IRB_OBJ_SLOT_RTB);
	if (v != 0)
		(void)irb_set_new_rtid(l, uint16_t(v));
}

int
if_pfe_irb_iflconfig(ifl *l, int op, const void *rq)
{
	if (l == nullptr || irb_unit_get(l) == nullptr)
		return EINVAL;
	auto generic = [&]() -> int {
		if (rq == nullptr)
			return 0;
		if_pfe_ifl_config_req r;
		if (int e = if_pfe_ifl_config_req_decode(rq, &r))
			return e;
		return if_pfe_iflconfig_change(l->ifl_ifd, l, &r);
	};
	auto from_master = [&]() {
		if (!vpls_replica())
			return;
		irb_ifl_copy_l2_table_index_from_info(l);
		irb_report_membership_change(l, int(replicated_value(IRB_OBJ_SLOT_MNH)));
	};
	switch (op) {
	case 1:
		if (int e = generic())
			return e;
		from_master();
		return 0;
	case 2:
		from_master();
		return generic();
	case 3:
		if_pfe_irb_mnh_cleanup(l);
		return if_pfe_iflconfig_delete(l);
	case 4:
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

int
if_pfe_irb_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *filters)
{
	irb_unit *u = irb_unit_get(l);
	if (u == nullptr)
		return EINVAL;
	auto *r = static_cast<const iff_req *>(rq);
	if (r != nullptr && r->mtu >= 1 && r->mtu <= 63)
		return EINVAL;
	const uint8_t af = f != nullptr ? f->iff_af : r != nullptr ? r->af : 0;
	const bool explicit_mtu = r != nullptr && (r->flags & IRB_IFF_EXPLICIT_MTU) && r->mtu != 0;
	iff *made = nullptr;
	int error = ether_iffconfig(l, f, op, rq, &made, filters);
	if (out != nullptr)
		*out = made;
	if (error != 0)
		return error;
	irb_fam_mtu *slot = nullptr, *free_slot = nullptr;
	for (irb_fam_mtu &m : u->iu_fam_mtu) {
		if (m.fm_af == af && af != 0)
			slot = &m;
		else if (m.fm_af == 0 && free_slot == nullptr)
			free_slot = &m;
	}
	if (op == 3) {
		if (slot != nullptr)
			*slot = {};
		return 0;
	}
	if ((op != 1 && op != 2) || !explicit_mtu)
		return 0;
	if (slot == nullptr)
		slot = free_slot;
	if (slot != nullptr)
		*slot = {af, r->mtu};
	// Sent as the unit's MTU allows, remembered as asked.
	iff *fam = made != nullptr ? made : f;
	if (fam != nullptr) {
		uint32_t m = r->mtu < l->ifl_mtu ? r->mtu : l->ifl_mtu;
		fam->iff_mtu = af == IRB_AF_ISO && m > 3 ? m - 3 : m;
		iff_change(fam);
	}
	return 0;
}

int
if_pfe_irb_linfo(ifl *l, void *buf, int op)
{
	if (op == 3 || l == nullptr)
		return 0;
	irb_unit *u = irb_unit_get(l);
	if (u == nullptr)
		return EINVAL;
	if (buf != nullptr) {
		const uint8_t kind = *static_cast<const uint8_t *>(buf);
		if (kind >= 2 && kind <= 254)
			return EOPNOTSUPP;
	}
	int n = if_pfe_ifl_linfo(l, buf, op);
	if (n < 0)
		return n;
	uint32_t total = uint32_t(n);
	if (buf == nullptr)
		return int(total + round4(irb_ea_filters_cntlen(l)) + OBJ_TLV_LEN);
	uint8_t *p = static_cast<uint8_t *>(buf) + total;
	iftlv_irb_filters_putblk(l, &p, &total);
	const if_obj_entry e = {IRB_OBJ_REPLY_KIND, IRB_OBJ_SLOT_RTB, u->iu_rtb_index};
	const uint16_t type = IRB_TLV_OBJ_INDEX, len = uint16_t(OBJ_TLV_LEN);
	memcpy(p, &type, 2);
	memcpy(p + 2, &len, 2);
	memcpy(p + 4, &e, sizeof(e));
	return int(total + OBJ_TLV_LEN);
}

int
irb_ifl_pointchange_tlv(ifl *l, const iftlv_hdr *t, uint32_t *change)
{
	if (t->len != IRB_TLV_RTB_LEN)
		return EINVAL;
	uint16_t index;
	memcpy(&index, reinterpret_cast<const uint8_t *>(t) + 4, 2);
	int error = irb_set_new_rtid(l, index);
	if (error == EEXIST)
		error = 0;	// already bound there
	if (error == 0)
		*change |= 0x10;
	return error;
}

int
if_pfe_irb_iflpointchange(ifd *d, ifl *l, const if_pointchange *rq)
{
	irb_unit *u = irb_unit_get(l);
	if (d == nullptr || u == nullptr || rq == nullptr)
		return EINVAL;
	if (irb_kernel_debug)
		kern_log(LOG_DEBUG, "%s: Attempt a point change[%x] of IRB IFL (%s)\n",
		    "if_pfe_irb_iflpointchange", rq->items, u->iu_name);
	uint32_t change = 0;
	int error = pointchange_walk_items(rq,
	    [&](uint64_t flag) {
		    if (flag != IRB_IFL_HARDDOWN) {
			    change |= 0x1;
			    return ifd_ifl_pointchange_flag(l, uint32_t(flag));
		    }
		    const bool down = (rq->values & IRB_IFL_HARDDOWN) != 0;
		    if (down != ((l->ifl_flags & IRB_IFL_HARDDOWN) != 0)) {
			    l->ifl_flags ^= IRB_IFL_HARDDOWN;
			    irb_ifl_handle_state_change(l, 1);
		    }
		    return 0;
	    },
	    [&](uint32_t field) { return ifd_ifl_pointchange_field(l, field); });
	if (error != 0)
		return error;
	const uint8_t *cursor = rq->infolen != 0 ? rq->info : nullptr;
	uint32_t remaining = rq->infolen;
	while (cursor != nullptr) {
		const iftlv_hdr *t = iftlv_getnext(d, l, &cursor, &remaining);
		if (t == nullptr)
			break;
		if (irb_kernel_debug)
			kern_log(LOG_DEBUG, "[%s]Received point change TLV type = %d\n", u->iu_name,
			    int(t->type));
		error = t->type == IRB_TLV_RTB ? irb_ifl_pointchange_tlv(l, t, &change)
					       : ifd_ifl_pointchange_tlv(l, t);
		if (error != 0)
			return error;
	}
	if (change != 0)
		ifl_change(l, change);
	return 0;
}

} // namespace kernel
