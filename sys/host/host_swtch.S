/*
 * Host register swap: the same control-block discipline as the kernel's,
 * without gs (the host C library keeps its thread pointer there).
 */
#define PCB_EDI		4
#define PCB_ESI		8
#define PCB_EBP		12
#define PCB_ESP		16
#define PCB_EBX		20
#define PCB_EIP		24

	.text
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
	jmp	1f

	.globl	cpu_throw_context
	.type	cpu_throw_context, @function
cpu_throw_context:
	movl	4(%esp), %edx
1:
	movl	PCB_EBX(%edx), %ebx
	movl	PCB_ESP(%edx), %esp
	movl	PCB_EBP(%edx), %ebp
	movl	PCB_ESI(%edx), %esi
	movl	PCB_EDI(%edx), %edi
	movl	PCB_EIP(%edx), %eax
	movl	%eax, (%esp)
	ret

/* First code of a new host thread: fork_exit(func, arg, frame). The two
   host functions it calls are bound within the host library (hidden), so
   that the calls need no procedure table, which would want the GOT's
   address in a register. */
	.hidden	host_fork_exit
	.hidden	host_thread_returned
	.globl	fork_trampoline
	.type	fork_trampoline, @function
fork_trampoline:
	/* Keep the stack 16-byte aligned for the host's calling convention. */
	movl	%esp, %eax
	andl	$-16, %esp
	subl	$4, %esp
	pushl	%eax
	pushl	%ebx
	pushl	%esi
	call	host_fork_exit
	call	host_thread_returned
	.section .note.GNU-stack,"",@progbits
