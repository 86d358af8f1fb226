// Neighbours learnt from sources outside every subnet, filed under our
// address the message was sent to: the address's delete finds its own
// neighbours, which name it, without a walk of every dynamic entry.

#include "netinet6/nd6.h"
#include "sys/malloc.h"
#include "sys/patricia.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_ND6INTFNH, "nd6intfnh", "IPv6 learnt neighbours by local address");

namespace {

struct nd6_intfnh_elem {
	nd6_intfnh_elem *next;
	nd6_intfnh_elem *prev;
	nd6_nh *nh;
};

// One node per local address, its key right after the tree link.
struct nd6_intfnh {
	patnode node;
	uint8_t addr[16];
	nd6_intfnh_elem *list;
};
static_assert(offsetof(nd6_intfnh, addr) == sizeof(patnode));

patroot intfnh_root_store;

nd6_intfnh *
lookup(const uint8_t *local)
{
	if (intfnh_root == nullptr)
		return nullptr;
	return reinterpret_cast<nd6_intfnh *>(patricia_get(intfnh_root, 16, local));
}

// Unlinks e from its node's list; an emptied node leaves the tree. True
// when the node went with it.
bool
unlink_elem(nd6_intfnh *x, nd6_intfnh_elem *e)
{
	if (e->prev != nullptr)
		e->prev->next = e->next;
	else
		x->list = e->next;
	if (e->next != nullptr)
		e->next->prev = e->prev;
	free(e, M_ND6INTFNH);
	if (x->list != nullptr)
		return false;
	(void)patricia_delete(intfnh_root, &x->node);
	free(x, M_ND6INTFNH);
	return true;
}

} // namespace

// Created on first use.
patroot *intfnh_root;

int
nd6_intf_add_learntnh(const uint8_t *local, nd6_nh *nh)
{
	if (intfnh_root == nullptr)
		intfnh_root = patricia_root_init(&intfnh_root_store, false, 16, 0);
	auto *e = static_cast<nd6_intfnh_elem *>(malloc(sizeof(nd6_intfnh_elem), M_ND6INTFNH,
	    M_NOWAIT | M_ZERO));
	if (e == nullptr)
		return -1;
	nd6_intfnh *x = lookup(local);
	if (x == nullptr) {
		x = static_cast<nd6_intfnh *>(malloc(sizeof(nd6_intfnh), M_ND6INTFNH,
		    M_NOWAIT | M_ZERO));
		if (x == nullptr) {
			free(e, M_ND6INTFNH);
			return -1;
		}
		patricia_node_init_length(&x->node, 16);
		memcpy(x->addr, local, 16);
		if (!patricia_add(intfnh_root, &x->node)) {
			free(x, M_ND6INTFNH);
			free(e, M_ND6INTFNH);
			return -1;
		}
	}
	e->nh = nh;
	e->next = x->list;
	if (x->list != nullptr)
		x->list->prev = e;
	x->list = e;
	return 0;
}

void
nd6_intf_del_learntnh(const iff *f, const uint8_t *local, nd6_nh *nh, int keep)
{
	nd6_intfnh *x = lookup(local);
	nd6_intfnh_elem *e = x != nullptr ? x->list : nullptr;
	while (e != nullptr) {
		nd6_intfnh_elem *next = e->next;
		nd6_nh *n = e->nh;
		if (n->base.rnh_iff != f || (nh != nullptr && n != nh)) {
			e = next;
			continue;
		}
		const bool node_gone = unlink_elem(x, e);
		if (keep) {
			n->base.rnh_flags &= uint8_t(~ND6F_LEARNT);
			nd6_learnt--;
		} else {
			nd6_free(n, 3);
		}
		if (node_gone)
			return;
		e = next;
	}
}

} // namespace kernel
