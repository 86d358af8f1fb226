// Boot self-test of the USB stack, run from a user program as it is used.
// "usbdevs": the listing program works the bus's control device
// ("/usb0" unless "usbdevs.args" names the node and the device counts to
// wait for, separated by commas); then the report descriptors of the HID
// interfaces on the bus are read and walked for the usages a keyboard,
// mouse or tablet driver looks for. "ucom": the modem program works a USB
// serial port ("/cuaU0", devfs being the root, unless "ucom.args" names another node).

#include "selftest.h"
#include "devfs_root.h"
#include "uprog.h"
#include "dev/usb/hid.h"
#include "dev/usb/usbdi.h"
#include "sys/bus.h"
#include "sys/kenv.h"
#include "sys/mutex.h"
#include "sys/kernel.h"
#include "sys/proc.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int USBDEVS_MAX_ARGS = 8;
char usbdevs_args[128] = "/usb0";

constexpr uint8_t UICLASS_HID = 3;

struct hid_probe {
	uint32_t usage;
	hid_kind kind;
};

constexpr hid_probe hid_probes[] = {
	{hid_usage2(0x07, 0xe0), hid_input},	// keyboard: left control
	{hid_usage2(0x08, 0x01), hid_output},	// num lock LED
	{hid_usage2(0x09, 0x01), hid_input},	// button 1
	{hid_usage2(0x01, 0x30), hid_input},	// X
	{hid_usage2(0x01, 0x31), hid_input},	// Y
	{hid_usage2(0x01, 0x38), hid_input},	// wheel
};

// The usages found in one HID interface's report descriptor.
void
usbhid_walk(usbd_device_record *dev, usbd_interface_record *ifc)
{
	void *desc;
	int size;
	usbd_status err = usbd_read_report_desc(ifc, &desc, &size, M_TEMP);
	if (err != USBD_NORMAL_COMPLETION) {
		printf("selftest: usbhid addr %d report descriptor error %s\n", dev->address,
		    usbd_errstr(err));
		return;
	}
	uint8_t id;
	int bytes = hid_report_size(desc, unsigned(size), hid_input, &id);
	printf("selftest: usbhid addr %d descriptor %d bytes input report %d bytes\n",
	    dev->address, size, bytes);
	for (const auto &p : hid_probes) {
		hid_location loc;
		uint32_t flags;
		if (hid_locate(desc, unsigned(size), p.usage, p.kind, &loc, &flags))
			printf("selftest: usbhid addr %d usage 0x%x kind %d pos %u size %u\n",
			    dev->address, p.usage, int(p.kind), loc.pos, loc.size);
	}
	free(desc, M_TEMP);
}

void
usbhid_report()
{
	devclass_t dc = devclass_find("usb");
	device_t bdev = dc != nullptr ? devclass_get_device(dc, 0) : nullptr;
	if (bdev == nullptr) {
		printf("selftest: usbhid no bus\n");
		return;
	}
	auto *bus = static_cast<usbd_bus_record *>(device_get_ivars(bdev));
	mtx_lock(&Giant);
	for (int addr = 1; addr < USB_MAX_DEVICES; addr++) {
		usbd_device_record *dev = bus->devices[addr];
		if (dev == nullptr || dev->cdesc == nullptr)
			continue;
		for (int i = 0; i < dev->cdesc->bNumInterface; i++)
			if (dev->ifaces[i].idesc->bInterfaceClass == UICLASS_HID)
				usbhid_walk(dev, &dev->ifaces[i]);
	}
	mtx_unlock(&Giant);
}

// Runs the preloaded program as path with the comma-separated arguments
// in args (replaced by the loader variable var when set): its status.
int
usb_run_program(const char *name, const char *path, const char *var, char *args,
    size_t argsize)
{
	const char *data;
	size_t size;
	if (selftest_devfs_root(curthread) != 0 || !uprog_preloaded(&data, &size)) {
		printf("selftest: %s no root or no program\n", name);
		selftest_exit(false);
	}
	(void)getenv_string(var, args, int(argsize));
	const char *argv[USBDEVS_MAX_ARGS + 2] = {path + 6};	// past "/sbin/"
	int n = 1;
	for (char *cp = args; *cp != '\0' && n <= USBDEVS_MAX_ARGS;) {
		argv[n++] = cp;
		while (*cp != '\0' && *cp != ',')
			cp++;
		if (*cp == ',')
			*cp++ = '\0';
	}
	argv[n] = nullptr;
	uprog_image(path, data, size);
	int status = uprog_run(name, path, argv);
	printf("selftest: %s program status %#x\n", name, status);
	return status;
}

void
usbdevs_selftest(void *)
{
	if (!selftest_enabled("usbdevs"))
		return;
	int status = usb_run_program("usbdevs", "/sbin/uusbdevs", "usbdevs.args", usbdevs_args,
	    sizeof(usbdevs_args));
	usbhid_report();
	bool ok = status == 0;
	printf("selftest: %s\n", ok ? "done" : "FAILED");
	selftest_exit(ok);
}
SYSINIT(usbdevs_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_THIRD, usbdevs_selftest, nullptr);

// "ucom": the modem program works the first USB serial port.
char ucom_args[64] = "/cuaU0";

void
ucom_selftest(void *)
{
	if (!selftest_enabled("ucom"))
		return;
	bool ok = usb_run_program("ucom", "/sbin/uucom", "ucom.args", ucom_args,
	    sizeof(ucom_args)) == 0;
	printf("selftest: %s\n", ok ? "done" : "FAILED");
	selftest_exit(ok);
}
SYSINIT(ucom_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_THIRD, ucom_selftest, nullptr);

} // namespace

} // namespace kernel
