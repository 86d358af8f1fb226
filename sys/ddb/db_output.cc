// Debugger output: column tracking with deferred spaces and tabs, paging,
// and the choice between the console and a panic-trace file.

#include "ddb/ddb.h"
#include "sys/cons.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

static int db_output_position;		// output column
static int db_last_non_space;		// last non-space column
db_expr_t db_tab_stop_width = 8;
db_expr_t db_max_width = 79;
db_expr_t db_lines_per_page = 20;
db_expr_t db_indent;
int ddb_use_printf;
SYSCTL_INT(_debug, OID_AUTO, ddb_use_printf, CTLFLAG_RW, &ddb_use_printf, 0,
    "use printf for all ddb output");
void (*do_db_putchar_log)(int c);

static int db_newlines;
static int db_maxlines = -1;
static db_page_calloutfcn_t *db_page_callout;
static void *db_page_callout_arg;

static int
next_tab(int i)
{
	return (i + db_tab_stop_width) / db_tab_stop_width * db_tab_stop_width;
}

// Emits the spaces (and tab stops) owed before a visible character.
static void
db_force_spaces()
{
	int last_print = db_last_non_space;
	while (last_print < db_output_position) {
		int next = next_tab(last_print);
		if (next <= db_output_position) {
			while (last_print < next) {
				cnputc(' ');
				last_print++;
			}
		} else {
			cnputc(' ');
			last_print++;
		}
	}
	db_last_non_space = db_output_position;
}

static void
db_count_newline()
{
	db_newlines++;
	if (db_maxlines > 0 && db_page_callout != nullptr && db_newlines >= db_maxlines) {
		db_maxlines = -1;
		db_page_callout(db_page_callout_arg);
	}
}

void
db_putchar(int c)
{
	if (!kdb_active || ddb_use_printf) {
		printf("%c", c);
		if (!kdb_active)
			return;
		if (c == '\n')
			db_count_newline();
		return;
	}
	if (c > ' ' && c <= '~') {
		db_force_spaces();
		cnputc(c);
		db_output_position++;
		db_last_non_space = db_output_position;
	} else if (c == '\n') {
		db_force_spaces();
		cnputc(c);
		db_output_position = 0;
		db_last_non_space = 0;
		db_count_newline();
	} else if (c == '\r') {
		db_force_spaces();
		cnputc(c);
		db_output_position = 0;
		db_last_non_space = 0;
	} else if (c == '\t') {
		db_output_position = next_tab(db_output_position);
	} else if (c == ' ') {
		db_output_position++;
	} else if (c == 7) {
		cnputc(c);
	}
}

static void
db_putc_fn(int c, void *)
{
	if (do_db_putchar_log != nullptr)
		do_db_putchar_log(c);
	else
		db_putchar(c);
}

int
db_vprintf(const char *fmt, va_list ap)
{
	return kvprintf(fmt, db_putc_fn, nullptr, db_radix, ap);
}

int
db_printf(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = db_vprintf(fmt, ap);
	va_end(ap);
	return n;
}

int
db_iprintf(const char *fmt, ...)
{
	for (int i = db_indent; i >= 8; i -= 8)
		db_printf("\t");
	for (int i = db_indent % 8; i > 0; i--)
		db_printf(" ");
	va_list ap;
	va_start(ap, fmt);
	int n = db_vprintf(fmt, ap);
	va_end(ap);
	return n;
}

void
db_printf_or_log(int level, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	if (level != 0)
		logv(level, db_radix, fmt, ap);
	else
		db_vprintf(fmt, ap);
	va_end(ap);
}

void
db_end_line()
{
	if (db_output_position >= db_max_width)
		db_printf("\n");
}

void
db_force_whitespace()
{
	int last_print = db_last_non_space;
	int next = next_tab(last_print);
	if (db_output_position < next)
		db_output_position = next;
}

int
db_print_position()
{
	return db_output_position;
}

void
db_setup_paging(db_page_calloutfcn_t *callout, void *arg, int maxlines)
{
	db_page_callout = callout;
	db_page_callout_arg = arg;
	db_maxlines = maxlines;
	db_newlines = 0;
}

void
db_simple_pager(void *arg)
{
	db_printf("--More--\r");
	int lines = 0;
	bool done = false;
	while (!done) {
		int c = cngetc();
		switch (c) {
		case 'e':
		case 'j':
		case '\n':
			lines = 1;
			done = true;
			break;
		case 'f':
		case ' ':
			lines = db_lines_per_page;
			done = true;
			break;
		case 'd':
			lines = db_lines_per_page / 2;
			done = true;
			break;
		case 'q':
		case 'Q':
		case 'x':
		case 'X':
			if (arg != nullptr)
				*static_cast<int *>(arg) = 1;
			done = true;
			break;
		case -1:
			done = true;
			break;
		default:
			break;
		}
	}
	db_printf("        \r");
	db_setup_paging(db_simple_pager, arg, lines);
}

} // namespace kernel
