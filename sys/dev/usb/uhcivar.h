#pragma once
// The UHCI driver's state: the bus record first, the frame list, one chain
// of queue heads that every frame walks, and the transfers in it.

#include "dev/usb/uhcireg.h"
#include "dev/usb/usb_mem.h"
#include "dev/usb/usbdi.h"
#include "sys/callout.h"

namespace kernel {

struct uhci_xfer {
	usbd_xfer_record xfer;			// first, as the core expects
	usbd_dma_slice dma;
	uint8_t has_dma;
	uint8_t in_schedule;
	uhci_qh *qh;
	uhci_td *first;
	uhci_td *status_td;		// a control transfer's last stage
	uhci_xfer *anext;		// in the controller's active list
	callout timeout;
};

struct uhci_pipe {
	usbd_pipe_record pipe;			// first, as the core expects
	unsigned toggle;
};

struct uhci_softc {
	usbd_bus_record bus;			// first, as the core expects
	device_t dev;
	u_long iobase;
	resource *io_res;
	resource *irq_res;
	void *intr_tag;
	usbd_dma_slice flist_dma;
	volatile uint32_t *flist;
	uhci_qh *head_qh;		// the chain every frame starts at
	uhci_td *free_tds;
	uhci_qh *free_qhs;
	// Unlinked while the controller may still read them: reused from the
	// frame after next.
	uhci_td *limbo_tds;
	uhci_qh *limbo_qhs;
	unsigned limbo_frame;
	uhci_xfer *active;
	uint8_t root_addr;
	uint8_t root_conf;
	uint8_t isreset[UHCI_NPORTS];
	usbd_xfer_record *root_intr;
	callout root_timer;
	const char *vendor;
};

// Resets the controller, builds the schedule and starts it; 0 or 5.
uint32_t uhci_init(uhci_softc *sc);
void uhci_intr(void *arg);
void uhci_stop(uhci_softc *sc);

} // namespace kernel
