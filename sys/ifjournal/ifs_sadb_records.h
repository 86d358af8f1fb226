#pragma once
// Security associations' records in the ifstate queue (type 23). The
// routing socket writes the records and builds their messages
// (netrtsock/rtsock_ipsec_ifstate.h); the peers send them to the backup
// routing engine, reaching the builders only through the hook record
// below, which the routing socket installs.

#include "ifjournal/rtsock_ifstate.h"
#include "sys/types.h"

namespace kernel {

constexpr int IFS_TYPE_SADB = 23;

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
