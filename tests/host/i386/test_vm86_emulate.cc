/*
 * Feeds single privileged instructions to vm86_emulate() and checks the registers, the real-mode
 * stack and the virtual interrupt flag afterwards. Each test writes code bytes at CS:IP with
 * code(), sets up stack and flags, then calls the emulator on the frame. The result is 0 when the
 * instruction was handled and otherwise a signal number: 5 for tracing, 9 to kill, 10 for a bus
 * error. Without processor extensions the virtual flags live in the control block extension,
 * reached through vflags(); with them they are in the frame's own flags.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

#include "sys/cons.h"
#include "sys/pcpu.h"
#include "sys/systm.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "machine/host_uaccess.h"
#include "machine/pcb.h"
#include "machine/pcpu.h"
#include "machine/vm86.h"

namespace kernel {
namespace {

constexpr u_short CS = 0x1000, IP = 0x0010, SS = 0x2000, SP = 0x0100;

// A real-mode megabyte behind the user-memory routines, and a control
// block extension for the current thread.
struct Vm86Emulate : ::testing::Test {
	// The highest real-mode address, 0xffff:0xffff, is 0x10ffef, so this size covers all segment
	// and offset pairs.
	std::vector<uint8_t> mem = std::vector<uint8_t>(0x110000);
	pcb_ext ext{};
	char intmap[32] = {};
	pcb *saved_pcb = nullptr;
	vm86frame f{};

	void SetUp() override
	{
		host_kernel_init();
		host_set_user_window(mem.data(), mem.size());
		saved_pcb = PCPU_GET(curpcb);
		saved_pcb->pcb_ext = &ext;
		ext.ext_vm86.vm86_intmap = intmap;
		f.vf_cs = CS;
		f.vf_ip = IP;
		f.vf_ss = SS;
		f.vf_sp = SP;
		f.vf_eflags = PSL_VM | PSL_I | 0x2;
	}
	void TearDown() override
	{
		// The extension is a member of the fixture, so the thread's control block must not keep
		// pointing at it.
		saved_pcb->pcb_ext = nullptr;
		host_clear_user_window();
	}
	void code(std::initializer_list<uint8_t> bytes)
	{
		std::copy(bytes.begin(), bytes.end(), &mem[CS * 16 + IP]);
	}
	uint16_t stack16(int i) const
	{
		// The cast wraps the offset at 64 KiB, as a 16-bit stack pointer does, before the segment
		// base is added.
		uint32_t a = SS * 16 + u_short(f.vf_sp + 2 * i);
		return uint16_t(mem[a] | mem[a + 1] << 8);
	}
	void push_word(uint16_t v)
	{
		f.vf_sp -= 2;
		uint32_t a = SS * 16 + f.vf_sp;
		mem[a] = v & 0xff;
		mem[a + 1] = v >> 8;
	}
	uint32_t &vflags() { return ext.ext_vm86.vm86_eflags; }
};

TEST_F(Vm86Emulate, IntPushesFlagsCsAndReturnAddressAndJumpsThroughTheVector)
{
	code({INTn, 0x10});
	// Vector 0x10 lies at 0x10 * 4 = 0x40, offset first and then segment, low byte first:
	// f000:1234.
	mem[0x40] = 0x34; mem[0x41] = 0x12; mem[0x42] = 0x00; mem[0x43] = 0xf0;
	vflags() = PSL_VIF;
	f.vf_eflags |= PSL_T;
	EXPECT_EQ(vm86_emulate(&f), 5);	// the trap flag was set when it ran
	EXPECT_EQ(f.vf_cs, 0xf000);
	EXPECT_EQ(f.vf_ip, 0x1234);
	EXPECT_EQ(f.vf_sp, SP - 6);
	EXPECT_EQ(stack16(0), IP + 2);
	EXPECT_EQ(stack16(1), CS);
	// The pushed interrupt flag mirrors the virtual one, which was on, and the privilege field
	// reads as 3.
	EXPECT_EQ(stack16(2) & (PSL_I | PSL_IOPL), PSL_I | PSL_IOPL);
	EXPECT_FALSE(f.vf_eflags & PSL_T);
	EXPECT_FALSE(vflags() & PSL_VIF);
}

TEST_F(Vm86Emulate, RedirectedInterruptIsLeftToTheProcess)
{
	code({INTn, 0x21});
	// One bit per interrupt: 0x21 is bit 1 of byte 4.
	intmap[0x21 >> 3] = 1 << (0x21 & 7);
	EXPECT_EQ(vm86_emulate(&f), 10);
	EXPECT_EQ(f.vf_ip, IP);
	EXPECT_EQ(f.vf_sp, SP);
}

TEST_F(Vm86Emulate, PopfFollowsThePoppedInterruptFlag)
{
	struct {
		uint16_t popped;
		bool pending;
		int result;
		bool vif;
	} const cases[] = {
		{PSL_I, true, 10, true},	// virtual interrupts on, one pending
		{PSL_I, false, 0, true},
		{0, true, 0, false},
	};
	for (auto &c : cases) {
		// Resets the registers for each case. Memory and the extension carry over, so the code,
		// stack word and virtual flags are written again below.
		SetUp();
		code({POPF});
		push_word(c.popped);
		vflags() = c.pending ? PSL_VIP : 0;
		EXPECT_EQ(vm86_emulate(&f), c.result) << c.popped;
		EXPECT_EQ(bool(vflags() & PSL_VIF), c.vif);
		EXPECT_EQ(f.vf_ip, IP + 1);
		EXPECT_EQ(f.vf_sp, SP);
	}
}

TEST_F(Vm86Emulate, CliStiAndPushfWithoutExtensions)
{
	code({CLI});
	vflags() = PSL_VIF;
	EXPECT_EQ(vm86_emulate(&f), 0);
	EXPECT_FALSE(vflags() & PSL_VIF);
	EXPECT_EQ(f.vf_ip, IP + 1);

	code({ADDRESS_SIZE_PREFIX, PUSHF});
	f.vf_ip = IP;
	EXPECT_EQ(vm86_emulate(&f), 0);
	EXPECT_EQ(f.vf_ip, IP + 2);
	EXPECT_EQ(stack16(0) & PSL_I, 0);	// virtual interrupts are off

	code({STI});
	f.vf_ip = IP;
	vflags() |= PSL_VIP;
	// The instruction has completed, with the virtual flag on; 10 reports the interrupt that was
	// waiting for it.
	EXPECT_EQ(vm86_emulate(&f), 10);
	EXPECT_TRUE(vflags() & PSL_VIF);
}

TEST_F(Vm86Emulate, ThirtyTwoBitForms)
{
	code({OPERAND_SIZE_PREFIX, PUSHF});
	vflags() = PSL_VIF;
	EXPECT_EQ(vm86_emulate(&f), 0);
	EXPECT_EQ(f.vf_sp, SP - 4);
	EXPECT_EQ(f.vf_ip, IP + 2);
	EXPECT_EQ(stack16(0) & (PSL_I | PSL_IOPL), PSL_I | PSL_IOPL);

	code({OPERAND_SIZE_PREFIX, CLI});
	f.vf_ip = IP;
	EXPECT_EQ(vm86_emulate(&f), 10);
}

TEST_F(Vm86Emulate, IretPopsIpCsAndFlags)
{
	code({IRET});
	// Pushed in the reverse of the order in which IRET pops them.
	push_word(PSL_I | 0x1);	// flags
	push_word(0x3000);	// cs
	push_word(0x0044);	// ip
	EXPECT_EQ(vm86_emulate(&f), 0);
	EXPECT_EQ(f.vf_cs, 0x3000);
	EXPECT_EQ(f.vf_ip, 0x0044);
	EXPECT_EQ(f.vf_sp, SP);
	// A 16-bit IRET replaces the low half of the flags, so PSL_VM in the high half survives.
	EXPECT_EQ(f.vf_eflags & 0xffff, PSL_I | 0x1);
	EXPECT_TRUE(f.vf_eflags & PSL_VM);
	EXPECT_TRUE(vflags() & PSL_VIF);
}

TEST_F(Vm86Emulate, WithExtensionsTheProcessorKeepsTheVirtualFlag)
{
	ext.ext_vm86.vm86_has_vme = 1;
	cninit();
	host_console_clear();

	code({STI});	// nothing pending: the process is killed
	EXPECT_EQ(vm86_emulate(&f), 9);
	EXPECT_TRUE(f.vf_eflags & PSL_VIF);
	EXPECT_EQ(std::string(host_console_text()), "fatal sti\n");

	code({OPERAND_SIZE_PREFIX, POPF});	// always 0, even when tracing
	f.vf_ip = IP;
	f.vf_eflags |= PSL_T | PSL_VIP;
	// The 32-bit form pops four bytes, hence two words. The popped interrupt flag is clear, so the
	// virtual flag goes off and the pending interrupt is not reported.
	push_word(0);
	push_word(0);
	EXPECT_EQ(vm86_emulate(&f), 0);
	EXPECT_FALSE(f.vf_eflags & PSL_VIF);
	EXPECT_EQ(f.vf_ip, IP + 2);

	// The redirection bit for 0x10 is clear, yet with extensions the emulator still declines the
	// instruction.
	code({INTn, 0x10});
	f.vf_ip = IP;
	EXPECT_EQ(vm86_emulate(&f), 10);
	ext.ext_vm86.vm86_has_vme = 0;
}

TEST_F(Vm86Emulate, WithoutAnExtensionNothingIsEmulated)
{
	saved_pcb->pcb_ext = nullptr;
	code({CLI});
	EXPECT_EQ(vm86_emulate(&f), 10);
	EXPECT_EQ(f.vf_ip, IP);
}

} // namespace
} // namespace kernel
