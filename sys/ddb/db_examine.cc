// Memory examination, printing, searching and writing, and the byte
// access underneath them.

#include "ddb/ddb.h"
#include "sys/systm.h"

namespace kernel {

static char db_examine_format[TOK_STRING_SIZE] = "x";
static char db_print_format = 'x';

// Indexed by size in bytes: the sign bit of such a value and all bits above it. Entry 0 is a
// filler.
static const uint32_t db_extend[] = {0, 0xffffff80u, 0xffff8000u, 0xff800000u};

// Reads size bytes, 1 to 4, as a little-endian number; the buffer holds no more than four. Bytes
// 34 12 with size 2 give 0x1234. A failed read ends in db_error, so callers need not check for it.
db_expr_t
db_get_value(db_addr_t addr, int size, bool is_signed)
{
	char data[sizeof(uint32_t)];
	if (db_read_bytes(addr, size_t(size), data) != 0) {
		db_printf("*** error reading from address %llx ***\n",
		    (unsigned long long)addr);
		db_error(nullptr);
	}
	uint32_t value = 0;
	for (int i = size - 1; i >= 0; i--)
		value = (value << 8) + (data[i] & 0xff);
	// value has no bits above its size yet, so the mask tests just the sign bit: the byte 0x80
	// becomes 0xffffff80, which is -128, while 0x7f stays as it is.
	if (size < 4 && is_signed && (value & db_extend[size]) != 0)
		value |= db_extend[size];
	return db_expr_t(value);
}

// The reverse of db_get_value: low byte first, 1 to 4 bytes, and no return if the write fails.
// Bits of value above size are dropped.
void
db_put_value(db_addr_t addr, int size, db_expr_t value)
{
	char data[sizeof(uint32_t)];
	uint32_t v = uint32_t(value);
	for (int i = 0; i < size; i++) {
		data[i] = char(v & 0xff);
		v >>= 8;
	}
	if (db_write_bytes(addr, size_t(size), data) != 0) {
		db_printf("*** error writing to address %llx ***\n",
		    (unsigned long long)addr);
		db_error(nullptr);
	}
}

static int
db_size_of(char c, int size)
{
	switch (c) {
	case 'b': return 1;
	case 'h': return 2;
	case 'l': return 4;
	case 'g': return 8;
	default: return size;
	}
}

static void
db_print_char(int value)
{
	// Anything outside printable ASCII appears as three octal digits: 10 prints as \012.
	if (value >= ' ' && value <= '~')
		db_printf("%c", value);
	else
		db_printf("\\%03o", value);
}

// Runs the whole format count times, each item advancing addr by its own length. Stops early if
// db_cmd_loop_done gets set. db_next ends just past the last item.
void
db_examine(db_addr_t addr, const char *fmt, int count)
{
	int size = 4, width = 16;
	db_expr_t value;
	db_addr_t next_addr;
	while (--count >= 0 && !db_cmd_loop_done) {
		const char *fp = fmt;
		while (*fp != '\0') {
			char c = *fp++;
			// A size letter prints nothing; it changes the items after it and stays in force for
			// later passes over the format. Width follows it at four columns a byte: 'b' gives 4,
			// 'g' 32.
			int n = db_size_of(c, -1);
			if (n > 0) {
				size = n;
				width = 4 * size;
				continue;
			}
			// At the start of an output line, print the address label and remember it in db_prev,
			// which db_command can then make the new db_dot.
			if (db_print_position() == 0) {
				db_printsym(db_expr_t(addr), DB_STGY_ANY);
				db_printf(":\t");
				db_prev = addr;
			}
			// An 8-byte item shows its low word.
			int rsize = size > 4 ? 4 : size;
			switch (c) {
			case 'a':
				db_printsym(db_expr_t(addr), DB_STGY_ANY);
				db_printf(":\t");
				db_prev = addr;
				break;
			case 'r':
				value = db_get_value(addr, rsize, true);
				addr += size;
				db_printf("%+-*lr", width, long(value));
				break;
			case 'x':
				value = db_get_value(addr, rsize, false);
				addr += size;
				db_printf("%-*lx", width, (unsigned long)uint32_t(value));
				break;
			case 'z':
				value = db_get_value(addr, rsize, true);
				addr += size;
				db_printf("%-*ly", width, long(value));
				break;
			case 'd':
				value = db_get_value(addr, rsize, true);
				addr += size;
				db_printf("%-*ld", width, long(value));
				break;
			case 'u':
				value = db_get_value(addr, rsize, false);
				addr += size;
				db_printf("%-*lu", width, (unsigned long)uint32_t(value));
				break;
			case 'o':
				value = db_get_value(addr, rsize, false);
				addr += size;
				db_printf("%-*lo", width, (unsigned long)uint32_t(value));
				break;
			case 'c':
				value = db_get_value(addr, 1, false);
				addr += 1;
				db_print_char(value & 0xff);
				break;
			case 's':
				for (;;) {
					value = db_get_value(addr, 1, false);
					addr++;
					if (value == 0)
						break;
					db_print_char(value & 0xff);
				}
				break;
			case 'i':
			case 'I':
				// Instructions differ in length, so the disassembler says where the next one
				// starts.
				next_addr = db_disasm(addr, c == 'I');
				addr = next_addr;
				break;
			default:
				break;
			}
			// Ending the line brings the position back to 0, which makes the next item print a
			// fresh label.
			if (db_print_position() >= db_max_width)
				db_printf("\n");
		}
	}
	db_next = addr;
}

void
db_examine_cmd(db_expr_t addr, bool, db_expr_t count, const char *modif)
{
	// The format outlives the command, so a later examine without a modifier uses it again.
	if (modif[0] != '\0')
		strlcpy(db_examine_format, modif, sizeof(db_examine_format));
	if (count == -1)
		count = 1;
	db_examine(db_addr_t(addr), db_examine_format, count);
}

void
db_print_cmd(db_expr_t addr, bool, db_expr_t, const char *modif)
{
	if (modif[0] != '\0')
		db_print_format = modif[0];
	switch (db_print_format) {
	case 'a':
		db_printsym(addr, DB_STGY_ANY);
		break;
	case 'r':
		db_printf("%+11lr", long(addr));
		break;
	case 'x':
		db_printf("%8lx", (unsigned long)uint32_t(addr));
		break;
	case 'z':
		db_printf("%8ly", long(addr));
		break;
	case 'd':
		db_printf("%11ld", long(addr));
		break;
	case 'u':
		db_printf("%11lu", (unsigned long)uint32_t(addr));
		break;
	case 'o':
		db_printf("%16lo", (unsigned long)uint32_t(addr));
		break;
	case 'c':
		db_print_char(addr & 0xff);
		break;
	default:
		break;
	}
	db_printf("\n");
}

// Syntax is search/size address value mask,count. The command is CS_OWN, so it parses the whole
// line itself and ignores its parameters.
void
db_search_cmd(db_expr_t, bool, db_expr_t, const char *)
{
	int size = 4;
	int t = db_lex();
	if (t == tSLASH) {
		t = db_lex();
		if (t != tIDENT) {
			db_printf("Bad modifier\n");
			db_flush_lex();
			return;
		}
		if (strcmp(db_tok_string, "b") == 0)
			size = 1;
		else if (strcmp(db_tok_string, "h") == 0)
			size = 2;
		else if (strcmp(db_tok_string, "l") == 0)
			size = 4;
		else {
			db_printf("Bad modifier\n");
			db_flush_lex();
			return;
		}
	} else {
		db_unread_token(t);
	}
	db_expr_t addr, value, mask = db_expr_t(0xffffffffu), count;
	if (!db_expression(&addr)) {
		db_printf("Address missing\n");
		db_flush_lex();
		return;
	}
	if (!db_expression(&value)) {
		db_printf("Value missing\n");
		db_flush_lex();
		return;
	}
	// The mask is optional; with all bits set the comparison is exact. It applies to memory alone,
	// so value must have no bits outside it for a match.
	if (!db_expression(&mask))
		mask = db_expr_t(0xffffffffu);
	t = db_lex();
	if (t == tCOMMA) {
		if (!db_expression(&count)) {
			db_printf("Count missing\n");
			db_flush_lex();
			return;
		}
	} else {
		db_unread_token(t);
		count = -1;
	}
	db_skip_to_eol();
	db_addr_t a = db_addr_t(addr);
	// A missing count of -1 turns into 0xffffffff steps, in effect no limit. A match leaves the
	// loop before a moves, so db_next is the match itself; with no match it is just past the
	// range.
	for (uint32_t n = uint32_t(count); n-- != 0; a += size) {
		db_prev = a;
		if ((db_get_value(a, size, false) & mask) == value)
			break;
	}
	db_next = a;
}

// Writes the listed values one after another, showing old and new. "w/b 1000 12 34" puts 0x12 at
// 0x1000 and 0x34 at 0x1001, leaving db_prev at 0x1001 and db_next at 0x1002.
void
db_write_cmd(db_expr_t address, bool, db_expr_t, const char *modif)
{
	if (db_secure_refused()) {
		db_printf("Error: write disabled in secure mode\n");
		db_skip_to_eol();
		return;
	}
	int size;
	switch (modif[0]) {
	case 'b': size = 1; break;
	case 'h': size = 2; break;
	case 'l':
	case '\0': size = 4; break;
	default:
		// db_error does not return, so size is set whenever the code below runs.
		db_error("Unknown size\n");
	}
	db_addr_t addr = db_addr_t(address);
	bool wrote_one = false;
	db_expr_t new_value;
	while (db_expression(&new_value)) {
		db_expr_t old_value = db_get_value(addr, size, false);
		db_printsym(db_expr_t(addr), DB_STGY_ANY);
		db_printf("\t\t%#8lr\t=\t%#8lr\n", long(old_value), long(new_value));
		db_put_value(addr, size, new_value);
		addr += size;
		wrote_one = true;
	}
	if (!wrote_one)
		db_printf("Nothing written.\n");
	db_next = addr;
	db_prev = addr - size;
	db_skip_to_eol();
}

} // namespace kernel
