// Commands that call into the kernel or leave the debugger: call, kill,
// reset, panic, gdb and watchdog.

#include "ddb/ddb.h"
#include "sys/eventhandler.h"
#include "sys/kdb.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/systm.h"
#include "machine/md_shutdown.h"
#include "vlx/vlx_board.h"

namespace kernel {

void
db_fncall(db_expr_t, bool, db_expr_t, const char *)
{
	constexpr int MAXARGS = 10;
	if (db_secure_refused()) {
		db_printf("Error: call disabled in secure mode\n");
		db_skip_to_eol();
		return;
	}
	db_expr_t fn_addr;
	db_expr_t args[MAXARGS] = {};
	int nargs = 0;
	if (!db_expression(&fn_addr)) {
		db_printf("Bad function\n");
		db_flush_lex();
		return;
	}
	int t = db_lex();
	if (t == tLPAREN) {
		if (db_expression(&args[0])) {
			nargs++;
			while ((t = db_lex()) == tCOMMA) {
				if (nargs == MAXARGS) {
					db_printf("Too many arguments (max %d)\n", MAXARGS);
					db_flush_lex();
					return;
				}
				if (!db_expression(&args[nargs])) {
					db_printf("Argument missing\n");
					db_flush_lex();
					return;
				}
				nargs++;
			}
			db_unread_token(t);
		}
		if (db_lex() != tRPAREN) {
			db_printf("?\n");
			db_flush_lex();
			return;
		}
	}
	db_skip_to_eol();
	using fcn10 = db_expr_t(db_expr_t, db_expr_t, db_expr_t, db_expr_t, db_expr_t,
	    db_expr_t, db_expr_t, db_expr_t, db_expr_t, db_expr_t);
	auto *func = reinterpret_cast<fcn10 *>(uintptr_t(uint32_t(fn_addr)));
	db_expr_t retval = func(args[0], args[1], args[2], args[3], args[4], args[5],
	    args[6], args[7], args[8], args[9]);
	db_printf("= %#lr\n", long(retval));
}

void
db_kill(db_expr_t, bool, db_expr_t, const char *)
{
	db_expr_t old_radix = db_radix;
	db_radix = 10;
	db_expr_t sig, pid;
	if (!db_expression(&sig)) {
		db_radix = old_radix;
		db_error("Missing signal number\n");
	}
	if (!db_expression(&pid)) {
		db_radix = old_radix;
		db_error("Missing process ID\n");
	}
	db_radix = old_radix;
	db_skip_to_eol();
	if (sig < 0 || sig > 128)
		db_error("Signal number out of range\n");
	proc *p = nullptr;
	for (proc *q = allproc.first(); q != nullptr; q = allproc.next(q)) {
		if (q->p_pid == pid) {
			p = q;
			break;
		}
	}
	if (p == nullptr) {
		db_printf("Can't find process with pid %ld\n", long(pid));
		return;
	}
	if (!mtx_trylock(&p->p_mtx)) {
		db_printf("Can't lock process with pid %ld\n", long(pid));
		return;
	}
	psignal(p, sig);
	mtx_unlock(&p->p_mtx);
}

void
db_reset(db_expr_t, bool, db_expr_t, const char *)
{
	write_cmos_reboot_reason(2);
	cpu_reset();
}

void
db_panic(db_expr_t, bool, db_expr_t, const char *)
{
	do_db_log_stack_trace_cmd = nullptr;
	panic("from debugger");
}

void
db_gdb(db_expr_t, bool, db_expr_t, const char *)
{
	if (kdb_dbbe_select("gdb") != 0)
		db_printf("The remote GDB backend could not be selected.\n");
	else
		db_printf("Step to enter the remote GDB backend.\n");
}

void
db_watchdog(db_expr_t, bool, db_expr_t, const char *)
{
	int error = 0;
	EVENTHANDLER_INVOKE(watchdog_list, 0, &error);
}

DB_COMMAND(panic, db_panic_set);
static void
db_panic_set(db_expr_t addr, bool have_addr, db_expr_t count, const char *modif)
{
	db_panic(addr, have_addr, count, modif);
}

} // namespace kernel
