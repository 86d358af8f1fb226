/*
 * Out-of-line copies of the atomic operations, for code that calls them
 * as functions. One processor: a single read-modify-write instruction is
 * atomic with respect to interrupts and needs no bus lock; acquire loads
 * and release stores are plain moves.
 */
	.text

.macro	RMW name, insn, reg
	.globl	\name
	.type	\name, @function
\name:
	movl	4(%esp), %edx
	movl	8(%esp), %eax
	\insn	\reg, (%edx)
	ret
.endm

/* clear: *p &= ~v */
.macro	CLR name, insn, reg
	.globl	\name
	.type	\name, @function
\name:
	movl	4(%esp), %edx
	movl	8(%esp), %eax
	notl	%eax
	\insn	\reg, (%edx)
	ret
.endm

.macro	LOAD name, insn
	.globl	\name
	.type	\name, @function
\name:
	movl	4(%esp), %edx
	\insn	(%edx), %eax
	ret
.endm

.macro	STORE name, reg
	.globl	\name
	.type	\name, @function
\name:
	movl	4(%esp), %edx
	movl	8(%esp), %eax
	mov	\reg, (%edx)
	ret
.endm

	RMW	atomic_set_char, orb, %al
	RMW	atomic_set_short, orw, %ax
	RMW	atomic_set_int, orl, %eax
	RMW	atomic_set_long, orl, %eax
	CLR	atomic_clear_char, andb, %al
	CLR	atomic_clear_short, andw, %ax
	CLR	atomic_clear_int, andl, %eax
	CLR	atomic_clear_long, andl, %eax
	RMW	atomic_add_char, addb, %al
	RMW	atomic_add_short, addw, %ax
	RMW	atomic_add_int, addl, %eax
	RMW	atomic_add_long, addl, %eax
	RMW	atomic_subtract_char, subb, %al
	RMW	atomic_subtract_short, subw, %ax
	RMW	atomic_subtract_int, subl, %eax
	RMW	atomic_subtract_long, subl, %eax
	LOAD	atomic_load_acq_char, movzbl
	LOAD	atomic_load_acq_short, movzwl
	LOAD	atomic_load_acq_int, movl
	LOAD	atomic_load_acq_long, movl
	STORE	atomic_store_rel_char, %al
	STORE	atomic_store_rel_short, %ax
	STORE	atomic_store_rel_int, %eax
	STORE	atomic_store_rel_long, %eax

/* atomic_cmpset_int(p, expected, new): 1 when stored, else 0. */
	.globl	atomic_cmpset_int
	.type	atomic_cmpset_int, @function
atomic_cmpset_int:
	movl	4(%esp), %edx
	movl	8(%esp), %eax
	movl	12(%esp), %ecx
	cmpxchgl %ecx, (%edx)
	sete	%al
	movzbl	%al, %eax
	ret

/* atomic_fetchadd_int(p, v): the old value. */
	.globl	atomic_fetchadd_int
	.type	atomic_fetchadd_int, @function
atomic_fetchadd_int:
	movl	4(%esp), %edx
	movl	8(%esp), %eax
	xaddl	%eax, (%edx)
	ret

	.section .note.GNU-stack,"",@progbits
