// Next-hop messages of the resolution exchange (resolve next hops and the
// answers to an engine's address request), of aggregate and flood next
// hops, and the layer-2 address request.

#include "netpfe/rt/rt_pfe_nh.h"
#include "netpfe/rt/rt_pfe_nh_msg_var.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_flood.h"
#include "net/rnh/rnh_kinds.h"
#include "net/route/route.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

int vpls_debug;

namespace {

using nh_msg::build;
using nh_msg::build_list;
using nh_msg::takes;

uint32_t
key_bytes(const rt *r)
{
	return (r->rt_plen + 7u) / 8u;
}

uint32_t
addr_ifl_index(const rnh *nh)
{
	const ifa *a = nh->rnh_ifa;
	return a != nullptr && a->ifa_iff != nullptr && a->ifa_iff->iff_ifl != nullptr ?
	    a->ifa_iff->iff_ifl->ifl_index : 0;
}

int
aggregate(pfe_peer *peer, uint16_t subtype, uint32_t index, uint16_t n, uint32_t agg_ifl,
    uint8_t proto, const uint32_t *members, const uint16_t *p1, const uint16_t *p2)
{
	if (!takes(peer, subtype))
		return 0;
	auto *m = build<nh_ipc_aggregate>(peer, subtype, uint32_t(sizeof(nh_ipc_aggregate) + 8u * n));
	if (m == nullptr)
		return ENOMEM;
	m->ifl_index = be32(agg_ifl);
	m->index = be32(index);
	m->count = be16(n);
	m->proto = proto;
	for (uint16_t i = 0; i < n; i++)
		m->entries[i] = {be32(members[i]), be16(p1[i]), be16(p2[i])};
	return peer_send(peer, m);
}

} // namespace

int
rt_msg_add_resolve_nh(pfe_peer *peer, uint8_t proto, rt *r, rnh *nh)
{
	if (!takes(peer, NH_IPC_ADD_RESOLVE))
		return 0;
	if (r == nullptr || nh == nullptr)
		return EINVAL;
	uint32_t kb = key_bytes(r);
	auto *m = build<nh_ipc_resolve>(peer, NH_IPC_ADD_RESOLVE,
	    uint32_t(sizeof(nh_ipc_resolve) + ipc_round4(kb)));
	if (m == nullptr)
		return ENOMEM;
	m->index = be32(nh->rnh_index);
	m->ifl_index = be32(addr_ifl_index(nh));
	m->resolve_word = be16(uint16_t(nh->rnh_afword0));
	m->plen = be16(r->rt_plen);
	m->fwd_word = be16(nh->rnh_token);
	m->proto = proto;
	memcpy(m->key, r->rt_key, kb);
	return peer_send(peer, m);
}

int
rt_msg_resolve_to_forward(pfe_peer *peer, rt *r, uint32_t index)
{
	if (!takes(peer, NH_IPC_RESOLVE_FWD))
		return 0;
	uint32_t kb = key_bytes(r);
	auto *m = build<nh_ipc_resolve_fwd>(peer, NH_IPC_RESOLVE_FWD,
	    uint32_t(sizeof(nh_ipc_resolve_fwd) + kb));
	if (m == nullptr)
		return ENOMEM;
	m->index = be32(index);
	m->plen = be16(r->rt_plen);
	memcpy(m->key, r->rt_key, kb);
	return peer_send(peer, m);
}

int
rt_msg_resolve_to_hold(pfe_peer *peer, rt *r, rnh *hold, uint32_t index)
{
	if (!takes(peer, NH_IPC_RESOLVE_TO_HOLD))
		return 0;
	uint32_t kb = key_bytes(r);
	auto *m = build<nh_ipc_resolve_hold>(peer, NH_IPC_RESOLVE_TO_HOLD,
	    uint32_t(sizeof(nh_ipc_resolve_hold) + kb));
	if (m == nullptr)
		return ENOMEM;
	m->index = be32(index);
	m->hold_index = be32(hold != nullptr ? hold->rnh_index : 0);
	m->plen = be16(r->rt_plen);
	memcpy(m->key, r->rt_key, kb);
	return peer_send(peer, m);
}

int
rt_msg_add_aggregate_nh(pfe_peer *peer, uint32_t index, uint16_t n, uint32_t agg_ifl,
    uint8_t proto, const uint32_t *members, const uint16_t *p1, const uint16_t *p2)
{
	return aggregate(peer, NH_IPC_ADD_AGGREGATE, index, n, agg_ifl, proto, members, p1, p2);
}

int
rt_msg_change_aggregate_nh(pfe_peer *peer, uint32_t index, uint16_t n, uint32_t agg_ifl,
    uint8_t proto, const uint32_t *members, const uint16_t *p1, const uint16_t *p2)
{
	return aggregate(peer, NH_IPC_CHANGE_AGGREGATE, index, n, agg_ifl, proto, members, p1,
	    p2);
}

int
rt_msg_delete_agg_nh(pfe_peer *peer, uint32_t index, uint16_t n, const uint32_t *members)
{
	if (!takes(peer, NH_IPC_DELETE_AGGREGATE))
		return 0;
	auto *m = build<nh_ipc_aggregate_delete>(peer, NH_IPC_DELETE_AGGREGATE,
	    uint32_t(sizeof(nh_ipc_aggregate_delete) + 4u * n));
	if (m == nullptr)
		return ENOMEM;
	m->index = be32(index);
	m->count = be16(n);
	for (uint16_t i = 0; i < n; i++)
		m->members[i] = be32(members[i]);
	return peer_send(peer, m);
}

int
rt_msg_send_flood_nh(pfe_peer *peer, int op, rnh *nh)
{
	uint16_t subtype = op == 1 ? NH_IPC_ADD_FLOOD : op == 2 ? NH_IPC_CHANGE_FLOOD : 0;
	if (subtype == 0 || nh == nullptr || nh->rnh_type != RNH_FLOOD)
		return 0;
	auto *f = reinterpret_cast<rnh_flood *>(nh);
	if (vpls_debug)
		kern_log(LOG_DEBUG, "Flooding NH %u, num-components %u, component_list %p\n",
		    nh->rnh_index, unsigned(f->rf_count), static_cast<void *>(f->rf_members));
	if (f->rf_members == nullptr || !takes(peer, subtype))
		return 0;
	uint16_t n = f->rf_count;
	auto *m = build_list<nh_ipc_flood>(peer, subtype, nh->rnh_index, &n, n, 4);
	if (m == nullptr)
		return ENOMEM;
	m->fwd_word2 = be16(uint16_t(nh->rnh_afword2));
	for (int i = 0; i < RNH_FLOOD_NPOLICERS; i++) {
		m->labels[i].word = be32(f->rf_policers[i].rfp_id);
		m->labels[i].b0 = f->rf_policers[i].rfp_kind;
		m->labels[i].b1 = f->rf_policers[i].rfp_flags;
	}
	for (uint16_t i = 0; i < n; i++)
		m->members[i] = be32(f->rf_members[i]);
	return peer_send(peer, m);
}

int
rt_msg_send_service_nh(pfe_peer *peer, uint8_t proto, int, rnh *nh)
{
	if (!takes(peer, NH_IPC_ADD_SERVICE))
		return 0;
	// The service word is the daemon's cookie; its two bytes are the
	// service's kind and flags. No service here points at a table next hop.
	auto *sv = reinterpret_cast<rnh_service *>(nh);
	const char *name = sv->sv_key.sk_name;
	uint32_t n = uint32_t(strnlen(name, sizeof(sv->sv_key.sk_name) - 1)) + 1;
	auto *m = build<nh_ipc_service>(peer, NH_IPC_ADD_SERVICE,
	    uint32_t(sizeof(nh_ipc_service)) + n);
	if (m == nullptr)
		return ENOMEM;
	m->index = be32(nh->rnh_index);
	m->table_index = 0;
	m->word = be32(sv->sv_cookie);
	m->proto = proto;
	m->byte1 = sv->sv_key.sk_kind;
	m->byte2 = sv->sv_key.sk_flags;
	memcpy(m->name, name, n - 1);
	return peer_send(peer, m);
}

int
rt_msg_send_l2addr_nhmsg(pfe_peer *peer, const nh_l2addr_entry *entries, uint32_t count,
    uint32_t *sent)
{
	// Entries go in order while the message stays below the limit.
	uint32_t size = 4, n = 0;
	for (; n < count; n++) {
		uint32_t add = 8 + ipc_round4(entries[n].len);
		if (size + add >= pfe_ipc_max_size())
			break;
		size += add;
	}
	if (sent != nullptr)
		*sent = n;
	if (peer == nullptr)
		return EINVAL;
	if (!takes(peer, NH_IPC_L2ADDR))
		return 0;
	auto *m = build<uint8_t>(peer, NH_IPC_L2ADDR, size);
	if (m == nullptr)
		return ENOMEM;
	uint16_t c = be16(uint16_t(n));
	memcpy(m, &c, 2);
	uint32_t at = 4;
	for (uint32_t i = 0; i < n; i++) {
		uint32_t key = be32(entries[i].key);
		uint16_t len = be16(entries[i].len);
		memcpy(m + at, &key, 4);
		memcpy(m + at + 4, &len, 2);
		m[at + 6] = entries[i].kind;
		if (entries[i].len != 0)
			memcpy(m + at + 8, entries[i].data, entries[i].len);
		at += 8 + ipc_round4(entries[i].len);
	}
	return peer_send(peer, m);
}

} // namespace kernel
