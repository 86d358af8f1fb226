#pragma once
// The interactive kernel debugger: its command records and sets, output,
// expressions, symbols and memory access. Everything here runs inside the
// debugger with the machine stopped, so its state is plain globals.

#include "sys/linker_set.h"
#include "sys/stdarg.h"
#include "sys/types.h"

namespace kernel {

struct thread;

using db_expr_t = int32_t;
using db_addr_t = uint32_t;

using db_cmdfcn_t = void(db_expr_t addr, bool have_addr, db_expr_t count,
    const char *modif);

struct command {
	const char *name;
	db_cmdfcn_t *fcn;
	int flag;
	command *more;	// a sub-table ("show", "show all")
};

enum : int {
	CS_OWN = 0x1,		// the handler parses its own arguments
	CS_MORE = 0x2,		// the rest of the line is left to the handler
	CS_SET_DOT = 0x100,	// the command moves the current address
};

// Interpreter state.
extern db_addr_t db_dot, db_last_addr, db_prev, db_next;
extern int db_cmd_loop_done;
extern bool db_ed_style;
extern db_expr_t db_radix, db_maxoff, db_max_width, db_tab_stop_width,
    db_lines_per_page, db_indent;
extern int db_qualify_ambiguous_names;
extern int ddb_use_printf;

void db_command_loop();
void db_command_line();	// runs the line the lexer holds
void db_print_thread();
[[noreturn]] void db_error(const char *msg);
void db_skip_to_eol();
int db_trap(int type, int code);
int db_init();
void db_trace_self();

// Output.
// Kernel conversions (%r, %y) beside the usual ones.
int db_printf(const char *fmt, ...);
int db_vprintf(const char *fmt, va_list ap);
int db_iprintf(const char *fmt, ...);
void db_printf_or_log(int level, const char *fmt, ...);
void db_putchar(int c);
void db_end_line();
void db_force_whitespace();
int db_print_position();
using db_page_calloutfcn_t = void(void *arg);
void db_setup_paging(db_page_calloutfcn_t *callout, void *arg, int maxlines);
db_page_calloutfcn_t db_simple_pager;
// The character routine in use while a panic trace goes to a file.
extern void (*do_db_putchar_log)(int c);

// Input.
int db_readline(char *lstart, int lsize);

// Lexer and expressions.
enum : int {
	tEOF = -1, tEOL = 1, tNUMBER, tIDENT, tPLUS, tMINUS, tDOT, tSTAR,
	tSLASH, tEQ, tLPAREN, tRPAREN, tPCT, tHASH, tCOMMA, tDITTO, tDOLLAR,
	tEXCL, tSHIFT_L, tSHIFT_R, tDOTDOT,
};
constexpr int TOK_STRING_SIZE = 120;
extern char db_tok_string[TOK_STRING_SIZE];
extern db_expr_t db_tok_number;
int db_read_line();
void db_set_line(const char *start, const char *end);
void db_flush_lex();
int db_lex();
void db_unread_token(int t);
int db_read_char();
void db_unread_char(int c);
bool db_expression(db_expr_t *valuep);

// Variables: written "$name"; searched before the machine registers.
struct db_variable;
using db_varfcn_t = int(db_variable *vp, db_expr_t *valuep, int op);
struct db_variable {
	const char *name;
	db_expr_t *valuep;
	db_varfcn_t *fcn;
};
enum : int { DB_VAR_GET = 0, DB_VAR_SET = 1 };
extern db_variable db_vars[];
extern db_variable *db_evars;
extern db_variable db_regs[];
extern db_variable *db_eregs;
bool db_get_variable(db_expr_t *valuep);
void db_read_variable(db_variable *vp, db_expr_t *valuep);
void db_write_variable(db_variable *vp, db_expr_t value);
db_cmdfcn_t db_set_cmd;
// Whether the security settings forbid changing the machine from the
// debugger (security level above 0 without a secure console).
bool db_secure_refused();

// Memory.
int db_read_bytes(vm_offset_t addr, size_t size, char *data);
int db_write_bytes(vm_offset_t addr, size_t size, char *data);
db_expr_t db_get_value(db_addr_t addr, int size, bool is_signed);
void db_put_value(db_addr_t addr, int size, db_expr_t value);

// Symbols.
using c_db_sym_t = const void *;
constexpr c_db_sym_t C_DB_SYM_NULL = nullptr;
enum db_strategy_t : int { DB_STGY_ANY = 0, DB_STGY_XTRN = 1, DB_STGY_PROC = 2 };
struct db_symtab {
	const char *name;
	char *start, *end;
	char *priv;
};
void db_add_symbol_table(char *start, char *end, const char *name, char *ref);
c_db_sym_t db_lookup(const char *symstr);
bool db_value_of_name(const char *name, db_expr_t *valuep);
c_db_sym_t db_search_symbol(db_addr_t val, db_strategy_t strategy, db_expr_t *offp);
void db_symbol_values(c_db_sym_t sym, const char **namep, db_expr_t *valuep);
void db_printsym(db_expr_t off, db_strategy_t strategy);
void db_print_or_log_sym(db_expr_t off, db_strategy_t strategy, int level);
bool db_eqname(const char *src, const char *dst, int c);
void db_symtab_reset();		// for tests

// Machine layer.
using db_regs_t = struct trapframe;
db_addr_t db_disasm(db_addr_t loc, bool altfmt);
void db_print_loc_and_inst(db_addr_t loc);
db_addr_t db_pc();
void db_set_pc(db_addr_t pc);
int db_trace_thread(thread *td, int count);
void db_trace_self_uselog(int count, int level);
int db_md_set_watchpoint(db_expr_t addr, db_expr_t size);
int db_md_clr_watchpoint(db_expr_t addr, db_expr_t size);
void db_md_list_watchpoints();
int db_log_stack_trace_cmd(const char *msg);
struct pcpu;
void db_show_mdpcpu(pcpu *pc);	// the machine fields of "show pcpu"

// Run control (breakpoints, watchpoints, stepping).
bool db_stop_at_pc(bool *is_breakpoint);
void db_restart_at_pc(bool watchpt);
void db_clear_breakpoints();
void db_set_breakpoints();
void db_clear_watchpoints();
void db_set_watchpoints();
extern int db_inst_count, db_load_count, db_store_count;
void db_run_reset();	// for tests

// Commands of the interpreter's own tables.
db_cmdfcn_t db_print_cmd, db_examine_cmd, db_search_cmd, db_write_cmd,
    db_delete_cmd, db_breakpoint_cmd, db_deletewatch_cmd, db_watchpoint_cmd,
    db_deletehwatch_cmd, db_hwatchpoint_cmd, db_single_step_cmd,
    db_continue_cmd, db_trace_until_call_cmd, db_trace_until_matching_cmd,
    db_stack_trace, db_stack_trace_all, db_fncall, db_ps, db_gdb, db_reset,
    db_kill, db_watchdog, db_set_thread, db_show_regs, db_listbreak_cmd,
    db_show_threads, db_listwatch_cmd, db_panic;
void db_examine(db_addr_t addr, const char *fmt, int count);

} // namespace kernel

#define _DB_SET(set, name, func, flags)                                       \
	static ::kernel::db_cmdfcn_t func;                                    \
	static ::kernel::command func##_cmd = {#name, func, flags, nullptr};  \
	DATA_SET(set, func##_cmd)

#define DB_COMMAND(name, func) _DB_SET(db_cmd_set, name, func, 0)
#define DB_SHOW_COMMAND(name, func) _DB_SET(db_show_cmd_set, name, func, 0)

SET_DECLARE(db_cmd_set, ::kernel::command);
SET_DECLARE(db_show_cmd_set, ::kernel::command);
