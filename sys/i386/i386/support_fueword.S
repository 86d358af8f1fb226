/*
 * Word fetch and compare-and-swap on user memory that report a fault
 * apart from the value: every 32-bit value is a legal word (a user mutex
 * may hold 0xffffffff), so the result is 0 or -1 and the word goes
 * through a pointer.
 */
#define PC_CURPCB	16
#define PCB_ONFAULT	568
#define VM_MAXUSER_ADDRESS	0xbfc00000

	.text
/* fueword32(user address, int32_t *value): 0, or -1 on a fault. */
	.globl	fueword32
	.type	fueword32, @function
fueword32:
	movl	__pcpu+PC_CURPCB, %ecx
	movl	$fuewfault, PCB_ONFAULT(%ecx)
	movl	4(%esp), %edx
	cmpl	$VM_MAXUSER_ADDRESS-4, %edx
	ja	fuewfault
	movl	(%edx), %eax
	movl	$0, PCB_ONFAULT(%ecx)
	movl	8(%esp), %edx
	movl	%eax, (%edx)
	xorl	%eax, %eax
	ret

/*
 * casueword32(user address, expected, uint32_t *found, new): 0 with the
 * word seen before the attempt in *found (expected when the swap was
 * made), or -1 on a fault.
 */
	.globl	casueword32
	.type	casueword32, @function
casueword32:
	movl	__pcpu+PC_CURPCB, %ecx
	movl	$fuewfault, PCB_ONFAULT(%ecx)
	movl	4(%esp), %edx
	cmpl	$VM_MAXUSER_ADDRESS-4, %edx
	ja	fuewfault
	movl	8(%esp), %eax
	movl	16(%esp), %ecx
	lock
	cmpxchgl %ecx, (%edx)		/* eax gets the old value either way */
	movl	__pcpu+PC_CURPCB, %ecx
	movl	$0, PCB_ONFAULT(%ecx)
	movl	12(%esp), %edx
	movl	%eax, (%edx)
	xorl	%eax, %eax
	ret

	.p2align 2
fuewfault:
	movl	__pcpu+PC_CURPCB, %ecx
	movl	$0, PCB_ONFAULT(%ecx)
	movl	$-1, %eax
	ret
