// The IPsec log gate.

#include "netipsec/ipsec_log.h"

#include "sys/stdarg.h"
#include "sys/systm.h"

namespace kernel {

int ipsec_debug = 1;
int ipsec_debug_level = 6;

void
ipseclog(int pri, const char *fmt, ...)
{
	if (ipsec_debug == 0 || ipsec_debug_level < pri)
		return;
	va_list ap;
	va_start(ap, fmt);
	logv(pri, 10, fmt, ap);
	va_end(ap);
}

} // namespace kernel
