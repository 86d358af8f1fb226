// The low-level serial console: the port the hints mark as the console,
// polled for output and input before and without the serial driver, from
// the debugger and from panics. Every access opens a bracket that programs
// the console's speed and masks the port's interrupts, and restores both.

#include "dev/sio/siovar.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/reboot.h"
#include "sys/resource_hints.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/tty.h"
#include "machine/cpufunc.h"

namespace kernel {

mtx sio_lock;
bool sio_lock_created;
int comconsole = -1;
int siocniobase;
int siocnunit = -1;
int comdefaultrate = 9600;
u_long comdefaultrclk = DEFAULT_RCLK;
int break_to_debugger;
u_int gdbdefaultrate = 9600;
int siotsunit = -1;
timespec siots[SIO_NTIMESTAMPS];
int siotso;
devclass_t sio_devclass;

SYSCTL_INT(_machdep, OID_AUTO, break_to_debugger, CTLFLAG_RW, &break_to_debugger, 0, "");
SYSCTL_UINT(_machdep, OID_AUTO, gdbspeed, CTLFLAG_RW, &gdbdefaultrate, 0, "");
SYSCTL_LONG(_machdep, OID_AUTO, conrclk, CTLFLAG_RW, &comdefaultrclk, 0, "");

namespace {

// Reads line status until both transmitter bits are set, at most 100000
// times: a wedged UART must not hang the kernel.
void
siocntxwait(u_int iobase)
{
	for (int timo = 0; timo < 100000; timo++)
		if ((inb(iobase + com_lsr) & (LSR_TSRE | LSR_TXRDY)) == (LSR_TSRE | LSR_TXRDY))
			return;
}

} // namespace

com_s *
sio_com(int unit)
{
	if (sio_devclass == nullptr)
		return nullptr;
	return static_cast<com_s *>(devclass_get_softc(sio_devclass, unit));
}

void
siocnopen(siocnstate *sp, u_int iobase, int speed)
{
	sp->ier = inb(iobase + com_ier);
	outb(iobase + com_ier, 0);
	siocntxwait(iobase);
	sp->cfcr = inb(iobase + com_cfcr);
	outb(iobase + com_cfcr, CFCR_DLAB | CFCR_8BITS);
	sp->dlbl = inb(iobase + com_dlbl);
	sp->dlbh = inb(iobase + com_dlbh);
	int divisor = siodivisor(comdefaultrclk, speed_t(speed));
	u_char dlbl = u_char(divisor), dlbh = u_char(divisor >> 8);
	if (dlbl != sp->dlbl)
		outb(iobase + com_dlbl, dlbl);
	if (dlbh != sp->dlbh)
		outb(iobase + com_dlbh, dlbh);
	outb(iobase + com_cfcr, CFCR_8BITS);
	sp->mcr = inb(iobase + com_mcr);
	outb(iobase + com_mcr, (sp->mcr & MCR_IENABLE) | MCR_DTR | MCR_RTS);
}

void
siocnclose(siocnstate *sp, u_int iobase)
{
	siocntxwait(iobase);
	outb(iobase + com_cfcr, CFCR_DLAB | CFCR_8BITS);
	if (sp->dlbl != inb(iobase + com_dlbl))
		outb(iobase + com_dlbl, sp->dlbl);
	if (sp->dlbh != inb(iobase + com_dlbh))
		outb(iobase + com_dlbh, sp->dlbh);
	outb(iobase + com_cfcr, sp->cfcr);
	outb(iobase + com_mcr, sp->mcr | MCR_DTR | MCR_RTS);
	outb(iobase + com_ier, sp->ier);
}

namespace {

// The speed the UART is programmed for.
int
siocngetspeed(u_int iobase, u_long rclk)
{
	u_char cfcr = inb(iobase + com_cfcr);
	outb(iobase + com_cfcr, CFCR_DLAB | cfcr);
	int divisor = inb(iobase + com_dlbl) | (inb(iobase + com_dlbh) << 8);
	outb(iobase + com_cfcr, cfcr);
	return divisor == 0 ? 9600 : int(rclk / (16 * u_long(divisor)));
}

void
siocnset(consdev *cd, int unit)
{
	cd->cn_unit = unit;
	// /dev/console opens the port's terminal by this name.
	snprintf(cd->cn_name, sizeof(cd->cn_name), "ttyd%d", unit);
}

void
siocnprobe(consdev *cp)
{
	cp->cn_pri = CN_DEAD;
	for (int unit = 0; unit < 16; unit++) {
		int flags, port;
		if (resource_disabled("sio", unit) ||
		    resource_int_value("sio", unit, "flags", &flags) != 0 ||
		    !(flags & (COM_CONSOLE | COM_DEBUGGER)) ||
		    resource_int_value("sio", unit, "port", &port) != 0)
			continue;
		u_int iobase = u_int(port);
		// A port that does not keep what is written to its scratch
		// register is not there: polling it would cost every message.
		outb(iobase + com_scr, 0xa5);
		if (inb(iobase + com_scr) != 0xa5)
			continue;
		if (boothowto & RB_SERIAL) {
			int speed = siocngetspeed(iobase, comdefaultrclk);
			if (speed != 0)
				comdefaultrate = speed;
		}
		int divisor = siodivisor(comdefaultrclk, speed_t(comdefaultrate));
		u_char cfcr = inb(iobase + com_cfcr);
		outb(iobase + com_cfcr, CFCR_DLAB | cfcr);
		outb(iobase + com_dlbl, u_char(divisor));
		outb(iobase + com_dlbh, u_char(divisor >> 8));
		outb(iobase + com_cfcr, cfcr);
		siocnstate sp;
		siocnopen(&sp, iobase, comdefaultrate);
		if ((flags & COM_CONSOLE) && !(flags & COM_LLCONSOLE)) {
			siocnset(cp, unit);
			cp->cn_pri = (flags & COM_FORCECONSOLE) || (boothowto & RB_SERIAL) ?
			    CN_REMOTE : CN_NORMAL;
			siocniobase = port;
			siocnunit = unit;
		}
	}
}

void
siocninit(consdev *cp)
{
	comconsole = cp->cn_unit;
}

void
siocnterm(consdev *)
{
	comconsole = -1;
}

void
siocnputc(consdev *, int c)
{
	bool locked = !kdb_active && sio_lock_created && !mtx_owned(&sio_lock);
	if (locked)
		mtx_lock_spin(&sio_lock);
	siocnstate sp;
	u_int iobase = u_int(siocniobase);
	siocnopen(&sp, iobase, comdefaultrate);
	siocntxwait(iobase);
	outb(iobase + com_data, u_char(c));
	siocnclose(&sp, iobase);
	if (locked)
		mtx_unlock_spin(&sio_lock);
}

int
siocncheckc(consdev *)
{
	siocnstate sp;
	u_int iobase = u_int(siocniobase);
	siocnopen(&sp, iobase, comdefaultrate);
	int c = -1;
	if (inb(iobase + com_lsr) & LSR_RXRDY)
		c = inb(iobase + com_data);
	siocnclose(&sp, iobase);
	return c;
}

int
siocngetc(consdev *)
{
	siocnstate sp;
	u_int iobase = u_int(siocniobase);
	siocnopen(&sp, iobase, comdefaultrate);
	while (!(inb(iobase + com_lsr) & LSR_RXRDY))
		ia32_pause();
	int c = inb(iobase + com_data);
	siocnclose(&sp, iobase);
	return c;
}

// The console's speed: the initial and locked speeds of its terminal, and
// the current ones while it is open.
int
sysctl_machdep_comdefaultrate(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int newspeed = comdefaultrate;
	int error = sysctl_handle_opaque(oidp, &newspeed, sizeof(newspeed), req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	comdefaultrate = newspeed;
	if (comconsole < 0)
		return 0;
	com_s *com = sio_com(comconsole);
	if (com == nullptr || com->tp == nullptr)
		return ENXIO;
	tty *tp = com->tp;
	tp->t_init_in.c_ispeed = tp->t_init_in.c_ospeed = speed_t(comdefaultrate);
	tp->t_init_out.c_ispeed = tp->t_init_out.c_ospeed = speed_t(comdefaultrate);
	tp->t_lock_in.c_ispeed = tp->t_lock_in.c_ospeed = speed_t(comdefaultrate);
	tp->t_lock_out.c_ispeed = tp->t_lock_out.c_ospeed = speed_t(comdefaultrate);
	if (tp->t_state & TS_ISOPEN) {
		tp->t_ispeed = tp->t_ospeed = speed_t(comdefaultrate);
		if (tp->t_param != nullptr)
			return tp->t_param(tp, &tp->t_termios);
	}
	return 0;
}

} // namespace

namespace {

int
sysctl_machdep_siots(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	char buf[SIO_NTIMESTAMPS * 48];
	(void)sio_format_timestamps(siots, siotso, buf, sizeof(buf));
	return sysctl_handle_string(oidp, buf, sizeof(buf), req);
}

} // namespace

SYSCTL_PROC(_machdep, OID_AUTO, siots, CTLTYPE_STRING | CTLFLAG_RD, nullptr, 0,
    sysctl_machdep_siots, "A", "sio timestamps");

// The unit whose output is timestamped (-1: none), from the loader or set
// later; a new unit starts a fresh series of stamps.
TUNABLE_INT("machdep.siotsunit", &siotsunit);

int
sio_set_tsunit(int unit)
{
	if (unit < -1)
		return EINVAL;
	if (sio_lock_created)
		mtx_lock_spin(&sio_lock);
	siotsunit = unit;
	siotso = 0;
	if (sio_lock_created)
		mtx_unlock_spin(&sio_lock);
	return 0;
}

namespace {

int
sysctl_machdep_siotsunit(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int unit = siotsunit;
	int error = sysctl_handle_int(oidp, &unit, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	return sio_set_tsunit(unit);
}

} // namespace

SYSCTL_PROC(_machdep, OID_AUTO, siotsunit, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_machdep_siotsunit, "I", "sio unit whose output is timestamped");
SYSCTL_PROC(_machdep, OID_AUTO, conspeed, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_machdep_comdefaultrate, "I", "");

// The serial console in the console set; siocnset names its unit.
consdev sio_consdev = {siocnprobe, siocninit, siocnterm, siocngetc, siocncheckc, siocnputc,
    nullptr, 0, 0, 0, "sio"};
DATA_SET(cons_set, sio_consdev);

} // namespace kernel
