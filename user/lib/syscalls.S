/*
 * System-call stubs: the number in eax, the arguments where the caller
 * left them (above the return address), int $0x80; carry set means eax
 * holds an error number, which goes to errno, and the call returns -1.
 */
#define SYSCALL(name, number)			\
	.globl	name;				\
	.type	name, @function;		\
name:						\
	movl	$number, %eax;			\
	int	$0x80;				\
	jc	cerror;				\
	ret

	.text
SYSCALL(_exit, 1)
SYSCALL(read, 3)
SYSCALL(write, 4)
SYSCALL(close, 6)
SYSCALL(wait4, 7)
SYSCALL(getpid, 20)
SYSCALL(getppid, 39)
SYSCALL(execve, 59)
SYSCALL(rfork_raw, 251)
SYSCALL(syscall_raw, 0)
SYSCALL(recvmsg, 27)
SYSCALL(sendmsg, 28)
SYSCALL(recvfrom, 29)
SYSCALL(getpeername, 31)
SYSCALL(getsockname, 32)
SYSCALL(socket, 97)
SYSCALL(connect, 98)
SYSCALL(bind, 104)
SYSCALL(setsockopt, 105)
SYSCALL(gettimeofday, 116)
SYSCALL(getsockopt, 118)
SYSCALL(sendto, 133)
SYSCALL(shutdown, 134)
SYSCALL(kill, 37)
SYSCALL(sigaltstack, 53)
SYSCALL(sigprocmask, 340)
SYSCALL(sigpending, 343)
SYSCALL(sigaction, 416)
SYSCALL(__semctl, 220)
SYSCALL(semget, 221)
SYSCALL(semop, 222)
SYSCALL(msgctl, 224)
SYSCALL(msgget, 225)
SYSCALL(msgsnd, 226)
SYSCALL(msgrcv, 227)
SYSCALL(shmat, 228)
SYSCALL(shmctl, 229)
SYSCALL(shmdt, 230)
SYSCALL(shmget, 231)
/* Files. */
SYSCALL(open, 5)
SYSCALL(unlink, 10)
SYSCALL(chdir, 12)
SYSCALL(chmod, 15)
SYSCALL(access, 33)
SYSCALL(umask, 60)
SYSCALL(fsync, 95)
SYSCALL(rename, 128)
SYSCALL(mkdir, 136)
SYSCALL(rmdir, 137)
SYSCALL(stat, 188)
SYSCALL(fstat, 189)
SYSCALL(getdirentries, 196)
SYSCALL(lseek_raw, 199)
SYSCALL(ftruncate_raw, 201)
SYSCALL(getfsstat, 395)
SYSCALL(statfs, 396)
SYSCALL(poll, 209)

/* pipe: the two descriptors come back in eax and edx. */
	.globl	pipe
	.type	pipe, @function
pipe:
	movl	$42, %eax
	int	$0x80
	jc	cerror
	movl	4(%esp), %ecx
	movl	%eax, (%ecx)
	movl	%edx, 4(%ecx)
	xorl	%eax, %eax
	ret

/* fork: the child sees edx = 1 and returns 0. */
	.globl	fork
	.type	fork, @function
fork:
	movl	$2, %eax
	int	$0x80
	jc	cerror
	testl	%edx, %edx
	jz	1f
	xorl	%eax, %eax
1:	ret

/* rfork with a new process: the child returns 0, as from fork. */
	.globl	rfork
	.type	rfork, @function
rfork:
	movl	$251, %eax
	int	$0x80
	jc	cerror
	testl	%edx, %edx
	jz	1f
	xorl	%eax, %eax
1:	ret

	.globl	vfork
	.type	vfork, @function
vfork:
	popl	%ecx		/* the child returns on the parent's stack */
	movl	$66, %eax
	int	$0x80
	pushl	%ecx
	jc	cerror
	testl	%edx, %edx
	jz	1f
	xorl	%eax, %eax
1:	ret

cerror:
	movl	%eax, errno
	movl	$-1, %eax
	ret

	.section .note.GNU-stack,"",@progbits
