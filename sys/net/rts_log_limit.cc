// The shared rate of log lines caused from outside.

#include "net/rts_log_limit.h"
#include "sys/sysctl.h"

namespace kernel {

int rts_badmsg_log_pps = 5;
SYSCTL_INT(_net, OID_AUTO, rts_badmsg_log_pps, CTLFLAG_RW, &rts_badmsg_log_pps, 0,
    "Warnings a second about malformed requests and engine messages, of each kind");

bool
rts_log_allowed(rts_log_limit *l)
{
	return ppsratecheck(&l->last, &l->count, rts_badmsg_log_pps) != 0;
}

} // namespace kernel
