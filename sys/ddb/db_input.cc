// The debugger's line editor with its history.

#include "ddb/ddb.h"
#include "sys/cons.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int DB_HISTORY_SIZE = 2048;
enum : int {
	CTRL_A = 1, CTRL_B = 2, CTRL_D = 4, CTRL_E = 5, CTRL_F = 6, BEL = 7,
	BS = 8, CTRL_K = 11, CTRL_N = 14, CTRL_P = 16, CTRL_R = 18, CTRL_T = 20,
	CTRL_U = 21, ESC = 27, DEL = 127,
};

char *db_lbuf_start;	// start of the input line buffer
char *db_lbuf_end;	// end of the buffer
char *db_lc;		// cursor
char *db_le;		// end of the text

char db_history[DB_HISTORY_SIZE];
// Entry i starts at i times this size, so a change of line size makes the stored entries
// unreadable, and db_readline drops them.
int db_history_size;	// slot size the history was laid out for
int db_history_slots;
int db_history_count;	// entries stored (oldest first)
int db_history_cur;	// browsing position; == count means the new line

char *
hist_slot(int i)
{
	return db_history + i * db_history_size;
}

void
db_putstring(const char *s, int count)
{
	while (--count >= 0)
		cnputc(*s++);
}

void
db_putnchars(int c, int count)
{
	while (--count >= 0)
		cnputc(c);
}

enum { DEL_FWD = 0, DEL_BWD = 1 };

// Removes n characters before or after the cursor; the caller checks that there are that many. The
// tail is moved left and echoed, the freed columns are blanked and the cursor returns. Backspace
// after the b of "abcd" sends one BS, "cd", one space, then three BS.
void
db_delete(int n, int bwd)
{
	char *p;
	if (bwd) {
		db_lc -= n;
		db_putnchars(BS, n);
	}
	for (p = db_lc; p < db_le - n; p++) {
		*p = *(p + n);
		cnputc(*p);
	}
	db_putnchars(' ', n);
	db_putnchars(BS, int(db_le - db_lc));
	db_le -= n;
}

// Wipes the shown line and puts text in its place with the cursor at the end. Text is cut at
// db_lbuf_end, so the line end still fits.
void
db_replace_line(const char *text)
{
	db_putnchars(BS, int(db_lc - db_lbuf_start));
	db_putnchars(' ', int(db_le - db_lbuf_start));
	db_putnchars(BS, int(db_le - db_lbuf_start));
	db_le = db_lc = db_lbuf_start;
	for (const char *p = text; *p != '\0' && db_le < db_lbuf_end; p++)
		*db_le++ = *p;
	db_lc = db_le;
	db_putstring(db_lbuf_start, int(db_le - db_lbuf_start));
}

// line need not be terminated; len leaves out the line end. Longer text is cut to fit its slot
// with the NUL.
void
db_history_add(const char *line, int len)
{
	if (db_history_slots == 0)
		return;
	if (db_history_count == db_history_slots) {
		// Full: the oldest goes.
		memmove(db_history, db_history + db_history_size,
		    size_t(db_history_size) * (db_history_slots - 1));
		db_history_count--;
	}
	char *slot = hist_slot(db_history_count++);
	int n = len < db_history_size - 1 ? len : db_history_size - 1;
	memcpy(slot, line, size_t(n));
	slot[n] = '\0';
}

// Returns true when the line is complete.
bool
db_inputchar(int c)
{
	// Arrow keys arrive as ESC, then '[' or 'O', then a letter, one character a call, so the
	// progress is kept here between calls. The letter is mapped to the matching control key; any
	// other is swallowed.
	static int escstate;
	if (escstate == 1) {
		escstate = (c == '[' || c == 'O') ? 2 : 0;
		return false;
	}
	if (escstate == 2) {
		escstate = 0;
		switch (c) {
		case 'A': c = CTRL_P; break;
		case 'B': c = CTRL_N; break;
		case 'C': c = CTRL_F; break;
		case 'D': c = CTRL_B; break;
		default: return false;
		}
	}
	switch (c) {
	case ESC:
		escstate = 1;
		break;
	case CTRL_A:
		db_putnchars(BS, int(db_lc - db_lbuf_start));
		db_lc = db_lbuf_start;
		break;
	case CTRL_B:
		if (db_lc > db_lbuf_start) {
			cnputc(BS);
			db_lc--;
		}
		break;
	case CTRL_F:
		if (db_lc < db_le) {
			cnputc(*db_lc);
			db_lc++;
		}
		break;
	case CTRL_E:
		if (db_le > db_lc) {
			db_putstring(db_lc, int(db_le - db_lc));
			db_lc = db_le;
		}
		break;
	case BS:
	case DEL:
		if (db_lc > db_lbuf_start)
			db_delete(1, DEL_BWD);
		break;
	case CTRL_D:
		if (db_lc < db_le)
			db_delete(1, DEL_FWD);
		break;
	case CTRL_U:
		if (db_lc > db_lbuf_start)
			db_delete(int(db_lc - db_lbuf_start), DEL_BWD);
		// What lies after the cursor goes as well, so CTRL_U clears the whole line.
		[[fallthrough]];
	case CTRL_K:
		if (db_le > db_lc)
			db_delete(int(db_le - db_lc), DEL_FWD);
		break;
	case CTRL_T:
		// Swaps the two characters before the cursor, which stays where it is: "ab" becomes "ba".
		if (db_lc - db_lbuf_start >= 2) {
			char tmp = db_lc[-1];
			db_lc[-1] = db_lc[-2];
			db_lc[-2] = tmp;
			db_putnchars(BS, 2);
			cnputc(db_lc[-2]);
			cnputc(db_lc[-1]);
		}
		break;
	case CTRL_R:
		db_putstring("^R\n", 3);
		if (db_le > db_lbuf_start) {
			db_putstring(db_lbuf_start, int(db_le - db_lbuf_start));
			db_putnchars(BS, int(db_le - db_lc));
		}
		break;
	case CTRL_P:
		// Replacing the line discards what was being typed; coming back down past the newest entry
		// gives an empty line.
		if (db_history_cur > 0) {
			db_history_cur--;
			db_replace_line(hist_slot(db_history_cur));
		}
		break;
	case CTRL_N:
		if (db_history_cur < db_history_count) {
			db_history_cur++;
			db_replace_line(db_history_cur < db_history_count
			    ? hist_slot(db_history_cur) : "");
		}
		break;
	case -1:
		// No console input: the line ends.
		c = '\r';
		[[fallthrough]];
	case '\n':
	case '\r':
		*db_le++ = char(c);
		return true;
	default:
		if (db_le == db_lbuf_end) {
			cnputc(BEL);
		} else if (c >= ' ' && c <= '~') {
			// Opens a gap at the cursor from the end backwards, so no character is overwritten
			// before it is moved. Then the new character and the tail are echoed and the cursor is
			// brought back.
			for (char *p = db_le; p > db_lc; p--)
				*p = *(p - 1);
			*db_lc++ = char(c);
			db_le++;
			cnputc(c);
			db_putstring(db_lc, int(db_le - db_lc));
			db_putnchars(BS, int(db_le - db_lc));
		}
		break;
	}
	return false;
}

} // namespace

// Returns the length including the line end, so an empty line gives 1. With lsize 120, the text
// can have 118 characters, and the history has 2048/120 = 17 slots.
int
db_readline(char *lstart, int lsize)
{
	if (lsize != db_history_size) {
		db_history_size = lsize;
		db_history_slots = DB_HISTORY_SIZE / lsize;
		db_history_count = 0;
	}
	db_history_cur = db_history_count;
	db_force_whitespace();
	db_lbuf_start = lstart;
	db_lbuf_end = lstart + lsize - 2;	// room for the line end and NUL
	db_lc = lstart;
	db_le = lstart;
	while (!db_inputchar(cngetc()))
		continue;
	db_printf("\n");
	*db_le = '\0';
	int len = int(db_le - db_lbuf_start);
	// Empty lines are not stored.
	if (len > 1)
		db_history_add(db_lbuf_start, len - 1);
	return len;
}

} // namespace kernel
