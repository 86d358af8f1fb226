#pragma once
// The routing-socket handlers of the class-of-service messages (types 31,
// 32, 34 to 39, 55 and 71): 0 done, -1 a reply in the reply slot, or the
// error returned to the requester.

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rtcb;

int rts_cosinfomproc(void *msg, mbuf **reply, rtcb *cb);
int rts_cosfabricmproc(void *msg, mbuf **reply, rtcb *cb);
int rts_cosclassmproc(void *msg, mbuf **reply, rtcb *cb);
int rts_cospolicymproc(void *msg, mbuf **reply, rtcb *cb);
int rts_cosredmproc(void *msg, mbuf **reply, rtcb *cb);
int rts_cosrewrtmproc(void *msg, mbuf **reply, rtcb *cb);
int rts_cospolicermproc(void *msg, mbuf **reply, rtcb *cb);
int rts_cosshapermproc(void *msg, mbuf **reply, rtcb *cb);
int rts_cosglobalmproc(void *msg, mbuf **reply, rtcb *cb);
int rts_cosfragmapmproc(void *msg, mbuf **reply, rtcb *cb);
// The engines' capability answer to the socket that asked (type 31, op 4).
int rts_cosinfom_reply(rtcb *cb, uint32_t seq, uint32_t value);
// A socket that goes is never answered.
void rts_cos_socket_gone(rtcb *cb);

} // namespace kernel
