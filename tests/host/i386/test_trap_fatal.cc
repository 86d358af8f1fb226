/*
 * Checks the console report and panic message that trap_fatal() produces for hand-built trap
 * frames, and spot-checks the trap name and vector tables. report() does the work: it prepares the
 * console and a code descriptor, catches the host_panic exception and returns the console text
 * followed by the panic message in angle brackets, so one string search can cover both.
 */
#include <gtest/gtest.h>
#include <string>

#include "sys/cons.h"
#include "sys/systm.h"
#include "machine/host_console.h"
#include "machine/md_shutdown.h"
#include "machine/trap.h"

namespace kernel {
namespace {

std::string
report(trapframe *tf, vm_offset_t eva)
{
	cninit();
	host_console_clear();
	soft_segment_descriptor code = {0, 0xfffff, SDT_MEMERA, SEL_KPL, 1, 0, 0, 1, 1};
	// The report decodes the descriptor that tf_cs selects, so a known flat one makes the code
	// segment lines predictable.
	ssdtosd(&code, &gdt[GCODE_SEL]);
	std::string panicmsg;
	try {
		trap_fatal(tf, eva);
	} catch (const host_panic &p) {
		panicmsg = p.message;
	}
	// Clears the panic state so that the next test can panic afresh.
	host_reset_panic();
	return std::string(host_console_text()) + "<" + panicmsg + ">";
}

TEST(TrapFatal, KernelPageFault)
{
	trapframe tf = {};
	tf.tf_trapno = T_PAGEFLT;
	tf.tf_err = 2;	// supervisor write, not present
	tf.tf_cs = KCSEL;
	tf.tf_eip = 0xc0401234;
	tf.tf_ebp = 0xc0821d00;
	tf.tf_eflags = PSL_I | 0x2;
	std::string out = report(&tf, 0xbf000000);
	char sp[64];
	// A trap taken in kernel mode does not switch stacks, so the processor pushes no esp or ss.
	// The interrupted stack pointer is then the address where tf_esp would lie.
	std::snprintf(sp, sizeof(sp), "stack pointer\t        = 0x28:0x%x\n",
	    static_cast<unsigned>(reinterpret_cast<uintptr_t>(&tf.tf_esp)));
	EXPECT_NE(out.find("\n\nFatal trap 12: page fault while in kernel mode\n"
	    "fault virtual address\t= 0xbf000000\n"
	    "fault code\t\t= supervisor write, page not present\n"
	    "instruction pointer\t= 0x20:0xc0401234\n"), std::string::npos) << out;
	EXPECT_NE(out.find(sp), std::string::npos) << out;
	EXPECT_NE(out.find("frame pointer\t        = 0x28:0xc0821d00\n"
	    "code segment\t\t= base 0x0, limit 0xfffff, type 0x1b\n"
	    "\t\t\t= DPL 0, pres 1, def32 1, gran 1\n"
	    "processor eflags\t= interrupt enabled, IOPL = 0\n"), std::string::npos) << out;
	EXPECT_NE(out.find("current process\t\t= Idle\ntrap number\t\t= 12\npanic: page fault\n<page fault>"),
	    std::string::npos) << out;
}

TEST(TrapFatal, UserFrameAndUnknownType)
{
	trapframe tf = {};
	tf.tf_trapno = 31;
	// The low two bits of 0x33 are 3, the user privilege level, so the report takes the stack from
	// tf_ss and tf_esp.
	tf.tf_cs = 0x33;
	tf.tf_ss = 0x3b;
	tf.tf_esp = 0xbfbfe000;
	// 0x3000 sets both I/O privilege bits, printed as IOPL = 3.
	tf.tf_eflags = PSL_T | PSL_NT | PSL_RF | 0x3000;
	std::string out = report(&tf, 0);
	EXPECT_NE(out.find("Fatal trap 31: UNKNOWN while in user mode\n"), std::string::npos) << out;
	EXPECT_EQ(out.find("fault virtual address"), std::string::npos);
	EXPECT_NE(out.find("stack pointer\t        = 0x3b:0xbfbfe000\n"), std::string::npos);
	EXPECT_NE(out.find("processor eflags\t= trace trap, nested task, resume, IOPL = 3\n"),
	    std::string::npos) << out;
	EXPECT_NE(out.find("<unknown/reserved trap>"), std::string::npos) << out;
}

TEST(TrapFatal, TrapNamesAndRealTimeVectors)
{
	EXPECT_STREQ(trap_msg[T_DIVIDE], "integer divide fault");
	EXPECT_STREQ(trap_msg[T_RESERVED], "reserved (unknown) fault");
	EXPECT_STREQ(trap_msg[0], "");
	EXPECT_EQ(rtl_trap_translation[T_PAGEFLT], 14);
	EXPECT_EQ(rtl_trap_translation[T_DIVIDE], 0);
	EXPECT_EQ(rtl_trap_translation[T_XMMFLT], 31);
}

} // namespace
} // namespace kernel
