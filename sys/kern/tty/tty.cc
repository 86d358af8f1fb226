// Terminal records: allocation, references, device nodes, default modes,
// water marks, and the generic discipline's open and close.

#include "sys/conf.h"
#include "sys/cons.h"
#include "sys/event.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/sigio.h"
#include "sys/stdarg.h"
#include "sys/param.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/tty.h"
#include "sys/ttydefaults.h"
#include "sys/unr.h"

// Manages terminal records from allocation to the last reference, along with their device nodes,
// default modes and buffer limits. ttymalloc puts a record on the global list with one reference;
// ttycreate makes its nodes; the first tty_open takes a further reference, which tty_close gives
// back. ttygone marks a departed terminal and wakes its sleepers, while ttyrel frees the memory
// when the count reaches zero. Where both locks are needed, tty_list_mtx is taken before the
// record's t_mtx.
MALLOC_DECLARE(M_TTYS);

namespace kernel {

long tk_nin, tk_nout, tk_rawcc, tk_cancc, tk_overflow;
// Kept in seconds; tty_open multiplies it by hz when it fills in a terminal's timeout.
int drainwait = 5 * 60;
SYSCTL_INT(_kern, OID_AUTO, drainwait, CTLFLAG_RW, &drainwait, 0,
    "Output drain timeout in seconds");
SYSCTL_LONG(_kern, OID_AUTO, tty_nin, CTLFLAG_RD, &tk_nin, 0, "Total TTY in characters");
SYSCTL_LONG(_kern, OID_AUTO, tty_nout, CTLFLAG_RD, &tk_nout, 0, "Total TTY out characters");

using tty_list_t = tailq_head<tty, &tty::t_list>;
tty_list_t tty_list;
mtx tty_list_mtx;
static unrhdr *tty_unit;
// Tells whether the list, its lock and the unit allocator exist yet; tty_list_ref_first checks it
// before touching the lock.
static bool tty_list_ready;

static constexpr char_class_table
make_char_type()
{
	char_class_table t{};
	for (int c = 0; c < 256; c++) {
		u_char k = CC_ORDINARY;
		// Control is the broad default; the lines below replace it for characters with a class of
		// their own, so their order matters.
		if (c < 0x20 || c == 0x7f)
			k = CC_CONTROL;
		if (c == 0x08) k = CC_BACKSPACE;
		if (c == 0x0a) k = CC_NEWLINE;
		if (c == 0x09) k = CC_TAB;
		if (c == 0x0c) k = CC_VTAB;
		if (c == 0x0d) k = CC_RETURN;
		// Added as a bit on top of the class. Everything from 0x80 up counts as a word character.
		if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
		    c == '_' || c >= 0x80)
			k |= CC_ALPHA;
		t.v[c] = k;
	}
	return t;
}
constexpr char_class_table char_type = make_char_type();
static_assert(char_type['a'] == CC_ALPHA && char_type[0x7f] == CC_CONTROL && char_type[0x80] == CC_ALPHA);

void
termioschars(termios *t)
{
	// Copies as many bytes as c_cc holds, so ttydefchars must be at least that long.
	bcopy(ttydefchars, t->c_cc, sizeof(t->c_cc));
}

void
ttychars(tty *tp)
{
	termioschars(&tp->t_termios);
}

void
ttyinitmode(tty *tp, int echo, int speed)
{
	if (speed == 0)
		speed = TTYDEF_SPEED;
	termios &t = tp->t_init_in;
	t.c_iflag = TTYDEF_IFLAG;
	t.c_oflag = TTYDEF_OFLAG;
	t.c_cflag = TTYDEF_CFLAG;
	t.c_lflag = echo ? TTYDEF_LFLAG_ECHO : TTYDEF_LFLAG_NOECHO;
	t.c_ispeed = t.c_ospeed = speed_t(speed);
	termioschars(&t);
	// The initial modes of both the tty and cua sides and the modes in force start out identical.
	tp->t_init_out = t;
	tp->t_termios = t;
}

void
ttyconsolemode(tty *tp, int speed)
{
	ttyinitmode(tp, 1, speed);
	// ttyinitmode rewrites t_init_in, so the console's changes come after it and are then copied
	// to the other records.
	tp->t_init_in.c_cflag |= CLOCAL;
	tp->t_lock_out.c_cflag = tp->t_lock_in.c_cflag = CLOCAL;
	tp->t_lock_out.c_ispeed = tp->t_lock_out.c_ospeed =
	    tp->t_lock_in.c_ispeed = tp->t_lock_in.c_ospeed = tp->t_init_in.c_ispeed;
	tp->t_init_out = tp->t_init_in;
	tp->t_termios = tp->t_init_in;
}

static void
tty_list_init()
{
	if (tty_list_ready)
		return;
	tty_list_ready = true;
	tty_list.init();
	mtx_init(&tty_list_mtx, "ttylist", nullptr, MTX_DEF);
	tty_unit = new_unrhdr(0, 0xffff, nullptr);
}

tty *
ttymalloc(tty *tp)
{
	// A driver that already has a record gets it back unchanged, with no extra reference.
	if (tp != nullptr)
		return tp;
	tty_list_init();
	tp = static_cast<tty *>(malloc(sizeof(*tp), M_TTYS, M_WAITOK | M_ZERO));
	mtx_init(&tp->t_mtx, "tty", nullptr, MTX_DEF);
	tp->t_refcnt = 1;
	// Negative means not chosen yet; tty_open then substitutes drainwait.
	tp->t_timeout = -1;
	// Three seconds, in ticks.
	tp->t_dtr_wait = 3 * hz;
	ttyinitmode(tp, 0, 0);
	bcopy(ttydefchars, tp->t_init_in.c_cc, sizeof(tp->t_init_in.c_cc));
	tp->t_init_out = tp->t_init_in;
	mtx_lock(&tty_list_mtx);
	tty_list.insert_tail(tp);
	mtx_unlock(&tty_list_mtx);
	knlist_init(&tp->t_rsel.si_note, &tp->t_mtx, nullptr, nullptr, nullptr);
	knlist_init(&tp->t_wsel.si_note, &tp->t_mtx, nullptr, nullptr, nullptr);
	return tp;
}

tty *
ttyalloc()
{
	return ttymalloc(nullptr);
}

int
ttyref(tty *tp)
{
	mtx_lock(&tp->t_mtx);
	int i = ++tp->t_refcnt;
	mtx_unlock(&tp->t_mtx);
	return i;
}

tty *
tty_list_ref_first()
{
	if (!tty_list_ready)
		return nullptr;
	mtx_lock(&tty_list_mtx);
	tty *tp = tty_list.first();
	// The reference is taken with the list still locked, so ttyrel cannot free the record in
	// between. The caller gives it back with ttyrel.
	if (tp != nullptr)
		ttyref(tp);
	mtx_unlock(&tty_list_mtx);
	return tp;
}

tty *
tty_list_ref_next(tty *tp)
{
	mtx_lock(&tty_list_mtx);
	// The caller must still hold its reference on tp, or the link read here could be gone. That
	// reference is not dropped; release it after this call.
	tty *next = tty_list_t::next(tp);
	if (next != nullptr)
		ttyref(next);
	mtx_unlock(&tty_list_mtx);
	return next;
}

int
ttyrel(tty *tp)
{
	// The list lock covers both the decrement and the removal, so a list walker cannot pick up a
	// record whose count has reached zero.
	mtx_lock(&tty_list_mtx);
	mtx_lock(&tp->t_mtx);
	int i = --tp->t_refcnt;
	if (i != 0) {
		mtx_unlock(&tp->t_mtx);
		mtx_unlock(&tty_list_mtx);
		return i;
	}
	tty_list.remove(tp);
	mtx_unlock(&tp->t_mtx);
	mtx_unlock(&tty_list_mtx);
	// The note lists were set up with t_mtx as their lock, so they go before the mutex does.
	knlist_destroy(&tp->t_rsel.si_note);
	knlist_destroy(&tp->t_wsel.si_note);
	mtx_destroy(&tp->t_mtx);
	free(tp, M_TTYS);
	return 0;
}

void
ttypurge(cdev *dev)
{
	tty *tp = tty_gettp(dev);
	if (tp != nullptr)
		ttygone(tp);
}

// A terminal node's si_drv1 is its terminal; si_drv2 the driver's pointer.
tty *
tty_gettp(cdev *dev)
{
	dev_ref(dev);
	auto *tp = static_cast<tty *>(dev->si_drv1);
	dev_rel(dev);
	return tp;
}

int
ttycreate(tty *tp, cdevsw *csw, int unit, int flags, const char *fmt, ...)
{
	char namebuf[60];
	va_list ap;
	va_start(ap, fmt);
	// The 32 is the radix used for %r in the name format.
	vsnrprintf(namebuf, sizeof(namebuf), 32, fmt, ap);
	va_end(ap);
	if (csw == nullptr)
		csw = &tty_cdevsw;
	// Written into the caller's own switch too, so that purging a node reaches ttygone.
	csw->d_purge = ttypurge;
	tty_list_init();
	tp->t_devunit = alloc_unr(tty_unit);
	int minr = unit2minor(tp->t_devunit);
	// A driver's own switch numbers its nodes by the driver's unit. The .init and .lock nodes
	// share ttys_cdevsw among all terminals, so they use the allocated unit, which is unique.
	int mainminor = csw != &tty_cdevsw ? unit2minor(unit) : minr;

	cdev *cp = make_dev(csw, mainminor, 0, 0, 0600, "tty%s", namebuf);
	tp->t_dev = cp;
	tp->t_mdev = cp;
	cp->si_drv1 = tp;
	// t_sc must be set before ttycreate is called, as its value is copied here.
	cp->si_drv2 = tp->t_sc;

	struct extra { int minorbits; const char *suffix; termios *t; bool callout; };
	const extra nodes[] = {
		{MINOR_INIT, "tty%s.init", &tp->t_init_in, false},
		{MINOR_LOCK, "tty%s.lock", &tp->t_lock_in, false},
		{MINOR_CALLOUT, "cua%s", nullptr, true},
		{MINOR_CALLOUT | MINOR_INIT, "cua%s.init", &tp->t_init_out, true},
		{MINOR_CALLOUT | MINOR_LOCK, "cua%s.lock", &tp->t_lock_out, true},
	};
	for (const extra &n : nodes) {
		if (n.callout && !(flags & MINOR_CALLOUT))
			continue;
		cdevsw *sw = n.t != nullptr ? &ttys_cdevsw : csw;
		// For a driver's unit 3 and allocated unit 17, the cua node is built on unit 3 and
		// tty.init on unit 17, each with its own marker bits added.
		int m = (n.t != nullptr ? minr : mainminor) | n.minorbits;
		cdev *c = n.callout ? make_dev(sw, m, 66, 68, 0660, n.suffix, namebuf)
				    : make_dev(sw, m, 0, 0, 0600, n.suffix, namebuf);
		// Makes the node go away with the main one, so ttyfree destroys t_mdev alone.
		dev_depends(cp, c);
		if (n.t != nullptr) {
			c->si_drv1 = tp;
			// For .init and .lock nodes si_drv2 points at the mode record the node stands for,
			// inside the terminal.
			c->si_drv2 = n.t;
		} else {
			c->si_drv1 = tp;
			c->si_drv2 = tp->t_sc;
		}
	}
	return 0;
}

void
ttygone(tty *tp)
{
	// Set before the wakeups, so that a woken thread finds it.
	tp->t_state |= TS_GONE;
	wakeup(&tp->t_dtr_wait);
	wakeup(tp);
	wakeup(&tp->t_rawq.c_cf);
	wakeup(&tp->t_outq.c_cl);
	wakeup(&tp->t_outq);
	if (tp->t_purge != nullptr)
		tp->t_purge(tp);
}

void
ttyfree(tty *tp)
{
	ttygone(tp);
	int unit = tp->t_devunit;
	destroy_dev(tp->t_mdev);
	// The unit is returned after the nodes are destroyed, so a new terminal cannot be given a
	// number still in use.
	free_unr(tty_unit, u_int(unit));
}

void
ttsetwater(tty *tp)
{
	clist_alloc_cblocks(&tp->t_canq, TTYHOG, 512);

	int cps;
	// Input marks allow about a second of data, at ten bits a character. Zero picks fixed sizes,
	// -1 follows the line speed, and another value is itself the speed to plan for.
	switch (tp->t_ispeedwat) {
	case 0:
		tp->t_ififosize = 512;
		cps = 7680;
		break;
	case speed_t(-1):
		cps = int(tp->t_ispeed / 10);
		break;
	default:
		cps = int(tp->t_ispeedwat / 10);
		break;
	}
	tp->t_ihiwat = cps;
	// At 9600 the high mark is 960 and the low mark 840.
	tp->t_ilowat = 7 * cps / 8;
	int x = cps + tp->t_ififosize;
	clist_alloc_cblocks(&tp->t_rawq, x, x);

	int ttmaxhiwat;
	switch (tp->t_ospeedwat) {
	case 0:
		cps = int(tp->t_ospeed / 10);
		ttmaxhiwat = TTMAXHIWAT;
		break;
	case speed_t(-1):
		cps = int(tp->t_ospeed / 10);
		ttmaxhiwat = 2 * TTMAXHIWAT;
		break;
	default:
		cps = int(tp->t_ospeedwat / 10);
		ttmaxhiwat = 8 * TTMAXHIWAT;
		break;
	}
	x = cps / 2;
	// Half a second of output, held between the two limits; the high mark then lies a full second
	// above it.
	x = x < TTMINLOWAT ? TTMINLOWAT : x > TTMAXLOWAT ? TTMAXLOWAT : x;
	tp->t_olowat = x;
	x += cps;
	x = x < 108 ? 108 : x > ttmaxhiwat ? ttmaxhiwat : x;
	// Rounds up to whole cblocks: were CBSIZE 128, 1000 would become 1024.
	x = (x + CBSIZE - 1) / CBSIZE * CBSIZE;
	tp->t_ohiwat = x;
	// The extra 200 matches the overshoot ttycheckoutq tolerates above the high mark.
	x = MAX(x, TTMAXHIWAT) + 200;
	clist_alloc_cblocks(&tp->t_outq, x, x);
}

void
ttyldoptim(tty *tp)
{
	// Input may bypass the discipline when no mode asks for a character to be changed, echoed,
	// edited or acted on and the discipline's input routine is plain ttyinput. The result is
	// stored in t_state, so it must be worked out again after the modes or t_line change.
	termios *t = &tp->t_termios;
	if (!(t->c_iflag & (ICRNL | IGNCR | IMAXBEL | INLCR | ISTRIP | IXON)) &&
	    (!(t->c_iflag & BRKINT) || (t->c_iflag & IGNBRK)) &&
	    (!(t->c_iflag & PARMRK) || (t->c_iflag & (IGNPAR | IGNBRK)) == (IGNPAR | IGNBRK)) &&
	    !(t->c_lflag & (ECHO | ICANON | IEXTEN | ISIG | PENDIN)) &&
	    linesw_table[tp->t_line]->l_rint == ttyinput)
		tp->t_state |= TS_CAN_BYPASS_L_RINT;
	else
		tp->t_state &= ~TS_CAN_BYPASS_L_RINT;
}

int
tty_open(cdev *device, tty *tp)
{
	tp->t_dev = device;
	tp->t_hotchar = 0;
	if (!(tp->t_state & TS_ISOPEN)) {
		ttyref(tp);
		tp->t_state |= TS_ISOPEN;
		// A CLOCAL line does not wait for carrier and counts as connected at once.
		if (tp->t_cflag & CLOCAL)
			tp->t_state |= TS_CONNECTED;
		bzero(&tp->t_winsize, sizeof(tp->t_winsize));
	}
	if (tp->t_timeout < 0)
		tp->t_timeout = drainwait * hz;
	ttsetwater(tp);
	return 0;
}

void constty_clear();

int
tty_close(tty *tp)
{
	funsetown(&tp->t_sigio);
	if (constty == tp)
		constty_clear();
	ttyflush(tp, 1 | 2);
	clist_free_cblocks(&tp->t_canq);
	clist_free_cblocks(&tp->t_outq);
	clist_free_cblocks(&tp->t_rawq);
	tp->t_gen++;
	tp->t_line = TTYDISC;
	tp->t_hotchar = 0;
	tp->t_pgrp = nullptr;
	tp->t_session = nullptr;
	// Clears TS_ISOPEN among the rest, so the next open is a first open again and takes its own
	// reference.
	tp->t_state = 0;
	knlist_clear(&tp->t_rsel.si_note, 0);
	knlist_clear(&tp->t_wsel.si_note, 0);
	// Comes last because it may free tp.
	ttyrel(tp);
	return 0;
}

} // namespace kernel
