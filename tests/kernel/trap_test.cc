// Self-tests of the trap paths: user-memory access that faults or points
// at the kernel returns EFAULT; a fault in kernel code gives the fatal
// report and a panic.

#include "selftest.h"
#include "sys/kernel.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "machine/md_var.h"
#include "machine/setjmp.h"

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
	printf("selftest: copyin unmapped %d\n", copyin(user_ptr<const void>::from_addr(0x10000000), buf, 8));
	printf("selftest: copyin kernel %d\n", copyin(user_ptr<const void>::from_addr(0xc0400000), buf, 8));
	printf("selftest: copyout past top %d\n", copyout(buf, user_ptr<void>::from_addr(0xbfbffff9), 8));
	printf("selftest: copyout zero %d\n", copyout(buf, user_ptr<void>::from_addr(0xc0400000), 0));
	printf("selftest: fubyte top %d\n", fubyte(user_ptr<const void>::from_addr(0xbfc00000)));
	printf("selftest: fuword unmapped %ld\n", fuword(user_ptr<const void>::from_addr(0x10000000)));
	printf("selftest: fuword16 top %d\n", fuword16(user_ptr<const void>::from_addr(0xbfbfffff)));
	printf("selftest: suword16 unmapped %d\n", suword16(user_ptr<void>::from_addr(0x10000000), 1));
	printf("selftest: casuptr unmapped %ld\n",
	    long(casuptr(user_ptr<intptr_t>::from_addr(0x10000000), 0, 1)));
	printf("selftest: fuswintr %d\n", fuswintr(user_ptr<const void>::from_raw(buf)));

	struct {
		uintptr_t from;
		size_t max;
	} const strcases[] = {
		{0x10000000, 10},	// unmapped
		{0xbfc00000, 10},	// the top itself
		{0xbfbffffe, 10},	// the limit shrinks to 2, then faults
		{0xc0400000, 10},	// kernel
	};
	for (auto &c : strcases) {
		size_t done = 99;
		int error = copyinstr(user_ptr<const void>::from_addr(c.from), buf, c.max, &done);
		printf("selftest: copyinstr %#x %d done %u\n", unsigned(c.from), error,
		    unsigned(done));
	}
	size_t done = 0;
	int error = copystr("abcdef", buf, 4, &done);
	printf("selftest: copystr long %d done %u\n", error, unsigned(done));
	error = copystr("abc", buf, 4, &done);
	printf("selftest: copystr fits %d done %u %s\n", error, unsigned(done), buf);
}
SYSINIT(copy_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, copy_selftest, nullptr);

// Page zeroing, fills and the kernel's setjmp.
alignas(4096) u_int page[1024];

void
support_selftest(void *)
{
	if (!selftest_enabled("support"))
		return;
	static const int dirty[] = {0, 1, 15, 16, 17, 500, 1023};
	for (int i : dirty)
		page[i] = 0xdead0000 | i;
	i686_pagezero(page);
	int nonzero = 0;
	for (u_int w : page)
		nonzero += w != 0;
	printf("selftest: pagezero left %d\n", nonzero);

	uint16_t words[6] = {};
	fillw(0x0741, words + 1, 4);
	printf("selftest: fillw %x %x %x\n", words[0], words[1], words[4] == 0x0741 && words[5] == 0);

	static _jmp_buf jb;
	static volatile int passes;
	passes = 0;
	int r = setjmp(&jb);
	passes++;
	if (r == 0)
		longjmp(&jb);
	printf("selftest: longjmp returned %d after %d passes\n", r, passes);
}
SYSINIT(support_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, support_selftest, nullptr);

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
