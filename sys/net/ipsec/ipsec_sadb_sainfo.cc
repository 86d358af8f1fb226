// Socket SA bindings and the packet SA tags. A socket's bindings are a
// short list in key order (a daemon binds a handful of peers); sockets
// without bindings pay one flag test per packet.

#include "net/ipsec/ipsec_sadb_sainfo.h"

#include "net/ipsec/ipsec_sadb.h"
#include "netipsec/ipsec_log.h"
#include "sys/domain.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Keeps a per-socket table from traffic key to SA name, and uses it to pick the SA for outgoing
// packets and to judge incoming ones. Requests change the table through the installed hooks; both
// packet directions build a key with the same function, look it up in the list, and treat the
// socket's flags as the policy for a miss. A binding holds a name, not an SA pointer, so the SA
// database is asked again for each outgoing match. Packets carry their SA or socket as a pointer
// inside an mbuf tag, and the SA tag owns a reference. No lock is taken here, so callers must
// serialise.
MALLOC_DECLARE(M_SECA);

namespace {

// The one SA name the kernel knows: its absence is no error worth more
// than a debug line.
constexpr char INTERNAL_SA[] = "__velorin_internal_ipsec_sa__";

// Indexed by the request's op, so the order must follow the SAINFO_OP_ values; op 0 is refused
// before the table is read.
const char *const ipsec_sa_sainfo_op_string[] = {"", "Add", "Delete", "Delete all"};

// Views the storage of st_root as the head pointer of the list. It returns a reference so that
// insertion and removal can relink the first node through it.
sainfo *&
root(ipsec_so_sainfo *t)
{
	return *reinterpret_cast<sainfo **>(&t->st_root);
}

uint16_t
flags_of(const socket *so)
{
	return so->so_sainfo != nullptr ? uint16_t(so->so_sainfo->st_flags) : 0;
}

sainfo *
find_node(ipsec_so_sainfo *t, const sainfo_key *key)
{
	for (sainfo *n = root(t); n != nullptr; n = n->sainfo_node) {
		const int c = memcmp(&n->key, key, sizeof *key);
		if (c == 0)
			return n;
		// The list ascends in memcmp order, so the first greater key proves that the wanted one is
		// absent.
		if (c > 0)
			break;
	}
	return nullptr;
}

// Walks the links rather than the nodes, so an insert at the front, middle or end is the same two
// stores. Equal keys are not detected here; callers run find_node first.
void
add_node(ipsec_so_sainfo *t, sainfo *node)
{
	sainfo **at = &root(t);
	while (*at != nullptr && memcmp(&(*at)->key, &node->key, sizeof node->key) < 0)
		at = &(*at)->sainfo_node;
	node->sainfo_node = *at;
	*at = node;
	t->st_count++;
}

void
delete_node(ipsec_so_sainfo *t, sainfo *node)
{
	for (sainfo **at = &root(t); *at != nullptr; at = &(*at)->sainfo_node)
		if (*at == node) {
			*at = node->sainfo_node;
			t->st_count--;
			break;
		}
	free(node, M_SECA);
}

// The node comes back with refcnt 0, and the caller must set or raise it. The name is copied at
// its full field width, so the source must be at least that long. Null means no memory, as the
// allocation does not sleep.
sainfo *
new_node(const sainfo_key *key, const char *name)
{
	auto *n = static_cast<sainfo *>(malloc(sizeof(sainfo), M_SECA, M_NOWAIT | M_ZERO));
	if (n == nullptr)
		return nullptr;
	n->key = *key;
	memcpy(n->name, name, sizeof n->name);
	return n;
}

void
tree_init(ipsec_so_sainfo *t)
{
	// A table that already has nodes keeps its count and flags, so running this again does not
	// lose bindings.
	if (root(t) == nullptr) {
		t->st_count = 0;
		t->st_flags = 0;
	}
}

void
tree_delete(ipsec_so_sainfo *t)
{
	while (sainfo *n = root(t))
		delete_node(t, n);
}

int
family_of(const socket *so)
{
	return so->so_proto != nullptr && so->so_proto->pr_domain != nullptr ?
	    so->so_proto->pr_domain->dom_family : 0;
}

// The binding's text for debug lines.
void
ipsec_dump_sainfo_node(const char *what, const sainfo *n, int af)
{
	char addr[48];
	if (af == AF_INET)
		snprintf(addr, sizeof addr, "%u.%u.%u.%u", n->key.addr[0], n->key.addr[1],
		    n->key.addr[2], n->key.addr[3]);
	else
		snprintf(addr, sizeof addr, "%02x%02x:...:%02x%02x", n->key.addr[0],
		    n->key.addr[1], n->key.addr[14], n->key.addr[15]);
	// The stored name may fill all 32 bytes without a NUL, hence the bounded %.32s.
	ipseclog(LOG_DEBUG, "%s sa_name=%.32s ifl=%u rtbl_idx=%d addr=%s ref_cnt=%u)\n", what,
	    n->name, n->key.ifl, n->key.rtbl, addr, n->refcnt);
}

void
ipsec_dump_sainfo_tree(ipsec_so_sainfo *t, int af)
{
	for (const sainfo *n = root(t); n != nullptr; n = n->sainfo_node)
		ipsec_dump_sainfo_node("sainfo", n, af);
}

int
sainfo_set_hook(socket *so, const void *rec)
{
	ipsec_sainfo_req req;
	// Copying the record into a local means rec needs no particular alignment, but it must hold a
	// whole request.
	memcpy(&req, rec, sizeof req);
	return ipsec_sainfo_set(so, &req);
}

} // namespace

int
ipsec_sainfo_set(socket *so, const ipsec_sainfo_req *req)
{
	if (so == nullptr || req == nullptr || so->so_sainfo == nullptr) {
		ipseclog(LOG_ERR, "%s(%d): Error in input\n", "ipsec_set_sainfo_in_sock", 0);
		return EINVAL;
	}
	ipsec_so_sainfo *t = so->so_sainfo;
	const int af = family_of(so);
	// The in-use mark is set for deletes too. A socket whose last binding is gone is therefore
	// still checked, and its unmatched clear traffic passes only with SAINFO_CLEAR_OK.
	t->st_flags = uint32_t(req->flags | SAINFO_IN_USE);
	if (req->op == 0 || req->op > SAINFO_OP_DELETE_ALL) {
		ipseclog(LOG_ERR, "%s(%d): Unknown operational type = %d\n",
		    "ipsec_set_sainfo_in_sock", __LINE__, req->op);
		return EINVAL;
	}
	// The extra zero byte ends a name that uses all 32 bytes, so it can be handled as a string
	// below.
	char name[33] = {};
	memcpy(name, req->name, 32);
	sainfo *node = nullptr;
	if (req->op != SAINFO_OP_DELETE_ALL) {
		if (name[0] == '\0') {
			ipseclog(LOG_ERR, "%s(%d): No SA name in the input\n",
			    "ipsec_set_sainfo_in_sock", __LINE__);
			return EINVAL;
		}
		// Without SAINFO_NAME_CHECK a name may be bound before its SA exists; sending on that
		// binding is refused until an outbound SA of the name appears.
		if ((req->flags & SAINFO_NAME_CHECK) && ipsec_sadb_outbound(name) == nullptr) {
			ipseclog(strcmp(name, INTERNAL_SA) == 0 ? LOG_DEBUG : LOG_ERR,
			    "%s(%d): SA name %s is not found\n", "ipsec_set_sainfo_in_sock",
			    __LINE__, name);
			return EINVAL;
		}
		node = find_node(t, &req->key);
	}
	switch (req->op) {
	case SAINFO_OP_ADD:
		// Adding a key that is already bound keeps the name first given and just counts up, so two
		// adds need two deletes.
		if (node == nullptr) {
			node = new_node(&req->key, req->name);
			if (node == nullptr) {
				ipseclog(LOG_ERR, "%s(%d): ipsec_init_sainfo_node failed\n",
				    "ipsec_set_sainfo_in_sock", __LINE__);
				return ENOMEM;
			}
			add_node(t, node);
		}
		node->refcnt++;
		ipsec_dump_sainfo_node(ipsec_sa_sainfo_op_string[req->op], node, af);
		break;
	case SAINFO_OP_DELETE:
		if (node == nullptr)
			return 0;
		ipsec_dump_sainfo_node(ipsec_sa_sainfo_op_string[req->op], node, af);
		// Tests the count before the decrement: 2 becomes 1 and the binding stays, while 1 removes
		// the node.
		if (node->refcnt-- <= 1)
			delete_node(t, node);
		break;
	default:
		tree_delete(t);
		break;
	}
	ipsec_dump_sainfo_tree(t, af);
	return 0;
}

// Builds the lookup key. Fields that the flags do not select stay zero, and since keys are
// compared as raw bytes, a binding must have zeros in the same places to match.
void
ipsec_sainfo_key(sainfo_key *key, uint16_t flags, int af, const uint8_t *peer,
    const uint8_t *local, const uint8_t *dst, uint32_t ifl, uint16_t rtbl)
{
	*key = {};
	const uint32_t alen = af == AF_INET6 ? 16 : 4;
	// All bits of SAINFO_AUTO must be set for the automatic choice; with just some of them, the
	// fields are picked one by one.
	if ((flags & SAINFO_AUTO) != SAINFO_AUTO) {
		if (flags & SAINFO_ADDR)
			memcpy(key->addr, peer, alen);
		if (flags & SAINFO_IFL)
			key->ifl = ifl;
		if (flags & SAINFO_RTBL)
			key->rtbl = rtbl;
		return;
	}
	// Multicast, and IPv6 traffic from a link-local address, key on the
	// interface alone; the rest on route table and peer.
	const bool ifl_alone = af == AF_INET6 ?
	    dst[0] == 0xff || (local[0] == 0xfe && (local[1] & 0xc0) == 0x80) :
	    dst[0] >= 224 && dst[0] <= 239;
	if (ifl_alone) {
		key->ifl = ifl;
		return;
	}
	key->rtbl = rtbl;
	memcpy(key->addr, peer, alen);
}

// Finds the SA for an outgoing packet. A null result has two meanings told apart by *allowed: 1
// lets the packet go in clear, 0 means it must not be sent. No reference is taken on the returned
// SA here.
void *
ipsec_find_sa_in_so(void *sock, const uint8_t *src, const uint8_t *dst, uint32_t ifl,
    uint16_t rtbl, int *allowed)
{
	*allowed = 1;
	auto *so = static_cast<socket *>(sock);
	const uint16_t flags = flags_of(so);
	if (!(flags & SAINFO_IN_USE))
		return nullptr;
	const int af = family_of(so);
	if (af != AF_INET && af != AF_INET6) {
		ipseclog(LOG_ERR, "%s(%d): Unknown family number %d\n", "ipsec_find_sa_in_so",
		    __LINE__, af);
		*allowed = 0;
		return nullptr;
	}
	sainfo_key key;
	// When sending, the peer is the destination; the inbound check passes the source as peer, so
	// both directions of one conversation give the same key.
	ipsec_sainfo_key(&key, flags, af, dst, src, dst, ifl, rtbl);
	sainfo *n = find_node(so->so_sainfo, &key);
	if (n == nullptr) {
		*allowed = (flags & SAINFO_CLEAR_OK) ? 1 : 0;
		return nullptr;
	}
	char name[33] = {};
	memcpy(name, n->name, 32);
	ipsec_sadb_entry *sa = ipsec_sadb_outbound(name);
	// A binding whose SA is missing blocks the packet even with SAINFO_CLEAR_OK, which covers only
	// traffic that matches no binding.
	if (sa == nullptr) {
		ipseclog(LOG_ERR, "%s(%d): Couldn't dereference the sa name = %s\n",
		    "ipsec_find_sa_in_so", __LINE__, name);
		*allowed = 0;
	}
	return sa;
}

// Returns 1 to accept and 0 to refuse, from two facts: whether the packet carries an SA tag and
// whether the socket has a binding for its key. Tag and binding must agree by name; a tag without
// a binding is refused, even on a socket that uses no bindings.
int
ipsec_is_inbound_pkt_valid(mbuf *m, socket *so, const uint8_t *src, const uint8_t *dst,
    uint32_t ifl, uint16_t rtbl)
{
	if (m == nullptr || so == nullptr)
		return 1;
	const ipsec_sadb_entry *sa = ipsec_get_sa_from_mbuf(m);
	const uint16_t flags = flags_of(so);
	const int af = family_of(so);
	const sainfo *n = nullptr;
	if (flags & SAINFO_IN_USE) {
		if (af != AF_INET && af != AF_INET6) {
			ipseclog(LOG_ERR, "%s(%d): Unknown family number %d\n",
			    "ipsec_is_inbound_pkt_valid", __LINE__, af);
			return 0;
		}
		sainfo_key key;
		ipsec_sainfo_key(&key, flags, af, src, dst, dst, ifl, rtbl);
		n = find_node(so->so_sainfo, &key);
	}
	if (sa != nullptr) {
		// Names are compared, not entries, because the inbound and outbound SAs of one name are
		// separate entries.
		if (n != nullptr && strncmp(n->name, sa->sadbe_name, 32) == 0)
			return 1;
		if (n != nullptr) {
			ipseclog(LOG_WARNING, "%s(%d): SA passed to a wrong socket\n",
			    "ipsec_is_inbound_pkt_valid", __LINE__);
			return 0;
		}
		if (af == AF_INET6 || src == nullptr)
			ipseclog(LOG_ERR, "%s(%d): Socket option not set with the addr=%s, ifl=%d, "
			    "rtbl_idx=%d, so=%p\n", "ipsec_is_inbound_pkt_valid", __LINE__, "?",
			    int(ifl), int(rtbl), static_cast<void *>(so));
		else
			ipseclog(LOG_ERR, "%s(%d): Socket option not set with the addr=%u.%u.%u.%u, "
			    "ifl=%d, rtbl_idx=%d, so=%p\n", "ipsec_is_inbound_pkt_valid", __LINE__,
			    src[0], src[1], src[2], src[3], int(ifl), int(rtbl),
			    static_cast<void *>(so));
		if (so->so_sainfo != nullptr)
			ipsec_dump_sainfo_tree(so->so_sainfo, af);
		return 0;
	}
	if (n == nullptr)
		return !(flags & SAINFO_IN_USE) || (flags & SAINFO_CLEAR_OK) ? 1 : 0;
	// The peer is bound but the packet came without an SA; SAINFO_CLEAR_OK does not excuse this.
	if (af == AF_INET)
		ipseclog(LOG_ERR, "%s(%d): Packets are sent in clear to a socket with ipsec "
		    "enabled; addr=%u.%u.%u.%u, ifl=%d, rtbl_idx=%d\n",
		    "ipsec_is_inbound_pkt_valid", __LINE__, src[0], src[1], src[2], src[3],
		    int(ifl), int(rtbl));
	else
		ipseclog(LOG_ERR, "%s(%d): Packets are sent in clear to a socket with ipsec "
		    "enabled; ifl=%d, rtbl_idx = %d\n", "ipsec_is_inbound_pkt_valid", __LINE__,
		    int(ifl), int(rtbl));
	return 0;
}

void
ipsec_copy_sainfo(socket *head, socket *so, const sainfo_key *key)
{
	if (head == nullptr || so == nullptr || head->so_sainfo == nullptr ||
	    so->so_sainfo == nullptr)
		return;
	const sainfo *n = find_node(head->so_sainfo, key);
	// A binding the new socket already has for this key is left alone, which also keeps its keys
	// unique.
	if (n == nullptr || find_node(so->so_sainfo, key) != nullptr)
		return;
	sainfo *copy = new_node(&n->key, n->name);
	if (copy == nullptr) {
		ipseclog(LOG_WARNING, "%s(%d): ipsec_dup_sainfo_node failed\n", "ipsec_copy_sainfo",
		    __LINE__);
		return;
	}
	// The copy is the accepted socket's own binding: one delete ends it.
	copy->refcnt = 1;
	add_node(so->so_sainfo, copy);
	// The flags must go with the binding: they mark the table as in use and decide which fields
	// form the key, so a lookup under other flags could miss the copy.
	so->so_sainfo->st_flags = head->so_sainfo->st_flags;
}

// Stores the pointer p itself in a tag of the given type, or removes that tag when p is null. An
// existing tag is left as it is. Null comes back both after a removal and when no tag could be
// allocated, so callers must tell these apart by p.
void *
ipsec_set_aux(mbuf *m, void *p, int type)
{
	if (m == nullptr)
		panic("ipsec_set_aux: NULL mbuf passed");
	m_tag *t = m_tag_find(m, type, nullptr);
	if (p == nullptr) {
		if (t != nullptr)
			m_tag_delete(m, t);
		return nullptr;
	}
	if (t != nullptr)
		return p;
	t = m_tag_alloc(0, type, sizeof p, M_DONTWAIT);
	if (t == nullptr) {
		ipseclog(LOG_ERR, "%s(%d): Unable to allocate memory for mbuf\n", "ipsec_set_aux",
		    __LINE__);
		return nullptr;
	}
	memcpy(t + 1, &p, sizeof p);
	m_tag_prepend(m, t);
	return p;
}

void *
ipsec_get_aux(mbuf *m, int type)
{
	if (m == nullptr)
		panic("No mbuf \n");
	m_tag *t = m_tag_find(m, type, nullptr);
	if (t == nullptr)
		return nullptr;
	void *p;
	memcpy(&p, t + 1, sizeof p);
	return p;
}

int
ipsec_set_so_in_mbuf(mbuf *m, void *sock)
{
	auto *so = static_cast<socket *>(sock);
	// A socket without bindings needs no tag, and this counts as success.
	if (so != nullptr && (so->so_sainfo == nullptr || so->so_sainfo->st_count == 0))
		return 1;
	// Null from a removal is success; null for a real socket means the tag could not be allocated,
	// giving 0.
	return ipsec_set_aux(m, so, IPSEC_TAG_SOCKET) != nullptr || so == nullptr ? 1 : 0;
}

void *
ipsec_get_so_from_mbuf(mbuf *m)
{
	return ipsec_get_aux(m, IPSEC_TAG_SOCKET);
}

namespace {

ipsec_sadb_entry *
sa_of_tag(m_tag *t)
{
	ipsec_sadb_entry *sa;
	memcpy(&sa, t + 1, sizeof sa);
	return sa;
}

void
sa_tag_free(m_tag *t)
{
	// The SA pointer lives inside the tag, so it must be read before the tag is freed.
	ipsec_sadb_release(sa_of_tag(t));
	m_tag_free_default(t);
}

void
sa_tag_copied(m_tag *t)
{
	// A copied tag carries the same pointer and will release it when freed, so it needs a
	// reference of its own.
	ipsec_sadb_hold(sa_of_tag(t));
}

} // namespace

ipsec_sadb_entry *
ipsec_set_sa_in_mbuf(mbuf *m, ipsec_sadb_entry *sa)
{
	// Remembers whether a tag was there before, since a reference is owed only for a newly stored
	// pointer. The null test leaves a null mbuf to the panic in ipsec_set_aux.
	const bool had = m != nullptr && m_tag_find(m, IPSEC_TAG_SA, nullptr) != nullptr;
	void *p = ipsec_set_aux(m, sa, IPSEC_TAG_SA);
	if (p != nullptr && !had) {
		// The record holds its SA until the packet (or its copy) is freed.
		m_tag_set_copy_rule(sa_tag_free, sa_tag_copied);
		ipsec_sadb_hold(sa);
		// Pairs the hold with its release; without this free routine the reference would outlive
		// the packet.
		m_tag_find(m, IPSEC_TAG_SA, nullptr)->free = sa_tag_free;
	}
	return static_cast<ipsec_sadb_entry *>(p);
}

ipsec_sadb_entry *
ipsec_get_sa_from_mbuf(mbuf *m)
{
	return static_cast<ipsec_sadb_entry *>(ipsec_get_aux(m, IPSEC_TAG_SA));
}

void
ipsec_sainfo_attach(void *)
{
	ipsec_hooks.init = tree_init;
	ipsec_hooks.del = tree_delete;
	ipsec_hooks.set = sainfo_set_hook;
}

SYSINIT(ipsec_sainfo_attach, SI_SUB_PSEUDO, SI_ORDER_ANY, ipsec_sainfo_attach, nullptr);

} // namespace kernel
