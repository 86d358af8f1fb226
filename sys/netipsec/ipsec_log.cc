// The IPsec log gate.

#include "netipsec/ipsec_log.h"

#include "sys/stdarg.h"
#include "sys/systm.h"

namespace kernel {

// Checks two shared settings on every call and hands a line to logv only if both allow it.
int ipsec_debug = 1;
// At 6, priorities up to LOG_INFO (6) pass and LOG_DEBUG (7) is dropped.
int ipsec_debug_level = 6;

bool
ipseclog_on(int pri)
{
	return ipsec_debug != 0 && ipsec_debug_level >= pri;
}

void
ipseclog(int pri, const char *fmt, ...)
{
	// Returning before va_start leaves no va_end owed.
	if (!ipseclog_on(pri))
		return;
	va_list ap;
	va_start(ap, fmt);
	logv(pri, 10, fmt, ap);
	va_end(ap);
}

} // namespace kernel
