#pragma once
// The class-of-service fabric queue statistics request (type 33,
// encoded): one (FPC, FPC, PFE) entry of the cache, refreshed from the
// engines when it is more than a second old.

#include "sys/types.h"

namespace kernel {

struct cos_fqstats_block;
struct mbuf;
struct rtcb;

// The reply: a type-33 message of one block at the tail of the list; 0 or
// ENOBUFS (nothing appended).
[[nodiscard]] int rts_cosfqstatsmput(int op, uint32_t seq, uint8_t a, uint8_t b, uint8_t pfe,
    const cos_fqstats_block *block, mbuf **list);
int rts_cosfqstatsmproc(void *message, mbuf **reply, rtcb *cb);

} // namespace kernel
