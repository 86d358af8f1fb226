// The USB modem as the modem device's transport: the CDC modem's serial
// port (port 0 only) is handed to "umd0" at attach; its received bytes,
// drained output and carrier go to the modem device, which writes through
// the terminal's own write entry, opening the terminal on its first write
// with the carrier line ignored (the modem device follows carrier itself).

#include "netwan/modem/modem.h"
#include "netwan/modem/modem_hooks.h"

#include "dev/usb/ucom.h"
#include "net/if_var.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/libkern.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/uio.h"

namespace kernel {

// Joins USB serial port 0 to the modem device in both directions. The hook table published by
// modem_usb_attach lets the serial layer add and delete the device and pass in received bytes,
// finished output and carrier changes, while umodem_methods lets the modem write to and close the
// port's terminal. While a port is owned, the terminal switch's open entry is replaced and the
// original kept in saved_ucom_open. That pointer, the count and ucom_open_bitmap describe one
// state and have to change together.
uint8_t ucom_open_refcnt;
d_open_t *saved_ucom_open;

namespace {

constexpr uint32_t CLOCAL_FLAG = 0x8000;
constexpr int UMODEM_IO_FLAG = 0x80;

int umodem_write(ifd *d, const uint8_t *bytes, uint16_t count, uint16_t *accepted);
int umodem_close(ifd *d);

const modem_methods umodem_methods = {umodem_write, umodem_close};

ucom_port_state *
port_of(ifd *d)
{
	modem_ifd *md = modem_of(d);
	// Null for a device that is no modem, and also once modem_ifd_delete has cleared the
	// transport.
	return md != nullptr ? static_cast<ucom_port_state *>(md->md_transport) : nullptr;
}

cdev *
terminal_of(ucom_port_state *sc)
{
	return sc != nullptr && sc->sc_tty != nullptr ? sc->sc_tty->t_mdev : nullptr;
}

// The port's terminal and its device switch (referenced: the caller
// releases it) for the transport operation fn, each missing link logged
// (nodev the message for a missing terminal); null when one is missing.
cdevsw *
terminal_switch(ifd *d, const char *fn, const char *nodev, ucom_port_state **scp, cdev **devp)
{
	ucom_port_state *sc = port_of(d);
	if (sc == nullptr) {
		kern_log(LOG_CRIT, "%s: called with NULL softc, ifd (%s)\n", fn, d->ifd_name);
		return nullptr;
	}
	cdev *dev = terminal_of(sc);
	if (dev == nullptr) {
		kern_log(LOG_CRIT, nodev, fn, d->ifd_name);
		return nullptr;
	}
	// From here on the caller owes a dev_relthread, but only if a switch is returned; the failure
	// paths hold no reference.
	cdevsw *csw = dev_refthread(dev);
	if (csw == nullptr) {
		kern_log(LOG_CRIT, "%s: called with NULL cdevsw ptr, ifd (%s)\n", fn, d->ifd_name);
		return nullptr;
	}
	*scp = sc;
	*devp = dev;
	return csw;
}

ifd *
umodem_get_ifd_from_port(int port)
{
	if (port != 0) {
		kern_log(LOG_CRIT, "%s: bad port=%u\n", __func__, unsigned(port));
		return nullptr;
	}
	char name[16];
	const int n = snprintf(name, sizeof name, "umd%d", port);
	ifd *d = ifd_find(name, n);
	// Finding the name is not enough: the device must also pass modem_of.
	return modem_of(d) != nullptr ? d : nullptr;
}

int
umodem_write(ifd *d, const uint8_t *bytes, uint16_t count, uint16_t *accepted)
{
	*accepted = 0;
	ucom_port_state *sc = nullptr;
	cdev *dev = nullptr;
	cdevsw *csw = terminal_switch(d, __func__, "%s: called with sc->dev = NULL, ifd (%s)\n",
	    &sc, &dev);
	if (csw == nullptr)
		return EINVAL;
	modem_ifd *md = modem_of(d);
	// A negative port number counts as 0, because the value is used as a shift count below.
	const int unit = sc->sc_portno < 0 ? 0 : sc->sc_portno;
	int e = 0;
	if (!md->md_dev_opened) {
		// While the port's bit is clear this returns success with nothing accepted, so the caller
		// still has all its bytes.
		if (!(ucom_open_bitmap & (1u << unit))) {
			dev_relthread(dev);
			return 0;
		}
		if (saved_ucom_open == nullptr) {
			dev_relthread(dev);
			kern_log(LOG_CRIT, "%s: NULL saved d_open; ifd (%s)\n", __func__, d->ifd_name);
			return ENXIO;
		}
		// Giant is held across both the flag changes and the open.
		mtx_guard g(&Giant);
		// Set in the initial settings for both directions as well as the current ones, since a
		// first open of a terminal reloads the current settings from the initial ones.
		sc->sc_tty->t_cflag |= CLOCAL_FLAG;
		sc->sc_tty->t_init_in.c_cflag |= CLOCAL_FLAG;
		sc->sc_tty->t_init_out.c_cflag |= CLOCAL_FLAG;
		e = saved_ucom_open(dev, FWRITE, 0x2000, curthread);
		// Marked only on success, so a failed open is tried again on the next write.
		if (e == 0)
			md->md_dev_opened = 1;
	}
	if (e == 0) {
		// One write is cut to the port's output buffer: 500 bytes with a 256-byte buffer send at
		// most 256. The caller learns the rest was not taken from *accepted.
		const uint16_t n = sc->sc_obufsize > 0 && count > sc->sc_obufsize ?
		    uint16_t(sc->sc_obufsize) : count;
		iovec iov = {const_cast<uint8_t *>(bytes), n};
		uio u = kernel_uio(&iov, 1, 0, int(n), UIO_WRITE, curthread);
		e = csw->d_write(dev, &u, UMODEM_IO_FLAG);
		// The count excludes what the terminal left over: 256 offered with 56 remaining reports
		// 200. After an error it stays 0.
		if (e == 0)
			*accepted = uint16_t(n - u.uio_resid);
	}
	dev_relthread(dev);
	return e;
}

int
umodem_close(ifd *d)
{
	ucom_port_state *sc = nullptr;
	cdev *dev = nullptr;
	cdevsw *csw = terminal_switch(d, __func__, "%s: called with NULL device ptr, ifd (%s)\n",
	    &sc, &dev);
	if (csw == nullptr)
		return EINVAL;
	const int e = csw->d_close(dev, FWRITE, 0x2000, curthread);
	dev_relthread(dev);
	return e;
}

int
ucom_nonumodem_open(cdev *dev, int oflags, int devtype, thread *td)
{
	// Stands in as the switch's open entry while a port is owned and passes the call on to the
	// saved one.
	return saved_ucom_open != nullptr ? saved_ucom_open(dev, oflags, devtype, td) : ENXIO;
}

int
umodem_ifd_add(int port, void *context)
{
	auto *sc = static_cast<ucom_port_state *>(context);
	if (sc == nullptr) {
		kern_log(LOG_CRIT, "%s: called with softc = NULL, port=%u\n", __func__,
		    unsigned(port));
		return EINVAL;
	}
	// Everything the port needs is checked before the device exists, so a
	// refusal leaves nothing behind.
	cdev *dev = terminal_of(sc);
	if (dev == nullptr) {
		kern_log(LOG_CRIT, "%s: called with sc->dev = NULL, port=%u\n", __func__,
		    unsigned(port));
		return EINVAL;
	}
	// The reference is kept until the open entry has been replaced, so the switch stays valid
	// throughout.
	cdevsw *csw = dev_refthread(dev);
	if (csw == nullptr) {
		kern_log(LOG_CRIT, "%s: called with NULL cdevsw ptr, port %d\n", __func__, port);
		return EINVAL;
	}
	if (int e = modem_ifd_add(MODEM_PORTTYPE, uint32_t(port), sc, &umodem_methods)) {
		dev_relthread(dev);
		return e;
	}
	// Only the first port saves the entry. Saving again would store ucom_nonumodem_open as its own
	// target, and an open would then call itself without end.
	if (ucom_open_refcnt == 0) {
		saved_ucom_open = csw->d_open;
		csw->d_open = ucom_nonumodem_open;
	}
	// umodem_write tests this bit before it opens the terminal for the first time.
	ucom_open_bitmap |= 1u << port;
	ucom_open_refcnt++;
	dev_relthread(dev);
	return 0;
}

int
umodem_ifd_delete(int port)
{
	ifd *d = port == 0 ? umodem_get_ifd_from_port(port) : nullptr;
	if (d == nullptr) {
		kern_log(LOG_CRIT, "%s: delete attempted with bad port number %u\n", __func__,
		    unsigned(port));
		return EINVAL;
	}
	// Fetched before the deletion, which clears the transport pointer that port_of reads.
	ucom_port_state *sc = port_of(d);
	modem_ifd *md = modem_of(d);
	modem_ifd_delete(d);
	md->md_dev_opened = 0;
	if (sc == nullptr) {
		kern_log(LOG_CRIT, "%s: called with NULL softc, ifd (%s)\n", __func__, d->ifd_name);
		return EINVAL;
	}
	cdev *dev = terminal_of(sc);
	if (dev == nullptr) {
		kern_log(LOG_CRIT, "%s: called with NULL device ptr, ifd (%s), port=%u\n", __func__,
		    d->ifd_name, unsigned(port));
		return EINVAL;
	}
	cdevsw *csw = dev_refthread(dev);
	if (csw == nullptr) {
		kern_log(LOG_CRIT, "%s: called with NULL cdevsw ptr, ifd (%s)\n", __func__,
		    d->ifd_name);
		return EINVAL;
	}
	// The bit is tested first so that the count drops once per owned port and cannot wrap below
	// zero.
	if (ucom_open_bitmap & (1u << port)) {
		ucom_open_bitmap &= ~(1u << port);
		ucom_open_refcnt--;
	}
	// The original open entry goes back only when no owned port is left.
	if (ucom_open_refcnt == 0 && saved_ucom_open != nullptr) {
		csw->d_open = saved_ucom_open;
		saved_ucom_open = nullptr;
	}
	dev_relthread(dev);
	return 0;
}

int
umodem_tx_done(int port)
{
	ifd *d = umodem_get_ifd_from_port(port);
	if (d == nullptr) {
		kern_log(LOG_CRIT, "%s: called with bad port number %u\n", __func__, unsigned(port));
		return EINVAL;
	}
	return modem_tx_done(d);
}

int
umodem_readcb(int port, const uint8_t *bytes, uint8_t count)
{
	ifd *d = umodem_get_ifd_from_port(port);
	if (d == nullptr) {
		kern_log(LOG_CRIT, "%s: pkts received on bad port number %u\n", __func__,
		    unsigned(port));
		return EINVAL;
	}
	// The count is 8 bits wide, so one call carries at most 255 bytes.
	return modem_input(d, bytes, count);
}

int
umodem_call_connect(int port, int carrier)
{
	ifd *d = umodem_get_ifd_from_port(port);
	if (d == nullptr) {
		kern_log(LOG_CRIT, "%s: ifd not found for the port=%u\n", __func__, unsigned(port));
		return EINVAL;
	}
	return modem_call_connect(d, carrier);
}

// Filled in by position, so the order must match the members of ucom_modem_hooks.
const ucom_modem_hooks umodem_hooks = {umodem_ifd_add, umodem_ifd_delete, umodem_readcb,
    umodem_tx_done, umodem_call_connect};

} // namespace

void
modem_usb_attach()
{
	// The table has static storage, so the pointer stays valid after this returns.
	ucom_modem = &umodem_hooks;
}

} // namespace kernel
