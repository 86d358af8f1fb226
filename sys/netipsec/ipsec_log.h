#pragma once
// The IPsec log gate: a line of syslog priority pri reaches the kernel log
// only while ipsec_debug is set and ipsec_debug_level is at least pri.
// Key bytes never go into a line.

#include "sys/types.h"

namespace kernel {

extern int ipsec_debug;		// net.inet.ipsec.debug
extern int ipsec_debug_level;	// net.inet.ipsec.debug_level

void ipseclog(int pri, const char *fmt, ...) __printflike(2, 3);
// Whether a line of priority pri would reach the log: a per-packet line
// whose text costs a formatting of its own asks first.
bool ipseclog_on(int pri);

} // namespace kernel
