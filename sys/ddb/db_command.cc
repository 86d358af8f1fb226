// The debugger's command tables, dispatch and loop, and its trap routine.

#include "ddb/ddb.h"
#include "sys/cons.h"
#include "sys/kdb.h"
#include "sys/proc.h"
#include "sys/systm.h"

namespace kernel {

// db_dot is the default address for a command typed without one, and db_next is where an empty
// line continues. db_prev marks the latest item or line shown, and db_last_addr the last address
// typed; expressions can name all four.
db_addr_t db_dot, db_last_addr, db_prev, db_next;
int db_cmd_loop_done;
bool db_ed_style = true;
static command *db_last_command;

static command db_show_all_cmds[] = {
	{"procs", db_ps, 0, nullptr},
	{nullptr, nullptr, 0, nullptr},
};

static command db_show_cmds[] = {
	{"all", nullptr, 0, db_show_all_cmds},
	{"registers", db_show_regs, 0, nullptr},
	{"breaks", db_listbreak_cmd, 0, nullptr},
	{"threads", db_show_threads, 0, nullptr},
	{nullptr, nullptr, 0, nullptr},
};

// Flags steer the parsing in db_command: CS_OWN commands read their own arguments, CS_MORE
// commands read on after the address and count, and CS_SET_DOT commands move db_dot to where they
// ended. A non-null last field is a sub-table, which takes the place of a function.
static command db_command_table[] = {
	{"print", db_print_cmd, 0, nullptr},
	{"p", db_print_cmd, 0, nullptr},
	{"examine", db_examine_cmd, CS_SET_DOT, nullptr},
	{"x", db_examine_cmd, CS_SET_DOT, nullptr},
	{"search", db_search_cmd, CS_OWN | CS_SET_DOT, nullptr},
	{"set", db_set_cmd, CS_OWN, nullptr},
	{"write", db_write_cmd, CS_MORE | CS_SET_DOT, nullptr},
	{"w", db_write_cmd, CS_MORE | CS_SET_DOT, nullptr},
	{"delete", db_delete_cmd, 0, nullptr},
	{"d", db_delete_cmd, 0, nullptr},
	{"break", db_breakpoint_cmd, 0, nullptr},
	{"dwatch", db_deletewatch_cmd, 0, nullptr},
	{"watch", db_watchpoint_cmd, CS_MORE, nullptr},
	{"dhwatch", db_deletehwatch_cmd, 0, nullptr},
	{"hwatch", db_hwatchpoint_cmd, 0, nullptr},
	{"step", db_single_step_cmd, 0, nullptr},
	{"s", db_single_step_cmd, 0, nullptr},
	{"continue", db_continue_cmd, 0, nullptr},
	{"c", db_continue_cmd, 0, nullptr},
	{"until", db_trace_until_call_cmd, 0, nullptr},
	{"next", db_trace_until_matching_cmd, 0, nullptr},
	{"match", db_trace_until_matching_cmd, 0, nullptr},
	{"trace", db_stack_trace, CS_OWN, nullptr},
	{"alltrace", db_stack_trace_all, 0, nullptr},
	{"where", db_stack_trace, CS_OWN, nullptr},
	{"bt", db_stack_trace, CS_OWN, nullptr},
	{"call", db_fncall, CS_OWN, nullptr},
	{"show", nullptr, 0, db_show_cmds},
	{"ps", db_ps, 0, nullptr},
	{"gdb", db_gdb, 0, nullptr},
	{"reset", db_reset, 0, nullptr},
	{"kill", db_kill, CS_OWN, nullptr},
	{"watchdog", db_watchdog, 0, nullptr},
	{"thread", db_set_thread, CS_OWN, nullptr},
	{nullptr, nullptr, 0, nullptr},
};

// Also stops at tEOF, which the lexer returns after a bad character, having already dropped the
// rest of the line.
void
db_skip_to_eol()
{
	int t;
	do {
		t = db_lex();
	} while (t != tEOL && t != tEOF);
}

// Does not return: callers rely on this and go straight on after the call as if the bad case were
// gone. The line is flushed first so that its remains are not read as the next command.
void
db_error(const char *msg)
{
	if (msg != nullptr)
		db_printf("%s", msg);
	db_flush_lex();
	kdb_reenter();
	// Outside the command loop (a test driving one command): nowhere
	// to go back to.
	panic("db_error: %s", msg != nullptr ? msg : "");
}

enum { CMD_UNIQUE, CMD_FOUND, CMD_NONE, CMD_AMBIGUOUS, CMD_HELP };

// Matches name against one command: a whole match is CMD_UNIQUE at once;
// a prefix of a first command makes result CMD_FOUND, of a second
// CMD_AMBIGUOUS.
static bool
db_cmd_match(const char *name, command *cmd, int *result, command **cmdp)
{
	const char *lp = name, *rp = cmd->name;
	int c;
	// The short alias "s" shows why a whole match ends the search: "search" makes the result
	// CMD_FOUND and "set" makes it CMD_AMBIGUOUS, yet the later entry "s" still wins as
	// CMD_UNIQUE.
	while ((c = *lp) == *rp) {
		if (c == 0) {
			*cmdp = cmd;
			*result = CMD_UNIQUE;
			return true;
		}
		lp++;
		rp++;
	}
	if (c == 0) {
		if (*result == CMD_FOUND)
			*result = CMD_AMBIGUOUS;
		else if (*result == CMD_NONE) {
			*cmdp = cmd;
			*result = CMD_FOUND;
		}
	}
	return false;
}

// Looks name up in table (null-terminated) and, only when nothing there
// matched, in the linker set.
static int
db_cmd_search(const char *name, command *table, command **set_begin,
    command **set_end, command **cmdp)
{
	int result = CMD_NONE;
	for (command *cmd = table; cmd != nullptr && cmd->name != nullptr; cmd++)
		if (db_cmd_match(name, cmd, &result, cmdp))
			return result;
	if (result == CMD_NONE)
		for (command **cmdi = set_begin; cmdi < set_end; cmdi++)
			if (db_cmd_match(name, *cmdi, &result, cmdp))
				return result;
	// Compares four characters, so "help" with anything after it counts too, but just when no
	// command matched.
	if (result == CMD_NONE && strncmp(name, "help", 4) == 0)
		result = CMD_HELP;
	return result;
}

static void
db_cmd_list(command *table, command **set_begin, command **set_end)
{
	for (command *cmd = table; cmd != nullptr && cmd->name != nullptr; cmd++) {
		db_printf("%-12s", cmd->name);
		db_end_line();
	}
	for (command **cmdi = set_begin; cmdi < set_end; cmdi++) {
		db_printf("%-12s", (*cmdi)->name);
		db_end_line();
	}
}

// Reads one command from the current line and runs it. The usual form is name/modifier
// address,count: "x/xb 1000,4" in radix 16 calls db_examine_cmd with "xb", 0x1000 and 4. Errors
// found here flush the line and return, leaving *last_cmdp as it was.
static void
db_command(command **last_cmdp, command *cmd_table, command **set_begin,
    command **set_end)
{
	command *cmd = nullptr;
	char modif[TOK_STRING_SIZE];
	db_expr_t addr, count;
	bool have_addr = false;

	int t = db_lex();
	if (t == tEOL) {
		// An empty line repeats the last command at db_next with a count of 1, so pressing return
		// after an examine walks on through memory. No modifier is passed; the examine and print
		// commands then keep their previous format.
		cmd = *last_cmdp;
		addr = db_expr_t(db_next);
		have_addr = false;
		count = 1;
		modif[0] = '\0';
	} else if (t == tEXCL) {
		db_fncall(0, false, 0, nullptr);
		return;
	} else if (t != tIDENT) {
		db_printf("?\n");
		db_flush_lex();
		return;
	} else {
		for (;;) {
			int result = db_cmd_search(db_tok_string, cmd_table, set_begin,
			    set_end, &cmd);
			switch (result) {
			case CMD_NONE:
				db_printf("No such command\n");
				db_flush_lex();
				return;
			case CMD_AMBIGUOUS:
				db_printf("Ambiguous\n");
				db_flush_lex();
				return;
			case CMD_HELP:
				db_printf("    DDB Quick Help  \n");
				db_printf("  -------------------  \n");
				db_printf("Type 'c' to continue, 'reset' or 'panic' to restart. \n\n");
				db_cmd_list(cmd_table, set_begin, set_end);
				db_flush_lex();
				return;
			default:
				break;
			}
			if (cmd->more == nullptr)
				break;
			// A sub-table: the next word chooses in it.
			cmd_table = cmd->more;
			// Of the sub-tables, just "show" has a linker set of its own. Deeper ones, such as
			// "show all", must drop the set, or its names would be looked up there too.
			if (cmd_table == db_show_cmds) {
				set_begin = SET_BEGIN(db_show_cmd_set);
				set_end = SET_LIMIT(db_show_cmd_set);
			} else {
				set_begin = set_end = nullptr;
			}
			// Without a further word, the choices of the sub-table are listed, as for a bare
			// "show".
			t = db_lex();
			if (t != tIDENT) {
				db_cmd_list(cmd_table, set_begin, set_end);
				db_flush_lex();
				return;
			}
		}
		if (!(cmd->flag & CS_OWN)) {
			t = db_lex();
			if (t == tSLASH) {
				t = db_lex();
				if (t != tIDENT) {
					db_printf("Bad modifier\n");
					db_flush_lex();
					return;
				}
				strlcpy(modif, db_tok_string, sizeof(modif));
			} else {
				db_unread_token(t);
				modif[0] = '\0';
			}
			// A typed address becomes the new db_dot before the command runs. Otherwise db_dot is
			// used, and have_addr tells the command which case it was.
			if (db_expression(&addr)) {
				db_dot = db_addr_t(addr);
				db_last_addr = db_dot;
				have_addr = true;
			} else {
				addr = db_expr_t(db_dot);
				have_addr = false;
			}
			t = db_lex();
			if (t == tCOMMA) {
				if (!db_expression(&count)) {
					db_printf("Count missing\n");
					db_flush_lex();
					return;
				}
			} else {
				// The token belongs to whatever follows, for example the first value of a write,
				// so it goes back. A count of -1 tells the command that none was typed.
				db_unread_token(t);
				count = -1;
			}
			if (!(cmd->flag & CS_MORE))
				db_skip_to_eol();
		} else {
			addr = 0;
			count = 0;
			modif[0] = '\0';
		}
	}
	*last_cmdp = cmd;
	// Null just when an empty line comes before any command has been run.
	if (cmd != nullptr) {
		cmd->fcn(addr, have_addr, count, modif);
		db_setup_paging(nullptr, nullptr, -1);
		// In ed style db_dot stays on the last thing shown; otherwise it moves past it. For
		// commands without CS_SET_DOT db_next is pulled back to db_dot, so a repeat starts there.
		if (cmd->flag & CS_SET_DOT) {
			db_dot = db_ed_style ? db_prev : db_next;
		} else {
			db_next = db_dot;
		}
	} else {
		db_next = db_dot;
	}
}

void
db_command_line()
{
	db_command(&db_last_command, db_command_table, SET_BEGIN(db_cmd_set),
	    SET_LIMIT(db_cmd_set));
}

// Runs until a command sets db_cmd_loop_done. The flag is cleared on entry because the command
// that ended the previous session left it set.
void
db_command_loop()
{
	db_cmd_loop_done = 0;
	while (!db_cmd_loop_done) {
		if (db_print_position() != 0)
			db_printf("\n");
		db_printf("db> ");
		(void)db_read_line();
		db_command_line();
	}
}

// The debugger's trap routine.
int
db_trap(int type, int code)
{
	if (cnunavailable())
		return 0;
	bool bkpt = type == 3;
	// Takes bkpt by pointer and may change it, so the message below tests it after this call.
	if (db_stop_at_pc(&bkpt)) {
		if (db_inst_count) {
			db_printf("After %d instructions (%d loads, %d stores),\n",
			    db_inst_count, db_load_count, db_store_count);
		}
		_jmp_buf jb;
		_jmp_buf *prev_jb = kdb_jmpbuf(&jb);
		// An error in a command comes back here with a nonzero value: the banner is skipped and
		// the command loop starts again. prev_jb and bkpt are not changed after setjmp, so they
		// keep their values across the jump.
		if (setjmp(&jb) == 0) {
			db_dot = db_pc();
			db_print_thread();
			if (bkpt)
				db_printf("Breakpoint at\t");
			else
				db_printf("Stopped at\t");
			db_print_loc_and_inst(db_dot);
		}
		db_command_loop();
		(void)kdb_jmpbuf(prev_jb);
	}
	// Reached whether or not the trap stopped, since stepping and breakpoints need setting up
	// again before the machine runs on.
	db_restart_at_pc(false);
	return 1;
}

void
db_print_thread()
{
	thread *td = kdb_thread;
	if (td == nullptr)
		return;
	db_printf("[thread pid %d tid %ld ]\n",
	    td->td_proc != nullptr ? int(td->td_proc->p_pid) : -1, long(td->td_tid));
}

} // namespace kernel
