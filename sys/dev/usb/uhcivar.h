#pragma once
// The UHCI driver's state: the bus record first, the frame list and its
// 128 virtual frames, the queue-head lists every frame walks (interrupt,
// low-speed control, full-speed control, bulk), and the transfers in them.

#include "dev/usb/uhcireg.h"
#include "dev/usb/usb_mem.h"
#include "dev/usb/usbdi.h"
#include "sys/callout.h"

namespace kernel {

struct uhci_qh_slot;

// A TD with the driver's words behind it; 32 bytes of DMA memory.
struct uhci_td_slot {
	uhci_td td;
	union {
		uhci_td_slot *std;	// the next TD of its chain
		uhci_qh_slot *sqh;	// a virtual frame's head TD: the QH behind it
	} link;
	uint32_t physaddr;
	uint32_t spare[2];
};
static_assert(sizeof(uhci_td_slot) == 32);

// A QH with the driver's words behind it; 32 bytes of DMA memory.
struct uhci_qh_slot {
	uhci_qh qh;
	uhci_qh_slot *hlink;
	uhci_td_slot *elink;
	uint32_t physaddr;
	int pos;			// the virtual frame of an interrupt QH
	uint32_t spare[2];
};
static_assert(sizeof(uhci_qh_slot) == 32);

struct uhci_vframe {
	uhci_td_slot *htd;		// inactive; isochronous TDs follow it
	uhci_td_slot *etd;
	uhci_qh_slot *hqh;		// interrupt QHs follow it
	uhci_qh_slot *eqh;
	unsigned bandwidth;		// interrupt QHs in this frame
};

struct uhci_controller_record;

// A transfer on the controller's list of active ones.
struct uhci_intr_info_record {
	uhci_controller_record *sc;
	usbd_xfer_record *xfer;
	uhci_td_slot *stdstart;
	uhci_td_slot *stdend;
	uhci_intr_info_record *next;
	uhci_intr_info_record **prevp;	// null while not on the list
};

enum : uint32_t { UHCI_XFER_ABORTING = 0x1, UHCI_XFER_ABORTWAIT = 0x2 };

struct uhci_xfer_state {
	usbd_xfer_record xfer;		// first, as the core expects
	uhci_intr_info_record iinfo;
	usb_task abort_task;
	callout timeout;
	int curframe;			// isochronous: the first frame's index
	uint32_t uhci_xfer_flags;
	uhci_xfer_state *freenext;
};

struct uhci_pipe_state {
	usbd_pipe_record pipe;		// first, as the core expects
	unsigned nexttoggle;
	uint8_t aborting;
	union {
		struct {
			uhci_qh_slot *sqh;
			uhci_td_slot *setup;
			uhci_td_slot *stat;
			unsigned length;
			usbd_dma_slice reqdma;
		} ctl;
		struct {
			int npoll;
			int isread;
			uhci_qh_slot **qhs;
		} intr;
		struct {
			uhci_qh_slot *sqh;
			unsigned length;
			int isread;
		} bulk;
		struct {
			uhci_td_slot **stds;
			int next;		// -1: none entered yet
			int inuse;
		} iso;
	} u;
};

struct uhci_controller_record {
	usbd_bus_record bus;		// first, as the core expects
	device_t dev;
	u_long iobase;
	resource *io_res;
	resource *irq_res;
	void *ih_net;			// the three registrations on the interrupt
	void *ih_tty;
	void *ih_bio;
	usbd_dma_slice dma;		// the frame list
	volatile uint32_t *pframes;
	uhci_vframe vframes[UHCI_VFRAMELIST_COUNT];
	uhci_qh_slot *lsctl_start, *lsctl_end;
	uhci_qh_slot *hsctl_start, *hsctl_end;
	uhci_qh_slot *bulk_start, *bulk_end;
	uhci_qh_slot *last_qh;
	unsigned loops;			// bulk QHs: the reclamation loop is closed
	uhci_td_slot *freetds;
	uhci_qh_slot *freeqhs;
	uhci_xfer_state *freexfers;
	uint8_t addr;			// the root hub's
	uint8_t conf;
	uint16_t saved_frnum;
	uint8_t saved_sof;
	uint8_t isreset[UHCI_NPORTS];
	int suspend;			// 0 running
	uint8_t dying;
	uint8_t initialized;
	uhci_intr_info_record *intrhead;	// the active transfers
	int ival;			// root hub polls, in ticks
	usbd_xfer_record *intr_xfer;	// the root hub's pending one
	callout poll_handle;
	char vendor[16];
	uint16_t vendor_id;
};

// Schedule and transfers.
usbd_status uhci_init(uhci_controller_record *sc);
void uhci_intr(void *arg);
int uhci_intr1(uhci_controller_record *sc);
int uhci_detach(uhci_controller_record *sc, int flags);
void uhci_shutdown(uhci_controller_record *sc);
usbd_status uhci_run(uhci_controller_record *sc, int run);
void uhci_reset(uhci_controller_record *sc);
void uhci_globalreset(uhci_controller_record *sc);
void uhci_softintr(void *bus);
void uhci_noop(usbd_pipe_record *pipe);
uint16_t uhci_read2(uhci_controller_record *sc, unsigned reg);
void uhci_write2(uhci_controller_record *sc, unsigned reg, uint16_t v);

// Inside the driver: descriptor pools, TD chains, the QH lists, the
// active list, and the ends of a transfer.
uhci_td_slot *uhci_alloc_std(uhci_controller_record *sc);
void uhci_free_std(uhci_controller_record *sc, uhci_td_slot *std);
uhci_qh_slot *uhci_alloc_sqh(uhci_controller_record *sc);
void uhci_free_sqh(uhci_controller_record *sc, uhci_qh_slot *sqh);
usbd_status uhci_alloc_std_chain(uhci_pipe_state *upipe, uhci_controller_record *sc,
    unsigned len, int rd, uint16_t flags, usbd_dma_slice *dma, uhci_td_slot **sp,
    uhci_td_slot **ep);
// Frees the chain from std up to (not including) stdend.
void uhci_free_std_chain(uhci_controller_record *sc, uhci_td_slot *std, uhci_td_slot *stdend);
void uhci_add_ls_ctrl(uhci_controller_record *sc, uhci_qh_slot *sqh);
void uhci_add_hs_ctrl(uhci_controller_record *sc, uhci_qh_slot *sqh);
void uhci_add_bulk(uhci_controller_record *sc, uhci_qh_slot *sqh);
void uhci_add_intr(uhci_controller_record *sc, uhci_qh_slot *sqh);
void uhci_remove_ls_ctrl(uhci_controller_record *sc, uhci_qh_slot *sqh);
void uhci_remove_hs_ctrl(uhci_controller_record *sc, uhci_qh_slot *sqh);
void uhci_remove_bulk(uhci_controller_record *sc, uhci_qh_slot *sqh);
void uhci_remove_intr(uhci_controller_record *sc, uhci_qh_slot *sqh);
void uhci_add_intr_info(uhci_controller_record *sc, uhci_intr_info_record *ii);
void uhci_del_intr_info(uhci_intr_info_record *ii);
// A transfer method's work: queue, and start the head when the pipe was idle.
usbd_status uhci_queue_and_start(usbd_xfer_record *xfer);
void uhci_arm_timeout(uhci_controller_record *sc, usbd_xfer_record *xfer);
void uhci_abort_xfer(usbd_xfer_record *xfer, usbd_status status);
void uhci_waitintr(uhci_controller_record *sc, usbd_xfer_record *xfer);
void uhci_idone(uhci_intr_info_record *ii);
usbd_status uhci_device_setintr(uhci_controller_record *sc, uhci_pipe_state *upipe, int ival);
usbd_status uhci_setup_isoc(usbd_pipe_record *pipe);
extern const usbd_pipe_methods uhci_device_ctrl_methods;
extern const usbd_pipe_methods uhci_device_intr_methods;
extern const usbd_pipe_methods uhci_device_bulk_methods;
extern const usbd_pipe_methods uhci_device_isoc_methods;

inline uhci_controller_record *
uhci_sc_of(usbd_pipe_record *pipe)
{
	return reinterpret_cast<uhci_controller_record *>(pipe->device->bus);
}

inline uhci_xfer_state *
uhci_xfer_of(usbd_xfer_record *xfer)
{
	return reinterpret_cast<uhci_xfer_state *>(xfer);
}

inline uhci_pipe_state *
uhci_pipe_of(usbd_pipe_record *pipe)
{
	return reinterpret_cast<uhci_pipe_state *>(pipe);
}

// Root hub and power.
extern const usbd_pipe_methods uhci_root_ctrl_methods;
extern const usbd_pipe_methods uhci_root_intr_methods;
usbd_status uhci_portreset(uhci_controller_record *sc, int port);
unsigned uhci_str(uint8_t *buf, unsigned len, const char *text);
void uhci_power(uhci_controller_record *sc, int state);

} // namespace kernel
