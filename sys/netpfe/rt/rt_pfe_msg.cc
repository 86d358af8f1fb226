// Builders of the route messages to the forwarding engines (IPC type 9).

#include "netpfe/rt/rt_pfe_msg.h"
#include "netpfe/if/if_pfe_vpls.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "netpfe/rt/rt_pfe.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "net/route/rt_cos.h"
#include "ifjournal/ifs_rt_records.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "sys/syslog.h"

namespace kernel {

namespace {


// For a single peer, a builder asks whether the peer takes the subtype before it builds anything,
// gets a zeroed buffer, fills it in network order and hands it to peer_send. Prefix add and change
// share prefix_msg, and both deletes share prefix_delete. These size the buffer with
// rt_pfe_variable_data_len and fill its tail with rt_pfe_copy_variable_data, so the two must agree
// to the byte or the copy runs past the buffer. The statistics request differs: one message goes
// to a whole mask of peers, and the answer is then registered as expected.
constexpr uint16_t RTDATA_OPAQUE = 9;
constexpr uint16_t RTDATA_TO_PFE = 0x2000;

// Both the length and the copy routine ask this one test, which keeps them in agreement on whether
// a block follows the key. Null data means the key goes alone.
bool
route_data_qualifies(const rtdata *d)
{
	return d != nullptr && d->rtd_kind == RTDATA_OPAQUE && (d->rtd_subtype & RTDATA_TO_PFE);
}

// Rounds the prefix length in bits up to whole bytes: 0 needs 0 bytes, 24 needs 3 and 25 needs 4.
uint32_t
key_len(uint16_t plen)
{
	return (uint32_t(plen) + 7) / 8;
}

bool
peer_takes(pfe_peer *peer, uint16_t subtype)
{
	return peer_need_send(peer, IPC_MSG_TYPE_ROUTE, subtype, 255, 0, 0);
}

// Builds a zeroed type-9 message for the peer.
void *
build(pfe_peer *peer, uint16_t subtype, uint32_t size)
{
	void *m = peer_build_ipc(peer, IPC_MSG_TYPE_ROUTE, subtype, size);
	// The clearing covers the rounded size: a prefix message with a 3-byte key is 35 bytes, and
	// its 36th, the pad byte, is cleared as well.
	if (m != nullptr)
		memset(m, 0, ipc_round4(size));
	return m;
}

// The table's name: at most 127 bytes, then the name's next byte (its NUL
// for a shorter name).
uint8_t
copy_table_name(char *dst, const rtb *t)
{
	// The scan stops at the field's size, so a name that fills rtb_name without a NUL is not read
	// past its end.
	size_t n = strnlen(t->rtb_name, RTB_NAMELEN);
	uint8_t len = uint8_t(n > RT_IPC_TABLE_NAMEMAX ? RT_IPC_TABLE_NAMEMAX : n);
	memcpy(dst, t->rtb_name, len);
	// dst must hold 128 bytes, one more than the longest length returned; the name fields of the
	// add and change messages have 131 and 159. The returned length leaves this last byte out.
	dst[len] = len < RTB_NAMELEN ? t->rtb_name[len] : '\0';
	return len;
}

// The table's index is also the key of its interface on the local device. Without one, the add
// leaves both interface fields 0.
ifl *
table_local_ifl(const rtb *t)
{
	return ifl_find(&ifd_local, t->rtb_index);
}

} // namespace

const char *
rt_ipc_get_subtype_string(uint32_t subtype)
{
	static const char *const names[] = {"Unknown", "PREFIX ADD", "PREFIX DELETE",
		"PREFIX CHANGE", "GET PREFIX STATS", "PREFIX STATS REPLY", "DISCARD SAMPLE CMD",
		"COS ADD", "COS DELETE"};
	// The bound comes from the array itself: 8 is the last named subtype, and 9 or more gives
	// "Undefined" instead of a read past the end.
	return subtype < sizeof(names) / sizeof(names[0]) ? names[subtype] : "Undefined";
}

uint32_t
rt_pfe_variable_data_len(uint16_t plen, const rtdata *data)
{
	uint32_t k = key_len(plen);
	if (!route_data_qualifies(data))
		return k;
	// With a block the key is padded too. A /24 with 6 payload bytes takes 4 for the key and 12
	// for the block (4 of header, 6 of payload, 2 of padding), 16 in all; without a block the same
	// key takes 3.
	return ipc_round4(k) + ipc_round4(uint16_t(data->rtd_word) + 4u);
}

uint32_t
rt_pfe_copy_variable_data(const uint8_t *key, uint16_t plen, uint8_t *dst, const rtdata *data,
    uint8_t *flag_byte)
{
	uint32_t k = key_len(plen);
	// A prefix length of 0 has no key bytes, and then the key pointer is not touched.
	if (k != 0)
		memcpy(dst, key, k);
	if (!route_data_qualifies(data))
		return k;
	// The gap between key and block, and the padding after the block, are not written here: dst
	// must have been zeroed first, as build does.
	uint8_t *blk = dst + ipc_round4(k);
	uint16_t len = uint16_t(data->rtd_word);
	uint16_t type = be16(data->rtd_subtype & 0x0fff);
	// This counts the payload alone, not the 4-byte header or the padding.
	uint16_t blen = be16(len);
	memcpy(blk, &type, 2);
	memcpy(blk + 2, &blen, 2);
	memcpy(blk + 4, data->rtd_payload, len);
	*flag_byte |= RT_IPC_F_VARDATA;
	return ipc_round4(k) + ipc_round4(len + 4u);
}

// ----- route tables

namespace {

// A table add or change with the body they share: the table's id, flags,
// options, filters and name.
template <typename M>
M *
table_msg(pfe_peer *peer, uint16_t subtype, uint8_t proto, const rtb *t)
{
	auto *m = static_cast<M *>(build(peer, subtype, sizeof(M)));
	if (m == nullptr)
		return nullptr;
	// The fields are set by name because the two messages place them differently: rtb_params is at
	// offset 18 in the add and 14 in the change. A new message type used as M needs all of these
	// members.
	m->rtb_id = be16(t->rtb_index);
	m->flags = be16(t->rtb_flags);
	m->attr = be16(t->rtb_options);
	for (int i = 0; i < 4; i++)
		m->rtb_params[i] = be16(t->rtb_filters[i]);
	for (int i = 0; i < 3; i++)
		m->rtb_ext[i] = be16(t->rtb_filters2[i]);
	m->proto = proto;
	m->namelen = copy_table_name(m->name, t);
	return m;
}

constexpr uint8_t RT_PFE_PROTO_VPLS = 27;

// The VPLS layer's words of a table; all 0 without it.
rt_pfe_vpls_table_words
vpls_words(const rtb *t)
{
	rt_pfe_vpls_table_words w{};
	if (if_pfe_vpls != nullptr)
		if_pfe_vpls->rtb_msg_words(t, &w);
	return w;
}

} // namespace

int
rt_msg_table_add(pfe_peer *peer, uint8_t proto, const rtb *t)
{
	if (!peer_takes(peer, RT_IPC_TABLE_ADD))
		return 0;
	auto *m = table_msg<rt_ipc_table_add>(peer, RT_IPC_TABLE_ADD, proto, t);
	if (m == nullptr)
		return ENOMEM;
	if (ifl *l = table_local_ifl(t)) {
		m->ifl_index = be32(l->ifl_index);
		m->local_ch = be16(l->ifl_localch);
	}
	rt_pfe_vpls_table_words w = vpls_words(t);
	m->vpls_token = be32(w.attr);
	m->vpls_flags = be16(w.flags);
	// Parameter 2 stays with the routing engine.
	if (proto == RT_PFE_PROTO_VPLS) {
		m->vpls_param1 = be32(w.params[1]);
		m->vpls_param0 = be32(w.params[0]);
		m->vpls_param3 = be32(w.params[3]);
		for (int i = 0; i < 4; i++)
			m->rtb_vpls_tags[i] = be16(w.tags[i]);
	}
	return peer_send(peer, m);
}

int
rt_msg_table_change(pfe_peer *peer, uint8_t proto, const rtb *t)
{
	if (!peer_takes(peer, RT_IPC_TABLE_CHANGE))
		return 0;
	auto *m = table_msg<rt_ipc_table_change>(peer, RT_IPC_TABLE_CHANGE, proto, t);
	if (m == nullptr)
		return ENOMEM;
	rt_pfe_vpls_table_words w = vpls_words(t);
	m->vpls_token = be32(w.attr);
	m->vpls_flags = be16(w.flags);
	return peer_send(peer, m);
}

// Takes the bare id, so no live table is needed to withdraw it from an engine.
int
rt_msg_table_delete(pfe_peer *peer, uint8_t proto, uint16_t table_id)
{
	if (!peer_takes(peer, RT_IPC_TABLE_DELETE))
		return 0;
	auto *m = static_cast<rt_ipc_table_delete *>(build(peer, RT_IPC_TABLE_DELETE,
	    sizeof(rt_ipc_table_delete)));
	if (m == nullptr)
		return ENOMEM;
	m->rtb_id = be16(table_id);
	m->proto = proto;
	return peer_send(peer, m);
}

// ----- prefixes

namespace {

// Add and change have the same layout and differ here only in the subtype and in the flush mark at
// the end.
int
prefix_msg(pfe_peer *peer, uint16_t subtype, const rt *r, const rnh *nh, uint16_t table_id)
{
	if (!peer_takes(peer, subtype))
		return 0;
	// A route without a next hop is sent with index 0.
	uint32_t nh_index = nh != nullptr ? nh->rnh_index : 0;
	uint32_t list_id = 0;
	if (const rnh *second = r->rt_rpfnh) {
		if (second->rnh_type == RNH_INDIRECT) {
			// An indirect second next hop takes the place of nh's index in the message, while nh
			// itself still decides about the flush mark below.
			nh_index = second->rnh_index;
		} else {
			// Interface lists keep their id in a record of their own,
			// which this kernel does not have yet.
			kern_log(LOG_ERR, "rt_msg_prefix: second next hop of type %u refused\n",
			    second->rnh_type);
			return EINVAL;
		}
	}
	uint32_t var = rt_pfe_variable_data_len(r->rt_plen, r->rt_data);
	auto *m = static_cast<rt_ipc_prefix *>(build(peer, subtype, sizeof(rt_ipc_prefix) + var));
	if (m == nullptr)
		return ENOMEM;
	m->nh_index = be32(nh_index);
	m->ifindex = be32(r->rt_ifindex);
	m->list_id = be32(list_id);
	auto *cos = static_cast<const rt_cos_data *>(r->rt_cosinfo);
	m->cos_index = be16(cos != nullptr ? cos->index : 0);
	m->plen = be16(r->rt_plen);
	m->table_id = be16(table_id);
	m->rt_aux2 = be16(r->rt_word1);
	m->rt_aux3 = be16(r->rt_word2);
	// Bits outside the mask, 0x5180, are dropped: flags 0x0181 go out as 0x0001.
	m->rt_flags = be16(r->rt_flags & RT_IPC_FLAGS_SENT);
	m->kind = r->rt_type;
	m->rt_pfe_proto = r->rt_pfeproto;
	m->rt_aux4 = be32(r->rt_value);
	(void)rt_pfe_copy_variable_data(r->rt_key, r->rt_plen, reinterpret_cast<uint8_t *>(m + 1),
	    r->rt_data, &m->flags);
	int error = peer_send(peer, m);
	// Only a change that was sent, and whose nh is indirect, marks the peer for a flush. An add
	// does not, nor does a failed send.
	if (error == 0 && subtype == RT_IPC_PREFIX_CHANGE && nh != nullptr &&
	    nh->rnh_type == RNH_INDIRECT)
		peer_mark_flush(peer);
	return error;
}

} // namespace

int
rt_msg_prefix_add(pfe_peer *peer, uint8_t, const rt *r, const void *nh, uint16_t table_id)
{
	return prefix_msg(peer, RT_IPC_PREFIX_ADD, r, static_cast<const rnh *>(nh), table_id);
}

int
rt_msg_prefix_change(pfe_peer *peer, uint8_t, const rt *r, const void *nh, uint16_t table_id)
{
	return prefix_msg(peer, RT_IPC_PREFIX_CHANGE, r, static_cast<const rnh *>(nh), table_id);
}

namespace {

// Takes loose values instead of a route so that it serves both a live route and the identity left
// in a deleted route's record.
int
prefix_delete(pfe_peer *peer, uint8_t proto, uint32_t ifindex, uint16_t plen, uint16_t table_id,
    uint32_t aux4, const rtdata *data, const uint8_t *key)
{
	if (!peer_takes(peer, RT_IPC_PREFIX_DELETE))
		return 0;
	uint32_t var = rt_pfe_variable_data_len(plen, data);
	auto *m = static_cast<rt_ipc_prefix_delete *>(build(peer, RT_IPC_PREFIX_DELETE,
	    sizeof(rt_ipc_prefix_delete) + var));
	if (m == nullptr)
		return ENOMEM;
	m->ifindex = be32(ifindex);
	m->plen = be16(plen);
	m->table_id = be16(table_id);
	m->rt_pfe_proto = proto;
	m->rt_aux4 = be32(aux4);
	(void)rt_pfe_copy_variable_data(key, plen, reinterpret_cast<uint8_t *>(m + 1), data,
	    &m->flags);
	return peer_send(peer, m);
}

} // namespace

int
rt_msg_prefix_delete(pfe_peer *peer, uint8_t, const rt *r, uint16_t table_id)
{
	return prefix_delete(peer, r->rt_pfeproto, r->rt_ifindex, r->rt_plen, table_id,
	    r->rt_value, r->rt_data, r->rt_key);
}

// Works from the identity in the record alone and never looks at the route. A record without that
// identity gives EINVAL.
int
rt_msg_prefix_delete_with_ifstate(pfe_peer *peer, rts_ifstate *record)
{
	auto *rec = reinterpret_cast<rts_rt_ifstate *>(record);
	const rts_rt_del_ident *id = rec->del;
	if (id == nullptr)
		return EINVAL;
	// A marked entry counts as done: nothing is sent and the caller sees success.
	if (id->rt_flags & RTF_DELETE_MARK)
		return 0;
	return prefix_delete(peer, id->rt_pfeproto, id->rt_ifindex, id->rt_plen, id->rt_tableid,
	    id->rt_value, static_cast<const rtdata *>(id->rt_data), id->prefix);
}

int
rt_msg_prefix_stats(uint8_t proto, uint16_t plen, const uint8_t *key, uint16_t request_id,
    uint16_t table_id, const rt *r, pfestat_req *request)
{
	// One bit for each peer that is to be asked; the same mask then steers the build, the send,
	// the flush and the expected replies.
	uint64_t mask = 0;
	int error = peer_get_multi_stats_ifs_mask(IPC_MSG_TYPE_ROUTE, RT_IPC_PREFIX_STATS, 255, 0,
	    &mask, r != nullptr ? r->rt_ifstate : nullptr);
	if (error != 0)
		return error;
	uint32_t k = key_len(plen);
	auto *m = static_cast<rt_ipc_prefix_stats *>(peer_build_ipc_stats_msg(IPC_MSG_TYPE_ROUTE,
	    RT_IPC_PREFIX_STATS, sizeof(rt_ipc_prefix_stats) + k, 0, &mask));
	if (m == nullptr)
		return ENOMEM;
	// This buffer does not come from build, so it is cleared here, including the padding after the
	// key.
	memset(m, 0, ipc_round4(sizeof(rt_ipc_prefix_stats) + k));
	m->request_id = be16(request_id);
	m->plen = be16(plen);
	m->table_id = be16(table_id);
	m->proto = proto;
	if (k != 0)
		memcpy(m + 1, key, k);
	// The 64-bit mask travels as two halves, low word first: bit 33 is bit 1 of the second word.
	if ((error = peer_send_multi(uint32_t(mask), uint32_t(mask >> 32), m)) != 0)
		return error;
	if ((error = peer_flush_multi(uint32_t(mask), uint32_t(mask >> 32))) != 0)
		return error;
	// Reached only when both the send and the flush succeeded; on an earlier error the request is
	// not told to expect any reply.
	return pfestat_req_expect(request, IPC_MSG_TYPE_ROUTE, RT_IPC_PREFIX_STATS_REPLY, 0, mask);
}

// ----- route class of service and name-table classes

int
rt_msg_cos_add(pfe_peer *peer, const rt_cos_data *entry)
{
	if (!peer_takes(peer, RT_IPC_COS_ADD))
		return 0;
	auto *m = static_cast<rt_ipc_cos_add *>(build(peer, RT_IPC_COS_ADD, sizeof(rt_ipc_cos_add)));
	if (m == nullptr)
		return ENOMEM;
	m->index = be16(entry->index);
	m->value = be16(entry->key.value);
	// Flattens the table by class, so the priorities of one class lie side by side. Classes times
	// priorities must not exceed the 8 bytes of queue.
	for (int c = 0; c < RT_COS_CLASSES; c++)
		for (int p = 0; p < RT_COS_PRIOS; p++)
			m->queue[c * RT_COS_PRIOS + p] = entry->key.queue[c][p];
	return peer_send(peer, m);
}

int
rt_msg_cos_delete(pfe_peer *peer, uint16_t index)
{
	if (!peer_takes(peer, RT_IPC_COS_DELETE))
		return 0;
	auto *m = static_cast<rt_ipc_cos_delete *>(build(peer, RT_IPC_COS_DELETE,
	    sizeof(rt_ipc_cos_delete)));
	if (m == nullptr)
		return ENOMEM;
	m->index = be16(index);
	int error = peer_send(peer, m);
	// An acknowledgement is asked for only once the delete was sent; a failed send returns its
	// error and leaves the peer's state alone.
	if (error == 0)
		peer_set_ack_required(peer);
	return error;
}

int
rt_msg_class_add(pfe_peer *peer, uint8_t table, const char *name, uint16_t index)
{
	if (!peer_takes(peer, RT_IPC_CLASS_ADD))
		return 0;
	auto *m = static_cast<rt_ipc_class_add *>(build(peer, RT_IPC_CLASS_ADD,
	    sizeof(rt_ipc_class_add)));
	if (m == nullptr)
		return ENOMEM;
	m->table = table;
	// A name of 64 bytes or more fills the field without a closing NUL; a shorter one is followed
	// by the zeros build left.
	memcpy(m->name, name, strnlen(name, sizeof(m->name)));
	m->index = be16(index);
	return peer_send(peer, m);
}

int
rt_msg_class_delete(pfe_peer *peer, uint8_t table, uint16_t index)
{
	if (!peer_takes(peer, RT_IPC_CLASS_DELETE))
		return 0;
	auto *m = static_cast<rt_ipc_class_delete *>(build(peer, RT_IPC_CLASS_DELETE,
	    sizeof(rt_ipc_class_delete)));
	if (m == nullptr)
		return ENOMEM;
	m->table = table;
	m->index = be16(index);
	int error = peer_send(peer, m);
	// Same rule as for a class-of-service delete: the acknowledgement belongs to a message that
	// was sent.
	if (error == 0)
		peer_set_ack_required(peer);
	return error;
}

} // namespace kernel
