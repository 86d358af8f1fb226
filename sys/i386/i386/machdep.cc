// Machine initialisation, as far as the boot path needs it now: take over
// the loader's metadata and environment, size the tunables, start the
// console and map the message buffer.

#include "sys/cons.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/linker.h"
#include "sys/msgbuf.h"
#include "sys/param.h"
#include "sys/systm.h"
#include "machine/bootinfo.h"
#include "machine/cpufunc.h"
#include "machine/md_shutdown.h"
#include "machine/md_var.h"

namespace kernel {



// Until memory sizing places it at the top of physical memory, the message
// buffer lives in the image.
alignas(PAGE_SIZE) static char msgbuf_area[MSGBUF_SIZE];



extern "C" void
init386(uint32_t first)
{
	(void)first;
	bool metadata_missing = false;
	if (bootinfo.bi_modulep != 0) {
		preload_metadata = reinterpret_cast<caddr_t>(bootinfo.bi_modulep + KERNBASE);
		preload_bootstrap_relocate(KERNBASE);
	} else {
		metadata_missing = true;
	}
	if (envmode == 1)
		kern_envp = static_env;
	else if (bootinfo.bi_envp != 0)
		kern_envp = reinterpret_cast<char *>(bootinfo.bi_envp + KERNBASE);

	init_param1();

	cninit();
	if (metadata_missing)
		printf("WARNING: loader(8) metadata is missing!\n");

	msgbufinit(msgbuf_area, sizeof(msgbuf_area));
}

// QEMU's debug-exit port ends the emulator with status (value << 1) | 1;
// on a real board the port decodes nothing and the processor halts.
static constexpr u_int DEBUG_EXIT_PORT = 0xf4;

void
cpu_panic_stop(const char *)
{
	outb(DEBUG_EXIT_PORT, 0x7f);
	halt_forever();
}

} // namespace kernel
