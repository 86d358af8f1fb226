// The debugger's lexer over the current input line.

#include "ddb/ddb.h"
#include "sys/systm.h"

namespace kernel {

static char db_line[TOK_STRING_SIZE];
static const char *db_lp, *db_endlp;
char db_tok_string[TOK_STRING_SIZE];
db_expr_t db_tok_number;
db_expr_t db_radix = 16;

// One slot each for a pushed-back character and token, with 0 meaning empty. A second push before
// the next read replaces the first.
static int db_look_char;
static int db_look_token;

int
db_read_line()
{
	int i = db_readline(db_line, sizeof(db_line));
	if (i == 0)
		return 0;	// EOI
	db_lp = db_line;
	db_endlp = db_lp + i;
	return i;
}

// Lets the lexer read a caller's text without copying it, so the text must stay in place until the
// lexer is done with it. Old lookahead is cleared, or it would come out ahead of the new text.
void
db_set_line(const char *start, const char *end)
{
	db_lp = start;
	db_endlp = end;
	db_look_char = 0;
	db_look_token = 0;
}

int
db_read_char()
{
	int c;
	if (db_look_char != 0) {
		c = db_look_char;
		db_look_char = 0;
	} else if (db_lp >= db_endlp) {
		c = -1;
	} else {
		// The cast keeps bytes of 0x80 and up positive, so that 0xff cannot be taken for the end
		// mark -1.
		c = static_cast<unsigned char>(*db_lp++);
	}
	return c;
}

void
db_unread_char(int c)
{
	db_look_char = c;
}

void
db_unread_token(int t)
{
	db_look_token = t;
}

// Drops the rest of the line with any lookahead; the next db_lex returns tEOL.
void
db_flush_lex()
{
	db_lp = db_endlp;
	db_look_char = 0;
	db_look_token = 0;
}

static int db_lex_body();

int
db_lex()
{
	if (db_look_token) {
		int t = db_look_token;
		db_look_token = 0;
		return t;
	}
	return db_lex_body();
}

static bool
is_word_start(int c)
{
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '\\';
}

static int
db_lex_body()
{
	int c = db_read_char();
	// Skips blanks, control characters and bytes beyond ASCII. The end mark -1 also passes this
	// test, so it must be caught inside, or the loop would not end.
	while (c <= ' ' || c > '~') {
		if (c == '\n' || c == -1)
			return tEOL;
		c = db_read_char();
	}
	// A number must start with a digit: ff is a word but 0ff is a number. The prefixes 0o, 0t and
	// 0x choose radix 8, 10 and 16, so 0t10 is ten while a plain 10 is sixteen in the default
	// radix.
	if (c >= '0' && c <= '9') {
		int r, digit = 0;
		if (c > '0') {
			r = db_radix;
		} else {
			c = db_read_char();
			if (c == 'O' || c == 'o') {
				r = 8;
			} else if (c == 'T' || c == 't') {
				r = 10;
			} else if (c == 'X' || c == 'x') {
				r = 16;
			} else {
				// No prefix letter: this character may be the next digit, so it is put back for
				// the read below.
				r = db_radix;
				db_unread_char(c);
			}
			c = db_read_char();
		}
		uint32_t n = 0;
		for (;;) {
			if (c >= '0' && c <= ((r == 8) ? '7' : '9'))
				digit = c - '0';
			else if (r == 16 && ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
				digit = (c | 0x20) - 'a' + 10;
			else
				break;
			// Unsigned, so larger numbers keep their low 32 bits.
			n = n * uint32_t(r) + uint32_t(digit);
			c = db_read_char();
		}
		// A digit or letter the radix does not allow is an error and does not start a new token:
		// 12g and 0o18 are both refused.
		if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
		    (c >= 'a' && c <= 'z') || c == '_') {
			db_error("Bad character in number\n");
		}
		db_unread_char(c);
		db_tok_number = db_expr_t(n);
		return tNUMBER;
	}
	if (is_word_start(c)) {
		char *cp = db_tok_string;
		// A backslash takes the next character as it is, so a word can contain characters such as
		// '-' or '$'.
		if (c == '\\') {
			c = db_read_char();
			if (c == '\n' || c == -1)
				db_error("Bad escape\n");
		}
		*cp++ = char(c);
		for (;;) {
			c = db_read_char();
			if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
			    (c >= '0' && c <= '9') || c == '_' || c == '\\' || c == ':' || c == '.') {
				if (c == '\\') {
					c = db_read_char();
					if (c == '\n' || c == -1)
						db_error("Bad escape\n");
				}
				*cp++ = char(c);
				// Tested after each stored character, while there is still no room needed for
				// another: a word that fills the buffer would push the NUL beyond it.
				if (cp == db_tok_string + sizeof(db_tok_string)) {
					db_error("String too long\n");
				}
				continue;
			}
			*cp = '\0';
			break;
		}
		// The character that ended the word may be a token of its own, like the '/' in "x/b".
		db_unread_char(c);
		return tIDENT;
	}
	switch (c) {
	case '+': return tPLUS;
	case '-': return tMINUS;
	case '.':
		c = db_read_char();
		if (c == '.')
			return tDOTDOT;
		db_unread_char(c);
		return tDOT;
	case '*': return tSTAR;
	case '/': return tSLASH;
	case '=': return tEQ;
	case '%': return tPCT;
	case '#': return tHASH;
	case '(': return tLPAREN;
	case ')': return tRPAREN;
	case ',': return tCOMMA;
	case '"': return tDITTO;
	case '$': return tDOLLAR;
	case '!': return tEXCL;
	case '<':
		c = db_read_char();
		if (c == '<')
			return tSHIFT_L;
		db_unread_char(c);
		break;
	case '>':
		c = db_read_char();
		if (c == '>')
			return tSHIFT_R;
		db_unread_char(c);
		break;
	case -1:
		return tEOF;
	default:
		break;
	}
	// Also reached by a lone '<' or '>'. Returning tEOF after the flush lets db_skip_to_eol stop
	// here.
	db_printf("Bad character\n");
	db_flush_lex();
	return tEOF;
}

} // namespace kernel
