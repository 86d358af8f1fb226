// Stack traces for the debuggers: the frame-pointer walk with its
// recognition of trap, interrupt and system-call frames.

#include "ddb/ddb.h"
#include "sys/kdb.h"
#include "sys/proc.h"
#include "sys/sysent.h"
#include "sys/systm.h"
#include "machine/cpufunc.h"
#include "machine/frame.h"
#include "machine/pcb.h"
#include "machine/pcpu.h"
#include "machine/segments.h"

// Walks saved frame pointers from a starting frame and prints one line for each call, with its
// arguments and location. db_backtrace drives the loop: it corrects the first frame when the trap
// hit before that frame was built, then lets db_nextframe move to the caller. When the return
// address lies in an entry stub, db_nextframe prints the trap frame it finds there and continues
// from the interrupted code. Memory is read through db_get_value, and the walk ends once the frame
// pointer leaves the kernel range.
extern "C" char btext[], etext[];

namespace kernel {

namespace {

constexpr db_addr_t KRANGE_LO = 0xbfc00000u;
// The last page is excluded, so reading a few words above an accepted frame pointer cannot wrap
// past address zero.
constexpr db_addr_t KRANGE_HI = 0xfffff000u;

bool
in_kernel(db_addr_t a)
{
	return a >= KRANGE_LO && a < KRANGE_HI;
}

enum { NORMAL, TRAP, INTERRUPT, SYSCALL, DOUBLE_FAULT };

// Guesses the argument count from the instruction at the return address, where a cdecl caller pops
// what it pushed. When that instruction tells nothing the answer is 5, so printed arguments may
// include unrelated stack words.
int
db_numargs(db_addr_t fp)
{
	db_addr_t argp = db_addr_t(db_get_value(fp + 4, 4, false));
	// Only addresses inside the kernel text are read as instructions.
	if (argp < db_addr_t(btext) || argp >= db_addr_t(etext))
		return 5;
	uint32_t inst = uint32_t(db_get_value(argp, 4, false));
	if ((inst & 0xff) == 0x59)	// popl %ecx
		return 1;
	// The bytes are 83 c4 n, which load as a little-endian word with n in bits 16-23. For addl
	// $12, %esp the word holds 0x0cc483 in its low three bytes, and 12 / 4 gives 3 arguments.
	if ((inst & 0xffff) == 0xc483)	// addl $n, %esp
		return int((inst >> 16) & 0xff) / 4 & 0x3f;
	return 5;
}

void
db_print_stack_entry(const char *name, int narg, db_addr_t argp, db_addr_t callpc,
    int level)
{
	db_printf_or_log(level, "%s(", name != nullptr ? name : "??");
	while (narg-- > 0) {
		db_printf_or_log(level, "%lr", long(db_get_value(argp, 4, false)));
		argp += 4;
		if (narg != 0)
			db_printf_or_log(level, ",");
	}
	db_printf_or_log(level, ") at ");
	db_print_or_log_sym(db_expr_t(callpc), DB_STGY_PROC, level);
	db_printf_or_log(level, "\n");
}

const char *
sym_name(db_addr_t pc, db_expr_t *offp, db_expr_t *valuep = nullptr)
{
	db_expr_t off;
	c_db_sym_t sym = db_search_symbol(pc, DB_STGY_ANY, &off);
	const char *name = nullptr;
	db_expr_t value = 0;
	db_symbol_values(sym, &name, &value);
	if (offp != nullptr)
		*offp = off;
	if (valuep != nullptr)
		*valuep = value;
	return name;
}

void
decode_syscall(int number, thread *td, int level)
{
	db_printf_or_log(level, " (%d", number);
	proc *p = td != nullptr ? td->td_proc : nullptr;
	// The number comes from a saved register and can hold anything, so it is checked against the
	// table's bounds before it is used as an index.
	if (p != nullptr && p->p_sysent != nullptr && number >= 0 &&
	    number < p->p_sysent->sv_size && p->p_sysent->sv_table != nullptr) {
		auto f = reinterpret_cast<db_addr_t>(p->p_sysent->sv_table[number].sy_call);
		db_expr_t off;
		const char *name = sym_name(f, &off);
		// A name is printed only when the handler's address is exactly the start of a symbol; a
		// nearby symbol would name the wrong call.
		if (name != nullptr && off == 0)
			db_printf_or_log(level, ", %s, %s", p->p_sysent->sv_name, name);
	}
	db_printf_or_log(level, ")");
}

bool
starts_with(const char *s, const char *prefix)
{
	return s != nullptr && strncmp(s, prefix, strlen(prefix)) == 0;
}

// Steps to the caller's frame; prints the special frames of the entry
// stubs. This kernel's stubs pass the trap frame by pointer, so the frame
// is found through the pointer argument of the handler the stub called.
void
db_nextframe(db_addr_t *fp, db_addr_t *ip, thread *td, int level)
{
	// The standard frame layout: the caller's ebp is at *fp, the return address at *fp + 4 and the
	// first argument at *fp + 8.
	db_addr_t eip = db_addr_t(db_get_value(*fp + 4, 4, false));
	db_addr_t ebp = db_addr_t(db_get_value(*fp, 4, false));
	int frame_type = NORMAL;
	int tfoff = 8;
	// A return address can lie just past the end of the calling function when the call was its
	// last instruction. Looking up eip - 1 stays inside the caller.
	const char *name = sym_name(eip - 1, nullptr);
	if (name != nullptr) {
		if (strcmp(name, "calltrap") == 0 || strcmp(name, "fork_trampoline") == 0) {
			frame_type = TRAP;
		} else if (starts_with(name, "Xatpic_intr") || starts_with(name, "Xapic_isr") ||
		    strcmp(name, "atpic_common") == 0 || strcmp(name, "apic_isr_common") == 0) {
			frame_type = INTERRUPT;
			// These handlers take the trap frame as their second argument, one word beyond the
			// default offset of 8.
			tfoff = 12;
		} else if (strcmp(name, "Xtimerint") == 0) {
			frame_type = INTERRUPT;
		} else if (strcmp(name, "Xlcall_syscall") == 0 ||
		    strcmp(name, "Xint0x80_syscall") == 0) {
			frame_type = SYSCALL;
		} else if (strcmp(name, "dblfault_handler") == 0) {
			frame_type = DOUBLE_FAULT;
		}
	}
	if (frame_type == NORMAL) {
		*ip = eip;
		*fp = ebp;
		return;
	}
	db_print_stack_entry(name, 0, 0, eip, level);
	// No frame pointer is followed here: the interrupted registers are taken from the common TSS
	// of this CPU, where the task switch saved them.
	if (frame_type == DOUBLE_FAULT) {
		const i386tss &tss = PCPU_GET(common_tss);
		db_printf_or_log(level, "--- trap 0x17, eip = %#r, esp = %#r, ebp = %#r ---\n",
		    tss.tss_eip, tss.tss_esp, tss.tss_ebp);
		*ip = tss.tss_eip;
		*fp = tss.tss_ebp;
		return;
	}
	db_addr_t tfp = db_addr_t(db_get_value(*fp + tfoff, 4, false));
	// A pointer outside the kernel range cannot be a trap frame. Zeroing both results makes
	// db_backtrace stop.
	if (!in_kernel(tfp)) {
		*ip = 0;
		*fp = 0;
		return;
	}
	auto *tf = reinterpret_cast<trapframe *>(tfp);
	db_addr_t tf_eip = db_addr_t(db_get_value(tfp + offsetof(trapframe, tf_eip), 4, false));
	db_addr_t tf_ebp = db_addr_t(db_get_value(tfp + offsetof(trapframe, tf_ebp), 4, false));
	int tf_cs = db_get_value(tfp + offsetof(trapframe, tf_cs), 4, false);
	// Without a privilege change no esp was saved, so the address just past the shorter frame is
	// the interrupted stack pointer.
	db_addr_t esp = ISPL(tf_cs) ? db_addr_t(db_get_value(tfp + offsetof(trapframe, tf_esp), 4, false))
	    : db_addr_t(reinterpret_cast<uintptr_t>(&tf->tf_esp));
	switch (frame_type) {
	case TRAP:
		db_printf_or_log(level, "--- trap %#r",
		    db_get_value(tfp + offsetof(trapframe, tf_trapno), 4, false));
		break;
	case SYSCALL:
		db_printf_or_log(level, "--- syscall");
		decode_syscall(db_get_value(tfp + offsetof(trapframe, tf_eax), 4, false), td, level);
		break;
	case INTERRUPT:
		db_printf_or_log(level, "--- interrupt");
		break;
	default:
		panic("The moon has moved again.");
	}
	db_printf_or_log(level, ", eip = %#r, esp = %#r, ebp = %#r ---\n", tf_eip, esp, tf_ebp);
	*ip = tf_eip;
	*fp = tf_ebp;
}

int
db_backtrace(thread *td, trapframe *tf, db_addr_t frame, db_addr_t pc, int count, int level)
{
	int quit = 0;
	// A count of -1 stands for no limit given; 1024 still bounds a looping frame chain.
	if (count == -1)
		count = 1024;
	db_setup_paging(db_simple_pager, &quit, db_lines_per_page);
	bool first = true;
	while (count-- > 0 && !quit) {
		db_expr_t offset, value;
		const char *name = sym_name(pc, &offset, &value);
		db_addr_t actframe = frame;
		if (first) {
			if (tf != nullptr) {
				uint32_t instr = uint32_t(db_get_value(pc, 4, false));
				db_addr_t sp = ISPL(tf->tf_cs) ? db_addr_t(tf->tf_esp)
				    : db_addr_t(reinterpret_cast<uintptr_t>(&tf->tf_esp));
				// The patterns are push %ebp followed by mov %esp,%ebp (55 89 e5) and ret (c3);
				// offset 0 is a function's first instruction. In each case the return address is
				// at sp, so sp - 4 acts as a frame whose word at +4 is that address.
				if ((instr & 0xffffff) == 0xe58955 || (instr & 0xff) == 0xc3 ||
				    (name != nullptr && offset == 0)) {
					// Its frame is not built yet: frame belongs to
					// the caller.
					actframe = sp - 4;
				} else if ((instr & 0xffff) == 0xe589) {
					// Here ebp is already pushed but not yet loaded, so sp itself points at the
					// saved ebp. If ebp was 0 there is no caller's frame to keep, and the walk
					// goes on from this one.
					actframe = sp;
					if (tf->tf_ebp == 0)
						frame = actframe;
				}
			} else if (name != nullptr && strcmp(name, "fork_trampoline") == 0) {
				db_printf_or_log(level, "%s() at ", name);
				db_print_or_log_sym(db_expr_t(pc), DB_STGY_PROC, level);
				db_printf_or_log(level, "\n");
				break;
			}
			first = false;
		}
		db_addr_t argp = actframe + 8;
		int narg = actframe != frame ? 0 : db_numargs(frame);
		db_print_stack_entry(name, narg, argp, pc, level);
		// The trapped function has no frame of its own, so only pc advances. The next round prints
		// the caller using the unchanged frame.
		if (actframe != frame) {
			pc = db_addr_t(db_get_value(actframe + 4, 4, false));
			continue;
		}
		db_nextframe(&frame, &pc, td, level);
		// The pc is still good though the frame chain has ended, so this last function gets its
		// line without arguments.
		if (in_kernel(pc) && !in_kernel(frame)) {
			name = sym_name(pc, &offset);
			db_print_stack_entry(name, 0, 0, pc, level);
			break;
		}
		if (!in_kernel(frame))
			break;
	}
	return 0;
}

} // namespace

void
db_trace_self_uselog(int count, int level)
{
	// Starts from the return address and saved ebp in this function's frame, so the first line
	// printed is its caller.
	db_addr_t ebp = db_addr_t(get_current_fp());
	db_addr_t callpc = db_addr_t(db_get_value(ebp + 4, 4, false));
	ebp = db_addr_t(db_get_value(ebp, 4, false));
	(void)db_backtrace(curthread, nullptr, ebp, callpc, count, level);
}

void
db_trace_self()
{
	db_trace_self_uselog(-1, 0);
}

int
db_trace_thread(thread *td, int count)
{
	pcb *ctx = kdb_thr_ctx(td);
	if (ctx == nullptr)
		return 1;
	// The live trap frame describes only the current thread, and only while it is the one being
	// examined. Other threads are traced from their saved pcb alone.
	trapframe *tf = td == kdb_thread && td == curthread ? kdb_frame : nullptr;
	return db_backtrace(td, tf, ctx->pcb_ebp, ctx->pcb_eip, count, 0);
}

} // namespace kernel
