// Machine debugger support that needs no hardware access of its own: the
// trapping context, the register table, hardware watchpoints in the debug
// registers and the remote stub's register and signal mapping.

#include "ddb/ddb.h"
#include "gdb/gdb.h"
#include "sys/kdb.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "machine/db_machdep.h"
#include "machine/frame.h"
#include "machine/pcb.h"
#include "machine/segments.h"

namespace kernel {

// Gives the debuggers their view of a stopped machine: register values, program counter and
// hardware watchpoints. The accessors share the kdb globals: kdb_frame is the trap frame and
// kdb_thrctx the saved context of the thread being examined; the code here allows for either being
// null. A watchpoint change reads the debug registers into a local dbreg, edits that copy with
// i386_set_watch or i386_clr_watch, and loads it through set_dbregs_current. The remote stub's
// functions reach the same frame and context by register number.
void
makectx(trapframe *tf, pcb *pcb)
{
	pcb->pcb_edi = uint32_t(tf->tf_edi);
	pcb->pcb_esi = uint32_t(tf->tf_esi);
	pcb->pcb_ebp = uint32_t(tf->tf_ebp);
	pcb->pcb_ebx = uint32_t(tf->tf_ebx);
	pcb->pcb_eip = uint32_t(tf->tf_eip);
	// A kernel-mode trap pushes no stack pointer: the frame ends where
	// the trapped code's stack went on.
	pcb->pcb_esp = ISPL(tf->tf_cs) ? uint32_t(tf->tf_esp)
	    : uint32_t(reinterpret_cast<uintptr_t>(&tf->tf_esp));
}

// The examined thread's saved context takes precedence over the trap frame, and with neither
// present the result is 0.
db_addr_t
db_pc()
{
	if (kdb_thrctx != nullptr)
		return kdb_thrctx->pcb_eip;
	return kdb_frame != nullptr ? db_addr_t(kdb_frame->tf_eip) : 0;
}

void
db_set_pc(db_addr_t pc)
{
	// The pc is held in several places and they must agree: db_pc reads kdb_thrctx first, while
	// the trap frame is what the return from the trap resumes with.
	if (kdb_frame != nullptr)
		kdb_frame->tf_eip = int(pc);
	kdb_pcb.pcb_eip = pc;
	if (kdb_thrctx != nullptr)
		kdb_thrctx->pcb_eip = pc;
}

// Register accessors: 0 when there is no trap frame to read or write.
static int
db_frame(db_variable *vp, db_expr_t *valuep, int op)
{
	if (kdb_frame == nullptr)
		return 0;
	// For these registers vp->valuep holds a byte offset into trapframe, stored by DB_OFFSET, and
	// not an address. Adding it to the current kdb_frame lets one static table serve whichever
	// frame is being examined.
	auto *reg = reinterpret_cast<int *>(reinterpret_cast<char *>(kdb_frame) +
	    reinterpret_cast<uintptr_t>(vp->valuep));
	if (op == DB_VAR_GET)
		*valuep = *reg;
	else
		*reg = *valuep;
	return 1;
}

static bool
db_usermode()
{
	return kdb_frame != nullptr && ISPL(kdb_frame->tf_cs) != 0;
}

static int
db_ss(db_variable *, db_expr_t *valuep, int op)
{
	if (kdb_frame == nullptr)
		return 0;
	// A kernel-mode trap saves no ss, so the memory at tf_ss belongs to the trapped code's own
	// stack. A read then gives 0 and a write is dropped, though both still return 1.
	if (op == DB_VAR_GET)
		*valuep = db_usermode() ? kdb_frame->tf_ss : 0;
	else if (db_usermode())
		kdb_frame->tf_ss = *valuep;
	return 1;
}

static int
db_esp(db_variable *, db_expr_t *valuep, int op)
{
	if (kdb_frame == nullptr)
		return 0;
	// For a kernel-mode trap the stack pointer is the address of tf_esp, as in makectx. It is
	// computed and has no storage, so a write to it is ignored.
	if (op == DB_VAR_GET)
		*valuep = db_usermode() ? kdb_frame->tf_esp
		    : db_expr_t(reinterpret_cast<uintptr_t>(&kdb_frame->tf_esp));
	else if (db_usermode())
		kdb_frame->tf_esp = *valuep;
	return 1;
}

// Makes one accessor for each debug register, named by pasting the number onto db_dr. These go to
// the processor and not to the trap frame, so they return 1 even when kdb_frame is null.
#define DB_DRX_FUNC(n)                                                        \
	static int db_dr##n(db_variable *, db_expr_t *valuep, int op)         \
	{                                                                     \
		if (op == DB_VAR_GET)                                         \
			*valuep = db_expr_t(db_dr_read(n));                   \
		else                                                          \
			db_dr_write(n, uint32_t(*valuep));                    \
		return 1;                                                     \
	}
DB_DRX_FUNC(0)
DB_DRX_FUNC(1)
DB_DRX_FUNC(2)
DB_DRX_FUNC(3)
DB_DRX_FUNC(4)
DB_DRX_FUNC(5)
DB_DRX_FUNC(6)
DB_DRX_FUNC(7)

#define DB_OFFSET(x) reinterpret_cast<db_expr_t *>(offsetof(trapframe, x))
db_variable db_regs[] = {
	{"cs", DB_OFFSET(tf_cs), db_frame},
	{"ds", DB_OFFSET(tf_ds), db_frame},
	{"es", DB_OFFSET(tf_es), db_frame},
	{"fs", DB_OFFSET(tf_fs), db_frame},
	{"ss", nullptr, db_ss},
	{"eax", DB_OFFSET(tf_eax), db_frame},
	{"ecx", DB_OFFSET(tf_ecx), db_frame},
	{"edx", DB_OFFSET(tf_edx), db_frame},
	{"ebx", DB_OFFSET(tf_ebx), db_frame},
	{"esp", nullptr, db_esp},
	{"ebp", DB_OFFSET(tf_ebp), db_frame},
	{"esi", DB_OFFSET(tf_esi), db_frame},
	{"edi", DB_OFFSET(tf_edi), db_frame},
	{"eip", DB_OFFSET(tf_eip), db_frame},
	{"efl", DB_OFFSET(tf_eflags), db_frame},
	{"dr0", nullptr, db_dr0},
	{"dr1", nullptr, db_dr1},
	{"dr2", nullptr, db_dr2},
	{"dr3", nullptr, db_dr3},
	{"dr4", nullptr, db_dr4},
	{"dr5", nullptr, db_dr5},
	{"dr6", nullptr, db_dr6},
	{"dr7", nullptr, db_dr7},
};
// One past the last entry: the table has no terminator, so a scan of db_regs stops here.
db_variable *db_eregs = db_regs + sizeof(db_regs) / sizeof(db_regs[0]);

void
db_print_loc_and_inst(db_addr_t loc)
{
	db_printsym(db_expr_t(loc), DB_STGY_PROC);
	db_printf(":\t");
	(void)db_disasm(loc, false);
}

// Hardware watchpoints.

void
fill_dbregs_current(dbreg *regs)
{
	for (int i = 0; i < 8; i++)
		regs->dr[i] = db_dr_read(i);
}

void
set_dbregs_current(const dbreg *regs)
{
	// Every watchpoint is switched off before the addresses change, and dr7 is loaded last.
	// Otherwise an old enable bit could pair with a new address and trap halfway through the
	// update.
	db_dr_write(7, 0);
	for (int i = 0; i < 4; i++)
		db_dr_write(i, regs->dr[i]);
	db_dr_write(6, regs->dr[6]);
	db_dr_write(7, regs->dr[7]);
}

int
i386_set_watch(int watchnum, unsigned int watchaddr, int size, int access, dbreg *d)
{
	// A watchnum of -1 asks for the first free register: one whose two enable bits in dr7, at
	// position 2 * i, are both clear.
	if (watchnum == -1) {
		for (int i = 0; i < 4; i++) {
			if (!(d->dr[7] & (3u << (i * 2)))) {
				watchnum = i;
				break;
			}
		}
		if (watchnum == -1)
			return -1;
	}
	if (watchnum < 0 || watchnum > 3)
		return -1;
	switch (access) {
	case DBREG_DR7_EXEC:
		// The processor accepts execute breakpoints only with the one-byte length code, so the
		// caller's size is overridden.
		size = 1;
		[[fallthrough]];
	case DBREG_DR7_WRONLY:
	case DBREG_DR7_RDWR:
		break;
	default:
		return -1;
	}
	int len;
	// The length code is the size minus one. Other sizes are refused here, before d is touched, so
	// a failed call leaves the caller's copy as it was.
	switch (size) {
	case 1: len = 0; break;
	case 2: len = 1; break;
	case 4: len = 3; break;
	default: return -1;
	}
	// The old enable pair and the old type and length nibble are cleared first, because the new
	// bits are only ORed in.
	d->dr[7] &= ~(3u << (watchnum * 2));
	d->dr[7] &= ~(0xfu << (watchnum * 4 + 16));
	d->dr[watchnum] = watchaddr;
	// Sets the global enable bit of the pair, which a hardware task switch does not clear. For
	// watchnum 1, four bytes and write access (code 1), the nibble is 1 | 3 << 2 = 0xd, so dr7
	// gains 0x8 here and 0xd00000 on the next line.
	d->dr[7] |= 2u << (watchnum * 2);
	d->dr[7] |= uint32_t(access | len << 2) << (watchnum * 4 + 16);
	return watchnum;
}

int
i386_clr_watch(int watchnum, dbreg *d)
{
	if (watchnum < 0 || watchnum > 3)
		return -1;
	d->dr[7] &= ~(3u << (watchnum * 2));
	d->dr[7] &= ~(0xfu << (watchnum * 4 + 16));
	d->dr[watchnum] = 0;
	return 0;
}

static bool
dr7_enabled(const dbreg *d, int i)
{
	return (d->dr[7] & (3u << (i * 2))) != 0;
}

int
db_md_set_watchpoint(db_expr_t addr, db_expr_t size)
{
	dbreg d;
	fill_dbregs_current(&d);
	int avail = 0;
	for (int i = 0; i < 4; i++)
		if (!dr7_enabled(&d, i))
			avail++;
	// Each free register covers at most four bytes. With two free, 8 bytes fit and 9 are refused
	// before any register has been written.
	if (avail * 4 < size)
		return -1;
	for (int i = 0; i < 4 && size > 0; i++) {
		if (dr7_enabled(&d, i))
			continue;
		// A rest of three bytes takes a four-byte watch, which drives size to -1 and ends the
		// loop. A size of 6 is split into 4 and 2.
		int wsize = size > 2 ? 4 : size;
		(void)i386_set_watch(i, uint32_t(addr), wsize, DBREG_DR7_WRONLY, &d);
		addr += wsize;
		size -= wsize;
	}
	set_dbregs_current(&d);
	return 0;
}

int
db_md_clr_watchpoint(db_expr_t addr, db_expr_t size)
{
	dbreg d;
	fill_dbregs_current(&d);
	for (int i = 0; i < 4; i++) {
		// Matching is by the start address of each register, so a range that was spread over
		// several registers is cleared by one call with the same addr and size.
		if (dr7_enabled(&d, i) && d.dr[i] >= uint32_t(addr) &&
		    d.dr[i] < uint32_t(addr) + uint32_t(size))
			(void)i386_clr_watch(i, &d);
	}
	set_dbregs_current(&d);
	return 0;
}

static const char *
watchtype_str(int type)
{
	switch (type) {
	case DBREG_DR7_EXEC: return "execute";
	case DBREG_DR7_RDWR: return "read/write";
	case DBREG_DR7_WRONLY: return "write";
	default: return "invalid";
	}
}

void
db_md_list_watchpoints()
{
	dbreg d;
	fill_dbregs_current(&d);
	db_printf("\nhardware watchpoints:\n");
	db_printf("  watch    status        type  len     address\n");
	db_printf("  -----  --------  ----------  ---  ----------\n");
	for (int i = 0; i < 4; i++) {
		if (dr7_enabled(&d, i)) {
			// Reads back the nibble that i386_set_watch stored: type in the low two bits, length
			// minus one in the high two.
			int type = (d.dr[7] >> (16 + i * 4)) & 3;
			int len = (d.dr[7] >> (16 + i * 4 + 2)) & 3;
			db_printf("  %-5d  %-8s  %10s  %3d  0x%08x\n", i, "enabled",
			    watchtype_str(type), len + 1, d.dr[i]);
		} else {
			db_printf("  %-5d  disabled\n", i);
		}
	}
	db_printf("\ndebug register values:\n");
	for (int i = 0; i < 8; i++)
		db_printf("  dr%d 0x%08x\n", i, d.dr[i]);
	db_printf("\n");
}

// The remote stub's view of the registers.

void *
gdb_cpu_getreg(int regnum, size_t *regsz)
{
	*regsz = 4;
	// eax, ecx and edx are not kept in the pcb, so they are available only from the trap frame,
	// and that frame belongs to the current thread. For another thread these three numbers fall
	// through and yield null.
	if (kdb_thread == curthread && kdb_frame != nullptr) {
		switch (regnum) {
		case 0: return &kdb_frame->tf_eax;
		case 1: return &kdb_frame->tf_ecx;
		case 2: return &kdb_frame->tf_edx;
		default: break;
		}
	}
	if (kdb_thrctx == nullptr)
		return nullptr;
	switch (regnum) {
	case 3: return &kdb_thrctx->pcb_ebx;
	case 4: return &kdb_thrctx->pcb_esp;
	case 5: return &kdb_thrctx->pcb_ebp;
	case 6: return &kdb_thrctx->pcb_esi;
	case 7: return &kdb_thrctx->pcb_edi;
	case 8: return &kdb_thrctx->pcb_eip;
	default: return nullptr;
	}
}

void
gdb_cpu_setreg(int regnum, const void *val)
{
	// Only register 8, the pc, can be changed; writes to other numbers are dropped without a
	// report.
	if (regnum != 8 || kdb_thrctx == nullptr)
		return;
	uint32_t v;
	// Copied bytewise because val carries no alignment guarantee.
	memcpy(&v, val, 4);
	kdb_thrctx->pcb_eip = v;
	// gdb_cpu_getreg answers from the pcb, but the current thread resumes from its trap frame, so
	// both need the new value.
	if (kdb_thread == curthread && kdb_frame != nullptr)
		kdb_frame->tf_eip = int(v);
}

int
gdb_cpu_signal(int type, int)
{
	// Bit 8 is masked off, so a type such as 0x106 gives the same signal as 6.
	switch (type & ~0x100) {
	case 0:
	case 7:
		return 8;	// SIGFPE
	case 1:
	case 3:
	case 10:
		return 5;	// SIGTRAP
	case 4:
	case 5:
		return 16;	// SIGURG
	case 6:
		return 4;	// SIGILL
	case 9:
	case 11:
	case 12:
	case 13:
	case 14:
		return 11;	// SIGSEGV
	default:
		return 7;	// SIGEMT
	}
}

void
db_show_mdpcpu(pcpu *pc)
{
	db_printf("APIC ID      = %d\n", int(pc->pc_apic_id));
	db_printf("currentldt   = 0x%x\n", unsigned(pc->pc_currentldt));
}

} // namespace kernel
