// The video console's own records, shared by its parts: output and
// terminals (syscons.cc), switching (sc_switch.cc), requests
// (sc_ioctl.cc), the mouse (sc_mouse_ioctl.cc) and the kernel console
// (sc_cons.cc).
//
// Locking: the console's requests, its keyboard input and its terminal
// output run under Giant, which also guards the switch state and the cut
// buffer. The spin lock `lock` guards the screens' buffers and the
// adapter against the kernel console, which prints from any context;
// nothing that sleeps, signals or enters the terminal layer runs under it.
#pragma once

#include "dev/syscons/sc_history.h"
#include "dev/syscons/sc_mouse.h"
#include "dev/syscons/sc_unit.h"
#include "dev/syscons/scterm_sc.h"
#include "sys/mutex.h"
#include "sys/types.h"

namespace kernel {

struct cdev;
struct proc;
struct video_adapter_t;
struct thread;
struct tty;

constexpr int SC_NVTY = 16;
constexpr int SC_MAX_CELLS = 30000;	// 200 columns by 150 rows
constexpr int SC_NORM_ATTR = 0x07;
constexpr int SC_REV_ATTR = 0x70;
constexpr int SC_KERNEL_CONS_ATTR = 0x0f;
constexpr int SC_KERNEL_CONS_REV_ATTR = 0x70;
constexpr int SC_MOUSE_CHAR = 0xd0;	// the first of the pointer's four glyphs
constexpr int SC_BIOS_PITCH = 800;

// The switch mode of a screen (VTIO_SET_MODE, VTIO_GET_MODE).
struct vt_mode {
	char mode;	// VT_AUTO, VT_PROCESS
	char waitv;
	short relsig;
	short acqsig;
	short frsig;
};
static_assert(sizeof(vt_mode) == 8);
enum : char { VT_AUTO = 0, VT_PROCESS = 1 };

// Screen status bits of the switch protocol (beside the mouse's).
enum : int { SWITCH_WAIT_REL = 0x80, SWITCH_WAIT_ACQ = 0x100 };

struct sc_vty {
	sc_screen scr;
	uint16_t *cells = nullptr;	// the screen's buffer (static for the first)
	tty *tp = nullptr;
	vt_mode smode{};
	proc *vtproc = nullptr;	// the controlling process in process mode
	pid_t pid = 0;
	int kbd_mode = 1;	// K_XLATE
	int locks = 0;		// lock bits while the screen is not shown
	sc_history hist;	// none until the terminal is first opened
};

constexpr int SC_PALETTE_SIZE = 768;

struct sc_softc {
	mtx lock{};
	int unit = -1;			// the unit served, -1 before the first
	int cols = 0, rows = 0;		// of the initial mode
	int initial_mode = 0;
	sc_video video;			// the adapter, the fonts
	u_char font_8[256 * 8]{}, font_14[256 * 14]{}, font_16[256 * 16]{};
	u_char palette[SC_PALETTE_SIZE]{};	// saved at start, loaded leaving graphics
	sc_cursor_attr dflt_curs_attr{}, curs_attr{};
	bool font_loading = false;	// the timer waits while fonts load
	bool videoio = false;		// or the adapter is being driven
	bool run_saver = false;		// clear: activity since the last look
	int saver_mode = -1;
	int32_t activity = 0;		// uptime of the last activity
	bool colour = true;
	int cur = 0;			// the screen shown
	int old_scp = 0, new_scp = 0;	// of the switch in progress
	int switch_in_progress = 0;	// also a retry counter
	int delayed_next_scr = 0;	// screen + 1 asked for during output, 0 none
	bool switch_locked = false;	// VTIO_LOCK_SWITCH
	bool writing = false;
	int blink_in_progress = 0;	// the visual bell's count down
	bool mouse_enabled = false;	// the pointer is shown
	bool visual_bell = false, quiet_bell = false;
	int blank_time = 0;		// seconds; 0: no idle detection
	sc_cut_buffer cut{};		// shared by all screens
	tty *consolectl = nullptr;	// the kernel console's terminal, on screen 0
	video_adapter_t *adp = nullptr;	// the adapter, claimed by the console
	u_char scr_map[256]{};
	u_char scr_rmap[256]{};
	sc_vty vty[SC_NVTY];
};

extern sc_softc sc_console;
// The debugger's nesting: switches then skip wake-ups and refuse
// process-controlled screens.
extern int sc_debugger;

// The console on its adapter: 0, or ENXIO without one or for a unit the
// instance does not serve.
int sc_probe_unit(int unit, int flags);
// The unit's screens, their terminals, keyboard and mouse: 0 or an error.
int sc_attach_unit(int unit, int flags);
sc_vty *tp_vty(tty *tp);
// A terminal node's screen; null: the kernel console's.
sc_screen *sc_get_stat(cdev *dev);
int vty_index(const sc_vty *v);
bool vty_open(const sc_vty *v);

// Draws the dirty cells of the screen, the cursor and the pointer
// through the screen's renderer (the spin lock held).
void scrn_update(sc_screen *scp, int show_cursor);
// The current screen, unless a program owns its display.
void refresh_locked(sc_softc *sc);
// The refresh timer's run (arg the instance; null: one run now, not
// re-armed) and its start at attach.
void scrn_timer(void *arg);
void sc_start_refresh(sc_softc *sc);
// Set once the system shuts down: no bell, the saver kept awake.
extern bool sc_shutting_down;
// hw.vuraviz.saver.keybonly: reads from a terminal are no activity;
// hw.vuraviz.bell: the bell rings.
extern int sc_saver_keybonly, sc_enable_bell;
// hw.vuraviz.sc_no_suspend_vtswitch: the shown screen stays at suspend.
extern int sc_no_suspend_vtswitch;
void sc_draw_cursor_image(sc_screen *scp);
void sc_remove_cursor_image(sc_screen *scp);
void sc_set_cursor_image(sc_screen *scp);
void update_cursor_image(sc_screen *scp);
void sc_change_cursor_shape(sc_screen *scp, int flags, int base, int height);
void sc_draw_mouse_image(sc_screen *scp);
void sc_remove_mouse_image(sc_screen *scp);
void sc_set_border(sc_screen *scp, int colour);
void sc_clear_screen(sc_screen *scp);
// Hides the pointer and drops the marking before a mode change: 0.
int sc_clean_up(sc_screen *scp);
// Picks the emulator (null: the screen's) and its renderer: 0, EINVAL
// for an unknown name, ENODEV without a renderer, or the emulator's error.
int sc_init_emulator(sc_screen *scp, const char *name);
// Loads the screen's mode on the adapter when it is shown: 0, or 1 when
// the mode's information cannot be had.
int set_mode(sc_screen *scp);
// A new buffer of the screen's size, keeping the old contents unless
// discard; false when it cannot be had (the old one kept).
bool sc_alloc_scr_buffer(sc_vty *v, bool wait, bool discard);
// The font buffer and its loaded bit for a font height.
u_char *sc_font_for(sc_softc *sc, int height, int *bit);
bool sc_alloc_cut_buffer(sc_softc *sc, sc_screen *scp, bool wait);
// Every screen's pointer image is dropped (the screens redrawn).
void sc_remove_all_mouse(sc_softc *sc);
void sc_mouse_paste(sc_softc *sc);
// The adapter's font operations, with the font-loading flag raised.
int sc_load_font(sc_screen *scp, int page, int size, int width, const u_char *font, int c,
		 int count);
int sc_save_font(sc_screen *scp, int page, int size, int width, u_char *font, int c, int count);
int sc_show_font(sc_screen *scp, int page);
// Activity: the idle time starts again.
void sc_touch_scrn_saver();
// Idle once the blank time has passed without activity.
bool sc_idle(sc_softc *sc);
// Fonts, cursor shapes, the saver's state, the emulator: ENOIOCTL for
// other requests.
int sc_screen_ioctl(tty *tp, u_long cmd, void *data, thread *td);
// Shows the whole current screen again.
void sc_redraw(sc_softc *sc);

// A switch to virtual terminal n (Giant held, the spin lock not): 0, 22
// refused (the bell rings), 1 switching locked.
int sc_switch_scr(sc_softc *sc, int n);
// The release-display request of the controlling process.
int finish_vt_rel(sc_softc *sc, sc_vty *v, bool release, int *result);
int finish_vt_acq(sc_softc *sc, sc_vty *v);
int vt_proc_alive(sc_vty *v);
// A closed screen leaves process mode, its pending switch step granted.
void sc_vty_closed(sc_softc *sc, sc_vty *v);

void sc_bell(sc_softc *sc, sc_screen *scp, int pitch, int duration);
// The speaker at freq Hz, 0 silences it; 0 or EBUSY.
int sc_tone(int freq);
void sc_paste(sc_softc *sc, const u_char *p, int len);

// Sizes a screen's history (CONIO_SET_HISTORY); 0 or the error.
int sc_set_history(sc_vty *v, int lines);
// Re-sizes it for new geometry, from a screen of prev_rows rows.
int sc_resize_history(sc_vty *v, int lines, int prev_rows, bool wait);
// Scroll lock on the shown screen: its contents saved and the view
// browsable; off: the live screen back and its output going on.
void sc_scroll_lock(sc_softc *sc, bool on);
// A browsing key (home, up, page up, end, down, page down) on the shown
// screen; false when the screen is not being browsed.
bool sc_browse_key(sc_softc *sc, int code);

// The console's terminals (and sysmouse's): speeds and control flags
// kept as set, the carrier always on.
struct termios;
int scparam(tty *tp, termios *t);
int sc_tty_modem(tty *tp, int set, int clear);

// Whether the video console serves as the kernel console.
bool sc_kernel_console();

int sc_vid_ioctl(tty *tp, u_long cmd, void *data, int flag, thread *td);
// Mode changes of a screen (its terminal, when given, learns the new
// size): 0, ENODEV for a mode the adapter lacks, EINVAL for a font that
// is not loaded.
int sc_set_text_mode(sc_vty *v, tty *tp, int mode, int xsize, int ysize, int fontsize,
		     int fontwidth);
int sc_set_graphics_mode(sc_vty *v, tty *tp, int mode);
int sc_set_pixel_mode(sc_vty *v, tty *tp, int xsize, int ysize, int fontsize, int fontwidth);
int sc_hist_ioctl(tty *tp, u_long cmd, void *data, int flag, thread *td);
int sc_mouse_ioctl(tty *tp, u_long cmd, void *data, int flag, thread *td);
int sc_console_ioctl(tty *tp, u_long cmd, void *data, int flag, thread *td);

} // namespace kernel
