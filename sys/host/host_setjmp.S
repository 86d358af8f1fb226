/*
 * kernel::setjmp and kernel::longjmp for the host machine: the register
 * save of the real kernel's, under the C++ names the host header gives.
 */
	.text
	.globl	_ZN6kernel6setjmpEPNS_8_jmp_bufE
	.type	_ZN6kernel6setjmpEPNS_8_jmp_bufE, @function
_ZN6kernel6setjmpEPNS_8_jmp_bufE:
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

	.globl	_ZN6kernel7longjmpEPNS_8_jmp_bufE
	.type	_ZN6kernel7longjmpEPNS_8_jmp_bufE, @function
_ZN6kernel7longjmpEPNS_8_jmp_bufE:
	movl	4(%esp), %eax
	movl	0(%eax), %ebx
	movl	4(%eax), %esp
	movl	8(%eax), %ebp
	movl	12(%eax), %esi
	movl	16(%eax), %edi
	movl	20(%eax), %edx
	movl	%edx, (%esp)
	movl	$1, %eax
	ret

	.section .note.GNU-stack,"",@progbits
