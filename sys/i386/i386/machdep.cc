// Machine initialisation: process 0's thread, the loader's metadata and
// environment, the descriptor tables, the per-CPU record, the locks, the
// console, the interrupt controllers and the task-state segments; and the
// small machine services: idle, halt, cpu_startup.

#include "sys/cons.h"
#include "ddb/ddb.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/linker.h"
#include "sys/msgbuf.h"
#include "sys/mutex.h"
#include "sys/param.h"
#include "sys/pcpu.h"
#include "sys/kdb.h"
#include "sys/reboot.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/timetc.h"
#include "machine/bootinfo.h"
#include "machine/clock.h"
#include "machine/cpufeature.h"
#include "machine/cpufunc.h"
#include "machine/frame.h"
#include "machine/ldt.h"
#include "machine/md_shutdown.h"
#include "machine/md_var.h"
#include "machine/pcb.h"
#include "machine/pmap.h"
#include "vm/vm_map.h"
#include "machine/segments.h"
#include "machine/stack_guard.h"
#include "machine/memsize.h"
#include "machine/npx.h"
#include "machine/trap.h"
#include "machine/vm86.h"
#include "vm/pmap.h"
#include "vm/vm_kern.h"
#include "vm/vm_pager.h"
#include "vlx/vlx_firmware.h"
#include "vlx/vlx_re_ident.h"
#include "vlx/vlx_watchdog.h"

extern "C" {
#define IDTVEC(name) void X##name()
IDTVEC(div); IDTVEC(dbg); IDTVEC(nmi); IDTVEC(bpt); IDTVEC(ofl); IDTVEC(bnd);
IDTVEC(ill); IDTVEC(dna); IDTVEC(fpusegm); IDTVEC(tss); IDTVEC(missing);
IDTVEC(stk); IDTVEC(prot); IDTVEC(page); IDTVEC(rsvd); IDTVEC(fpu);
IDTVEC(align); IDTVEC(mchk); IDTVEC(xmm); IDTVEC(spuriousint);
IDTVEC(lcall_syscall); IDTVEC(int0x80_syscall);
#undef IDTVEC
void lgdt(kernel::region_descriptor *rdp);
}

namespace kernel {

void atpic_startup();
void getmemsize(vm_paddr_t first);
void startrtclock();


static gate_descriptor idt0[NIDT];
gate_descriptor *idt = idt0;
static i386tss dblfault_tss;
alignas(16) static char dblfault_stack[PAGE_SIZE];

u_int private_tss;
vm_offset_t ksym_start, ksym_end;
trapframe proc0_tf;
int cpu_idle_hlt = 1;
void cpu_idle_default();
void (*cpu_idle_hook)() = cpu_idle_default;

// What %gs points at while the kernel calls Debian's stack-protected
// objects; the canary is the word at byte 0x14.
alignas(64) u_int stack_guard_block[STACK_GUARD_WORDS];

// The descriptor tables in soft form; bases filled in by init386.
static soft_segment_descriptor gdt_segs[NGDT] = {
	/* 0 null */ {0, 0, SDT_SYSNULL, 0, 0, 0, 0, 0, 0},
	/* 1 per-CPU data */ {0, 0xfffff, SDT_MEMRWA, SEL_KPL, 1, 0, 0, 1, 1},
	/* 2 user fs */ {0, 0xfffff, SDT_MEMRWA, SEL_UPL, 1, 0, 0, 1, 1},
	/* 3 user gs */ {0, 0xfffff, SDT_MEMRWA, SEL_UPL, 1, 0, 0, 1, 1},
	/* 4 kernel code */ {0, 0xfffff, SDT_MEMERA, SEL_KPL, 1, 0, 0, 1, 1},
	/* 5 kernel data */ {0, 0xfffff, SDT_MEMRWA, SEL_KPL, 1, 0, 0, 1, 1},
	/* 6 user code */ {0, 0xfffff, SDT_MEMERA, SEL_UPL, 1, 0, 0, 1, 1},
	/* 7 user data */ {0, 0xfffff, SDT_MEMRWA, SEL_UPL, 1, 0, 0, 1, 1},
	/* 8 BIOS low memory */ {0x400, 0xfffff, SDT_MEMRWA, SEL_KPL, 1, 0, 0, 1, 1},
	/* 9 task state */ {0, sizeof(i386tss) - 1, SDT_SYS386TSS, 0, 1, 0, 0, 0, 0},
	/* 10 default LDT */ {0, sizeof(ldt) - 1, SDT_SYSLDT, SEL_UPL, 1, 0, 0, 0, 0},
	/* 11 user LDT slot */ {0, 0xfff, SDT_SYSLDT, SEL_KPL, 1, 0, 0, 0, 0},
	/* 12 double-fault task */ {0, sizeof(i386tss) - 1, SDT_SYS386TSS, 0, 1, 0, 0, 0, 0},
	/* 13 BIOS code */ {0, 0xfffff, SDT_MEMERA, 0, 1, 0, 0, 0, 1},
	/* 14 BIOS code 16 */ {0, 0xfffff, SDT_MEMERA, 0, 1, 0, 0, 0, 1},
	/* 15 BIOS data */ {0, 0xfffff, SDT_MEMRWA, 0, 1, 0, 0, 1, 1},
	/* 16 BIOS util */ {0, 0xfffff, SDT_MEMRWA, 0, 1, 0, 0, 0, 1},
	/* 17 BIOS args */ {0, 0xfffff, SDT_MEMRWA, 0, 1, 0, 0, 0, 1},
	/* 18 stack-protector canary block (machine/stack_guard.h) */
	{0, sizeof(stack_guard_block) - 1, SDT_MEMRWA, SEL_KPL, 1, 0, 0, 1, 0},
};

static soft_segment_descriptor ldt_segs[] = {
	{0, 0, 0, 0, 0, 0, 0, 0, 0},
	{0, 0, 0, 0, 0, 0, 0, 0, 0},
	{0, 0, 0, 0, 0, 0, 0, 0, 0},
	/* 3 user code */ {0, 0xfffff, SDT_MEMERA, SEL_UPL, 1, 0, 0, 1, 1},
	{0, 0, 0, 0, 0, 0, 0, 0, 0},
	/* 5 user data */ {0, 0xfffff, SDT_MEMRWA, SEL_UPL, 1, 0, 0, 1, 1},
};

static inline uint32_t
va(const void *p)
{
	return reinterpret_cast<uint32_t>(p);
}

static inline uint32_t
va(void (*f)())
{
	return reinterpret_cast<uint32_t>(f);
}

void
setidt(int idx, void (*func)(), int typ, int dpl, int selec)
{
	setidt_in(idt, idx, va(func), typ, dpl, selec);
}

// The debugger's "show idt": every vector with a handler of its own.
DB_SHOW_COMMAND(idt, db_show_idt);
static void
db_show_idt(db_expr_t, bool, db_expr_t, const char *)
{
	int quit = 0;
	db_setup_paging(db_simple_pager, &quit, db_lines_per_page);
	for (int i = 0; i < NIDT && !quit; i++) {
		const gate_descriptor &g = idt[i];
		uint32_t func = uint32_t(g.gd_hioffset) << 16 | g.gd_looffset;
		if (func == va(Xrsvd))
			continue;
		db_printf("%3d\t", i);
		db_printsym(db_expr_t(func), DB_STGY_PROC);
		db_printf("\n");
	}
}

void
cpu_pcpu_init(pcpu *pc, int, size_t)
{
	pc->pc_acpi_id = 0xffffffff;
}

static void
fill_idt()
{
	for (int x = 0; x < NIDT; x++)
		setidt(x, Xrsvd, SDT_SYS386TGT, SEL_KPL, KCSEL);
	setidt(0, Xdiv, SDT_SYS386TGT, SEL_KPL, KCSEL);
	setidt(1, Xdbg, SDT_SYS386IGT, SEL_KPL, KCSEL);
	setidt(2, Xnmi, SDT_SYS386IGT, SEL_KPL, KCSEL);
	setidt(3, Xbpt, SDT_SYS386IGT, SEL_UPL, KCSEL);
	setidt(4, Xofl, SDT_SYS386TGT, SEL_UPL, KCSEL);
	setidt(5, Xbnd, SDT_SYS386TGT, SEL_KPL, KCSEL);
	setidt(6, Xill, SDT_SYS386TGT, SEL_KPL, KCSEL);
	setidt(7, Xdna, SDT_SYS386TGT, SEL_KPL, KCSEL);
	setidt_in(idt, 8, 0, SDT_SYSTASKGT, SEL_KPL, DBLFAULT_TSS_SEL);
	setidt(9, Xfpusegm, SDT_SYS386TGT, SEL_KPL, KCSEL);
	setidt(10, Xtss, SDT_SYS386TGT, SEL_KPL, KCSEL);
	setidt(11, Xmissing, SDT_SYS386TGT, SEL_KPL, KCSEL);
	setidt(12, Xstk, SDT_SYS386TGT, SEL_KPL, KCSEL);
	setidt(13, Xprot, SDT_SYS386TGT, SEL_KPL, KCSEL);
	setidt(14, Xpage, SDT_SYS386IGT, SEL_KPL, KCSEL);
	setidt(16, Xfpu, SDT_SYS386TGT, SEL_KPL, KCSEL);
	setidt(17, Xalign, SDT_SYS386TGT, SEL_KPL, KCSEL);
	setidt(18, Xmchk, SDT_SYS386TGT, SEL_KPL, KCSEL);
	setidt(19, Xxmm, SDT_SYS386TGT, SEL_KPL, KCSEL);
	setidt(IDT_SYSCALL, Xint0x80_syscall, SDT_SYS386TGT, SEL_UPL, KCSEL);
	region_descriptor r_idt = {NIDT * sizeof(gate_descriptor) - 1, va(idt)};
	lidt(&r_idt);
}

// A start-up value for the stack-protector canary: the time-stamp counter
// where there is one, else the running count of the timer's channel 0,
// which the BIOS left counting.
static u_int
early_canary_seed()
{
	if (cpu_has(cpufeat::TSC))
		return u_int(rdtsc());
	outb(0x43, 0x00);	// latch channel 0
	u_int lo = inb(0x40);
	u_int hi = inb(0x40);
	return (hi << 8 | lo) * 0x9e3779b1u;
}

extern "C" void
init386(uint32_t first)
{
	(void)first;
	// 1. Thread 0 runs on proc0's stack with its control block on top.
	thread0.td_kstack = proc0kstack;	// already a kernel address
	thread0.td_kstack_pages = KSTACK_PAGES;
	thread0.td_pcb = reinterpret_cast<pcb *>(thread0.td_kstack +
	    KSTACK_PAGES * PAGE_SIZE - sizeof(pcb));
	proc_linkup(&proc0, &ksegrp0, &thread0);

	// 2, 3. Module metadata and environment.
	bool metadata_missing = false;
	if (bootinfo.bi_modulep != 0) {
		preload_metadata = reinterpret_cast<caddr_t>(bootinfo.bi_modulep + KERNBASE);
		if (bootinfo.bi_kernend > bootinfo.bi_modulep)
			preload_metadata_size = bootinfo.bi_kernend - bootinfo.bi_modulep;
		preload_bootstrap_relocate(KERNBASE);
	} else {
		metadata_missing = true;
	}
	if (envmode == 1)
		kern_envp = static_env;
	else if (bootinfo.bi_envp != 0)
		kern_envp = reinterpret_cast<char *>(bootinfo.bi_envp + KERNBASE);

	// 4.
	init_param1();

	// 5. Global descriptor table.
	gdt_segs[GPRIV_SEL].ssd_base = va(&__pcpu);
	gdt_segs[GPROC0_SEL].ssd_base = va(&__pcpu.pc_common_tss);
	gdt_segs[GLDT_SEL].ssd_base = va(ldt);
	gdt_segs[GUSERLDT_SEL].ssd_base = va(ldt);
	gdt_segs[GPANIC_SEL].ssd_base = va(&dblfault_tss);
	gdt_segs[GSTACKGUARD_SEL].ssd_base = va(stack_guard_block);
	stack_guard_block[0x14 / sizeof(u_int)] = early_canary_seed() | 0x0100u;
	for (int x = 0; x < NGDT; x++)
		ssdtosd(&gdt_segs[x], &gdt[x]);
	region_descriptor r_gdt = {NGDT * sizeof(gdt[0]) - 1, va(gdt)};
	lgdt(&r_gdt);

	// 6. Per-CPU record.
	pcpu_init(&__pcpu, 0, sizeof(__pcpu));
	PCPU_SET(prvspace, &__pcpu);
	PCPU_SET(curthread, &thread0);
	PCPU_SET(curpcb, thread0.td_pcb);

	// 7. Locks.
	mutex_init();

	// 8. Local descriptor table.
	for (int x = 0; x < int(nitems(ldt_segs)); x++)
		ssdtosd(&ldt_segs[x], &ldt[x]);
	_default_ldt = GSEL(GLDT_SEL, SEL_KPL);
	lldt(_default_ldt);
	PCPU_SET(currentldt, _default_ldt);

	// 9. Interrupt descriptor table.
	fill_idt();

	// 10. Console.
	cninit();
	if (metadata_missing)
		printf("WARNING: loader(8) metadata is missing!\n");

	// 11. The 8259 pair, every line masked until a handler wants it.
	atpic_startup();

	// 12. The loader's symbol table, for the debugger.
	ksym_start = bootinfo.bi_symtab;
	ksym_end = bootinfo.bi_esymtab;
	kdb_init();
	if (boothowto & RB_KDB)
		kdb_enter("Boot flags requested debugger");

	// 13. Final CPU identification.
	finishidentcpu();
	setidt(6, Xill, SDT_SYS386TGT, SEL_KPL, KCSEL);
	setidt(13, Xprot, SDT_SYS386TGT, SEL_KPL, KCSEL);
	initializecpu();
	// A class the kernel is not built for is refused here, while only code
	// built to run on any processor has run: everything after this point
	// may use what a 686 has.
	set_cpu_class();
	if (cpu_class <= CPUCLASS_586 || !cpu_has(cpufeat::CMOV)) {
		printcpuinfo();
		panicifcpuunsupported();
		panicifcpulackscmov();
	}

	// 14. The task-state segment of this CPU.
	i386tss &tss = __pcpu.pc_common_tss;
	tss.tss_esp0 = va(thread0.td_pcb) - 16;
	tss.tss_ss0 = KDSEL;
	tss.tss_ioopt = sizeof(i386tss) << 0;
	tss.tss_ioopt = sizeof(i386tss);
	private_tss = 0;
	PCPU_SET(tss_gdt, &gdt[GPROC0_SEL]);
	PCPU_SET(common_tssd, gdt[GPROC0_SEL]);
	ltr(TSSSEL);
	PCPU_SET(fsgs_gdt, &gdt[GUFS_SEL]);

	// 15. The double-fault task.
	dblfault_tss.tss_esp = dblfault_tss.tss_esp0 = dblfault_tss.tss_esp1 =
	    dblfault_tss.tss_esp2 = va(dblfault_stack) + sizeof(dblfault_stack);
	dblfault_tss.tss_ss = dblfault_tss.tss_ss0 = dblfault_tss.tss_ss1 =
	    dblfault_tss.tss_ss2 = KDSEL;
	dblfault_tss.tss_ds = dblfault_tss.tss_es = dblfault_tss.tss_gs = KDSEL;
	dblfault_tss.tss_fs = KPSEL;
	dblfault_tss.tss_cs = KCSEL;
	dblfault_tss.tss_cr3 = IdlePTD;
	dblfault_tss.tss_eip = va(dblfault_handler);
	dblfault_tss.tss_eflags = 0x2;
	dblfault_tss.tss_ldt = DEFAULT_LDT_SEL;

	// 16, 17. BIOS calls, then memory sizing.
	vm86_initialize();
	getmemsize(first);
	init_param2(physmem);

	// The board, identified once memory sizing has made device mappings
	// possible: the SMBIOS table may lie above the BIOS area.
	vlx_firmware_md_init();
	vlx_set_re_type();
	vlx_dog_drvinit();

	// 18. Message buffer: the pages memory sizing kept back at avail_end,
	// in the physical map's msgbufp window.
	static_assert(MSGBUF_SIZE == MSGBUF_PAGES * PAGE_SIZE);
	for (size_t off = 0; off < MSGBUF_SIZE; off += PAGE_SIZE)
		pmap_kenter(vm_offset_t(msgbufp_kva) + off, avail_end + off);
	msgbufinit(msgbufp_kva, MSGBUF_SIZE);

	// 19. The old system-call entry: a call gate copying one parameter
	// word, in the three LDT slots old binaries call through.
	gate_descriptor *gdp = reinterpret_cast<gate_descriptor *>(&ldt[LSYS5CALLS_SEL]);
	gdp->gd_looffset = va(Xlcall_syscall) & 0xffff;
	gdp->gd_selector = KCSEL;
	gdp->gd_stkcpy = 1;
	gdp->gd_type = 0x80 | SEL_UPL << 5 | SDT_SYS386CGT;
	gdp->gd_hioffset = va(Xlcall_syscall) >> 16;
	ldt[LBSDICALLS_SEL] = ldt[LSYS5CALLS_SEL];
	ldt[LSOL26CALLS_SEL] = ldt[LSYS5CALLS_SEL];

	// 20.
	_ucodesel = GSEL(GUCODE_SEL, SEL_UPL);
	_udatasel = GSEL(GUDATA_SEL, SEL_UPL);

	// 21. Thread 0's control block.
	thread0.td_pcb->pcb_flags = 0;
	thread0.td_pcb->pcb_cr3 = IdlePTD;
	thread0.td_pcb->pcb_ext = nullptr;
	thread0.td_frame = &proc0_tf;
}

// A thread with an I/O permission map (or vm86 state) runs on its own
// task-state segment; the common one is loaded again only when a private
// one was in, since a task-register load is dear under an emulator.
static void
cpu_switch_tss(pcb *npcb)
{
	if (npcb->pcb_ext != nullptr) {
		cpu_load_tss_ext(static_cast<pcb_ext *>(npcb->pcb_ext));
		return;
	}
	__pcpu.pc_common_tss.tss_esp0 = va(npcb) - 16;
	u_int mask = 1u << PCPU_GET(cpuid);
	bool was_private = (private_tss & mask) != 0;
	private_tss &= ~mask;
	if (!was_private)
		return;
	*PCPU_GET(tss_gdt) = PCPU_GET(common_tssd);
	ltr(TSSSEL);
}

void
cpu_switch_md(thread *old, thread *newtd, bool throwing)
{
	// The outgoing owner's FPU state goes to its control block.
	if (old != nullptr && PCPU_GET(fpcurthread) == old)
		npxsave(old->td_pcb->pcb_save);
	pcb *npcb = newtd->td_pcb;
	// A kernel thread runs on the tables already loaded, which map the
	// kernel like every directory: a CR3 load flushes the TLB, and each
	// disk transfer passes through several kernel threads and back. The
	// pmap whose tables stay loaded stays current and active, so its
	// invalidations still reach this CPU, and pmap_release moves off tables
	// it frees. A thread thrown away at exit never leaves its tables loaded.
	bool keep = !throwing && (npcb->pcb_cr3 == IdlePTD || npcb->pcb_cr3 == rcr3());
	if (!keep) {
		if (npcb->pcb_cr3 != rcr3())
			load_cr3(npcb->pcb_cr3);
		proc *np = newtd->td_proc;
		pmap *npm = np != nullptr && np->p_vmspace != nullptr && npcb->pcb_cr3 != IdlePTD ?
		    vmspace_pmap(np->p_vmspace) : nullptr;
		auto *opm = static_cast<pmap *>(PCPU_GET(curpmap));
		if (opm != npm) {
			if (opm != nullptr && opm != kernel_pmap)
				opm->active &= ~PCPU_GET(cpumask);
			if (npm != nullptr)
				npm->active |= PCPU_GET(cpumask);
			PCPU_SET(curpmap, npm);
		}
	}
	// One test for both: a private segment to load or one to leave.
	if (__predict_false((reinterpret_cast<uintptr_t>(npcb->pcb_ext) | private_tss) != 0))
		cpu_switch_tss(npcb);
	else
		__pcpu.pc_common_tss.tss_esp0 = va(npcb) - 16;
	segment_descriptor *fsgs = PCPU_GET(fsgs_gdt);
	fsgs[0] = *reinterpret_cast<segment_descriptor *>(&npcb->pcb_fsd);
	fsgs[1] = *reinterpret_cast<segment_descriptor *>(&npcb->pcb_gsd);
	if (newtd->td_proc != nullptr && newtd->td_proc->p_md.md_ldt != nullptr) {
		set_user_ldt(&newtd->td_proc->p_md);
	} else if (PCPU_GET(currentldt) != _default_ldt) {
		lldt(_default_ldt);
		PCPU_SET(currentldt, _default_ldt);
	}
}

void
cpu_idle_default()
{
	__asm__ __volatile__("sti; hlt");
}

void
cpu_idle()
{
	if (cpu_idle_hlt) {
		disable_intr();
		if (sched_runnable())
			enable_intr();
		else
			cpu_idle_hook();
	}
}

[[noreturn]] void
cpu_halt()
{
	for (;;)
		__asm__ __volatile__("hlt");
}

void
cpu_boot(int)
{
}

// Final control-register set-up: monitor coprocessor, task switched,
// numeric error, write protect and alignment mask.
void
cpu_setregs()
{
	load_cr0(rcr0() | 0x5002a);
	load_gs(_udatasel);
}

// The kernel's submap ranges; the clean submap bounds the range in which the
// physical map does not track modifications.
kva_md_info kmi;

static void
cpu_startup(void *)
{
	startrtclock();
	printcpuinfo();
	panicifcpuunsupported();
	printcpufallbacks();
	printf("real memory  = %ju (%ju MB)\n", uintmax_t(ptoa(uintmax_t(Maxmem))),
	    uintmax_t(ptoa(uintmax_t(Maxmem))) / 1048576);
	realmem = Maxmem;
	vm_ksubmap_init(&kmi);
	vm_pager_bufferinit();
	if (bootverbose) {
		printf("Physical memory chunk(s):\n");
		for (int i = 0; phys_avail[i + 1] != 0; i += 2) {
			uintmax_t size = phys_avail[i + 1] - phys_avail[i];
			printf("0x%016jx - 0x%016jx, %ju bytes (%ju pages)\n",
			    uintmax_t(phys_avail[i]), uintmax_t(phys_avail[i + 1] - 1), size,
			    size / PAGE_SIZE);
		}
	}
	kushmem_init();
	cpu_setregs();
}
SYSINIT(cpu, SI_SUB_CPU, SI_ORDER_FIRST, cpu_startup, nullptr);

// The memory top in 512-byte blocks.
static int
sysctl_hw_512bmem(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int val = int(Maxmem * (PAGE_SIZE / 512));
	return sysctl_handle_int(oidp, &val, 0, req);
}
SYSCTL_PROC(_hw, OID_AUTO, 512bmem, CTLTYPE_INT | CTLFLAG_RD, nullptr, 0,
    sysctl_hw_512bmem, "I", "");

// The offset of local time from UTC the real-time clock keeps; a new value
// is written back to the clock at once.
static int
sysctl_machdep_adjkerntz(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req)
{
	int error = sysctl_handle_int(oidp, arg1, arg2, req);
	if (error == 0 && req->newptr != nullptr)
		resettodr();
	return error;
}
SYSCTL_PROC(_machdep, OID_AUTO, adjkerntz, CTLTYPE_INT | CTLFLAG_RW, &adjkerntz, 0,
    sysctl_machdep_adjkerntz, "I", "");

// QEMU's debug-exit port ends the emulator with status (value << 1) | 1;
// on a real board the port decodes nothing and the processor halts.
static constexpr u_int DEBUG_EXIT_PORT = 0xf4;

void
cpu_panic_stop(const char *)
{
	outb(DEBUG_EXIT_PORT, 0x7f);
	halt_forever();
}

} // namespace kernel
