#pragma once
// Mass-storage devices on the stand-in controller's hub tree (usb_tree.h),
// with the umass driver offered every interface and the CAM transport
// below it (stand_in_sim.h's records): a scripted device answers Get Max
// LUN with the byte it is given, or stalls it.

#include "usb_tree.h"
#include "../../cam/stand_in_sim.h"
#include "dev/usb/umass.h"

namespace kernel {
extern driver_t umass_driver;
}

namespace kernel::standin {

// The tree's top with the transport below and umass among the drivers,
// once a process.
inline device_t
umass_tree_top()
{
	static device_t top;
	if (top != nullptr)
		return top;
	camtest::cam_host_boot();
	top = tree_top();
	if (devclass_add_driver(devclass_find("uhub"), &umass_driver) != 0)
		abort();
	return top;
}

// A Bulk-Only SCSI device: one interface, bulk-in 0x81, bulk-out 0x02.
inline const uint8_t umass_ddesc[18] = {18, UDESC_DEVICE, 0x00, 0x02, 0, 0, 0, 64, 0x34, 0x12,
	0x78, 0x56, 0x00, 0x01, 0, 0, 0, 1};
inline const uint8_t umass_cdesc[32] = {
	9, UDESC_CONFIG, 32, 0, 1, 1, 0, 0x80, 50,
	9, UDESC_INTERFACE, 0, 0, 2, 8, 6, 0x50, 0,
	7, UDESC_ENDPOINT, 0x81, UE_BULK, 64, 0, 0,
	7, UDESC_ENDPOINT, 0x02, UE_BULK, 64, 0, 0};

constexpr uint8_t UR_BBB_GET_MAX_LUN = 0xfe;

struct umass_script {
	bool stall_max_lun = false;
	uint8_t max_lun = 0;
	unsigned max_lun_asked = 0;
};

inline usbd_status
umass_script_request(scripted_device *d, usbd_xfer_record *xfer)
{
	auto *s = static_cast<umass_script *>(d->ctx);
	const usb_device_request &r = xfer->request;
	if (r.bmRequestType == UT_READ_CLASS_INTERFACE && r.bRequest == UR_BBB_GET_MAX_LUN) {
		s->max_lun_asked++;
		if (s->stall_max_lun || xfer->length < 1)
			return USBD_STALLED;
		*static_cast<uint8_t *>(usbd_xfer_dma_kaddr(xfer)) = s->max_lun;
		xfer->actlen = 1;
		return USBD_NORMAL_COMPLETION;
	}
	return USBD_STALLED;
}

inline const scripted_ops umass_script_ops = {umass_script_request, nullptr};

// A scripted mass-storage device with the descriptors given.
inline void
script_umass(scripted_device *d, umass_script *s, const uint8_t *cdesc = umass_cdesc,
    unsigned cdesc_len = sizeof(umass_cdesc))
{
	d->ddesc = umass_ddesc;
	d->ddesc_len = sizeof(umass_ddesc);
	d->cdesc = cdesc;
	d->cdesc_len = cdesc_len;
	d->ops = &umass_script_ops;
	d->ctx = s;
}

// The driver state of the umass device attached to the device on a port
// of the root hub, or none.
inline umass_softc *
umass_on_port(standin_tree *t, unsigned port)
{
	usbd_device_record *d = t->rp.device->hub->ports[port - 1].device;
	if (d == nullptr || d->subdevs == nullptr)
		return nullptr;
	for (device_t *sd = d->subdevs; *sd != nullptr; sd++)
		if (strcmp(device_get_name(*sd), "umass") == 0 && device_is_attached(*sd))
			return static_cast<umass_softc *>(device_get_softc(*sd));
	return nullptr;
}

} // namespace kernel::standin
