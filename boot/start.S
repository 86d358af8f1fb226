/*
 * Entry of the loader stand-in. QEMU's multiboot support loads this image
 * at 1 MiB and jumps here with the information record in %ebx.
 */
#define MB_MAGIC	0x1badb002
#define MB_FLAGS	0x00000003	/* page-aligned modules, memory info */

	.section .multiboot, "a"
	.p2align 2
	.long	MB_MAGIC
	.long	MB_FLAGS
	.long	-(MB_MAGIC + MB_FLAGS)

	.text
	.globl	_start
_start:
	cli
	cld
	movl	$stack_top, %esp
	xorl	%ebp, %ebp
	pushl	%ebx
	pushl	%eax
	call	loader_main
1:	cli
	hlt
	jmp	1b

	.bss
	.p2align 4
	.space	16384
stack_top:
