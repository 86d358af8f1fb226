// Debugger expressions: 32-bit arithmetic over numbers, symbols, the
// current addresses, variables and registers.

#include "ddb/ddb.h"
#include "sys/systm.h"

namespace kernel {

static bool db_unary(db_expr_t *valuep);
static bool db_shift_expr(db_expr_t *valuep);

// Returns false, with the token put back, when no term starts here; callers use this to detect an
// optional operand. In this position '+' stands for db_next, so "+ + 4" means db_next plus 4.
static bool
db_term(db_expr_t *valuep)
{
	int t = db_lex();
	if (t == tIDENT) {
		if (!db_value_of_name(db_tok_string, valuep))
			db_error("Symbol not found\n");
		return true;
	}
	if (t == tNUMBER) {
		*valuep = db_tok_number;
		return true;
	}
	if (t == tDOT) {
		*valuep = db_expr_t(db_dot);
		return true;
	}
	if (t == tDOTDOT) {
		*valuep = db_expr_t(db_prev);
		return true;
	}
	if (t == tPLUS) {
		*valuep = db_expr_t(db_next);
		return true;
	}
	if (t == tDITTO) {
		*valuep = db_expr_t(db_last_addr);
		return true;
	}
	if (t == tDOLLAR) {
		if (!db_get_variable(valuep))
			return false;
		return true;
	}
	if (t == tLPAREN) {
		if (!db_expression(valuep))
			db_error("Syntax error\n");
		t = db_lex();
		if (t != tRPAREN)
			db_error("Syntax error\n");
		return true;
	}
	db_unread_token(t);
	return false;
}

// Prefix operators nest to the right. Negation goes through unsigned arithmetic, so 0x80000000
// gives itself without signed overflow. A leading '*' reads an unsigned 4-byte value at the
// address.
static bool
db_unary(db_expr_t *valuep)
{
	int t = db_lex();
	if (t == tMINUS) {
		if (!db_unary(valuep))
			db_error("Syntax error\n");
		*valuep = db_expr_t(0u - uint32_t(*valuep));
		return true;
	}
	if (t == tSTAR) {
		if (!db_unary(valuep))
			db_error("Syntax error\n");
		*valuep = db_get_value(db_addr_t(*valuep), 4, false);
		return true;
	}
	db_unread_token(t);
	return db_term(valuep);
}

// Binds tighter than plus and minus. The right operand is a plain term, so a sign or dereference
// there needs parentheses, as in 2*(-3).
static bool
db_mult_expr(db_expr_t *valuep)
{
	db_expr_t lhs, rhs;
	if (!db_unary(&lhs))
		return false;
	int t = db_lex();
	while (t == tSTAR || t == tSLASH || t == tPCT || t == tHASH) {
		if (!db_term(&rhs))
			db_error("Syntax error\n");
		if (t == tSTAR) {
			lhs = db_expr_t(uint32_t(lhs) * uint32_t(rhs));
		} else {
			if (rhs == 0)
				db_error("Divide by 0\n");
			// The most negative value divided by -1 does not fit in 32 bits and would trap on some
			// processors, so that quotient is the value itself and any remainder by -1 is 0. The
			// last case rounds up to a multiple: 5#4 is ((5+4-1)/4)*4 = 8.
			if (t == tSLASH)
				lhs = (lhs == db_expr_t(0x80000000u) && rhs == -1) ? lhs : lhs / rhs;
			else if (t == tPCT)
				lhs = (rhs == -1) ? 0 : lhs % rhs;
			else
				lhs = ((lhs + rhs - 1) / rhs) * rhs;
		}
		t = db_lex();
	}
	db_unread_token(t);
	*valuep = lhs;
	return true;
}

// Left to right, so 9-3-2 is 4. Unsigned arithmetic makes overflow wrap.
static bool
db_add_expr(db_expr_t *valuep)
{
	db_expr_t lhs, rhs;
	if (!db_mult_expr(&lhs))
		return false;
	int t = db_lex();
	while (t == tPLUS || t == tMINUS) {
		if (!db_mult_expr(&rhs))
			db_error("Syntax error\n");
		if (t == tPLUS)
			lhs = db_expr_t(uint32_t(lhs) + uint32_t(rhs));
		else
			lhs = db_expr_t(uint32_t(lhs) - uint32_t(rhs));
		t = db_lex();
	}
	db_unread_token(t);
	*valuep = lhs;
	return true;
}

// Shifts bind loosest: 1<<2+1 is 1<<3, or 8. Counts are taken modulo 32, and the right shift fills
// with zeros: -10>>4 in radix 16 is 0xfffffff.
static bool
db_shift_expr(db_expr_t *valuep)
{
	db_expr_t lhs, rhs;
	if (!db_add_expr(&lhs))
		return false;
	int t = db_lex();
	while (t == tSHIFT_L || t == tSHIFT_R) {
		if (!db_add_expr(&rhs))
			db_error("Syntax error\n");
		if (rhs < 0)
			db_error("Negative shift amount\n");
		if (t == tSHIFT_L)
			lhs = db_expr_t(uint32_t(lhs) << (rhs & 31));
		else
			lhs = db_expr_t(uint32_t(lhs) >> (rhs & 31));
		t = db_lex();
	}
	db_unread_token(t);
	*valuep = lhs;
	return true;
}

bool
db_expression(db_expr_t *valuep)
{
	return db_shift_expr(valuep);
}

} // namespace kernel
