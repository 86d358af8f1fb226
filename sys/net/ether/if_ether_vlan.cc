// The VLAN-id tree: a PATRICIA trie of VLAN units keyed by
// outer | inner << 16, in which every node is also a leaf. A link ends a
// descent when its target tests a bit no lower than the node it leaves;
// the first node of a tree is the bottom node (bit 255, no links).

#include "net/ether/if_ether_vlan.h"
#include "net/ether/if_ether.h"
#include "net/if_gen.h"
#include "net/net_request.h"
#include "net/route/radix.h"
#include "net/if_pointchange.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/radix_tree.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

vlan_node *vn_stack[VN_STACK_DEPTH];
int vn_top;
uint32_t vn_state;

namespace {

// The unit kind of a request's replication information.
constexpr uint8_t VLAN_REPL_KIND = 6;

bool
key_bit(uint32_t key, uint8_t bit)
{
	return (key >> bit) & 1;
}

vlan_node *&
child(vlan_node *n, uint32_t key)
{
	return key_bit(key, n->vn_bit) ? n->vn_right : n->vn_left;
}

bool
ends_descent(const vlan_node *from, const vlan_node *to)
{
	return to->vn_bit >= from->vn_bit;
}

// Index of the highest set bit of x (not 0), byte by byte.
uint8_t
highbit(uint32_t x)
{
	for (int b = 3; b >= 0; b--) {
		uint8_t byte = uint8_t(x >> (b * 8));
		if (byte != 0)
			return uint8_t(b * 8 + 7 - prf_highbit[byte]);
	}
	return 0;
}

vlan_node *&
vlan_root(const ifd *d)
{
	return d->ifd_ether->ed_vlan_root;
}

void
vlan_node_free(vlan_node *n)
{
	if (n->vn_cfg != nullptr)
		free(n->vn_cfg, M_RNODE);
	free(n, M_RNODE);
}

int
card_hook(ifd *d, ifl *l, int op, vlan_node *n)
{
	ether_ifd *e = d->ifd_ether;
	if (e->ed_vlan_hook == nullptr)
		return 0;
	ether_vlan_desc desc = {n->vn_vid, &n->vn_chan, n};
	return e->ed_vlan_hook(d, l, op, 0, &desc);
}

// Hooks a new node in at the place its bit belongs on the key's path.
void
vlan_link(vlan_node *&root, vlan_node *n)
{
	vlan_node *parent = nullptr;
	vlan_node *x = root;
	while (x->vn_bit != VN_BOTTOM && x->vn_bit > n->vn_bit) {
		vlan_node *next = child(x, n->vn_vid);
		parent = x;
		if (ends_descent(x, next)) {
			x = next;
			break;
		}
		x = next;
	}
	if (key_bit(n->vn_vid, n->vn_bit)) {
		n->vn_right = n;
		n->vn_left = x;
	} else {
		n->vn_left = n;
		n->vn_right = x;
	}
	if (parent == nullptr)
		root = n;
	else
		child(parent, n->vn_vid) = n;
}

// Walk state helpers: the state bit of stack depth i says that the right
// branch of vn_stack[i] is being visited.
void
vn_push(vlan_node *n)
{
	kassert(vn_top < VN_STACK_DEPTH);
	vn_state &= ~(1u << vn_top);
	vn_stack[vn_top++] = n;
}

// Pushes while descending by left links; the node the descent ends on.
vlan_node *
vn_descend_left(vlan_node *n)
{
	for (;;) {
		vlan_node *next = n->vn_left;
		if (ends_descent(n, next))
			return next;
		vn_push(next);
		n = next;
	}
}

template <typename Visit>
int
vlan_walk(vlan_node *root, Visit visit)
{
	if (root == nullptr)
		return 0;
	if (root->vn_bit == VN_BOTTOM)
		return visit(root);
	vn_push(root);
	vlan_node *leaf = vn_descend_left(root);
	for (;;) {
		if (int r = visit(leaf); r != 0) {
			vn_top = 0;
			return r;
		}
		while (vn_top > 0 && (vn_state & (1u << (vn_top - 1))))
			vn_top--;
		if (vn_top == 0)
			return 0;
		vn_state |= 1u << (vn_top - 1);
		vlan_node *top = vn_stack[vn_top - 1];
		vlan_node *next = top->vn_right;
		if (ends_descent(top, next)) {
			leaf = next;
		} else {
			vn_push(next);
			leaf = vn_descend_left(next);
		}
	}
}

} // namespace

uint16_t
ether_vlan_be16(const uint8_t *p)
{
	return be16_get(p);
}

uint32_t
ether_vid_key(const ether_vlan_part *v)
{
	uint32_t outer = ether_vlan_be16(v->ev_outer);
	if (ether_vlan_be16(v->ev_tags) == 0)
		return outer;
	return outer | uint32_t(ether_vlan_be16(v->ev_inner)) << 16;
}

const ether_vlan_part *
ether_ifl_vlan(const ifl *l)
{
	if (l->ifl_vlan_cfg == nullptr)
		return nullptr;
	return reinterpret_cast<const ether_vlan_part *>(l->ifl_vlan_cfg + ETHER_VLAN_PART_OFF);
}

vlan_node *
ether_vid_lookup(const ifd *d, uint32_t key)
{
	if (d->ifd_ether == nullptr)
		return nullptr;
	vlan_node *x = vlan_root(d);
	if (x == nullptr)
		return nullptr;
	while (x->vn_bit != VN_BOTTOM) {
		vlan_node *next = child(x, key);
		if (ends_descent(x, next))
			return next;
		x = next;
	}
	return x;
}

uint16_t
ether_vid_find(const ifd *d, const ether_vlan_part *v)
{
	uint32_t key = ether_vid_key(v);
	const vlan_node *n = ether_vid_lookup(d, key);
	if (n == nullptr || n->vn_vid != key)
		return ETHER_VLAN_NOCHAN;
	return uint16_t(n->vn_chan);
}

int
ether_set_vlan_chan_from_info(vlan_node *node, const net_request *req)
{
	node->vn_chan = 0;
	if (!vlx_cap_p->is_state_replica || req == nullptr || !net_req_has_addi(req))
		return 0;
	// A request that says it carries replication information must have it
	// installed, and of the unit kind.
	auto *addi = static_cast<const if_obj_entry *>(net_req_addi(req));
	if (addi == nullptr || net_req_type(req) != VLAN_REPL_KIND) {
		kern_log(LOG_ERR, "%s: replication information missing for VLAN %u\n",
		    "ether_set_vlan_chan_from_info", unsigned(node->vn_vid));
		return EINVAL;
	}
	node->vn_chan = addi[0].value;
	return 0;
}

int
ether_vid_add(ifl *l, const uint8_t *cfg, const net_request *req)
{
	ifd *d = l->ifl_ifd;
	if (d == nullptr || d->ifd_ether == nullptr || cfg == nullptr)
		return EINVAL;
	size_t cfglen = cfg[0];
	if (cfglen < size_t(ETHER_VLAN_CFG_MINLEN))
		return EINVAL;
	auto *v = reinterpret_cast<const ether_vlan_part *>(cfg + ETHER_VLAN_PART_OFF);
	uint32_t key = ether_vid_key(v);
	vlan_node *&root = vlan_root(d);
	uint8_t bit = VN_BOTTOM;
	if (root != nullptr) {
		vlan_node *cand = ether_vid_lookup(d, key);
		if (cand->vn_vid == key)
			return cand->vn_ifl == l ? EEXIST : ETHER_VLAN_EBUSY;
		bit = highbit(key ^ cand->vn_vid);
	}
	auto *n = static_cast<vlan_node *>(malloc(sizeof(vlan_node), M_RNODE, M_WAITOK | M_ZERO));
	if (n == nullptr)
		return ENOMEM;
	n->vn_bit = bit;
	n->vn_vid = key;
	n->vn_cfg = static_cast<uint8_t *>(malloc(cfglen, M_RNODE, M_WAITOK));
	if (n->vn_cfg == nullptr) {
		vlan_node_free(n);
		return ENOMEM;
	}
	memcpy(n->vn_cfg, cfg, cfglen);
	n->vn_ifl = l;
	ether_ifd *e = d->ifd_ether;
	if (e->ed_vlan_hook != nullptr) {
		int error = 0;
		if (vlx_cap_p->is_state_replica) {
			if (req != nullptr && net_req_has_addi(req)) {
				error = ether_set_vlan_chan_from_info(n, req);
			} else if (e->ed_repl_index < 0) {
				kern_log(LOG_ERR, "%s: VLAN add failed on %s.%d, no replication info..\n",
				    "ether_vid_add", d->ifd_name, int(l->ifl_unit));
				error = EINVAL;
			}
		}
		if (error == 0)
			error = card_hook(d, l, ETHER_VLAN_HOOK_ADD, n);
		if (error != 0) {
			vlan_node_free(n);
			return error;
		}
		if (!vlx_cap_p->is_state_replica)
			l->ifl_flags |= IFL_VLAN_CARD;
	}
	if (root == nullptr)
		root = n;
	else
		vlan_link(root, n);
	l->ifl_vlan_cfg = n->vn_cfg;
	n->vn_stats_kind = VN_STATS_EMBEDDED;
	l->ifl_counters = n->vn_stats;
	return 0;
}

int
ether_vid_delete(ifl *l, const ether_vlan_part *v)
{
	ifd *d = l->ifl_ifd;
	if (d == nullptr || d->ifd_ether == nullptr)
		return ENOENT;
	vlan_node *&root = vlan_root(d);
	if (root == nullptr)
		return ENOENT;
	uint32_t key = ether_vid_key(v);
	// Descend: p holds the final link to the target, g the link to p;
	// q the node whose downward link passes the target as an internal node.
	vlan_node *t = root, *p = nullptr, *g = nullptr, *q = nullptr;
	while (t->vn_bit != VN_BOTTOM) {
		vlan_node *next = child(t, key);
		g = p;
		p = t;
		if (ends_descent(t, next)) {
			t = next;
			break;
		}
		if (next->vn_vid == key)
			q = t;
		t = next;
	}
	if (t->vn_vid != key || t->vn_ifl != l)
		return ENOENT;
	if (p == nullptr) {
		// The only node.
		root = nullptr;
	} else {
		vlan_node *other = child(p, key) == t ? (key_bit(key, p->vn_bit) ? p->vn_left
		    : p->vn_right) : nullptr;
		kassert(other != nullptr);
		if (g == nullptr)
			root = other;
		else
			child(g, key) = other;
		if (t->vn_bit == VN_BOTTOM) {
			p->vn_bit = VN_BOTTOM;
			p->vn_left = p->vn_right = nullptr;
		} else if (p != t) {
			if (q == nullptr)
				root = p;
			else
				child(q, key) = p;
			p->vn_bit = t->vn_bit;
			p->vn_left = t->vn_left;
			p->vn_right = t->vn_right;
		}
	}
	(void)card_hook(d, l, ETHER_VLAN_HOOK_DELETE, t);
	if (l->ifl_counters == t->vn_stats)
		l->ifl_counters = nullptr;
	if (l->ifl_vlan_cfg == t->vn_cfg)
		l->ifl_vlan_cfg = nullptr;
	vlan_node_free(t);
	return 0;
}

void
ether_do_ifchange(ifd *d, ifl *l, uint32_t change, uint32_t extra)
{
	(void)d;
	for (iff *f = l->ifl_families; f != nullptr; f = f->iff_next)
		if (f->iff_proc != nullptr && f->iff_proc->ifchange != nullptr)
			(void)f->iff_proc->ifchange(f, change, extra);
}

void
ether_ifchange(ifd *d, uint32_t change)
{
	if (!(change & 0xE) || d->ifd_ether == nullptr)
		return;
	kassert(vn_top == 0);
	vlan_node *root = vlan_root(d);
	if (root == nullptr) {
		if (ifl *l = reinterpret_cast<ifl *>(d->ifd_units.root); l != nullptr)
			ether_do_ifchange(d, l, change, 0);
		return;
	}
	(void)vlan_walk(root, [&](vlan_node *n) {
		if (n->vn_ifl != nullptr)
			ether_do_ifchange(d, n->vn_ifl, change, 0);
		return 0;
	});
}

int
ether_vlan_resync(ifd *d, void *arg, void *peer, ether_vlan_fn fn)
{
	vn_top = 0;
	if (d->ifd_ether == nullptr)
		return 0;
	return vlan_walk(vlan_root(d), [&](vlan_node *n) {
		return n->vn_ifl != nullptr ? fn(d, n, arg, peer, 1) : 0;
	});
}

} // namespace kernel
