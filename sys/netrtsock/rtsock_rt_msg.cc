// Route messages: the builder of type-2 messages, the deletion message,
// the route handler and the route lookup handler of type 12.

#include "idl/rt_idl.h"
#include "idl/rtm_idl.h"
#include "net/if_gen.h"
#include "net/if_list.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_backup_type.h"
#include "net/rnh/rnh_resolve.h"
#include "net/route/route.h"
#include "net/route/rt_cos.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_handlers.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_nhinfo.h"
#include "netrtsock/rtsock_resolve.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "netrtsock/rtsock_rt_msg.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/kuackmem.h"
#include "sys/proc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

constexpr uint16_t RT_MSG_LEN = 164;
constexpr uint16_t RTS_MAX_PLEN = 160;	// longest key of any family, in bits
static_assert(RTS_RTDEL_KEY_BYTES == RTS_MAX_PLEN / 8);

// Set while the reply to the writer's own request is built: only that
// reply names the writer's acknowledgement entry.
static bool rts_rt_reply_to_writer;

static uint8_t *
rtsm_bytes(mbuf **chain, const void *src, uint32_t n)
{
	auto *p = static_cast<uint8_t *>(rtsm_mbuf_alloc(chain, int(n), 0));
	if (p != nullptr && src != nullptr)
		__builtin_memcpy(p, src, n);
	return p;
}

uint8_t *
rts_generic_info_add(rts_hdr *h, uint32_t len, mbuf **chain)
{
	auto *info = static_cast<rts_msg_info *>(rtsm_mbuf_alloc(chain, int(sizeof(rts_msg_info)),
	    0));
	uint8_t *data = rtsm_bytes(chain, nullptr, len);
	if (info == nullptr || data == nullptr)
		return nullptr;
	__builtin_memset(info, 0, sizeof(*info));
	__builtin_memset(data, 0, len);
	info->rmi_kind = 255;
	info->rmi_u.rmi_generic.itg_data = data;
	info->rmi_u.rmi_generic.itg_len = len;
	return rtsm_info_add(h, info, chain) == 0 ? data : nullptr;
}

void
rts_tlv_put(uint8_t *buf, uint32_t *at, uint16_t type, const void *v, uint16_t len)
{
	uint16_t total = uint16_t(4 + len);
	__builtin_memcpy(buf + *at, &type, 2);
	__builtin_memcpy(buf + *at + 2, &total, 2);
	__builtin_memcpy(buf + *at + 4, v, len);
	*at += (total + 3u) & ~3u;
}

int
rts_rt_put_tlv_info(int op, const rt *r, int for_backup, rt_msg *msg, mbuf **chain)
{
	const rnh *nh = r->rt_nh;
	if (!for_backup || op == RTM_DELETE || nh == nullptr || !(r->rt_kflags & RTKF_NH_FIXED))
		return 0;
	constexpr uint32_t len = 16;	// {1, 5, family, pad 3}, {2, 8, index}
	uint8_t *p = rts_generic_info_add(&msg->rtm_hdr, len, chain);
	if (p == nullptr)
		return ENOBUFS;
	uint32_t at = 0;
	rts_tlv_put(p, &at, RTS_RT_TLV_AF, &nh->rnh_af, 1);
	rts_tlv_put(p, &at, RTS_RT_TLV_IFL, &nh->rnh_iflidx, 4);
	if (at != len)
		panic("%s: TLV length %u", "rts_rt_put_tlv_info", at);
	msg->rtm_tlvinfo = 1;
	return 0;
}

bool
rts_put_prefix(prefix *p, uint16_t plen, const uint8_t *key, mbuf **chain)
{
	p->pfx_plen = plen;
	uint32_t words = (plen + 31u) / 32u;
	p->pfx_addrlen = 4 * words;
	if (words == 0)
		return true;
	uint8_t *b = rtsm_bytes(chain, nullptr, 4 * words);
	if (b == nullptr)
		return false;
	// The chain's storage holds what earlier messages left there.
	__builtin_memset(b, 0, 4 * words);
	__builtin_memcpy(b, key, (plen + 7u) / 8u);
	p->pfx_addr = b;
	return true;
}

uint32_t
rts_rtmsglen(const rnh *nh)
{
	// Routes carry the members of list and indexed next hops only.
	if (nh == nullptr || (nh->rnh_type != RNH_UNILIST && nh->rnh_type != RNH_INDEXED))
		return 0;
	return 4 * rts_rnhinfo_scan_nexthops(nh, 0);
}

uint32_t
rts_rtinfo_fillin_nexthops(const rnh *nh, uint8_t *p, uint32_t len)
{
	return rts_rnhinfo_fillin_nexthops(nh, 0, p, len, "rts_rtinfo_fillin_nexthops");
}

bool
rts_rtm_iff_via_family(const iff *f)
{
	return f != nullptr && ((f->iff_flags & IFFF_P2MP) ||
	    (f->iff_proc != nullptr && f->iff_proc->nh_resolve != nullptr));
}

// Every fixed field of a route's message, into msg as zeroed.
static void
rts_rtm_fields(int op, uint32_t seq, int af, uint16_t tindex, rt *r, const uint8_t *data,
    int for_backup, const rts_rtm_extras &x, rt_msg *msg)
{
	rnh *nh = r->rt_nh;
	rts_hdr &h = msg->rtm_hdr;
	rtsm_hdr_init(&h, rts_versions[1 + RTM_TYPE_RT], data != nullptr ? RTM_TYPE_RT_DATA : RTM_TYPE_RT,
	    op, seq, RT_MSG_LEN);
	h.rtm_flags = rt_is_private(r) ? RTM_F_PRIVATE : 0;
	h.rtm_origin = r->rt_ifstate != nullptr ? r->rt_ifstate->ifs_ident.rtsid : 0;
	msg->rtm_table_idx = tindex;
	msg->rtm_af = uint8_t(af);
	msg->rtm_rt_kind = r->rt_type;
	msg->rtm_nh_type = rnh_get_backup_rnh_type(r, nh, for_backup);
	msg->rtm_nh_flags = nh != nullptr ? nh->rnh_flags : 0;
	msg->rtm_nhinfo_kind = rts_rtm_nhinfo_kind(af, r);
	msg->rtm_rt_attr = r->rt_lrid;
	msg->rtm_ext_type = rts_rtm_data_kind(r, x);
	msg->rtm_ifl.iflx_index = r->rt_ifindex;
	msg->rtm_nh_idx.nhx_index = nh != nullptr ? nh->rnh_index : 0;
	msg->rtm_list_nh_idx.nhx_index = r->rt_rpfnh != nullptr ? r->rt_rpfnh->rnh_index : 0;
	msg->rtm_nh_ifl.ri_ifl.iflx_index = rts_nh_outgoing_ifl(r, nh);
	msg->rtm_rt_flags = r->rt_flags;
	msg->rtm_rt_aux1 = r->rt_clonerefs;
	msg->rtm_nh_aux = nh != nullptr ? nh->rnh_token : 0;
	msg->rtm_rt_aux2 = r->rt_word1;
	msg->rtm_rt_aux3 = r->rt_word2;
	msg->rtm_rt_aux4 = r->rt_value;
	if (rts_rt_reply_to_writer && r->rt_ifstate != nullptr && proc_needs_ack(curproc))
		msg->rtm_ack_idx = ifstate_ack_index_get(&r->rt_ifstate->ifs_ident);
}

// The route's class-of-service data: the head in the message, the used
// queues' entries in the chain.
static bool
rts_rtm_put_cos(const rt_cos_data *d, rt_msg *msg, mbuf **chain)
{
	rt_cos_info info = {};
	uint32_t len = uint32_t(rt_cos_fillin_cinfo(d, nullptr)) - 16;
	if (len != 0) {
		info.entries = static_cast<rt_cos_entry *>(rtsm_mbuf_alloc(chain, int(len), 0));
		if (info.entries == nullptr)
			return false;
	}
	(void)rt_cos_fillin_cinfo(d, &info);
	msg->rtm_cos = {info.present, info.value, info.index,
	    reinterpret_cast<rt_cos_uinfo_rewrites *>(info.entries), info.count};
	return true;
}

int32_t
rts_rtm_built_len(rt *r, rts_rtm_lens &lens)
{
	const uint8_t *gw = rts_rtm_gateway(r);
	if (!rts_rtm_fits(r, gw))
		return 0;
	// The shape is the plain part's; the parts only some routes carry
	// add their own bytes to it.
	auto extra = int32_t(rts_rtm_extras_len(rts_rtm_extras_of(r, 0)));
	// Words up to 5, gateway lengths up to 64 with 0 for none: never 0.
	auto shape = uint16_t(((r->rt_plen + 31u) / 32u + 1u) << 8 | (gw != nullptr ? gw[0] + 1u : 0u));
	for (int i = 0; i < rts_rtm_lens::RTS_RTM_SHAPES; i++)
		if (lens.shape[i] == shape)
			return lens.len[i] + extra;
	rt_msg m;
	rts_rtm_space sp;
	if (!rts_rtm_build(RTM_GET, 0, 0, 0, r, &m, sp))
		return 0;
	int32_t len = rts_hdr_idr_len(&m.rtm_hdr);
	if (len <= extra)
		return 0;
	uint32_t at = lens.next++ % rts_rtm_lens::RTS_RTM_SHAPES;
	lens.shape[at] = shape;
	lens.len[at] = len - extra;
	return len;
}

// Zeroes a message built for encoding straight away with plain word
// stores: for a block this size the compiler picks a string instruction,
// whose repetitions an emulated machine runs one by one.
static void
rts_rtm_zero(rt_msg *msg)
{
	static_assert(sizeof(rt_msg) % 4 == 0);
	auto *b = reinterpret_cast<uint8_t *>(msg);
#pragma GCC unroll 64
	for (uint32_t i = 0; i < sizeof(rt_msg); i += 4)
		__builtin_memset(b + i, 0, 4);
}

bool
rts_rtm_build(int op, uint32_t seq, int af, uint16_t tindex, rt *r, rt_msg *msg,
    rts_rtm_space &sp)
{
	uint32_t words = (r->rt_plen + 31u) / 32u;
	const uint8_t *gw = rts_rtm_gateway(r);
	if (!rts_rtm_fits(r, gw))
		return false;
	rts_rtm_zero(msg);
	rts_rtm_extras x = rts_rtm_extras_of(r, 0);
	rts_rtm_fields(op, seq, af, tindex, r, nullptr, 0, x, msg);
	__builtin_memset(sp.key, 0, sizeof sp.key);
	idl::copy(sp.key, r->rt_key, (r->rt_plen + 7u) / 8u);
	msg->rtm_prefix.pfx_plen = r->rt_plen;
	msg->rtm_prefix.pfx_addrlen = 4 * words;
	msg->rtm_prefix.pfx_addr = words != 0 ? sp.key : nullptr;
	if (gw != nullptr) {
		idl::copy(sp.gw, gw, gw[0]);
		msg->rtm_gateway = sp.gw;
		msg->rtm_gateway_len = gw[0];
	}
	// Encoded straight away: the route's own records are read in place.
	msg->rtm_ext_data = const_cast<uint8_t *>(x.data);
	msg->rtm_ext_data_len = x.datalen;
	static_assert(sizeof(ifl_idx) == sizeof(uint32_t));
	msg->rtm_ifl_list = reinterpret_cast<ifl_idx *>(const_cast<uint32_t *>(x.ifl));
	msg->rtm_ifl_list_count = x.nifl;
	msg->rtm_nh_tag = const_cast<uint8_t *>(x.tag);
	msg->rtm_nh_tag_len = x.tag != nullptr ? RNH_TAG_BYTES : 0;
	return true;
}

int
rts_rtmput(int op, uint32_t seq, int af, uint16_t tindex, rt *r, const uint8_t *data,
    int for_backup, mbuf **chain)
{
	mbuf *m = nullptr;
	auto *msg = static_cast<rt_msg *>(rtsm_mbuf_alloc(&m, sizeof(rt_msg), RTSM_PKTHDR));
	if (msg == nullptr)
		return ENOBUFS;
	rnh *nh = r->rt_nh;
	rts_rtm_extras x = rts_rtm_extras_of(r, for_backup);
	rts_rtm_fields(op, seq, af, tindex, r, data, for_backup, x, msg);
	bool ok = rts_put_prefix(&msg->rtm_prefix, r->rt_plen, r->rt_key, &m);
	if (ok && nh != nullptr && nh->rnh_addr != nullptr) {
		auto *gw = static_cast<const uint8_t *>(nh->rnh_addr);
		msg->rtm_gateway = rtsm_bytes(&m, gw, gw[0]);
		msg->rtm_gateway_len = gw[0];
		ok = msg->rtm_gateway != nullptr;
	}
	if (ok && r->rt_cosinfo != nullptr)
		ok = rts_rtm_put_cos(static_cast<const rt_cos_data *>(r->rt_cosinfo), msg, &m);
	if (uint32_t len = ok ? rts_rtmsglen(nh) : 0) {
		// Without room for the members the route goes out without them.
		auto *p = static_cast<uint8_t *>(rtsm_mbuf_alloc(&m, int(len), 0));
		if (p == nullptr) {
			kern_log(LOG_ERR, "%s: Filling Nexthop info, cannot allocate memory\n",
			    "rts_rtmput");
		} else {
			msg->rtm_nhinfo = p;
			msg->rtm_nhinfo_len = rts_rtinfo_fillin_nexthops(nh, p, len);
			msg->rtm_nhinfo_kind = rts_rnhinfo_kind(nh);
		}
	}
	if (ok)
		ok = rts_rt_put_tlv_info(op, r, for_backup, msg, &m) == 0;
	if (ok && for_backup) {
		iftlv_type_id_idx_idl *e = rtsm_objarray_add(&msg->rtm_hdr, RTS_RT_OBJSLOTS, &m);
		ok = e != nullptr;
		if (ok)
			rts_rt_rnh_rep_info_idl(r, e);
	}
	if (ok && data != nullptr) {
		msg->rtm_src_addr = rtsm_bytes(&m, data, data[0]);
		msg->rtm_src_addr_len = data[0];
		ok = msg->rtm_src_addr != nullptr;
	}
	if (ok && x.data != nullptr) {
		msg->rtm_ext_data = rtsm_bytes(&m, x.data, x.datalen);
		msg->rtm_ext_data_len = x.datalen;
		ok = msg->rtm_ext_data != nullptr;
	}
	if (ok && x.nifl != 0) {
		msg->rtm_ifl_list = reinterpret_cast<ifl_idx *>(rtsm_bytes(&m, x.ifl, 4 * x.nifl));
		msg->rtm_ifl_list_count = x.nifl;
		ok = msg->rtm_ifl_list != nullptr;
	}
	if (ok && x.tag != nullptr) {
		msg->rtm_nh_tag = rtsm_bytes(&m, x.tag, RNH_TAG_BYTES);
		msg->rtm_nh_tag_len = RNH_TAG_BYTES;
		ok = msg->rtm_nh_tag != nullptr;
	}
	return rtsm_list_finish(chain, m, ok);
}

int
rts_rtmputgeneric(int op, uint32_t seq, int af, uint16_t tindex, rt *r, const uint8_t *data,
    int for_backup, mbuf **chain)
{
	return rts_rtmput(op, seq, af, tindex, r, data, for_backup, chain);
}

// Everything of a route's deletion message but its prefix, into msg as
// zeroed.
static void
rts_rtdel_fields(const rts_rt_ifstate *rec, const rts_rt_del_ident *id, rt_msg *msg)
{
	rtsm_hdr_init(&msg->rtm_hdr, rts_versions[1 + RTM_TYPE_RT], RTM_TYPE_RT, RTM_DELETE, 0,
	    RT_MSG_LEN);
	msg->rtm_af = rec->family;
	msg->rtm_table_idx = id->rt_tableid;
	msg->rtm_rt_attr = id->rt_lrid;
	msg->rtm_rt_kind = id->rt_type;
	msg->rtm_nh_type = id->nhtype;
	msg->rtm_nh_idx.nhx_index = id->nhidx;
	msg->rtm_nh_ifl.ri_ifl.iflx_index = id->rt_ifindex;
	msg->rtm_rt_flags = id->rt_flags;
}

int
rts_rtdelmput(rts_ifstate *record, mbuf **chain)
{
	auto *rec = reinterpret_cast<rts_rt_ifstate *>(record);
	rts_rt_del_ident *id = rec->del;
	if (id == nullptr)
		return EINVAL;
	mbuf *m = nullptr;
	auto *msg = static_cast<rt_msg *>(rtsm_mbuf_alloc(&m, sizeof(rt_msg), RTSM_PKTHDR));
	if (msg == nullptr)
		return ENOBUFS;
	rts_rtdel_fields(rec, id, msg);
	bool ok = rts_put_prefix(&msg->rtm_prefix, id->rt_plen, id->prefix, &m);
	return rtsm_list_finish(chain, m, ok);
}

bool
rts_rtdel_build(rts_ifstate *record, rt_msg *msg, uint8_t (&key)[RTS_RTDEL_KEY_BYTES])
{
	auto *rec = reinterpret_cast<rts_rt_ifstate *>(record);
	const rts_rt_del_ident *id = rec->del;
	if (id == nullptr)
		return false;
	uint32_t words = (id->rt_plen + 31u) / 32u;
	if (4 * words > sizeof key)
		return false;
	*msg = {};
	rts_rtdel_fields(rec, id, msg);
	__builtin_memset(key, 0, sizeof key);
	__builtin_memcpy(key, id->prefix, (id->rt_plen + 7u) / 8u);
	msg->rtm_prefix.pfx_plen = id->rt_plen;
	msg->rtm_prefix.pfx_addrlen = 4 * words;
	msg->rtm_prefix.pfx_addr = words != 0 ? key : nullptr;
	return true;
}

static uint16_t
rts_family_max_plen(rtb *t)
{
	uint16_t m = t->rtb_rtprocs != nullptr ? t->rtb_rtprocs->max_plen : RTS_MAX_PLEN;
	return m < RTS_MAX_PLEN ? m : RTS_MAX_PLEN;
}

// The resolver of a daemon's resolve next hop: its socket is asked.
static int
rts_resolve_callback(void *arg, rnh *nh, uint32_t ifindex, uint16_t plen, const uint8_t *addr,
    rt **route)
{
	return rts_resolve(static_cast<rtcb *>(arg), nh, ifindex, plen, addr, route);
}

// The request's own hold on a reverse-path next hop: one that nothing else
// took goes with it.
static void
rt_request_rpfnh_release(rnh *nh)
{
	rnh_unref(nh);
}

uint32_t
rts_objarray_slot(const rts_msg_info *obj, uint32_t slot)
{
	if (obj == nullptr || obj->rmi_kind != 104 || obj->rmi_u.rmi_tis.tis_items == nullptr)
		return 0;
	for (uint32_t i = 0; i < obj->rmi_u.rmi_tis.tis_count; i++)
		if (obj->rmi_u.rmi_tis.tis_items[i].tii_id == slot)
			return obj->rmi_u.rmi_tis.tis_items[i].tii_idx;
	return 0;
}

uint32_t
rts_rt_objarray_index(const rts_hdr *h, uint32_t slot)
{
	return rts_objarray_slot(rts_msg_info_find(h, 104), slot);
}

int
rts_rtmproc_rtlist_idl(rtb *t, iflist **listp, const rt_msg *msg, rtcb *cb, int op,
    rnh **nhp)
{
	*listp = nullptr;
	*nhp = nullptr;
	uint32_t count = msg->rtm_ifl_list_count;
	uint32_t nhindex = msg->rtm_list_nh_idx.nhx_index;
	if (count == 0 && nhindex == 0)
		return 0;
	if (!rts_rtcb_op_ok(cb, 0, op))
		return ENOENT;
	if (count != 0 && msg->rtm_ifl_list == nullptr)
		return EINVAL;
	iflist *list = nullptr;
	if (count != 0) {
		// A replicating backup takes the master's list and next-hop
		// indexes from the request's object array.
		uint16_t listindex = 0;
		if (vlx_cap_p->is_state_replica) {
			listindex = uint16_t(rts_rt_objarray_index(&msg->rtm_hdr, RTS_RT_OBJ_RPF_LIST));
			if (nhindex == 0)
				nhindex = rts_rt_objarray_index(&msg->rtm_hdr, RTS_RT_OBJ_RPF_NH);
		}
		static_assert(sizeof(ifl_idx) == sizeof(uint32_t));
		int error = iflt_find_idl(reinterpret_cast<const uint32_t *>(msg->rtm_ifl_list),
		    int(count), IFLT_NH, &list, listindex);
		if (error != 0)
			return error;
		*listp = list;
	}
	// The reverse-path next hop is one of the table's own local family.
	ifl *l = iflocal_find(t->rtb_index);
	if (l == nullptr || iff_find(l, t->rtb_af) == nullptr)
		return ENOENT;
	rnh *nh = nullptr;
	int error = iflt_nhrequest(nhindex, list != nullptr ? 1 : 0, list, &nh, t->rtb_lrid);
	if (error != 0)
		return error;
	rnh_ref(nh);
	*nhp = nh;
	return 0;
}

// The message's class-of-service entries are the route request's.
static_assert(sizeof(rt_cos_uinfo_rewrites) == sizeof(rt_cos_entry));
static_assert(offsetof(rt_cos_uinfo_rewrites, rw_row) == offsetof(rt_cos_entry, fc));
static_assert(offsetof(rt_cos_uinfo_rewrites, rw_col) == offsetof(rt_cos_entry, lp));
static_assert(offsetof(rt_cos_uinfo_rewrites, rw_value) == offsetof(rt_cos_entry, queue));

static const iftlv_generic *
rts_find_info(const rts_hdr *h, uint32_t kind)
{
	for (uint32_t i = 0; i < h->rtm_ninfo && h->rtm_info != nullptr; i++)
		if (h->rtm_info[i] != nullptr && h->rtm_info[i]->rmi_kind == kind)
			return &h->rtm_info[i]->rmi_u.rmi_generic;
	return nullptr;
}

// Whether the route's message names the request's position: the prefix,
// type and interface, and no route data where its data is not sent.
static bool
rts_rtm_reads_as(const rt *r, const rt_req &rq)
{
	if (r->rt_plen != rq.plen || r->rt_type != rq.type || r->rt_ifindex != rq.ifindex ||
	    rq.datakind != 0 || rts_rtm_data_kind(r, rts_rtm_extras_of(r, 0)) != 0)
		return false;
	uint32_t whole = rq.plen / 8u, rest = rq.plen % 8u;
	if (__builtin_memcmp(r->rt_key, rq.prefix, whole) != 0)
		return false;
	return rest == 0 || ((r->rt_key[whole] ^ rq.prefix[whole]) & uint8_t(0xff00u >> rest)) == 0;
}

// A route whose opaque data its message leaves out reads as a route
// without data, before its true place in the chain order: a get-next
// from where its message puts the reader goes on from the route's own
// place instead of giving the same route again.
static rt *
rts_rtm_getnext_past_unsent(rtb *t, const rt_req &rq, rt *r)
{
	const net_request *req = rts_request_of(current_rtcb);
	while (r != nullptr && r->rt_data != nullptr && rts_rtm_reads_as(r, rq))
		r = rt_rtcb_getnext_rt(req, t, r->rt_plen, r->rt_key, r->rt_type, r->rt_ifindex,
		    r->rt_data->rtd_kind, r->rt_data->rtd_subtype);
	return r;
}

int
rts_rtmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *msg = static_cast<rt_msg *>(message);
	int op = msg->rtm_hdr.rtm_op;
	if (op == RTM_ADD_AND_GET)
		op = RTM_ADD;
	else if (op == RTM_CHANGE_AND_GET)
		op = RTM_CHANGE;
	if (msg->rtm_rt_aux4 != 0 && !rtm_op_is_read(op))
		return EOPNOTSUPP;
	// The generic info item is the route request's option block.
	rt_req_opts opts = {};
	if (const iftlv_generic *gi = rts_find_info(&msg->rtm_hdr, 255))
		opts = {RT_REQ_OPTS_GENERIC, gi->itg_data, gi->itg_len};
	if (msg->rtm_af < 1 || msg->rtm_af > AF_MAX_RT)
		return ENOPROTOOPT;
	rtb *t = rt_table_find(msg->rtm_af, msg->rtm_table_idx);
	if (t == nullptr || (t->rtb_flags & RTBF_DELETED))
		return ENOPROTOOPT;
	if (msg->rtm_gateway_len != 0) {
		if (msg->rtm_gateway[0] == 0)
			return EDESTADDRREQ;
		if (msg->rtm_gateway[0] > msg->rtm_gateway_len)
			return EMSGSIZE;
	}
	// A prefix longer than the family's keys, or shorter in bytes than
	// its length says, is refused.
	uint16_t plen = msg->rtm_prefix.pfx_plen;
	if (plen > rts_family_max_plen(t) || msg->rtm_prefix.pfx_addrlen < (plen + 7u) / 8u)
		return EINVAL;
	bool update = op == RTM_ADD || op == RTM_CHANGE;
	uint32_t nlen = msg->rtm_nhinfo_len;
	// A daemon's resolve route is bound to its socket, which is asked to
	// resolve the addresses behind it.
	bool bind = update && msg->rtm_nh_type == RNH_RESOLVE;
	if (bind) {
		if (msg->rtm_nhinfo_kind != 2)
			return EINVAL;
		if (!vlx_cap_p->is_state_replica && (cb == nullptr || t->rtb_af != cb->rtcb_proto))
			return EPROTOTYPE;
	}
	rtr_nhblock resolve = {};
	switch (msg->rtm_nhinfo_kind) {
	case 0:
		if (nlen != 0)
			return EINVAL;
		break;
	case 2:
		if (nlen != 4 || msg->rtm_nh_type != RNH_RESOLVE || msg->rtm_nhinfo == nullptr)
			return EINVAL;
		__builtin_memcpy(&resolve.params, msg->rtm_nhinfo, sizeof(resolve.params));
		resolve.resolver = rts_resolve_callback;
		resolve.arg = cb;
		break;
	case 3:
		if (nlen == 0 || msg->rtm_nh_type != RNH_UNILIST)
			return EINVAL;
		break;
	case 4:
		if (nlen == 0 || msg->rtm_nh_type != RNH_INDEXED)
			return EINVAL;
		break;
	case 8:
	case 9: {
		uint32_t via = msg->rtm_nh_ifl.ri_ifl.iflx_index;
		if (nlen != 0 || msg->rtm_nh_type != RNH_UNICAST || (via == 0 && msg->rtm_gateway_len == 0))
			return EINVAL;
		// A named interface must carry the route out through its family.
		if (via != 0 && !rts_rtm_iff_via_family(iff_by_index(via, t->rtb_af)))
			return EINVAL;
		break;
	}
	default:
		return EINVAL;
	}
	uint8_t key[RTS_MAX_PLEN / 8] = {};
	// A default route carries no prefix bytes, and may carry no pointer.
	if (plen != 0)
		__builtin_memcpy(key, msg->rtm_prefix.pfx_addr, (plen + 7u) / 8u);
	rt_req rq = {};
	rq.plen = plen;
	rq.prefix = key;
	rq.type = msg->rtm_rt_kind;
	rq.nhtype = msg->rtm_nh_type;
	rq.nhflags = msg->rtm_nh_flags;
	rq.infokind = msg->rtm_nhinfo_kind;
	rq.datakind = msg->rtm_ext_type;
	rq.ifindex = msg->rtm_ifl.iflx_index;
	rq.nhindex = msg->rtm_nh_idx.nhx_index;
	rq.nhiflidx = msg->rtm_nh_ifl.ri_ifl.iflx_index;
	rq.flags = msg->rtm_rt_flags;
	rq.gateway = msg->rtm_gateway_len != 0 ? msg->rtm_gateway : nullptr;
	rq.word1 = msg->rtm_rt_aux2;
	rq.word2 = msg->rtm_rt_aux3;
	rq.list = msg->rtm_nhinfo;
	rq.listlen = uint16_t(nlen);
	rq.resolve = msg->rtm_nhinfo_kind == 2 ? &resolve : nullptr;
	rq.data = msg->rtm_ext_data;
	rq.datalen = msg->rtm_ext_data_len;
	// Opaque data names its subtype in its first word's high half, as the
	// route's message gives it: a read finds the route it came from.
	if (rq.datakind == RTD_KIND_OPAQUE && rq.data != nullptr && rq.datalen >= 4) {
		uint32_t word;
		__builtin_memcpy(&word, rq.data, 4);
		rq.datasubtype = uint16_t(word >> 16);
	}
	if (const rts_msg_info *obj = rts_msg_info_find(&msg->rtm_hdr, 104)) {
		static_assert(sizeof(if_obj_entry) == sizeof(iftlv_type_id_idx_idl));
		rq.objects = reinterpret_cast<const if_obj_entry *>(obj->rmi_u.rmi_tis.tis_items);
		rq.nobjects = obj->rmi_u.rmi_tis.tis_count;
	}
	rq.nhword = msg->rtm_nh_aux;
	// Only an add or a change gives the route class-of-service data.
	rt_cos_block cos = {};
	if (update && msg->rtm_cos.rcu_present != 0) {
		if (msg->rtm_cos.rcu_rewrites_count != 0 && msg->rtm_cos.rcu_rewrites == nullptr)
			return EINVAL;
		cos = {msg->rtm_cos.rcu_present, msg->rtm_cos.rcu_value, msg->rtm_cos.rcu_index,
		    reinterpret_cast<const rt_cos_entry *>(msg->rtm_cos.rcu_rewrites),
		    msg->rtm_cos.rcu_rewrites_count};
		rq.cos = &cos;
	}
	// An acknowledged change needs a free entry in the writer's region.
	bool ack = (msg->rtm_hdr.rtm_flags & RTM_F_ACK) != 0 && update;
	if (ack && kuackmem_ackentry_alloc_check(curproc))
		return ENOENT;
	rts_request_scope scope(cb, RTM_TYPE_RT, op, false);
	rnh *rpfnh = nullptr;
	if (update) {
		iflist *list = nullptr;
		int error = rts_rtmproc_rtlist_idl(t, &list, msg, cb, op, &rpfnh);
		// The route takes its own reference on the reverse-path next hop,
		// which holds the list: the step's references go either way.
		if (list != nullptr)
			iflt_free(list, IFLT_NH);
		if (error != 0) {
			rt_request_rpfnh_release(rpfnh);
			return error;
		}
	}
	cb->rtcb_ack_wanted = ack;
	rt *r = nullptr;
	const net_request *req = rts_request_of(current_rtcb);
	int error = rt_request(req, t, op, &rq, rpfnh, &r, 0, 0, &opts);
	cb->rtcb_ack_wanted = 0;
	rt_request_rpfnh_release(rpfnh);
	if (error == 0 && op == RTM_GETNEXT)
		r = rts_rtm_getnext_past_unsent(t, rq, r);
	if (error != 0)
		return error;
	if (bind && r != nullptr && r->rt_nh != nullptr && r->rt_nh->rnh_type == RNH_RESOLVE) {
		error = rtcb_add_route(cb, r, t);
		if (error == EEXIST)
			error = 0;
		if (error != 0) {
			rtr_delete(t, r);
			return error;
		}
		r->rt_nh->rnh_link = r;
	}
	int asked = msg->rtm_hdr.rtm_op;
	if (asked == RTM_GET || asked == RTM_GETNEXT || asked == RTM_ADD_AND_GET ||
	    asked == RTM_CHANGE_AND_GET) {
		if (r == nullptr)
			return ENOENT;
		rts_rt_reply_to_writer = true;
		error = rts_rtmput(RTM_GET, msg->rtm_hdr.rtm_seq, t->rtb_af, t->rtb_index, r, nullptr, 0,
		    reply);
		rts_rt_reply_to_writer = false;
		return error != 0 ? error : -1;
	}
	return 0;
}

int
rts_rtmmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *msg = static_cast<rtm_msg *>(message);
	if (msg->rtmm_af < 1 || msg->rtmm_af > AF_MAX_RT)
		return ENOPROTOOPT;
	rtb *t = rt_table_find(msg->rtmm_af, msg->rtmm_table_idx);
	if (t == nullptr)
		return ENOPROTOOPT;
	if (msg->rtmm_hdr.rtm_op != RTM_GET || msg->rtmm_match > 5)
		return EOPNOTSUPP;
	uint16_t plen = msg->rtmm_prefix.pfx_plen;
	if (plen > rts_family_max_plen(t) || msg->rtmm_prefix.pfx_addrlen < (plen + 7u) / 8u)
		return EINVAL;
	uint8_t key[RTS_MAX_PLEN / 8] = {};
	__builtin_memcpy(key, msg->rtmm_prefix.pfx_addr, (plen + 7u) / 8u);
	rts_request_scope scope(cb, RTM_TYPE_RTM, RTM_GET, false);
	rt *r = t->rtb_ops->rn_match(t, msg->rtmm_match, plen, key, msg->rtmm_ifl.iflx_index);
	if (r == nullptr)
		return ENOENT;
	int error = rts_rtmput(RTM_GET, msg->rtmm_hdr.rtm_seq, t->rtb_af, t->rtb_index, r, nullptr,
	    0, reply);
	return error != 0 ? error : -1;
}

} // namespace kernel
