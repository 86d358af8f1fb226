// Self-tests of the trap paths: user-memory access that faults or points
// at the kernel returns EFAULT; a fault in kernel code gives the fatal
// report and a panic.

#include "selftest.h"
#include "sys/kernel.h"
#include "sys/systm.h"
#include "sys/uaccess.h"

namespace kernel {

namespace {

void
copy_selftest(void *)
{
	if (!selftest_enabled("copyin"))
		return;
	char buf[16] = {};
	// Nothing is mapped in the user half yet: the page fault is
	// recovered.
	printf("selftest: copyin unmapped %d\n", copyin(reinterpret_cast<void *>(0x10000000), buf, 8));
	printf("selftest: copyin kernel %d\n", copyin(reinterpret_cast<void *>(0xc0400000), buf, 8));
	printf("selftest: copyout past top %d\n", copyout(buf, reinterpret_cast<void *>(0xbfbffff9), 8));
	printf("selftest: copyout zero %d\n", copyout(buf, reinterpret_cast<void *>(0xc0400000), 0));
	printf("selftest: fubyte top %d\n", fubyte(reinterpret_cast<void *>(0xbfc00000)));
	printf("selftest: fuword unmapped %ld\n", fuword(reinterpret_cast<void *>(0x10000000)));
}
SYSINIT(copy_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, copy_selftest, nullptr);

volatile int zero;
volatile int *volatile wild = reinterpret_cast<int *>(0xbf000000);

void
fault_selftest(void *)
{
	if (selftest_enabled("divide")) {
		printf("selftest: dividing by zero\n");
		u_int q, divisor = zero;
		__asm__ __volatile__("divl %2" : "=a"(q) : "a"(1u), "r"(divisor), "d"(0u));
		printf("selftest: quotient %u\n", q);
	}
	if (selftest_enabled("pagefault")) {
		printf("selftest: touching 0xbf000000\n");
		*wild = 1;
	}
}
SYSINIT(fault_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, fault_selftest, nullptr);

} // namespace

} // namespace kernel
