#pragma once
// Security associations' records in the ifstate queue (type 23). The
// routing socket writes the records and builds their messages
// (netrtsock/rtsock_ipsec_ifstate.h); the peers send them to the backup
// routing engine, reaching the builders only through the hook record
// below, which the routing socket installs, and open the SAs' channels
// on the forwarding engines.

#include "ifjournal/rtsock_ifstate.h"
#include "net/ipsec/ipsec_sadb.h"
#include "sys/types.h"

namespace kernel {

constexpr int IFS_TYPE_SADB = 23;

// Peers with a channel slot in a record: indexes 0-31.
constexpr int SADB_PEER_SLOTS = 32;

// The deletion snapshot (M_IFSTATE), zeroed, then filled.
struct sadb_del_ident {
	uint32_t spi;
	uint32_t aux_spi;
	uint16_t sa_index;
	uint8_t direction;
	uint8_t proto;
	uint8_t mode;
	uint8_t satype;
	uint16_t dev_index;
	uint8_t fpc;
	uint8_t zero[3];
	uint32_t ifl_index;
	uint8_t src[16];
	uint8_t dst[16];
	char name[32];
};
static_assert(sizeof(sadb_del_ident) == 88);
static_assert(offsetof(sadb_del_ident, dev_index) == 14 && offsetof(sadb_del_ident, fpc) == 16);
static_assert(offsetof(sadb_del_ident, ifl_index) == 20 && offsetof(sadb_del_ident, name) == 56);

// The record of one SA: the routing socket makes and changes it; each
// forwarding-engine peer keeps its own channel slot and mask bit in it,
// written only from that peer's proxy thread.
struct rts_sadb_ifstate {
	rts_ifstate ifs;
	uint16_t channel;		// the SA's channel on the card
	uint8_t unbound;		// peers treat the record as the old binding's delete
	uint8_t channel_open;
	uint16_t peer_channels[SADB_PEER_SLOTS];	// 0xffff: none
	uint32_t peer_mask;
	sadb_del_ident *del_ident;	// none until unbound or deleted
};

// The live SA of a record, or null once it is gone.
inline ipsec_sadb_entry *
rts_sadb_of(rts_ifstate *record)
{
	if (record == nullptr || record->rts_ifs_ptr == nullptr)
		return nullptr;
	return reinterpret_cast<ipsec_sadb_entry *>(reinterpret_cast<char *>(record->rts_ifs_ptr) -
	    offsetof(ipsec_sadb_entry, sadbe_ifstate));
}

// The backup's form of a record: the SA's message in replication form
// (the operation, sequence 0, SPIs in host order, the replication
// information), or a deleted SA's deletion message. With a null buffer
// the length; 0 when the record has neither. Null hooks: no routing
// socket, nothing to build.
struct rts_sadb_re_ops {
	uint32_t (*mput)(int op, rts_ifstate *record, uint8_t *buf);
};
extern const rts_sadb_re_ops *rts_sadb_re_hooks;

} // namespace kernel
