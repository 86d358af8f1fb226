// ICMP's statistics and settings, and the token bucket every generated
// message, error or reply, draws from: rate tokens a second, at most
// rate times depth held. A zero rate or depth is never kept.

#include "netinet/icmp/icmp_var.h"

#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

struct icmpstat icmpstat;
int icmpmaskrepl;
int drop_redirect;
int log_redirect;
int icmpbmcastecho = 1;
int icmptokenrate = ICMP_TOKENRATE_DEFAULT;
int icmpbucketsize = ICMP_BUCKETSIZE_DEFAULT;
int32_t icmp_tokens = ICMP_TOKENRATE_DEFAULT * ICMP_BUCKETSIZE_DEFAULT;
timeval icmp_timestamp;
void (*icmp_clock)(timeval *now) = microuptime;

namespace {

pid_t
cur_pid()
{
	return curthread != nullptr && curthread->td_proc != nullptr ? curthread->td_proc->p_pid : 0;
}

const char *
cur_comm()
{
	return curthread != nullptr && curthread->td_proc != nullptr ? curthread->td_proc->p_comm : "";
}

int
sctl_nonzero(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req, int *var, int def,
    const char *name)
{
	int error = sysctl_handle_int(oidp, arg1, arg2, req);
	if (error == 0 && req->newptr != nullptr && *var == 0) {
		*var = def;
		kern_log(0, "%s: proc %d (%s) tried to set to zero, using default\n", name,
		    int(cur_pid()), cur_comm());
	}
	return error;
}

} // namespace

int
sctl_tokenrate(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req)
{
	return sctl_nonzero(oidp, arg1, arg2, req, &icmptokenrate, ICMP_TOKENRATE_DEFAULT,
	    "icmp.tokenrate");
}

int
sctl_bucketsize(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req)
{
	return sctl_nonzero(oidp, arg1, arg2, req, &icmpbucketsize, ICMP_BUCKETSIZE_DEFAULT,
	    "icmp.bucketsize");
}

SYSCTL_DECL(_net_inet_icmp);
SYSCTL_STRUCT(_net_inet_icmp, 2, stats, CTLFLAG_RW, &icmpstat, icmpstat,
    "ICMP statistics (struct icmpstat, netinet/icmp_var)");
SYSCTL_INT(_net_inet_icmp, 1, maskrepl, CTLFLAG_RW, &icmpmaskrepl, 0,
    "Reply to ICMP Address Mask Request packets.");
SYSCTL_INT(_net_inet_icmp, OID_AUTO, drop_redirect, CTLFLAG_RW, &drop_redirect, 0, "");
SYSCTL_INT(_net_inet_icmp, OID_AUTO, log_redirect, CTLFLAG_RW, &log_redirect, 0, "");
SYSCTL_INT(_net_inet_icmp, OID_AUTO, bmcastecho, CTLFLAG_RW, &icmpbmcastecho, 0, "");
SYSCTL_PROC(_net_inet_icmp, 5, tokenrate, CTLTYPE_INT | CTLFLAG_RW, &icmptokenrate, 0,
    sctl_tokenrate, "I", "");
SYSCTL_PROC(_net_inet_icmp, 4, bucketsize, CTLTYPE_INT | CTLFLAG_RW, &icmpbucketsize, 0,
    sctl_bucketsize, "I", "");

int
icmp_overrate()
{
	timeval now;
	icmp_clock(&now);
	int64_t usec = (int64_t(now.tv_sec) - icmp_timestamp.tv_sec) * 1000000 +
	    (int64_t(now.tv_usec) - icmp_timestamp.tv_usec);
	int64_t s = usec > 0 ? usec / 1000000 : 0;
	if (icmptokenrate == 0) {
		icmptokenrate = ICMP_TOKENRATE_DEFAULT;
		kern_log(0, "icmp.tokenrate: proc %d tried to use zero value, set default\n",
		    int(cur_pid()));
	}
	if (icmpbucketsize == 0) {
		icmpbucketsize = ICMP_BUCKETSIZE_DEFAULT;
		kern_log(0, "icmp.bucketsize: proc %d tried to use zero value, set default\n",
		    int(cur_pid()));
	}
	// Compared unsigned, in 64 bits so a long pause cannot wrap.
	uint64_t depth = uint64_t(uint32_t(icmptokenrate)) * uint32_t(icmpbucketsize);
	uint64_t tokens = uint64_t(uint32_t(icmp_tokens < 0 ? 0 : icmp_tokens)) +
	    uint64_t(uint32_t(icmptokenrate)) * uint64_t(s);
	if (tokens > depth)
		tokens = depth;
	icmp_tokens = int32_t(tokens > 0x7fffffff ? 0x7fffffff : tokens);
	if (s > 0)
		icmp_timestamp = now;
	if (icmp_tokens > 0) {
		icmp_tokens--;
		return 0;
	}
	return 1;
}

} // namespace kernel
