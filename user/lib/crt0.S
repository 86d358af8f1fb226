/*
 * Start-up code of user programs: the kernel leaves argc at the stack
 * pointer, then the argv array, its null, the envp array and its null.
 */
	.text
	.globl	_start
	.type	_start, @function
_start:
	xorl	%ebp, %ebp
	movl	(%esp), %eax		/* argc */
	leal	4(%esp), %ecx		/* argv */
	leal	8(%esp,%eax,4), %edx	/* envp: past argv's null */
	movl	%edx, environ
	andl	$-16, %esp
	subl	$4, %esp
	pushl	%edx
	pushl	%ecx
	pushl	%eax
	call	main
	pushl	%eax
	call	exit
	hlt

	.section .note.GNU-stack,"",@progbits
