// Test module A: provides "kldtest_a" version 1, publishes the sysctl
// debug.kldtest_a and the device "kldtest", offers a function that module
// B calls and one that panics, for the traces that must name it.

#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/module.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

namespace {

int loads;
// Relative relocations: a table of pointers to the module's own data.
int answer = 42;
int *const answers[] = {&answer, &loads};

int
kldtest_read(cdev *, uio *, int)
{
	return 0;
}

cdevsw kldtest_cdevsw = {};

} // namespace

} // namespace kernel

extern "C" ::kernel::cdev *kldtest_a_dev;
::kernel::cdev *kldtest_a_dev;

// Called by module B through the kernel linker's symbol resolution.
extern "C" int
kldtest_a_answer()
{
	return *::kernel::answers[0];
}

// Called by the kernel's self-test: a panic with this module's function
// on the stack.
extern "C" [[noreturn]] void
kldtest_a_panic()
{
	::kernel::panic("kldtest_a panic %d", *::kernel::answers[0]);
}

SYSCTL_INT(_debug, ::kernel::OID_AUTO, kldtest_a, ::kernel::CTLFLAG_RD, &::kernel::answer, 0,
    "kernel linker test module A");

namespace kernel {

namespace {

int
kldtest_a_modevent(module_t, int what, void *)
{
	switch (what) {
	case MOD_LOAD:
		loads++;
		kldtest_cdevsw.d_version = D_VERSION;
		kldtest_cdevsw.d_name = "kldtest";
		kldtest_cdevsw.d_read = kldtest_read;
		kldtest_a_dev = make_dev(&kldtest_cdevsw, 0, 0, 0, 0600, "kldtest");
		printf("kldtest_a: loaded, device %s\n", kldtest_a_dev->si_name);
		return 0;
	case MOD_UNLOAD:
		destroy_dev(kldtest_a_dev);
		kldtest_a_dev = nullptr;
		printf("kldtest_a: unloaded\n");
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

moduledata_t kldtest_a_mod = {"kldtest_a", kldtest_a_modevent, nullptr};

} // namespace

} // namespace kernel

DECLARE_MODULE(kldtest_a, ::kernel::kldtest_a_mod, ::kernel::SI_SUB_DRIVERS,
    ::kernel::SI_ORDER_ANY);
MODULE_VERSION(kldtest_a, 1);
