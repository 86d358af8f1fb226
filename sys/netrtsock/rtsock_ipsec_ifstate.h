#pragma once
// Security associations in the ordered change queue (ifstate type 23):
// one record per SA, attached, changed and detached by the SA database
// through the hooks the routing socket installs. A record keeps a
// snapshot of its SA's keys once the SA is unbound or deleted, and
// releases the SA's index only when every client has seen the delete.

#include "ifjournal/ifs_sadb_records.h"
#include "ifjournal/rtsock_ifstate.h"
#include "sys/types.h"

namespace kernel {

struct ipsec_sadb_entry;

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

struct rts_sadb_ifstate {
	rts_ifstate ifs;
	uint16_t channel;		// the SA's channel on the card
	uint8_t unbound;		// peers treat the record as the old binding's delete
	uint8_t channel_open;
	uint16_t peer_channels[SADB_PEER_SLOTS];	// 0xffff: none
	uint32_t peer_mask;
	sadb_del_ident *del_ident;	// none until unbound or deleted
};

constexpr uint32_t RTS_SADB_INFO_LEN = 60;

// The live SA of a record, or null once it is gone.
ipsec_sadb_entry *rts_sadb_of(rts_ifstate *record);

void rts_sadb_ifstate_attach(ipsec_sadb_entry *sa);
void rts_sadb_ifstate_detach(ipsec_sadb_entry *sa);
// Kind bits 1 unbind, 2 channel change.
void rts_sadb_ifstate_change(ipsec_sadb_entry *sa, int kind);
sadb_del_ident *rts_sadb_alloc_del_ident(const ipsec_sadb_entry *sa);
void rts_sadb_replicate_old_encap(rts_sadb_ifstate *record);

extern const rts_ifstate_methods rts_sadb_methods;
void rts_ipsec_ifstate_init(void *);

} // namespace kernel
