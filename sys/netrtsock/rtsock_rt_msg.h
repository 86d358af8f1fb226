#pragma once
// Builders of the route-level messages: each appends one unencoded message
// to the message list *chain (rtsock_idl.h) and returns 0, or 55 when the
// message cannot be allocated (the list is left as it was).

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rnh;
struct rt;
struct rtb;
struct rts_ifstate;

// Routes: type 2 (3 with extra data; data's first byte is its length).
int rts_rtmput(int op, uint32_t seq, int af, uint16_t tindex, rt *r, const uint8_t *data,
    int for_backup, mbuf **chain);
int rts_rtmputgeneric(int op, uint32_t seq, int af, uint16_t tindex, rt *r,
    const uint8_t *data, int for_backup, mbuf **chain);
// The deletion message of a route from its ifstate record's identity.
int rts_rtdelmput(rts_ifstate *record, mbuf **chain);

// Route tables (type 1) and next hops (type 10).
int rts_rtbmput(int op, uint32_t seq, rtb *t, int for_backup, mbuf **chain);
int rts_rtbdelmput(rts_ifstate *record, mbuf **chain);
int rts_rnhmputgeneric(int op, uint32_t seq, rnh *nh, int for_backup, mbuf **chain);
int rts_rnhdelmput(rts_ifstate *record, mbuf **chain);

} // namespace kernel
