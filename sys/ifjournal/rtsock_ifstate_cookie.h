#pragma once
// Opaque identifiers of ifstate records for the peers that name a record
// back: the backup routing engine acknowledges the records it was sent by
// their cookie, the engines their commit proposal. A record's address
// never leaves the kernel; a cookie names one record until it is freed.
//
// The table has no lock of its own: its users run under the network Giant
// lock, as the queue's do.

#include "sys/types.h"

namespace kernel {

struct rts_ifstate;

// The record's cookie, made on its first use: never 0, unless memory is
// short (then nothing is named and an acknowledgement of 0 is ignored).
uint32_t rts_ifstate_cookie(rts_ifstate *record);
// The record a cookie names, or null.
rts_ifstate *rts_ifstate_cookie_lookup(uint32_t cookie);
// Forgets the record's cookie (the record is being freed).
void rts_ifstate_cookie_forget(rts_ifstate *record);
// The records named now (host tests).
uint32_t rts_ifstate_cookie_count();

} // namespace kernel
