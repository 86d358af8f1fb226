#pragma once
// The serial driver's per-port record and the entry points its bus
// attachments and the serial console share.
//
// Locking: sio_lock (spin) guards every port record, its buffers and
// com_events between the fast interrupt, the software interrupt, the poll
// timer and the terminal operations. The terminal is only entered with the
// lock dropped.

#include "sys/bus.h"
#include "sys/mutex.h"
#include "sys/termios.h"
#include "sys/timepps.h"
#include "sys/time.h"
#include "sys/types.h"

namespace kernel {

struct tty;
struct resource;

// UART registers, as offsets from the port base.
enum : u_int {
	com_data = 0, com_dlbl = 0, com_ier = 1, com_dlbh = 1, com_iir = 2, com_fifo = 2,
	com_efr = 2, com_cfcr = 3, com_mcr = 4, com_lsr = 5, com_msr = 6, com_scr = 7,
	IO_COMSIZE = 8,
};
enum : u_char {
	CFCR_DLAB = 0x80, CFCR_SBREAK = 0x40, CFCR_PEVEN = 0x10, CFCR_PENAB = 0x08,
	CFCR_STOPB = 0x04, CFCR_8BITS = 0x03, CFCR_EFR_ENABLE = 0xbf,
	EFR_EFE = 0x10, EFR_AUTORTS = 0x40, EFR_AUTOCTS = 0x80,
	MCR_PRESCALE = 0x80, MCR_LOOPBACK = 0x10, MCR_IENABLE = 0x08, MCR_RTS = 0x02,
	MCR_DTR = 0x01,
	IER_ERXRDY = 0x01, IER_ETXRDY = 0x02, IER_ERLS = 0x04, IER_EMSC = 0x08,
	FIFO_ENABLE = 0x01, FIFO_RCV_RST = 0x02, FIFO_XMT_RST = 0x04, FIFO_RX_MEDH = 0x80,
	FIFO_RX_HIGH = 0xc0,
	IIR_IMASK = 0x0f, IIR_NOPEND = 0x01, IIR_TXRDY = 0x02, IIR_FIFO_MASK = 0xc0,
	LSR_RXRDY = 0x01, LSR_OE = 0x02, LSR_PE = 0x04, LSR_FE = 0x08, LSR_BI = 0x10,
	LSR_TXRDY = 0x20, LSR_TSRE = 0x40, LSR_RCV_MASK = 0x1f,
	MSR_TERI = 0x04, MSR_CTS = 0x10, MSR_DSR = 0x20, MSR_RI = 0x40, MSR_DCD = 0x80,
};

// Device flags of a port (hints or bus).
enum : u_int {
	COM_NOFIFO = 0x2, COM_LOSESOUTINTS = 0x8, COM_CONSOLE = 0x10, COM_FORCECONSOLE = 0x20,
	COM_LLCONSOLE = 0x40, COM_DEBUGGER = 0x80, COM_PPSCTS = 0x10000, COM_ST16650A = 0x20000,
	COM_NOIIR = 0x80000, COM_NOSCR = 0x100000, COM_TI16754 = 0x200000,
};
constexpr u_int COM_FIFOSIZE(u_int flags) { return flags >> 24; }

// State bits.
enum : u_char {
	CS_CHECKMSR = 0x01, CS_CTS_OFLOW = 0x02, CS_ODONE = 0x04, CS_RTS_IFLOW = 0x08,
	CS_ODEVREADY = 0x20, CS_TTGO = 0x40, CS_BUSY = 0x80,
};
constexpr u_char CSE_BUSYCHECK = 0x01;

constexpr int LOTS_OF_EVENTS = 64;
constexpr int DEFAULT_RCLK = 1843200;
constexpr int CE_NTYPES = 3;
constexpr int CE_OVERRUN = 0, CE_INTERRUPT_BUF_OVERFLOW = 1, CE_TTY_BUF_OVERFLOW = 2;

struct lbq {
	u_char *l_head;
	u_char *l_tail;
	lbq *l_next;
	bool l_queued;
};

// One per unit, allocated zeroed by the probe and kept as the device's
// soft state.
struct com_s {
	u_char state;
	u_char cfcr_image;
	u_char extra_state;
	u_char fifo_image;
	bool hasfifo;
	bool loses_outints;
	u_char mcr_image;
	bool no_irq;
	bool gone;
	bool poll;
	bool poll_output;
	bool st16650a;
	int unit;
	int flags;
	u_int tx_fifo_size;
	u_char last_modem_status;
	u_char prev_modem_status;
	// Input: each byte at ibuf[i], its line status at ibuf[i + ierroff].
	u_char *ibuf;
	u_char *ibufend;
	u_char *ibufold;
	u_char *ihighwater;
	u_char *iptr;
	int ibufsize;
	int ierroff;
	// Output chain and its two buffers.
	lbq obufq;
	lbq obufs[2];
	u_int iobase;
	u_int data_port, int_ctl_port, int_id_port, modem_ctl_port, line_status_port,
	    modem_status_port;
	tty *tp;
	pps_state pps;		// pulse-per-second capture
	u_char pps_bit;		// the modem-status bit the pulse arrives on
	int alt_brk_state;
	u_long bytes_in;
	u_long bytes_out;
	u_int delta_error_counts[CE_NTYPES];
	u_long error_counts[CE_NTYPES];
	u_long rclk;
	resource *irqres;
	resource *ioportres;
	int ioportrid;
	void *cookie;
	u_char obuf1[256];
	u_char obuf2[256];
};

// The pulse-per-second step of the interrupt: with capture on and the
// pulse's modem-status bit changed from the last status seen, capture the
// counter and post an assert (bit now set) or clear event.
void sio_pps_check(com_s *com, u_char modem_status);

extern mtx sio_lock;
extern bool sio_lock_created;
extern int sio_numunits;
extern devclass_t sio_devclass;
extern u_int sio_invalid_lsr;
extern int comconsole;
extern int siocniobase;
extern int siocnunit;
extern int comdefaultrate;
extern u_long comdefaultrclk;
extern int break_to_debugger;
// The debugger port's speed, machdep.gdbspeed: programmed when the
// debugger port starts.
extern u_int gdbdefaultrate;
// The machine's words the interrupt entries read (the 8259 entries run
// handle_deferred_break while breakpending is set).
extern "C" {
extern volatile int breakpending;
extern int (*rtl_intercept_break)();
}

[[nodiscard]] int sioprobe(device_t dev, int xrid, u_long rclk, int noprobe);
[[nodiscard]] int sioattach(device_t dev, int xrid, u_long rclk);
int siodetach(device_t dev);
void siointr(void *arg);
// The transmit step of the interrupt service (lock held, the transmitter
// ready and output ready to go): masks the transmit interrupt in *int_ctl
// (the interrupt-enable value the port has) and moves up to a FIFO's worth
// of the output chain into the UART. True when the chain ran out (output
// no longer busy): the caller posts the output-done event.
bool sio_tx_fill(com_s *com, u_char *int_ctl);
// Ends a service: the transmit interrupt is enabled exactly while output is
// ready to go, on a port whose interrupts are in use (its receive interrupt
// is on). Enabled over an empty holding register it is raised at once and
// stays raised until served, so a load that drained while it was off is
// not forgotten.
void sio_tx_arm(com_s *com, u_char int_ctl);
void siopoll(void *);
// The "shutdown_drain" handler: waits, bounded, until every open port has
// sent what its terminal queued.
void sio_shutdown_drain(void *, int howto);
// The software interrupts that run siopoll: made at the first attach.
void sio_swi_setup();
void sio_swi_sched_fast();
void sio_swi_sched_slow();
// The divisor for speed at the receive clock, or 0 when no divisor comes
// within 3 % of it.
int siodivisor(u_long rclk, speed_t speed);
// Input buffer characters for a speed at hz ticks a second: 128 doubled
// while below four ticks' worth.
int sio_ibufsize(speed_t speed, int hz);
// machdep.siots: for each pair of consecutive timestamps the difference in
// nanoseconds, with the later stamp after it when above 109999 ns; the
// last newline dropped. Whole lines into buf (NUL-terminated); the length.
size_t sio_format_timestamps(const timespec *ts, int n, char *buf, size_t len);
constexpr int SIO_NTIMESTAMPS = 8;
// The timestamp unit (-1 none), its stamps and their count.
extern int siotsunit;
// Chooses the timestamp unit (-1: none) and restarts its stamps; EINVAL
// below -1.
[[nodiscard]] int sio_set_tsunit(int unit);
extern timespec siots[SIO_NTIMESTAMPS];
extern int siotso;
// The polled console bracket's saved port state.
struct siocnstate {
	u_char dlbl, dlbh, ier, cfcr, mcr;
};
void siocnopen(siocnstate *sp, u_int iobase, int speed);
void siocnclose(siocnstate *sp, u_int iobase);
// The console break action: nothing in FIPS mode; deferred (breakpending)
// while the real-time layer's hook holds breaks; else enters the debugger.
void sio_console_break(const char *why);
// The port record of a unit, or null.
com_s *sio_com(int unit);
// The serial console's terminal, or null; its device is tp->t_dev.
tty *sio_console_tty();

} // namespace kernel
