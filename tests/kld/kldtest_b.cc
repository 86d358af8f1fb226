// Test module B: depends on "kldtest_a" and calls into it when loaded.

#include "sys/errno.h"
#include "sys/module.h"
#include "sys/systm.h"

extern "C" int kldtest_a_answer();

namespace kernel {

namespace {

int
kldtest_b_modevent(module_t, int what, void *)
{
	switch (what) {
	case MOD_LOAD:
		printf("kldtest_b: loaded, a answers %d\n", kldtest_a_answer());
		return 0;
	case MOD_UNLOAD:
		printf("kldtest_b: unloaded\n");
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

moduledata_t kldtest_b_mod = {"kldtest_b", kldtest_b_modevent, nullptr};

} // namespace

} // namespace kernel

DECLARE_MODULE(kldtest_b, ::kernel::kldtest_b_mod, ::kernel::SI_SUB_DRIVERS,
    ::kernel::SI_ORDER_ANY);
MODULE_VERSION(kldtest_b, 1);
MODULE_DEPEND(kldtest_b, kldtest_a, 1, 1, 1);
