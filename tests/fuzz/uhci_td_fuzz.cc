// Fuzz target for the UHCI driver's completion of a transfer as the
// controller writes its TDs back: over the register model (uhci_model.h)
// a transfer is started on the default pipe (a read or a write request)
// or on a bulk or interrupt pipe, with the input's length and flags; then
// for each TD of its chain, in order, the input gives the status byte the
// controller leaves (active, stalled, the error bits) and the actual
// length field, and the driver's completion runs. A transfer the TDs do
// not finish is aborted. Each transfer completes once, with an actual
// length within the request, and no byte lands past the caller's buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../host/dev/usb/uhci_model.h"
#include "../host/dev/usb/usb_tree.h"
#include "fuzz_bytes.h"
#include "fuzz_once.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define UHCI_FUZZ_LSAN 1
#endif
#endif

using namespace kernel;
using namespace uhcitest;

namespace {

uhci_controller_record sc;
usbd_device_record dev;
usb_endpoint_descriptor bulk_in{7, UDESC_ENDPOINT, 0x81, UE_BULK, {64, 0}, 0};
usb_endpoint_descriptor bulk_out{7, UDESC_ENDPOINT, 0x02, UE_BULK, {64, 0}, 0};
usb_endpoint_descriptor intr_in{7, UDESC_ENDPOINT, 0x83, UE_INTERRUPT, {8, 0}, 8};
usbd_endpoint_record ep_in{&bulk_in, 0, 0}, ep_out{&bulk_out, 0, 0}, ep_intr{&intr_in, 0, 0};
usbd_pipe_record *pipes[3];

void
build()
{
#ifdef UHCI_FUZZ_LSAN
	// The controller lives as long as the process; its frame list is
	// held by bus address, which the leak checker does not follow.
	__lsan::ScopedDisabler keep;
#endif
	(void)standin::tree_top();	// the kernel and its console
	host_set_port_handler(&fake_ports);
	sc.iobase = IOBASE;
	sc.bus.use_polling = 1;
	if (uhci_init(&sc) != USBD_NORMAL_COMPLETION)
		abort();
	sc.addr = 1;
	if (open_default(&dev, &sc.bus, 3, 8) != USBD_NORMAL_COMPLETION)
		abort();
	usbd_endpoint_record *eps[3] = {&ep_in, &ep_out, &ep_intr};
	for (int i = 0; i < 3; i++)
		if (usbd_setup_pipe(&dev, nullptr, eps[i], i == 2 ? 8 : -1, &pipes[i]) !=
		    USBD_NORMAL_COMPLETION)
			abort();
}

struct done_record {
	int calls = 0;
	uint32_t actlen = 0;
};

void
record_done(usbd_xfer_record *xfer, void *priv, usbd_status)
{
	auto *d = static_cast<done_record *>(priv);
	d->calls++;
	d->actlen = xfer->actlen;
}

} // namespace

FUZZ_TARGET(build, 3, 4096)
{
	host_console_clear();
	uint8_t how = data[0];
	uint32_t len = (uint32_t(data[1]) | uint32_t(data[2]) << 8) % 1025;
	fuzz_bytes in{data + 3, size - 3};
	static constexpr uint16_t flag_sets[4] = {0, USBD_SHORT_XFER_OK, USBD_FORCE_SHORT_XFER,
		USBD_SHORT_XFER_OK | USBD_FORCE_SHORT_XFER};
	uint16_t flags = flag_sets[(how >> 3) & 3];
	// The caller's buffer, exactly its length, so a byte past it is seen.
	auto *buf = static_cast<uint8_t *>(malloc(len ? len : 1));
	memset(buf, 0xee, len);
	done_record d;
	usbd_xfer_record *xfer = usbd_alloc_xfer(&dev);
	if (xfer == nullptr)
		abort();
	usbd_pipe_record *pipe;
	usb_device_request req;
	switch (how % 5) {
	case 0:
	case 1:
		len %= 256;
		usb_request(&req, how % 5 == 0 ? UT_READ_DEVICE : UT_WRITE_DEVICE, UR_GET_DESCRIPTOR,
		    UDESC_DEVICE << 8, 0, uint16_t(len));
		usbd_setup_default_xfer(xfer, &dev, &d, USBD_DEFAULT_TIMEOUT, &req, buf, len, flags,
		    record_done);
		pipe = dev.default_pipe;
		break;
	default:
		pipe = pipes[how % 5 - 2];
		usbd_setup_xfer(xfer, pipe, &d, buf, len, flags, 0, record_done);
		break;
	}
	sc.bus.use_polling = 0;		// started as an interrupt-driven bus would
	usbd_status err = usbd_transfer(xfer);
	sc.bus.use_polling = 1;
	if (err == USBD_IN_PROGRESS) {
		// The controller writes each TD back, in order, while the input lasts.
		for (uhci_td_slot *s = uhci_xfer_of(xfer)->iinfo.stdstart; s != nullptr && in.n > 0;
		    s = s->link.std) {
			uint32_t st = uint32_t(in.next()) << 16;
			uint32_t actlen = uint32_t(in.next()) | uint32_t(in.next()) << 8;
			s->td.td_status = (s->td.td_status & ~(0x00ff0000u | UHCI_TD_ACTLEN_MASK)) | st |
			    (actlen & UHCI_TD_ACTLEN_MASK);
		}
		uhci_softintr(&sc.bus);
		if (d.calls == 0)
			usbd_abort_pipe(pipe);
		if (d.calls != 1 || d.actlen > len)
			abort();
	} else if (d.calls > 1) {
		abort();
	}
	usbd_free_xfer(xfer);
	if (sc.intrhead != nullptr)
		abort();	// a transfer still on the interrupt list
	free(buf);
}
