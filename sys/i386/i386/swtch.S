/*
 * The register swap of a context switch. The C side (cpu_switch) has
 * done the bookkeeping; here only the callee-saved registers, the stack,
 * the resume address, the flags and gs change hands.
 */
#define PCB_EDI		4
#define PCB_ESI		8
#define PCB_EBP		12
#define PCB_ESP		16
#define PCB_EBX		20
#define PCB_EIP		24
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
	ret
