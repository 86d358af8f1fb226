/*
 * Trap and interrupt entry: the exception stubs build a trap frame and
 * call trap(); every path leaves through doreti.
 */
#define KDSEL	0x28
#define KPSEL	0x08
/* The kernel's data selectors, after an entry saved the user's. */
#define LOAD_KERNEL_SELECTORS \
	movl	$KDSEL, %eax; movl %eax, %ds; movl %eax, %es; \
	movl	$KPSEL, %eax; movl %eax, %fs
#define TF_TRAPNO	44
#define TF_EFLAGS	60
#define TF_CS		56
#define PSL_VM		0x20000
#define PCB_FLAGS	564
#define PCB_VM86CALL	0x10
#define TD_FLAGS	60	/* offsetof(thread, td_flags), checked in trap.cc */
#define PC_CURTHREAD	0
#define PC_CURPCB	16
#define TDF_AST_OR_RESCHED	0x10800

#define IDTVEC(name)	.p2align 4; .globl X##name; .type X##name, @function; X##name:
#define TRAP(a)		pushl $(a); jmp alltraps

	.text
IDTVEC(div)	pushl $0; TRAP(18)
IDTVEC(dbg)	pushl $0; TRAP(10)
IDTVEC(nmi)	pushl $0; TRAP(19)
IDTVEC(bpt)	pushl $0; TRAP(3)
IDTVEC(ofl)	pushl $0; TRAP(20)
IDTVEC(bnd)	pushl $0; TRAP(21)
IDTVEC(ill)	pushl $0; TRAP(1)
IDTVEC(dna)	pushl $0; TRAP(22)
IDTVEC(fpusegm)	pushl $0; TRAP(24)
IDTVEC(tss)	TRAP(25)
IDTVEC(missing)	TRAP(26)
IDTVEC(stk)	TRAP(27)
IDTVEC(prot)	TRAP(9)
IDTVEC(page)	TRAP(12)
IDTVEC(rsvd)	pushl $0; TRAP(30)
IDTVEC(fpu)	pushl $0; TRAP(6)
IDTVEC(align)	TRAP(14)
IDTVEC(mchk)	pushl $0; TRAP(28)
IDTVEC(xmm)	pushl $0; TRAP(29)

	.globl	alltraps
	.type	alltraps, @function
alltraps:
	pushal
	pushl	%ds
	pushl	%es
	pushl	%fs
	.globl	alltraps_with_regs_pushed
alltraps_with_regs_pushed:
	LOAD_KERNEL_SELECTORS
	cld
	movl	rtl_exception_intercept, %eax
	testl	%eax, %eax
	jz	calltrap
	/* The real-time layer sees the hardware vector first. */
	movl	TF_TRAPNO(%esp), %ecx
	movl	$31, %edx
	cmpl	$30, %ecx
	jae	1f
	movl	rtl_trap_translation(,%ecx,4), %edx
1:	pushl	%esp
	pushl	%edx
	call	*%eax
	addl	$8, %esp
	testl	%eax, %eax
	jnz	doreti_popl_fs
calltrap:
	pushl	%esp
	call	trap
	addl	$4, %esp
	jmp	doreti

/*
 * First code of a new thread: fork_exit(func, arg, frame), then the
 * frame cpu_fork copied.
 */
	.globl	fork_trampoline
	.type	fork_trampoline, @function
fork_trampoline:
	pushl	%esp		/* trap frame */
	pushl	%ebx		/* argument */
	pushl	%esi		/* function */
	call	fork_exit
	addl	$12, %esp
	jmp	doreti

/*
 * The 8259 lines, Xatpic_intr0 ... Xatpic_intr15: the IRQ number goes
 * right below the frame.
 */
#define INTR(irq)                                                            \
IDTVEC(atpic_intr##irq)                                                       \
	pushl	$0;                                                           \
	pushl	$0;                                                           \
	pushal;                                                               \
	pushl	%ds;                                                          \
	pushl	%es;                                                          \
	pushl	%fs;                                                          \
	LOAD_KERNEL_SELECTORS;                                                \
	cld;                                                                  \
	pushl	$irq;                                                         \
	jmp	atpic_common

INTR(0)
INTR(1)
INTR(2)
INTR(3)
INTR(4)
INTR(5)
INTR(6)
INTR(7)
INTR(8)
INTR(9)
INTR(10)
INTR(11)
INTR(12)
INTR(13)
INTR(14)
INTR(15)

atpic_common:
	movl	rtl_intercept_callback, %eax
	testl	%eax, %eax
	jz	1f
	pushl	(%esp)
	call	*%eax
	addl	$4, %esp
1:	leal	4(%esp), %eax
	pushl	%eax		/* the trap frame */
	pushl	4(%esp)		/* the IRQ number */
	call	atpic_handle_intr
	addl	$12, %esp
	cmpl	$0, breakpending
	je	2f
	call	handle_deferred_break
2:	movl	rtl_update_cpl_intercept, %eax
	testl	%eax, %eax
	jz	3f
	call	*%eax
3:	movl	rtl_is_idle_intercept, %eax
	testl	%eax, %eax
	jz	doreti
	call	*%eax
	testl	%eax, %eax
	jnz	doreti
	jmp	doreti_popl_fs

/*
 * System-call entry: the software interrupt 0x80 (a trap gate) and the far
 * call through the LDT call gate. Both build a trap frame whose err slot
 * holds the length of the calling instruction, so a restarted call can
 * step back over it, and both leave through doreti. They sit right before
 * doreti so that their jump to it stays on one page, which the emulator
 * chains without a lookup.
 */
#define SYSCALL	_ZN6kernel7syscallEPNS_9trapframeE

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
	LOAD_KERNEL_SELECTORS
	cld
	pushl	%esp
	call	SYSCALL
	addl	$4, %esp
	jmp	doreti

IDTVEC(int0x80_syscall)
	pushl	$2		/* err: int $0x80 is two bytes */
	subl	$4, %esp	/* trapno */
	pushal
	pushl	%ds
	pushl	%es
	pushl	%fs
	cld
	LOAD_KERNEL_SELECTORS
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
 * The common return. Kernel frames and in-kernel vm86 calls return at
 * once; user frames first run the pending asynchronous traps.
 */
	.globl	doreti
	.type	doreti, @function
doreti:
	testl	$PSL_VM, TF_EFLAGS(%esp)
	jz	1f
	movl	__pcpu+PC_CURPCB, %ecx
	testl	$PCB_VM86CALL, PCB_FLAGS(%ecx)
	jnz	doreti_exit
	jmp	doreti_ast
1:	testb	$3, TF_CS(%esp)
	jz	doreti_exit
doreti_ast:
	cli
	movl	__pcpu+PC_CURTHREAD, %eax
	testl	$TDF_AST_OR_RESCHED, TD_FLAGS(%eax)
	jz	doreti_exit
	sti
	pushl	%esp
	call	ast
	addl	$4, %esp
	jmp	doreti_ast
doreti_exit:
	.globl	doreti_popl_fs
doreti_popl_fs:
	popl	%fs
	.globl	doreti_popl_es
doreti_popl_es:
	popl	%es
	.globl	doreti_popl_ds
doreti_popl_ds:
	popl	%ds
	popal
	addl	$8, %esp
	.globl	doreti_iret
doreti_iret:
	iret

/*
 * A selector or address from user mode faulted while doreti loaded it:
 * rebuild the user's frame and take it as a protection fault.
 */
	.globl	doreti_iret_fault
doreti_iret_fault:
	subl	$8, %esp
	pushal
	pushl	%ds
	.globl	doreti_popl_ds_fault
doreti_popl_ds_fault:
	pushl	%es
	.globl	doreti_popl_es_fault
doreti_popl_es_fault:
	pushl	%fs
	.globl	doreti_popl_fs_fault
doreti_popl_fs_fault:
	movl	$0, 48(%esp)	/* err */
	movl	$9, TF_TRAPNO(%esp)
	jmp	alltraps_with_regs_pushed

	.section .note.GNU-stack,"",@progbits
