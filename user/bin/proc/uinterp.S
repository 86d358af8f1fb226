/*
 * A stand-in run-time linker for the interpreter tests: position
 * independent, no relocations. It says it ran, then starts the program at
 * the entry the kernel left in the auxiliary vector, with the stack as
 * the kernel built it.
 */
#define AT_NULL 0
#define AT_ENTRY 9

	.text
	.globl	_start
	.type	_start, @function
_start:
	movl	(%esp), %ecx		/* argc */
	leal	8(%esp,%ecx,4), %esi	/* envp: past argv's null */
1:	cmpl	$0, (%esi)
	je	2f
	addl	$4, %esi
	jmp	1b
2:	addl	$4, %esi		/* the auxiliary vector */
	xorl	%edi, %edi
3:	movl	(%esi), %eax
	cmpl	$AT_NULL, %eax
	je	4f
	cmpl	$AT_ENTRY, %eax
	jne	5f
	movl	4(%esi), %edi
5:	addl	$8, %esi
	jmp	3b
4:	call	6f			/* where the message is, wherever we were loaded */
6:	popl	%eax
	addl	$(msg - 6b), %eax
	pushl	$(msgend - msg)
	pushl	%eax
	pushl	$1
	pushl	$0			/* the stubs' return-address slot */
	movl	$4, %eax		/* write */
	int	$0x80
	addl	$16, %esp
	testl	%edi, %edi
	jz	7f
	jmp	*%edi
7:	pushl	$127
	pushl	$0
	movl	$1, %eax		/* exit: nothing to start */
	int	$0x80
	hlt

msg:	.ascii	"uinterp: starting the program\n"
msgend:

	.section .note.GNU-stack,"",@progbits
