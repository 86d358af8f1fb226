// L2TP configuration: the type-56 handler, the global and tunnel-group
// levels of its store and their replies.

#include "netrtsock/rtsock_l2tp.h"

#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_L2TP, "l2tp", "L2TP configuration");

patroot l2tp_global_root;
bool global_root_initialized;

namespace {

enum : int { OP_ADD = 1, OP_CHANGE = 2, OP_DELETE = 3, OP_GET = 4, OP_GET_NEXT = 5 };
constexpr uint32_t KEY_LEN = 2;

void
make_key(uint8_t *key, uint16_t v)
{
	key[0] = uint8_t(v >> 8);
	key[1] = uint8_t(v);
}

template <typename Node>
Node *
tree_get(patroot *root, uint16_t v)
{
	uint8_t key[KEY_LEN];
	make_key(key, v);
	return reinterpret_cast<Node *>(patricia_get(root, KEY_LEN, key));
}

// The node after the keyed one, or the first when the key is absent.
template <typename Node>
Node *
tree_getnext(patroot *root, uint16_t v)
{
	uint8_t key[KEY_LEN];
	make_key(key, v);
	patnode *p = patricia_get(root, KEY_LEN, key);
	return reinterpret_cast<Node *>(patricia_find_next(root, p));
}

// The blob of an add or change: 7 above what the node's length field
// holds, else the copy's result.
int
blob_in(const l2tp_msg *msg, uint32_t max, uint8_t **out)
{
	if (msg->cfg_len > max)
		return E2BIG;
	return rts_plain_blob_in(msg->cfg_addr, msg->cfg_len, M_L2TP, out);
}

// A delete's blob: one that cannot be copied is logged and dropped, and
// the delete goes on.
uint8_t *
del_blob_in(const char *fn, const l2tp_msg *msg, uint16_t *len)
{
	uint8_t *b = nullptr;
	*len = 0;
	if (rts_plain_blob_in(msg->cfg_addr, msg->cfg_len, M_L2TP, &b) != 0) {
		kern_log(LOG_ERR, "%s: Error copying del cfg %p, len %d\n", fn,
		    reinterpret_cast<void *>(uintptr_t(msg->cfg_addr)), int(msg->cfg_len));
		return nullptr;
	}
	*len = uint16_t(msg->cfg_len);
	return b;
}

template <typename Node>
void
replace_blob(Node *n, uint8_t *blob, uint32_t len)
{
	if (n->blob != nullptr)
		free(n->blob, M_L2TP);
	n->blob = blob;
	n->len = uint16_t(len);
}

void
root_init(patroot *root)
{
	(void)patricia_root_init(root, false, KEY_LEN, 0);
}

// A reply of len bytes over a copy of the request, the blob copied out
// first: -1 with the reply, or the error.
template <typename Node, typename Put>
int
reply_with(const l2tp_msg *msg, const Node *n, uint32_t len, mbuf **reply, Put put,
    const char *fn)
{
	if (msg->cfg_len < n->len)
		return E2BIG;
	if (int e = rts_plain_blob_out(n->blob, n->len, msg->cfg_addr))
		return e;
	mbuf *r = rts_getbuf(int(len), nullptr, M_DONTWAIT);
	if (r == nullptr)
		return ENOBUFS;
	uint8_t *buf = mtod<uint8_t *>(r);
	memset(buf, 0, len);
	memcpy(buf, msg, sizeof *msg);
	if (put(buf) != len)
		panic("%s length did not match", fn);
	m_pkthdr(r).len = int32_t(len);
	rtsm_list_append(reply, r);
	return -1;
}

void
put_common(l2tp_msg *m, int op, uint32_t seq, uint8_t kind, uint32_t cfg_len)
{
	rts_plain_hdr(&m->hdr, RTS_L2TP_VERSION, RTS_L2TP_TYPE, op, seq, false, RTS_L2TP_FIXLEN,
	    RTS_L2TP_FIXLEN);
	m->hdr.rtm_aux = kind;
	m->cfg_len = cfg_len;
}

int
rts_l2tp_globalmproc(const l2tp_msg *msg, mbuf **reply)
{
	const int op = msg->hdr.rtm_op;
	if (op < OP_ADD || op > OP_GET_NEXT)
		return EOPNOTSUPP;
	l2tp_global_node *n = nullptr;
	if (int e = l2tp_global_request(msg, &n))
		return e;
	if (op != OP_GET && op != OP_GET_NEXT)
		return 0;
	return reply_with(msg, n, l2tp_global_mlen(n), reply,
	    [&](uint8_t *buf) { return rts_l2tp_globalmput(op, msg->hdr.rtm_seq, n, buf); },
	    "rts_l2tp_globalmproc");
}

int
rts_l2tp_tunnel_groupmproc(const l2tp_msg *msg, mbuf **reply)
{
	const int op = msg->hdr.rtm_op;
	if (op < OP_ADD || op > OP_GET_NEXT)
		return EOPNOTSUPP;
	l2tp_tun_group_node *n = nullptr;
	if (int e = l2tp_tunnel_group_request(msg, &n))
		return e;
	if (op != OP_GET && op != OP_GET_NEXT)
		return 0;
	return reply_with(msg, n, l2tp_tunnel_group_mlen(n), reply,
	    [&](uint8_t *buf) { return rts_l2tp_tunnel_groupmput(op, msg->hdr.rtm_seq, n, buf); },
	    "rts_l2tp_tunnel_groupmproc");
}

} // namespace

l2tp_global_node *
l2tp_get_global_node_from_idx(uint16_t pic)
{
	return global_root_initialized ? tree_get<l2tp_global_node>(&l2tp_global_root, pic) :
	    nullptr;
}

l2tp_tun_group_node *
l2tp_get_tunnel_group_node_from_idx(uint16_t pic, uint16_t idx)
{
	l2tp_global_node *g = l2tp_get_global_node_from_idx(pic);
	return g != nullptr ? tree_get<l2tp_tun_group_node>(&g->l2tp_global_tun_group_cfg_root,
	    idx) : nullptr;
}

namespace {

// What one level of the tree does besides what every level does.
template <typename Node>
struct level {
	patroot *root;
	uint16_t key;
	const char *add_fail;		// the log line of a failed insert, with the key
	const char *fn;			// the request's name
	const char *del_assert;
	void (*fill)(Node *n, const l2tp_msg *msg);
	uint16_t (*children)(const Node *n);
	void (*linked)(Node *n, int delta);	// the parent's count
	void (*attach)(Node *n);
	void (*change)(Node *n);
	void (*detach)(Node *n, uint8_t *del_blob, uint16_t len);
	const char *detach_name;
};

template <typename Node>
int
level_request(const l2tp_msg *msg, const level<Node> &l, Node **out)
{
	Node *n = tree_get<Node>(l.root, l.key);
	switch (msg->hdr.rtm_op) {
	case OP_ADD: {
		if (msg->cfg_len > L2TP_BLOB16_MAX)
			return E2BIG;
		if (n != nullptr)
			return EEXIST;
		n = static_cast<Node *>(malloc(sizeof *n, M_L2TP, M_NOWAIT | M_ZERO));
		if (n == nullptr)
			return ENOMEM;
		if (int e = blob_in(msg, L2TP_BLOB16_MAX, &n->blob)) {
			free(n, M_L2TP);
			return e;
		}
		n->len = uint16_t(msg->cfg_len);
		make_key(n->key, l.key);
		l.fill(n, msg);
		patnode *p = reinterpret_cast<patnode *>(n);
		patricia_node_init_length(p, KEY_LEN);
		if (patricia_add(l.root, p) == 0) {
			kern_log(LOG_WARNING, l.add_fail, l.fn, int(l.key));
			replace_blob(n, nullptr, 0);
			free(n, M_L2TP);
			return EEXIST;
		}
		l.linked(n, 1);
		l.attach(n);
		return 0;
	}
	case OP_CHANGE: {
		if (n == nullptr)
			return ENOENT;
		uint8_t *blob;
		if (int e = blob_in(msg, L2TP_BLOB16_MAX, &blob))
			return e;
		replace_blob(n, blob, msg->cfg_len);
		l.change(n);
		return 0;
	}
	case OP_DELETE: {
		if (n == nullptr)
			return ENOENT;
		if (l.children(n) != 0)
			return ENOTEMPTY;
		if (msg->cfg_len > L2TP_BLOB16_MAX)
			return E2BIG;
		uint16_t len;
		uint8_t *del = del_blob_in(l.detach_name, msg, &len);
		l.detach(n, del, len);
		l.linked(n, -1);
		if (patricia_delete(l.root, reinterpret_cast<patnode *>(n)) == 0)
			panic("%s", l.del_assert);
		replace_blob(n, nullptr, 0);
		free(n, M_L2TP);
		return 0;
	}
	case OP_GET:
		*out = n;
		return n != nullptr ? 0 : ENOENT;
	case OP_GET_NEXT:
		*out = tree_getnext<Node>(l.root, l.key);
		return *out != nullptr ? 0 : ENOENT;
	default:
		return EOPNOTSUPP;
	}
}

} // namespace

int
l2tp_global_request(const l2tp_msg *msg, l2tp_global_node **out)
{
	if (msg == nullptr || out == nullptr)
		return EINVAL;
	*out = nullptr;
	if (!global_root_initialized) {
		root_init(&l2tp_global_root);
		global_root_initialized = true;
	}
	static_assert(offsetof(l2tp_global_node, l2tp_global_node) == 0);
	const level<l2tp_global_node> l = {&l2tp_global_root, msg->pic,
	    "%s: pat add failed pic %d\n", "l2tp_global_request",
	    "patricia_delete(&l2tp_global_root, &node->l2tp_global_node)",
	    [](l2tp_global_node *n, const l2tp_msg *m) {
		    n->pic = m->pic;
		    root_init(&n->l2tp_global_tun_group_cfg_root);
	    },
	    [](const l2tp_global_node *n) { return n->tun_group_cnt; },
	    [](l2tp_global_node *, int) {},
	    rts_l2tp_global_ifstate_attach, rts_l2tp_global_ifstate_change,
	    rts_l2tp_global_ifstate_detach, "rts_l2tp_global_ifstate_detach"};
	return level_request(msg, l, out);
}

int
l2tp_tunnel_group_request(const l2tp_msg *msg, l2tp_tun_group_node **out)
{
	if (msg == nullptr || out == nullptr)
		return EINVAL;
	*out = nullptr;
	l2tp_global_node *g = l2tp_get_global_node_from_idx(msg->pic);
	if (g == nullptr)
		return ENXIO;
	static_assert(offsetof(l2tp_tun_group_node, l2tp_tun_group_node) == 0);
	const level<l2tp_tun_group_node> l = {&g->l2tp_global_tun_group_cfg_root,
	    msg->tun_grp_idx, "%s: pat add failed tun grp id %d\n", "l2tp_tunnel_group_request",
	    "patricia_delete(l2tp_global_tun_group_cfg_root, "
	    "&tun_group_node->l2tp_tun_group_node)",
	    [](l2tp_tun_group_node *n, const l2tp_msg *m) {
		    n->pic = m->pic;
		    n->tun_grp_idx = m->tun_grp_idx;
		    n->global = l2tp_get_global_node_from_idx(m->pic);
	    },
	    [](const l2tp_tun_group_node *n) { return n->tun_cnt; },
	    [](l2tp_tun_group_node *n, int delta) {
		    n->global->tun_group_cnt = uint16_t(n->global->tun_group_cnt + delta);
	    },
	    rts_l2tp_tun_group_ifstate_attach, rts_l2tp_tun_group_ifstate_change,
	    rts_l2tp_tun_group_ifstate_detach, "rts_l2tp_tun_group_ifstate_detach"};
	return level_request(msg, l, out);
}

int
rts_l2tpmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	const auto *h = mtod<const rts_msghdr *>(m);
	if (int e = rts_plain_check(*h, uint32_t(m->len), RTS_L2TP_VERSION, RTS_L2TP_FIXLEN, 0))
		return e;
	// The fields are read from every request: an older layout must still
	// hold them.
	if (h->rtm_msglen < RTS_L2TP_FIXLEN)
		return EMSGSIZE;
	l2tp_msg msg;
	memcpy(&msg, mtod<const uint8_t *>(m), sizeof msg);
	if (msg.hdr.rtm_aux < L2TP_OBJ_TUNNEL || msg.hdr.rtm_aux > L2TP_OBJ_GLOBAL ||
	    msg.af != 2)
		return EINVAL;
	rts_request_scope scope(cb, RTS_L2TP_TYPE, msg.hdr.rtm_op, false);
	switch (msg.hdr.rtm_aux) {
	case L2TP_OBJ_GLOBAL:
		return rts_l2tp_globalmproc(&msg, reply);
	case L2TP_OBJ_TUN_GROUP:
		return rts_l2tp_tunnel_groupmproc(&msg, reply);
	default:
		// Tunnels and sessions are not kept yet.
		return EOPNOTSUPP;
	}
}

uint32_t
l2tp_global_mlen(const l2tp_global_node *n)
{
	return n != nullptr ? RTS_L2TP_FIXLEN : 0;
}

uint32_t
l2tp_tunnel_group_mlen(const l2tp_tun_group_node *n)
{
	return n != nullptr ? RTS_L2TP_FIXLEN : 0;
}

uint32_t
rts_l2tp_globalmput(int op, uint32_t seq, const l2tp_global_node *n, uint8_t *buf)
{
	if (n == nullptr)
		panic("node");
	l2tp_msg m;
	memcpy(&m, buf, sizeof m);
	put_common(&m, op, seq, L2TP_OBJ_GLOBAL, n->len);
	m.pic = n->pic;
	memcpy(buf, &m, sizeof m);
	return RTS_L2TP_FIXLEN;
}

uint32_t
rts_l2tp_tunnel_groupmput(int op, uint32_t seq, const l2tp_tun_group_node *n, uint8_t *buf)
{
	if (n == nullptr)
		panic("node");
	l2tp_msg m;
	memcpy(&m, buf, sizeof m);
	put_common(&m, op, seq, L2TP_OBJ_TUN_GROUP, n->len);
	m.pic = n->pic;
	m.tun_grp_idx = n->tun_grp_idx;
	memcpy(buf, &m, sizeof m);
	return RTS_L2TP_FIXLEN;
}

} // namespace kernel
