// The smallest polled 16550 console on COM1: enough to carry kernel output
// until the serial driver takes the port over.

#include "sys/cons.h"
#include "sys/systm.h"
#include "machine/cpufunc.h"

namespace kernel {

namespace {

constexpr u_int COM1 = 0x3f8;
enum : u_int {
	com_data = 0, com_ier = 1, com_fifo = 2, com_cfcr = 3, com_mcr = 4,
	com_lsr = 5, com_scr = 7,
	com_dlbl = 0, com_dlbh = 1,
};
enum : u_char {
	CFCR_DLAB = 0x80, CFCR_8BITS = 0x03,
	LSR_RXRDY = 0x01, LSR_TXRDY = 0x20,
	FIFO_ENABLE = 0x01, FIFO_RCV_RST = 0x02, FIFO_XMT_RST = 0x04,
	MCR_DTR = 0x01, MCR_RTS = 0x02,
};
constexpr u_int COMBRD_115200 = 1;

void
siocnprobe(consdev *cp)
{
	// A port that keeps what is written to its scratch register exists.
	outb(COM1 + com_scr, 0xa5);
	if (inb(COM1 + com_scr) != 0xa5)
		return;
	cp->cn_pri = CN_NORMAL;
	cp->cn_unit = 0;
	// /dev/console opens the port's terminal by this name.
	snprintf(cp->cn_name, sizeof(cp->cn_name), "ttyd%d", cp->cn_unit);
}

void
siocninit(consdev *)
{
	outb(COM1 + com_ier, 0);
	outb(COM1 + com_cfcr, CFCR_DLAB);
	outb(COM1 + com_dlbl, COMBRD_115200 & 0xff);
	outb(COM1 + com_dlbh, COMBRD_115200 >> 8);
	outb(COM1 + com_cfcr, CFCR_8BITS);
	outb(COM1 + com_fifo, FIFO_ENABLE | FIFO_RCV_RST | FIFO_XMT_RST);
	outb(COM1 + com_mcr, MCR_DTR | MCR_RTS);
}

void
siocnterm(consdev *)
{
}

void
siocnputc(consdev *, int c)
{
	// Bounded wait: a wedged UART must not hang the kernel.
	for (int i = 0; i < 100000 && !(inb(COM1 + com_lsr) & LSR_TXRDY); i++)
		ia32_pause();
	outb(COM1 + com_data, c);
}

int
siocncheckc(consdev *)
{
	if (inb(COM1 + com_lsr) & LSR_RXRDY)
		return inb(COM1 + com_data);
	return -1;
}

int
siocngetc(consdev *cp)
{
	int c;
	while ((c = siocncheckc(cp)) == -1)
		ia32_pause();
	return c;
}

} // namespace

CONS_DRIVER(sio, siocnprobe, siocninit, siocnterm, siocngetc, siocncheckc,
    siocnputc, nullptr);

} // namespace kernel
