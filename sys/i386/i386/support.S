/*
 * User-memory access with fault recovery, and the descriptor-table
 * loader. The current control block's fault-recovery address is armed
 * around every access to user memory.
 */
#define PC_CURPCB	16
#define PCB_ONFAULT	568
#define VM_MAXUSER_ADDRESS	0xbfc00000
#define EFAULT		14
#define ENAMETOOLONG	63
#define KDSEL		0x28
#define KPSEL		0x08
#define KCSEL		0x20

	.text
/*
 * copyin, copyout and bzero jump through these vectors; nothing in the
 * kernel changes them.
 */
	.data
	.p2align 2
	.globl	copyin_vector, copyout_vector, bzero_vector
copyin_vector:	.long	generic_copyin
copyout_vector:	.long	generic_copyout
bzero_vector:	.long	generic_bzero
	.text

	.globl	copyin, copyout, bzero
	.type	copyin, @function
	.type	copyout, @function
	.type	bzero, @function
copyin:
	jmp	*copyin_vector
copyout:
	jmp	*copyout_vector
bzero:
	jmp	*bzero_vector

/* generic_bzero(kernel address, len) */
	.globl	generic_bzero
	.type	generic_bzero, @function
generic_bzero:
	pushl	%edi
	movl	8(%esp), %edi
	movl	12(%esp), %ecx
	xorl	%eax, %eax
	movl	%ecx, %edx
	shrl	$2, %ecx
	cld
	rep	stosl
	movl	%edx, %ecx
	andl	$3, %ecx
	rep	stosb
	popl	%edi
	ret

/* generic_copyout(kernel from, user to, len) */
	.globl	generic_copyout
	.type	generic_copyout, @function
generic_copyout:
	movl	__pcpu+PC_CURPCB, %eax
	movl	$copy_fault, PCB_ONFAULT(%eax)
	pushl	%esi
	pushl	%edi
	movl	12(%esp), %esi
	movl	16(%esp), %edi
	movl	20(%esp), %ecx
	testl	%ecx, %ecx
	jz	done_copy
	movl	%edi, %edx
	addl	%ecx, %edx
	jc	copy_fault
	cmpl	$VM_MAXUSER_ADDRESS, %edx
	ja	copy_fault
	jmp	do_copy

/* generic_copyin(user from, kernel to, len) */
	.globl	generic_copyin
	.type	generic_copyin, @function
generic_copyin:
	movl	__pcpu+PC_CURPCB, %eax
	movl	$copy_fault, PCB_ONFAULT(%eax)
	pushl	%esi
	pushl	%edi
	movl	12(%esp), %esi
	movl	16(%esp), %edi
	movl	20(%esp), %ecx
	movl	%esi, %edx
	addl	%ecx, %edx
	jc	copy_fault
	cmpl	$VM_MAXUSER_ADDRESS, %edx
	ja	copy_fault
do_copy:
	movl	%ecx, %edx
	shrl	$2, %ecx
	cld
	rep	movsl
	movl	%edx, %ecx
	andl	$3, %ecx
	rep	movsb
done_copy:
	popl	%edi
	popl	%esi
	movl	__pcpu+PC_CURPCB, %edx
	movl	$0, PCB_ONFAULT(%edx)
	xorl	%eax, %eax
	ret

	.p2align 2
copy_fault:
	popl	%edi
	popl	%esi
	movl	__pcpu+PC_CURPCB, %edx
	movl	$0, PCB_ONFAULT(%edx)
	movl	$EFAULT, %eax
	ret

/*
 * copyinstr(user from, kernel to, maxlen, done): byte by byte up to and
 * including the NUL. The limit shrinks to what remains below the top of
 * user space; running into the top is EFAULT, running out of maxlen is
 * ENAMETOOLONG. done gets the bytes copied, NUL included.
 */
	.globl	copyinstr
	.type	copyinstr, @function
copyinstr:
	pushl	%esi
	pushl	%edi
	movl	__pcpu+PC_CURPCB, %ecx
	movl	$cpystrflt, PCB_ONFAULT(%ecx)
	movl	12(%esp), %esi
	movl	16(%esp), %edi
	movl	20(%esp), %edx
	movl	$VM_MAXUSER_ADDRESS, %eax
	subl	%esi, %eax
	jbe	cpystrflt_top		/* from at or above the top */
	cmpl	%edx, %eax
	jae	1f
	movl	%eax, %edx		/* fewer bytes left below the top */
	movl	%edx, 20(%esp)
1:	incl	%edx
	cld
2:	decl	%edx
	jz	3f
	lodsb
	stosb
	orb	%al, %al
	jnz	2b
	/* Copied the NUL. */
	xorl	%eax, %eax
	jmp	cpystr_exit
3:	/* maxlen used up: the top of user space, or the caller's limit. */
	incl	%edx
	cmpl	$VM_MAXUSER_ADDRESS, %esi
	jae	cpystr_efault
	movl	$ENAMETOOLONG, %eax
	jmp	cpystr_exit

cpystrflt_top:
	movl	$0, 20(%esp)
	movl	$1, %edx		/* nothing copied */
	jmp	cpystr_efault
cpystrflt:
	/* A fault in lodsb: the counter already counted that byte. */
	incl	%edx
cpystr_efault:
	movl	$EFAULT, %eax
cpystr_exit:
	movl	__pcpu+PC_CURPCB, %ecx
	movl	$0, PCB_ONFAULT(%ecx)
	movl	24(%esp), %ecx
	testl	%ecx, %ecx
	jz	4f
	/* copied = limit + 1 - counter */
	movl	20(%esp), %edi
	subl	%edx, %edi
	incl	%edi
	movl	%edi, (%ecx)
4:	popl	%edi
	popl	%esi
	ret

/* copystr(kernel from, kernel to, maxlen, done): 0 or ENAMETOOLONG. */
	.globl	copystr
	.type	copystr, @function
copystr:
	pushl	%esi
	pushl	%edi
	movl	12(%esp), %esi
	movl	16(%esp), %edi
	movl	20(%esp), %edx
	incl	%edx
	cld
1:	decl	%edx
	jz	2f
	lodsb
	stosb
	orb	%al, %al
	jnz	1b
	xorl	%eax, %eax
	jmp	3f
2:	incl	%edx
	movl	$ENAMETOOLONG, %eax
3:	movl	24(%esp), %ecx
	testl	%ecx, %ecx
	jz	4f
	movl	20(%esp), %edi
	subl	%edx, %edi
	incl	%edi
	movl	%edi, (%ecx)
4:	popl	%edi
	popl	%esi
	ret

/* fubyte(user address): the byte, or -1 on a fault. */
	.globl	fubyte
	.type	fubyte, @function
fubyte:
	movl	__pcpu+PC_CURPCB, %ecx
	movl	$fusufault, PCB_ONFAULT(%ecx)
	movl	4(%esp), %edx
	cmpl	$VM_MAXUSER_ADDRESS-1, %edx
	ja	fusufault
	movzbl	(%edx), %eax
	movl	$0, PCB_ONFAULT(%ecx)
	ret

	.globl	fuword
	.type	fuword, @function
fuword:
	movl	__pcpu+PC_CURPCB, %ecx
	movl	$fusufault, PCB_ONFAULT(%ecx)
	movl	4(%esp), %edx
	cmpl	$VM_MAXUSER_ADDRESS-4, %edx
	ja	fusufault
	movl	(%edx), %eax
	movl	$0, PCB_ONFAULT(%ecx)
	ret

	.globl	subyte
	.type	subyte, @function
subyte:
	movl	__pcpu+PC_CURPCB, %ecx
	movl	$fusufault, PCB_ONFAULT(%ecx)
	movl	4(%esp), %edx
	cmpl	$VM_MAXUSER_ADDRESS-1, %edx
	ja	fusufault
	movl	8(%esp), %eax
	movb	%al, (%edx)
	xorl	%eax, %eax
	movl	$0, PCB_ONFAULT(%ecx)
	ret

	.globl	suword
	.type	suword, @function
suword:
	movl	__pcpu+PC_CURPCB, %ecx
	movl	$fusufault, PCB_ONFAULT(%ecx)
	movl	4(%esp), %edx
	cmpl	$VM_MAXUSER_ADDRESS-4, %edx
	ja	fusufault
	movl	8(%esp), %eax
	movl	%eax, (%edx)
	xorl	%eax, %eax
	movl	$0, PCB_ONFAULT(%ecx)
	ret

	.globl	fuword32
	.type	fuword32, @function
	.set	fuword32, fuword

	.globl	fuword16
	.type	fuword16, @function
fuword16:
	movl	__pcpu+PC_CURPCB, %ecx
	movl	$fusufault, PCB_ONFAULT(%ecx)
	movl	4(%esp), %edx
	cmpl	$VM_MAXUSER_ADDRESS-2, %edx
	ja	fusufault
	movzwl	(%edx), %eax
	movl	$0, PCB_ONFAULT(%ecx)
	ret

	.globl	suword32
	.type	suword32, @function
	.set	suword32, suword

	.globl	suword16
	.type	suword16, @function
suword16:
	movl	__pcpu+PC_CURPCB, %ecx
	movl	$fusufault, PCB_ONFAULT(%ecx)
	movl	4(%esp), %edx
	cmpl	$VM_MAXUSER_ADDRESS-2, %edx
	ja	fusufault
	movl	8(%esp), %eax
	movw	%ax, (%edx)
	xorl	%eax, %eax
	movl	$0, PCB_ONFAULT(%ecx)
	ret

/* casuptr(user address, expected, new): the word found there, or -1. */
	.globl	casuptr
	.type	casuptr, @function
casuptr:
	movl	__pcpu+PC_CURPCB, %ecx
	movl	$fusufault, PCB_ONFAULT(%ecx)
	movl	4(%esp), %edx
	cmpl	$VM_MAXUSER_ADDRESS-4, %edx
	ja	fusufault
	movl	8(%esp), %eax
	movl	12(%esp), %ecx
	cmpxchgl %ecx, (%edx)		/* eax gets the old value either way */
	movl	__pcpu+PC_CURPCB, %ecx
	movl	$0, PCB_ONFAULT(%ecx)
	ret

/* User memory cannot be read from interrupt context. */
	.globl	fuswintr
	.type	fuswintr, @function
fuswintr:
	movl	$-1, %eax
	ret

	.globl	suswintr
	.type	suswintr, @function
suswintr:
	movl	$-1, %eax
	ret

	.p2align 2
fusufault:
	movl	__pcpu+PC_CURPCB, %ecx
	movl	$0, PCB_ONFAULT(%ecx)
	movl	$-1, %eax
	ret

/*
 * lgdt(region): load the table, reload the data selectors and fs, and
 * return through a far return that loads cs.
 */
	.globl	lgdt
	.type	lgdt, @function
lgdt:
	movl	4(%esp), %eax
	lgdt	(%eax)
	jmp	1f
1:	movl	$KDSEL, %eax
	movl	%eax, %ds
	movl	%eax, %es
	movl	%eax, %gs
	movl	%eax, %ss
	movl	$KPSEL, %eax
	movl	%eax, %fs
	popl	%eax
	pushl	$KCSEL
	pushl	%eax
	lret

	.section .note.GNU-stack,"",@progbits
