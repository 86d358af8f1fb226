// The stand-in's ACM modem (see usb_standin_modem.h).

#include "usb_standin_modem.h"

#include "dev/usb/usbcdc.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel::standin {

namespace {

// Plays a USB modem in software: the descriptors here are what the host reads, modem_request
// answers class requests, and modem_data serves the three endpoints. Bytes sent to bulk out
// collect in the modem_script until a carriage return runs them as a command. The command leaves
// its answer in the script's out buffer and a pending flag for the interrupt endpoint, which later
// transfers pick up. modem_script_init must run first, since both handlers reach the script
// through d->ctx.
constexpr uint8_t modem_ddesc[] = {18, UDESC_DEVICE, 0x10, 0x01, UICLASS_CDC, 0, 0, 8, 0x34,
	0x12, 0x03, 0x00, 0x00, 0x01, 0, 0, 0, 1};
// Control interface 0 (ACM, AT commands): header, call management (CM
// over the data interface 1), abstract control (comm feature, line coding,
// break), union; its notification endpoint 0x83. Data interface 1: bulk
// in 0x81, bulk out 0x02.
constexpr uint8_t modem_cdesc[] = {
	9, UDESC_CONFIG, 67, 0, 2, 1, 0, 0x80, 50,
	9, UDESC_INTERFACE, 0, 0, 1, UICLASS_CDC, UISUBCLASS_ABSTRACT_CONTROL_MODEL,
	    UIPROTO_CDC_AT, 0,
	5, UDESC_CS_INTERFACE, 0, 0x10, 0x01,
	5, UDESC_CS_INTERFACE, UDESCSUB_CDC_CM, USB_CDC_CM_DOES_CM | USB_CDC_CM_OVER_DATA, 1,
	4, UDESC_CS_INTERFACE, UDESCSUB_CDC_ACM,
	    USB_CDC_ACM_HAS_FEATURE | USB_CDC_ACM_HAS_LINE | USB_CDC_ACM_HAS_BREAK,
	5, UDESC_CS_INTERFACE, 6, 0, 1,
	7, UDESC_ENDPOINT, 0x83, UE_INTERRUPT, 16, 0, 10,
	9, UDESC_INTERFACE, 1, 0, 2, 0x0a, 0, 0, 0,
	7, UDESC_ENDPOINT, 0x81, UE_BULK, 64, 0, 0,
	7, UDESC_ENDPOINT, 0x02, UE_BULK, 64, 0, 0};
static_assert(sizeof(modem_cdesc) == MODEM_CDESC_LEN);
// Offset of the capabilities byte: 9 + 9 + 5 + 5 bytes precede the abstract-control descriptor,
// and the byte is its fourth, so 28 + 3 = 31. Any descriptor inserted before it moves this offset;
// the assertion below checks the neighbouring subtype byte.
constexpr unsigned MODEM_ACM_CAPS_AT = 31;
static_assert(modem_cdesc[MODEM_ACM_CAPS_AT - 1] == UDESCSUB_CDC_ACM);

constexpr uint8_t MODEM_EP_IN = 0x81, MODEM_EP_OUT = 0x02, MODEM_EP_NOTIFY = 0x83;

void
say(modem_script *m, const char *text)
{
	unsigned n = unsigned(strlen(text));
	// Text that does not fit is cut, so outlen stays within MODEM_OUT_MAX and the subtraction
	// cannot wrap.
	if (n > MODEM_OUT_MAX - m->outlen)
		n = MODEM_OUT_MAX - m->outlen;
	memcpy(m->out + m->outlen, text, n);
	m->outlen += n;
}

void
carrier(modem_script *m, bool on)
{
	// Only one notification can be pending: two changes before the interrupt pipe is read merge
	// into one that reports the latest carrier state.
	m->dcd = on;
	m->notify = true;
	m->notify_len = 2;
}

void
command(scripted_device *d, modem_script *m)
{
	// There is room for the terminator because modem_data stops storing at MODEM_LINE_MAX - 1
	// characters.
	m->line[m->linelen] = '\0';
	printf("usb_standin: modem command \"%s\"\n", m->line);
	// The length test comes first so that bytes left from an earlier command are not examined; an
	// empty line therefore answers ERROR.
	if (m->linelen < 2 || (m->line[0] != 'A' && m->line[0] != 'a') ||
	    (m->line[1] != 'T' && m->line[1] != 't')) {
		say(m, "\r\nERROR\r\n");
	} else if (m->linelen == 2) {
		say(m, "\r\nOK\r\n");
	} else if (m->line[2] == 'D' || m->line[2] == 'd') {
		say(m, "\r\nCONNECT 115200\r\n");
		carrier(m, true);
	} else if (m->line[2] == 'H' || m->line[2] == 'h') {
		// Hanging up queues no text; the host learns of it from the serial state alone.
		carrier(m, false);
	} else if (strcmp(m->line + 2, "+PULL") == 0) {
		// The script is still written after unplug returns, so it must outlive the unplugging.
		unplug(m->bus, d);
	} else if (strcmp(m->line + 2, "+N4") == 0) {
		say(m, "\r\nOK\r\n");
		m->notify = true;
		m->notify_len = 4;
	} else {
		say(m, "\r\nERROR\r\n");
	}
	m->linelen = 0;
}

usbd_status
modem_request(scripted_device *d, usbd_xfer_record *xfer)
{
	auto *m = static_cast<modem_script *>(d->ctx);
	const usb_device_request &r = xfer->request;
	if (r.bmRequestType != UT_WRITE_CLASS_INTERFACE || usb_getw(r.wIndex) != 0)
		return USBD_STALLED;
	uint16_t value = usb_getw(r.wValue);
	auto *data = static_cast<const uint8_t *>(usbd_xfer_dma_kaddr(xfer));
	switch (r.bRequest) {
	case UCDC_SET_LINE_CODING: {
		// The length is checked before the buffer is read as a line state.
		if (xfer->length != sizeof(usb_cdc_line_state))
			return USBD_STALLED;
		auto *ls = reinterpret_cast<const usb_cdc_line_state *>(data);
		m->line_codings++;
		m->rate = usb_getdw(ls->dwDTERate);
		printf("usb_standin: modem line coding %u stop %u parity %u bits %u\n",
		    unsigned(m->rate), ls->bCharFormat, ls->bParityType, ls->bDataBits);
		break;
	}
	case UCDC_SET_CONTROL_LINE_STATE:
		m->control_lines = value;
		printf("usb_standin: modem control lines dtr %d rts %d\n",
		    (value & UCDC_LINE_DTR) != 0, (value & UCDC_LINE_RTS) != 0);
		break;
	case UCDC_SET_COMM_FEATURE:
		if (xfer->length != 2)
			return USBD_STALLED;
		m->comm_features++;
		printf("usb_standin: modem comm feature %u data %#x\n", value,
		    data[0] | data[1] << 8);
		break;
	case UCDC_SEND_BREAK:
		printf("usb_standin: modem break %#x\n", value);
		break;
	default:
		return USBD_STALLED;
	}
	xfer->actlen = xfer->length;
	return USBD_NORMAL_COMPLETION;
}

usbd_status
modem_data(scripted_device *d, usbd_xfer_record *xfer)
{
	auto *m = static_cast<modem_script *>(d->ctx);
	auto *buf = static_cast<uint8_t *>(usbd_xfer_dma_kaddr(xfer));
	switch (xfer->pipe->endpoint->edesc->bEndpointAddress) {
	case MODEM_EP_OUT:
		for (uint32_t i = 0; i < xfer->length; i++) {
			char c = char(buf[i]);
			// A command may span several transfers, as linelen persists between calls. Line feeds
			// and characters beyond the limit are dropped.
			if (c == '\r')
				command(d, m);
			else if (c != '\n' && m->linelen < MODEM_LINE_MAX - 1)
				m->line[m->linelen++] = c;
		}
		xfer->actlen = xfer->length;
		return USBD_NORMAL_COMPLETION;
	case MODEM_EP_IN: {
		if (m->outlen == 0)
			return USBD_IN_PROGRESS;
		// With 100 bytes waiting and a 64-byte transfer, 64 go now and the other 36 move to the
		// front for the next one.
		unsigned n = m->outlen < xfer->length ? m->outlen : xfer->length;
		memcpy(buf, m->out, n);
		memmove(m->out, m->out + n, m->outlen - n);
		m->outlen -= n;
		xfer->actlen = n;
		return USBD_NORMAL_COMPLETION;
	}
	case MODEM_EP_NOTIFY: {
		if (!m->notify)
			return USBD_IN_PROGRESS;
		m->notify = false;
		usb_cdc_notification n{};
		n.bmRequestType = UCDC_NOTIFICATION;
		n.bNotification = UCDC_N_SERIAL_STATE;
		usb_setw(n.wLength, m->notify_len);
		n.data[0] = uint8_t(UCDC_N_SERIAL_DSR | (m->dcd ? UCDC_N_SERIAL_DCD : 0));
		// Ten bytes are offered whatever wLength claims, so after AT+N4 the header says 4 while
		// two data bytes follow.
		unsigned len = 8 + 2;
		if (len > xfer->length)
			len = xfer->length;
		memcpy(buf, &n, len);
		xfer->actlen = len;
		return USBD_NORMAL_COMPLETION;
	}
	default:
		return USBD_STALLED;
	}
}

const scripted_ops modem_ops = {modem_request, modem_data};

} // namespace

void
modem_script_init(scripted_device *d, modem_script *m, uint8_t acm_caps, standin_bus *sb)
{
	memset(m, 0, sizeof(*m));
	// Each modem gets its own copy, so the capabilities can differ between modems. The device
	// keeps pointers into m, which must live as long as d uses them.
	memcpy(m->cdesc, modem_cdesc, sizeof(m->cdesc));
	m->cdesc[MODEM_ACM_CAPS_AT] = acm_caps;
	d->ddesc = modem_ddesc;
	d->ddesc_len = sizeof(modem_ddesc);
	d->cdesc = m->cdesc;
	d->cdesc_len = sizeof(m->cdesc);
	d->ops = &modem_ops;
	d->ctx = m;
	m->bus = sb;
}

} // namespace kernel::standin
