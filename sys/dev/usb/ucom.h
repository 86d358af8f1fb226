#pragma once
// A USB device's bulk-in and bulk-out pipes as a terminal: the port state
// sits first in its driver's state, and the driver's operations shape the
// requests the device wants. Everything runs under Giant.

#include "dev/usb/usbdi.h"
#include "sys/termios.h"
#include "sys/tty.h"

namespace kernel {

// Any slot may be empty.
struct ucom_callback_table {
	void (*ucom_get_status)(void *parent, int portno, uint8_t *lsr, uint8_t *msr);
	void (*ucom_set)(void *parent, int portno, int which, int onoff);
	int (*ucom_param)(void *parent, int portno, termios *t);
	int (*ucom_ioctl)(void *parent, int portno, u_long cmd, caddr_t data, int flag,
	    thread *td);
	int (*ucom_open)(void *parent, int portno);
	void (*ucom_close)(void *parent, int portno);
	void (*ucom_read)(void *parent, int portno, uint8_t **data, uint32_t *count);
	void (*ucom_write)(void *parent, int portno, uint8_t *to, const uint8_t *from,
	    uint32_t *count);
};

// Which line ucom_set changes.
enum : int { UCOM_SET_DTR = 1, UCOM_SET_RTS = 2, UCOM_SET_BREAK = 3 };
// sc_state
enum : int { UCS_RXSTOP = 0x1, UCS_OFLUSH = 0x2, UCS_RTS_IFLOW = 0x8 };
// sc_mcr
enum : uint8_t { UMCR_DTR = 0x01, UMCR_RTS = 0x02 };
// sc_msr, as the terminal layer's modem bits.
enum : uint8_t { UMSR_CTS = 0x10, UMSR_DCD = 0x20, UMSR_RI = 0x40, UMSR_DSR = 0x80 };

struct ucom_port_state {
	device_t sc_dev;
	usbd_device_record *sc_udev;
	usbd_interface_record *sc_iface;
	int sc_bulkin_no;
	usbd_pipe_record *sc_bulkin_pipe;
	usbd_xfer_record *sc_ixfer;
	uint8_t *sc_ibuf;		// sc_ixfer's DMA buffer, while open
	int sc_ibufsize;
	int sc_ibufsizepad;
	int sc_bulkout_no;
	usbd_pipe_record *sc_bulkout_pipe;
	usbd_xfer_record *sc_oxfer;
	uint8_t *sc_obuf;		// sc_oxfer's DMA buffer, while open
	int sc_obufsize;
	int sc_opkthdrlen;
	const ucom_callback_table *sc_callback;
	void *sc_parent;
	int sc_portno;
	tty *sc_tty;
	int sc_state;
	int sc_isopen;
	uint8_t sc_lsr;
	uint8_t sc_msr;
	uint8_t sc_mcr;
	uint8_t sc_dying;
};

// Ports whose modem the router's modem interface owns, by unit.
extern u_int ucom_open_bitmap;
constexpr int UCOM_MAX_OWNED_UNITS = 32;
bool ucom_owned(int unit);

// The modem interface registers these when it comes up; until then no
// port is owned and every port is an ordinary terminal.
struct ucom_modem_hooks {
	int (*umodem_ifd_add)(int unit, void *modem_state);
	int (*umodem_ifd_delete)(int unit);
	int (*umodem_readcb)(int unit, const uint8_t *data, uint8_t count);
	int (*umodem_tx_done)(int unit);
	int (*umodem_call_connect)(int unit, int carrier);
};
extern const ucom_modem_hooks *ucom_modem;

int ucom_attach(ucom_port_state *sc);
int ucom_detach(ucom_port_state *sc);
// New line or modem status from the device; from thread context.
void ucom_status_change(ucom_port_state *sc);

} // namespace kernel
