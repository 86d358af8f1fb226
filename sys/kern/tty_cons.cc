// The console layer, as far as kernel output needs it: the drivers in
// cons_set are probed once, and every usable one receives kernel output.

#include "sys/cons.h"
#include "sys/msgbuf.h"
#include "sys/systm.h"
#include "machine/atomic.h"

namespace kernel {

// Keeps the table of usable console drivers and fans output out to them, while input is polled
// from them in table order. cninit fills cn_active, and until then output is dropped and cngetc
// returns -1. Drivers flagged CN_FLAG_NOAVAIL stay in the table but are skipped for characters
// both ways.
struct tty *constty;
msgbuf consmsgbuf;
static char consmsgbuf_area[8192];

static constexpr int MAXCONS = 4;
static consdev *cn_active[MAXCONS];
static int cn_nactive;

void
cninit()
{
	consdev **list;
	cn_nactive = 0;
	SET_FOREACH(list, cons_set) {
		consdev *cn = *list;
		// Reset before the probe, so a driver that leaves cn_pri alone counts as absent.
		cn->cn_pri = CN_DEAD;
		cn->cn_probe(cn);
		if (cn->cn_pri == CN_DEAD || cn_nactive == MAXCONS)
			continue;
		cn->cn_init(cn);
		cn_active[cn_nactive++] = cn;
	}
	msgbuf_init(&consmsgbuf, consmsgbuf_area, sizeof(consmsgbuf_area));
}

void
cninit_finish()
{
}

void
cnavailable(consdev *cn, int available)
{
	if (available)
		cn->cn_flags &= ~CN_FLAG_NOAVAIL;
	else
		cn->cn_flags |= CN_FLAG_NOAVAIL;
}

// Also returns 1 when the table is empty.
int
cnunavailable()
{
	for (int i = 0; i < cn_nactive; i++)
		if (!(cn_active[i]->cn_flags & CN_FLAG_NOAVAIL))
			return 0;
	return 1;
}

void
cnputc(int c)
{
	if (c == '\0')
		return;
	for (int i = 0; i < cn_nactive; i++) {
		consdev *cn = cn_active[i];
		if (cn->cn_flags & CN_FLAG_NOAVAIL)
			continue;
		if (c == '\n')
			cn->cn_putc(cn, '\r');
		cn->cn_putc(cn, c);
	}
}

int
cncheckc()
{
	for (int i = 0; i < cn_nactive; i++) {
		consdev *cn = cn_active[i];
		if (cn->cn_flags & CN_FLAG_NOAVAIL)
			continue;
		int c = cn->cn_checkc(cn);
		if (c != -1)
			return c;
	}
	return -1;
}

volatile u_int cn_readers;

// Busy-waits without sleeping; cn_readers is raised for exactly as long as a caller is polling.
int
cngetc()
{
	if (cn_nactive == 0)
		return -1;
	atomic_add_int(&cn_readers, 1);
	int c;
	while ((c = cncheckc()) == -1)
		continue;
	atomic_subtract_int(&cn_readers, 1);
	return c;
}

void
cndbctl(int on)
{
	for (int i = 0; i < cn_nactive; i++)
		if (cn_active[i]->cn_dbctl != nullptr)
			cn_active[i]->cn_dbctl(cn_active[i], on);
}

} // namespace kernel
