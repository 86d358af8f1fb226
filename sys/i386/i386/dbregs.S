/*
 * Hardware debug registers: clear all of them, or watch one 4-byte word
 * for writes through breakpoint 0.
 */
	.text
	.globl	reset_dbregs
	.type	reset_dbregs, @function
reset_dbregs:
	xorl	%eax, %eax
	movl	%eax, %dr7		/* disable first */
	movl	%eax, %dr0
	movl	%eax, %dr1
	movl	%eax, %dr2
	movl	%eax, %dr3
	movl	%eax, %dr6
	ret

	.globl	set_watch
	.type	set_watch, @function
set_watch:
	xorl	%eax, %eax
	movl	%eax, %dr7
	movl	4(%esp), %eax
	movl	%eax, %dr0
	/* G0, GE, R/W0 = write, LEN0 = 4 bytes */
	movl	$0xd0202, %eax
	movl	%eax, %dr7
	ret

	.globl	clear_watch
	.type	clear_watch, @function
clear_watch:
	xorl	%eax, %eax
	movl	%eax, %dr7
	movl	%eax, %dr0
	ret

	.section .note.GNU-stack,"",@progbits
