/*
 * Accelerator probe: a multiboot image that does what our kernel's entry
 * does to a processor (protected mode with its own descriptor tables, then
 * 32-bit paging with 4 KiB tables and, when the processor has PSE, a 4 MiB
 * page) and reports through the debug-exit port: 0x10 when paging came on,
 * 0x11 with the vector on the console when a fault arrived instead.
 *
 * Some hypervisors give 32-bit guests protected mode but refuse CR0.PG
 * outside long mode; QEMU's KVM accelerator is only worth choosing where
 * this image passes. tools/qemu_run.py assembles and boots it once.
 */
#define COM1		0x3f8
#define DEBUG_EXIT	0xf4

	.text
	/* The multiboot header leads the image. */
	.p2align 2
	.long	0x1badb002, 0x00000003, -(0x1badb002 + 3)
	.globl	_start
_start:
	cli
	movl	$stack_top, %esp
	lgdt	gdt_desc
	ljmp	$0x08, $1f
1:	movw	$0x10, %ax
	movw	%ax, %ds
	movw	%ax, %es
	movw	%ax, %ss
	movw	%ax, %fs
	movw	%ax, %gs

	/* Every exception vector to its stub. */
	xorl	%ecx, %ecx
2:	movl	%ecx, %eax
	shll	$4, %eax
	addl	$stubs, %eax
	movw	%ax, idt(,%ecx,8)
	movw	$0x08, idt+2(,%ecx,8)
	movw	$0x8e00, idt+4(,%ecx,8)
	shrl	$16, %eax
	movw	%ax, idt+6(,%ecx,8)
	incl	%ecx
	cmpl	$32, %ecx
	jb	2b
	lidt	idt_desc

	/* Identity map of the first 8 MiB through two page tables. */
	movl	$ptab, %edi
	movl	$0x003, %eax
	movl	$2048, %ecx
3:	movl	%eax, (%edi)
	addl	$4, %edi
	addl	$0x1000, %eax
	loop	3b
	movl	$ptab + 0x003, pdir
	movl	$ptab + 0x1003, pdir + 4

	/* A 4 MiB page at 3 GiB + 4 MiB, as the kernel maps itself. */
	movl	$1, %eax
	cpuid
	testl	$0x8, %edx
	jz	4f
	movl	$0x00400083, pdir + 0xc04
	movl	%cr4, %eax
	orl	$0x10, %eax
	movl	%eax, %cr4
4:
	movl	$pdir, %eax
	movl	%eax, %cr3
	movl	%cr0, %eax
	orl	$0x80000001, %eax
	movl	%eax, %cr0
	jmp	5f
5:	movl	$msg_ok, %esi
	call	puts
	movb	$0x10, %al
	jmp	report

	.p2align 4
stubs:
	.set	vec, 0
	.rept	32
	.p2align 4
	pushl	$vec
	jmp	fault
	.set	vec, vec + 1
	.endr

fault:
	movl	$msg_fault, %esi
	call	puts
	popl	%eax
	call	putdec
	movb	$'\n', %al
	call	putc
	movb	$0x11, %al
report:
	movw	$DEBUG_EXIT, %dx
	outb	%al, %dx
6:	cli
	hlt
	jmp	6b

/* One character in %al, polled. */
putc:
	pushl	%edx
	pushl	%eax
	movw	$COM1 + 5, %dx
1:	inb	%dx, %al
	testb	$0x20, %al
	jz	1b
	popl	%eax
	movw	$COM1, %dx
	outb	%al, %dx
	popl	%edx
	ret

/* The string at %esi. */
puts:
1:	lodsb
	testb	%al, %al
	jz	2f
	call	putc
	jmp	1b
2:	ret

/* %eax (below 100) in decimal. */
putdec:
	movb	$10, %cl
	divb	%cl
	addb	$'0', %al
	addb	$'0', %ah
	pushl	%eax
	call	putc
	popl	%eax
	movb	%ah, %al
	jmp	putc

	.data
msg_ok:		.asciz	"accel-probe: paging on\n"
msg_fault:	.asciz	"accel-probe: fault, vector "
	.p2align 3
gdt:	.quad	0
	.quad	0x00cf9a000000ffff	/* flat code */
	.quad	0x00cf92000000ffff	/* flat data */
gdt_desc:
	.word	23
	.long	gdt
idt_desc:
	.word	32 * 8 - 1
	.long	idt

	.bss
	.p2align 12
pdir:	.space	4096
ptab:	.space	8192
idt:	.space	256
	.space	4096
stack_top:
