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

constexpr uint32_t RTS_SADB_INFO_LEN = 60;

void rts_sadb_ifstate_attach(ipsec_sadb_entry *sa);
void rts_sadb_ifstate_detach(ipsec_sadb_entry *sa);
// Kind bits 1 unbind, 2 channel change.
void rts_sadb_ifstate_change(ipsec_sadb_entry *sa, int kind);
sadb_del_ident *rts_sadb_alloc_del_ident(const ipsec_sadb_entry *sa);
void rts_sadb_replicate_old_encap(rts_sadb_ifstate *record);

extern const rts_ifstate_methods rts_sadb_methods;
void rts_ipsec_ifstate_init(void *);

} // namespace kernel
