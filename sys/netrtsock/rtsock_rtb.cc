// Route-table messages: a table to and from its message.

#include "netrtsock/rtsock_rtb.h"

#include "ifjournal/rtsock_ifstate.h"
#include "net/if_var.h"
#include "net/route/radix.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "sys/errno.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int RTB_OBJARRAY_ENTRIES = 16;
constexpr uint32_t RTB_OBJ_TYPE_NH = 2;

void
rtb_hdr_fill(rts_hdr *h, int op, uint32_t seq, uint32_t origin)
{
	rtsm_hdr_init(h, RTS_RTB_VERSION, RTS_RTB_TYPE, op, seq, sizeof(rtb_msg));
	h->rtm_format = 0;
	h->rtm_flags = 0;
	h->rtm_origin = origin;
}

// The permanent next hops in the slots of the backup engine's object array.
void
rtb_rep_info(const rtb *t, iftlv_type_id_idx_idl *e)
{
	const rnh *perm[8] = {t->rtb_nh_mcast, t->rtb_nh_bcast, t->rtb_nh_receive,
	    t->rtb_nh_discard, t->rtb_nh_mdiscard, t->rtb_nh_reject, t->rtb_nh_local,
	    t->rtb_nh_type16};
	for (int i = 0; i < RTB_OBJARRAY_ENTRIES; i++) {
		e[i].tii_type = RTB_OBJ_TYPE_NH;
		e[i].tii_id = uint32_t(i);
		e[i].tii_idx = i < 8 && perm[i] ? perm[i]->rnh_index : 0;
	}
}

int
rtb_objarray_add(const rtb *t, rtb_msg *msg, mbuf **chain)
{
	iftlv_type_id_idx_idl *e = rtsm_objarray_add(&msg->rtbm_hdr, RTB_OBJARRAY_ENTRIES, chain);
	if (e == nullptr)
		return ENOBUFS;
	rtb_rep_info(t, e);
	return 0;
}

uint32_t
rtb_sender(const rtb *t)
{
	return t->rtb_ifstate ? t->rtb_ifstate->ifs_ident.rtsid : 0;
}

// The table entries travel as the family's tlv_info slot reads them: type
// in the first word, the value from the fifth byte.
static_assert(sizeof(rttable_tlvs) == 12);
static_assert(offsetof(rttable_tlvs, rtbt_value) == 4);

// The family's entries of the table for a report (VPLS only); a table
// without them, or a part that cannot be allocated, sends none.
void
rtb_attrs_put(rtb *t, rtb_msg *msg, mbuf **chain)
{
	const rt_procs *p = t->rtb_rtprocs;
	if (p == nullptr || p->tlv_info == nullptr)
		return;
	const int n = p->tlv_info(255, t, nullptr, 0);
	if (n <= 0)
		return;
	auto *e = static_cast<rttable_tlvs *>(rtsm_mbuf_alloc(chain,
	    int(sizeof(rttable_tlvs)) * n, 0));
	if (e == nullptr)
		return;
	memset(e, 0, sizeof(rttable_tlvs) * size_t(n));
	if (p->tlv_info(255, t, e, 0) != n)
		return;
	msg->rtbm_attrs = e;
	msg->rtbm_attr_count = uint32_t(n);
	msg->rtbm_attrs_filled = 1;
}

// A request's table entries handed to the table's family: 22 when the
// family takes none.
int
rtb_attrs_apply(rtb *t, const rtb_msg *msg)
{
	const rt_procs *p = t->rtb_rtprocs;
	if (p == nullptr || p->tlv_info == nullptr)
		return EINVAL;
	(void)p->tlv_info(1, t, msg->rtbm_attrs, int(msg->rtbm_attr_count));
	return 0;
}

} // namespace

int
rts_rtbmput(int op, uint32_t seq, rtb *t, int for_backup, mbuf **list)
{
	mbuf *chain = nullptr;
	auto *msg = rtsm_msg_alloc<rtb_msg>(&chain);
	if (msg == nullptr)
		return ENOBUFS;
	rtb_hdr_fill(&msg->rtbm_hdr, op, seq, rtb_sender(t));
	msg->rtbm_table_idx = t->rtb_index;
	msg->rtbm_family = t->rtb_af;
	msg->rtbm_table_type = uint8_t(t->rtb_keyoff);
	msg->rtbm_flags = t->rtb_flags;
	if (for_backup && (op == 1 || op == 2))
		msg->rtbm_apply_mask |= 1;
	msg->rtbm_family_flags = t->rtb_options;
	msg->rtbm_family_flags_mask = 1;
	msg->rtbm_refcount = t->rtb_refs;
	msg->rtbm_table_nh.nhx_index = t->rtb_tablenh ? t->rtb_tablenh->rnh_index : 0;
	msg->rtbm_def_nh_type = rtb_get_def_rt_nh_type(t);
	msg->rtbm_lr_idx = t->rtb_lrid;
	msg->rtbm_filter1 = t->rtb_filters[0];
	msg->rtbm_filter2 = t->rtb_filters[1];
	msg->rtbm_filter3 = t->rtb_filters[2];
	msg->rtbm_filter4 = t->rtb_filters[3];
	// Later parts that cannot be allocated stay empty.
	if (auto *f = static_cast<uint16_t *>(rtsm_mbuf_alloc(&chain, int(sizeof(t->rtb_filters2)),
	    0))) {
		memcpy(f, t->rtb_filters2, sizeof(t->rtb_filters2));
		msg->rtbm_more_filters = f;
		msg->rtbm_more_filters_count = 3;
	}
	if (ifl *l = iflocal_find(t->rtb_index)) {
		msg->rtbm_local_ifl.iflx_index = l->ifl_index;
		msg->rtbm_local_ifl_chan = l->ifl_localch;
	}
	if (t->rtb_primary_iff && t->rtb_primary_iff->iff_ifl)
		msg->rtbm_bound_ifl.iflx_index = t->rtb_primary_iff->iff_ifl->ifl_index;
	rtsm_put_name(&chain, t->rtb_name, RTB_NAMELEN, &msg->rtbm_name, &msg->rtbm_name_len);
	if (t->rtb_lrid != 0)
		rtsm_put_name(&chain, t->rtb_lrname, RTB_NAMELEN, &msg->rtbm_lr_name,
		    &msg->rtbm_lr_name_len);
	rtb_attrs_put(t, msg, &chain);
	if (for_backup || t->rtb_af == 50)
		(void)rtb_objarray_add(t, msg, &chain);
	rtsm_list_append(list, chain);
	return 0;
}

int
rts_rtbdelmput(rts_ifstate *record, mbuf **list)
{
	const rts_rtb_del_ident *id = reinterpret_cast<rts_rtb_ifstate *>(record)->del;
	if (id == nullptr)
		return EINVAL;
	mbuf *chain = nullptr;
	auto *msg = rtsm_msg_alloc<rtb_msg>(&chain);
	if (msg == nullptr)
		return ENOBUFS;
	rtb_hdr_fill(&msg->rtbm_hdr, 3, 0, 0);
	msg->rtbm_table_idx = id->index;
	msg->rtbm_family = id->af;
	msg->rtbm_table_type = uint8_t(id->keyoff);
	msg->rtbm_flags = id->flags;
	msg->rtbm_family_flags = id->flags2;
	msg->rtbm_lr_idx = uint8_t(id->lrid);
	rtsm_put_name(&chain, id->name, RTB_NAMELEN, &msg->rtbm_name, &msg->rtbm_name_len);
	if (id->lrid != 0)
		rtsm_put_name(&chain, id->lrname, RTB_NAMELEN, &msg->rtbm_lr_name,
		    &msg->rtbm_lr_name_len);
	rtsm_list_append(list, chain);
	return 0;
}

int
rts_rtbmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *msg = static_cast<rtb_msg *>(message);
	int op = msg->rtbm_hdr.rtm_op;
	if (op < 1 || op > 9)
		return EINVAL;
	if (!rts_msg_name_ok(msg->rtbm_name, msg->rtbm_name_len, RTB_NAMELEN) ||
	    !rts_msg_name_ok(msg->rtbm_lr_name, msg->rtbm_lr_name_len, RTB_NAMELEN))
		return EINVAL;
	if (msg->rtbm_more_filters_count != 0 && msg->rtbm_more_filters_count != 3)
		return EINVAL;
	rtb_request rq = {};
	rq.index = msg->rtbm_table_idx;
	rq.af = msg->rtbm_family;
	rq.keyoff = int8_t(msg->rtbm_table_type);
	rq.flags = msg->rtbm_flags;
	rq.chgflags = msg->rtbm_apply_mask;
	rq.options = msg->rtbm_family_flags;
	rq.chgmask = msg->rtbm_family_flags_mask;
	rq.tablenh_index = msg->rtbm_table_nh.nhx_index;
	rq.defrt_flags = msg->rtbm_def_route_arg;
	rq.defrt_nhtype = msg->rtbm_def_nh_type;
	rq.lrid = msg->rtbm_lr_idx;
	rq.filters[0] = msg->rtbm_filter1;
	rq.filters[1] = msg->rtbm_filter2;
	rq.filters[2] = msg->rtbm_filter3;
	rq.filters[3] = msg->rtbm_filter4;
	rq.filters2 = msg->rtbm_more_filters_count ? msg->rtbm_more_filters : nullptr;
	rq.name = reinterpret_cast<const char *>(msg->rtbm_name);
	rq.namelen = msg->rtbm_name_len ? int(strlen(rq.name)) + 1 : 0;
	rq.lrname = reinterpret_cast<const char *>(msg->rtbm_lr_name);
	rq.lrnamelen = msg->rtbm_lr_name_len ? int(strlen(rq.lrname)) + 1 : 0;

	rts_request_scope scope(cb, RTS_RTB_TYPE, op,
	    rts_msg_info_find(&msg->rtbm_hdr, 104) != nullptr);
	rtb *t = nullptr;
	int error = rt_table_request(op, &rq, &t, nullptr);
	const bool attrs = msg->rtbm_attrs != nullptr && msg->rtbm_attr_count != 0;
	if (attrs && error == 0 && t != nullptr && (op == 1 || op == 8)) {
		// A new table whose family takes no entries goes again.
		error = rtb_attrs_apply(t, msg);
		if (error != 0) {
			rtb_request del = rq;
			del.index = t->rtb_index;
			(void)rt_table_request(3, &del, nullptr, nullptr);
			return error;
		}
	} else if (attrs && (op == 2 || op == 9) && (error == 0 || error == EOPNOTSUPP)) {
		// Entries alone are a change; the table must be there.
		if (t == nullptr && rt_table_request(4, &rq, &t, nullptr) != 0)
			return error == 0 ? 0 : ENOENT;
		if (t == nullptr)
			return error;
		error = rtb_attrs_apply(t, msg);
		if (error == 0 && (rq.chgflags & 2))
			rtb_update(2, t);
	}
	if (error == 0 && t != nullptr && (op == 4 || op == 5 || op == 8 || op == 9))
		(void)rts_rtbmput(4 + (op == 5), msg->rtbm_hdr.rtm_seq, t, false, reply);
	return error;
}

} // namespace kernel
