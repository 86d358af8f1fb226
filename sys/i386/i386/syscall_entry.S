/*
 * System-call entry: the software interrupt 0x80 (a trap gate) and the far
 * call through the LDT call gate. Both build a trap frame whose err slot
 * holds the length of the calling instruction, so a restarted call can
 * step back over it, and both leave through doreti.
 */
#define KDSEL	0x28
#define KPSEL	0x08

#define SYSCALL	_ZN6kernel7syscallEPNS_9trapframeE

#define IDTVEC(name)	.p2align 4; .globl X##name; .type X##name, @function; X##name:

	.text
IDTVEC(int0x80_syscall)
	pushl	$2		/* err: int $0x80 is two bytes */
	subl	$4, %esp	/* trapno */
	pushal
	pushl	%ds
	pushl	%es
	pushl	%fs
	cld
	movl	$KDSEL, %eax
	movl	%eax, %ds
	movl	%eax, %es
	movl	$KPSEL, %eax
	movl	%eax, %fs
	movl	rtl_syscall_intercept, %eax
	testl	%eax, %eax
	jz	1f
	pushl	%esp
	call	*%eax
	addl	$4, %esp
1:	pushl	%esp
	call	SYSCALL
	addl	$4, %esp
	jmp	doreti

/*
 * The call gate copies one parameter word; its slot becomes the eflags
 * slot, so that doreti's iret unwinds the far call.
 */
IDTVEC(lcall_syscall)
	pushfl
	popl	8(%esp)		/* esp is past the pop when this is addressed */
	pushl	$7		/* err: lcall is seven bytes */
	subl	$4, %esp	/* trapno */
	pushal
	pushl	%ds
	pushl	%es
	pushl	%fs
	movl	$KDSEL, %eax
	movl	%eax, %ds
	movl	%eax, %es
	movl	$KPSEL, %eax
	movl	%eax, %fs
	cld
	pushl	%esp
	call	SYSCALL
	addl	$4, %esp
	jmp	doreti

	.section .note.GNU-stack,"",@progbits
