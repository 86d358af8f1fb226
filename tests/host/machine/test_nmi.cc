// NMI decoding from the motherboard's status ports, and the frame a
// signal saves.

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "sys/cons.h"
#include "sys/proc.h"
#include "machine/cpufunc.h"
#include "machine/frame.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "machine/trap.h"

namespace kernel {
namespace {

// What the fake motherboard returns for reads of 0x61 and 0x461; the test sets both before each
// decode.
u_char port61, port461;
std::vector<u_char> writes61;

// Reads of other ports give 0xff. Writes to 0x61 are recorded without changing port61, so the
// latch bits stay as the case set them.
const host_port_handler nmi_ports = {
	[](u_int port, int) -> u_int { return port == 0x61 ? port61 : port == 0x461 ? port461 : 0xff; },
	[](u_int port, u_int data, int) {
		if (port == 0x61)
			writes61.push_back(u_char(data));
	},
};

TEST(IsaNmi, LatchesAndEisaStatus)
{
	struct {
		u_char isa, eisa;
		int result;
		std::vector<u_char> writes;	// to 0x61, clearing the latch
	} const cases[] = {
		{0x00, 0xff, 0, {}},
		{0x81, 0xff, 1, {0x05, 0x01}},	// parity: mask, then unmask
		{0x4e, 0xff, 1, {0x0e, 0x06}},	// I/O channel check
		{0x00, 0x00, 0, {}},
		{0x00, 0x20, 1, {}},		// EISA I/O port status
		{0x00, 0xc0, 1, {}},
	};
	host_set_port_handler(&nmi_ports);
	for (const auto &c : cases) {
		port61 = c.isa;
		port461 = c.eisa;
		writes61.clear();
		EXPECT_EQ(isa_nmi(0), c.result) << int(c.isa) << " " << int(c.eisa);
		// The order of writes counts too. For 0x81 the low four bits are 1: 0x05 sets the mask bit
		// 0x04 and 0x01 drops it. For 0x4e they are 0xe, which already holds the mask bit 0x08, so
		// 0x0e is followed by 0x06.
		EXPECT_EQ(writes61, c.writes) << int(c.isa);
	}
	host_set_port_handler(nullptr);
}

trapframe rtl_frame;

TEST(FindTrapframe, RealTimeLayerFrameOnlyForItsProcesses)
{
	host_kernel_init();
	thread *td = curthread;
	trapframe own{};
	trapframe *saved = td->td_frame;
	td->td_frame = &own;
	int rflag = td->td_proc->p_rflag;
	struct {
		bool hook;
		int flag;
		trapframe *want;
	} const cases[] = {
		{false, 0, &own}, {false, PR_RTL, &own}, {true, 0, &own}, {true, PR_RTL, &rtl_frame},
	};
	for (const auto &c : cases) {
		rtl_find_trapframe = c.hook ? +[](proc *) { return &rtl_frame; } : nullptr;
		td->td_proc->p_rflag = c.flag;
		EXPECT_EQ(find_trapframe(td), c.want) << c.hook << " " << c.flag;
	}
	rtl_find_trapframe = nullptr;
	td->td_proc->p_rflag = rflag;
	// own lives on this function's stack, so the thread must not keep pointing at it after the
	// return.
	td->td_frame = saved;
}

} // namespace
} // namespace kernel
