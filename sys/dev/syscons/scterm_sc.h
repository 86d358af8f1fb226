// The "sc" terminal emulator: printable bytes into the screen's text
// buffer, the control characters, and the console's escape sequences
// (ANSI cursor, erase, insert, delete and colour sequences, and the
// console's own ESC [ = sequences for border, bell, cursor and colours).
#pragma once

#include "dev/syscons/sc_screen.h"
#include "dev/syscons/sc_term.h"
#include "sys/types.h"

namespace kernel {

struct module;

struct sc_colour {
	uint16_t fg;
	uint16_t bg;
};

constexpr int SC_TERM_MAXPARAM = 5;

// Escape states.
enum : int { SC_ESC_NONE = 0, SC_ESC_START = 1, SC_ESC_CSI = 2, SC_ESC_CONSOLE = 3, SC_ESC_SWALLOW = 5 };

// Attribute mask bits.
enum : int {
	SC_MASK_BLINK = 0x1, SC_MASK_BOLD = 0x2, SC_MASK_UNDERLINE = 0x4, SC_MASK_REVERSE = 0x8,
	SC_MASK_FG_CHANGED = 0x10, SC_MASK_BG_CHANGED = 0x20,
};

struct scterm_state {
	int used;
	int esc;
	int num_param;
	int last_param;
	int param[SC_TERM_MAXPARAM];
	int saved_xpos;
	int saved_ypos;
	int attr_mask;
	int cur_attr;		// PC attribute << 8
	sc_colour cur_color;
	sc_colour std_color;
	sc_colour rev_color;
	sc_colour dflt_std_color;
	sc_colour dflt_rev_color;
};
static_assert(sizeof(scterm_state) == 72);

// Cursor-shape flags the emulator hands to the console.
enum : int {
	SC_CURSOR_BLINK = 0x1, SC_CURSOR_CHAR = 0x2, SC_CURSOR_HIDDEN = 0x4,
	SC_CURSOR_RESET = 0x40000000,
	SC_CURSOR_LOCAL = int(0x80000000u),
};

// Cold start (code 0) or warm restart (code 1) of the state.
void scterm_init(scterm_state *tcp, int code);
void scterm_default_attr(sc_screen *scp, scterm_state *tcp, int normal, int reverse);
void scterm_clear(sc_screen *scp, scterm_state *tcp);
void scterm_puts(sc_screen *scp, scterm_state *tcp, const u_char *buf, int len);

// The emulator "sc" of the registry, its entries over the screen's state.
extern sc_term_sw sc_term_sc;
int scterm_init(sc_screen *scp, void **tcp, int code);
int scterm_term(sc_screen *scp, void **tcp);
void scterm_puts(sc_screen *scp, const u_char *buf, int len);
int scterm_ioctl(sc_screen *scp, tty *tp, u_long cmd, void *data, int flag, thread *td);
int scterm_reset(sc_screen *scp, int code);
void scterm_default_attr(sc_screen *scp, int norm, int rev);
void scterm_clear(sc_screen *scp);
void scterm_notify(sc_screen *scp, int event);
int scterm_input(sc_screen *scp, int c, tty *tp);
// The "scterm-sc" module: loading registers the emulator; unloading
// fails with EBUSY while a screen uses it.
int scterm_sc_event(module *mod, int type, void *arg);

} // namespace kernel
