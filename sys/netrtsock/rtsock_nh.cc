// Next-hop messages: a next hop to and from its message.

#include "netrtsock/rtsock_nh.h"

#include "net/if_gen.h"
#include "net/if_list.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_backup_type.h"
#include "net/rnh/rnh_flood.h"
#include "net/rnh/rnh_kinds.h"
#include "net/rnh/rnh_mnh.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_nhinfo.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "netrtsock/rtsock_rt_msg.h"
#include "sys/errno.h"
#include "sys/kuackmem.h"
#include "sys/proc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

// Next-hop flags as the message carries them.
constexpr uint8_t RNHM_FLAG_DELETE_PENDING = 0x4;
constexpr uint8_t RNHM_TAG_MAXLEN = 9;
constexpr uint16_t RNHRQ_KFLAG_KEEP = 0x400;

bool
rnh_is_indirect_like(uint8_t type)
{
	return type == RNH_INDIRECT || type == RNH_FLOOD || type == RNH_SERVICE;
}

void
rnh_hdr_fill(rts_hdr *h, int op, uint32_t seq, bool priv)
{
	rtsm_hdr_init(h, RTS_RNH_VERSION, RTS_RNH_TYPE, op, seq, sizeof(rnh_msg));
	h->rtm_format = 0;
	h->rtm_flags = priv ? 1 : 0;
	h->rtm_origin = 0;
}

// Copies a length-prefixed address (first byte its length) into the chain.
bool
put_addr(mbuf **chain, const uint8_t *a, uint8_t **out, uint32_t *outlen)
{
	*out = nullptr;
	*outlen = 0;
	if (a == nullptr || a[0] == 0)
		return true;
	auto *p = static_cast<uint8_t *>(rtsm_mbuf_alloc(chain, a[0], 0));
	if (p == nullptr)
		return false;
	memcpy(p, a, a[0]);
	*out = p;
	*outlen = a[0];
	return true;
}

// The gateway the message reports: the next hop's own address; for the
// backup engine a next hop without one that still names a family gets a
// two-byte {length, family} address, unless its kind has members instead.
bool
rts_rnh_good_addr(rnh *nh, bool for_backup, mbuf **chain, uint8_t **out, uint32_t *outlen)
{
	auto *a = static_cast<const uint8_t *>(nh->rnh_addr);
	if (a != nullptr && a[0] != 0)
		return put_addr(chain, a, out, outlen);
	*out = nullptr;
	*outlen = 0;
	switch (nh->rnh_type) {
	case RNH_UNILIST: case RNH_INDEXED: case RNH_INDIRECT: case RNH_RESOLVE: case RNH_MULTIRT:
		return true;
	}
	if (!for_backup || nh->rnh_iff == nullptr)
		return true;
	const uint8_t two[2] = {2, nh->rnh_iff->iff_af};
	return put_addr(chain, two, out, outlen);
}

// The interface address as a length-prefixed {length, family, bytes}.
bool
put_ifa(mbuf **chain, rnh *nh, uint8_t **out, uint32_t *outlen)
{
	*out = nullptr;
	*outlen = 0;
	const ifa *a = nh->rnh_ifa;
	if (a == nullptr || a->ifa_iff == nullptr)
		return true;
	uint8_t af = a->ifa_iff->iff_af;
	uint8_t n = af == 28 ? 16 : 4;
	uint8_t buf[18] = {uint8_t(n + 2), af};
	memcpy(buf + 2, a->ifa_addr, n);
	return put_addr(chain, buf, out, outlen);
}

int
rts_rnh_put_tlv_info(int op, rnh *nh, bool for_backup, rnh_msg *msg, mbuf **chain)
{
	uint8_t buf[64] = {};
	uint32_t n = 0;
	if (for_backup && op != 3 && (nh->rnh_kflags & RNHKF_AF_FIXED)) {
		rts_tlv_put(buf, &n, RNH_TLV_AF, &nh->rnh_af, 1);
		if (nh->rnh_iflidx != 0)
			rts_tlv_put(buf, &n, RNH_TLV_IFL, &nh->rnh_iflidx, 4);
	}
	if (nh->rnh_kflags & RNHKF_DECOUPLED)
		rts_tlv_put(buf, &n, RNH_TLV_ADDERS, nh->rnh_adders, 8);
	// A flood next hop's opaque data goes under its own type, after the
	// fixed ones; a value longer than a TLV can say is left out.
	const rnh_flood *fl = nh->rnh_type == RNH_FLOOD ? reinterpret_cast<const rnh_flood *>(nh) : nullptr;
	uint32_t olen = fl != nullptr && fl->rf_opaque != nullptr && fl->rf_opaque_len <= 0xfffb
	    ? fl->rf_opaque_len : 0;
	uint32_t total = n + (olen != 0 ? (4 + olen + 3) & ~3u : 0);
	if (total == 0)
		return 0;
	uint8_t *data = rts_generic_info_add(&msg->rnhm_hdr, total, chain);
	if (data == nullptr)
		return ENOBUFS;
	memcpy(data, buf, n);
	if (olen != 0)
		rts_tlv_put(data, &n, fl->rf_opaque_type, fl->rf_opaque, uint16_t(olen));
	msg->rnhm_tlv_info_flag = 1;
	return 0;
}

} // namespace

// A flood next hop's members as 112-byte records, each followed by the
// member's address: one record per entry of a list member.
namespace {

uint32_t
flood_record_len(const rnh *m)
{
	auto *a = static_cast<const uint8_t *>(m->rnh_addr);
	return (RNH_FLOOD_ENTRY_LEN + (a != nullptr ? a[0] : 0u) + 3u) & ~3u;
}

uint8_t *
flood_record_put(uint8_t *p, const rnh *m, uint16_t group, uint32_t list_index,
    const rnhlist_member *lm)
{
	uint32_t len = flood_record_len(m);
	auto *a = static_cast<const uint8_t *>(m->rnh_addr);
	uint16_t el = uint16_t(RNH_FLOOD_ENTRY_LEN + (a != nullptr ? a[0] : 0u));
	uint32_t ifl_index = m->rnh_iff != nullptr && m->rnh_iff->iff_ifl != nullptr
	    ? m->rnh_iff->iff_ifl->ifl_index : 0;
	memset(p, 0, len);
	memcpy(p, &el, 2);
	p[2] = m->rnh_type;
	memcpy(p + 4, &ifl_index, 4);
	memcpy(p + 8, &m->rnh_index, 4);
	memcpy(p + 16, &list_index, 4);
	memcpy(p + 20, &group, 2);
	if (m->rnh_kflags & RNHKF_IS_TAG)
		memcpy(p + 24, reinterpret_cast<const uint8_t *>(m + 1), RNH_TAG_BYTES);
	if (lm != nullptr) {
		memcpy(p + 100, &lm->weight, 2);
		memcpy(p + 102, &lm->balance, 2);
	}
	memcpy(p + 104, &m->rnh_token, 2);
	if (a != nullptr && a[0] != 0)
		memcpy(p + RNH_FLOOD_ENTRY_LEN, a, a[0]);
	return p + len;
}

bool
rnh_flood_info_put(rnh *nh, rnh_msg *msg, mbuf **chain)
{
	auto *f = reinterpret_cast<rnh_flood *>(nh);
	msg->rnhm_flood_group = f->rf_subtype;
	if (f->rf_subtype > RNH_FLOOD_MAX_SUBTYPE || f->rf_count == 0)
		return true;
	uint32_t size = 0;
	for (uint16_t i = 0; i < f->rf_count; i++) {
		rnh *m = rnh_lookup(f->rf_members[i]);
		if (m == nullptr)
			continue;
		if (m->rnh_type != RNH_UNILIST) {
			size += flood_record_len(m);
			continue;
		}
		auto *l = reinterpret_cast<rnhlist *>(m);
		for (int j = 0; j < l->rl_count; j++)
			size += flood_record_len(l->rl_members[j].nh);
	}
	if (size == 0)
		return true;
	auto *p = static_cast<uint8_t *>(rtsm_mbuf_alloc(chain, int(size), 0));
	if (p == nullptr)
		return false;
	msg->rnhm_nh_info = p;
	msg->rnhm_nh_info_len = size;
	msg->rnhm_info_kind = RNH_INFO_FLOOD;
	for (uint16_t i = 0; i < f->rf_count; i++) {
		rnh *m = rnh_lookup(f->rf_members[i]);
		if (m == nullptr)
			continue;
		if (m->rnh_type != RNH_UNILIST) {
			p = flood_record_put(p, m, i, 0, nullptr);
			continue;
		}
		auto *l = reinterpret_cast<rnhlist *>(m);
		for (int j = 0; j < l->rl_count; j++)
			p = flood_record_put(p, l->rl_members[j].nh, i, m->rnh_index,
			    &l->rl_members[j]);
	}
	return true;
}

// The members of list, indexed, sample, multicast, interface-list and
// service next hops.
bool
rnh_members_put(rnh *nh, int for_backup, rnh_msg *msg, mbuf **chain)
{
	uint8_t kind = rts_rnhinfo_kind(nh);
	uint32_t words = kind != 0 ? rts_rnhinfo_scan_nexthops(nh, for_backup) : 0;
	if (words == 0)
		return true;
	auto *p = static_cast<uint8_t *>(rtsm_mbuf_alloc(chain, int(4 * words), 0));
	if (p == nullptr)
		return false;
	msg->rnhm_nh_info = p;
	msg->rnhm_nh_info_len = rts_rnhinfo_fillin_nexthops(nh, for_backup, p, 4 * words,
	    "rts_rnhinfo_fillin_nexthops");
	msg->rnhm_info_kind = kind;
	return true;
}

} // namespace

// Set while the reply to the writer's own request is built: only that
// reply names the writer's acknowledgement entry.
static bool rts_rnh_reply_to_writer;

int
rts_rnhmput(int op, uint32_t seq, rnh *nh, int for_backup, mbuf **list)
{
	mbuf *chain = nullptr;
	auto *msg = rtsm_msg_alloc<rnh_msg>(&chain);
	if (msg == nullptr)
		return ENOBUFS;
	rnh_hdr_fill(&msg->rnhm_hdr, op, seq, rnh_is_private(nh));
	msg->rnhm_nh_idx.nhx_index = nh->rnh_index;
	iff *f = nh->rnh_iff;
	ifl *l = f ? f->iff_ifl : nullptr;
	msg->rnhm_ifl_idx.iflx_index = l ? l->ifl_index : 0;
	msg->rnhm_refcount = nh->rnh_refcnt;
	msg->rnhm_family = f ? f->iff_af : 0;
	msg->rnhm_type = rnh_get_backup_rnh_type(nullptr, nh, for_backup);
	msg->rnhm_flags = nh->rnh_flags;
	if (rnh_is_indirect_like(nh->rnh_type) && (nh->rnh_kflags & RNHKF_DELETE_PENDING))
		msg->rnhm_flags |= RNHM_FLAG_DELETE_PENDING;
	if (l && l->ifl_ifd) {
		msg->rnhm_media16 = l->ifl_ifd->ifd_media[0];
		msg->rnhm_media17 = uint8_t(l->ifl_ifd->ifd_encaps);
	}
	msg->rnhm_info_kind = RNH_INFO_NONE;
	msg->rnhm_cookie = nh->rnh_owner_byte;
	switch (nh->rnh_type) {
	case RNH_RESOLVE: case RNH_LOCAL: case RNH_RECEIVE: case RNH_MGROUP: case RNH_FLOOD:
		msg->rnhm_table = nh->rnh_table;
		break;
	}
	msg->rnhm_aux_index = nh->rnh_token;
	msg->rnhm_kflags = nh->rnh_kflags;
	msg->rnhm_agg_nh_idx.nhx_index = nh->rnh_afwords1[1];
	msg->rnhm_child_ifl_idx.iflx_index = nh->rnh_afwords1[2];
	msg->rnhm_sub_ifl_idx.iflx_index = nh->rnh_afword2;
	msg->rnhm_mcast_flags = uint8_t(nh->rnh_afwords3[1]);
	// A multicast next hop, or an indirect one over it: its children.
	if (const mnh *m = rts_rnh_mcast_of(nh)) {
		for (uint32_t i = 0; i < m->mnh_nchildren && i < MAX_MNH_CHILDREN; i++)
			msg->rnhm_members[i].nhx_index = m->mnh_children[i]->rnh_index;
		msg->rnhm_member_count = m->mnh_nchildren;
		if (&m->base != nh)
			msg->rnhm_fwd_nh_idx.nhx_index = m->base.rnh_index;
	}
	if (rts_rnh_reply_to_writer && nh->rnh_ifstate != nullptr && proc_needs_ack(curproc))
		msg->rnhm_ack_index = ifstate_ack_index_get(&nh->rnh_ifstate->ifs_ident);
	bool ok = rts_rnh_good_addr(nh, for_backup, &chain, &msg->rnhm_gateway,
	    &msg->rnhm_gateway_len) &&
	    put_ifa(&chain, nh, &msg->rnhm_local_addr, &msg->rnhm_local_addr_len);
	if (ok && nh->rnh_type == RNH_FLOOD)
		ok = rnh_flood_info_put(nh, msg, &chain);
	else if (ok)
		ok = rnh_members_put(nh, for_backup, msg, &chain);
	if (ok && rnh_has_valid_tag(nh)) {
		auto *tag = static_cast<uint8_t *>(rtsm_mbuf_alloc(&chain, int(RNH_TAG_BYTES), 0));
		ok = tag != nullptr;
		if (ok) {
			memcpy(tag, rnh_get_tag(nh), RNH_TAG_BYTES);
			msg->rnhm_tag = tag;
			msg->rnhm_tag_len = RNH_TAG_BYTES;
		}
	}
	if (ok)
		ok = rts_rnh_put_tlv_info(op, nh, for_backup, msg, &chain) == 0;
	if (ok && for_backup) {
		iftlv_type_id_idx_idl *e = rtsm_objarray_add(&msg->rnhm_hdr, RTS_RT_OBJSLOTS, &chain);
		ok = e != nullptr;
		if (ok)
			rts_rnh_rep_info_idl(nh, e);
	}
	return rtsm_list_finish(list, chain, ok);
}

int
rts_rnhmputgeneric(int op, uint32_t seq, rnh *nh, int for_backup, mbuf **list)
{
	int error = rts_rnhmput(op, seq, nh, for_backup, list);
	if (error != 0)
		kern_log(LOG_ERR, "%s : rts_rnhmput returned error code %d\n", "rts_rnhmputgeneric",
		    error);
	return error;
}

int
rts_rnhdelmput(rts_ifstate *record, mbuf **list)
{
	const rts_rnh_del_ident *id = &reinterpret_cast<rts_rnh_ifstate *>(record)->del;
	if (id->rnh_type == RNH_COMPOSITE)
		return rts_rnh_comp_delmput(record, list);
	mbuf *chain = nullptr;
	auto *msg = rtsm_msg_alloc<rnh_msg>(&chain);
	if (msg == nullptr)
		return ENOBUFS;
	rnh_hdr_fill(&msg->rnhm_hdr, 3, 0, false);
	msg->rnhm_nh_idx.nhx_index = id->rnh_index;
	msg->rnhm_type = id->rnh_type;
	msg->rnhm_family = id->rnh_af;
	msg->rnhm_flood_group = id->flood_count;
	msg->rnhm_cookie = id->rnh_owner_byte;
	msg->rnhm_flags = id->rnh_flags;
	msg->rnhm_kflags = id->rnh_kflags;
	msg->rnhm_agg_nh_idx.nhx_index = id->afwords[0];
	msg->rnhm_child_ifl_idx.iflx_index = id->afwords[1];
	rtsm_list_append(list, chain);
	return 0;
}

namespace {

// A request's address: absent, or a length byte within its buffer.
bool
addr_ok(const uint8_t *a, uint32_t len)
{
	return len == 0 || (a != nullptr && a[0] != 0 && a[0] <= len);
}

template <typename... Ops>
bool
op_in(int op, Ops... ops)
{
	return ((op == ops) || ...);
}

// Whether an interface-list info names a multicast next hop by its
// interfaces: that of an indirect next hop, or on a replicated engine the
// master's multicast next hop itself.
bool
rnh_msg_names_iflist(const rnh_msg *m)
{
	if (m->rnhm_type == RNH_INDIRECT)
		return m->rnhm_fwd_type == RNH_MULTIRT;
	return m->rnhm_type == RNH_MULTIRT && vlx_cap_p->is_state_replica;
}

// The info kind against the next-hop type and the op; 0 or the error.
int
rnh_info_check(const rnh_msg *m, int op)
{
	uint8_t type = m->rnhm_type;
	bool info = m->rnhm_nh_info_len != 0;
	switch (m->rnhm_info_kind) {
	case RNH_INFO_NONE:
		return 0;
	case RNH_INFO_IFLIST:
		if (rnh_msg_names_iflist(m)) {
			// The multicast next hop of these interfaces: u32 indexes.
			if (op == 1 || op == 2)
				return info && m->rnhm_nh_info_len % 4 == 0 &&
				    (m->rnhm_family == 2 || m->rnhm_family == 28) ? 0 : EINVAL;
			return 0;
		}
		if (!info) {
			if (op == 4 && m->rnhm_nh_idx.nhx_index == 0)
				return EINVAL;
			if (op == 3)
				return EINVAL;
		}
		if (op == 3)
			return vlx_cap_p->is_state_replica ? 0 : EOPNOTSUPP;
		return op == 4 || op == 5 ? 0 : EOPNOTSUPP;
	case RNH_INFO_LIST:
	case RNH_INFO_INDEXED:
		if (!info)
			return EINVAL;
		if (type == RNH_INDIRECT && !(op >= 1 && op <= 5))
			return EINVAL;
		if (type == RNH_SAMPLE && !op_in(op, 1, 3, 4, 5))
			return EINVAL;
		return 0;
	case RNH_INFO_SERVICE:
		if (!info || type != RNH_SERVICE)
			return EINVAL;
		return op_in(op, 1, 3, 4, 5) ? 0 : EINVAL;
	case RNH_INFO_FLOOD:
		if (type != RNH_FLOOD || m->rnhm_flood_group > 3)
			return EINVAL;
		return op >= 1 && op <= 5 ? 0 : EINVAL;
	default:
		return op == 4 || op == 5 ? 0 : EINVAL;
	}
}

} // namespace

namespace {

// A list just found for a request takes the bridging mark; on failure the
// request's reference goes again.
int
iflist_mark(int space, iflist **out, bool bridging)
{
	if (!bridging)
		return 0;
	int error = iflist_flag_set(*out, space);
	if (error != 0) {
		iflt_free(*out, space);
		*out = nullptr;
	}
	return error;
}

bool
objflags_bridging(uint32_t flags)
{
	return (flags & RTS_RNH_OBJ_FLAG_BRIDGING) != 0;
}

} // namespace

// Only a replicating backup takes the list's index and bridging mark from
// the master's object array; a master numbers its lists itself.
int
rts_rnhmproc_iflist_idl(int space, iflist **out, const rnh_msg *msg)
{
	*out = nullptr;
	uint16_t index = 0;
	bool bridging = false;
	if (vlx_cap_p->is_state_replica) {
		const rts_msg_info *obj = rts_msg_info_find(&msg->rnhm_hdr, 104);
		index = uint16_t(rts_objarray_slot(obj, RTS_RNH_OBJ_LIST));
		bridging = objflags_bridging(rts_objarray_slot(obj, RTS_RNH_OBJ_FLAGS));
	}
	static_assert(sizeof(uint32_t) == 4);
	if (int error = iflt_find_idl(reinterpret_cast<const uint32_t *>(msg->rnhm_nh_info),
	    int(msg->rnhm_nh_info_len / 4), space, out, index))
		return error;
	return iflist_mark(space, out, bridging);
}

int
rts_rnhmproc_iflist(int space, mbuf *m, int len, int off, iflist **out, const if_info *info)
{
	*out = nullptr;
	if_obj_entry index = {0, RTS_RNH_OBJ_LIST, 0}, flags = {0, RTS_RNH_OBJ_FLAGS, 0};
	if (vlx_cap_p->is_state_replica && info != nullptr) {
		int error = if_process_obj_index(info, if_fill_single_obj_entry, &index, sizeof index);
		if (error == 0)
			error = if_process_obj_index(info, if_fill_single_obj_entry, &flags, sizeof flags);
		if (error != 0) {
			kern_log(LOG_ERR, "%s: Error %d parsing info!\n", "rts_rnhmproc_iflist", error);
			return error;
		}
	}
	if (int error = iflt_find(m, len, off, space, out, uint16_t(index.value)))
		return error;
	return iflist_mark(space, out, objflags_bridging(flags.value));
}

int
rts_rnhmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *msg = static_cast<rnh_msg *>(message);
	if (!addr_ok(msg->rnhm_gateway, msg->rnhm_gateway_len) ||
	    !addr_ok(msg->rnhm_local_addr, msg->rnhm_local_addr_len))
		return EMSGSIZE;
	const uint8_t *tag = msg->rnhm_tag;
	if (tag != nullptr && (msg->rnhm_tag_len < RNH_TAG_BYTES || tag[0] == 0 ||
	    tag[0] > RNHM_TAG_MAXLEN))
		tag = nullptr;
	int op_written = msg->rnhm_hdr.rtm_op;
	int op = op_written == 8 ? 1 : op_written == 9 ? 2 : op_written;
	if (op < 1 || op > 7)
		return EINVAL;
	if (int e = rnh_info_check(msg, op))
		return e;
	if (msg->rnhm_nh_info_len % 4 != 0)
		return EINVAL;
	// The dispatcher leaves the socket operation test to this handler.
	if (cb != nullptr && !rts_rtcb_op_ok(cb, msg->rnhm_hdr.rtm_flags & RTM_F_PRIVATE, op))
		return EPERM;
	// The current request is a route-level update: message type 2 by the
	// record's convention.
	// An acknowledged change needs a free entry in the writer's region;
	// only a next hop of the requested type takes it.
	bool ack = (msg->rnhm_hdr.rtm_flags & RTM_F_ACK) != 0 && (op == 1 || op == 2);
	if (ack && kuackmem_ackentry_alloc_check(curproc))
		return ENOENT;
	rts_request_scope scope(cb, 2, op_written, msg->rnhm_addi_flag != 0);
	if (cb != nullptr) {
		cb->rtcb_ack_wanted = ack;
		cb->rtcb_ack_nhtype = msg->rnhm_type;
	}
	// Options the kinds read: {owner byte, spare, kernel flags}.
	uint8_t opts[4] = {msg->rnhm_cookie, 0, uint8_t(msg->rnhm_kflags),
	    uint8_t(msg->rnhm_kflags >> 8)};
	rnh *res = nullptr;
	rnh_req rq = {};
	rq.rnh_req_op = uint32_t(op);
	rq.index = msg->rnhm_nh_idx.nhx_index;
	rq.ifindex = msg->rnhm_ifl_idx.iflx_index;
	rq.af = msg->rnhm_family;
	rq.type = msg->rnhm_type;
	rq.subtype = msg->rnhm_flood_group;
	rq.reqflags = msg->rnhm_flags;
	rq.rewrite = msg->rnhm_gateway_len ? msg->rnhm_gateway : nullptr;
	rq.nwords = uint8_t(msg->rnhm_nh_info_len / 4);
	rq.words = reinterpret_cast<const uint32_t *>(msg->rnhm_nh_info);
	rq.table = msg->rnhm_table;
	rq.list = msg->rnhm_nh_info_len ? msg->rnhm_nh_info : nullptr;
	rq.listkind = msg->rnhm_info_kind;
	rq.listlen = uint16_t(msg->rnhm_nh_info_len);
	rq.fwdtype = msg->rnhm_fwd_type;
	rq.tag = tag;
	rq.token = msg->rnhm_aux_index;
	rq.agg_member = msg->rnhm_agg_nh_idx.nhx_index;
	rq.agg_index = msg->rnhm_child_ifl_idx.iflx_index;
	rq.result = &res;
	rq.header = opts;
	rq.adder = rts_rtcb_rtmid(cb);
	rq.include_composite = (msg->rnhm_kflags & RNHRQ_KFLAG_KEEP) != 0;
	// The generic info item is the request's option block.
	if (const rts_msg_info *gi = rts_msg_info_find(&msg->rnhm_hdr, 255)) {
		if (gi->rmi_u.rmi_generic.itg_len > 0xffff)
			return EINVAL;
		rq.options = gi->rmi_u.rmi_generic.itg_data;
		rq.optlen = uint16_t(gi->rmi_u.rmi_generic.itg_len);
	}
	// The multicast next hop of an indirect one is named by its
	// interfaces: the request holds the list while it runs.
	int space = msg->rnhm_family == 2 ? IFLT_IPV4_MCAST : IFLT_IPV6_MCAST;
	iflist *list = nullptr;
	if (msg->rnhm_info_kind == RNH_INFO_IFLIST && rnh_msg_names_iflist(msg) &&
	    (op == 1 || op == 2)) {
		int e = rts_rnhmproc_iflist_idl(space, &list, msg);
		if (e == 0 && (msg->rnhm_mcast_flags & RTS_RNH_LISTFLAG_BRIDGING))
			e = iflist_mark(space, &list, true);
		if (e != 0) {
			if (cb != nullptr)
				cb->rtcb_ack_wanted = 0;
			return e;
		}
		rq.ifl_list = list;
	}
	int error = rnh_request(&rq, rts_request_of(current_rtcb));
	if (list != nullptr)
		iflt_free(list, space);
	if (cb != nullptr)
		cb->rtcb_ack_wanted = 0;
	// The same socket adding it again is told EACCES, another EEXIST;
	// either way the get-ops answer with the next hop that exists.
	bool exists = (error == EEXIST || error == EACCES) && res != nullptr;
	if ((error == 0 || exists) && res != nullptr && op_in(op_written, 4, 5, 8, 9)) {
		int rop = op_written == 5 ? 5 : 4;
		uint32_t seq = msg->rnhm_hdr.rtm_seq;
		int ret = res->rnh_type == RNH_COMPOSITE
		    ? rts_nhc_mput(rop, seq, msg->rnhm_hdr.rtm_origin, res, 0, reply) : 0;
		if (res->rnh_type == RNH_COMPOSITE)
			return ret;
		rts_rnh_reply_to_writer = true;
		ret = rts_rnhmputgeneric(rop, seq, res, false, reply);
		rts_rnh_reply_to_writer = false;
		return ret;
	}
	return error;
}

} // namespace kernel
