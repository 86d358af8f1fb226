/*
 * The register swap of a context switch. The C side (cpu_switch) has
 * done the bookkeeping; here only the callee-saved registers, the stack,
 * the resume address, the flags, gs and, for a thread that has them, the
 * user debug registers change hands.
 */
#define PCB_EDI		4
#define PCB_ESI		8
#define PCB_EBP		12
#define PCB_ESP		16
#define PCB_EBX		20
#define PCB_EIP		24
#define PCB_DR0		28
#define PCB_DR1		32
#define PCB_DR2		36
#define PCB_DR3		40
#define PCB_DR6		44
#define PCB_DR7		48
#define PCB_FLAGS	564
#define PCB_DBREGS	0x2
/* DR7 bits 10-15 are the processor's, not the thread's. */
#define DR7_KEEP	0xfc00
#define PCB_GS		572
#define PCB_PSL		596

#define PCB_CR3		0

	.text
/*
 * savectx(pcb): the caller's context, as a crash dump wants it: resume
 * address, page directory, callee-saved registers, gs and flags.
 */
	.globl	savectx
	.type	savectx, @function
savectx:
	movl	4(%esp), %ecx
	movl	(%esp), %eax
	movl	%eax, PCB_EIP(%ecx)
	movl	%cr3, %eax
	movl	%eax, PCB_CR3(%ecx)
	movl	%ebx, PCB_EBX(%ecx)
	movl	%esp, PCB_ESP(%ecx)
	movl	%ebp, PCB_EBP(%ecx)
	movl	%esi, PCB_ESI(%ecx)
	movl	%edi, PCB_EDI(%ecx)
	movl	%gs, %eax
	movl	%eax, PCB_GS(%ecx)
	pushfl
	popl	PCB_PSL(%ecx)
	ret

/* cpu_switch_context(old pcb, new pcb) */
	.globl	cpu_switch_context
	.type	cpu_switch_context, @function
cpu_switch_context:
	movl	4(%esp), %ecx
	movl	8(%esp), %edx
	movl	(%esp), %eax
	movl	%eax, PCB_EIP(%ecx)
	movl	%ebx, PCB_EBX(%ecx)
	movl	%esp, PCB_ESP(%ecx)
	movl	%ebp, PCB_EBP(%ecx)
	movl	%esi, PCB_ESI(%ecx)
	movl	%edi, PCB_EDI(%ecx)
	movl	%gs, %eax
	movl	%eax, PCB_GS(%ecx)
	pushfl
	popl	PCB_PSL(%ecx)
	testl	$PCB_DBREGS, PCB_FLAGS(%ecx)
	jnz	save_dbregs
	jmp	sw1

/*
 * The outgoing thread's breakpoints are turned off before anything else
 * runs, so that they never fire for the next thread.
 */
save_dbregs:
	movl	%dr7, %eax
	movl	%eax, PCB_DR7(%ecx)
	andl	$DR7_KEEP, %eax
	movl	%eax, %dr7
	movl	%dr6, %eax
	movl	%eax, PCB_DR6(%ecx)
	movl	%dr3, %eax
	movl	%eax, PCB_DR3(%ecx)
	movl	%dr2, %eax
	movl	%eax, PCB_DR2(%ecx)
	movl	%dr1, %eax
	movl	%eax, PCB_DR1(%ecx)
	movl	%dr0, %eax
	movl	%eax, PCB_DR0(%ecx)
	jmp	sw1

/* cpu_throw_context(new pcb): nothing of the old thread is kept. */
	.globl	cpu_throw_context
	.type	cpu_throw_context, @function
cpu_throw_context:
	movl	4(%esp), %edx
sw1:
	movl	PCB_EBX(%edx), %ebx
	movl	PCB_ESP(%edx), %esp
	movl	PCB_EBP(%edx), %ebp
	movl	PCB_ESI(%edx), %esi
	movl	PCB_EDI(%edx), %edi
	movl	PCB_EIP(%edx), %eax
	movl	%eax, (%esp)
	pushl	PCB_PSL(%edx)
	popfl
	/* A bad selector faults here; trap() then loads a null one. */
	.globl	cpu_switch_load_gs
cpu_switch_load_gs:
	movw	PCB_GS(%edx), %gs
	testl	$PCB_DBREGS, PCB_FLAGS(%edx)
	jnz	load_dbregs
	ret

/* DR7 last, so that no breakpoint is armed on a half-loaded address. */
load_dbregs:
	movl	PCB_DR6(%edx), %eax
	movl	%eax, %dr6
	movl	PCB_DR3(%edx), %eax
	movl	%eax, %dr3
	movl	PCB_DR2(%edx), %eax
	movl	%eax, %dr2
	movl	PCB_DR1(%edx), %eax
	movl	%eax, %dr1
	movl	PCB_DR0(%edx), %eax
	movl	%eax, %dr0
	movl	%dr7, %eax
	andl	$DR7_KEEP, %eax
	movl	PCB_DR7(%edx), %ecx
	andl	$~DR7_KEEP, %ecx
	orl	%ecx, %eax
	movl	%eax, %dr7
	ret
