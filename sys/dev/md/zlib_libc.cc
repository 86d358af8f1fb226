// The C library functions Debian's zlib objects refer to. The decoder
// always hands zlib its own allocator, so these serve only the link.

#include "sys/malloc.h"
#include "sys/systm.h"

#include "machine/sysarch.h"
#include "dev/md/inflate.h"
#include "sys/pcpu.h"

namespace kernel {
MALLOC_DECLARE(M_GZIP);

namespace {
// What a decoding thread's %gs points at: the canary sits at offset 0x14.
alignas(64) u_int zlib_guard[16] = {0, 0, 0, 0, 0, 0x51c0de5a};
} // namespace

void
inflate_thread_init()
{
	(void)cpu_set_user_tls(curthread, zlib_guard);
}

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

// zlib's objects are built with the stack protector, which reads its
// canary at %gs:0x14 and calls this when the canary changed.
extern "C" __attribute__((visibility("hidden"))) void
__stack_chk_fail_local()
{
	kernel::panic("stack smashing detected in zlib");
}
