#pragma once
// Log lines whose cause comes from outside (a malformed request, a message
// from a peer): each kind is logged at most rts_badmsg_log_pps times a
// second (net.rts_badmsg_log_pps; negative: always, 0: never), however
// many arrive. A kind is one rts_log_limit, zero to start.

#include "sys/time.h"

namespace kernel {

extern int rts_badmsg_log_pps;

struct rts_log_limit {
	timeval last;
	int count;
};

bool rts_log_allowed(rts_log_limit *l);

} // namespace kernel
