// Telling IBM Blue Lightning parts from Cyrix ones: read MSR 0x1002 with
// temporary handlers for the two faults it may raise. A Cyrix 486 has no
// RDMSR (invalid opcode), a Cyrix M2 refuses the register (general
// protection), an IBM part reads it.

#include "machine/cpufunc.h"
#include "machine/md_var.h"
#include "machine/segments.h"

extern "C" {
void bluetrap6();
void bluetrap13();
volatile kernel::u_int trap_by_rdmsr;
}

// Each stub leaves its marker and resumes past the two-byte RDMSR; the
// general-protection fault has an error code to drop first.
__asm__(
	"	.text\n"
	"	.p2align 2\n"
	"bluetrap6:\n"
	"	movl	$0xa8c1d, trap_by_rdmsr\n"
	"	addl	$2, (%esp)\n"
	"	iret\n"
	"	.p2align 2\n"
	"bluetrap13:\n"
	"	movl	$0xa89c4, trap_by_rdmsr\n"
	"	addl	$4, %esp\n"
	"	addl	$2, (%esp)\n"
	"	iret\n");

namespace kernel {

extern gate_descriptor *idt;

int
identblue()
{
	register_t eflags = intr_disable();
	gate_descriptor save6 = idt[6], save13 = idt[13];
	trap_by_rdmsr = 0;
	setidt_in(idt, 6, reinterpret_cast<uint32_t>(bluetrap6), SDT_SYS386TGT, SEL_KPL, KCSEL);
	setidt_in(idt, 13, reinterpret_cast<uint32_t>(bluetrap13), SDT_SYS386TGT, SEL_KPL, KCSEL);
	__asm__ __volatile__(".byte 0x0f, 0x32" : : "c"(0x1002) : "eax", "edx", "memory");
	idt[6] = save6;
	idt[13] = save13;
	intr_restore(eflags);
	switch (trap_by_rdmsr) {
	case 0xa8c1d:
		return IDENTBLUE_CYRIX486;
	case 0xa89c4:
		return IDENTBLUE_CYRIXM2;
	default:
		return IDENTBLUE_IBMCPU;
	}
}

} // namespace kernel
