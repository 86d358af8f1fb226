// The next hops resolved through IRB units, queued on the layer-2 unit
// their neighbour was last heard on and on the (VPLS table, MAC) of that
// neighbour, so that a layer-2 unit going down or a MAC address moving
// sends each of them back to its resolver.

#include "netvpls/if_irb_var.h"

#include "net/rnh/nhid.h"
#include "net/rnh/rnh.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Keeps one tracking node per next hop id in irb_nhid_table and links it on up to two queues, one
// headed in a layer-2 unit's vpls_iff_aux and one in a MAC node of irb_mac_root. Resolvers queue
// and unqueue their next hops through the add and remove functions, and a node is freed once it is
// on neither queue. Unit and route events walk one queue and hand its next hops to the resolver of
// their address family, which decides whether to let go or move. The flags in_onl2q and in_onmacq
// must change together with the links, since they decide a node's lifetime.
const irb_resolver_ops *irb_inet_resolver;
const irb_resolver_ops *irb_inet6_resolver;

namespace {

constexpr int IRB_AF_INET = 2;
constexpr int IRB_AF_INET6 = 28;

// Prints a MAC as two groups of three bytes, so 00:11:22:33:44:55 comes out as 001122:334455. MACA
// evaluates its argument six times, so pass nothing with side effects.
#define MACF "%02x%02x%02x:%02x%02x%02x"
#define MACA(m) (m)[0], (m)[1], (m)[2], (m)[3], (m)[4], (m)[5]

// Null when the next hop is missing, is of another family, or its resolver is not installed, so
// callers test the result before looking at a method.
const irb_resolver_ops *
resolver_of(const rnh *nh)
{
	if (nh == nullptr)
		return nullptr;
	return nh->rnh_af == IRB_AF_INET ? irb_inet_resolver
	    : nh->rnh_af == IRB_AF_INET6 ? irb_inet6_resolver : nullptr;
}

// Called once after a whole walk, not per next hop, and for both resolvers whether or not the walk
// offered them anything.
void
run_post_processing()
{
	if (irb_inet_resolver != nullptr && irb_inet_resolver->down_post_process != nullptr)
		irb_inet_resolver->down_post_process();
	if (irb_inet6_resolver != nullptr && irb_inet6_resolver->down_post_process != nullptr)
		irb_inet6_resolver->down_post_process();
}

// True when the next hop let go of its layer-2 unit (a missing next hop
// or one no resolver claims counts as let go).
bool
offer_l2_down(uint32_t nhid)
{
	rnh *nh = nhid_lookup_idx(nhid);
	const irb_resolver_ops *r = resolver_of(nh);
	return r == nullptr || r->l2ifl_down == nullptr || r->l2ifl_down(nh);
}

// Steps back from the embedded link to the node around it. The queue head is a bare vpls_clist
// inside vpls_iff_aux, so a walk must stop at the head before calling this.
irb_nhid_node *
l2_node(vpls_clist *link)
{
	return reinterpret_cast<irb_nhid_node *>(reinterpret_cast<uint8_t *>(link) -
	    offsetof(irb_nhid_node, in_l2_link));
}

// Compares against the unit the node records, looked up afresh by index. The answer means
// something only while in_onl2q is set, because in_l2_iflidx keeps its old value after a removal.
bool
on_queue(const vpls_clist *head, const irb_nhid_node *n)
{
	const vpls_iff_aux *aux = vpls_iff_aux_get(n->in_l2_iflidx);
	return aux != nullptr && &aux->viff_irb_nhids == head;
}

// The queue is circular and head->prev is its tail. An empty head must point to itself; then
// head->prev->next is head->next, and the new node becomes both first and last.
void
l2_append(vpls_clist *head, irb_nhid_node *n)
{
	n->in_l2_link.next = head;
	n->in_l2_link.prev = head->prev;
	head->prev->next = &n->in_l2_link;
	head->prev = &n->in_l2_link;
}

// Needs no head, as the neighbours are patched directly. Clearing in_onl2q is left to the caller.
void
l2_unlink(irb_nhid_node *n)
{
	n->in_l2_link.prev->next = n->in_l2_link.next;
	n->in_l2_link.next->prev = n->in_l2_link.prev;
	n->in_l2_link.next = n->in_l2_link.prev = nullptr;
}

// Unlike the layer-2 queue, this list ends in nulls, with im_first and im_last as its two ends;
// appending to an empty list sets both.
void
mac_append(irb_mac_node *m, irb_nhid_node *n)
{
	n->in_mac_next = nullptr;
	n->in_mac_prev = m->im_last;
	if (m->im_last != nullptr)
		m->im_last->in_mac_next = n;
	else
		m->im_first = n;
	m->im_last = n;
}

// A MAC node left without next hops stays in the tree; the caller deletes it and clears in_onmacq.
void
mac_unlink(irb_mac_node *m, irb_nhid_node *n)
{
	if (n->in_mac_prev != nullptr)
		n->in_mac_prev->in_mac_next = n->in_mac_next;
	else
		m->im_first = n->in_mac_next;
	if (n->in_mac_next != nullptr)
		n->in_mac_next->in_mac_prev = n->in_mac_prev;
	else
		m->im_last = n->in_mac_prev;
	n->in_mac_next = n->in_mac_prev = nullptr;
}

void
irb_free_nhid_node(irb_nhid_node *n)
{
	void *found = itable32_lookup(irb_nhid_table, n->in_nhid);
	// The table entry is removed by id, so if the id maps to another node, going on would take out
	// that node's entry. Such a node is logged and left allocated.
	if (found != n) {
		kern_log(LOG_ERR, "%s Trying to free NH %d %p found %p on list\n", "irb_free_nhid_node",
		    int(n->in_nhid), static_cast<void *>(n), found);
		return;
	}
	if (irb_kernel_debug)
		kern_log(LOG_DEBUG, "%s free nh %d %p\n", "irb_free_nhid_node", int(n->in_nhid),
		    static_cast<void *>(n));
	itable32_remove(irb_nhid_table, n->in_nhid);
	free(n, M_DEVBUF);
}

// A node lives while it is on at least one queue. Clear the flag of the queue it left before
// calling, and do not touch the node afterwards, as it may be gone.
void
release_if_idle(irb_nhid_node *n)
{
	if (!n->in_onl2q && !n->in_onmacq)
		irb_free_nhid_node(n);
}

// Finds the node or makes one that is on neither queue. A caller that then fails to queue it must
// call release_if_idle, or the idle node stays in the table.
irb_nhid_node *
irb_find_nhid_node(uint32_t nhid)
{
	if (irb_nhid_table == nullptr)
		irb_initialize();
	if (irb_nhid_node *n = irb_nhid_get(nhid))
		return n;
	auto *n = static_cast<irb_nhid_node *>(malloc(sizeof(irb_nhid_node), M_DEVBUF,
	    M_NOWAIT | M_ZERO));
	if (n == nullptr)
		return nullptr;
	n->in_nhid = nhid;
	if (itable32_insert(irb_nhid_table, n, nhid) != 0) {
		free(n, M_DEVBUF);
		return nullptr;
	}
	if (irb_kernel_debug)
		kern_log(LOG_DEBUG, "%s NH %d added\n", "irb_find_nhid_node", int(nhid));
	return n;
}

// The table index goes first, high byte first, so that all MACs of one table share a prefix and
// lie together in the tree. Table 0x0105 with MAC 00:11:22:33:44:55 gives 01 05 00 11 22 33 44 55.
void
make_key(uint8_t *key, uint16_t table_index, const uint8_t *mac)
{
	key[0] = uint8_t(table_index >> 8);
	key[1] = uint8_t(table_index);
	memcpy(key + 2, mac, ETHER_ADDR_LEN);
}

uint16_t
key_table(const irb_mac_node *m)
{
	return uint16_t(m->im_key[0] << 8 | m->im_key[1]);
}

// Takes every next hop off the MAC node and frees it.
void
drop_mac_node(irb_mac_node *mac_node)
{
	// Each mac_unlink moves im_first on, which ends the loop. A next hop still on a layer-2 queue
	// survives release_if_idle and only loses its MAC link.
	while (irb_nhid_node *n = mac_node->im_first) {
		mac_unlink(mac_node, n);
		n->in_onmacq = 0;
		release_if_idle(n);
	}
	kassert(patricia_delete(&irb_mac_root, &mac_node->im_patnode));
	free(mac_node, M_DEVBUF);
}

} // namespace

irb_nhid_node *
irb_nhid_get(uint32_t nhid)
{
	return irb_nhid_table != nullptr
	    ? static_cast<irb_nhid_node *>(itable32_lookup(irb_nhid_table, nhid)) : nullptr;
}

irb_mac_node *
irb_mac_node_get(uint16_t table_index, const uint8_t *mac)
{
	// key_bytes stays zero until irb_initialize has set up the tree, so it serves as the test for
	// a usable root.
	if (irb_mac_root.key_bytes == 0 || mac == nullptr)
		return nullptr;
	uint8_t key[IRB_MAC_KEYLEN];
	make_key(key, table_index, mac);
	patnode *p = patricia_get(&irb_mac_root, IRB_MAC_KEYLEN, key);
	// The cast relies on im_patnode being at the start of irb_mac_node. A null result stays null.
	return reinterpret_cast<irb_mac_node *>(p);
}

// ----- layer-2 queues

void
irb_add_nhid_to_l2ifl(uint32_t nhid, uint32_t l2_iflidx)
{
	if (irb_kernel_debug)
		kern_log(LOG_DEBUG, "%s entered nh %d ifl %d\n", "irb_add_nhid_to_l2ifl", int(nhid),
		    int(l2_iflidx));
	// Index 0 means no layer-2 unit, so no node is made for it.
	if (l2_iflidx == 0)
		return;
	irb_nhid_node *nh = irb_find_nhid_node(nhid);
	if (nh == nullptr)
		return;
	// A node has one layer-2 link, so a next hop must leave its old unit before it is added to
	// another.
	kassert(!nh->in_onl2q);
	vpls_iff_aux *aux = vpls_iff_aux_get(l2_iflidx);
	if (aux == nullptr) {
		// The node may have been made just above; if it is on no MAC queue either, it goes again.
		release_if_idle(nh);
		return;
	}
	l2_append(&aux->viff_irb_nhids, nh);
	nh->in_onl2q = 1;
	nh->in_l2_iflidx = l2_iflidx;
}

void
irb_remove_nhid_from_l2ifl(uint32_t nhid, uint32_t l2_iflidx)
{
	if (irb_kernel_debug)
		kern_log(LOG_DEBUG, "%s NH %d  removed from l2 ifl %d\n", "irb_remove_nhid_from_l2ifl",
		    int(nhid), int(l2_iflidx));
	irb_nhid_node *n = irb_nhid_get(nhid);
	if (n == nullptr || !n->in_onl2q)
		return;
	// A caller naming the wrong unit is only logged. The unit recorded in the node decides what
	// happens next.
	if (n->in_l2_iflidx != l2_iflidx)
		kern_log(LOG_ERR, "%s NH %d in queued ifl %d dequeue ifl %d\n",
		    "irb_remove_nhid_from_l2ifl", int(nhid), int(n->in_l2_iflidx), int(l2_iflidx));
	if (vpls_iff_aux_get(n->in_l2_iflidx) != nullptr)
		l2_unlink(n);
	else
		kern_log(LOG_ERR, "NH %d in queue but iff aux for ifl %d could not be found\n",
		    int(nhid), int(n->in_l2_iflidx));
	n->in_onl2q = 0;
	release_if_idle(n);
}

// ----- MAC queues

void
irb_add_nhid_to_mac(ifl *irb, uint32_t nhid, const uint8_t *mac)
{
	if (mac == nullptr) {
		if (irb_kernel_debug)
			kern_log(LOG_DEBUG, "%s NH %d  add to NULL mac\n", "irb_add_nhid_to_mac",
			    int(nhid));
		return;
	}
	if (irb_kernel_debug)
		kern_log(LOG_DEBUG, "%s NH %d  add to mac " MACF "\n", "irb_add_nhid_to_mac",
		    int(nhid), MACA(mac));
	irb_unit *u = irb_unit_get(irb);
	// Without a VPLS table there is no key to queue under, so the next hop is not tracked by MAC.
	if (u == nullptr || u->iu_rtb_index == IRB_RTB_NONE) {
		if (irb_kernel_debug)
			kern_log(LOG_ERR, "%s: nh %d ifl %d invalid rt table index %d\n",
			    "irb_add_nhid_to_mac", int(nhid), irb != nullptr ? int(irb->ifl_index) : 0,
			    u != nullptr ? int(u->iu_rtb_index) : int(IRB_RTB_NONE));
		return;
	}
	irb_nhid_node *nh = irb_find_nhid_node(nhid);
	if (nh == nullptr)
		return;
	kassert(!nh->in_onmacq);
	irb_mac_node *m = irb_mac_node_get(u->iu_rtb_index, mac);
	if (m == nullptr) {
		m = static_cast<irb_mac_node *>(malloc(sizeof(irb_mac_node), M_DEVBUF,
		    M_NOWAIT | M_ZERO));
		if (m != nullptr) {
			make_key(m->im_key, u->iu_rtb_index, mac);
			patricia_node_init_length(&m->im_patnode, IRB_MAC_KEYLEN);
			// A refused insertion joins the out-of-memory path below by resetting m to null.
			if (!patricia_add(&irb_mac_root, &m->im_patnode)) {
				free(m, M_DEVBUF);
				m = nullptr;
			}
		}
		if (m == nullptr) {
			release_if_idle(nh);
			return;
		}
	}
	// The node keeps its own copy of the key, so it can still be found for removal after the IRB
	// unit has been bound to another table.
	nh->in_rtb_index = u->iu_rtb_index;
	memcpy(nh->in_mac, mac, ETHER_ADDR_LEN);
	nh->in_onmacq = 1;
	mac_append(m, nh);
	if (irb_kernel_debug)
		kern_log(LOG_DEBUG, "%s NH %d  added to mac " MACF "\n", "irb_add_nhid_to_mac",
		    int(nhid), MACA(mac));
}

void
irb_remove_nhid_from_mac(uint32_t nhid, const uint8_t *mac, ifl *irb)
{
	if (irb_kernel_debug)
		kern_log(LOG_DEBUG, "%s NH %d  removed from mac\n", "irb_remove_nhid_from_mac",
		    int(nhid));
	irb_nhid_node *n = irb_nhid_get(nhid);
	if (n == nullptr || !n->in_onmacq)
		return;
	const irb_unit *u = irb_unit_get(irb);
	// Missing or differing arguments are logged but do not stop the removal, which goes by the key
	// stored in the node.
	if (mac == nullptr || irb == nullptr) {
		kern_log(LOG_ERR, "%s for NH %d  mac %p ifl %p\n", "irb_remove_nhid_from_mac",
		    int(nhid), static_cast<const void *>(mac), static_cast<void *>(irb));
	} else {
		if (u != nullptr && u->iu_rtb_index != n->in_rtb_index)
			kern_log(LOG_ERR, "%s: for NH %d  ifl %s.%d new rtb %d old rtb %d\n",
			    "irb_remove_nhid_from_mac", int(nhid), irb->ifl_ifd->ifd_name,
			    int(irb->ifl_unit), int(u->iu_rtb_index), int(n->in_rtb_index));
		if (memcmp(mac, n->in_mac, ETHER_ADDR_LEN) != 0)
			kern_log(LOG_ERR, "%s: for NH %d  ifl %s.%d old mac " MACF " new mac " MACF "\n",
			    "irb_remove_nhid_from_mac", int(nhid), irb->ifl_ifd->ifd_name,
			    int(irb->ifl_unit), MACA(n->in_mac), MACA(mac));
	}
	// The node's own key decides which queue it leaves.
	irb_mac_node *mac_node = irb_mac_node_get(n->in_rtb_index, n->in_mac);
	if (mac_node == nullptr) {
		kern_log(LOG_ERR, "%s: for NH %d rtb %d mac " MACF " node NULL\n",
		    "irb_remove_nhid_from_mac", int(nhid), int(n->in_rtb_index), MACA(n->in_mac));
		return;
	}
	mac_unlink(mac_node, n);
	n->in_onmacq = 0;
	release_if_idle(n);
	// A MAC node exists only while some next hop is queued on it, so the last one to leave takes
	// it out of the tree.
	if (mac_node->im_first == nullptr) {
		kassert(patricia_delete(&irb_mac_root, &mac_node->im_patnode));
		free(mac_node, M_DEVBUF);
	}
}

void
irb_mac_remove_rtb(uint16_t table_index)
{
	if (irb_mac_root.key_bytes == 0)
		return;
	uint8_t key[IRB_MAC_KEYLEN] = {};
	make_key(key, table_index, key + 2);
	for (patnode *p = patricia_getnext(&irb_mac_root, IRB_MAC_KEYLEN, key, true); p != nullptr;) {
		auto *m = reinterpret_cast<irb_mac_node *>(p);
		if (key_table(m) != table_index)
			break;
		// The successor is fetched first, because drop_mac_node frees the node the walk stands on.
		p = patricia_find_next(&irb_mac_root, p);
		drop_mac_node(m);
	}
}

// ----- layer-2 unit events

void
irb_process_l2ifl_down(vpls_iff_aux *aux, int release)
{
	if (aux == nullptr)
		return;
	vpls_clist *head = &aux->viff_irb_nhids;
	for (vpls_clist *c = head->next; c != nullptr && c != head;) {
		// The id is copied out and the walk stepped on before the resolver is called, as its
		// callback may free this node.
		const uint32_t nhid = l2_node(c)->in_nhid;
		c = c->next;
		// With release 0 the resolver is still told, but this function leaves the node queued even
		// when the next hop was let go.
		if (!offer_l2_down(nhid) || !release)
			continue;
		// A resolver that let go may have dropped the node already.
		irb_nhid_node *n = irb_nhid_get(nhid);
		// The node is looked up again by id and must still be on this very queue; the callback may
		// have freed it, taken it off or queued it on another unit.
		if (n != nullptr && n->in_onl2q && on_queue(head, n)) {
			l2_unlink(n);
			n->in_onl2q = 0;
			release_if_idle(n);
		}
	}
	run_post_processing();
}

void
irb_process_l2ifl_up(vpls_iff_aux *aux)
{
	if (aux == nullptr || aux->viff_iff == nullptr || aux->viff_iff->iff_ifl == nullptr)
		return;
	// A layer-2 unit that serves no IRB unit has nothing to resolve through it.
	if (irb_ifl_by_index(aux->viff_iff->iff_ifl->ifl_irb_iflidx) == nullptr)
		return;
	vpls_clist *head = &aux->viff_irb_nhids;
	for (vpls_clist *c = head->next; c != nullptr && c != head; c = c->next) {
		rnh *nh = nhid_lookup_idx(l2_node(c)->in_nhid);
		const irb_resolver_ops *r = resolver_of(nh);
		if (r != nullptr && r->l2ifl_up != nullptr)
			r->l2ifl_up(nh);
	}
}

void
irb_process_l2ifl_state(vpls_iff_aux *aux, int up, int release)
{
	if (up)
		irb_process_l2ifl_up(aux);
	else
		irb_process_l2ifl_down(aux, release);
}

void
irb_process_l2ifl_alternate(vpls_iff_aux *old_aux, vpls_iff_aux *new_aux)
{
	if (old_aux == nullptr || new_aux == nullptr || new_aux->viff_iff == nullptr)
		return;
	const ifl *ol = old_aux->viff_iff != nullptr ? old_aux->viff_iff->iff_ifl : nullptr;
	const ifl *nl = new_aux->viff_iff->iff_ifl;
	ifl *irb = ol != nullptr ? irb_ifl_by_index(ol->ifl_irb_iflidx) : nullptr;
	// Next hops can move only between layer-2 units of the same IRB unit. Otherwise the old unit
	// is treated as down, with its nodes left queued.
	if (irb == nullptr || nl == nullptr || nl->ifl_irb_iflidx != ol->ifl_irb_iflidx) {
		irb_process_l2ifl_down(old_aux, 0);
		return;
	}
	// Runs before the move, so that only next hops already queued on the new unit get the up call,
	// not those appended below.
	irb_process_l2ifl_up(new_aux);
	vpls_clist *head = &old_aux->viff_irb_nhids;
	for (vpls_clist *c = head->next; c != nullptr && c != head;) {
		irb_nhid_node *n = l2_node(c);
		vpls_clist *next = c->next;
		rnh *nh = nhid_lookup_idx(n->in_nhid);
		const irb_resolver_ops *r = resolver_of(nh);
		iff *fam = nh != nullptr ? iff_find(irb, nh->rnh_af) : nullptr;
		// A macmove result of 0 means the resolver took the new unit. With any other result, or no
		// resolver or family, the next hop stays on the old queue.
		if (r != nullptr && r->macmove != nullptr && fam != nullptr &&
		    r->macmove(nh, new_aux->viff_iff, fam) == 0) {
			l2_unlink(n);
			l2_append(&new_aux->viff_irb_nhids, n);
			// The recorded index must follow the link, since on_queue and the removal path find
			// the queue through it.
			n->in_l2_iflidx = nl->ifl_index;
		}
		c = next;
	}
}

// ----- route watching

void
irb_route_watcher(vrtb *t, int op, uint16_t plen, const uint8_t *mac, uint32_t l2_iflidx)
{
	// A prefix shorter than 48 bits does not name one full MAC address, so it cannot match a MAC
	// node.
	if (op < 1 || op > 3 || t == nullptr || mac == nullptr || l2_iflidx == 0 || plen < 48)
		return;
	ifl *irb = irb_vrtb_irb_ifl(t);
	if (irb == nullptr)
		return;
	irb_mac_node *m = irb_mac_node_get(t->vrtb_rtb.rtb_index, mac);
	if (m == nullptr)
		return;
	for (irb_nhid_node *n = m->im_first; n != nullptr;) {
		irb_nhid_node *next = n->in_mac_next;
		uint32_t nhid = n->in_nhid;
		rnh *nh = nhid_lookup_idx(nhid);
		if (nh == nullptr || nh->rnh_iff == nullptr) {
			n = next;
			continue;
		}
		const ifl *nl = nh->rnh_iff->iff_ifl;
		if (nl != irb) {
			kern_log(LOG_ERR, "IRB IFLs did not match for NH %d IRB ifl %d NH IFL id %d\n",
			    int(nhid), int(irb->ifl_index), nl != nullptr ? int(nl->ifl_index) : 0);
		} else if (op == 3 || n->in_l2_iflidx != l2_iflidx) {
			// Operation 3 offers the next hop regardless of the unit; 1 and 2 do so only when the
			// route names another unit. A neighbour queued on unit 70 is left alone by an update
			// naming 70 and sent back by one naming 71.
			const irb_resolver_ops *r = resolver_of(nh);
			if (r != nullptr && r->l2ifl_down != nullptr)
				(void)r->l2ifl_down(nh);
		}
		n = next;
	}
	run_post_processing();
}

void
irb_mpls_route_watcher(iff *f, int op)
{
	// Only operations 2 and 3 matter here. Release is 0, so the next hops stay queued on the unit
	// unless their resolver removes them.
	if ((op != 2 && op != 3) || f == nullptr || f->iff_ifl == nullptr)
		return;
	if (vpls_iff_aux *aux = vpls_iff_aux_get(f->iff_ifl->ifl_index))
		irb_process_l2ifl_down(aux, 0);
}

} // namespace kernel
