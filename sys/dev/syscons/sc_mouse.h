// The console's mouse: the pointer over a text screen, marking text into
// the cut buffer that all screens share, and the sysmouse packet stream
// every event is re-encoded into. The console (the machine side) draws,
// pastes and delivers; this part only computes.
#pragma once

#include "dev/atkbdc/mouse.h"
#include "dev/syscons/sc_screen.h"

namespace kernel {

// The console mouse request (CONIO_MOUSE) and its older 16-byte form.
struct mouse_info_t {
	int operation;
	union {
		struct { int x, y, z, buttons; } data;
		struct { int mode, signal; } mode;
		struct { int id, value; } event;
		int mouse_char;
	} u;
};
static_assert(sizeof(mouse_info_t) == 20);

struct old_mouse_info_t {
	int operation;
	int x, y, buttons;
};
static_assert(sizeof(old_mouse_info_t) == 16);

enum : u_long { CONIO_MOUSE = 0xc014630a, CONIO_MOUSE_OLD = 0xc010630a };

enum : int {
	MOUSE_SHOW = 1, MOUSE_HIDE = 2, MOUSE_MOVEABS = 3, MOUSE_MOVEREL = 4, MOUSE_GETINFO = 5,
	MOUSE_MODE = 6, MOUSE_ACTION = 7, MOUSE_MOTION_EVENT = 8, MOUSE_BUTTON_EVENT = 9,
	MOUSE_MOUSECHAR = 10,
};

constexpr int SC_FONT_WIDTH = 8;

// The shared cut buffer: a string ended by a zero.
struct sc_cut_buffer {
	u_char *buf;
	int size;
};

// The buffer has room for the screen's text; false when it must grow
// (the caller allocates, see sc_alloc_cut_buffer in the console).
bool sc_cut_buffer_fits(const sc_cut_buffer *cb, const sc_screen *scp);

void sc_mouse_move(sc_screen *scp, int x, int y);
// Clips the pointer into the screen and lets a marking follow it.
void set_mouse_pos(sc_screen *scp, sc_cut_buffer *cb);
bool sc_inside_cutmark(const sc_screen *scp, int pos);
void sc_remove_cutmarking(sc_screen *scp);

void mouse_cut_start(sc_screen *scp, sc_cut_buffer *cb);
void mouse_cut(sc_screen *scp, sc_cut_buffer *cb);
void mouse_cut_end(sc_screen *scp);
void mouse_cut_word(sc_screen *scp, sc_cut_buffer *cb);
void mouse_cut_line(sc_screen *scp, sc_cut_buffer *cb);
void mouse_cut_extend(sc_screen *scp, sc_cut_buffer *cb);

// The sysmouse stream.
struct sysmouse_state {
	mousestatus_t status;	// accumulated between status reads
	int level;		// 0: 5-byte packets, 1: 8-byte packets
};

// Adds the event to the status; when it changed anything, encodes the
// packet into buf (8 bytes of room) and gives its length in *len.
// Returns the status flags of the event (0: nothing new).
int sysmouse_event(sysmouse_state *sm, const mouse_info_t *info, u_char *buf, int *len);

} // namespace kernel
