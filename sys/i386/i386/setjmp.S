/*
 * The kernel's own setjmp/longjmp: the debuggers use them to survive a
 * fault while they read or write memory. The buffer holds ebx, esp, ebp,
 * esi, edi and eip.
 */
	.text
	.globl	setjmp
	.type	setjmp, @function
setjmp:
	movl	4(%esp), %eax
	movl	%ebx, 0(%eax)
	movl	%esp, 4(%eax)
	movl	%ebp, 8(%eax)
	movl	%esi, 12(%eax)
	movl	%edi, 16(%eax)
	movl	(%esp), %edx
	movl	%edx, 20(%eax)
	xorl	%eax, %eax
	ret

	.globl	longjmp
	.type	longjmp, @function
longjmp:
	movl	4(%esp), %eax
	movl	0(%eax), %ebx
	movl	4(%eax), %esp
	movl	8(%eax), %ebp
	movl	12(%eax), %esi
	movl	16(%eax), %edi
	movl	20(%eax), %edx
	movl	%edx, (%esp)		/* return where setjmp returned */
	movl	$1, %eax
	ret

	.section .note.GNU-stack,"",@progbits
