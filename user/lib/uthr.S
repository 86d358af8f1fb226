/*
 * Stubs of the thread, user-mutex, user-context, POSIX scheduling and ACL
 * calls: as the other stubs, carry set means eax holds the error number.
 */
#define SYSCALL(name, number)			\
	.globl	name;				\
	.type	name, @function;		\
name:						\
	movl	$number, %eax;			\
	int	$0x80;				\
	jc	uthr_cerror;			\
	ret

	.text
SYSCALL(setcontext, 422)

/*
 * getcontext and swapcontext resume a second time from the saved context,
 * when the stack slot of their return address may hold another call's by
 * then: the return address rides in ecx, which the context keeps.
 */
#define SAVECONTEXT(name, number)		\
	.globl	name;				\
	.type	name, @function;		\
name:						\
	movl	(%esp), %ecx;			\
	movl	$number, %eax;			\
	int	$0x80;				\
	jc	uthr_cerror;			\
	addl	$4, %esp;			\
	jmp	*%ecx

SAVECONTEXT(getcontext, 421)
SAVECONTEXT(swapcontext, 423)
SYSCALL(thr_create, 430)
SYSCALL(thr_exit, 431)
SYSCALL(thr_self, 432)
SYSCALL(thr_kill, 433)
SYSCALL(_umtx_lock, 434)
SYSCALL(_umtx_unlock, 435)
SYSCALL(thr_suspend, 442)
SYSCALL(thr_wake, 443)
SYSCALL(_umtx_op, 454)
SYSCALL(thr_new, 455)
SYSCALL(__acl_get_file, 347)
SYSCALL(__acl_set_file, 348)
SYSCALL(__acl_get_fd, 349)
SYSCALL(__acl_set_fd, 350)
SYSCALL(__acl_delete_file, 351)
SYSCALL(__acl_delete_fd, 352)
SYSCALL(__acl_aclcheck_file, 353)
SYSCALL(__acl_aclcheck_fd, 354)
SYSCALL(__acl_get_link, 425)
SYSCALL(__acl_set_link, 426)
SYSCALL(__acl_delete_link, 427)
SYSCALL(__acl_aclcheck_link, 428)

uthr_cerror:
	movl	%eax, errno
	movl	$-1, %eax
	ret

	.section .note.GNU-stack,"",@progbits
