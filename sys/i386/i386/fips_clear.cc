// Zeroising memory before a restart: every managed physical page and the
// message buffer, run on the boot-time stack so that no page in use by the
// running thread is cleared under it.

#include "sys/msgbuf.h"
#include "sys/systm.h"
#include "machine/md_shutdown.h"
#include "machine/memsize.h"
#include "machine/pmap.h"
#include "vm/pmap.h"
#include "vm/vm_page.h"

extern "C" char tmpstk[];

namespace kernel {

void
fips_clear_memory()
{
	for (long pn = first_page; pn < Maxmem; pn++) {
		long i = pn - first_page;
		if (i >= vm_page_array_size)
			break;
		vm_page *m = &vm_page_array[i];
		if (m->phys_addr != 0)
			pmap_zero_page(m);
	}
	bzero(msgbufp_kva, MSGBUF_SIZE);
}

void
cpu_on_boot_stack(void (*fn)())
{
	__asm__ __volatile__("movl %0, %%esp; call *%1"
	    : : "r"(tmpstk), "r"(fn) : "memory");
	__builtin_unreachable();
}

} // namespace kernel
