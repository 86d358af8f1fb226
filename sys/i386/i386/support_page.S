/*
 * Page zeroing and word fills.
 */
	.text

/* sse2_pagezero(page): non-temporal stores, then a store fence. */
	.globl	sse2_pagezero
	.type	sse2_pagezero, @function
sse2_pagezero:
	movl	4(%esp), %edx
	movl	$1024, %ecx
	xorl	%eax, %eax
1:	movnti	%eax, (%edx)
	addl	$4, %edx
	decl	%ecx
	jnz	1b
	sfence
	ret

/*
 * i686_pagezero(page): read the page a word at a time and store only
 * where something is non-zero, up to the next 64-byte boundary, so that
 * a page that is already zero is only read.
 */
	.globl	i686_pagezero
	.type	i686_pagezero, @function
i686_pagezero:
	pushl	%edi
	pushl	%ebx
	movl	12(%esp), %edi
	movl	$1024, %ecx
	cld
1:	xorl	%eax, %eax
	repe	scasl
	jnz	2f
	/* Scanned to the end: every word was zero. */
	popl	%ebx
	popl	%edi
	ret
2:	/* edi is one word past the non-zero one; ecx words remain after it. */
	subl	$4, %edi
	incl	%ecx
	movl	%edi, %ebx		/* words up to the next 64-byte boundary */
	andl	$63, %ebx
	shrl	$2, %ebx
	movl	$16, %edx
	subl	%ebx, %edx
	cmpl	%ecx, %edx
	jbe	3f
	movl	%ecx, %edx
3:	subl	%edx, %ecx
	movl	%ecx, %ebx
	movl	%edx, %ecx
	rep	stosl
	movl	%ebx, %ecx
	testl	%ecx, %ecx
	jnz	1b
	popl	%ebx
	popl	%edi
	ret

/* fillw(pattern, address, count): count 16-bit stores, upward. */
	.globl	fillw
	.type	fillw, @function
fillw:
	pushl	%edi
	movl	8(%esp), %eax
	movl	12(%esp), %edi
	movl	16(%esp), %ecx
	cld
	rep	stosw
	popl	%edi
	ret

	.section .note.GNU-stack,"",@progbits
