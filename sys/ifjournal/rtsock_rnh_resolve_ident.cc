// Resolve interests on hold next hops' ifstate records.

#include "ifjournal/rtsock_rnh_resolve_ident.h"
#include "ifjournal/ifs_rt_records.h"
#include "ifjournal/rtsock_ifstate.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

// Keeps, on a next hop's ifstate record, a list of the clients waiting for an address to be
// resolved. Attaching merges a repeated question into the entry that has the same index, length
// and address bytes, or pushes a new entry at the head. The two free functions remove one entry or
// drain the list.
int
rts_rnh_resolve_ifstate_attach(rt *route, rnh *nh, uint32_t index, rts_ifstate_client *client)
{
	if (route == nullptr || nh == nullptr || nh->rnh_ifstate == nullptr ||
	    nhid_lookup_idx(index) == nullptr)
		return EINVAL;
	uint64_t mask = 0;
	if (client != nullptr) {
		mask = rts_ifs_bit(client);
	} else {
		for (rts_ifstate_client *c = rts_ifstate_clients; c != nullptr; c = c->next)
			if ((c->rts_ifcl_type == IFSTATE_CLIENT_PFE ||
			    c->rts_ifcl_type == IFSTATE_CLIENT_PIC) &&
			    ((c->interest >> IFS_TYPE_RNH) & 1))
				mask |= rts_ifs_bit(c);
	}
	auto *rec = reinterpret_cast<rts_rnh_ifstate *>(nh->rnh_ifstate);
	// Bits round up to whole bytes: a length of 20 gives 27 / 8 = 3 bytes to compare and store.
	uint32_t n = (route->rt_plen + 7u) / 8u;
	for (rts_rnh_resolve_ident *id = rec->resolves; id != nullptr; id = id->next)
		if (id->index == index && id->plen == route->rt_plen &&
		    memcmp(id->addr, route->rt_key, n) == 0) {
			id->mask |= mask;
			return 0;
		}
	auto *id = static_cast<rts_rnh_resolve_ident *>(malloc(sizeof(rts_rnh_resolve_ident) + n,
	    M_IFSTATE, M_NOWAIT | M_ZERO));
	// The allocation does not wait, so it can fail; nothing has been linked by then.
	if (id == nullptr)
		return ENOMEM;
	id->index = index;
	id->mask = mask;
	id->plen = route->rt_plen;
	memcpy(id->addr, route->rt_key, n);
	id->next = rec->resolves;
	rec->resolves = id;
	return 0;
}

void
rts_rnh_resolve_ident_free(rts_rnh_ifstate *rec, rts_rnh_resolve_ident *ident)
{
	// Walking the link fields rather than the entries lets the head be unlinked like any other
	// entry. An entry that is not on this record's list is left alone.
	for (rts_rnh_resolve_ident **p = &rec->resolves; *p != nullptr; p = &(*p)->next)
		if (*p == ident) {
			*p = ident->next;
			free(ident, M_IFSTATE);
			return;
		}
}

void
rts_rnh_resolve_list_free(rts_rnh_ifstate *rec)
{
	while (rts_rnh_resolve_ident *id = rec->resolves) {
		rec->resolves = id->next;
		free(id, M_IFSTATE);
	}
}

} // namespace kernel
