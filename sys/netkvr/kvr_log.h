#pragma once
// Logging of session replication, gated by net.kvr.loglevel (3 errors,
// 6 information, 7 debugging), and the subsystem's sysctl nodes.

#include "sys/cdefs.h"
#include "sys/sysctl.h"

namespace kernel {

extern int kvr_loglevel;
void kvr_log(int priority, const char *fmt, ...) __printflike(2, 3);

// Lines about input from the other engine or a daemon: at most a few a
// second, so that a bad peer cannot flood the log.
bool kvr_log_refusal_allowed();

SYSCTL_DECL(_net_kvr);
SYSCTL_DECL(_net_kvr_iha);

} // namespace kernel
