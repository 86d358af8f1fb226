// The C library functions Debian's zlib objects refer to. The decoder
// always hands zlib its own allocator, so these serve only the link.

#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {
MALLOC_DECLARE(M_GZIP);
} // namespace kernel

extern "C" {

void *
malloc(size_t size)
{
	return kernel::malloc(size, kernel::M_GZIP, kernel::M_NOWAIT);
}

void
free(void *p)
{
	kernel::free(p, kernel::M_GZIP);
}

} // extern "C"

// Debian's zlib and libmd objects are built with the stack protector,
// which reads its canary at %gs:0x14 (machine/stack_guard.h) and calls
// this when the canary changed.
extern "C" __attribute__((visibility("hidden"))) void
__stack_chk_fail_local()
{
	kernel::panic("stack smashing detected in a library object");
}
