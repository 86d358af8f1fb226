// Fuzz target of the ELF link loader: the input is a module file, loaded
// through the kernel linker from memory. Whatever it holds, the load must
// fail cleanly or succeed, and an unload must give back every byte.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "../host/kern/link_elf_image.h"
#include "sys/eventhandler.h"
#include "sys/kernel.h"
#include "sys/link_elf.h"
#include "sys/linker_private.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "machine/host_sched.h"

using namespace kernel;

namespace {

// A module's start-up and teardown functions are its own code, which the
// host cannot run: only that the linker hands over none without a
// function is checked.
void
startup_record(const struct sysinit *rec)
{
	if (rec->func == nullptr)
		std::abort();
}

// The same for the handlers of the modules a file registered, which the
// unload calls.
void
quiet_modules(linker_file_t lf)
{
	for (module *m = lf->modules.first(); m != nullptr; m = lf->modules.next(m))
		m->handler = modevent_nop;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_once([] {
		host_kernel_init();
		link_elf_init_kernel(nullptr, nullptr);
		linker_source_open_hook = link_elf_test::open_file;
		linker_startup_run_hook = startup_record;
		eventhandler_init(nullptr);
	});
	link_elf_test::files()["/f/m.ko"] = std::vector<uint8_t>(data, data + size);
	u_int before = malloc_type_mem_used(M_LINKER);
	linker_file_t lf = nullptr;
	if (linker_load_file("/f/m.ko", &lf) == 0 && lf != nullptr) {
		quiet_modules(lf);
		(void)linker_file_unload(lf, LINKER_UNLOAD_FORCE);
	}
	if (malloc_type_mem_used(M_LINKER) != before)
		std::abort();
	return 0;
}
