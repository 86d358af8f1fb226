/*
 * Checks how a thread's registers are read and replaced from outside: general registers through a
 * trapframe owned by the test, debug registers through the pcb. Values set by one call are read
 * back by another or in the frame itself, and refused values must leave the old ones in place.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "sig_fixture.h"
#include "sys/errno.h"
#include "machine/frame.h"
#include "machine/pcb.h"
#include "machine/reg.h"

namespace kernel {
namespace {

class PtraceRegs : public SigTest {
protected:
	void SetUp() override
	{
		SigTest::SetUp();
		saved_frame = thread0.td_frame;
		thread0.td_frame = &f;
		f = {};
		f.tf_eip = 0x1234;
		f.tf_eflags = int(PSL_I | 0x2);
		f.tf_cs = 0x33;
		f.tf_trapno = 14;
		saved_pcb = *thread0.td_pcb;
	}
	void TearDown() override
	{
		*thread0.td_pcb = saved_pcb;
		thread0.td_frame = saved_frame;
		SigTest::TearDown();
	}
	trapframe f;
	trapframe *saved_frame = nullptr;
	pcb saved_pcb;
};

TEST_F(PtraceRegs, GeneralRegistersRoundTripAndPrivilegeIsRefused)
{
	reg r = {};
	r.r_trapno = 77;	// left alone by fill
	ASSERT_EQ(fill_regs(&thread0, &r), 0);
	EXPECT_EQ(r.r_eip, 0x1234u);
	EXPECT_EQ(r.r_trapno, 77u);
	r.r_eip = 0x5678;
	r.r_eflags |= PSL_T | PSL_C;	// the tracer may step and set carry
	EXPECT_EQ(set_regs(&thread0, &r), 0);
	EXPECT_EQ(f.tf_eip, 0x5678);
	EXPECT_EQ(f.tf_trapno, 14);
	struct {
		uint32_t eflags_or, cs;
	} bad[] = {{PSL_IOPL, 0x33}, {PSL_RF, 0x33}, {PSL_VM, 0x33}, {0, 0x08}};
	for (auto b : bad) {
		reg x = r;
		x.r_eflags |= b.eflags_or;
		x.r_cs = b.cs;
		// A marker: if a refused call had already copied registers, the frame would hold 0x9999
		// instead of 0x5678.
		x.r_eip = 0x9999;
		EXPECT_EQ(set_regs(&thread0, &x), EINVAL);
		EXPECT_EQ(f.tf_eip, 0x5678);
	}
	EXPECT_EQ(ptrace_clear_single_step(&thread0), 0);
	EXPECT_EQ(f.tf_eflags & int(PSL_T), 0);
	EXPECT_EQ(ptrace_single_step(&thread0), 0);
	EXPECT_NE(f.tf_eflags & int(PSL_T), 0);
	EXPECT_EQ(ptrace_set_pc(&thread0, 0x4000), 0);
	EXPECT_EQ(f.tf_eip, 0x4000);
}

TEST_F(PtraceRegs, DebugRegistersWatchOnlyUserMemory)
{
	// In dr7 the low two bits enable slot 0, and from bit 16 up each slot has two bits of access
	// kind and two of length. The value 2 << 30 therefore falls in slot 3's length, and is refused
	// though only slot 0 is enabled.
	struct {
		uint32_t addr, dr7;
		int error;
	} cases[] = {
		{0xbfc00000, 0x1, EINVAL},		// enabled above user memory
		{0xbfc00000, 0x0, 0},			// disabled: accepted
		{0xbfbfffff, 0x2, 0},
		{0x1000, 0x1 | (2u << 16), EINVAL},	// undefined access kind
		{0x1000, 0x1 | (2u << 30), EINVAL},
		{0x1000, 0x1 | (1u << 16) | (3u << 18), 0},
	};
	for (auto c : cases) {
		SCOPED_TRACE(c.dr7);
		// An accepted case leaves the flag and address set, which would make the next refused one
		// look accepted.
		thread0.td_pcb->pcb_flags &= ~PCB_DBREGS;
		thread0.td_pcb->pcb_dr0 = 0;
		dbreg d = {};
		d.dr[0] = c.addr;
		d.dr[7] = c.dr7;
		EXPECT_EQ(set_dbregs(&thread0, &d), c.error);
		EXPECT_EQ((thread0.td_pcb->pcb_flags & PCB_DBREGS) != 0, c.error == 0);
		dbreg back = {};
		ASSERT_EQ(fill_dbregs(&thread0, &back), 0);
		EXPECT_EQ(back.dr[0], c.error == 0 ? c.addr : 0u);
	}
}

TEST_F(PtraceRegs, TrapInformationCarriesTheErrorSlot)
{
	f.tf_err = 0xdead;
	siginfo_u si;
	// Filled with ones so that the zero expected in si_errno must have been written.
	std::memset(&si, 0xff, sizeof(si));
	cpu_thread_siginfo(SIGNO_SEGV, 12, &si);
	EXPECT_EQ(si.si_signo, SIGNO_SEGV);
	EXPECT_EQ(si.si_code, 12);
	EXPECT_EQ(si.si_fault_addr, 0xdeadu);
	EXPECT_EQ(si.si_errno, 0);
}

} // namespace
} // namespace kernel
