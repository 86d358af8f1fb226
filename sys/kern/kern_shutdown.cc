// Panic, as far as the foundation needs it: the message reaches the
// console and the machine stops.

#include "sys/systm.h"
#include "machine/md_shutdown.h"

namespace kernel {

const char *panicstr;
int kdb_active;

static char panic_buf[256];

void
vpanic(const char *fmt, va_list ap)
{
	if (panicstr == nullptr) {
		vsnprintf(panic_buf, sizeof(panic_buf), fmt, ap);
		panicstr = panic_buf;
	}
	printf("panic: %s\n", panic_buf);
	cpu_panic_stop(panic_buf);
}

void
panic(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vpanic(fmt, ap);
}

void
__assert_fail_kernel(const char *exp, const char *file, int line)
{
	panic("Assertion %s (file %s, line %d) failed!", exp, file, line);
}

} // namespace kernel
