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
/* copyout(kernel from, user to, len) */
	.globl	copyout
	.type	copyout, @function
copyout:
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

/* copyin(user from, kernel to, len) */
	.globl	copyin
	.type	copyin, @function
copyin:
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
