// The serial driver: 8250, 16450 and 16550A-class UARTs as terminals.
// The fast interrupt moves bytes between the UART and the port record's
// buffers under sio_lock; a software interrupt hands received bytes to the
// terminal and reports modem-status and output-done events; a poll timer
// serves ports without a working interrupt and logs error counts.

#include "dev/sio/siovar.h"
#include "sys/bus.h"
#include "sys/callout.h"
#include "sys/conf.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/file.h"
#include "sys/synch.h"
#include "sys/kdb.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/ptrace.h"
#include "sys/rman.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/tty.h"
#include "machine/clock.h"
#include "machine/cpufunc.h"
#include "machine/frame.h"

namespace kernel {

// Covers both the port records and their input buffers.
MALLOC_DEFINE(M_SIO, "sio", "serial port records");

// One more than the highest unit attached so far. Loops over ports run below it and must skip
// units for which sio_com returns null.
int sio_numunits;
u_int sio_invalid_lsr;

namespace {

// A terminal handler (the type is 0x1 in sys/interrupt.h, which does not
// mix with sys/bus.h).
constexpr int SIO_INTR_TTY = 0x1;
// Shared by all ports: 3 waiting bytes and one modem change make 67. Whoever removes bytes or
// clears CS_CHECKMSR or CS_ODONE has to subtract the same amount, or siopoll would see work that
// is no longer there.
u_int com_events;	// pending input bytes, plus 64 per status or output event
int sio_timeout;
callout_handle sio_timeout_handle;
// Runs of comwakeup left before the error counts are logged; siosettimeout and comwakeup set it so
// that this comes about once a second.
int sio_timeouts_until_log;
// Indexed by the same number as delta_error_counts, so the order must follow the CE_ constants.
const char *const error_desc[CE_NTYPES] = {
	"silo overflow", "interrupt-level buffer overflow", "tty-level buffer overflow",
};

void comstart(tty *tp);
void comstop(tty *tp, int rw);
int comparam(tty *tp, termios *t);
int commodem(tty *tp, int sigon, int sigoff);
void combreak(tty *tp, int on);
int comopen(tty *tp, cdev *dev);
void comclose(tty *tp);
void siointr1(com_s *com);
void sioinput(com_s *com);
void siosettimeout();

com_s *
tp_com(tty *tp)
{
	return static_cast<com_s *>(tp->t_sc);
}

// Waits, at most 100000 line-status reads, for the transmitter to drain.
void
sio_wait_drain(u_int iobase)
{
	// LSR_TXRDY alone means the chip can take more data; LSR_TSRE adds that the shift register is
	// empty too. The caller is not told whether the wait ended by draining or by running out.
	for (int i = 0; i < 100000; i++)
		if ((inb(iobase + com_lsr) & (LSR_TSRE | LSR_TXRDY)) == (LSR_TSRE | LSR_TXRDY))
			return;
}

void
sio_events_add(com_s *, int n)
{
	com_events += u_int(n);
}

} // namespace

tty *
sio_console_tty()
{
	com_s *com = comconsole >= 0 ? sio_com(comconsole) : nullptr;
	return com != nullptr && !com->gone ? com->tp : nullptr;
}

// A break is ignored while fips_level is nonzero. Otherwise the intercept hook goes first, and if
// it claims the break only breakpending is set; the debugger is entered when the hook declines or
// is absent and a debugger backend is present.
void
sio_console_break(const char *why)
{
	if (fips_level != 0)
		return;
	if (rtl_intercept_break != nullptr && rtl_intercept_break() != 0) {
		breakpending = 1;
		return;
	}
	if (kdb_dbbe != nullptr)
		kdb_enter(why);
}

// Called with sio_lock held; returns with it held. 0 or ENOMEM.
static int
siosetwater(com_s *com, speed_t speed)
{
	int ibufsize = sio_ibufsize(speed, hz);
	tty *tp = com->tp;
	// With the size unchanged the buffer stays, and ibufold is left as it was, so comparam finds
	// no old buffer to free.
	if (com->ibuf != nullptr && ibufsize == com->ibufsize)
		return 0;
	// The spin lock is not held across the allocation. The interrupt may add bytes to the old
	// buffer meanwhile, so iptr is looked at only after the lock is taken again.
	mtx_unlock_spin(&sio_lock);
	// One block, two halves: received bytes, then the line status of each. With ibufsize 256, byte
	// i is at ibuf[i], its status at ibuf[i + 256], and the high-water mark is at ibuf + 192.
	auto *ibuf = static_cast<u_char *>(malloc(2 * size_t(ibufsize), M_SIO, M_NOWAIT));
	mtx_lock_spin(&sio_lock);
	if (ibuf == nullptr)
		return ENOMEM;
	if (tp != nullptr) {
		tp->t_ififosize = 2 * ibufsize;
		tp->t_ispeedwat = speed_t(-1);
		tp->t_ospeedwat = speed_t(-1);
	}
	// Pending input goes to the terminal first; the caller frees the old
	// buffer.
	if (tp != nullptr && com->ibuf != nullptr && com->iptr != com->ibuf)
		sioinput(com);
	// sioinput loops until the old buffer is empty and returns with the lock held, so with a
	// terminal present no byte is left behind by the switch.
	com->ibufold = com->ibuf;
	com->ibufsize = ibufsize;
	com->ibuf = com->iptr = ibuf;
	com->ibufend = ibuf + ibufsize;
	com->ierroff = ibufsize;
	com->ihighwater = ibuf + 3 * ibufsize / 4;
	return 0;
}

// Raises a transmit interrupt with the UART in loopback, then checks that the registers read back
// and that the interrupt shows up and goes away. The I/O range is released on all paths; on
// success the new record stays as the softc, where sioattach picks it up.
int
sioprobe(device_t dev, int xrid, u_long rclk, int noprobe)
{
	int rid = xrid;
	resource *port = bus_alloc_resource(dev, SYS_RES_IOPORT, &rid, 0, ~0UL, IO_COMSIZE,
	    RF_ACTIVE);
	if (port == nullptr)
		return ENXIO;
	auto *com = static_cast<com_s *>(malloc(sizeof(com_s), M_SIO, M_NOWAIT | M_ZERO));
	if (com == nullptr) {
		bus_release_resource(dev, SYS_RES_IOPORT, rid, port);
		return ENOMEM;
	}
	device_set_softc(dev, com);
	u_int iobase = u_int(rman_get_start(port));
	if (rclk == 0)
		rclk = DEFAULT_RCLK;
	com->rclk = rclk;
	// The lock is common to all ports, so the first probe creates it and later ones must not
	// initialize it again.
	if (!sio_lock_created) {
		mtx_init(&sio_lock, "sio", nullptr,
		    MTX_SPIN | (siocnunit >= 0 ? MTX_QUIET : 0));
		sio_lock_created = true;
	}
	u_int flags = device_get_flags(dev);
	auto fail = [&](int error) {
		bus_release_resource(dev, SYS_RES_IOPORT, rid, port);
		device_set_softc(dev, nullptr);
		free(com, M_SIO);
		return error;
	};
	if (flags & COM_LLCONSOLE) {
		printf("sio%d: reserved for low-level i/o\n", device_get_unit(dev));
		return fail(ENXIO);
	}
	u_long irq = bus_get_resource_start(dev, SYS_RES_IRQ, 0);
	// Without an interrupt line the UART's interrupt gate stays off. The same image is compared in
	// test 2, and sioattach later reads it back from the chip.
	u_char mcr_image = irq != 0 ? MCR_IENABLE : 0;
	bool is_console = int(iobase) == siocniobase && siocnunit >= 0;
	int failures[10] = {};
	{
		mtx_spin_guard g(&sio_lock);
		// The EFR is reachable only while com_cfcr holds CFCR_EFR_ENABLE, and EFR_EFE has to be
		// set before the prescaler bit in the MCR can be changed. The middle write leaves the EFR
		// bank to reach the MCR; the last two restore EFR and line control, in that order.
		if (flags & COM_TI16754) {
			u_char cfcr = inb(iobase + com_cfcr);
			outb(iobase + com_cfcr, CFCR_EFR_ENABLE);
			u_char efr = inb(iobase + com_efr);
			outb(iobase + com_efr, efr | EFR_EFE);
			outb(iobase + com_cfcr, cfcr == CFCR_EFR_ENABLE ? 0 : cfcr);
			outb(iobase + com_mcr, inb(iobase + com_mcr) & ~MCR_PRESCALE);
			outb(iobase + com_cfcr, CFCR_EFR_ENABLE);
			outb(iobase + com_efr, efr);
			outb(iobase + com_cfcr, cfcr);
		}
		// Leave the console's speed alone.
		int rate = comdefaultrate > 0 ? comdefaultrate : 9600;
		// Both waits come to 17 characters of 10 bits: at 9600 the console formula gives 17000000
		// / 960 = 17708 microseconds, the constant used for other ports. Output already in the
		// chip gets time to leave before the tests.
		if (!is_console) {
			int divisor = siodivisor(rclk, 9600);
			outb(iobase + com_cfcr, CFCR_DLAB | CFCR_8BITS);
			outb(iobase + com_dlbl, u_char(divisor));
			outb(iobase + com_dlbh, u_char(divisor >> 8));
			outb(iobase + com_cfcr, CFCR_8BITS);
			DELAY(17708);
		} else {
			DELAY(17000000 / (rate / 10));
		}
		outb(iobase + com_mcr, mcr_image);
		outb(iobase + com_ier, 0);
		DELAY(1000);
		// Loopback keeps the test byte off the line. The delay is three character times (3000000 /
		// 960 = 3125 at 9600), so the byte is gone before loopback ends.
		outb(iobase + com_mcr, mcr_image | MCR_LOOPBACK);
		outb(iobase + com_ier, IER_ETXRDY);
		outb(iobase + com_data, 0);
		DELAY(is_console ? 3000000 / (rate / 10) : 3125);
		outb(iobase + com_mcr, mcr_image);
		outb(iobase + com_cfcr, CFCR_8BITS);
		if (noprobe) {
			// The first read of the IIR acknowledges the transmit interrupt, so the second should
			// no longer show it. If it does, but clearing the IER removes it, the port is kept and
			// marked COM_NOIIR; if even that does not help, the probe fails with ENXIO, except on
			// the console.
			u_char iir = inb(iobase + com_iir);
			DELAY(10000);
			iir = inb(iobase + com_iir);
			int result = 0;
			if ((iir & IIR_IMASK) == IIR_TXRDY) {
				outb(iobase + com_ier, 0);
				if ((inb(iobase + com_iir) & IIR_IMASK) == IIR_NOPEND)
					device_set_flags(dev, flags | COM_NOIIR);
				else {
					outb(iobase + com_mcr, 0);
					result = ENXIO;
				}
			} else
				device_set_flags(dev, flags & ~COM_NOIIR);
			outb(iobase + com_ier, 0);
			outb(iobase + com_cfcr, CFCR_8BITS);
			bus_release_resource(dev, SYS_RES_IOPORT, rid, port);
			if (result != 0 && !is_console) {
				device_set_softc(dev, nullptr);
				free(com, M_SIO);
				return result;
			}
			return 0;
		}
		// Each entry is the value read minus the value expected, so zero is a pass; entries 3, 5
		// and 8 are not used and stay zero. The IIR read of test 4 acknowledges the interrupt,
		// which is why test 6 expects none pending. Tests 7 and 9 check that the IER cleared and
		// that it silences the chip.
		failures[0] = inb(iobase + com_cfcr) - CFCR_8BITS;
		failures[1] = inb(iobase + com_ier) - IER_ETXRDY;
		failures[2] = inb(iobase + com_mcr) - mcr_image;
		DELAY(10000);
		failures[4] = (inb(iobase + com_iir) & IIR_IMASK) - IIR_TXRDY;
		DELAY(1000);
		failures[6] = (inb(iobase + com_iir) & IIR_IMASK) - IIR_NOPEND;
		outb(iobase + com_ier, 0);
		outb(iobase + com_cfcr, CFCR_8BITS);
		failures[7] = inb(iobase + com_ier);
		DELAY(1000);
		failures[9] = (inb(iobase + com_iir) & IIR_IMASK) - IIR_NOPEND;
	}
	int result = 0;
	for (int fn = 0; fn < 10; fn++)
		if (failures[fn] != 0) {
			outb(iobase + com_mcr, 0);
			result = ENXIO;
			break;
		}
	if (result != 0 && bootverbose) {
		printf("sio%d: probe failed test(s):", device_get_unit(dev));
		for (int fn = 0; fn < 10; fn++)
			if (failures[fn] != 0)
				printf(" %d", fn);
		printf("\n");
	}
	bus_release_resource(dev, SYS_RES_IOPORT, rid, port);
	// The console is kept even when tests fail, but its MCR has been cleared by then.
	if (is_console)
		result = 0;
	if (result != 0) {
		device_set_softc(dev, nullptr);
		free(com, M_SIO);
	}
	return result;
}

// Needs the record left by sioprobe and resets it before use. The fields, the terminal and the
// input buffer are set up before the interrupt is hooked, because siointr can run from that
// moment; the device nodes come last.
int
sioattach(device_t dev, int xrid, u_long rclk)
{
	int rid = xrid;
	resource *port = bus_alloc_resource(dev, SYS_RES_IOPORT, &rid, 0, ~0UL, IO_COMSIZE,
	    RF_ACTIVE);
	if (port == nullptr)
		return ENXIO;
	auto *com = static_cast<com_s *>(device_get_softc(dev));
	if (com == nullptr) {
		bus_release_resource(dev, SYS_RES_IOPORT, rid, port);
		return ENXIO;
	}
	u_int iobase = u_int(rman_get_start(port));
	int unit = device_get_unit(dev);
	u_int flags = device_get_flags(dev);
	if (unit >= sio_numunits)
		sio_numunits = unit + 1;
	*com = com_s{};
	com->cfcr_image = CFCR_8BITS;
	com->loses_outints = (flags & COM_LOSESOUTINTS) != 0;
	com->no_irq = bus_get_resource_start(dev, SYS_RES_IRQ, 0) == 0;
	com->tx_fifo_size = 1;
	com->obufs[0].l_head = com->obuf1;
	com->obufs[1].l_head = com->obuf2;
	com->iobase = iobase;
	com->data_port = iobase + com_data;
	com->int_ctl_port = iobase + com_ier;
	com->int_id_port = iobase + com_iir;
	com->modem_ctl_port = iobase + com_mcr;
	// Starts from what sioprobe left in the chip, including the interrupt gate. Later changes to
	// the MCR go through this image, so the bits they do not touch survive.
	com->mcr_image = inb(com->modem_ctl_port);
	com->line_status_port = iobase + com_lsr;
	com->modem_status_port = iobase + com_msr;
	com->unit = unit;
	com->ioportres = port;
	com->ioportrid = rid;
	com->rclk = rclk != 0 ? rclk : DEFAULT_RCLK;
	bool is_console = unit == siocnunit;

	tty *tp = ttyalloc();
	com->tp = tp;
	tp->t_oproc = comstart;
	tp->t_param = comparam;
	tp->t_stop = comstop;
	tp->t_modem = commodem;
	tp->t_break = combreak;
	tp->t_close = comclose;
	tp->t_open = comopen;
	tp->t_sc = com;
	if (is_console)
		ttyconsolemode(tp, comdefaultrate);
	int error;
	{
		mtx_spin_guard g(&sio_lock);
		error = siosetwater(com, tp->t_init_in.c_ispeed);
	}
	if (error != 0) {
		if (!is_console)
			bus_release_resource(dev, SYS_RES_IOPORT, rid, port);
		com->ioportres = nullptr;
		return ENOMEM;
	}

	printf("sio%d: type", unit);
	bool identified = false;
	// An 8250 has no scratch register. Two complementary patterns are tried so that a bus stuck at
	// one value cannot pass, and the old contents are put back.
	if (!(flags & (COM_NOIIR | COM_NOSCR))) {
		u_char scr = inb(iobase + com_scr);
		outb(iobase + com_scr, 0xa5);
		u_char scr1 = inb(iobase + com_scr);
		outb(iobase + com_scr, 0x5a);
		u_char scr2 = inb(iobase + com_scr);
		outb(iobase + com_scr, scr);
		if (scr1 != 0xa5 || scr2 != 0x5a) {
			printf(" 8250 or not responding");
			identified = true;
		}
	}
	if (!identified) {
		outb(iobase + com_fifo, FIFO_ENABLE | FIFO_RX_HIGH);
		DELAY(100);
		// With the FIFO just enabled, the top IIR bits tell the chip class. Only 0xc0 without
		// COM_NOFIFO sets hasfifo; otherwise output stays at one byte at a time through
		// tx_fifo_size 1.
		switch (inb(com->int_id_port) & IIR_FIFO_MASK) {
		case 0x00: printf(" 16450"); break;
		case 0x40: printf(" 16450?"); break;
		case 0x80: printf(" 16550?"); break;
		case 0xc0:
			if (flags & COM_NOFIFO) {
				printf(" 16550A fifo disabled");
				break;
			}
			com->hasfifo = true;
			if (flags & COM_ST16650A) {
				printf(" ST16650A");
				com->st16650a = true;
				com->tx_fifo_size = 32;
			} else if (flags & COM_TI16754) {
				printf(" TI16754");
				com->tx_fifo_size = 64;
			} else {
				printf(" 16550A");
				// A size given in the device flags wins; zero there means the usual 16 bytes.
				com->tx_fifo_size = COM_FIFOSIZE(flags);
				if (com->tx_fifo_size != 0)
					printf(" lookalike with %u bytes FIFO", com->tx_fifo_size);
				else
					com->tx_fifo_size = 16;
			}
			break;
		}
		// The FIFO stays off until comparam writes its fifo_image.
		outb(iobase + com_fifo, 0);
	}
	if (is_console)
		printf(", console");
	if (flags & COM_NOIIR)
		printf(" with a buggy IIR_TXRDY implementation");
	printf("\n");

	sio_swi_setup();
	static bool drain_registered;
	// One handler serves all ports, since sio_shutdown_drain walks the units itself.
	if (!drain_registered) {
		(void)EVENTHANDLER_REGISTER(shutdown_drain, sio_shutdown_drain,
		    static_cast<void *>(nullptr), SHUTDOWN_PRI_DEFAULT);
		drain_registered = true;
	}
	com->flags = int(flags);
	com->pps.ppscap = PPS_CAPTUREASSERT | PPS_CAPTURECLEAR;
	com->pps_bit = (flags & COM_PPSCTS) ? MSR_CTS : MSR_DCD;
	pps_init(&com->pps);
	tp->t_pps = &com->pps;

	int irqrid = 0;
	com->irqres = bus_alloc_resource(dev, SYS_RES_IRQ, &irqrid, 0, ~0UL, 1, RF_ACTIVE);
	if (com->irqres != nullptr) {
		// A fast handler is tried first, then an ordinary one. If neither can be set up, no_irq
		// makes comopen turn on polling, so the port still attaches.
		error = bus_setup_intr(dev, com->irqres, SIO_INTR_TTY | INTR_FAST, siointr, com,
		    &com->cookie);
		if (error != 0) {
			error = bus_setup_intr(dev, com->irqres, SIO_INTR_TTY, siointr, com,
			    &com->cookie);
			if (error == 0)
				device_printf(dev, "unable to activate interrupt in fast mode - "
				    "using normal mode\n");
			else
				device_printf(dev, "could not activate interrupt\n");
		}
		if (error == 0 && is_console) {
			// Breaks and the break sequence are seen while the port is closed.
			mtx_spin_guard g(&sio_lock);
			outb(com->int_ctl_port, IER_ERXRDY | IER_ERLS | IER_EMSC);
		}
		if (error != 0)
			com->no_irq = true;
	} else
		com->no_irq = true;

	return ttycreate(tp, nullptr, 0, MINOR_CALLOUT, "d%r", unit);
}

int
siodetach(device_t dev)
{
	auto *com = static_cast<com_s *>(device_get_softc(dev));
	if (com == nullptr) {
		device_printf(dev, "NULL com in siounload\n");
		return 0;
	}
	com->gone = true;
	if (com->tp != nullptr)
		ttyfree(com->tp);
	// The handler takes com as its argument, so it is removed before the record is freed.
	if (com->irqres != nullptr) {
		if (com->cookie != nullptr)
			(void)bus_teardown_intr(dev, com->irqres, com->cookie);
		bus_release_resource(dev, SYS_RES_IRQ, 0, com->irqres);
	}
	if (com->ioportres != nullptr)
		bus_release_resource(dev, SYS_RES_IOPORT, com->ioportrid, com->ioportres);
	free(com->ibuf, M_SIO);
	device_set_softc(dev, nullptr);
	free(com, M_SIO);
	return 0;
}

void
siointr(void *arg)
{
	auto *com = static_cast<com_s *>(arg);
	mtx_spin_guard g(&sio_lock);
	siointr1(com);
}

namespace {

// Runs with sio_lock held, called by siointr, by comstart to start output and by comwakeup to
// poll. Each pass takes in received bytes, then looks at the modem lines, then feeds the
// transmitter. Work for the terminal is only recorded in com_events and the state bits, for
// siopoll to deliver.
void
siointr1(com_s *com)
{
	tty *tp = com->tp;
	bool is_console = com->unit == comconsole;
	// A thread reading the console polled owns its input.
	if (is_console && cn_readers > 0)
		return;
	u_char int_ctl = inb(com->int_ctl_port);
	while (!com->gone) {
		// The pulse-per-second line is checked ahead of the byte work, so that handling input does
		// not delay the capture.
		if (com->pps.ppsparam.mode & PPS_CAPTUREBOTH)
			sio_pps_check(com, inb(com->modem_status_port));
		u_char line_status = inb(com->line_status_port);
		// All bits set is what an absent device usually reads as. One such value is counted and
		// retried; a second ends the handler before it touches the data port.
		if (line_status == 0xff) {
			sio_invalid_lsr++;
			kern_log(LOG_ERR, "sio: Received unexpected 0xFF in line status reg\n");
			DELAY(1);
			line_status = inb(com->line_status_port);
			if (line_status == 0xff)
				return;
		}
		bool to_output = false;
		while (line_status & LSR_RCV_MASK) {
			u_char recv_data = (line_status & LSR_RXRDY) ? inb(com->data_port) : 0;
			bool keep = true;
			// The break sequence is matched against the console's input before any filtering. A
			// byte that completes it goes to the debugger path and not to the terminal.
			if (is_console && kdb_alt_break(recv_data, &com->alt_brk_state)) {
				sio_console_break("Break sequence on console");
				keep = false;
			}
			if (keep && (line_status & LSR_BI)) {
				if (is_console && break_to_debugger) {
					sio_console_break("Line break on console");
					keep = false;
				} else if (tp == nullptr || (tp->t_iflag & IGNBRK))
					keep = false;
			}
			if (keep && (line_status & (LSR_PE | LSR_FE)) && !(line_status & LSR_BI) &&
			    (tp == nullptr || (tp->t_iflag & IGNPAR)))
				keep = false;
			if (keep) {
				// The bypass path in sioinput passes on bytes without their status, so a byte with
				// a break or framing error, or a parity error under INPCK, is turned into 0 here.
				if ((line_status & (LSR_BI | LSR_FE | LSR_PE)) && tp != nullptr &&
				    (tp->t_state & TS_CAN_BYPASS_L_RINT) &&
				    ((line_status & (LSR_BI | LSR_FE)) || (tp->t_iflag & INPCK)))
					recv_data = 0;
				com->bytes_in++;
				if (tp != nullptr && tp->t_hotchar != 0 && recv_data == tp->t_hotchar)
					sio_swi_sched_fast();
				u_char *ioptr = com->iptr;
				// A full buffer, or none at all, drops the byte and counts it; com_events is left
				// alone because sioinput will have nothing to take out.
				if (ioptr == nullptr || ioptr >= com->ibufend) {
					com->delta_error_counts[CE_INTERRUPT_BUF_OVERFLOW]++;
				} else {
					sio_events_add(com, 1);
					sio_swi_sched_slow();
					ioptr[0] = recv_data;
					ioptr[com->ierroff] = line_status;
					com->iptr = ++ioptr;
					// The test is for equality, so RTS drops as the mark is reached: with a
					// 256-byte buffer after 192 bytes, leaving 64 for a sender slow to stop.
					// sioinput raises RTS again.
					if (ioptr == com->ihighwater && (com->state & CS_RTS_IFLOW))
						outb(com->modem_ctl_port, com->mcr_image &= ~MCR_RTS);
				}
				if (line_status & LSR_OE)
					com->delta_error_counts[CE_OVERRUN]++;
			}
			// Leaves the receive loop so that steady input cannot starve output. The numeric
			// comparison stands for all three flags being set, which holds only while they are the
			// highest bits of state.
			if ((line_status & LSR_TXRDY) && com->state >= (CS_BUSY | CS_TTGO |
			    CS_ODEVREADY)) {
				to_output = true;
				break;
			}
			// On a 16550, bit 7 reports an error somewhere in the FIFO, not in this byte, so it is
			// masked off.
			line_status = inb(com->line_status_port) & 0x7f;
		}
		if (!to_output) {
			u_char modem_status = inb(com->modem_status_port);
			if (modem_status != com->last_modem_status) {
				com->last_modem_status = modem_status;
				// CS_CHECKMSR makes several changes count as one event: two changes before siopoll
				// runs add LOTS_OF_EVENTS once, matching its single subtraction.
				if (!(com->state & CS_CHECKMSR)) {
					sio_events_add(com, LOTS_OF_EVENTS);
					com->state |= CS_CHECKMSR;
					sio_swi_sched_fast();
				}
				if (com->state & CS_CTS_OFLOW) {
					if (modem_status & MSR_CTS)
						com->state |= CS_ODEVREADY;
					else
						com->state &= ~CS_ODEVREADY;
				}
			}
			line_status = inb(com->line_status_port);
		}
		// CS_ODONE likewise limits output-done to one outstanding event until siopoll or comstop
		// clears it.
		if ((line_status & LSR_TXRDY) && com->state >= (CS_BUSY | CS_TTGO | CS_ODEVREADY) &&
		    sio_tx_fill(com, &int_ctl) && !(com->state & CS_ODONE)) {
			sio_events_add(com, LOTS_OF_EVENTS);
			com->state |= CS_ODONE;
			sio_swi_sched_fast();
		}
		// The loop goes on until the chip has nothing pending. On an edge-triggered line, leaving
		// earlier would mean no new edge and so no further interrupt.
		if ((inb(com->int_id_port) & IIR_IMASK) == IIR_NOPEND)
			break;
	}
	if (!com->gone)
		sio_tx_arm(com, int_ctl);
}

// Lock held; dropped around the calls into the terminal.
void
sioinput(com_s *com)
{
	tty *tp = com->tp;
	u_char *buf = com->ibuf;
	// With the terminal closed or CREAD off, input is thrown away, but its share of com_events
	// must still be taken back.
	if (!(tp->t_state & TS_ISOPEN) || !(tp->t_cflag & CREAD)) {
		com_events -= u_int(com->iptr - buf);
		com->iptr = buf;
		return;
	}
	if (tp->t_state & TS_CAN_BYPASS_L_RINT) {
		while (com->iptr > buf) {
			int incc = int(com->iptr - buf);
			// Blocks the sender before the bytes are queued if they would pass the terminal's
			// high-water mark and some input flow control is on.
			if (tp->t_rawq.c_cc + incc > tp->t_ihiwat &&
			    ((com->state & CS_RTS_IFLOW) || (tp->t_iflag & IXOFF)) &&
			    !(tp->t_state & TS_TBLOCK))
				ttyblock(tp);
			char local[256];
			if (incc > int(sizeof(local)))
				incc = int(sizeof(local));
			// With 300 bytes waiting, 256 are copied out and the other 44 move to the front, their
			// status bytes along with them. The interrupt may append once the lock drops, so each
			// round works out the count afresh from iptr.
			memcpy(local, buf, size_t(incc));
			// Take the bytes out before the lock drops.
			int rest = int(com->iptr - buf) - incc;
			memmove(buf, buf + incc, size_t(rest));
			memmove(buf + com->ierroff, buf + com->ierroff + incc, size_t(rest));
			com->iptr = buf + rest;
			com_events -= u_int(incc);
			mtx_unlock_spin(&sio_lock);
			tk_nin += incc;
			tk_rawcc += incc;
			tp->t_rawcc += incc;
			int refused = b_to_q(local, incc, &tp->t_rawq);
			if (refused != 0)
				tk_overflow += refused;
			ttwakeup(tp);
			// Under IXANY, or when the start and stop characters are the same, any input restarts
			// stopped output.
			if ((tp->t_state & TS_TTSTOP) && ((tp->t_iflag & IXANY) ||
			    tp->t_cc[VSTART] == tp->t_cc[VSTOP])) {
				tp->t_state &= ~TS_TTSTOP;
				tp->t_lflag &= ~FLUSHO;
				comstart(tp);
			}
			mtx_lock_spin(&sio_lock);
			// The error counts belong to sio_lock, so the refused bytes are added only after it is
			// taken again.
			if (refused != 0)
				com->delta_error_counts[CE_TTY_BUF_OVERFLOW] += u_int(refused);
		}
	} else {
		// The slower path hands over one byte at a time, with its line status turned into TTY_
		// error bits. The byte is removed first because the lock is dropped for the call.
		while (com->iptr > buf) {
			int recv_data = buf[0];
			u_char line_status = buf[com->ierroff];
			int rest = int(com->iptr - buf) - 1;
			memmove(buf, buf + 1, size_t(rest));
			memmove(buf + com->ierroff, buf + com->ierroff + 1, size_t(rest));
			com->iptr = buf + rest;
			com_events--;
			if (line_status & (LSR_BI | LSR_FE | LSR_OE | LSR_PE)) {
				if (line_status & LSR_BI)
					recv_data |= TTY_BI;
				if (line_status & LSR_FE)
					recv_data |= TTY_FE;
				if (line_status & LSR_OE)
					recv_data |= TTY_OE;
				if (line_status & LSR_PE)
					recv_data |= TTY_PE;
			}
			mtx_unlock_spin(&sio_lock);
			(void)ttyld_rint(tp, recv_data);
			mtx_lock_spin(&sio_lock);
		}
	}
	// The buffer is empty now, so RTS dropped at the high-water mark can go up again, unless the
	// terminal itself is still blocking input.
	if ((com->state & CS_RTS_IFLOW) && !(com->mcr_image & MCR_RTS) &&
	    !(tp->t_state & TS_TBLOCK))
		outb(com->modem_ctl_port, com->mcr_image |= MCR_RTS);
}

// Timeout handler that clears TS_BUSY once the last bytes have left the chip, trying again about
// every 10 ms. If new output has set CS_BUSY it gives up, and the next output-done event arms it
// again.
void
siobusycheck(void *arg)
{
	auto *com = static_cast<com_s *>(arg);
	mtx_lock_spin(&sio_lock);
	if (com->state & CS_BUSY) {
		com->extra_state &= ~CSE_BUSYCHECK;
		mtx_unlock_spin(&sio_lock);
		return;
	}
	if ((inb(com->line_status_port) & (LSR_TSRE | LSR_TXRDY)) == (LSR_TSRE | LSR_TXRDY)) {
		com->extra_state &= ~CSE_BUSYCHECK;
		mtx_unlock_spin(&sio_lock);
		com->tp->t_state &= ~TS_BUSY;
		ttwwakeup(com->tp);
	} else {
		mtx_unlock_spin(&sio_lock);
		(void)timeout(siobusycheck, com, hz / 100 > 0 ? hz / 100 : 1);
	}
}

} // namespace

// At shutdown, what the terminals have queued (a program's last lines)
// leaves the line before the shutdown lines follow it on the console. The
// transmit interrupt and the software interrupt move it, so the wait yields
// the processor with Giant released. A port whose output stops moving for
// half a second (flow control, a dead line) is given up and named.
void
sio_shutdown_drain(void *, int)
{
	thread *td = curthread;
	// The wait below yields and relies on interrupts, so it is skipped in a panic, during early
	// boot, inside an interrupt and with interrupts disabled.
	if (panicstr != nullptr || cold || td == nullptr || td->td_intr_nesting_level != 0 ||
	    !(read_eflags() & PSL_I))
		return;
	// Giant may be held recursively; the depth is counted so that it is taken back as many times
	// at the end.
	int depth = 0;
	while (mtx_owned(&Giant)) {
		mtx_unlock(&Giant);
		depth++;
	}
	constexpr int STALL_MS = 500, LIMIT_MS = 30000;
	for (int unit = 0; unit < sio_numunits; unit++) {
		com_s *com = sio_com(unit);
		if (com == nullptr || com->gone || com->tp == nullptr ||
		    !(com->tp->t_state & TS_ISOPEN))
			continue;
		tty *tp = com->tp;
		u_long sent = com->bytes_out;
		bool drained = false;
		// still counts the rounds since bytes_out last changed, ms all rounds. A line that sends
		// one byte every 400 rounds never reaches STALL_MS and is ended by LIMIT_MS.
		for (int ms = 0, still = 0; ms < LIMIT_MS && still < STALL_MS; ms++, still++) {
			{
				mtx_spin_guard g(&sio_lock);
				// Output can wait in three places: the terminal's queue, the driver's buffers and
				// the chip. All must be empty.
				drained = tp->t_outq.c_cc == 0 && !(com->state & CS_BUSY) &&
				    (inb(com->line_status_port) & (LSR_TSRE | LSR_TXRDY)) ==
				    (LSR_TSRE | LSR_TXRDY);
				if (com->bytes_out != sent) {
					sent = com->bytes_out;
					still = 0;
				}
			}
			if (drained)
				break;
			uio_yield();
			DELAY(1000);
		}
		if (!drained)
			printf("sio%d: output did not drain\n", unit);
	}
	while (depth-- > 0)
		mtx_lock(&Giant);
}

void
siopoll(void *)
{
	if (com_events == 0)
		return;
repeat:
	for (int unit = 0; unit < sio_numunits; unit++) {
		com_s *com = sio_com(unit);
		if (com == nullptr)
			continue;
		tty *tp = com->tp;
		if (tp == nullptr || com->gone) {
			mtx_spin_guard g(&sio_lock);
			// Nobody will read this port's input, so its bytes and modem event are withdrawn from
			// com_events.
			com_events -= u_int(com->iptr - com->ibuf);
			com->iptr = com->ibuf;
			if (com->state & CS_CHECKMSR) {
				com_events -= LOTS_OF_EVENTS;
				com->state &= ~CS_CHECKMSR;
			}
			continue;
		}
		mtx_lock_spin(&sio_lock);
		if (com->iptr != com->ibuf)
			sioinput(com);
		if (com->state & CS_CHECKMSR) {
			// Compares with the state last reported, not with each change: a carrier that dropped
			// and returned before this run gives no difference and is not passed on.
			u_char delta_modem_status = com->last_modem_status ^ com->prev_modem_status;
			com->prev_modem_status = com->last_modem_status;
			com_events -= LOTS_OF_EVENTS;
			com->state &= ~CS_CHECKMSR;
			mtx_unlock_spin(&sio_lock);
			if (delta_modem_status & MSR_DCD)
				(void)ttyld_modem(tp, com->prev_modem_status & MSR_DCD);
			mtx_lock_spin(&sio_lock);
		}
		if (com->state & CS_ODONE) {
			com_events -= LOTS_OF_EVENTS;
			com->state &= ~CS_ODONE;
			// The busy check is armed when the driver has nothing left to send. CSE_BUSYCHECK, set
			// under the lock, keeps a second timeout from being started for the same port.
			bool arm = !(com->state & CS_BUSY) && !(com->extra_state & CSE_BUSYCHECK);
			if (arm)
				com->extra_state |= CSE_BUSYCHECK;
			mtx_unlock_spin(&sio_lock);
			if (arm)
				(void)timeout(siobusycheck, com, hz / 100 > 0 ? hz / 100 : 1);
			(void)ttyld_start(tp);
		} else
			mtx_unlock_spin(&sio_lock);
		if (com_events == 0)
			break;
	}
	// Goes round again while a whole status or output event's worth remains. A smaller rest, at
	// most 63, is left for the next run.
	if (com_events >= LOTS_OF_EVENTS)
		goto repeat;
}

namespace {

// Copies the terminal's stop and block state into CS_TTGO and RTS, moves queued output into the
// port's two buffers, and calls siointr1 to start sending. Must be called without sio_lock, which
// it takes several times.
void
comstart(tty *tp)
{
	com_s *com = tp_com(tp);
	if (com == nullptr)
		return;
	mtx_lock_spin(&sio_lock);
	if (tp->t_state & TS_TTSTOP)
		com->state &= ~CS_TTGO;
	else
		com->state |= CS_TTGO;
	if (tp->t_state & TS_TBLOCK) {
		if ((com->mcr_image & MCR_RTS) && (com->state & CS_RTS_IFLOW))
			outb(com->modem_ctl_port, com->mcr_image &= ~MCR_RTS);
	} else if (!(com->mcr_image & MCR_RTS) && com->iptr < com->ihighwater &&
	    (com->state & CS_RTS_IFLOW))
		outb(com->modem_ctl_port, com->mcr_image |= MCR_RTS);
	mtx_unlock_spin(&sio_lock);
	if (tp->t_state & TS_TTSTOP) {
		ttwwakeup(tp);
		return;
	}
	for (int b = 0; b < 2; b++) {
		lbq *qp = &com->obufs[b];
		// A buffer marked l_queued belongs to the transmitter. One that is not can be filled
		// without the lock, since it becomes visible to the interrupt only when linked below.
		if (tp->t_outq.c_cc == 0 || qp->l_queued)
			continue;
		int n = q_to_b(&tp->t_outq, reinterpret_cast<char *>(qp->l_head), 256);
		if (n <= 0)
			continue;
		mtx_spin_guard g(&sio_lock);
		qp->l_tail = qp->l_head + n;
		qp->l_next = nullptr;
		qp->l_queued = true;
		// While output is running, the buffer goes to the end of the chain behind obufq.l_next. On
		// an idle port its bounds are loaded into obufq itself, and CS_BUSY marks that entry as
		// live.
		if (com->state & CS_BUSY) {
			lbq *last = com->obufq.l_next;
			while (last->l_next != nullptr)
				last = last->l_next;
			last->l_next = qp;
		} else {
			com->obufq.l_head = qp->l_head;
			com->obufq.l_tail = qp->l_tail;
			com->obufq.l_next = qp;
			com->state |= CS_BUSY;
		}
	}
	{
		mtx_spin_guard g(&sio_lock);
		// The terminal is busy only while output is in the driver or the
		// busy check that clears the mark is armed: a start with nothing
		// to send must not mark an idle line busy, since nothing would
		// clear it and the last close would wait out kern.drainwait.
		if ((com->state & CS_BUSY) || (com->extra_state & CSE_BUSYCHECK))
			tp->t_state |= TS_BUSY;
		if (com->state >= (CS_BUSY | CS_TTGO))
			siointr1(com);	// starts the transmitter
	}
	ttwwakeup(tp);
}

void
comstop(tty *tp, int rw)
{
	com_s *com = tp_com(tp);
	if (com == nullptr || com->gone)
		return;
	{
		mtx_spin_guard g(&sio_lock);
		if (rw & FWRITE) {
			if (com->hasfifo) {
				sio_wait_drain(com->iobase);
				outb(com->iobase + com_fifo, FIFO_XMT_RST | com->fifo_image);
			}
			// Both buffers go back to comstart, and an undelivered output-done event is taken out
			// of com_events along with its flag.
			com->obufs[0].l_queued = false;
			com->obufs[1].l_queued = false;
			if (com->state & CS_ODONE)
				com_events -= LOTS_OF_EVENTS;
			com->state &= ~(CS_ODONE | CS_BUSY);
			tp->t_state &= ~TS_BUSY;
		}
		if (rw & FREAD) {
			if (com->hasfifo)
				outb(com->iobase + com_fifo, FIFO_RCV_RST | com->fifo_image);
			com_events -= u_int(com->iptr - com->ibuf);
			com->iptr = com->ibuf;
		}
	}
	comstart(tp);
}

int
comparam(tty *tp, termios *t)
{
	com_s *com = tp_com(tp);
	if (com == nullptr)
		return ENODEV;
	// Different input and output speeds are refused. An output speed of 0 means hang up, so the
	// input speed is then compared with the current output speed: on a 9600 line, input 9600 with
	// output 0 passes and drops DTR.
	if (t->c_ispeed != (t->c_ospeed != 0 ? t->c_ospeed : tp->t_ospeed))
		return EINVAL;
	int divisor = siodivisor(com->rclk, t->c_ispeed);
	if (divisor == 0)
		return EINVAL;
	if (t->c_ospeed == 0)
		(void)commodem(tp, 0, SER_DTR);
	else
		(void)commodem(tp, SER_DTR, 0);
	u_char cfcr;
	// The low two bits hold the word length less five, so seven bits with even parity and one stop
	// bit become 2 | CFCR_PENAB | CFCR_PEVEN.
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
	if (com->hasfifo) {
		// Up to 4800 the receive trigger is one byte, so slow input is not held back; above that a
		// higher trigger saves interrupts.
		com->fifo_image = t->c_ispeed <= 4800 ? FIFO_ENABLE : FIFO_ENABLE | FIFO_RX_MEDH;
		outb(com->iobase + com_fifo, com->fifo_image);
	}
	mtx_lock_spin(&sio_lock);
	// Done before CFCR_DLAB is set, because siosetwater may drop the lock. While that bit is on,
	// the data port addresses the divisor latch, and an interrupt would read the divisor as input.
	int error = siosetwater(com, t->c_ispeed);
	if (error != 0) {
		mtx_unlock_spin(&sio_lock);
		return error;
	}
	u_int iobase = com->iobase;
	outb(iobase + com_cfcr, cfcr | CFCR_DLAB);
	if (inb(iobase + com_dlbl) != u_char(divisor))
		outb(iobase + com_dlbl, u_char(divisor));
	if (inb(iobase + com_dlbh) != u_char(divisor >> 8))
		outb(iobase + com_dlbh, u_char(divisor >> 8));
	u_char efr_flowbits = 0;
	if (t->c_cflag & CRTS_IFLOW) {
		com->state |= CS_RTS_IFLOW;
		efr_flowbits |= EFR_AUTORTS;
	} else if (com->state & CS_RTS_IFLOW) {
		com->state &= ~CS_RTS_IFLOW;
		// RTS may have been low for flow control; with CS_RTS_IFLOW off, neither sioinput nor
		// comstart would raise it again.
		outb(com->modem_ctl_port, com->mcr_image |= MCR_RTS);
	}
	// Output is allowed unless CTS flow control is on and the last status seen has CTS low. From
	// then on siointr1 follows the changes.
	com->state |= CS_ODEVREADY;
	com->state &= ~CS_CTS_OFLOW;
	if (t->c_cflag & CCTS_OFLOW) {
		com->state |= CS_CTS_OFLOW;
		efr_flowbits |= EFR_AUTOCTS;
		if (!(com->last_modem_status & MSR_CTS))
			com->state &= ~CS_ODEVREADY;
	}
	if (com->st16650a) {
		// The EFR can be reached only with this value in line control. The mask clears the top two
		// bits, and the chosen flow bits are then put in. The write of cfcr that follows leaves
		// this bank.
		outb(iobase + com_cfcr, CFCR_EFR_ENABLE);
		outb(iobase + com_efr, (inb(iobase + com_efr) & 0x3f) | efr_flowbits);
	}
	outb(iobase + com_cfcr, com->cfcr_image = cfcr);
	// The old input buffer is detached under the lock and freed after it is released.
	u_char *old = com->ibufold;
	com->ibufold = nullptr;
	mtx_unlock_spin(&sio_lock);
	comstart(tp);
	free(old, M_SIO);
	return 0;
}

// With both masks zero this is a query; otherwise it sets the lines and returns 0. A signal named
// in both masks ends up on, since sigon is applied last.
int
commodem(tty *tp, int sigon, int sigoff)
{
	com_s *com = tp_com(tp);
	if (com == nullptr || com->gone)
		return 0;
	if (sigon != 0 || sigoff != 0) {
		u_char mcr = com->mcr_image;
		if (sigoff & SER_DTR) mcr &= ~MCR_DTR;
		if (sigoff & SER_RTS) mcr &= ~MCR_RTS;
		if (sigon & SER_DTR) mcr |= MCR_DTR;
		if (sigon & SER_RTS) mcr |= MCR_RTS;
		mtx_spin_guard g(&sio_lock);
		outb(com->modem_ctl_port, com->mcr_image = mcr);
		return 0;
	}
	int bits = 0;
	// The input lines come from the state last handled by siopoll or comopen, not from the chip,
	// so a change not yet processed does not show.
	u_char mcr = com->mcr_image, msr = com->prev_modem_status;
	if (mcr & MCR_DTR) bits |= SER_DTR;
	if (mcr & MCR_RTS) bits |= SER_RTS;
	if (msr & MSR_CTS) bits |= SER_CTS;
	if (msr & MSR_DCD) bits |= SER_DCD;
	if (msr & (MSR_RI | MSR_TERI)) bits |= SER_RI;
	if (msr & MSR_DSR) bits |= SER_DSR;
	return bits;
}

void
combreak(tty *tp, int on)
{
	com_s *com = tp_com(tp);
	if (com == nullptr)
		return;
	// The break bit is changed in the image, so word length and parity stay as comparam set them.
	mtx_spin_guard g(&sio_lock);
	if (on)
		com->cfcr_image |= CFCR_SBREAK;
	else
		com->cfcr_image &= ~CFCR_SBREAK;
	outb(com->iobase + com_cfcr, com->cfcr_image);
}

int
comopen(tty *tp, cdev *dev)
{
	com_s *com = tp_com(tp);
	if (com == nullptr)
		return ENXIO;
	com->poll = com->no_irq;
	com->poll_output = com->loses_outints;
	if (com->hasfifo) {
		int tries = 0;
		// Resets the FIFOs until no received byte is left. If one remains, the FIFO is switched
		// off before the next try; after 500 failed tries the open fails with EIO.
		for (;;) {
			sio_wait_drain(com->iobase);
			outb(com->iobase + com_fifo, FIFO_RCV_RST | FIFO_XMT_RST | com->fifo_image);
			DELAY(50);
			if (!(inb(com->line_status_port) & LSR_RXRDY))
				break;
			outb(com->iobase + com_fifo, 0);
			DELAY(50);
			if (++tries >= 500)
				return EIO;
		}
	}
	{
		mtx_spin_guard g(&sio_lock);
		(void)inb(com->line_status_port);
		(void)inb(com->data_port);
		// Reading the line status and data first clears stale input. Both copies of the modem
		// status start equal, so siopoll does not report a change that predates the open.
		com->prev_modem_status = com->last_modem_status = inb(com->modem_status_port);
		// The transmit interrupt is enabled by the output itself.
		if (!com->no_irq)
			outb(com->int_ctl_port, IER_ERXRDY | IER_ERLS | IER_EMSC);
	}
	siosettimeout();
	// A call-out open counts as having carrier, since it may have to dial before there is one.
	if ((com->prev_modem_status & MSR_DCD) || (minor(dev) & MINOR_CALLOUT))
		(void)ttyld_modem(tp, 1);
	return 0;
}

void
comclose(tty *tp)
{
	com_s *com = tp_com(tp);
	if (com == nullptr)
		return;
	com->poll = false;
	com->poll_output = false;
	{
		mtx_spin_guard g(&sio_lock);
		com->cfcr_image &= ~CFCR_SBREAK;
		outb(com->iobase + com_cfcr, com->cfcr_image);
	}
	// The console keeps its interrupts and FIFO after the close, so breaks are still noticed.
	if (com->unit != comconsole) {
		outb(com->int_ctl_port, 0);
		// DTR drops if hang-up on close is set, if the open never completed, or if a port not in
		// call-out use has no carrier and is not local by default.
		if ((tp->t_cflag & HUPCL) || (!tp->t_actout && !(com->prev_modem_status & MSR_DCD) &&
		    !(tp->t_init_in.c_cflag & CLOCAL)) || !(tp->t_state & TS_ISOPEN)) {
			(void)commodem(tp, 0, SER_DTR);
			ttydtrwaitstart(tp);
		}
		if (com->hasfifo)
			outb(com->iobase + com_fifo, 0);
	}
	tp->t_actout = 0;
	wakeup(&tp->t_actout);
	wakeup(tp);
	siosettimeout();
}

void
comwakeup(void *)
{
	// Rearmed first, so the handle is already the new one when siosettimeout cancels the timer
	// right after calling this directly.
	sio_timeout_handle = timeout(comwakeup, nullptr, sio_timeout);
	for (int unit = 0; unit < sio_numunits; unit++) {
		com_s *com = sio_com(unit);
		if (com != nullptr && !com->gone && (com->poll || (com->poll_output &&
		    (com->state & CS_BUSY)))) {
			mtx_spin_guard g(&sio_lock);
			siointr1(com);
		}
	}
	if (--sio_timeouts_until_log > 0)
		return;
	// With hz 1000 and a port being polled, the timer runs every 5 ticks, so 200 runs make one
	// second.
	sio_timeouts_until_log = sio_timeout > 0 ? hz / sio_timeout : 1;
	for (int unit = 0; unit < sio_numunits; unit++) {
		com_s *com = sio_com(unit);
		if (com == nullptr || com->gone)
			continue;
		for (int errnum = 0; errnum < CE_NTYPES; errnum++) {
			u_int delta;
			{
				// Each count is read and zeroed in one locked step, so errors arriving meanwhile
				// go into the next report. The message is logged after the lock is released.
				mtx_spin_guard g(&sio_lock);
				delta = com->delta_error_counts[errnum];
				com->delta_error_counts[errnum] = 0;
			}
			if (delta == 0)
				continue;
			u_long total = com->error_counts[errnum] += delta;
			kern_log(LOG_ERR, "sio%d: %u more %s%s (total %lu)\n", unit, delta,
			    error_desc[errnum], delta == 1 ? "" : "s", total);
		}
	}
}

// Picks the timer rate for the open ports: once a second, or about 200 times a second if one of
// them needs polling. Called by comopen and comclose after they change the poll flags.
void
siosettimeout()
{
	bool someopen = false;
	sio_timeout = hz;
	for (int unit = 0; unit < sio_numunits; unit++) {
		com_s *com = sio_com(unit);
		if (com != nullptr && com->tp != nullptr && (com->tp->t_state & TS_ISOPEN) &&
		    !com->gone) {
			someopen = true;
			if (com->poll || com->poll_output) {
				sio_timeout = hz > 200 ? hz / 200 : 1;
				break;
			}
		}
	}
	// Cancels the running timer first, so that two chains of comwakeup do not exist side by side.
	untimeout(comwakeup, nullptr, sio_timeout_handle);
	if (someopen) {
		sio_timeouts_until_log = hz / sio_timeout;
		sio_timeout_handle = timeout(comwakeup, nullptr, sio_timeout);
	} else {
		// With no port open, a count of 1 makes this direct call log what errors are left. The
		// call also rearms the timer, which the last untimeout cancels.
		sio_timeouts_until_log = 1;
		comwakeup(nullptr);
		untimeout(comwakeup, nullptr, sio_timeout_handle);
	}
}

} // namespace

} // namespace kernel
