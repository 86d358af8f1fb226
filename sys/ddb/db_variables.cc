// Debugger variables ("$radix" and the rest) and the set command.

#include "ddb/ddb.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

// Looks up, reads and writes the debugger's named settings and the machine registers through one
// record type. A record with no access function is plain storage behind valuep; otherwise the
// function does the get or set. Lookup takes the name from the lexer, so callers consume the
// dollar sign beforehand.
db_expr_t db_maxoff = 0x10000;

db_variable db_vars[] = {
	{"radix", &db_radix, nullptr},
	{"maxoff", &db_maxoff, nullptr},
	{"maxwidth", &db_max_width, nullptr},
	{"tabstops", &db_tab_stop_width, nullptr},
	{"lines", &db_lines_per_page, nullptr},
};
db_variable *db_evars = db_vars + sizeof(db_vars) / sizeof(db_vars[0]);

bool
db_secure_refused()
{
	return securelevel > 0 && secureconsole == 0;
}

static bool
db_find_variable(db_variable **varp)
{
	int t = db_lex();
	if (t == tIDENT) {
		for (db_variable *vp = db_vars; vp < db_evars; vp++) {
			if (strcmp(db_tok_string, vp->name) == 0) {
				*varp = vp;
				return true;
			}
		}
		for (db_variable *vp = db_regs; vp < db_eregs; vp++) {
			if (strcmp(db_tok_string, vp->name) == 0) {
				*varp = vp;
				return true;
			}
		}
	}
	// db_error does not return, so an unknown name never comes back as false.
	db_error("Unknown variable\n");
}

bool
db_get_variable(db_expr_t *valuep)
{
	db_variable *vp;
	if (!db_find_variable(&vp))
		return false;
	db_read_variable(vp, valuep);
	return true;
}

void
db_read_variable(db_variable *vp, db_expr_t *valuep)
{
	if (vp->fcn == nullptr)
		*valuep = *vp->valuep;
	else
		(void)vp->fcn(vp, valuep, DB_VAR_GET);
}

void
db_write_variable(db_variable *vp, db_expr_t value)
{
	if (vp->fcn == nullptr)
		*vp->valuep = value;
	else
		(void)vp->fcn(vp, &value, DB_VAR_SET);
}

void
db_set_cmd(db_expr_t, bool, db_expr_t, const char *)
{
	// Tested before parsing, so a refused command changes nothing.
	if (db_secure_refused()) {
		db_printf("Error: set disabled in secure mode\n");
		db_skip_to_eol();
		return;
	}
	int t = db_lex();
	if (t != tDOLLAR)
		db_error("Unknown variable\n");
	db_variable *vp;
	if (!db_find_variable(&vp))
		db_error("Unknown variable\n");
	t = db_lex();
	// The equals sign is optional; another token goes back to start the expression.
	if (t != tEQ)
		db_unread_token(t);
	db_expr_t value;
	if (!db_expression(&value))
		db_error("No value\n");
	// Trailing text is rejected before the write, leaving the variable untouched.
	if (db_lex() != tEOL)
		db_error("?\n");
	db_write_variable(vp, value);
}

} // namespace kernel
