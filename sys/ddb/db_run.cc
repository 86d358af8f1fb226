// Run control: the modes behind step, next, until and continue, and the
// decision whether a trap stops in the debugger.

#include "ddb/ddb.h"
#include "sys/kdb.h"
#include "sys/systm.h"
#include "machine/frame.h"
#include "machine/pcb.h"

namespace kernel {

bool db_breakpoint_at(db_addr_t addr);
int db_breakpoint_hit(db_addr_t addr, bool *found);

namespace {

enum : int {
	STEP_NONE = 0, STEP_ONCE = 1, STEP_RETURN = 2, STEP_CALLT = 3,
	STEP_CONTINUE = 4, STEP_INVISIBLE = 5, STEP_COUNT = 6,
};

int db_run_mode;
int db_loop_count;
bool db_sstep_print;
int db_call_depth;

bool
inst_return(uint32_t ins)
{
	return (ins & 0xff) == 0xc3;
}

bool
inst_trap_return(uint32_t ins)
{
	return (ins & 0xff) == 0xcf;
}

bool
inst_call(uint32_t ins)
{
	return (ins & 0xff) == 0xe8 || (ins & 0x38ff) == 0x10ff;
}

void
db_set_single_step(bool on)
{
	if (kdb_frame == nullptr)
		return;
	if (on)
		kdb_frame->tf_eflags |= PSL_T;
	else
		kdb_frame->tf_eflags &= ~PSL_T;
}

} // namespace

int db_inst_count, db_load_count, db_store_count;

void
db_run_reset()
{
	db_run_mode = STEP_NONE;
	db_loop_count = 0;
	db_sstep_print = false;
	db_call_depth = 0;
	db_inst_count = db_load_count = db_store_count = 0;
}

bool
db_stop_at_pc(bool *is_breakpoint)
{
	db_set_single_step(false);
	db_clear_breakpoints();
	db_clear_watchpoints();

	db_addr_t pc = db_pc();
	if (*is_breakpoint) {
		// The trap reports the address after the breakpoint byte.
		pc--;
		db_set_pc(pc);
	}
	bool found;
	if (db_breakpoint_hit(pc, &found)) {
		*is_breakpoint = true;
		return true;
	}
	if (found) {
		*is_breakpoint = false;	// ours, but its count is not used up
	} else if (*is_breakpoint) {
		// An int3 compiled into the code: resume after it.
		db_set_pc(pc + 1);
		pc++;
	}
	*is_breakpoint = false;

	if (db_run_mode == STEP_INVISIBLE) {
		db_run_mode = STEP_CONTINUE;
		return false;
	}
	if (db_run_mode == STEP_COUNT)
		return false;
	if (db_run_mode == STEP_ONCE) {
		if (--db_loop_count > 0) {
			if (db_sstep_print) {
				db_printf("\t\t");
				db_print_loc_and_inst(pc);
				db_printf("\n");
			}
			return false;
		}
	}
	if (db_run_mode == STEP_RETURN) {
		uint32_t ins = uint32_t(db_get_value(pc, 4, false));
		if (!inst_trap_return(ins) && !(inst_return(ins) && --db_call_depth == 0)) {
			if (db_sstep_print && (inst_call(ins) || inst_return(ins))) {
				db_printf("[after %6d]     ", db_inst_count);
				for (int i = db_call_depth; --i > 0;)
					db_printf("  ");
				db_print_loc_and_inst(pc);
				db_printf("\n");
			}
			if (inst_call(ins))
				db_call_depth++;
			return false;
		}
	}
	if (db_run_mode == STEP_CALLT) {
		uint32_t ins = uint32_t(db_get_value(pc, 4, false));
		if (!inst_call(ins) && !inst_return(ins) && !inst_trap_return(ins))
			return false;
	}
	db_run_mode = STEP_NONE;
	return true;
}

void
db_restart_at_pc(bool watchpt)
{
	db_addr_t pc = db_pc();
	if (db_run_mode == STEP_COUNT || db_run_mode == STEP_RETURN ||
	    db_run_mode == STEP_CALLT)
		db_inst_count++;
	if (db_run_mode == STEP_CONTINUE) {
		if (watchpt || db_breakpoint_at(pc)) {
			// Step over it before it goes back in.
			db_run_mode = STEP_INVISIBLE;
			db_set_single_step(true);
		} else {
			db_set_breakpoints();
			db_set_watchpoints();
		}
	} else {
		db_set_single_step(true);
	}
}

void
db_single_step_cmd(db_expr_t, bool, db_expr_t count, const char *modif)
{
	bool print = modif != nullptr && modif[0] == 'p';
	if (count == -1)
		count = 1;
	db_run_mode = STEP_ONCE;
	db_loop_count = count;
	db_sstep_print = print;
	db_inst_count = db_load_count = db_store_count = 0;
	db_cmd_loop_done = 1;
}

void
db_trace_until_call_cmd(db_expr_t, bool, db_expr_t, const char *modif)
{
	db_run_mode = STEP_CALLT;
	db_sstep_print = modif != nullptr && modif[0] == 'p';
	db_inst_count = db_load_count = db_store_count = 0;
	db_cmd_loop_done = 1;
}

void
db_trace_until_matching_cmd(db_expr_t, bool, db_expr_t, const char *modif)
{
	db_run_mode = STEP_RETURN;
	db_call_depth = 1;
	db_sstep_print = modif != nullptr && modif[0] == 'p';
	db_inst_count = db_load_count = db_store_count = 0;
	db_cmd_loop_done = 1;
}

void
db_continue_cmd(db_expr_t, bool, db_expr_t, const char *modif)
{
	db_run_mode = (modif != nullptr && modif[0] == 'c') ? STEP_COUNT : STEP_CONTINUE;
	db_inst_count = db_load_count = db_store_count = 0;
	db_cmd_loop_done = 1;
}

} // namespace kernel
