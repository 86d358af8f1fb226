#pragma once
// Terminals, least form: the record as far as kernel printing to a
// process's terminal needs it (output queue, water marks, the driver's
// start routine), and the output helpers that printing uses. Input
// processing, the line discipline and the device entries come with the
// terminal layer.

#include "sys/mutex.h"
#include "sys/selinfo.h"
#include "sys/types.h"

namespace kernel {

struct cdev;
struct pgrp;
struct session;
struct sigio;
struct tty;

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

struct cblock {
	cblock *c_next;
	u_char c_quote[CBQSIZE];
	u_char c_info[CBSIZE];
};
static_assert(sizeof(cblock) == CBLOCK);
static_assert(offsetof(cblock, c_info) == 20);

// The block pool is a fixed set of blocks until the pool can grow; a list
// takes blocks up to its reservation, then from the shared surplus.
void clist_init(void *);
int clist_alloc_cblocks(clist *q, int maxchars, int reservechars);
void clist_free_cblocks(clist *q);
int getc(clist *q);
int putc(int c, clist *q);
int q_to_b(clist *q, char *cp, int count);
void ndflush(clist *q, int count);

using t_oproc_t = void(tty *tp);

// Allocated by the terminal's driver; tp->t_mtx guards the queues.
struct tty {
	clist t_rawq;
	long t_rawcc;
	clist t_canq;
	long t_cancc;
	clist t_outq;
	long t_outcc;		// characters ever queued for output
	int t_line;
	cdev *t_dev;
	cdev *t_mdev;
	int t_devunit;
	u_int t_state;
	int t_flags;
	int t_timeout;
	pgrp *t_pgrp;		// foreground process group
	session *t_session;
	sigio *t_sigio;
	selinfo t_rsel;
	selinfo t_wsel;
	int t_column;
	int t_ohiwat;		// output high-water mark
	int t_olowat;
	t_oproc_t *t_oproc;	// the driver's start-output routine
	void *t_sc;		// driver private
	mtx t_mtx;		// "tty"
	int t_refcnt;
};

// t_state
enum : u_int {
	TS_SO_OLOWAT = 0x1,	// a writer waits for low water
	TS_ASYNC = 0x2,
	TS_BUSY = 0x4,
	TS_CARR_ON = 0x8,
	TS_ISOPEN = 0x20,
	TS_TTSTOP = 0x100,
	TS_CONNECTED = 0x20000,
};

extern long tk_nout;	// characters queued for output, every terminal

// -1 when the character was consumed, else the character the queue refused.
int ttyoutput(int c, tty *tp);
void ttstart(tty *tp);
// Non-zero when the output queue has room; wait 0 never sleeps.
int ttycheckoutq(tty *tp, int wait);
// Writes one character for kernel printing: -1 unless connected.
int tputchar(int c, tty *tp);

} // namespace kernel
