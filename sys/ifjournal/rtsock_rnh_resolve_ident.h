#pragma once
// Resolve interests: an engine that asked to resolve an address through a
// resolve next hop waits for the answer on the host route's hold next hop.
// The hold next hop's ifstate record keeps who asked, through which resolve
// next hop and for which address, until each asker has been answered.

#include "sys/types.h"

namespace kernel {

struct rnh;
struct rt;
struct rts_ifstate_client;
struct rts_rnh_ifstate;

struct rts_rnh_resolve_ident {
	rts_rnh_resolve_ident *next;
	uint32_t index;		// the resolve next hop the question came through
	uint64_t mask;		// the clients still to be answered
	uint16_t plen;		// address length in bits
	uint8_t addr[];		// (plen + 7) / 8 bytes
};

// Records on nh's ifstate record that client (or, with none, every engine
// and PIC client reading next hops) waits for the answer about route's
// address through the resolve next hop of that index. EINVAL when the index
// names no next hop or nh has no record, ENOMEM without memory.
[[nodiscard]] int rts_rnh_resolve_ifstate_attach(rt *route, rnh *nh, uint32_t index,
    rts_ifstate_client *client);
// Unlinks one interest from its record and frees it.
void rts_rnh_resolve_ident_free(rts_rnh_ifstate *record, rts_rnh_resolve_ident *ident);
// Frees every interest of a record (when the record itself goes).
void rts_rnh_resolve_list_free(rts_rnh_ifstate *record);

} // namespace kernel
