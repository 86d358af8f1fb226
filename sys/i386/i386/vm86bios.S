/*
 * Entry into and exit from a kernel BIOS call in virtual-8086 mode.
 * vm86_bioscall(frame) returns the call's result when the BIOS code
 * halts (vm86_biosret, reached from the trap handler).
 */
#define KERNBASE	0xc0000000
#define PC_CURPCB	16
#define SCR_ESP		16	/* pcb_esp of vm86pcb: the saved kernel stack */
#define SCR_EXT		592	/* pcb_ext */

	.text
	.globl	vm86_bioscall
	.type	vm86_bioscall, @function
vm86_bioscall:
	pushl	%ebx
	pushl	%ebp
	pushl	%esi
	pushl	%edi
	pushl	%gs

	/* The frame goes to the top of the vm86 stack. */
	movl	24(%esp), %esi
	movl	vm86paddr, %edi
	subl	$88, %edi
	movl	$22, %ecx
	cld
	rep	movsl

	pushl	__pcpu+PC_CURPCB
	movl	vm86pcb, %eax
	movl	%eax, __pcpu+PC_CURPCB

	/* The vm86 task-state segment replaces this CPU's. */
	movl	pcpu_tss_gdt_ptr, %ebx
	movl	(%ebx), %ebx
	pushl	(%ebx)
	pushl	4(%ebx)
	movl	SCR_EXT(%eax), %ecx
	movl	(%ecx), %edx
	movl	%edx, (%ebx)
	movl	4(%ecx), %edx
	movl	%edx, 4(%ebx)
	movl	$0x48, %eax
	ltr	%ax

	/* The low 4 MiB become the vm86 page table. */
	movl	%cr3, %eax
	pushl	%eax
	movl	IdlePTD, %ecx
	addl	$KERNBASE, %ecx
	pushl	(%ecx)
	pushl	%ecx
	movl	vm86pa, %eax
	orl	$7, %eax
	movl	%eax, (%ecx)
	movl	IdlePTD, %eax
	movl	%eax, %cr3

	movl	vm86pcb, %eax
	movl	%esp, SCR_ESP(%eax)

	movl	vm86paddr, %esp
	subl	$88, %esp
	pushl	%esp
	call	vm86_prepcall
	addl	$4, %esp
	jmp	doreti

/* vm86_biosret(frame): back to the caller of vm86_bioscall. */
	.globl	vm86_biosret
	.type	vm86_biosret, @function
vm86_biosret:
	movl	4(%esp), %esi		/* the vm86 frame */
	movl	vm86pcb, %eax
	movl	SCR_ESP(%eax), %esp

	popl	%ecx
	popl	%eax
	movl	%eax, (%ecx)
	popl	%eax
	movl	%eax, %cr3

	movl	pcpu_tss_gdt_ptr, %ebx
	movl	(%ebx), %ebx
	popl	%eax
	andl	$~0x200, %eax		/* not busy */
	movl	%eax, 4(%ebx)
	popl	%eax
	movl	%eax, (%ebx)
	movl	$0x48, %eax
	ltr	%ax

	popl	__pcpu+PC_CURPCB

	movl	24(%esp), %edi		/* the caller's frame */
	movl	$22, %ecx
	cld
	rep	movsl
	movl	24(%esp), %edi
	movl	44(%edi), %eax		/* the result */

	popl	%gs
	popl	%edi
	popl	%esi
	popl	%ebp
	popl	%ebx
	ret

/*
 * bios16_call(regs, stack, vector): a 16-bit protected-mode BIOS call. The
 * far pointer vector names the entry; stack is the (low) address of
 * the arguments. The BIOS returns with a 16-bit far return, so the return
 * address pushed here is an offset into the 0x68 segment, which is based
 * at this page. Returns the carry flag.
 */
#define BIOS16_CODE32_SEL	0x68
#define BIOS16_KCSEL		0x20
#define BIOS16_KDSEL		0x28

	.text
	.p2align 12
	.globl	bios16_stub_page
bios16_stub_page:
	.globl	bios16_call
	.type	bios16_call, @function
bios16_call:
	pushl	%ebp
	pushl	%ebx
	pushl	%esi
	pushl	%edi
	pushl	%ds
	pushl	%es
	pushl	%fs
	pushl	%gs
	movl	44(%esp), %ecx
	movl	(%ecx), %edx
	movl	%edx, bios16_vector
	movw	4(%ecx), %dx
	movw	%dx, bios16_vector+4
	movl	36(%esp), %eax
	movl	%eax, bios16_regs
	movl	%esp, bios16_saved_esp
	movl	40(%esp), %esp
	pushw	$BIOS16_CODE32_SEL
	pushw	$(1f - bios16_stub_page)
	movl	4(%eax), %ebx
	movl	8(%eax), %ecx
	movl	12(%eax), %edx
	movl	16(%eax), %esi
	movl	20(%eax), %edi
	movl	0(%eax), %eax
	ljmp	*bios16_vector
1:	/* Back from the BIOS, in the stub's own segment. */
	pushfl
	pushl	%eax
	movl	$BIOS16_KDSEL, %eax
	movw	%ax, %ds
	movw	%ax, %es
	ljmp	$BIOS16_KCSEL, $2f
2:
	movl	bios16_regs, %eax
	movl	%ebx, 4(%eax)
	movl	%ecx, 8(%eax)
	movl	%edx, 12(%eax)
	movl	%esi, 16(%eax)
	movl	%edi, 20(%eax)
	popl	%ecx
	movl	%ecx, 0(%eax)
	popl	%ecx
	andl	$1, %ecx
	movl	bios16_saved_esp, %esp
	popl	%gs
	popl	%fs
	popl	%es
	popl	%ds
	popl	%edi
	popl	%esi
	popl	%ebx
	popl	%ebp
	movl	%ecx, %eax
	ret
	.size	bios16_call, . - bios16_call

	.data
	.p2align 2
bios16_regs:		.long 0
bios16_saved_esp:	.long 0
bios16_vector:		.long 0
			.word 0

	.section .note.GNU-stack,"",@progbits
