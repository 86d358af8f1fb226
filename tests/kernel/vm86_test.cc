// Self-test of kernel BIOS calls: base memory from INT 0x12, and the
// refusal of an interrupt number that does not exist.

#include "selftest.h"
#include "sys/kernel.h"
#include "sys/systm.h"
#include "machine/vm86.h"

namespace kernel {

namespace {

void
vm86_selftest(void *)
{
	if (!selftest_enabled("vm86"))
		return;
	vm86frame vmf = {};
	int r = vm86_intcall(0x12, &vmf);
	printf("selftest: vm86 int12 %d ax %d\n", r, vmf.vf_eax & 0xffff);
	vm86frame bad = {};
	printf("selftest: vm86 int256 %d\n", vm86_intcall(256, &bad));
	vm86context vmc = {};
	vm_offset_t kva = vm86_addpage(&vmc, 1, 0xc0001000);
	u_short seg = 0, off = 0;
	int found = vm86_getptr(&vmc, kva + 0x123, &seg, &off);
	printf("selftest: vm86 getptr %d %#x:%#x\n", found, seg, off);
}
SYSINIT(vm86_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, vm86_selftest, nullptr);

} // namespace

} // namespace kernel
