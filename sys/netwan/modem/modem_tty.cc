// A serial line as the modem device's transport: a program opens the
// terminal of the port the modem hangs on and sets the modem line
// discipline on it; the line then belongs to "umd0" until it is closed.
// The line is raw: bytes go to the output queue as the engine writes
// them, and received bytes are handed on in chunks the command engine can
// read (a whole answer, ended by a line with text) or, while PPP runs, up
// to each flag.
//
// The line's carrier detect reaches the device through the discipline's
// modem entry. An emulated port whose modem-status lines are fixed never
// reports a change there; on such a line a privileged program that sees
// the modem's carrier reports it with MODEM_IOC_SET_CARRIER, and it takes
// the same path.

#include "netwan/modem/modem.h"
#include "netwan/modem/modem_hooks.h"

#include "net/if_var.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/priv.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/termios.h"
#include "sys/tty.h"

namespace kernel {

namespace {

// The line and what it has received since the last chunk went on.
struct modem_line {
	tty *tp;
	ifd *dev;
	uint8_t buf[255];
	uint8_t len;
	bool text;		// the chunk holds a line with text
};
modem_line line;

int
tty_write(ifd *d, const uint8_t *bytes, uint16_t count, uint16_t *accepted)
{
	*accepted = 0;
	modem_ifd *md = modem_of(d);
	auto *tp = md != nullptr ? static_cast<tty *>(md->md_transport) : nullptr;
	if (tp == nullptr)
		return ENXIO;
	const int lost = b_to_q(reinterpret_cast<const char *>(bytes), count, &tp->t_outq);
	*accepted = uint16_t(count - (lost > 0 ? lost : 0));
	(void)ttstart(tp);
	return 0;
}

int
tty_close(ifd *)
{
	return 0;
}

const modem_methods tty_methods = {tty_write, tty_close};

void
flush_chunk()
{
	if (line.len == 0 || line.dev == nullptr)
		return;
	const uint8_t n = line.len;
	line.len = 0;
	line.text = false;
	(void)modem_input(line.dev, line.buf, n);
}

int
modem_l_open(cdev *, tty *tp)
{
	if (line.tp != nullptr)
		return EBUSY;
	if (int e = modem_ifd_add(MODEM_PORTTYPE, 0, tp, &tty_methods))
		return e;
	line = {};
	line.tp = tp;
	line.dev = ifd_find("umd0", 4);
	// The modem device follows carrier itself; the line must not hang up.
	tp->t_cflag |= CLOCAL;
	return 0;
}

int
modem_l_close(tty *tp, int)
{
	if (tp != line.tp)
		return 0;
	if (line.dev != nullptr)
		modem_ifd_delete(line.dev);
	line = {};
	return 0;
}

int
modem_l_rw(tty *, uio *, int)
{
	return EBUSY;	// the line is the modem device's
}

int
modem_l_rint(int c, tty *tp)
{
	if (tp != line.tp || c < 0)
		return 0;
	const uint8_t b = uint8_t(c);
	line.buf[line.len++] = b;
	modem_ifd *md = modem_of(line.dev);
	const bool framed = md != nullptr && md->md_expect == 0 &&
	    md->md_status.call_state == MODEM_CALL_CONNECTED;
	if (b != '\r' && b != '\n')
		line.text = true;
	if (line.len == sizeof line.buf || (framed && b == 0x7e) ||
	    (!framed && b == '\n' && line.text))
		flush_chunk();
	return 0;
}

int
modem_l_start(tty *tp)
{
	(void)ttstart(tp);
	if (tp == line.tp && line.dev != nullptr && tp->t_outq.c_cc == 0)
		(void)modem_tx_done(line.dev);
	return 0;
}

int
modem_l_modem(tty *tp, int flag)
{
	if (tp == line.tp && line.dev != nullptr)
		(void)modem_call_connect(line.dev, flag != 0);
	return 1;
}

int
modem_l_ioctl(tty *tp, u_long cmd, caddr_t data, int, thread *td)
{
	if (cmd != MODEM_IOC_SET_CARRIER || tp != line.tp)
		return ENOIOCTL;
	if (td == nullptr || suser(td) != 0)
		return EPERM;
	if (line.dev == nullptr)
		return ENXIO;
	const int carrier = *reinterpret_cast<const int *>(data);
	if (carrier != 0 && carrier != 1)
		return EINVAL;
	return modem_call_connect(line.dev, carrier);
}

linesw modem_disc = {modem_l_open, modem_l_close, modem_l_rw, modem_l_rw, modem_l_ioctl,
    modem_l_rint, modem_l_start, modem_l_modem};

} // namespace

void
modem_tty_attach()
{
	if (ldisc_register(MODEMDISC, &modem_disc) < 0)
		kern_log(LOG_ERR, "modem: line discipline %d is taken\n", MODEMDISC);
}

} // namespace kernel
