// Self-test of the loader hand-over: prints what the kernel received, the
// boot information, the environment and every preloaded file, so that the
// system tests can compare it with what they gave the loader.

#include "selftest.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/linker.h"
#include "sys/reboot.h"
#include "sys/systm.h"
#include "machine/bootinfo.h"

namespace kernel {

static void
preload_report(void *)
{
	if (!selftest_enabled("preload"))
		return;
	printf("selftest: preload kernelname %s\n", kernelname);
	printf("selftest: preload boothowto %#x\n", boothowto);
	printf("selftest: preload symbols %s\n",
	    bootinfo.bi_esymtab > bootinfo.bi_symtab ? "yes" : "no");
	for (char *cp = kern_envp; cp != nullptr; cp = kernenv_next(cp))
		printf("selftest: preload env %s\n", cp);
	for (caddr_t mod = preload_search_next_name(nullptr); mod != nullptr;
	    mod = preload_search_next_name(mod)) {
		const char *name = mod + 8;
		auto *type = preload_search_info(mod, MODINFO_TYPE);
		auto *addr = reinterpret_cast<vm_offset_t *>(preload_search_info(mod, MODINFO_ADDR));
		auto *size = reinterpret_cast<size_t *>(preload_search_info(mod, MODINFO_SIZE));
		uint32_t sum = 0;
		if (addr != nullptr && size != nullptr && type != nullptr &&
		    strcmp(type, "elf kernel") != 0) {
			// Files placed after the kernel: a checksum of their bytes.
			auto *p = reinterpret_cast<const uint8_t *>(*addr);
			for (size_t i = 0; i < *size; i++)
				sum = sum * 31 + p[i];
		}
		printf("selftest: preload file %s type %s addr %#x size %u sum %#x\n", name,
		    type ? type : "(none)", addr ? *addr : 0, size ? unsigned(*size) : 0, sum);
	}
}
SYSINIT(preload_report, SI_SUB_SETTINGS, SI_ORDER_FIRST, preload_report, nullptr);

} // namespace kernel
