/*
 * The kernel entry. The loader calls btext with paging off, flat 32-bit
 * segments, and its arguments on the stack:
 *   8(%ebp) boot flags, 12 boot device, 16 and 20 ignored,
 *   24 zero under the current convention, 28 boot information (physical).
 * Until paging is on every global is reached at its physical address.
 */

#define KERNBASE	0xc0000000
#define R(x)		((x) - KERNBASE)
#define PAGE_SIZE	4096
#define KSTACK_PAGES	3
#define PCB_SIZE	612
#define RB_BOOTINFO	0x80000000

#define PT_IMAGE_END	0
#define PT_ENTRY	4
#define PT_CPU_FEATURE	8
#define PT_SYMTAB	12
#define PT_ESYMTAB	16
#define PT_KERNEND	20
#define PT_KERNEND_OUT	24
#define PT_PHYSFREE	28
#define PT_KPTPHYS	32
#define PT_IDLEPTD	36
#define PT_P0KPA	40
#define PT_PROC0KSTACK	44
#define PT_VM86PHYSTK	48
#define PT_VM86PA	52
#define PT_VM86PADDR	56
#define PT_PSEFLAG	60
#define PT_PGEFLAG	64
#define PT_CR4		68
#define PT_NKPT		72
#define PT_SIZE		76

#define BI_SYMTAB	64
#define BI_ESYMTAB	68
#define BI_KERNEND	72

	.section .data.locore, "aw"
	.p2align 12
	.globl	tmpstk
	.space	8192
tmpstk:
	.globl	bootinfo
bootinfo:
	.space	84
	.p2align 2
	.globl	kernelname
kernelname:
	.space	1024
	.globl	KERNend, physfree, KPTphys, IdlePTD, p0kpa, proc0kstack
	.globl	vm86phystk, vm86pa, vm86paddr, pseflag, pgeflag, bootstrap_nkpt
	.globl	cpu, cpu_vendor, cpu_high, cpu_id, cpu_procinfo
	.globl	cpu_feature, cpu_feature2
KERNend:	.long 0
physfree:	.long 0
KPTphys:	.long 0
IdlePTD:	.long 0
p0kpa:		.long 0
proc0kstack:	.long 0
vm86phystk:	.long 0
vm86pa:		.long 0
vm86paddr:	.long 0
pseflag:	.long 0
pgeflag:	.long 0
bootstrap_nkpt:	.long 0
cpu:		.long 0
cpu_vendor:	.space 20
cpu_high:	.long 0
cpu_id:		.long 0
cpu_procinfo:	.long 0
cpu_feature:	.long 0
cpu_feature2:	.long 0
pt_record:	.space PT_SIZE

	.section .text.entry, "ax"
	.globl	btext
	.type	btext, @function
btext:
	movw	$0x1234, 0x472		/* warm boot: skip the memory test */
	pushl	%ebp
	movl	%esp, %ebp
	pushl	$0x2			/* interrupts off, direction up */
	popfl
	movl	%ds, %eax
	movl	%eax, %fs
	movl	%eax, %gs

	/* Zero the BSS. */
	movl	$R(__bss_start), %edi
	movl	$R(_end), %ecx
	subl	%edi, %ecx
	xorl	%eax, %eax
	cld
	rep	stosb

	call	recover_bootinfo

	movl	$R(tmpstk), %esp
	call	identify_cpu
	call	create_pagetables

	/* Paging on, then on to the linked addresses. */
	movl	R(IdlePTD), %eax
	movl	%eax, %cr3
	movl	%cr0, %eax
	orl	$0x80000001, %eax
	movl	%eax, %cr0
	pushl	$begin
	ret

/*
 * Interprets the loader's arguments; the loader's frame is still current.
 */
recover_bootinfo:
	cmpl	$0, 4(%ebp)
	je	olddiskboot
	cmpl	$0, 24(%ebp)
	jne	netboot_halt
	movl	28(%ebp), %ebx
	cmpl	$1, (%ebx)
	jne	wrong_version

	pushl	$R(kernelname)
	pushl	$R(bootinfo)
	pushl	%ebx
	pushl	8(%ebp)
	call	recover_bootinfo_record
	addl	$16, %esp

olddiskboot:
	movl	8(%ebp), %eax
	movl	%eax, R(boothowto)
	movl	12(%ebp), %eax
	movl	%eax, R(bootdev)
	ret

wrong_version:
	/* Unsupported record: give status 1 back to the loader. */
	movl	%ebp, %esp
	popl	%ebp
	movl	$1, %eax
	ret

netboot_halt:
	cli
1:	hlt
	jmp	1b

/*
 * Processor class and CPUID leaves 0 and 1.
 */
identify_cpu:
	pushl	%ebx
	/* Does the alignment-check flag toggle? No: a 386-class part. */
	pushfl
	popl	%eax
	movl	%eax, %ecx
	xorl	$0x40000, %eax
	pushl	%eax
	popfl
	pushfl
	popl	%eax
	xorl	%ecx, %eax
	pushl	%ecx
	popfl
	testl	$0x40000, %eax
	jnz	try486

	movl	$0x5555, %eax
	xorl	%edx, %edx
	movl	$2, %ecx
	clc
	divl	%ecx
	jz	nexgen
	movl	$2, R(cpu)
	jmp	id_done
nexgen:
	movl	$12, R(cpu)
	movl	$0x4778654e, R(cpu_vendor)	/* "NexG" */
	movl	$0x72446e65, R(cpu_vendor+4)	/* "enDr" */
	movl	$0x6e657669, R(cpu_vendor+8)	/* "iven" */
	jmp	id_done

try486:
	/* Does the identification flag toggle? No: a 486 without CPUID. */
	pushfl
	popl	%eax
	movl	%eax, %ecx
	xorl	$0x200000, %eax
	pushl	%eax
	popfl
	pushfl
	popl	%eax
	xorl	%ecx, %eax
	pushl	%ecx
	popfl
	testl	$0x200000, %eax
	jnz	trycpuid

	movl	$4, R(cpu)
	movl	$0x5555, %eax
	xorl	%edx, %edx
	movl	$2, %ecx
	clc
	divl	%ecx
	jc	id_done
	movl	$0x69727943, R(cpu_vendor)	/* "Cyri" */
	movl	$0x736e4978, R(cpu_vendor+4)	/* "xIns" */
	movl	$0x64616574, R(cpu_vendor+8)	/* "tead" */
	jmp	id_done

trycpuid:
	xorl	%eax, %eax
	cpuid
	movl	%eax, R(cpu_high)
	movl	%ebx, R(cpu_vendor)
	movl	%edx, R(cpu_vendor+4)
	movl	%ecx, R(cpu_vendor+8)
	movb	$0, R(cpu_vendor+12)

	movl	$1, %eax
	cpuid
	movl	%eax, R(cpu_id)
	movl	%ebx, R(cpu_procinfo)
	movl	%edx, R(cpu_feature)
	movl	%ecx, R(cpu_feature2)

	movl	R(cpu_id), %eax
	shrl	$8, %eax
	andl	$15, %eax
	cmpl	$5, %eax
	jb	1f
	je	2f
	movl	$7, R(cpu)
	jmp	id_done
1:	movl	$4, R(cpu)
	jmp	id_done
2:	movl	$5, R(cpu)
id_done:
	popl	%ebx
	ret

/*
 * Fills the bootstrap page tables through the pure builder, then takes
 * over its results and sets the processor's paging features.
 */
create_pagetables:
	movl	$R(pt_record), %esi
	movl	$R(_end), %eax
	movl	%eax, PT_IMAGE_END(%esi)
	movl	$R(btext), %eax
	movl	%eax, PT_ENTRY(%esi)
	movl	R(cpu_feature), %eax
	movl	%eax, PT_CPU_FEATURE(%esi)
	movl	R(bootinfo+BI_SYMTAB), %eax
	movl	%eax, PT_SYMTAB(%esi)
	movl	R(bootinfo+BI_ESYMTAB), %eax
	movl	%eax, PT_ESYMTAB(%esi)
	movl	R(bootinfo+BI_KERNEND), %eax
	movl	%eax, PT_KERNEND(%esi)

	pushl	$0
	pushl	%esi
	call	create_pagetables_pure
	addl	$8, %esp

	movl	$R(pt_record), %esi
	movl	PT_SYMTAB(%esi), %eax
	movl	%eax, R(bootinfo+BI_SYMTAB)
	movl	PT_ESYMTAB(%esi), %eax
	movl	%eax, R(bootinfo+BI_ESYMTAB)
	movl	PT_KERNEND_OUT(%esi), %eax
	movl	%eax, R(KERNend)
	movl	PT_PHYSFREE(%esi), %eax
	movl	%eax, R(physfree)
	movl	PT_KPTPHYS(%esi), %eax
	movl	%eax, R(KPTphys)
	movl	PT_IDLEPTD(%esi), %eax
	movl	%eax, R(IdlePTD)
	movl	PT_P0KPA(%esi), %eax
	movl	%eax, R(p0kpa)
	movl	PT_PROC0KSTACK(%esi), %eax
	movl	%eax, R(proc0kstack)
	movl	PT_VM86PHYSTK(%esi), %eax
	movl	%eax, R(vm86phystk)
	movl	PT_VM86PA(%esi), %eax
	movl	%eax, R(vm86pa)
	movl	PT_VM86PADDR(%esi), %eax
	movl	%eax, R(vm86paddr)
	movl	PT_PSEFLAG(%esi), %eax
	movl	%eax, R(pseflag)
	movl	PT_PGEFLAG(%esi), %eax
	movl	%eax, R(pgeflag)
	movl	PT_NKPT(%esi), %eax
	movl	%eax, R(bootstrap_nkpt)

	movl	PT_CR4(%esi), %ecx
	testl	%ecx, %ecx
	jz	1f
	movl	%cr4, %eax
	orl	%ecx, %eax
	movl	%eax, %cr4
1:	ret

/*
 * First code at the linked addresses: process 0's stack, then the machine
 * initialisation and the start-up sequencer.
 */
	.globl	begin
begin:
	movl	proc0kstack, %eax
	leal	(KSTACK_PAGES * PAGE_SIZE - PCB_SIZE)(%eax), %esp
	xorl	%ebp, %ebp
	movl	IdlePTD, %esi
	movl	%esi, (KSTACK_PAGES * PAGE_SIZE - PCB_SIZE)(%eax)	/* pcb_cr3 */
	pushl	physfree
	call	init386
	addl	$4, %esp
	call	mi_startup
	/* NOTREACHED */
	cli
1:	hlt
	jmp	1b
