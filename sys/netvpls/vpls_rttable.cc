// VPLS instances as route tables of family 50: what a table has from its
// add to its delete, and what its ifstate record keeps after it.

#include "netvpls/vpls_rttable.h"
#include "netvpls/vpls_learn.h"
#include "netvpls/vpls_rtb_tlv.h"
#include "netvpls/vpls_stat.h"
#include "netvpls/vpls_token.h"
#include "netvpls/vpls_var.h"

#include "ifjournal/ifs_rt_records.h"
#include "ifjournal/rtsock_ifstate.h"
#include "net/if_var.h"
#include "net/net_report.h"
#include "net/route/radix.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_flood.h"
#include "net/route/route.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The permanent next hops of a VPLS table, by the slot of their reserved index.
struct perm_nh {
	int type;
	rnh_output_t output;
	int slot;
	rnh *rtb::*field;
};
const perm_nh perm_nhs[] = {
	{RNH_DISCARD, discard_output, 3, &rtb::rtb_nh_discard},
	{RNH_REJECT, discard_output, 5, &rtb::rtb_nh_reject},
	{RNH_LOCAL, vpls_input, 6, &rtb::rtb_nh_local},
};

// The table's own next hops: for kind 15 its table next hop.
int
route_getnh(rtb *t, int kind, uint32_t index, rnh **out)
{
	return vpls_getnh(t, kind, index, t->rtb_index, out);
}

int
vpls_nhrequest(iff *f, int, int kind, uint32_t index, const uint8_t *, const void *, rnh **out)
{
	*out = nullptr;
	rtb *t = f != nullptr ? rt_table_find(VPLS_AF, f->iff_rtbindex) : nullptr;
	if (t == nullptr)
		return ENOENT;
	return vpls_getnh(t, kind, index, index, out);
}

void
release_default(rtb *t, rt *def)
{
	in_rt_ifstate_detach(t, def);
	rt_free(def);
}

int
table_add(rtb *t, int flags, int kind)
{
	ifl *local = iflocal_find(t->rtb_index);
	if (local == nullptr) {
		kern_log(LOG_ERR, "%s(): adding route-table %u (%s) without a local ifl \n",
		    "vpls_rttable_op", unsigned(t->rtb_index), t->rtb_name);
		return EINVAL;
	}
	iff *f = vpls_ifl_family(local);
	if (f == nullptr) {
		kern_log(LOG_ERR, "%s(): adding route-table %u (%s) without a local family \n",
		    "vpls_rttable_op", unsigned(t->rtb_index), t->rtb_name);
		return EINVAL;
	}
	// Checked before anything is made: a refused kind leaves nothing behind.
	if (kind != RNH_DISCARD && kind != RNH_REJECT)
		return EINVAL;
	f->iff_proc = &vpls_null_procs;
	int error = vpls_add_all_perm_nh(t, f);
	rnh *nh = nullptr;
	if (error == 0 && (rt_table_getnh(t, kind, &nh) != 0 || nh == nullptr))
		error = EINVAL;
	rt *def = nullptr;
	if (error == 0) {
		t->rtb_rtprocs = &vpls_route_procs;
		static const uint8_t zero[8] = {};
		def = rt_alloc(0, zero, RT_PERM, 0, uint16_t(flags | 0x20), nh, nullptr);
		if (def == nullptr)
			error = ENOMEM;
	}
	if (error == 0 && (error = rn_init(t, t->rtb_index == 0 ? RN_OPT_CACHE : 0, def)) == 0) {
		in_rt_ifstate_attach(t, def);
		if ((error = vpls_rtb_aux_op(t, 1)) == 0)
			return 0;
	}
	if (def != nullptr)
		release_default(t, def);
	rt_table_delete_all_perm_nh(t);
	return error;
}

int
table_delete(rtb *t)
{
	if (get_vpls_rtb_aux(t->rtb_index) != nullptr) {
		if (int error = vpls_rtb_aux_op(t, 3); error != 0)
			return error;
	}
	// The table's own local family holds the one use, and the table its
	// table next hop; any other holder keeps the table.
	if (t->rtb_refs > 1 || (t->rtb_tablenh != nullptr && t->rtb_tablenh->rnh_refcnt > 1))
		return EBUSY;
	return 0;
}

} // namespace

const rt_procs vpls_route_procs = {
	.nh_get = route_getnh,
	.addr_offset = 0,
	.max_plen = 0,
	.tlv_info = vpls_tlv_info,
};

const iff_procs vpls_null_procs = {.nh_request = vpls_nhrequest, .nh_free = vpls_nhfree};

int
vpls_input(rnh *, mbuf *m, int)
{
	if (m != nullptr)
		m_freem(m);
	return 0;
}

int
vpls_rttable_alloc(int af, uint16_t *index, uint8_t lrid, int8_t keyoff, int namelen,
    const char *name, uint16_t options, rtb **out, uint16_t v1, uint16_t v2)
{
	auto *t = static_cast<vrtb *>(malloc(sizeof(vrtb), M_RTABLE, M_NOWAIT | M_ZERO));
	if (t == nullptr)
		return ENOMEM;
	t->vrtb_instance_list = {nullptr, nullptr};
	int error = rt_table_init(af, index, lrid, keyoff, namelen, name, options, &t->vrtb_rtb,
	    v1, v2);
	if (error != 0) {
		free(t, M_RTABLE);
		return error;
	}
	*out = &t->vrtb_rtb;
	return 0;
}

int
vpls_add_all_perm_nh(rtb *t, iff *f)
{
	for (const perm_nh &p : perm_nhs) {
		if (t->*p.field != nullptr)
			continue;
		uint32_t index = 0;
		rtb_perm_nh_index_to_use(t, p.slot, &index);
		rnh *nh = rt_table_rnh_perm_alloc(f, p.output, p.type, index);
		if (nh == nullptr)
			return ENOMEM;
		nh->rnh_table = t->rtb_index;
		nh->rnh_af = VPLS_AF;
		t->*p.field = nh;
	}
	return 0;
}

int
vpls_rttable_op(rtb *t, int op, int flags, int default_nh_kind)
{
	switch (op) {
	case VPLS_RTB_ADD:
		return table_add(t, flags, default_nh_kind);
	case VPLS_RTB_CHANGE:
		return 0;
	case VPLS_RTB_DELETE:
		return table_delete(t);
	case VPLS_RTB_FLUSH:
		return delete_learnt_routes(t);
	default:
		return EOPNOTSUPP;
	}
}

int
vpls_getnh(rtb *t, int kind, uint32_t index, uint32_t table_index, rnh **out)
{
	*out = nullptr;
	if (kind == RNH_DISCARD || kind == RNH_REJECT)
		return rt_table_getnh(t, kind, out);
	if (kind != RNH_TABLE)
		return EOPNOTSUPP;
	if (table_index > 0xffff)
		return ENOENT;
	vrtb *target = vrtb_find(uint16_t(table_index));
	if (target == nullptr)
		return ENOENT;
	if (target->vrtb_rtb.rtb_tablenh != nullptr) {
		*out = target->vrtb_rtb.rtb_tablenh;
		return 0;
	}
	iff *f = vpls_ifl_family(iflocal_find(table_index));
	if (f == nullptr) {
		vpls_stat.vs_no_iff++;
		return ENOENT;
	}
	*out = rnh_table_alloc(&target->vrtb_rtb, f, index);
	if (*out == nullptr) {
		kern_log(LOG_ERR,
		    "%s(): no memory to allocate table nexthop <%u> to routing instance <%s>\n",
		    "vpls_getnh", unsigned(index), target->vrtb_rtb.rtb_name);
		return ENOMEM;
	}
	return 0;
}

void
vpls_nhfree(rnh *nh)
{
	if (nh == nullptr)
		return;
	switch (nh->rnh_type) {
	case RNH_TABLE:
		rnh_table_free(nh);
		break;
	case RNH_FLOOD:
		rnh_flood_free(nh);
		break;
	default:
		panic("%s(): bad next hop type %u", "vpls_nhfree", unsigned(nh->rnh_type));
	}
}

void
vpls_rts_rtb_ifstate_detach(rtb *t)
{
	rts_ifstate *record = t->rtb_ifstate;
	if (record == nullptr)
		return;
	auto *id = reinterpret_cast<vpls_rtb_del_ident *>(
	    rts_rtb_del_ident_init(t, sizeof(vpls_rtb_del_ident)));
	if (vrtb *v = vrtb_of(t)) {
		id->tokens[0] = v->vrtb_token_lc_flood;
		id->tokens[1] = v->vrtb_token_flood_all;
		id->tokens[2] = v->vrtb_token_ce_flood;
		id->tokens[3] = v->vrtb_token_re_flood;
	}
	reinterpret_cast<rts_rtb_ifstate *>(record)->del = &id->common;
	(void)rts_ifstate_selective_del(record, ifstate_all_clients_mask, 1);
}

void
vpls_rts_rtb_ifstate_free(rts_ifstate *record)
{
	auto *rec = reinterpret_cast<rts_rtb_ifstate *>(record);
	if (auto *id = reinterpret_cast<vpls_rtb_del_ident *>(rec->del)) {
		for (uint32_t token : id->tokens)
			if (token != 0)
				vpls_token_free(token);
	}
	rts_rtb_af_ifstate_free(record);
}

} // namespace kernel
