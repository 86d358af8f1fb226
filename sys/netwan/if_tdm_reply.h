#pragma once
// What the replies of the time-division media's statistics rounds share:
// the waiting request a reply names, and the length check before any of
// its bytes are read.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct ipc_msg_hdr;
struct pfestat_req;

// The request whose id (big-endian, at id; the relay identifier follows)
// the reply names, when it still waits for this engine; else null, with
// "<fn>: Could not get req for id=..." traced.
pfestat_req *if_tdm_reply_request(ifd *d, ipc_msg_hdr *msg, uint8_t *id, uint32_t index,
    const char *fn);
// Whether the reply holds need payload bytes; a shorter one is counted
// and logged.
bool if_tdm_reply_long_enough(const ipc_msg_hdr *msg, uint32_t need);

} // namespace kernel
