/*
 * Checks how a second thread is given its machine state. cpu_set_upcall() copies a template
 * thread's frame and control block and readies the copy for its first switch-in, while
 * cpu_set_upcall_kse() points an existing frame at a user entry function on a given stack. Both
 * threads are plain fixture objects, so the results are read straight from their frames and
 * control blocks.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "sys/proc.h"
#include "sys/sigstack.h"
#include "machine/frame.h"
#include "machine/host_sched.h"
#include "machine/host_uaccess.h"
#include "machine/pcb.h"

extern "C" void fork_trampoline();

namespace kernel {

void fork_return(void *, trapframe *);

namespace {

// A thread's machine state laid out as on its kernel stack: frame, 16
// bytes, control block.
struct md_state {
	trapframe tf;
	char gap[16];
	kernel::pcb cb;
};

struct Upcall : ::testing::Test {
	md_state a{}, b{};
	thread t0{}, t1{};
	void SetUp() override
	{
		host_kernel_init();
		t0.td_pcb = &a.cb;
		t0.td_frame = &a.tf;
		t1.td_pcb = &b.cb;
		t1.td_frame = &b.tf;
	}
};

TEST_F(Upcall, NewThreadResumesWhereTheTemplateStopped)
{
	a.tf.tf_eip = 0x8048000;
	a.tf.tf_eax = 55;
	a.tf.tf_eflags = PSL_I | PSL_C | 0x2;
	a.cb.pcb_cr3 = 0x123000;
	a.cb.pcb_gs = 0x1b;
	a.cb.pcb_flags = PCB_NPXTRAP | PCB_NPXINITDONE | PCB_DBREGS;
	a.cb.pcb_ext = &a;	// never shared with the new thread
	cpu_set_upcall(&t1, &t0);
	EXPECT_EQ(b.tf.tf_eip, 0x8048000);
	EXPECT_EQ(b.tf.tf_eax, 55);
	EXPECT_EQ(b.cb.pcb_cr3, 0x123000u);
	EXPECT_EQ(b.cb.pcb_gs, 0x1bu);
	EXPECT_EQ(b.cb.pcb_flags, uint32_t(PCB_DBREGS)) << "FPU state is not inherited";
	EXPECT_EQ(b.cb.pcb_ext, nullptr);
	EXPECT_EQ(b.cb.pcb_esi, reinterpret_cast<uint32_t>(fork_return));
	EXPECT_EQ(b.cb.pcb_ebx, reinterpret_cast<uint32_t>(&t1));
	EXPECT_EQ(b.cb.pcb_eip, reinterpret_cast<uint32_t>(fork_trampoline));
	EXPECT_EQ(b.cb.pcb_esp, reinterpret_cast<uint32_t>(&b.tf) - 4);
	// The new thread starts as if it held one spin lock: interrupts are off in the control block,
	// and the flags to bring back, with PSL_I set, wait in md_saved_flags with a count of 1.
	EXPECT_EQ(b.cb.pcb_psl, uint32_t(PSL_C | 0x2)) << "interrupts off until fork_exit";
	EXPECT_EQ(t1.td_md.md_spinlock_count, 1);
	EXPECT_EQ(t1.td_md.md_saved_flags, register_t(PSL_I | 0x2));
}

TEST_F(Upcall, KseUpcallStartsOnAnAlignedStackWithTheMailbox)
{
	std::vector<uint8_t> mem(0x2000);
	host_set_user_window(mem.data(), mem.size());
	static const struct {
		uintptr_t sp;
		size_t size;
		int esp;
	} cases[] = {
		{0x1000, 0x1000, 0x1fec},	// 0x1ffc rounds down to 0x1ff0, less 4
		{0x1000, 0x803, 0x17ec},	// 0x17ff rounds down to 0x17f0
	};
	for (auto &c : cases) {
		// A nonzero start value proves that the call clears the frame pointer.
		b.tf.tf_ebp = 99;
		stack_t st = {reinterpret_cast<char *>(c.sp), c.size, 0};
		auto entry = reinterpret_cast<void (*)(void *)>(0x8049000);
		cpu_set_upcall_kse(&t1, entry, reinterpret_cast<void *>(0xabcd), &st);
		EXPECT_EQ(b.tf.tf_esp, c.esp);
		EXPECT_EQ(b.tf.tf_eip, 0x8049000);
		EXPECT_EQ(b.tf.tf_ebp, 0);
		uint32_t word;
		// esp points at the return address slot and the mailbox argument follows it. For the first
		// case that is 0x1fec + 4 = 0x1ff0, so the argument itself is 16-byte aligned.
		std::memcpy(&word, mem.data() + b.tf.tf_esp + 4, 4);
		EXPECT_EQ(word, 0xabcdu);
	}
	host_clear_user_window();
}

} // namespace
} // namespace kernel
