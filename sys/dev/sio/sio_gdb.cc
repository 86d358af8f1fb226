// The remote debugger's port: the serial unit whose hints carry the
// debug-port flag (0x80), driven by polling as the console is.

#include "gdb/gdb.h"
#include "sys/termios.h"
#include "sys/resource_hints.h"
#include "machine/cpufunc.h"

namespace kernel {

namespace {

constexpr int COM_FLAG_DEBUGPORT = 0x80;
enum : u_int { com_data = 0, com_ier = 1, com_fifo = 2, com_cfcr = 3, com_mcr = 4, com_lsr = 5 };
enum : u_char { LSR_RXRDY = 0x01, LSR_TXRDY = 0x20, CFCR_DLAB = 0x80, CFCR_8BITS = 0x03 };

int siogdbiobase;

} // namespace

extern u_int gdbdefaultrate;
extern u_long comdefaultrclk;
int siodivisor(u_long rclk, speed_t speed);

namespace {

int
siogdbprobe()
{
	siogdbiobase = 0;
	for (int unit = 0; unit < 16; unit++) {
		int flags, port;
		if (resource_disabled("sio", unit))
			continue;
		if (resource_int_value("sio", unit, "flags", &flags) != 0)
			continue;
		if (!(flags & COM_FLAG_DEBUGPORT))
			continue;
		if (resource_int_value("sio", unit, "port", &port) != 0)
			continue;
		siogdbiobase = port;	// a later unit overrides an earlier one
	}
	return siogdbiobase != 0 ? 0 : -1;
}

void
siogdbinit()
{
	// machdep.gdbspeed, 8 bits, no interrupts: the port is only polled.
	u_int b = u_int(siogdbiobase);
	int divisor = siodivisor(comdefaultrclk, speed_t(gdbdefaultrate));
	if (divisor == 0)
		divisor = siodivisor(comdefaultrclk, 9600);
	outb(b + com_ier, 0);
	outb(b + com_cfcr, CFCR_DLAB);
	outb(b + 0, u_char(divisor));
	outb(b + 1, u_char(divisor >> 8));
	outb(b + com_cfcr, CFCR_8BITS);
	outb(b + com_fifo, 0x07);
	outb(b + com_mcr, 0x03);
}

void
siogdbterm()
{
}

void
siogdbputc(int c)
{
	u_int b = u_int(siogdbiobase);
	for (int i = 0; i < 100000 && !(inb(b + com_lsr) & LSR_TXRDY); i++)
		ia32_pause();
	outb(b + com_data, u_char(c));
}

int
siogdbcheckc()
{
	u_int b = u_int(siogdbiobase);
	if (inb(b + com_lsr) & LSR_RXRDY)
		return inb(b + com_data);
	return -1;
}

int
siogdbgetc()
{
	int c;
	while ((c = siogdbcheckc()) == -1)
		ia32_pause();
	return c;
}

} // namespace

// The serial debugger port in the debugger-port set.
gdb_dbgport sio_gdb_dbgport = {"sio", siogdbcheckc, siogdbgetc, siogdbinit, siogdbprobe,
    siogdbputc, siogdbterm, 0};
DATA_SET(gdb_dbgport_set, sio_gdb_dbgport);

} // namespace kernel
