// Builders of the next-hop messages to the forwarding engines (IPC type
// 6). Payload integers are big-endian; every builder zero-fills its payload
// first, so bytes no field names are 0.

#include "netpfe/rt/rt_pfe_nh.h"
#include "netpfe/rt/rt_pfe_nh_msg_var.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netpfe/rt/rt_pfe.h"
#include "net/if_fr_dlci.h"
#include "net/if_list.h"
#include "netpfe/if/if_pfe_chan.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_comp.h"
#include "net/rnh/rnh_kinds.h"
#include "net/rnh/rnh_mnh.h"
#include "net/route/route.h"
#include "net/route/rt_pfeproto.h"
#include "sys/errno.h"
#include "sys/endian.h"
#include "sys/systm.h"

namespace kernel {

namespace {

using nh_msg::build;
using nh_msg::build_list;
using nh_msg::takes;

// The destination address of a next hop: its bytes and length in bits.
uint32_t
nh_address(rnh *nh, uint8_t *dst, uint16_t *bits_out)
{
	*bits_out = 0;
	const auto *sa = static_cast<const uint8_t *>(nh->rnh_addr);
	if (sa == nullptr || sa[0] < 2)
		return 0;
	uint32_t bits, off;
	switch (sa[1]) {
	case 2: bits = 32; off = 4; break;
	case 28: bits = 128; off = 8; break;
	case 7: bits = sa[0] > 2 ? 8u * sa[2] : 0; off = 3; break;
	default: return 0;
	}
	uint32_t n = (bits + 9) / 8;
	*bits_out = uint16_t(bits);
	if (n > 32) {
		n = 32;
		*bits_out = 256;
	}
	uint32_t have = sa[0] > off ? sa[0] - off : 0;
	memcpy(dst, sa + off, n < have ? n : have);
	return n;
}

} // namespace

const char *
nh_ipc_get_subtype_string(uint32_t subtype)
{
	static const char *const names[] = {nullptr, "ADD NEXTHOP", "CHANGE NEXTHOP",
		"ADD RESOLVE NEXTHOP", "CHANGE RESOLVE NEXTHOP", "ADD MCAST NEXTHOP",
		"CHANGE MCAST NEXTHOP", "ADD UNILIST NEXTHOP", "CHANGE UNILIST NEXTHOP",
		"ADD BRANDEL NEXTHOP", "CHANGE BRANDEL NEXTHOP", "DELETE NEXTHOP", nullptr,
		"SET NEXTHOP DEFAULT", "RESOLVE ADDR", "RESOLVE TO HOLD", "HOLD FWD", "RESOLVE FWD",
		"ADD MCAST IFL LIST", "DELETE MCAST IFL LIST", "CHANGE MCAST IFL LIST", nullptr,
		nullptr, nullptr, nullptr, "ADD AGGREGATE NEXTHOP", "DELETE AGGREGATE NEXTHOP",
		"CHANGE AGGREGATE NEXTHOP", "ADD INDIRECT NEXTHOP", "CHANGE INDIRECT NEXTHOP",
		"GET NH BULK STATS", "ADD CRYPTO NEXTHOP", "UPDATE RE NEXTHOP", "ADD SAMPLE NEXTHOP",
		"ADD FLOOD NEXTHOP", "CHANGE FLOOD NEXTHOP", "L2ADDR REQUEST", "ADD SERVICE NH",
		"NH STATS", "PROBE REQUEST", "COMPOSITE NEXT HOP"};
	if (subtype >= sizeof(names) / sizeof(names[0]) || names[subtype] == nullptr)
		return "Undefined";
	return names[subtype];
}

int
rt_msg_nh_internal(pfe_peer *peer, uint16_t subtype, uint8_t proto, uint8_t l2_len,
    const uint8_t *l2_header, rnh *nh, uint8_t nh_type, uint32_t ifl_index,
    const uint32_t *values, uint8_t value_count, uint16_t flags, uint32_t value32,
    uint16_t member_count, const nh_ipc_member *members)
{
	if (!takes(peer, subtype))
		return 0;
	if (value_count > 3 || member_count > NH_IPC_MAX_MEMBERS)
		return EINVAL;
	// No device of this system keeps a rewrite of its own yet: the
	// variable part is the caller's link-layer header.
	uint32_t var = l2_header != nullptr ? l2_len : 0;
	auto *m = build<nh_ipc_unicast>(peer, subtype, NH_IPC_UNICAST_LEN + var);
	if (m == nullptr)
		return ENOMEM;
	for (uint8_t i = 0; i < value_count; i++)
		m->values[i] = be32(values[i]);
	m->addr_bits = be16(0);
	uint16_t bits = 0;
	(void)nh_address(nh, m->addr, &bits);
	m->addr_bits = be16(bits);
	m->index = be32(member_count > 0 ? members[0].index : nh->rnh_index);
	m->value32 = be32(value32);
	m->ifl_index = be32(ifl_index);
	m->sub_ifl_index = 0;
	ifl *l = ifl_index != 0 ? ifl_by_index(ifl_index) : nullptr;
	uint16_t channel = 0;
	if (var != 0 && l != nullptr && !(l->ifl_flags & 0x10)) {
		const uint8_t *h = l2_header;
		if (l->ifl_encaps == 1 && var >= 4) {
			uint32_t w = be32_get(h);
			channel = uint16_t(w >> 16 & 0x1fff);
		} else if (l->ifl_encaps == 2) {
			if (var == 2)
				channel = uint16_t((h[0] & 0xfc) << 2 | h[1] >> 4);
			else if (var == 3)
				channel = uint16_t((h[0] & 0xfc) << 8 | (h[1] & 0xf0) << 2 | h[2] >> 2);
			else if (var == 4)
				channel = uint16_t((h[0] & 0xfc) << 8 | (h[1] & 0xf0) << 2 | h[2] >> 1);
			// A device with a channel table names the DLCI's circuit by
			// the channel it gave it; a DLCI without a circuit, by none.
			if (if_pfe_ifc_has_chans(l->ifl_ifd) && fr_dlci_service != nullptr &&
			    fr_dlci_service->ifvc_get_from_channel != nullptr) {
				ifvc *vc = fr_dlci_service->ifvc_get_from_channel(l, channel, 0);
				channel = vc != nullptr ? uint16_t(fr_dlci_service->ifvc_chan(vc)) : 0;
			}
		}
	}
	m->channel = be16(channel);
	m->flags = be16(flags | nh->rnh_pfe_flags);
	m->fwd_word = be16(nh->rnh_token);
	m->member_count = be16(member_count);
	for (uint16_t i = 0; i < member_count; i++) {
		m->members[i].index = be32(members[i].index);
		m->members[i].flags = be32(members[i].flags);
	}
	if (rnh_has_valid_tag(nh)) {
		const uint8_t *tag = rnh_get_tag(nh);
		m->label_op = be16(tag[0]);
		m->tag_kind = tag[1];
		uint32_t w1, w2;
		memcpy(&w1, tag + 4, 4);
		memcpy(&w2, tag + 8, 4);
		m->tag_word1 = be32(w1);
		m->tag_word2 = be32(w2);
		// The tag records of this system carry no label-stack entries,
		// so the stack goes out empty.
	}
	m->nh_type = nh_type;
	m->proto = proto;
	m->var_len = uint8_t(var);
	m->value_count = value_count;
	if (var != 0)
		memcpy(m->var, l2_header, var);
	return peer_send(peer, m);
}

int
rt_msg_add_nh(pfe_peer *peer, uint8_t proto, rnh *nh, uint8_t nh_type, uint32_t ifl,
    uint16_t member_count, const nh_ipc_member *members)
{
	return rt_msg_nh_internal(peer, NH_IPC_ADD, proto, 0, nullptr, nh, nh_type, ifl, nullptr,
	    0, 0, 0, member_count, members);
}

int
rt_msg_change_nh(pfe_peer *peer, uint8_t proto, rnh *nh, uint8_t nh_type, uint32_t ifl,
    uint16_t member_count, const nh_ipc_member *members)
{
	return rt_msg_nh_internal(peer, NH_IPC_CHANGE, proto, 0, nullptr, nh, nh_type, ifl,
	    nullptr, 0, 0, 0, member_count, members);
}

int
rt_msg_add_l2_nh(pfe_peer *peer, uint8_t proto, uint8_t l2_len, const uint8_t *l2_header,
    rnh *nh, uint32_t ifl, const uint32_t *values, uint8_t value_count, uint16_t flags,
    uint16_t member_count, const nh_ipc_member *members)
{
	return rt_msg_nh_internal(peer, NH_IPC_ADD, proto, l2_len, l2_header, nh, nh->rnh_type,
	    ifl, values, value_count, flags, 0, member_count, members);
}

int
rt_msg_change_l2_nh(pfe_peer *peer, uint8_t proto, uint8_t l2_len, const uint8_t *l2_header,
    rnh *nh, uint32_t ifl, const uint32_t *values, uint8_t value_count, uint16_t flags,
    uint16_t member_count, const nh_ipc_member *members)
{
	return rt_msg_nh_internal(peer, NH_IPC_CHANGE, proto, l2_len, l2_header, nh,
	    nh->rnh_type, ifl, values, value_count, flags, 0, member_count, members);
}

int
rt_msg_add_mgroup_nh(pfe_peer *peer, rnh *nh, uint32_t ifl, uint32_t group)
{
	return rt_msg_nh_internal(peer, NH_IPC_ADD, 2, 0, nullptr, nh, nh->rnh_type, ifl, nullptr,
	    0, 0, group, 0, nullptr);
}

int
rt_msg_change_mgroup_nh(pfe_peer *peer, rnh *nh, uint32_t ifl, uint32_t group)
{
	return rt_msg_nh_internal(peer, NH_IPC_CHANGE, 2, 0, nullptr, nh, nh->rnh_type, ifl,
	    nullptr, 0, 0, group, 0, nullptr);
}

int
rt_msg_add_mcast_nh(pfe_peer *peer, int op, rnh *nh, uint8_t proto)
{
	uint16_t subtype = op == 1 ? NH_IPC_ADD_MCAST : NH_IPC_CHANGE_MCAST;
	if (!takes(peer, subtype))
		return 0;
	auto *mc = reinterpret_cast<mnh *>(nh);
	auto *m = build<nh_ipc_mcast>(peer, subtype, sizeof(nh_ipc_mcast));
	if (m == nullptr)
		return ENOMEM;
	uint32_t n = mc->mnh_nchildren > 32 ? 32 : mc->mnh_nchildren;
	m->index = be32(nh->rnh_index);
	for (uint32_t i = 0; i < n; i++)
		m->members[i] = be32(mc->mnh_children[i] ? mc->mnh_children[i]->rnh_index : 0);
	m->proto = be16(proto);
	m->list_id = be16(mc->mnh_iflist ? mc->mnh_iflist->ifle_index : 0);
	m->member_count = be32(n);
	return peer_send(peer, m);
}

int
rt_msg_add_unilist_nh2(pfe_peer *peer, uint32_t index, uint16_t n,
    const uint32_t *member_indexes, const uint16_t *parameter2s, const uint16_t *parameter1s)
{
	if (!takes(peer, NH_IPC_ADD_UNILIST))
		return 0;
	auto *m = build_list<nh_ipc_unilist>(peer, NH_IPC_ADD_UNILIST, index, &n, n, 8);
	if (m == nullptr)
		return ENOMEM;
	m->proto = 2;
	for (uint16_t i = 0; i < n; i++)
		m->entries[i] = {be32(member_indexes[i]), be16(parameter1s[i]), be16(parameter2s[i])};
	return peer_send(peer, m);
}

int
rt_msg_add_unilist_nh(pfe_peer *peer, uint32_t index, uint16_t n, rnh *nh)
{
	if (!takes(peer, NH_IPC_ADD_UNILIST))
		return 0;
	auto *list = reinterpret_cast<rnhlist *>(nh);
	auto *m = build_list<nh_ipc_unilist>(peer, NH_IPC_ADD_UNILIST, index, &n, list->rl_count,
	    8);
	if (m == nullptr)
		return ENOMEM;
	m->flags = be16(nh->rnh_pfe_flags);
	m->proto = 2;
	for (uint16_t i = 0; i < n; i++) {
		const rnhlist_member &e = list->rl_members[i];
		m->entries[i] = {be32(e.nh ? e.nh->rnh_index : 0), be16(e.weight), be16(e.balance)};
	}
	return peer_send(peer, m);
}

int
rt_msg_add_idxd_nh(pfe_peer *peer, uint32_t index, uint16_t n, rnh *nh)
{
	if (!takes(peer, NH_IPC_ADD_IDXD))
		return 0;
	auto *ix = reinterpret_cast<rnhidxd *>(nh);
	auto *m = build_list<nh_ipc_idxd>(peer, NH_IPC_ADD_IDXD, index, &n, ix->ix_count, 4);
	if (m == nullptr)
		return ENOMEM;
	m->proto = 2;
	m->selector = ix->ix_spare;
	for (uint16_t i = 0; i < n; i++) {
		m->selectors[i] = be32(ix->ix_slots[i]);
		m->members[i] = be32(ix->ix_members[i] ? ix->ix_members[i]->rnh_index : 0);
	}
	return peer_send(peer, m);
}

namespace {

int
indirect(pfe_peer *peer, uint16_t subtype, uint32_t index, uint32_t target, uint8_t flags,
    uint32_t attribute)
{
	if (!takes(peer, subtype))
		return 0;
	auto *m = build<nh_ipc_indirect>(peer, subtype, sizeof(nh_ipc_indirect));
	if (m == nullptr)
		return ENOMEM;
	m->index = be32(index);
	m->target = be32(target);
	m->attribute = be32(attribute);
	m->flags = be16((flags & 0x80) ? 0x0800 : 0);
	m->proto = 2;
	return peer_send(peer, m);
}

int
table_nh(pfe_peer *peer, uint16_t subtype, rnh *nh)
{
	if (!takes(peer, subtype))
		return 0;
	const rtb *t = reinterpret_cast<rnh_table_nh *>(nh)->rnht_table;
	if (t == nullptr)
		return EINVAL;
	auto *m = build<nh_ipc_table>(peer, subtype, sizeof(nh_ipc_table));
	if (m == nullptr)
		return ENOMEM;
	m->index = be32(nh->rnh_index);
	m->table_id = be16(t->rtb_index);
	m->proto = rt_pfe_af_to_proto(t->rtb_af);
	return peer_send(peer, m);
}

} // namespace

int
rt_msg_add_indirect_nh(pfe_peer *peer, uint32_t index, uint32_t target, uint8_t flags,
    uint32_t attribute)
{
	return indirect(peer, NH_IPC_ADD_INDIRECT, index, target, flags, attribute);
}

int
rt_msg_change_indirect_nh(pfe_peer *peer, uint32_t index, uint32_t target, uint8_t flags,
    uint32_t attribute)
{
	return indirect(peer, NH_IPC_CHANGE_INDIRECT, index, target, flags, attribute);
}

int
rt_msg_delete_nh(pfe_peer *peer, uint32_t index)
{
	if (!takes(peer, NH_IPC_DELETE))
		return 0;
	auto *m = build<uint32_t>(peer, NH_IPC_DELETE, 4);
	if (m == nullptr)
		return ENOMEM;
	*m = be32(index);
	int error = peer_send(peer, m);
	if (error == 0)
		peer_set_ack_required(peer);
	return error;
}

bool
rt_pfe_can_send_num_ifls(uint32_t n)
{
	return pfe_ipc_sz_ok_to_send(4 * n + 8);
}

int
rt_msg_add_ifl_list(pfe_peer *peer, const iflist *list, rnh *, uint16_t kind)
{
	if (!takes(peer, NH_IPC_ADD_IFL_LIST))
		return 0;
	if (list == nullptr)
		return EINVAL;
	uint32_t n = list->ifle_count;
	auto *m = build<nh_ipc_ifl_list>(peer, NH_IPC_ADD_IFL_LIST,
	    uint32_t(sizeof(nh_ipc_ifl_list) + 4 * n));
	if (m == nullptr)
		return ENOMEM;
	m->kind = be16(kind);
	m->id = be16(list->ifle_index);
	m->count = be16(uint16_t(n));
	for (uint32_t i = 0; i < n; i++)
		m->ifls[i] = be32(list->ifle_members[i]);
	return peer_send(peer, m);
}

int
rt_msg_delete_ifl_list(pfe_peer *peer, uint8_t proto, uint16_t list_id, uint16_t kind)
{
	if (!takes(peer, NH_IPC_DELETE_IFL_LIST))
		return 0;
	auto *m = build<nh_ipc_ifl_list_delete>(peer, NH_IPC_DELETE_IFL_LIST,
	    sizeof(nh_ipc_ifl_list_delete));
	if (m == nullptr)
		return ENOMEM;
	m->kind = be16(kind);
	m->id = be16(list_id);
	m->proto = proto;
	int error = peer_send(peer, m);
	if (error == 0)
		peer_set_ack_required(peer);
	return error;
}

int
rt_msg_add_table_nh(pfe_peer *peer, rnh *nh)
{
	return table_nh(peer, NH_IPC_ADD_TABLE, nh);
}

int
rt_msg_change_table_nh(pfe_peer *peer, rnh *nh)
{
	return table_nh(peer, NH_IPC_CHANGE_TABLE, nh);
}

int
rt_msg_add_sample_nh(pfe_peer *peer, uint32_t index, uint16_t n, rnh *nh)
{
	if (!takes(peer, NH_IPC_ADD_SAMPLE))
		return 0;
	auto *s = reinterpret_cast<rnh_sample *>(nh);
	auto *m = build_list<nh_ipc_sample>(peer, NH_IPC_ADD_SAMPLE, index, &n, s->rs_count, 4);
	if (m == nullptr)
		return ENOMEM;
	m->proto = rt_pfe_af_to_proto(nh->rnh_af);
	m->param = s->rs_name_words;
	(void)rnh_sample_name(nh, m->name, sizeof(m->name));
	for (uint16_t i = 0; i < n; i++)
		m->members[i] = be32(s->rs_members[i] ? s->rs_members[i]->rnh_index : 0);
	return peer_send(peer, m);
}

namespace {

// Turns the composite body after the head into network order.
int
comp_to_network(uint8_t *body, uint32_t len)
{
	bool seen[6] = {};
	uint32_t at = 0;
	while (at + 4 <= len) {
		// Each TLV's length counts its own 4-byte head.
		uint16_t type, tlen;
		memcpy(&type, body + at, 2);
		memcpy(&tlen, body + at + 2, 2);
		if (tlen < 4 || at + tlen > len)
			return EINVAL;
		uint16_t vlen = uint16_t(tlen - 4);
		uint8_t *v = body + at + 4;
		if (type >= 1 && type <= 5 && seen[type])
			return EEXIST;
		switch (type) {
		case RNH_COMP_TLV_NHLIST:
		case RNH_COMP_TLV_DERIVED: {
			if (vlen < 4)
				return EINVAL;
			uint16_t count;
			memcpy(&count, v, 2);
			if (4u + 4u * count > vlen)
				return EINVAL;
			for (uint16_t i = 0; i < count; i++) {
				uint32_t w;
				memcpy(&w, v + 4 + 4 * i, 4);
				w = be32(w);
				memcpy(v + 4 + 4 * i, &w, 4);
			}
			count = be16(count);
			memcpy(v, &count, 2);
			break;
		}
		case RNH_COMP_TLV_FUNC:
		case RNH_COMP_TLV_FORMAT: {
			if (vlen < 2)
				return EINVAL;
			uint16_t w;
			memcpy(&w, v, 2);
			w = be16(w);
			memcpy(v, &w, 2);
			break;
		}
		default:
			return EINVAL;
		}
		seen[type] = true;
		uint16_t nt = be16(type), nl = be16(tlen);
		memcpy(body + at, &nt, 2);
		memcpy(body + at + 2, &nl, 2);
		at += ipc_round4(tlen);
	}
	return 0;
}

} // namespace

int
rt_msg_send_comp_nh(pfe_peer *peer, int op, rnh *nh)
{
	if (nh == nullptr || nh->rnh_type != RNH_COMPOSITE)
		return EINVAL;
	uint32_t len = 0;
	if (int error = rnh_comp_buf_prep(op, nh, nullptr, &len, 1))
		return error;
	if (!takes(peer, NH_IPC_COMPOSITE))
		return 0;
	auto *m = build<uint8_t>(peer, NH_IPC_COMPOSITE, len);
	if (m == nullptr)
		return ENOMEM;
	uint32_t cap = len;
	int error = rnh_comp_buf_prep(op, nh, m, &cap, 1);
	if (error == 0)
		error = comp_to_network(m + sizeof(nh_ipc_comp_head), len - sizeof(nh_ipc_comp_head));
	if (error != 0) {
		peer_free_ipc(m);
		return error;
	}
	auto *h = reinterpret_cast<nh_ipc_comp_head *>(m);
	h->index = be32(h->index);
	h->length = be16(uint16_t(len));
	h->table_id = be16(h->table_id);
	return peer_send(peer, m);
}

} // namespace kernel
