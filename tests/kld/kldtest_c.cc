// Test module C: calls a function no file defines, so the kernel linker
// must refuse it.

#include "sys/module.h"
#include "sys/systm.h"

extern "C" int kldtest_nowhere();

namespace kernel {

namespace {

int
kldtest_c_modevent(module_t, int what, void *)
{
	if (what == MOD_LOAD)
		printf("kldtest_c: loaded %d\n", kldtest_nowhere());
	return 0;
}

moduledata_t kldtest_c_mod = {"kldtest_c", kldtest_c_modevent, nullptr};

} // namespace

} // namespace kernel

DECLARE_MODULE(kldtest_c, ::kernel::kldtest_c_mod, ::kernel::SI_SUB_DRIVERS,
    ::kernel::SI_ORDER_ANY);
MODULE_VERSION(kldtest_c, 1);
