#pragma once
// The message handlers the dispatch tables name. Plain handlers take the
// request's mbuf chain, encoded handlers its decoded header (rts_hdr); both
// return 0 when the request is consumed, a positive error number, or -1
// when a reply was attached.

#include "netrtsock/rtsock_var.h"

namespace kernel {

int rts_rtmproc(void *message, mbuf **reply, rtcb *block);	// type 2, encoded
int rts_rtmmproc(void *message, mbuf **reply, rtcb *block);	// type 12, encoded
int rts_ifsmproc(void *message, mbuf **reply, rtcb *block);	// type 47, plain

} // namespace kernel
