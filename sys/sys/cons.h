#pragma once
// The console layer: console drivers register in the set "cons_set"; the
// layer picks the usable ones at cninit() and every kernel message reaches
// them through cnputc().

#include "sys/linker_set.h"
#include "sys/types.h"

namespace kernel {

struct consdev;
using cn_probe_t = void(consdev *);
using cn_init_t = void(consdev *);
using cn_term_t = void(consdev *);
using cn_getc_t = int(consdev *);
using cn_checkc_t = int(consdev *);
using cn_putc_t = void(consdev *, int);
using cn_dbctl_t = void(consdev *, int);

enum : uint16_t {
	CN_DEAD = 0,	// unusable
	CN_LOW = 1,
	CN_NORMAL = 2,
	CN_INTERNAL = 3,
	CN_REMOTE = 4,	// high
};

enum : int { CN_FLAG_NODEBUG = 0x1, CN_FLAG_NOAVAIL = 0x2 };

struct consdev {
	cn_probe_t *cn_probe;
	cn_init_t *cn_init;
	cn_term_t *cn_term;
	cn_getc_t *cn_getc;
	cn_checkc_t *cn_checkc;
	cn_putc_t *cn_putc;
	cn_dbctl_t *cn_dbctl;
	uint16_t cn_pri;
	int cn_flags;
	int cn_unit;
	char cn_name[16];
};

struct tty;
// The terminal that receives console output instead of the consoles, or
// null; kernel messages reach it through consmsgbuf.
extern struct tty *constty;
extern int cn_mute;

void cninit();
void cninit_finish();
void cnputc(int c);
// Set by the pause boot flag: output waits for a key after each line.
extern u_char console_pausing;
int cngetc();
// Threads waiting in cngetc: while one waits, the input is its own, and
// pollers that watch the console for a break sequence leave it alone.
extern volatile u_int cn_readers;
int cncheckc();
void cndbctl(int on);
int cnunavailable();
void cnavailable(consdev *cn, int available);
// The active console list: at most four, the first is the primary.
[[nodiscard]] int cnadd(consdev *cn);
void cnremove(consdev *cn);
void cnselect(consdev *cn);
void constty_set(struct tty *tp);
void constty_clear();

} // namespace kernel

#define CONS_DRIVER(name, probe, init, term, getc, checkc, putc, dbctl)       \
	static ::kernel::consdev name##_consdev = {                           \
	    probe, init, term, getc, checkc, putc, dbctl, 0, 0, 0, #name};    \
	DATA_SET(cons_set, name##_consdev)

SET_DECLARE(cons_set, ::kernel::consdev);
