/*
 * Local APIC interrupt entry: the timer, the spurious vector and one
 * stub per block of 32 device vectors. A device stub finds its vector as
 * the highest in-service bit of its block.
 */
#define KDSEL	0x28
#define KPSEL	0x08
#define LA_EOI	0xb0
#define LA_ISR	0x100

#define PUSH_FRAME                                                            \
	pushl	$0;		/* err */                                     \
	pushl	$0;		/* trapno */                                  \
	pushal;                                                               \
	pushl	%ds;                                                          \
	pushl	%es;                                                          \
	pushl	%fs;                                                          \
	movl	$KDSEL, %eax;                                                 \
	movl	%eax, %ds;                                                    \
	movl	%eax, %es;                                                    \
	movl	$KPSEL, %eax;                                                 \
	movl	%eax, %fs;                                                    \
	cld

	.text

/* Spurious interrupts touch nothing and need no EOI. */
	.p2align 4
	.globl	Xspuriousint
	.type	Xspuriousint, @function
Xspuriousint:
	iret

/* The timer acknowledges before the clocks run: they may switch threads. */
	.p2align 4
	.globl	Xtimerint
	.type	Xtimerint, @function
Xtimerint:
	PUSH_FRAME
	movl	lapic, %edx
	movl	$0, LA_EOI(%edx)
	pushl	%esp
	call	lapic_handle_timer
	addl	$4, %esp
	jmp	doreti

/* %eax = highest in-service vector of block n, or -1 when it is empty. */
#define ISR_VEC(n)                                                            \
	PUSH_FRAME;                                                           \
	movl	lapic, %edx;                                                  \
	movl	LA_ISR + 0x10 * n(%edx), %eax;                                \
	bsrl	%eax, %eax;                                                   \
	jz	apic_isr_none;                                                \
	addl	$(32 * n), %eax;                                              \
	jmp	apic_isr_common

	.p2align 4
	.globl	Xapic_isr1
	.type	Xapic_isr1, @function
Xapic_isr1:
	ISR_VEC(1)
	.p2align 4
	.globl	Xapic_isr2
	.type	Xapic_isr2, @function
Xapic_isr2:
	ISR_VEC(2)
	.p2align 4
	.globl	Xapic_isr3
	.type	Xapic_isr3, @function
Xapic_isr3:
	ISR_VEC(3)
	.p2align 4
	.globl	Xapic_isr4
	.type	Xapic_isr4, @function
Xapic_isr4:
	ISR_VEC(4)
	.p2align 4
	.globl	Xapic_isr5
	.type	Xapic_isr5, @function
Xapic_isr5:
	ISR_VEC(5)
	.p2align 4
	.globl	Xapic_isr6
	.type	Xapic_isr6, @function
Xapic_isr6:
	ISR_VEC(6)
	.p2align 4
	.globl	Xapic_isr7
	.type	Xapic_isr7, @function
Xapic_isr7:
	ISR_VEC(7)

apic_isr_none:
	movl	$-1, %eax
apic_isr_common:
	pushl	%esp		/* the trap frame */
	pushl	%eax		/* the vector */
	call	lapic_handle_intr
	addl	$8, %esp
	jmp	doreti

	.section .note.GNU-stack,"",@progbits
