// Self-test of the kernel linker with the test modules preloaded: it lists
// the files and modules, reads what module A published, calls the kld and
// module system calls from kernel mode, and unloads the modules, printing
// the linker's and the modules' memory once they are gone (a boot without
// the modules prints the same figures to compare).

#include "selftest.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/kld_syscalls.h"
#include "sys/linker.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/proc.h"
#include "sys/syscall.h"
#include "sys/sysctl.h"
#include "sys/sysent.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_MODULE);

namespace {

void
print_memory()
{
	printf("selftest: kld memory linker %u module %u\n", malloc_type_mem_used(M_LINKER),
	    malloc_type_mem_used(M_MODULE));
}

void
list_files()
{
	thread *td = curthread;
	kldnext_args na = {0};
	for (int error = kldnext(td, &na); error == 0 && td->td_retval[0] != 0;
	    error = kldnext(td, &na)) {
		linker_file_t lf = linker_find_file_by_id(int(td->td_retval[0]));
		printf("selftest: kld file %s id %d refs %d\n", lf->filename, lf->id, lf->refs);
		for (module_t mod = module_first_of_file(lf); mod != nullptr;
		    mod = module_getfnext(mod))
			printf("selftest: kld module %s in %s\n", mod->name, lf->filename);
		na.fileid = lf->id;
	}
}

void
kld_selftest(void *)
{
	if (!selftest_enabled("kld"))
		return;
	thread *td = curthread;
	list_files();

	int value = 0;
	size_t len = sizeof(value);
	int error = kernel_sysctlbyname(td, "debug.kldtest_a", &value, &len, nullptr, 0,
	    nullptr, 0);
	printf("selftest: kld sysctl debug.kldtest_a %d error %d\n", value, error);
	c_linker_sym_t sym;
	linker_symval_t val;
	if (linker_ddb_lookup("kldtest_a_dev", &sym) == 0 &&
	    linker_ddb_symbol_values(sym, &val) == 0) {
		cdev *dev = *reinterpret_cast<cdev **>(val.value);
		printf("selftest: kld device %s\n", dev != nullptr ? dev->si_name : "none");
	}
	caddr_t fn = linker_file_lookup_symbol(linker_kernel_file, "mi_startup", 0);
	long diff = -1;
	if (linker_ddb_search_symbol(fn + 3, &sym, &diff) == 0 &&
	    linker_ddb_symbol_values(sym, &val) == 0)
		printf("selftest: kld search %s+%ld\n", val.name, diff);

	// The system calls, from kernel mode: user pointers all fault.
	linker_file_t a = linker_find_file_by_name("kldtest_a.ko");
	linker_file_t b = linker_find_file_by_name("kldtest_b.ko");
	auto *unmapped = reinterpret_cast<char *>(0x10000000);
	kldload_args la = {user_ptr<const char>::from_raw(unmapped)};
	printf("selftest: kld kldload bad path %d\n", kldload(td, &la));
	kldfind_args fa = {user_ptr<const char>::from_raw(unmapped)};
	printf("selftest: kld kldfind bad name %d\n", kldfind(td, &fa));
	kldstat_args sa = {a != nullptr ? a->id : 1, user_ptr<void>::from_raw(unmapped)};
	printf("selftest: kld kldstat bad record %d\n", kldstat(td, &sa));
	kldstat_args sn = {999, user_ptr<void>::from_raw(unmapped)};
	printf("selftest: kld kldstat no file %d\n", kldstat(td, &sn));
	kldfirstmod_args fm = {a != nullptr ? a->id : 1};
	error = kldfirstmod(td, &fm);
	module_t first = module_lookupbyid(int(td->td_retval[0]));
	printf("selftest: kld kldfirstmod %d %s\n", error, first != nullptr ? first->name : "none");
	// Through the system-call table, as a user program reaches it.
	kldnext_args tn = {linker_kernel_file->id};
	const struct sysent &se = sysent[SYS_kldnext];
	error = se.sy_call(td, &tn);
	printf("selftest: kld table kldnext %d args %d mpsafe %d next %d\n", error,
	    se.sy_narg & SYF_ARGMASK, (se.sy_narg & SYF_MPSAFE) != 0, int(td->td_retval[0]));
	kldunload_args ua = {linker_kernel_file->id};
	printf("selftest: kld kldunload kernel %d\n", kldunload(td, &ua));
	if (a == nullptr || b == nullptr) {
		// Booted without the modules: the figures to compare with.
		print_memory();
		return;
	}
	// A is held by B: its own user reference goes, but the file stays.
	ua.fileid = a->id;
	printf("selftest: kld kldunload a %d\n", kldunload(td, &ua));
	printf("selftest: kld a still loaded %d\n", linker_find_file_by_name("kldtest_a.ko") != nullptr);
	ua.fileid = b->id;
	printf("selftest: kld kldunload b %d\n", kldunload(td, &ua));
	list_files();
	len = sizeof(value);
	error = kernel_sysctlbyname(td, "debug.kldtest_a", &value, &len, nullptr, 0, nullptr, 0);
	printf("selftest: kld sysctl after unload error %d\n", error);
	print_memory();
}
SYSINIT(kld_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, kld_selftest, nullptr);

// A panic inside module A: its trace must name the module's function and
// the kernel's that called it.
void
kld_panic_selftest(void *)
{
	if (!selftest_enabled("kldpanic"))
		return;
	linker_file_t a = linker_find_file_by_name("kldtest_a.ko");
	caddr_t fn = a != nullptr ? linker_file_lookup_symbol(a, "kldtest_a_panic", 0) : nullptr;
	if (fn == nullptr) {
		printf("selftest: kldpanic no module A\n");
		selftest_exit(false);
	}
	reinterpret_cast<void (*)()>(reinterpret_cast<uintptr_t>(fn))();
	// Not reached; a call in last place would leave this frame off the stack.
	selftest_exit(false);
}
SYSINIT(kld_panic_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, kld_panic_selftest, nullptr);

} // namespace

} // namespace kernel
