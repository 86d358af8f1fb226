#pragma once
// Route-table messages (type 1): the builder, the handler, the deletion
// message. Builders append one message chain to the caller's list and
// return 0, or ENOBUFS leaving the list as it was.

#include "idl/rtb_idl.h"
#include "netrtsock/rtsock_rt_msg.h"
#include "sys/mbuf.h"

namespace kernel {

struct rtb;
struct rtcb;

constexpr uint8_t RTS_RTB_TYPE = 1;
constexpr uint8_t RTS_RTB_VERSION = 88;

// rts_rtbmput and rts_rtbdelmput (the deletion message, from the identity
// a detached table's record keeps) are declared with the other builders.

// The handler of type 1: 0 (replies for get, get-next, add-and-get and
// change-and-get on the list) or the request's error.
int rts_rtbmproc(void *message, mbuf **reply, rtcb *cb);

} // namespace kernel
