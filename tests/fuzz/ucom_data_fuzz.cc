// Fuzz target for the USB serial port's data path as the modem's bytes
// land: the stand-in's ACM modem on a root port of the tree, its port
// opened as a terminal (raw, or with the line discipline's processing when
// the first byte's bit 0 asks), then each transfer the modem's pipes wait
// with takes from the input a status byte (good, stall, error, or nothing
// to say yet) and for what the modem sends (data in, serial-state
// notifications) a length and the bytes; the port writes the input's
// next bytes now and then. Then the port is closed and the modem pulled.
// What reaches the terminal is no more than the modem sent, and nothing
// of the port, its pipes or its terminal stays once the root hub is gone.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../host/dev/usb/usb_tree.h"
#include "../kernel/usb_standin_modem.h"
#include "dev/usb/ucom.h"
#include "dev/usb/usbcdc.h"
#include "fuzz_bytes.h"
#include "fuzz_once.h"
#include "sys/conf.h"
#include "sys/fcntl.h"
#include "sys/proc.h"

using namespace kernel;

namespace {

fuzz_bytes in;
const standin::scripted_ops *modem_ops;
size_t sent_to_host;

// The modem's side of its pipes, from the input.
usbd_status
fuzz_data(standin::scripted_device *, usbd_xfer_record *xfer)
{
	if (in.n == 0)
		return USBD_IN_PROGRESS;
	uint8_t s = in.next();
	static constexpr usbd_status st[4] = {USBD_NORMAL_COMPLETION, USBD_STALLED, USBD_IOERROR,
		USBD_IN_PROGRESS};
	if (st[s & 3] == USBD_IN_PROGRESS)
		return USBD_IN_PROGRESS;
	if (usbd_xfer_isread(xfer)) {
		uint32_t n = in.next();
		if (n > xfer->length)
			n = xfer->length;
		auto *mem = static_cast<uint8_t *>(usbd_xfer_dma_kaddr(xfer));
		for (uint32_t i = 0; i < n; i++)
			mem[i] = in.next();
		xfer->actlen = n;
		if ((xfer->pipe->endpoint->edesc->bmAttributes & UE_XFERTYPE) == UE_BULK &&
		    st[s & 3] == USBD_NORMAL_COMPLETION)
			sent_to_host += n;
	} else {
		xfer->actlen = xfer->length;
	}
	return st[s & 3];
}

usbd_status
fuzz_request(standin::scripted_device *d, usbd_xfer_record *xfer)
{
	return modem_ops->request(d, xfer);
}

const standin::scripted_ops fuzz_ops = {fuzz_request, fuzz_data};

void
build()
{
	(void)standin::tree_top();
}

} // namespace

FUZZ_TARGET(build, 1, 4096)
{
	host_console_clear();
	bool cooked = (data[0] & 1) != 0;
	in = {data + 1, size - 1};
	sent_to_host = 0;
	standin::standin_tree t;
	standin::scripted_device modem;
	standin::modem_script ms;
	standin::modem_script_init(&modem, &ms, USB_CDC_ACM_HAS_LINE, &t.sb);
	modem_ops = modem.ops;
	modem.ops = &fuzz_ops;
	if (!standin::plug_port(&t.sb, &t.root, 1, &modem) || !t.start())
		abort();
	t.explore();
	device_t ucom = devclass_get_device(devclass_find("ucom"), 0);
	tty *tp = ucom != nullptr && device_is_attached(ucom) ?
	    static_cast<ucom_port_state *>(device_get_softc(ucom))->sc_tty : nullptr;
	if (tp != nullptr && tp->t_mdev->si_devsw->d_open(tp->t_mdev,
	    FREAD | FWRITE | FNONBLOCK, 0, curthread) == 0) {
		if (!cooked) {
			tp->t_iflag = 0;
			tp->t_oflag = 0;
			tp->t_lflag = 0;
			ttyldoptim(tp);
		}
		size_t received = 0;
		for (int round = 0; round < 64 && in.n > 0; round++) {
			uint8_t w = in.next();
			if ((w & 0x80) != 0 && (tp->t_state & TS_ZOMBIE) == 0) {
				char out[16];
				int n = w & 0x0f;
				for (int i = 0; i < n; i++)
					out[i] = char(in.next());
				(void)b_to_q(out, n, &tp->t_outq);
				tp->t_oproc(tp);
			}
			unsigned done = standin::standin_run(&t.sb);
			taskqueue_run(taskqueue_swi_giant);
			char buf[256];
			int n;
			while ((n = q_to_b(&tp->t_rawq, buf, sizeof(buf))) > 0)
				received += size_t(n);
			while ((n = q_to_b(&tp->t_canq, buf, sizeof(buf))) > 0)
				received += size_t(n);
			if (done == 0 && (w & 0x80) == 0)
				break;
		}
		if (!cooked && received > sent_to_host)
			abort();
		(void)tp->t_mdev->si_devsw->d_close(tp->t_mdev, FREAD | FWRITE, 0, curthread);
	}
	if (!t.stop())
		abort();
}
