#pragma once
// The IPsec log gate: a line of syslog priority pri reaches the kernel log
// only while ipsec_debug is set and ipsec_debug_level is at least pri.
// Key bytes never go into a line.

#include "sys/types.h"

namespace kernel {

extern int ipsec_debug;		// net.inet.ipsec.debug
extern int ipsec_debug_level;	// net.inet.ipsec.debug_level

void ipseclog(int pri, const char *fmt, ...) __printflike(2, 3);

} // namespace kernel
