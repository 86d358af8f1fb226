// L2TP configuration: the type-56 handler, the four levels of its store
// (global, tunnel group, tunnel, session) and their replies.

#include "netrtsock/rtsock_l2tp.h"

#include "net/if_var.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_var.h"
#include "sys/endian.h"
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
constexpr uint32_t KEY_LEN = 2, TUN_KEY_LEN = 8;

// Keys are written most significant byte first, so that get-next walks
// in numeric order.
struct node_key {
	uint8_t b[TUN_KEY_LEN] = {};
	uint32_t len = KEY_LEN;
};

node_key
key16(uint16_t v)
{
	node_key k;
	be16_put(k.b, v);
	return k;
}

node_key
tun_key(uint32_t la, uint16_t tunnel_id)
{
	node_key k;
	be32_put(k.b, la);
	be16_put(k.b + 4, tunnel_id);
	k.len = TUN_KEY_LEN;
	return k;
}

template <typename Node>
Node *
tree_get(patroot *root, const node_key &k)
{
	return reinterpret_cast<Node *>(patricia_get(root, k.len, k.b));
}

// The node after the keyed one, or the first when the key is absent.
template <typename Node>
Node *
tree_getnext(patroot *root, const node_key &k)
{
	patnode *p = patricia_get(root, k.len, k.b);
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
root_init(patroot *root, uint32_t keylen = KEY_LEN)
{
	(void)patricia_root_init(root, false, uint16_t(keylen), 0);
}

// A reply of len bytes over a copy of the request, the blob copied out
// first to a requester that may read it: -1 with the reply, or the error.
template <typename Node, typename Put>
int
reply_with(const l2tp_msg *msg, const Node *n, uint32_t len, mbuf **reply, Put put,
    const char *fn)
{
	uint32_t shown;
	if (int e = rts_plain_blob_reply(n->blob, n->len, msg->cfg_len, msg->cfg_addr, &shown))
		return e;
	mbuf *r = rts_getbuf(int(len), nullptr, M_DONTWAIT);
	if (r == nullptr)
		return ENOBUFS;
	uint8_t *buf = mtod<uint8_t *>(r);
	memset(buf, 0, len);
	memcpy(buf, msg, sizeof *msg);
	if (put(buf) != len)
		panic("%s length did not match", fn);
	memcpy(buf + offsetof(l2tp_msg, cfg_len), &shown, sizeof shown);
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

int
rts_l2tp_tunnelmproc(const l2tp_msg *msg, const l2tp_tail *tail, mbuf **reply)
{
	const int op = msg->hdr.rtm_op;
	if (op < OP_ADD || op > OP_GET_NEXT)
		return EOPNOTSUPP;
	l2tp_tun_node *n = nullptr;
	if (int e = l2tp_tunnel_request(msg, tail, &n))
		return e;
	if (op != OP_GET && op != OP_GET_NEXT)
		return 0;
	return reply_with(msg, n, l2tp_tunnel_mlen(n), reply,
	    [&](uint8_t *buf) { return rts_l2tp_tunnelmput(op, msg->hdr.rtm_seq, n, buf); },
	    "rts_l2tp_tunnelmproc");
}

int
rts_l2tp_sessionmproc(const l2tp_msg *msg, const l2tp_tail *tail, mbuf **reply)
{
	const int op = msg->hdr.rtm_op;
	if (op < OP_ADD || op > OP_GET_NEXT)
		return EOPNOTSUPP;
	l2tp_ses_node *n = nullptr;
	if (int e = l2tp_session_request(msg, tail, &n))
		return e;
	if (op != OP_GET && op != OP_GET_NEXT)
		return 0;
	return reply_with(msg, n, l2tp_session_mlen(n), reply,
	    [&](uint8_t *buf) { return rts_l2tp_sessionmput(op, msg->hdr.rtm_seq, n, buf); },
	    "rts_l2tp_sessionmproc");
}

// An endpoint of the tail: {length 16, family 2, port, address} in
// network order.
void
endpoint_get(const uint8_t *sa, uint32_t *addr, uint16_t *port)
{
	*port = be16_get(sa + 2);
	*addr = be32_get(sa + 4);
}

void
endpoint_put(uint8_t *sa, uint32_t addr, uint16_t port)
{
	memset(sa, 0, L2TP_SOCKADDR_LEN);
	sa[0] = L2TP_SOCKADDR_LEN;
	sa[1] = 2;
	be16_put(sa + 2, port);
	be32_put(sa + 4, addr);
}

// The tail of a tunnel or session request, read within the message: 22
// when it is short, or when an add's name has no NUL before the end.
int
tail_get(const l2tp_msg &msg, const uint8_t *bytes, uint32_t len, l2tp_tail *out)
{
	*out = {};
	const uint32_t at = msg.hdr.rtm_fixlen;
	const uint32_t need = obj_kind(msg) == L2TP_OBJ_TUNNEL ? 2 * L2TP_SOCKADDR_LEN :
	    L2TP_SOCKADDR_LEN;
	if (at > len || len - at < need)
		return EINVAL;
	endpoint_get(bytes + at, &out->la, &out->lp);
	if (obj_kind(msg) != L2TP_OBJ_TUNNEL)
		return 0;
	endpoint_get(bytes + at + L2TP_SOCKADDR_LEN, &out->ra, &out->rp);
	if (msg.hdr.rtm_op == OP_ADD && msg.ifname_flag != 0) {
		const auto *name = reinterpret_cast<const char *>(bytes + at + need);
		const uint32_t room = len - at - need;
		uint32_t n = 0;
		while (n < room && name[n] != '\0')
			n++;
		if (n == room)
			return EINVAL;
		out->ifname = name;
	}
	return 0;
}

} // namespace

l2tp_global_node *
l2tp_get_global_node_from_idx(uint16_t pic)
{
	return global_root_initialized ?
	    tree_get<l2tp_global_node>(&l2tp_global_root, key16(pic)) : nullptr;
}

l2tp_tun_group_node *
l2tp_get_tunnel_group_node_from_idx(uint16_t pic, uint16_t idx)
{
	l2tp_global_node *g = l2tp_get_global_node_from_idx(pic);
	return g != nullptr ? tree_get<l2tp_tun_group_node>(&g->l2tp_global_tun_group_cfg_root,
	    key16(idx)) : nullptr;
}

l2tp_tun_node *
l2tp_get_tunnel_node_from_key(patroot *tunnels, uint16_t tunnel_id, uint32_t la)
{
	if (tunnels == nullptr)
		return nullptr;
	const node_key k = tun_key(la, tunnel_id);
	return patnode_to_l2tp_tun_node(patricia_get(tunnels, uint16_t(k.len), k.b));
}

int
l2tp_check_ifl_from_pic(const char *name, ifl **out)
{
	if (out == nullptr)
		return EINVAL;
	*out = nullptr;
	if (name == nullptr)
		return ENOENT;
	ifd *d = ifd_find(name, int(strlen(name)));
	ifl *l = d != nullptr ? ifl_find(d, 0) : nullptr;
	if (l == nullptr)
		return ENOENT;
	*out = l;
	return 0;
}

namespace {

// What one level of the tree does besides what every level does.
// What one level of the tree does besides what every level does.
template <typename Node>
struct level {
	patroot *root;
	node_key key;
	const char *add_fail;		// the log line of a failed insert, with a and b
	int a, b;
	const char *fn;			// the request's name
	const char *del_assert;
	void (*fill)(Node *n, const l2tp_msg *msg, const l2tp_tail *tail);
	uint16_t (*children)(const Node *n);
	void (*linked)(Node *n, int delta);	// the parent's count
	void (*attach)(Node *n);
	void (*change)(Node *n);
	void (*detach)(Node *n, uint8_t *del_blob, uint16_t len);
	const char *detach_name;
	// Tunnels: the refusals of an add before the duplicate check, the
	// route taken after the node is filled and given back when the add
	// fails later or the node is deleted (its error ends the delete).
	int (*precheck)(const l2tp_msg *msg, const l2tp_tail *tail) = nullptr;
	int (*bind)(Node *n, const l2tp_tail *tail) = nullptr;
	int (*unbind)(Node *n) = nullptr;
	// Tunnels: the session tree.
	void (*made)(Node *n) = nullptr;
};

template <typename Node>
int
level_request(const l2tp_msg *msg, const l2tp_tail *tail, const level<Node> &l, Node **out)
{
	Node *n = tree_get<Node>(l.root, l.key);
	switch (msg->hdr.rtm_op) {
	case OP_ADD: {
		if (msg->cfg_len > L2TP_BLOB16_MAX)
			return E2BIG;
		if (l.precheck != nullptr)
			if (int e = l.precheck(msg, tail))
				return e;
		if (n != nullptr)
			return EEXIST;
		n = static_cast<Node *>(malloc(sizeof *n, M_L2TP, M_NOWAIT | M_ZERO));
		if (n == nullptr)
			return ENOMEM;
		memcpy(n->key, l.key.b, l.key.len);
		l.fill(n, msg, tail);
		auto fail = [&](int e) {
			if (l.unbind != nullptr)
				(void)l.unbind(n);
			replace_blob(n, nullptr, 0);
			free(n, M_L2TP);
			return e;
		};
		if (l.bind != nullptr)
			if (int e = l.bind(n, tail)) {
				free(n, M_L2TP);
				return e;
			}
		if (int e = blob_in(msg, L2TP_BLOB16_MAX, &n->blob))
			return fail(e);
		n->len = uint16_t(msg->cfg_len);
		if (l.made != nullptr)
			l.made(n);
		patnode *p = reinterpret_cast<patnode *>(n);
		patricia_node_init_length(p, uint16_t(l.key.len));
		if (patricia_add(l.root, p) == 0) {
			kern_log(LOG_WARNING, l.add_fail, l.fn, l.a, l.b);
			return fail(EEXIST);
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
		if (l.unbind != nullptr)
			if (int e = l.unbind(n))
				return e;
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
	const level<l2tp_global_node> l = {&l2tp_global_root, key16(msg->pic),
	    "%s: pat add failed pic %d\n", msg->pic, 0, "l2tp_global_request",
	    "patricia_delete(&l2tp_global_root, &node->l2tp_global_node)",
	    [](l2tp_global_node *n, const l2tp_msg *m, const l2tp_tail *) {
		    n->pic = m->pic;
		    root_init(&n->l2tp_global_tun_group_cfg_root);
	    },
	    [](const l2tp_global_node *n) { return n->tun_group_cnt; },
	    [](l2tp_global_node *, int) {},
	    rts_l2tp_global_ifstate_attach, rts_l2tp_global_ifstate_change,
	    rts_l2tp_global_ifstate_detach, "rts_l2tp_global_ifstate_detach"};
	return level_request(msg, nullptr, l, out);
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
	    key16(msg->tun_grp_idx), "%s: pat add failed tun grp id %d\n", msg->tun_grp_idx, 0,
	    "l2tp_tunnel_group_request",
	    "patricia_delete(l2tp_global_tun_group_cfg_root, "
	    "&tun_group_node->l2tp_tun_group_node)",
	    [](l2tp_tun_group_node *n, const l2tp_msg *m, const l2tp_tail *) {
		    n->pic = m->pic;
		    n->tun_grp_idx = m->tun_grp_idx;
		    n->global = l2tp_get_global_node_from_idx(m->pic);
		    root_init(&n->l2tp_tun_cfg_root, TUN_KEY_LEN);
	    },
	    [](const l2tp_tun_group_node *n) { return n->tun_cnt; },
	    [](l2tp_tun_group_node *n, int delta) {
		    n->global->tun_group_cnt = uint16_t(n->global->tun_group_cnt + delta);
	    },
	    rts_l2tp_tun_group_ifstate_attach, rts_l2tp_tun_group_ifstate_change,
	    rts_l2tp_tun_group_ifstate_detach, "rts_l2tp_tun_group_ifstate_detach"};
	return level_request(msg, nullptr, l, out);
}

int
l2tp_tunnel_request(const l2tp_msg *msg, const l2tp_tail *tail, l2tp_tun_node **out)
{
	if (msg == nullptr || tail == nullptr || out == nullptr)
		return EINVAL;
	*out = nullptr;
	l2tp_tun_group_node *g = l2tp_get_tunnel_group_node_from_idx(msg->pic, msg->tun_grp_idx);
	if (g == nullptr)
		return ENXIO;
	static_assert(offsetof(l2tp_tun_node, l2tp_tun_node) == 0);
	level<l2tp_tun_node> l = {&g->l2tp_tun_cfg_root, tun_key(tail->la, msg->tunnel_id),
	    "%s: pat add failed\n", 0, 0, "l2tp_tunnel_request",
	    "patricia_delete(l2tp_tun_cfg_root, &l2tp_tun_node->l2tp_tun_node)",
	    [](l2tp_tun_node *n, const l2tp_msg *m, const l2tp_tail *t) {
		    n->la = t->la;
		    n->tunnel_id = m->tunnel_id;
		    n->lp = t->lp;
		    n->ra = t->ra;
		    n->rp = t->rp;
		    n->af = m->af;
		    n->group = l2tp_get_tunnel_group_node_from_idx(m->pic, m->tun_grp_idx);
	    },
	    [](const l2tp_tun_node *n) { return n->ses_cnt; },
	    [](l2tp_tun_node *n, int delta) {
		    n->group->tun_cnt = uint16_t(n->group->tun_cnt + delta);
	    },
	    rts_l2tp_tunnel_ifstate_attach, rts_l2tp_tunnel_ifstate_change,
	    rts_l2tp_tunnel_ifstate_detach, "rts_l2tp_tunnel_ifstate_detach"};
	l.precheck = [](const l2tp_msg *m, const l2tp_tail *t) {
		if (m->ifname_flag == 0 || t->ifname == nullptr)
			return int(ENXIO);
		ifl *services;
		return l2tp_check_ifl_from_pic(t->ifname, &services);
	};
	l.bind = [](l2tp_tun_node *n, const l2tp_tail *t) {
		ifl *services;
		if (int e = l2tp_check_ifl_from_pic(t->ifname, &services))
			return e;
		return l2tp_tun_add_routes(n, services);
	};
	l.unbind = l2tp_tun_delete_routes;
	l.made = [](l2tp_tun_node *n) { root_init(&n->l2tp_tun_session_root); };
	return level_request(msg, tail, l, out);
}

int
l2tp_session_request(const l2tp_msg *msg, const l2tp_tail *tail, l2tp_ses_node **out)
{
	if (msg == nullptr || tail == nullptr || out == nullptr)
		return EINVAL;
	*out = nullptr;
	l2tp_tun_group_node *g = l2tp_get_tunnel_group_node_from_idx(msg->pic, msg->tun_grp_idx);
	l2tp_tun_node *t = g != nullptr ?
	    l2tp_get_tunnel_node_from_key(&g->l2tp_tun_cfg_root, msg->tunnel_id, tail->la) : nullptr;
	if (t == nullptr)
		return ENXIO;
	static_assert(offsetof(l2tp_ses_node, l2tp_ses_node) == 0);
	const level<l2tp_ses_node> l = {&t->l2tp_tun_session_root, key16(msg->sid),
	    "%s: pat add failed tun-%d, ses-%d", msg->tunnel_id, msg->sid, "l2tp_session_request",
	    "patricia_delete(&l2tp_tun_node->l2tp_tun_session_root, &l2tp_ses_node->l2tp_ses_node)",
	    [](l2tp_ses_node *n, const l2tp_msg *m, const l2tp_tail *tl) {
		    n->sid = m->sid;
		    n->tunnel = l2tp_get_tunnel_node_from_key(
			&l2tp_get_tunnel_group_node_from_idx(m->pic, m->tun_grp_idx)->l2tp_tun_cfg_root,
			m->tunnel_id, tl->la);
	    },
	    [](const l2tp_ses_node *) { return uint16_t(0); },
	    [](l2tp_ses_node *n, int delta) {
		    n->tunnel->ses_cnt = uint16_t(n->tunnel->ses_cnt + delta);
	    },
	    rts_l2tp_session_ifstate_attach, rts_l2tp_session_ifstate_change,
	    rts_l2tp_session_ifstate_detach, "rts_l2tp_session_ifstate_detach"};
	return level_request(msg, tail, l, out);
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
	if (obj_kind(msg) < L2TP_OBJ_TUNNEL || obj_kind(msg) > L2TP_OBJ_GLOBAL ||
	    msg.af != 2)
		return EINVAL;
	l2tp_tail tail;
	if (obj_kind(msg) == L2TP_OBJ_TUNNEL || obj_kind(msg) == L2TP_OBJ_SESSION)
		if (int e = tail_get(msg, mtod<const uint8_t *>(m), h->rtm_msglen, &tail))
			return e;
	rts_request_scope scope(cb, RTS_L2TP_TYPE, msg.hdr.rtm_op, false);
	switch (obj_kind(msg)) {
	case L2TP_OBJ_GLOBAL:
		return rts_l2tp_globalmproc(&msg, reply);
	case L2TP_OBJ_TUN_GROUP:
		return rts_l2tp_tunnel_groupmproc(&msg, reply);
	case L2TP_OBJ_TUNNEL:
		return rts_l2tp_tunnelmproc(&msg, &tail, reply);
	default:
		return rts_l2tp_sessionmproc(&msg, &tail, reply);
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
l2tp_tunnel_mlen(const l2tp_tun_node *n)
{
	return n != nullptr && n->af == 2 ? RTS_L2TP_TUNNEL_LEN : 0;
}

uint32_t
l2tp_session_mlen(const l2tp_ses_node *n)
{
	if (n == nullptr)
		return 0;
	if (n->tunnel == nullptr)
		panic("session cfg hanging in the air\n");
	return n->tunnel->af == 2 ? RTS_L2TP_SESSION_LEN : 0;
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

uint32_t
rts_l2tp_tunnelmput(int op, uint32_t seq, const l2tp_tun_node *n, uint8_t *buf)
{
	if (buf == nullptr)
		panic("l2tpm");
	if (n == nullptr || n->group == nullptr)
		panic("tunnode");
	l2tp_msg m;
	memcpy(&m, buf, sizeof m);
	put_common(&m, op, seq, L2TP_OBJ_TUNNEL, n->len);
	m.tun_grp_idx = n->group->tun_grp_idx;
	m.tunnel_id = n->tunnel_id;
	m.af = n->af;
	const uint32_t len = l2tp_tunnel_mlen(n);
	m.hdr.rtm_msglen = len;
	memcpy(buf, &m, sizeof m);
	if (n->af == 2) {
		endpoint_put(buf + RTS_L2TP_FIXLEN, n->la, n->lp);
		endpoint_put(buf + RTS_L2TP_FIXLEN + L2TP_SOCKADDR_LEN, n->ra, n->rp);
	}
	return len;
}

uint32_t
rts_l2tp_sessionmput(int op, uint32_t seq, const l2tp_ses_node *n, uint8_t *buf)
{
	if (buf == nullptr)
		panic("l2tpm");
	if (n == nullptr || n->tunnel == nullptr || n->tunnel->group == nullptr)
		panic("tunnode");
	const l2tp_tun_node *t = n->tunnel;
	l2tp_msg m;
	memcpy(&m, buf, sizeof m);
	put_common(&m, op, seq, L2TP_OBJ_SESSION, n->len);
	m.tun_grp_idx = t->group->tun_grp_idx;
	m.tunnel_id = t->tunnel_id;
	m.sid = n->sid;
	m.af = t->af;
	const uint32_t len = l2tp_session_mlen(n);
	m.hdr.rtm_msglen = len;
	memcpy(buf, &m, sizeof m);
	if (t->af == 2)
		endpoint_put(buf + RTS_L2TP_FIXLEN, t->la, t->lp);
	return len;
}

} // namespace kernel
