// ICMP's statistics and settings, and the token bucket both families'
// generated messages draw from: rate tokens a second, at most rate times
// depth held. A zero rate or depth is never kept.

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
// Starts full. The cast makes the product 64 bits wide.
int64_t icmp_tokens = int64_t(ICMP_TOKENRATE_DEFAULT) * ICMP_BUCKETSIZE_DEFAULT;
timeval icmp_timestamp;
// The bucket points at the settings instead of copying them, so a changed rate or depth applies
// from the next message on.
icmp_bucket icmp_bucket4 = {&icmptokenrate, &icmpbucketsize, ICMP_TOKENRATE_DEFAULT,
    ICMP_BUCKETSIZE_DEFAULT, "icmp.tokenrate", "icmp.bucketsize", &icmp_tokens,
    &icmp_timestamp};
// Read through a pointer, so the time source can be replaced. microuptime counts from boot, so
// setting the wall clock does not disturb the refill.
void (*icmp_clock)(timeval *now) = microuptime;

namespace {

// Gives 0 when there is no current thread or process, so the log calls below need no check of
// their own.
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

// A zero setting found on use is put back to its default.
void
restore_zero(int *var, int def, const char *name)
{
	if (*var != 0)
		return;
	*var = def;
	kern_log(0, "%s: proc %d tried to use zero value, set default\n", name, int(cur_pid()));
}

} // namespace

// The handler stores the new value through arg1 and the zero test then reads var, so both must
// name the same integer. A null newptr marks a plain read, which changes nothing. Writing zero
// still returns success, with the default in place.
int
icmp_bucket_sysctl(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req, int *var, int def,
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

// Returns 0 when the message may go, having taken one token, and 1 when it must be dropped. With
// rate 10, depth 5 and 20 tokens held, a call 2.7 s after the stamp counts 2 s, makes 40 and
// leaves 39; after 5 s or more it fills to 50 and leaves 49.
int
icmp_bucket_overrate(icmp_bucket *b, const timeval &now)
{
	int64_t usec = (int64_t(now.tv_sec) - b->stamp->tv_sec) * 1000000 +
	    (int64_t(now.tv_usec) - b->stamp->tv_usec);
	// A clock behind the stamp counts as no time passed.
	int64_t s = usec > 0 ? usec / 1000000 : 0;
	// Both settings are repaired before the arithmetic, since a zero in either would make the
	// capacity zero and refuse every message.
	restore_zero(b->rate, b->rate_default, b->rate_name);
	restore_zero(b->depth, b->depth_default, b->depth_name);
	// Compared unsigned, in 64 bits; a pause of the depth or longer fills
	// the bucket, so a long one cannot wrap.
	const uint64_t rate = uint32_t(*b->rate), secs = uint32_t(*b->depth);
	const uint64_t depth = rate * secs;
	const uint64_t held = uint64_t(*b->tokens < 0 ? 0 : *b->tokens);
	uint64_t tokens = uint64_t(s) >= secs ? depth : held + rate * uint64_t(s);
	// Also trims a balance left over from before the rate or depth was lowered.
	if (tokens > depth)
		tokens = depth;
	*b->tokens = int64_t(tokens);
	// Within the same second the stamp stays put; moving it on every call would keep frequent
	// callers from ever reaching a whole second, and the bucket would never refill.
	if (s > 0)
		*b->stamp = now;
	if (*b->tokens > 0) {
		(*b->tokens)--;
		return 0;
	}
	return 1;
}

int
sctl_tokenrate(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req)
{
	return icmp_bucket_sysctl(oidp, arg1, arg2, req, &icmptokenrate, ICMP_TOKENRATE_DEFAULT,
	    "icmp.tokenrate");
}

int
sctl_bucketsize(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req)
{
	return icmp_bucket_sysctl(oidp, arg1, arg2, req, &icmpbucketsize, ICMP_BUCKETSIZE_DEFAULT,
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
// A handler instead of a plain integer, so that a written zero is replaced at once.
SYSCTL_PROC(_net_inet_icmp, 5, tokenrate, CTLTYPE_INT | CTLFLAG_RW, &icmptokenrate, 0,
    sctl_tokenrate, "I", "");
SYSCTL_PROC(_net_inet_icmp, 4, bucketsize, CTLTYPE_INT | CTLFLAG_RW, &icmpbucketsize, 0,
    sctl_bucketsize, "I", "");

int
icmp_overrate()
{
	timeval now;
	icmp_clock(&now);
	return icmp_bucket_overrate(&icmp_bucket4, now);
}

} // namespace kernel
