// Thread selection, thread listing, stack traces and the register display.

#include "ddb/ddb.h"
#include "sys/kdb.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "machine/pcb.h"

namespace kernel {

// A fault during the trace ends that trace only.
static int
db_trace_thread_guarded(thread *td, int count)
{
	// The buffer lives on this stack frame, so the earlier one must be put back before the
	// function returns, on the faulting path too.
	_jmp_buf jb;
	_jmp_buf *prev = kdb_jmpbuf(&jb);
	// Starts as failure: a fault jumps back before the assignment completes, and volatile keeps
	// the stored 1 readable after the longjmp.
	volatile int ret = 1;
	if (setjmp(&jb) == 0)
		ret = db_trace_thread(td, count);
	(void)kdb_jmpbuf(prev);
	return ret;
}

void
db_set_thread(db_expr_t, bool, db_expr_t, const char *)
{
	// Thread ids are printed in decimal, so they are read in decimal whatever $radix says; under
	// radix 16 the text 100012 would mean 1048594.
	db_expr_t radix = db_radix;
	db_radix = 10;
	db_expr_t tid;
	bool have = db_expression(&tid);
	db_radix = radix;
	db_skip_to_eol();
	if (have) {
		thread *thr = kdb_thr_lookup(tid);
		if (thr == nullptr) {
			db_printf("%d: invalid thread\n", int(tid));
			return;
		}
		if (kdb_thr_select(thr) != 0) {
			db_printf("unable to switch to thread %ld\n", long(thr->td_tid));
			return;
		}
		// Reads the pc after the switch, so the current address follows the newly selected thread.
		db_dot = db_pc();
	}
	db_print_thread();
	db_print_loc_and_inst(db_pc());
}

void
db_show_threads(db_expr_t, bool, db_expr_t, const char *)
{
	int quit = 0;
	// The pager sets quit through this pointer, and the loop tests it before each thread.
	db_setup_paging(db_simple_pager, &quit, db_lines_per_page);
	for (thread *thr = kdb_thr_first(); thr != nullptr && !quit; thr = kdb_thr_next(thr)) {
		db_printf("  %6ld (%p)  ", long(thr->td_tid), static_cast<void *>(thr));
		// One frame per thread; a fault or a failed trace prints stars and the list goes on.
		if (db_trace_thread_guarded(thr, 1) != 0)
			db_printf("***\n");
	}
}

// Parses an optional id, then an optional comma and count. With no id it traces the debugger's
// current thread; with no count it passes -1.
void
db_stack_trace(db_expr_t, bool, db_expr_t, const char *)
{
	db_expr_t radix = db_radix;
	db_radix = 10;
	db_expr_t id = 0, count = -1;
	bool have_id = db_expression(&id);
	int t = db_lex();
	if (t == tCOMMA) {
		if (!db_expression(&count)) {
			// This path returns early, so it has to restore the radix itself.
			db_radix = radix;
			db_printf("Count missing\n");
			db_flush_lex();
			return;
		}
	} else {
		db_unread_token(t);
	}
	db_radix = radix;
	db_skip_to_eol();
	thread *td;
	if (have_id) {
		// A number is tried as a thread id before a process id, so the thread wins when both
		// exist.
		td = kdb_thr_lookup(id);
		if (td == nullptr)
			td = kdb_thr_from_pid(id);
		if (td == nullptr) {
			db_printf("Thread %d not found\n", int(id));
			return;
		}
	} else {
		td = kdb_thread;
	}
	if (td == nullptr)
		return;
	db_printf("Tracing pid %d tid %ld td %p\n",
	    td->td_proc != nullptr ? int(td->td_proc->p_pid) : -1, long(td->td_tid),
	    static_cast<void *>(td));
	(void)db_trace_thread(td, count);
}

void
db_stack_trace_all(db_expr_t, bool, db_expr_t, const char *)
{
	for (proc *p = allproc.first(); p != nullptr; p = allproc.next(p)) {
		for (thread *td = p->p_threads.first(); td != nullptr; td = p->p_threads.next(td)) {
			db_printf("\nTracing command %s pid %d tid %ld td %p\n", p->p_comm,
			    int(p->p_pid), long(td->td_tid), static_cast<void *>(td));
			(void)db_trace_thread_guarded(td, -1);
			// Checked after each trace, so a request to leave the command loop ends both loops.
			if (db_cmd_loop_done)
				return;
		}
	}
}

void
db_show_regs(db_expr_t, bool, db_expr_t, const char *)
{
	for (db_variable *regp = db_regs; regp < db_eregs; regp++) {
		db_expr_t value;
		// A zero result from the access function means the register has no value here, and it is
		// left out.
		if (regp->fcn != nullptr && regp->fcn(regp, &value, DB_VAR_GET) == 0)
			continue;
		if (regp->fcn == nullptr)
			value = *regp->valuep;
		db_printf("%-12s%#10lr", regp->name, long(value));
		db_expr_t offset;
		c_db_sym_t sym = db_search_symbol(db_addr_t(value), DB_STGY_ANY, &offset);
		const char *name = nullptr;
		db_symbol_values(sym, &name, nullptr);
		// An offset equal to the value means a symbol at address 0, so the value is a plain
		// number. With $maxoff at 0x10000, 0xc0101234 near a symbol at 0xc0101200 prints the name
		// and an offset of 0x34.
		if (name != nullptr && offset <= db_maxoff && db_addr_t(offset) != db_addr_t(value)) {
			db_printf("\t%s", name);
			if (offset != 0)
				db_printf("+%+#lr", long(offset));
		}
		db_printf("\n");
	}
	db_print_loc_and_inst(db_pc());
}

} // namespace kernel
