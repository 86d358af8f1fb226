// Services-PIC configuration blobs: the type-53 handler, its store, its
// reports and the type-28 records the cards are configured from.

#include "netrtsock/rtsock_kelvad.h"

#include "ifjournal/rtsock_ifstate_log.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_ifs.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_service_registry.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

// Keeps one node per pair of configuration type and id in a patricia tree and serves add, change,
// delete, get and get-next on it. rts_kelvadmproc validates and copies the message, kelvad_request
// picks the operation, and the two gets hand a node back for the reply. A successful add, change
// or delete is told first to the listeners and then to the ifstate queue. Replies, reports and
// delete messages are all laid out by put.
MALLOC_DEFINE(M_KELVAD, "kelvad", "services-PIC configuration blobs");

// Null until kelvad_request first runs. The helpers below pass it on unchecked, so they must be
// reached through that function.
patroot *kelvad_cfg_patroot;

namespace {

// The range checks further down need these values to stay consecutive: 1 to 3 alter the store and
// are reported, 4 and 5 only read and are answered with a message.
enum : int { OP_ADD = 1, OP_CHANGE = 2, OP_DELETE = 3, OP_GET = 4, OP_GET_NEXT = 5 };

// Both numbers go in high byte first, so byte order in the tree is numeric order, by type and then
// by id: type 0x0102 with id 3 gives 01 02 00 03.
void
make_key(uint8_t *key, uint16_t type, uint16_t id)
{
	key[0] = uint8_t(type >> 8);
	key[1] = uint8_t(type);
	key[2] = uint8_t(id >> 8);
	key[3] = uint8_t(id);
}

kelvad_node *
lookup(const kelvad_msg *msg)
{
	uint8_t key[KELVAD_KEY_LEN];
	make_key(key, msg->cfg_type, msg->cfg_id);
	patnode *p = patricia_get(kelvad_cfg_patroot, KELVAD_KEY_LEN, key);
	return p != nullptr ? patnode_to_kelvadnode(p) : nullptr;
}

void
set_fields(kelvad_node *n, const kelvad_msg *msg)
{
	n->kelvad_pic = msg->pic;
	n->kelvad_cfg_type = msg->cfg_type;
	n->kelvad_cfg_id = msg->cfg_id;
	n->kelvad_cfg_spare = msg->cfg_spare;
}

int
kelvad_add(const kelvad_msg *msg)
{
	if (msg->cfg_len > KELVAD_BLOB_MAX)
		return E2BIG;
	if (lookup(msg) != nullptr)
		return EEXIST;
	auto *n = static_cast<kelvad_node *>(malloc(sizeof(kelvad_node), M_KELVAD,
	    M_NOWAIT | M_ZERO));
	if (n == nullptr)
		return ENOMEM;
	// The blob is copied in before the node enters the tree, so a failed copy has only the
	// unlinked node to free.
	if (int e = rts_plain_blob_in(msg->cfg_addr, msg->cfg_len, M_KELVAD, &n->kelvad_blob)) {
		free(n, M_KELVAD);
		return e;
	}
	n->kelvad_len = msg->cfg_len;
	make_key(n->kelvad_key, msg->cfg_type, msg->cfg_id);
	set_fields(n, msg);
	patricia_node_init_length(&n->kelvad_patnode, KELVAD_KEY_LEN);
	if (patricia_add(kelvad_cfg_patroot, &n->kelvad_patnode) == 0)
		panic("patricia_add(kelvad_cfg_patroot, &kelvad_node->kelvad_patnode)");
	rts_kelvad_cfgreport(OP_ADD, n);
	rts_kelvad_ifstate_attach(n);
	return 0;
}

int
kelvad_change(const kelvad_msg *msg)
{
	if (msg->cfg_len > KELVAD_BLOB_MAX)
		return E2BIG;
	kelvad_node *n = lookup(msg);
	if (n == nullptr)
		return ENOENT;
	uint8_t *blob;
	// The new blob is fetched before the old one is freed, so on failure the node keeps its old
	// contents.
	if (int e = rts_plain_blob_in(msg->cfg_addr, msg->cfg_len, M_KELVAD, &blob))
		return e;
	if (n->kelvad_blob != nullptr)
		free(n->kelvad_blob, M_KELVAD);
	n->kelvad_blob = blob;
	n->kelvad_len = msg->cfg_len;
	// Type and id are rewritten with the values the node was found by, so its tree key stays
	// valid; only pic and the spare field can differ.
	set_fields(n, msg);
	rts_kelvad_cfgreport(OP_CHANGE, n);
	rts_kelvad_ifstate_change(n);
	return 0;
}

int
kelvad_delete(const kelvad_msg *msg)
{
	kelvad_node *n = lookup(msg);
	if (n == nullptr)
		return ENOENT;
	// The deletion blob's length travels in 16 bits: a longer one could
	// only reach the cards cut short.
	if (msg->cfg_len > KELVAD_DEL_BLOB_MAX)
		return E2BIG;
	uint8_t *del_blob;
	if (int e = rts_plain_blob_in(msg->cfg_addr, msg->cfg_len, M_KELVAD, &del_blob))
		return e;
	// The report and the detach both read the node, so they come before the tree removal and the
	// frees. From the detach on, del_blob belongs to the ifstate side and must not be freed here.
	rts_kelvad_cfgreport(OP_DELETE, n);
	rts_kelvad_ifstate_detach(n, del_blob, uint16_t(msg->cfg_len));
	if (patricia_delete(kelvad_cfg_patroot, &n->kelvad_patnode) == 0)
		panic("patricia_delete(kelvad_cfg_patroot, &kelvad_node->kelvad_patnode)");
	if (n->kelvad_blob != nullptr)
		free(n->kelvad_blob, M_KELVAD);
	free(n, M_KELVAD);
	return 0;
}

// Gives the successor of the named node, or null at the end. If the named pair is absent, type 0
// starts from the first node, whatever the id; another type gives null, so a walk whose current
// node was deleted ends with ENOENT.
kelvad_node *
kelvad_getnext(const kelvad_msg *msg)
{
	if (kelvad_node *n = lookup(msg)) {
		patnode *p = patricia_find_next(kelvad_cfg_patroot, &n->kelvad_patnode);
		return p != nullptr ? patnode_to_kelvadnode(p) : nullptr;
	}
	if (msg->cfg_type != 0)
		return nullptr;
	patnode *p = patricia_find_next(kelvad_cfg_patroot, nullptr);
	return p != nullptr ? patnode_to_kelvadnode(p) : nullptr;
}

} // namespace

int
kelvad_request(const kelvad_msg *msg, kelvad_node **out)
{
	if (msg == nullptr || out == nullptr)
		return EINVAL;
	*out = nullptr;
	if (kelvad_cfg_patroot == nullptr) {
		kelvad_cfg_patroot = patricia_root_init(nullptr, false, KELVAD_KEY_LEN, 0);
		if (kelvad_cfg_patroot == nullptr)
			return ENOMEM;
	}
	switch (msg->hdr.rtm_op) {
	case OP_ADD:
		return kelvad_add(msg);
	case OP_CHANGE:
		return kelvad_change(msg);
	case OP_DELETE:
		return kelvad_delete(msg);
	case OP_GET:
		*out = lookup(msg);
		return *out != nullptr ? 0 : ENOENT;
	case OP_GET_NEXT:
		*out = kelvad_getnext(msg);
		return *out != nullptr ? 0 : ENOENT;
	default:
		return EOPNOTSUPP;
	}
}

int
rts_kelvadmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	const auto *h = mtod<const rts_msghdr *>(m);
	if (int e = rts_plain_check(*h, uint32_t(m->len), RTS_KELVAD_VERSION, RTS_KELVAD_MSGLEN, 0))
		return e;
	// An older layout's fixed part may stop after the header; the fields
	// are read from every request, so it must still hold them.
	if (h->rtm_msglen < RTS_KELVAD_MSGLEN)
		return EMSGSIZE;
	kelvad_msg msg;
	memcpy(&msg, mtod<const uint8_t *>(m), sizeof msg);
	rts_request_scope scope(cb, RTS_KELVAD_TYPE, msg.hdr.rtm_op, false);
	const int op = msg.hdr.rtm_op;
	if (op < OP_ADD || op > OP_GET_NEXT)
		return EOPNOTSUPP;
	kelvad_node *n = nullptr;
	if (int e = kelvad_request(&msg, &n))
		return e;
	if (op != OP_GET && op != OP_GET_NEXT)
		return 0;
	uint32_t shown;
	if (int e = rts_plain_blob_reply(n->kelvad_blob, n->kelvad_len, msg.cfg_len, msg.cfg_addr,
	    &shown))
		return e;
	mbuf *r = rts_getbuf(int(RTS_KELVAD_MSGLEN), nullptr, M_DONTWAIT);
	if (r == nullptr)
		return ENOBUFS;
	uint8_t *buf = mtod<uint8_t *>(r);
	// put keeps what the buffer holds in cfg_addr, so without this clearing stale mbuf bytes would
	// go out in the reply.
	memset(buf, 0, RTS_KELVAD_MSGLEN);
	if (rts_kelvadmput(op, msg.hdr.rtm_seq, n, buf) != RTS_KELVAD_MSGLEN)
		panic("%s length mismatch", "rts_kelvadmproc");
	// Replaces the length rts_kelvadmput took from the node with the one rts_plain_blob_reply
	// gave.
	memcpy(buf + offsetof(kelvad_msg, cfg_len), &shown, sizeof shown);
	m_pkthdr(r).len = int32_t(RTS_KELVAD_MSGLEN);
	rtsm_list_append(reply, r);
	return -1;
}

uint32_t
rts_kelvadmlen()
{
	return RTS_KELVAD_MSGLEN;
}

namespace {

// Every field but cfg_addr, over what the buffer holds.
uint32_t
put(uint8_t *buf, int op, uint32_t seq, uint32_t len, uint16_t pic, uint16_t type, uint16_t id,
    uint16_t spare)
{
	kelvad_msg msg;
	memcpy(&msg, buf, sizeof msg);
	rts_plain_hdr(&msg.hdr, RTS_KELVAD_VERSION, RTS_KELVAD_TYPE, op, seq, false,
	    RTS_KELVAD_MSGLEN, RTS_KELVAD_MSGLEN);
	msg.hdr.rtm_origin = 0;
	msg.hdr.rtm_reserved = 0;
	msg.cfg_len = len;
	msg.pic = pic;
	msg.cfg_type = type;
	msg.cfg_id = id;
	msg.cfg_spare = spare;
	memcpy(buf, &msg, sizeof msg);
	return RTS_KELVAD_MSGLEN;
}

} // namespace

uint32_t
rts_kelvadmput(int op, uint32_t seq, const kelvad_node *n, uint8_t *buf)
{
	return put(buf, op, seq, n->kelvad_len, n->kelvad_pic, n->kelvad_cfg_type,
	    n->kelvad_cfg_id, n->kelvad_cfg_spare);
}

uint32_t
rts_kelvaddelmlen()
{
	return RTS_KELVAD_MSGLEN;
}

// Works from the identity alone, without a node: the length is the deletion blob's, and the spare
// field and cfg_addr go out as 0.
uint32_t
rts_kelvaddelmput(const kelvad_del_ident *id, uint8_t *buf)
{
	memset(buf, 0, RTS_KELVAD_MSGLEN);
	return put(buf, OP_DELETE, 0, id->len, id->pic, id->cfg_type, id->cfg_id, 0);
}

void
rts_kelvad_cfgreport(int op, const kelvad_node *n)
{
	if (op < OP_ADD || op > OP_DELETE || rts_kelvad_cfglisteners == 0)
		return;
	mbuf *m = rts_getbuf(int(RTS_KELVAD_MSGLEN), nullptr, M_DONTWAIT);
	if (m == nullptr) {
		// Nothing is returned to the caller, so a missing mbuf does not fail the request; the loss
		// goes to rts_service_lost instead.
		rts_service_lost(rts_kelvad_cfgreporters, rts_kelvad_cfglisteners, RTS_KELVAD_TYPE);
		return;
	}
	uint8_t *buf = mtod<uint8_t *>(m);
	memset(buf, 0, RTS_KELVAD_MSGLEN);
	if (rts_kelvadmput(op, 0, n, buf) != RTS_KELVAD_MSGLEN)
		panic("%s length mismatch", "rts_kelvad_cfgreporter");
	m_pkthdr(m).len = int32_t(RTS_KELVAD_MSGLEN);
	// Passing an mbuf selects another overload, so this is not recursion.
	rts_kelvad_cfgreport(m, 0);
}

} // namespace kernel
