// The serial console port as a terminal: "ttyd%r" (and "cuad%r") of the
// unit the hints mark as the console. Received bytes are taken from the
// UART at every clock tick and handed to the line discipline by a
// software interrupt; output is written a FIFO's worth at a time. The same
// poll watches for a line break and the alternate break sequence, which
// enter the debugger.

#include "sys/conf.h"
#include "sys/cons.h"
#include "sys/interrupt.h"
#include "sys/kdb.h"
#include "sys/kernel.h"
#include "sys/resource_hints.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/tty.h"
#include "machine/cpufunc.h"

namespace kernel {

extern void (*hardclock_console_poll)();

int comdefaultrate = 9600;
int break_to_debugger;
SYSCTL_INT(_machdep, OID_AUTO, break_to_debugger, CTLFLAG_RW, &break_to_debugger, 0, "");

namespace {

enum : u_int { com_data = 0, com_ier = 1, com_iir = 2, com_fifo = 2, com_cfcr = 3, com_mcr = 4,
	com_lsr = 5, com_msr = 6 };
enum : u_char {
	LSR_RXRDY = 0x01, LSR_OE = 0x02, LSR_PE = 0x04, LSR_FE = 0x08, LSR_BI = 0x10,
	LSR_TXRDY = 0x20, LSR_TSRE = 0x40,
	CFCR_DLAB = 0x80, CFCR_SBREAK = 0x40, CFCR_PENAB = 0x08, CFCR_PEVEN = 0x10,
	CFCR_STOPB = 0x04,
	MCR_DTR = 0x01, MCR_RTS = 0x02,
	MSR_CTS = 0x10, MSR_DSR = 0x20, MSR_RI = 0x40, MSR_DCD = 0x80,
};
constexpr int COM_FLAG_CONSOLE = 0x10;
constexpr int COM_FLAG_RESERVED = 0x40;
constexpr int RCLK = 1843200;
constexpr int FIFO_SIZE = 16;
constexpr int IBUF_SIZE = 256;

struct com_s {
	u_int iobase;
	int unit;
	tty *tp;
	void *swi_cookie;
	// The receive ring between the clock poll and the software interrupt:
	// each byte with its error marks.
	int ibuf[IBUF_SIZE];
	volatile u_int ihead, itail;
	u_long overflows;
	int alt_break_state;
} com;
bool com_ready;

u_char
rd(u_int reg)
{
	return inb(com.iobase + reg);
}

void
wr(u_int reg, u_char v)
{
	outb(com.iobase + reg, v);
}

// The divisor for speed, or 0 when none is within 3 % of it.
int
siodivisor(int rclk, int speed)
{
	if (speed <= 0 || speed > rclk / 16)
		return 0;
	long divisor = (long(rclk) / 8 / speed + 1) / 2;
	if (divisor <= 0 || divisor > 65535)
		return 0;
	long actual = long(rclk) / 16 / divisor;
	long err = (actual - speed) * 1000 / speed;
	if (err < -30 || err > 30)
		return 0;
	return int(divisor);
}

void
console_break(const char *why)
{
	if (kdb_dbbe == nullptr)
		return;
	kdb_enter(why);
}

// Clock-tick poll: takes every received byte off the UART.
void
sio_poll()
{
	if (kdb_active || cn_readers > 0)
		return;
	bool open = com.tp != nullptr && (com.tp->t_state & TS_ISOPEN);
	if (!open && kdb_dbbe == nullptr)
		return;	// nobody wants the input yet: leave it in the UART
	bool queued = false;
	for (;;) {
		u_char lsr = rd(com_lsr);
		if (lsr == 0xff || !(lsr & (LSR_RXRDY | LSR_BI | LSR_FE | LSR_PE | LSR_OE)))
			break;
		int c = (lsr & LSR_RXRDY) ? rd(com_data) : 0;
		if (kdb_alt_break(c, &com.alt_break_state)) {
			console_break("Break sequence on console");
			continue;
		}
		if ((lsr & LSR_BI) && break_to_debugger) {
			console_break("Line break on console");
			continue;
		}
		tty *tp = com.tp;
		if (tp == nullptr || !(tp->t_state & TS_ISOPEN))
			continue;
		if (lsr & LSR_BI)
			c |= TTY_BI;
		if (lsr & LSR_FE)
			c |= TTY_FE;
		if (lsr & LSR_PE)
			c |= TTY_PE;
		if (lsr & LSR_OE)
			c |= TTY_OE;
		u_int next = (com.ihead + 1) % IBUF_SIZE;
		if (next == com.itail) {
			com.overflows++;	// interrupt-level buffer overflow
			continue;
		}
		com.ibuf[com.ihead] = c;
		com.ihead = next;
		queued = true;
	}
	if (queued)
		swi_sched(com.swi_cookie, 0);
}

// Software interrupt: hands the received bytes to the line discipline.
void
sio_swi(void *)
{
	tty *tp = com.tp;
	while (com.itail != com.ihead) {
		int c = com.ibuf[com.itail];
		com.itail = (com.itail + 1) % IBUF_SIZE;
		if (tp != nullptr && (tp->t_state & TS_ISOPEN))
			(void)ttyld_rint(tp, c);
	}
}

void
comstart(tty *tp)
{
	while (!(tp->t_state & TS_TTSTOP) && tp->t_outq.c_cc > 0) {
		for (int i = 0; i < 100000 && !(rd(com_lsr) & LSR_TXRDY); i++)
			ia32_pause();
		for (int n = 0; n < FIFO_SIZE && tp->t_outq.c_cc > 0; n++)
			wr(com_data, u_char(getc(&tp->t_outq)));
	}
	ttwwakeup(tp);
}

void
comstop(tty *, int)
{
}

int
comparam(tty *tp, termios *t)
{
	if (t->c_ispeed != t->c_ospeed && t->c_ispeed != 0)
		return EINVAL;
	int divisor = t->c_ospeed == 0 ? 0 : siodivisor(RCLK, int(t->c_ospeed));
	if (t->c_ospeed != 0 && divisor == 0)
		return EINVAL;
	u_char cfcr;
	switch (t->c_cflag & CSIZE) {
	case CS5: cfcr = 0; break;
	case CS6: cfcr = 1; break;
	case CS7: cfcr = 2; break;
	default: cfcr = 3; break;
	}
	if (t->c_cflag & PARENB) {
		cfcr |= CFCR_PENAB;
		if (!(t->c_cflag & PARODD))
			cfcr |= CFCR_PEVEN;
	}
	if (t->c_cflag & CSTOPB)
		cfcr |= CFCR_STOPB;
	if (divisor != 0) {
		for (int i = 0; i < 100000 && (rd(com_lsr) & (LSR_TXRDY | LSR_TSRE)) !=
		    (LSR_TXRDY | LSR_TSRE); i++)
			ia32_pause();
		wr(com_cfcr, cfcr | CFCR_DLAB);
		wr(0, u_char(divisor));
		wr(1, u_char(divisor >> 8));
	}
	wr(com_cfcr, cfcr);
	(void)tp;
	return 0;
}

int
commodem(tty *, int sigon, int sigoff)
{
	if (sigon != 0 || sigoff != 0) {
		u_char mcr = rd(com_mcr);
		if (sigoff & SER_DTR) mcr &= ~MCR_DTR;
		if (sigoff & SER_RTS) mcr &= ~MCR_RTS;
		if (sigon & SER_DTR) mcr |= MCR_DTR;
		if (sigon & SER_RTS) mcr |= MCR_RTS;
		wr(com_mcr, mcr);
		return 0;
	}
	u_char mcr = rd(com_mcr), msr = rd(com_msr);
	int bits = 0;
	if (mcr & MCR_DTR) bits |= SER_DTR;
	if (mcr & MCR_RTS) bits |= SER_RTS;
	if (msr & MSR_CTS) bits |= SER_CTS;
	if (msr & MSR_DCD) bits |= SER_DCD;
	if (msr & MSR_RI) bits |= SER_RI;
	if (msr & MSR_DSR) bits |= SER_DSR;
	return bits;
}

void
combreak(tty *, int on)
{
	u_char cfcr = rd(com_cfcr);
	wr(com_cfcr, on ? (cfcr | CFCR_SBREAK) : (cfcr & ~CFCR_SBREAK));
}

void
sio_tty_attach(void *)
{
	int found = -1, port = 0;
	for (int unit = 0; unit < 16; unit++) {
		int flags, p;
		if (resource_disabled("sio", unit) ||
		    resource_int_value("sio", unit, "flags", &flags) != 0 ||
		    !(flags & COM_FLAG_CONSOLE) || (flags & COM_FLAG_RESERVED) ||
		    resource_int_value("sio", unit, "port", &p) != 0)
			continue;
		found = unit;	// a later unit overrides an earlier one
		port = p;
	}
	if (found < 0)
		return;
	com.iobase = u_int(port);
	com.unit = found;
	if (swi_add(nullptr, "sio", sio_swi, nullptr, SWI_TTY, 0, &com.swi_cookie) != 0) {
		printf("sio%d: no software interrupt\n", found);
		return;
	}
	tty *tp = ttyalloc();
	tp->t_oproc = comstart;
	tp->t_stop = comstop;
	tp->t_param = comparam;
	tp->t_modem = commodem;
	tp->t_break = combreak;
	tp->t_sc = &com;
	// The console keeps the speed the loader left it at.
	int divisor = 0;
	u_char cfcr = rd(com_cfcr);
	wr(com_cfcr, cfcr | CFCR_DLAB);
	divisor = rd(0) | (rd(1) << 8);
	wr(com_cfcr, cfcr);
	comdefaultrate = divisor != 0 ? RCLK / 16 / divisor : 9600;
	ttyconsolemode(tp, comdefaultrate);
	tp->t_ispeedwat = speed_t(-1);
	tp->t_ospeedwat = speed_t(-1);
	com.tp = tp;
	(void)ttycreate(tp, nullptr, 0, MINOR_CALLOUT, "d%r", found);
	com_ready = true;
	hardclock_console_poll = sio_poll;
}

} // namespace

// The serial console's terminal, or null; its device is tp->t_dev.
tty *
sio_console_tty()
{
	return com_ready ? com.tp : nullptr;
}

int
sio_divisor(int rclk, int speed)
{
	return siodivisor(rclk, speed);
}

SYSINIT(sio_tty, SI_SUB_DRIVERS, SI_ORDER_ANY, sio_tty_attach, nullptr);

} // namespace kernel
