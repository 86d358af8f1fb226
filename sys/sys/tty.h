#pragma once
// Terminals: the terminal record every serial port, console and
// pseudo-terminal slave is served by, its character-list queues, the line
// discipline table, and the entry points of the generic discipline.
//
// Locking: the terminal layer runs under Giant; t_mtx guards t_refcnt and
// is the lock of both note lists; tty_list_mtx guards the terminal list
// and is taken before a terminal's mutex.

#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/selinfo.h"
#include "sys/termios.h"
#include "sys/timepps.h"
#include "sys/ttycom.h"
#include "sys/types.h"

namespace kernel {

struct cdev;
struct cdevsw;
struct pgrp;
struct session;
struct sigio;
struct thread;
struct tty;
struct uio;

// A character list: a chain of 128-byte blocks, 108 characters each.
// Characters passed in and out are ints: the byte and the quote flag.
struct clist {
	int c_cc;		// characters queued
	int c_cbcount;		// blocks in use
	int c_cbmax;		// block limit
	int c_cbreserved;	// blocks reserved for this list
	u_char *c_cf;		// first character, null when empty
	u_char *c_cl;		// next free position, null when empty
};
static_assert(sizeof(clist) == 24);

constexpr int CBSIZE = 108;
constexpr int CBLOCK = 128;
constexpr int CBQSIZE = 16;	// one quote bit per character, last bit a marker
constexpr uintptr_t CROUND = CBLOCK - 1;
constexpr int TTY_QUOTE = 0x100;
constexpr int TTY_CHARMASK = 0xff;

// Error marks a driver ORs into a received character.
enum : int {
	TTY_FE = 0x01000000, TTY_PE = 0x02000000, TTY_OE = 0x04000000,
	TTY_BI = 0x08000000, TTY_ERRORMASK = static_cast<int>(0xff000000u),
};

struct cblock {
	cblock *c_next;
	u_char c_quote[CBQSIZE];
	u_char c_info[CBSIZE];
};
static_assert(sizeof(cblock) == CBLOCK);
static_assert(offsetof(cblock, c_info) == 20);

// Blocks come from one pool; each list reserves what it may need when its
// terminal opens, so queueing at interrupt time never allocates.
void clist_init(void *);
int clist_alloc_cblocks(clist *q, int maxchars, int reservechars);
void clist_free_cblocks(clist *q);
int getc(clist *q);
int putc(int c, clist *q);
int q_to_b(clist *q, char *cp, int count);
int b_to_q(const char *cp, int count, clist *q);
void ndflush(clist *q, int count);
u_char *nextc(clist *q, u_char *cp, int *c);
int unputc(clist *q);
void catq(clist *from, clist *to);
void cbstat();
// The character at a list position, with its quote flag; the first of a
// walk with nextc starts at c_cf.
int clist_char_at(const u_char *cp);
// Returns n blocks to the shared surplus (a list that hands its blocks
// to another under a different reservation).
void clist_adjust_slush(int n);
// Pool figures, for tests and cbstat: blocks in existence, surplus blocks,
// characters of free space.
int clist_total_blocks();
int clist_slush_blocks();
int clist_free_chars();

// Driver operations.
using t_oproc_t = void(tty *tp);
using t_stop_t = void(tty *tp, int rw);
using t_param_t = int(tty *tp, termios *t);
using t_modem_t = int(tty *tp, int sigon, int sigoff);
using t_break_t = void(tty *tp, int on);
using t_ioctl_t = int(tty *tp, u_long cmd, void *data, int fflag, thread *td);
using t_open_t = int(tty *tp, cdev *dev);
using t_close_t = void(tty *tp);

// Modem bits of t_modem.
enum : int { SER_DTR = 0x01, SER_RTS = 0x02, SER_CTS = 0x10, SER_DCD = 0x20, SER_RI = 0x40, SER_DSR = 0x80 };

// The terminal record: allocated zeroed by ttymalloc (or static in a
// driver), referenced by its opens and by its session's terminal link.
struct tty {
	clist t_rawq;		// raw input
	long t_rawcc;
	clist t_canq;		// complete lines (canonical mode)
	long t_cancc;
	clist t_outq;
	long t_outcc;		// characters ever queued for output
	int t_line;		// index into linesw
	cdev *t_dev;		// the node last opened
	cdev *t_mdev;		// the "tty%s" node
	int t_devunit;
	u_int t_state;
	int t_flags;		// the old interface's flag word
	int t_timeout;		// drain time-out in ticks, -1 before first open
	pgrp *t_pgrp;		// foreground process group
	session *t_session;
	sigio *t_sigio;
	selinfo t_rsel;
	selinfo t_wsel;
	termios t_termios;	// current modes
	termios t_init_in;
	termios t_init_out;
	termios t_lock_in;
	termios t_lock_out;
	winsize t_winsize;
	void *t_sc;		// driver private
	int t_column;
	int t_rocount;		// characters echoed since the last retype
	int t_rocol;		// column where that echo began
	int t_ififosize;	// the driver's upstream FIFO
	int t_ihiwat;
	int t_ilowat;
	speed_t t_ispeedwat;	// 0 legacy, (speed_t)-1 the speed, else a speed
	int t_ohiwat;
	int t_olowat;
	speed_t t_ospeedwat;
	int t_gen;		// bumped at the last close
	tailq_entry<tty> t_list;
	int t_actout;		// a call-out open is active
	int t_wopeners;		// openers waiting for carrier
	mtx t_mtx;		// "tty"
	int t_refcnt;
	int t_hotchar;
	int t_dtr_wait;		// ticks
	pps_state *t_pps;	// the driver's pulse-per-second state, if any
	t_oproc_t *t_oproc;
	t_stop_t *t_stop;
	t_param_t *t_param;
	t_modem_t *t_modem;
	t_break_t *t_break;
	t_ioctl_t *t_ioctl;
	t_open_t *t_open;
	t_oproc_t *t_purge;
	t_close_t *t_close;
	t_ioctl_t *t_cioctl;	// the init and lock nodes' hook
};

// Shorthands for the current modes.
#define t_cc t_termios.c_cc
#define t_cflag t_termios.c_cflag
#define t_iflag t_termios.c_iflag
#define t_lflag t_termios.c_lflag
#define t_oflag t_termios.c_oflag
#define t_ispeed t_termios.c_ispeed
#define t_ospeed t_termios.c_ospeed

// t_state
enum : u_int {
	TS_SO_OLOWAT = 0x1,	// a writer waits for low water
	TS_ASYNC = 0x2,
	TS_BUSY = 0x4,
	TS_CARR_ON = 0x8,
	TS_ISOPEN = 0x20,
	TS_TBLOCK = 0x40,
	TS_TTSTOP = 0x100,
	TS_XCLUDE = 0x400,
	TS_BKSL = 0x800,
	TS_CNTTB = 0x1000,
	TS_ERASE = 0x2000,
	TS_LNCH = 0x4000,
	TS_TYPEN = 0x8000,
	TS_CAN_BYPASS_L_RINT = 0x10000,
	TS_CONNECTED = 0x20000,
	TS_SO_OCOMPLETE = 0x80000,
	TS_ZOMBIE = 0x100000,
	TS_CAR_OFLOW = 0x200000,
	TS_DTR_WAIT = 0x1000000,
	TS_GONE = 0x2000000,
	TS_LOCAL = TS_BKSL | TS_CNTTB | TS_ERASE | TS_LNCH | TS_TYPEN,
};
static_assert(TS_LOCAL == 0xF800);

constexpr int TTYHOG = 8192;	// the input limit
constexpr int TTIPRI = 89;	// input sleeps
constexpr int TTOPRI = 90;	// output sleeps
constexpr int TTMAXHIWAT = 2052;
constexpr int TTMINLOWAT = 32;
constexpr int TTMAXLOWAT = 256;

// Line disciplines.
struct linesw {
	int (*l_open)(cdev *dev, tty *tp);
	int (*l_close)(tty *tp, int flag);
	int (*l_read)(tty *tp, uio *uio, int flag);
	int (*l_write)(tty *tp, uio *uio, int flag);
	int (*l_ioctl)(tty *tp, u_long cmd, caddr_t data, int flag, thread *td);
	int (*l_rint)(int c, tty *tp);
	int (*l_start)(tty *tp);
	int (*l_modem)(tty *tp, int flag);
};
constexpr int MAXLDISC = 9;
extern linesw *linesw_table[MAXLDISC];
extern int nlinesw;
extern linesw termios_disc, nodisc;
int ldisc_register(int discipline, linesw *linesw_p);
void ldisc_deregister(int discipline);
int l_nullioctl(tty *tp, u_long cmd, caddr_t data, int flag, thread *td);

inline int ttyld_open(tty *tp, cdev *dev) { return linesw_table[tp->t_line]->l_open(dev, tp); }
inline int ttyld_close(tty *tp, int flag) { return linesw_table[tp->t_line]->l_close(tp, flag); }
inline int ttyld_read(tty *tp, uio *u, int flag) { return linesw_table[tp->t_line]->l_read(tp, u, flag); }
inline int ttyld_write(tty *tp, uio *u, int flag) { return linesw_table[tp->t_line]->l_write(tp, u, flag); }
inline int ttyld_rint(tty *tp, int c) { return linesw_table[tp->t_line]->l_rint(c, tp); }
inline int ttyld_start(tty *tp) { return linesw_table[tp->t_line]->l_start(tp); }
inline int ttyld_modem(tty *tp, int flag) { return linesw_table[tp->t_line]->l_modem(tp, flag); }

extern long tk_nin, tk_nout, tk_rawcc, tk_cancc;
// Input characters dropped because the queues were full.
extern long tk_overflow;
extern int drainwait;
extern cdevsw tty_cdevsw, ttys_cdevsw;
// Character classes: the output class in the low six bits, 0x40 for
// characters that make up words.
enum : u_char {
	CC_ORDINARY = 0, CC_CONTROL = 1, CC_BACKSPACE = 2, CC_NEWLINE = 3, CC_TAB = 4,
	CC_VTAB = 5, CC_RETURN = 6, CC_CLASSMASK = 0x3f, CC_ALPHA = 0x40,
};
struct char_class_table {
	u_char v[256];
	constexpr u_char operator[](int c) const { return v[c & 0xff]; }
};
extern const char_class_table char_type;

// Records.
tty *ttymalloc(tty *tp);
tty *ttyalloc();
int ttyref(tty *tp);
int ttyrel(tty *tp);
// The first terminal on the list, and the one after tp, each returned with
// a reference the caller drops with ttyrel; null at the end.
tty *tty_list_ref_first();
tty *tty_list_ref_next(tty *tp);

// The status record of one terminal in "kern.ttys" (136 bytes).
struct xtty {
	int xt_size;
	int xt_rawcc, xt_cancc, xt_outcc;
	int xt_line;
	uint32_t xt_dev;
	int xt_state, xt_flags, xt_timeout;
	pid_t xt_pgid, xt_sid;
	termios xt_termios;
	winsize xt_winsize;
	int xt_column, xt_rocount, xt_rocol;
	int xt_ififosize, xt_ihiwat, xt_ilowat, xt_ispeedwat;
	int xt_ohiwat, xt_olowat, xt_ospeedwat;
};
static_assert(sizeof(xtty) == 136);
static_assert(offsetof(xtty, xt_termios) == 44);
static_assert(offsetof(xtty, xt_winsize) == 88);
static_assert(offsetof(xtty, xt_column) == 96);
static_assert(offsetof(xtty, xt_ospeedwat) == 132);
[[nodiscard]] int ttycreate(tty *tp, cdevsw *csw, int unit, int flags, const char *fmt, ...);
void ttygone(tty *tp);
void ttyfree(tty *tp);
void ttypurge(cdev *dev);
void ttyinitmode(tty *tp, int echo, int speed);
void ttyconsolemode(tty *tp, int speed);
void termioschars(termios *t);
void ttychars(tty *tp);
void ttsetwater(tty *tp);
void ttyldoptim(tty *tp);
tty *tty_gettp(cdev *dev);
constexpr int MINOR_CALLOUT = static_cast<int>(0x80000000u);
constexpr int MINOR_INIT = 0x40000000;
constexpr int MINOR_LOCK = 0x20000000;

// The generic discipline.
int tty_open(cdev *dev, tty *tp);
int tty_close(tty *tp);
int ttyinput(int c, tty *tp);
int ttylclose(tty *tp, int flag);
int ttread(tty *tp, uio *uio, int flag);
int ttwrite(tty *tp, uio *uio, int flag);
int ttioctl(tty *tp, u_long cmd, void *data, int flag);
int ttymodem(tty *tp, int on);
int ttstart(tty *tp);
void ttyblock(tty *tp);
void ttyunblock(tty *tp);
void ttyinfo(tty *tp);
// Whether p2 is a more interesting foreground process than p1 (null).
bool proc_compare(struct proc *p1, struct proc *p2);
void ttyretype(tty *tp);
// Replays held input after ICANON was switched on.
void ttypend(tty *tp);
void ttyecho(int c, tty *tp);
void ttyrub(int c, tty *tp);
// Whether c ends a line in canonical mode.
bool ttbreakc(tty *tp, int c);

// -1 when the character was consumed, else the character the queue refused.
int ttyoutput(int c, tty *tp);
int ttnread(tty *tp);
int ttywait(tty *tp);
int ttywflush(tty *tp);
void ttyflush(tty *tp, int rw);
// Non-zero when the output queue has room; wait 0 never sleeps.
int ttycheckoutq(tty *tp, int wait);
void ttwakeup(tty *tp);
void ttwwakeup(tty *tp);
int ttysleep(tty *tp, void *chan, int pri, const char *wmesg, int timo);
// Writes one character for kernel printing: -1 unless connected.
int tputchar(int c, tty *tp);
int ttspeedtab(int speed, const int (*table)[2]);
void nottystop(tty *tp, int rw);
void ttydtrwaitstart(tty *tp);
int ttydtrwaitsleep(tty *tp);
int ttcompat(tty *tp, u_long com, caddr_t data, int flag);
int ttcompatgetflags(tty *tp);
// The background rule of read, write and ioctl: whether td's process is
// in the background on tp.
bool isbackground(struct proc *p, tty *tp);

// Registers the "tty" lookup and makes "ctty" (start-up; tests call it once).
void ctty_drvinit(void *);
// Registers the "pty%c%c" lookup that makes pseudo-terminal masters
// (start-up; tests call it once).
void ptc_drvinit(void *);

// Device entries.
int ttyopen(cdev *dev, int flag, int mode, thread *td);
int ttyclose(cdev *dev, int flag, int mode, thread *td);
int ttyread(cdev *dev, uio *uio, int flag);
int ttywrite(cdev *dev, uio *uio, int flag);
int ttyioctl(cdev *dev, u_long cmd, caddr_t data, int flag, thread *td);
int ttypoll(cdev *dev, int events, thread *td);
int ttykqfilter(cdev *dev, struct knote *kn);

} // namespace kernel
