// The USB modem driver: the control interface of a communication-class
// modem with the abstract control model, its data interface claimed and
// presented as a serial port; line coding, control lines and break go out
// as class requests, serial-state notifications come back as carrier.

#include "dev/usb/ucom.h"
#include "dev/usb/usb_desc.h"
#include "dev/usb/usbcdc.h"
#include "sys/bus_if.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "sys/taskqueue.h"
#include "sys/timepps.h"

namespace kernel {

namespace {

// Each device has one umodem_softc, whose embedded ucom_port_state is handed to ucom_attach with
// umodem_callback as the way back in. Attaching claims the data interface and looks up the bulk
// endpoints for the port, while class requests keep going to the control interface. Opening the
// port starts an interrupt pipe; umodem_intr turns its notifications into cached status bits and
// queues a task, and the task tells the serial layer, which can read the bits through
// umodem_get_status. Closing or detaching takes the pipe down again.
constexpr int UMODEM_IBUFSIZE = 64;
constexpr int UMODEM_OBUFSIZE = 256;
constexpr int UCOM_UNK_PORTNO = -1;
// It equals neither 0 nor 1, so the first UCOM_SET_DTR differs from the stored value and sends a
// request even when it turns DTR off.
constexpr uint8_t UMODEM_DTR_UNKNOWN = 0xff;
constexpr int UMODEM_PROBE_PRODUCT = -20, UMODEM_PROBE_CLASS = -100;
// The terminal ioctls of the call-management flag.
constexpr u_long USB_GET_CM_OVER_DATA = 0x40045582, USB_SET_CM_OVER_DATA = 0x80045583;

struct umodem_softc {
	ucom_port_state sc_ucom;	// first: the serial port's parent is us
	device_t sc_dev;
	usbd_device_record *sc_udev;
	usbd_interface_record *sc_ctl_iface;
	int sc_ctl_iface_no;
	int sc_data_iface_no;
	usbd_interface_record *sc_data_iface;
	int sc_cm_cap;
	int sc_acm_cap;
	int sc_cm_over_data;
	// The coding the modem last accepted; umodem_set_line_coding compares against it to skip
	// requests that change nothing.
	usb_cdc_line_state sc_line_state;
	uint8_t sc_dtr;
	uint8_t sc_rts;
	uint8_t sc_lsr;
	uint8_t sc_msr;
	int sc_ctl_notify;		// endpoint address, -1 none
	usbd_pipe_record *sc_notify_pipe;
	usb_cdc_notification sc_notify_buf;
	task sc_task;
};

struct umodem_product {
	uint16_t vendor;
	uint16_t product;
	int interface;
};

constexpr umodem_product umodem_products[] = {
	{0x0482, 0x0203, 0},
	{0, 0, 0},
};

// The first class-specific interface descriptor of that subtype in the
// configuration, when it holds its capabilities (4 bytes).
const uint8_t *
umodem_get_desc(usbd_device_record *dev, uint8_t type, uint8_t subtype)
{
	const usb_descriptor *d = usb_find_desc(dev, type, subtype);
	if (d == nullptr || d->bLength < 4)
		return nullptr;
	return reinterpret_cast<const uint8_t *>(d);
}

// A missing or short descriptor counts as no capabilities at all, which makes umodem_match turn
// the interface down.
void
umodem_get_caps(usbd_device_record *dev, int *cm, int *acm)
{
	const uint8_t *c = umodem_get_desc(dev, UDESC_CS_INTERFACE, UDESCSUB_CDC_CM);
	const uint8_t *a = umodem_get_desc(dev, UDESC_CS_INTERFACE, UDESCSUB_CDC_ACM);
	*cm = c != nullptr ? c[3] : 0;
	*acm = a != nullptr ? a[3] : 0;
}

int
umodem_match(device_t self)
{
	auto *uaa = static_cast<usbd_attach_args_record *>(device_get_ivars(self));
	if (uaa == nullptr || uaa->iface == nullptr)
		return ENXIO;
	const usb_interface_descriptor *id = uaa->iface->idesc;
	int ret = ENXIO;
	for (const umodem_product *p = umodem_products; p->vendor != 0; p++)
		if (p->vendor == uaa->vendor && p->product == uaa->product &&
		    p->interface == id->bInterfaceNumber)
			ret = UMODEM_PROBE_PRODUCT;
	// Class codes count only when no product row matched, so they can't lower -20 to the weaker
	// -100.
	if (ret == ENXIO && id->bInterfaceClass == UICLASS_CDC &&
	    id->bInterfaceSubClass == UISUBCLASS_ABSTRACT_CONTROL_MODEL &&
	    id->bInterfaceProtocol == UIPROTO_CDC_AT)
		ret = UMODEM_PROBE_CLASS;
	if (ret == ENXIO)
		return ENXIO;
	int cm, acm;
	umodem_get_caps(uaa->device, &cm, &acm);
	// A product match doesn't excuse the device from this test: a modem lacking any one of the
	// three bits is refused.
	if (!(cm & USB_CDC_CM_DOES_CM) || !(cm & USB_CDC_CM_OVER_DATA) ||
	    !(acm & USB_CDC_ACM_HAS_LINE))
		return ENXIO;
	return ret;
}

// Requests are addressed to the control interface, whichever feature they concern. The data buffer
// must hold length bytes; requests without data pass 0 and null.
usbd_status
umodem_class_request(umodem_softc *sc, uint8_t request, uint16_t value, uint16_t length,
    void *data)
{
	usb_device_request req;
	usb_request(&req, UT_WRITE_CLASS_INTERFACE, request, value,
	    uint16_t(sc->sc_ctl_iface_no), length);
	return usbd_do_request(sc->sc_udev, &req, data);
}

void
umodem_notify(void *arg, int)
{
	auto *sc = static_cast<umodem_softc *>(arg);
	// The port may have started to die between the enqueue and this run.
	if (!sc->sc_ucom.sc_dying)
		ucom_status_change(&sc->sc_ucom);
}

void
umodem_intr(usbd_xfer_record *, void *priv, usbd_status status)
{
	auto *sc = static_cast<umodem_softc *>(priv);
	const char *name = device_get_nameunit(sc->sc_dev);
	if (sc->sc_ucom.sc_dying)
		return;
	if (status != USBD_NORMAL_COMPLETION) {
		// Tearing down the pipe ends its pending transfer this way, so it is no news worth
		// printing.
		if (status == USBD_NOT_STARTED || status == USBD_CANCELLED)
			return;
		printf("%s: abnormal status: %s\n", name, usbd_errstr(status));
		return;
	}
	const usb_cdc_notification &n = sc->sc_notify_buf;
	if (n.bmRequestType != UCDC_NOTIFICATION || n.bNotification != UCDC_N_SERIAL_STATE)
		return;
	// A serial-state notification carries a two-byte bitmap; the three signals used here sit in
	// its low byte, data[0].
	if (usb_getw(n.wLength) != 2) {
		printf("%s: Invalid notification length! (%d)\n", name, usb_getw(n.wLength));
		return;
	}
	// Starting from zero means a signal absent from the bitmap has dropped: with the DCD bit
	// alone, DSR and RI are cleared.
	uint8_t msr = 0;
	if (n.data[0] & UCDC_N_SERIAL_DCD)
		msr |= UMSR_DCD;
	if (n.data[0] & UCDC_N_SERIAL_DSR)
		msr |= UMSR_DSR;
	if (n.data[0] & UCDC_N_SERIAL_RI)
		msr |= UMSR_RI;
	sc->sc_msr = msr;
	sc->sc_lsr = 0;
	(void)taskqueue_enqueue(taskqueue_swi_giant, &sc->sc_task);
}

void
umodem_get_status(void *parent, int, uint8_t *lsr, uint8_t *msr)
{
	auto *sc = static_cast<umodem_softc *>(parent);
	// The answer is the cached state from the last notification, not a query to the modem; either
	// pointer may be null.
	if (lsr != nullptr)
		*lsr = sc->sc_lsr;
	if (msr != nullptr)
		*msr = sc->sc_msr;
}

void
umodem_set_line_state(umodem_softc *sc)
{
	// One request carries both signals, so changing either resends both. Comparing DTR with 1
	// makes the unknown value 0xff go out as off.
	uint16_t ls = uint16_t((sc->sc_dtr == 1 ? UCDC_LINE_DTR : 0) |
	    (sc->sc_rts ? UCDC_LINE_RTS : 0));
	(void)umodem_class_request(sc, UCDC_SET_CONTROL_LINE_STATE, ls, 0, nullptr);
}

void
umodem_set(void *parent, int, int which, int onoff)
{
	auto *sc = static_cast<umodem_softc *>(parent);
	uint8_t on = onoff != 0;
	switch (which) {
	case UCOM_SET_DTR:
		if (sc->sc_dtr != on) {
			sc->sc_dtr = on;
			umodem_set_line_state(sc);
		}
		break;
	case UCOM_SET_RTS:
		// sc_rts starts at 0, so turning RTS off first sends nothing, unlike DTR.
		if (sc->sc_rts != on) {
			sc->sc_rts = on;
			umodem_set_line_state(sc);
		}
		break;
	case UCOM_SET_BREAK:
		// No break state is kept, so repeated calls each send a request, provided the modem
		// announced break support.
		if (sc->sc_acm_cap & USB_CDC_ACM_HAS_BREAK)
			(void)umodem_class_request(sc, UCDC_SEND_BREAK,
			    on ? UCDC_BREAK_ON : UCDC_BREAK_OFF, 0, nullptr);
		break;
	}
}

usbd_status
umodem_set_line_coding(umodem_softc *sc, usb_cdc_line_state *state)
{
	if (memcmp(state, &sc->sc_line_state, sizeof(*state)) == 0)
		return USBD_NORMAL_COMPLETION;
	usbd_status err = umodem_class_request(sc, UCDC_SET_LINE_CODING, 0, sizeof(*state),
	    state);
	// A refused coding isn't remembered, so asking for it again sends the request again.
	if (err == USBD_NORMAL_COMPLETION)
		sc->sc_line_state = *state;
	return err;
}

int
umodem_param(void *parent, int, termios *t)
{
	auto *sc = static_cast<umodem_softc *>(parent);
	usb_cdc_line_state ls;
	usb_setdw(ls.dwDTERate, t->c_ospeed);
	ls.bCharFormat = (t->c_cflag & CSTOPB) ? UCDC_STOP_BIT_2 : UCDC_STOP_BIT_1;
	// PARODD matters only with PARENB: both give odd parity, PARENB alone gives even, and PARODD
	// alone gives none.
	ls.bParityType = !(t->c_cflag & PARENB) ? UCDC_PARITY_NONE :
	    (t->c_cflag & PARODD) ? UCDC_PARITY_ODD : UCDC_PARITY_EVEN;
	switch (t->c_cflag & CSIZE) {
	case CS5:
		ls.bDataBits = 5;
		break;
	case CS6:
		ls.bDataBits = 6;
		break;
	case CS7:
		ls.bDataBits = 7;
		break;
	default:
		ls.bDataBits = 8;
		break;
	}
	return umodem_set_line_coding(sc, &ls) == USBD_NORMAL_COMPLETION ? 0 : ENOTTY;
}

int
umodem_ioctl(void *parent, int, u_long cmd, caddr_t data, int, thread *)
{
	auto *sc = static_cast<umodem_softc *>(parent);
	if (sc->sc_ucom.sc_dying)
		return EIO;
	switch (cmd) {
	case USB_GET_CM_OVER_DATA:
		*reinterpret_cast<int *>(data) = sc->sc_cm_over_data;
		return 0;
	case USB_SET_CM_OVER_DATA:
		return 0;
	default:
		return ENOIOCTL;	// the terminal layer's, or ENOTTY
	}
}

void
umodem_close_notify(umodem_softc *sc)
{
	// The null pipe makes a second call do nothing, as when detach follows a close.
	if (sc->sc_notify_pipe == nullptr)
		return;
	const char *name = device_get_nameunit(sc->sc_dev);
	// Pending transfers are aborted before the close. Errors are only printed and the pointer is
	// cleared anyway, so a later open can set up a new pipe.
	usbd_status err = usbd_abort_pipe(sc->sc_notify_pipe);
	if (err != USBD_NORMAL_COMPLETION)
		printf("%s: abort notify pipe failed: %s\n", name, usbd_errstr(err));
	err = usbd_close_pipe(sc->sc_notify_pipe);
	if (err != USBD_NORMAL_COMPLETION)
		printf("%s: close notify pipe failed: %s\n", name, usbd_errstr(err));
	sc->sc_notify_pipe = nullptr;
}

int
umodem_open(void *parent, int)
{
	auto *sc = static_cast<umodem_softc *>(parent);
	// A modem without a notify endpoint still opens, just without status changes, and an open pipe
	// is kept rather than replaced and lost.
	if (sc->sc_ctl_notify == -1 || sc->sc_notify_pipe != nullptr)
		return 0;
	usbd_status err = usbd_open_pipe_intr(sc->sc_ctl_iface, uint8_t(sc->sc_ctl_notify),
	    USBD_SHORT_XFER_OK, &sc->sc_notify_pipe, sc, &sc->sc_notify_buf,
	    sizeof(sc->sc_notify_buf), umodem_intr, USBD_DEFAULT_INTERVAL);
	if (err != USBD_NORMAL_COMPLETION) {
		sc->sc_notify_pipe = nullptr;
		return EIO;
	}
	return 0;
}

void
umodem_close(void *parent, int)
{
	umodem_close_notify(static_cast<umodem_softc *>(parent));
}

constexpr ucom_callback_table umodem_callback = {
	umodem_get_status, umodem_set, umodem_param, umodem_ioctl, umodem_open, umodem_close,
	nullptr, nullptr,
};

// Steps 2 to 5 of attaching: the data interface and its endpoints, and
// the call-management mode. False with the reason printed.
bool
umodem_attach_data(umodem_softc *sc, usbd_attach_args_record *uaa, const char *name)
{
	ucom_port_state *ucom = &sc->sc_ucom;
	const uint8_t *cmd = umodem_get_desc(sc->sc_udev, UDESC_CS_INTERFACE, UDESCSUB_CDC_CM);
	// umodem_get_desc vouches for four bytes only, and the data interface number is the fifth, so
	// the length byte must be at least 5.
	if (cmd == nullptr || cmd[0] < 5) {
		printf("%s: no CM descriptor\n", name);
		return false;
	}
	sc->sc_data_iface_no = cmd[4];
	printf("%s: data interface %d, has %sCM over data, has %sbreak\n", name,
	    sc->sc_data_iface_no, (sc->sc_cm_cap & USB_CDC_CM_OVER_DATA) ? "" : "no ",
	    (sc->sc_acm_cap & USB_CDC_ACM_HAS_BREAK) ? "" : "no ");
	for (int i = 0; i < uaa->nifaces && sc->sc_data_iface == nullptr; i++)
		if (uaa->ifaces[i] != nullptr &&
		    uaa->ifaces[i]->idesc->bInterfaceNumber == sc->sc_data_iface_no) {
			sc->sc_data_iface = uaa->ifaces[i];
			// Clearing the slot takes the interface out of the attach arguments, marking it as
			// claimed.
			uaa->ifaces[i] = nullptr;
		}
	if (sc->sc_data_iface == nullptr) {
		printf("%s: no data interface\n", name);
		return false;
	}
	ucom->sc_bulkin_no = ucom->sc_bulkout_no = -1;
	usbd_interface_record *di = sc->sc_data_iface;
	for (int i = 0; i < di->idesc->bNumEndpoints; i++) {
		const usb_endpoint_descriptor *ed = di->endpoints[i].edesc;
		if (ed == nullptr) {
			printf("%s: no endpoint descriptor for %d\n", name, i);
			return false;
		}
		if ((ed->bmAttributes & UE_XFERTYPE) != UE_BULK)
			continue;
		// With several bulk endpoints in one direction the last one wins.
		if (ed->bEndpointAddress & UE_DIR_IN)
			ucom->sc_bulkin_no = ed->bEndpointAddress;
		else
			ucom->sc_bulkout_no = ed->bEndpointAddress;
	}
	if (ucom->sc_bulkin_no == -1) {
		printf("%s: Could not find data bulk in\n", name);
		return false;
	}
	if (ucom->sc_bulkout_no == -1) {
		printf("%s: Could not find data bulk out\n", name);
		return false;
	}
	// The quirk sets the mode without asking the modem. Otherwise the capability is needed, and
	// where comm features are supported too, the multiplexed mode has to be accepted or attaching
	// fails.
	if (*sc->sc_udev->quirks & UQ_ASSUME_CM_OVER_DATA) {
		sc->sc_cm_over_data = 1;
	} else if (sc->sc_cm_cap & USB_CDC_CM_OVER_DATA) {
		if (sc->sc_acm_cap & USB_CDC_ACM_HAS_FEATURE) {
			uint8_t mode[2];
			usb_setw(mode, UCDC_DATA_MULTIPLEXED);
			if (umodem_class_request(sc, UCDC_SET_COMM_FEATURE, UCDC_ABSTRACT_STATE,
			    sizeof(mode), mode) != USBD_NORMAL_COMPLETION) {
				printf("%s: could not set data multiplex mode\n", name);
				return false;
			}
		}
		sc->sc_cm_over_data = 1;
	}
	return true;
}

int
umodem_attach(device_t self)
{
	auto *sc = static_cast<umodem_softc *>(device_get_softc(self));
	auto *uaa = static_cast<usbd_attach_args_record *>(device_get_ivars(self));
	ucom_port_state *ucom = &sc->sc_ucom;
	const char *name = device_get_nameunit(self);
	char *devinfo = static_cast<char *>(malloc(USBD_DEVINFO_LEN, M_USBDEV, M_WAITOK));
	usbd_devinfo(uaa->device, 0, devinfo);
	sc->sc_dev = self;
	sc->sc_udev = uaa->device;
	ucom->sc_dev = self;
	ucom->sc_udev = uaa->device;
	sc->sc_ctl_iface = uaa->iface;
	const usb_interface_descriptor *id = uaa->iface->idesc;
	device_set_desc_copy(self, devinfo);
	printf("%s: %s, iclass %d/%d\n", name, devinfo, id->bInterfaceClass,
	    id->bInterfaceSubClass);
	free(devinfo, M_USBDEV);
	// umodem_attach_data relies on this number and on the capabilities: its feature request goes
	// to this interface.
	sc->sc_ctl_iface_no = id->bInterfaceNumber;
	umodem_get_caps(sc->sc_udev, &sc->sc_cm_cap, &sc->sc_acm_cap);
	if (!umodem_attach_data(sc, uaa, name)) {
		ucom->sc_dying = 1;
		return ENXIO;
	}
	sc->sc_ctl_notify = -1;
	for (int i = 0; i < id->bNumEndpoints; i++) {
		const usb_endpoint_descriptor *ed = sc->sc_ctl_iface->endpoints[i].edesc;
		if (ed != nullptr && (ed->bEndpointAddress & UE_DIR_IN) &&
		    (ed->bmAttributes & UE_XFERTYPE) == UE_INTERRUPT) {
			printf("%s: status change notification available\n", name);
			sc->sc_ctl_notify = ed->bEndpointAddress;
		}
	}
	sc->sc_dtr = UMODEM_DTR_UNKNOWN;
	sc->sc_rts = 0;
	ucom->sc_iface = sc->sc_data_iface;
	ucom->sc_parent = sc;
	ucom->sc_portno = UCOM_UNK_PORTNO;
	ucom->sc_ibufsize = UMODEM_IBUFSIZE;
	ucom->sc_ibufsizepad = UMODEM_IBUFSIZE;
	ucom->sc_obufsize = UMODEM_OBUFSIZE;
	ucom->sc_opkthdrlen = 0;
	// The callbacks and the task have to be ready before ucom_attach, because an open can then
	// reach umodem_open and start notifications that queue the task.
	ucom->sc_callback = &umodem_callback;
	TASK_INIT(&sc->sc_task, 0, umodem_notify, sc);
	(void)ucom_attach(ucom);
	if (ucom_modem != nullptr)
		(void)ucom_modem->umodem_ifd_add(device_get_unit(self), sc);
	return 0;
}

int
umodem_detach(device_t self)
{
	auto *sc = static_cast<umodem_softc *>(device_get_softc(self));
	// The order matters: closing the pipe stops new notifications, sc_dying turns a queued task
	// into a no-op, and the drain waits for it before the port is detached.
	umodem_close_notify(sc);
	sc->sc_ucom.sc_dying = 1;
	taskqueue_drain(taskqueue_swi_giant, &sc->sc_task);
	if (ucom_modem != nullptr)
		(void)ucom_modem->umodem_ifd_delete(device_get_unit(self));
	return ucom_detach(&sc->sc_ucom);
}

kobj_method umodem_methods[] = {
	KOBJMETHOD(device_probe, umodem_match),
	KOBJMETHOD(device_attach, umodem_attach),
	KOBJMETHOD(device_detach, umodem_detach),
	KOBJMETHOD_END,
};

devclass_t ucom_devclass;

} // namespace

// Devices appear as ucom0 and so on, and the bus allocates each softc with the size given here.
constinit driver_t umodem_driver = {"ucom", umodem_methods, sizeof(umodem_softc), nullptr, 0,
    nullptr};

} // namespace kernel

DRIVER_MODULE(ucom, uhub, ::kernel::umodem_driver, ::kernel::ucom_devclass, nullptr, nullptr);
