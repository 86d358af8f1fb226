// A control request a user program sends to a device of a bus through
// the "usbN" device.

#include "dev/usb/usb_ioctl.h"
#include "dev/usb/usbdi.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/malloc.h"
#include "sys/uaccess.h"

namespace kernel {

namespace {

// The one transfer flag a program may choose: the others say whose
// memory the transfer uses, which is the kernel's business.
constexpr int32_t USB_USER_XFER_FLAGS = USBD_SHORT_XFER_OK;

} // namespace

int
usb_do_ctl_request(usbd_bus_record *bus, usb_ctl_request *ur, int fflag)
{
	uint32_t len = usb_getw(ur->ucr_request.wLength);
	if (len > USB_MAX_REQUEST_LEN || ur->ucr_addr < 0 || ur->ucr_addr >= USB_MAX_DEVICES ||
	    bus->devices[ur->ucr_addr] == nullptr)
		return EINVAL;
	// Any request, a read among them, may change the device's state.
	if (!(fflag & FWRITE))
		return EPERM;
	bool read = (ur->ucr_request.bmRequestType & UT_READ) != 0;
	void *buf = nullptr;
	if (len != 0) {
		// Zeroed: what the device does not send must not be old heap.
		buf = malloc(len, M_TEMP, M_WAITOK | M_ZERO);
		if (!read) {
			int error = copyin(ur->ucr_data, buf, len);
			if (error != 0) {
				free(buf, M_TEMP);
				return error;
			}
		}
	}
	int actlen = 0;
	usbd_status err = usbd_do_request_flags(bus->devices[ur->ucr_addr], &ur->ucr_request,
	    buf, uint16_t(ur->ucr_flags & USB_USER_XFER_FLAGS), &actlen, USBD_DEFAULT_TIMEOUT);
	ur->ucr_actlen = actlen;
	int error = err == USBD_NORMAL_COMPLETION ? 0 : EIO;
	if (error == 0 && len != 0 && read)
		error = copyout(buf, ur->ucr_data, uint32_t(actlen) < len ? uint32_t(actlen) : len);
	free(buf, M_TEMP);
	return error;
}

} // namespace kernel
