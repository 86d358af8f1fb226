// kvr_log and the net.kvr tree.

#include "netkvr/kvr_log.h"

#include "sys/stdarg.h"

#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

// Passes a log line on when its priority number is no greater than the current level, and rations
// the lines about refused input. At the starting level, LOG_ERR, information and debugging lines
// are dropped.
int kvr_loglevel = LOG_ERR;

SYSCTL_NODE(_net, OID_AUTO, kvr, CTLFLAG_RW, nullptr, "KVR subsystem");
SYSCTL_NODE(_net_kvr, OID_AUTO, iha, CTLFLAG_RW, nullptr, "IHA subsystem");

namespace {

int
sysctl_kvr_loglevel(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int v = kvr_loglevel;
	int error = sysctl_handle_int(oidp, &v, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	// LOG_ERR is the lowest level accepted, so errors cannot be switched off here.
	if (v < LOG_ERR || v > LOG_DEBUG)
		return EINVAL;
	kvr_loglevel = v;
	return 0;
}

constexpr int KVR_REFUSALS_PER_SECOND = 5;
// No uptime equals -1, so the first call starts a fresh count.
int32_t refusal_second = -1;
int refusal_count;

} // namespace

SYSCTL_PROC(_net_kvr, OID_AUTO, loglevel, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_kvr_loglevel, "I", "Logging level for debugging socket replication");

void
kvr_log(int priority, const char *fmt, ...)
{
	if (priority > kvr_loglevel)
		return;
	va_list ap;
	va_start(ap, fmt);
	logv(priority, 10, fmt, ap);
	va_end(ap);
}

bool
kvr_log_refusal_allowed()
{
	if (refusal_second != time_uptime) {
		refusal_second = time_uptime;
		refusal_count = 0;
	}
	// The count runs from 0, so the first five calls in a second get true and the sixth gets
	// false.
	return refusal_count++ < KVR_REFUSALS_PER_SECOND;
}

} // namespace kernel
