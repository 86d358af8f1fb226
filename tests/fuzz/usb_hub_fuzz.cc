// Fuzz target for the hub tree as devices describe it: a sound root hub of
// the stand-in controller with the hub driver attached, and up to four
// devices from the input plugged into its ports or into the ports of a
// device before them that became a hub. The explore runs as the bus's
// thread would (polling), the hubs' status-change pipes are completed and
// explored again, every device below a hub describes itself (its serial
// number string read), then the root hub is pulled. Each device's drivers (the
// hub driver, the modem driver) read its descriptors as they like.
//
// The first byte: bit 0 keeps each device descriptor's head sound so the
// walk reaches the configuration. Then per device: where (0 a root port,
// else a port of the device before it, modulo 16), when it is pulled (at
// that request; 0 never), 18 bytes of device descriptor, a length byte
// and that many bytes of configuration, a length byte and that many bytes
// of hub descriptor. No read may leave the bytes a device sent; once the
// root hub is gone nothing of the tree stays on the bus or in it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../kernel/usb_standin.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "sys/bus_if.h"
#include "sys/bus_private.h"
#include "sys/cons.h"
#include "sys/module.h"
#include "sys/taskqueue.h"

using namespace kernel;

namespace {

const uint8_t root_ddesc[18] = {18, UDESC_DEVICE, 0x10, 0x01, UCLASS_HUB, 0, 0, 8, 0, 0, 0, 0,
	0, 1, 0, 0, 0, 1};
const uint8_t root_cdesc[25] = {
	9, UDESC_CONFIG, 25, 0, 1, 1, 0, 0xe0, 0,
	9, UDESC_INTERFACE, 0, 0, 1, UCLASS_HUB, 0, 0, 0,
	7, UDESC_ENDPOINT, 0x81, UE_INTERRUPT, 2, 0, 255};
const uint8_t root_hubdesc[9] = {9, UDESC_HUB, 4, 0, 0, 1, 0, 0x00, 0xff};

void no_enqueue(void *) {}

int fz_probe(device_t) { return 0; }
int fz_attach(device_t) { return 0; }

kobj_method fz_methods[] = {
	KOBJMETHOD(device_probe, fz_probe),
	KOBJMETHOD(device_attach, fz_attach),
	KOBJMETHOD_END,
};
driver_t fz_driver = {"usbfz", fz_methods, 0, nullptr, 0, nullptr};

device_t
world()
{
	static device_t top;
	if (top != nullptr)
		return top;
	host_kernel_init();
	cninit();
	// The modem driver's notification tasks; run by hand, none is
	// queued here (no port is opened).
	init_taskqueue_list(nullptr);
	if (taskqueue_swi_giant == nullptr)
		taskqueue_swi_giant = taskqueue_create("swi_giant", M_NOWAIT, no_enqueue, nullptr,
		    nullptr);
	if (root_bus_module_handler(nullptr, MOD_LOAD, nullptr) != 0 ||
	    devclass_add_driver(root_devclass, &fz_driver) != 0)
		abort();
	// The root hub under our device, hubs and modems under hubs.
	if (devclass_add_driver(devclass_create("usbfz"), &uhub_driver) != 0 ||
	    devclass_add_driver(devclass_create("uhub"), &uhub_driver) != 0 ||
	    devclass_add_driver(devclass_find("uhub"), &umodem_driver) != 0)
		abort();
	top = device_add_child(root_bus, "usbfz", -1);
	if (top == nullptr || device_probe_and_attach(top) != 0)
		abort();
	return top;
}

// A part of the input in an allocation of its own, so a read past it is seen.
const uint8_t *
part(std::vector<void *> &owned, const uint8_t *&data, size_t &size, size_t n)
{
	if (n > size)
		n = size;
	auto *p = static_cast<uint8_t *>(calloc(1, n ? n : 1));
	memcpy(p, data, n);
	data += n;
	size -= n;
	owned.push_back(p);
	return p;
}

int
children(device_t dev)
{
	device_t *list;
	int n;
	if (device_get_children(dev, &list, &n) != 0)
		abort();
	free(list, M_TEMP);
	return n;
}

// Every device below a hub describes itself inside the buffer.
void
describe_children(device_t hub)
{
	device_t *list;
	int n;
	if (device_get_children(hub, &list, &n) != 0)
		abort();
	for (int i = 0; i < n; i++) {
		char buf[128];
		memset(buf, 'x', sizeof(buf));
		if (BUS_CHILD_PNPINFO_STR(hub, list[i], buf, sizeof(buf)) != 0 ||
		    memchr(buf, '\0', sizeof(buf)) == nullptr)
			abort();
		if (device_get_driver(list[i]) == &uhub_driver && device_is_attached(list[i]))
			describe_children(list[i]);
	}
	free(list, M_TEMP);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	device_t top = world();
	host_console_clear();		// what the drivers print, of this input only
	if (size < 1)
		return 0;
	bool sound_head = data[0] & 1;
	data++;
	size--;

	standin::standin_bus sb;
	standin::init(&sb);
	sb.bus.bdev = top;
	standin::scripted_device root;
	root.ddesc = root_ddesc;
	root.ddesc_len = sizeof(root_ddesc);
	root.cdesc = root_cdesc;
	root.cdesc_len = sizeof(root_cdesc);
	root.hubdesc = root_hubdesc;
	root.hubdesc_len = sizeof(root_hubdesc);
	root.self_powered = true;
	standin::plug(&sb, &root);

	std::vector<void *> owned;
	standin::scripted_device devs[4];
	unsigned ndevs = 0, next_root_port = 1;
	while (ndevs < 4 && size >= 2 + 18) {
		standin::scripted_device &d = devs[ndevs];
		uint8_t where = data[0];
		d.pull_after = data[1];
		data += 2;
		size -= 2;
		auto *dd = const_cast<uint8_t *>(part(owned, data, size, 18));
		if (sound_head) {
			dd[0] = 18;
			dd[1] = UDESC_DEVICE;
			dd[7] = 8;
			dd[17] = 1;
		}
		d.ddesc = dd;
		d.ddesc_len = 18;
		size_t clen = size > 0 ? data[0] : 0;
		if (size > 0) {
			data++;
			size--;
		}
		d.cdesc_len = unsigned(clen < size ? clen : size);
		d.cdesc = part(owned, data, size, clen);
		size_t hlen = size > 0 ? data[0] : 0;
		if (size > 0) {
			data++;
			size--;
		}
		if (hlen != 0) {
			d.hubdesc_len = unsigned(hlen < size ? hlen : size);
			d.hubdesc = part(owned, data, size, hlen);
		}
		bool placed = false;
		if (where != 0 && ndevs > 0 && devs[ndevs - 1].hubdesc != nullptr)
			placed = standin::plug_port(&sb, &devs[ndevs - 1], where % 16, &d);
		if (!placed && next_root_port <= 4)
			placed = standin::plug_port(&sb, &root, next_root_port++, &d);
		if (placed)
			ndevs++;
	}

	sb.bus.use_polling = 1;
	usbd_port_record rp{};
	rp.power = 500;
	if (usbd_new_device(top, &sb.bus, 0, USB_SPEED_FULL, 0, &rp) != USBD_NORMAL_COMPLETION ||
	    rp.device == nullptr || rp.device->hub == nullptr)
		abort();		// the root hub is sound
	usbd_device_record *rh = rp.device;
	sb.bus.root_hub = rh;
	// Explore until quiet, completing the status-change pipes between
	// rounds (a hub that keeps reporting changes is explored again).
	for (int round = 0; round < 4; round++) {
		sb.bus.needs_explore = 0;
		(void)rh->hub->explore(rh);
		if (standin::standin_run(&sb) == 0 && !sb.bus.needs_explore)
			break;
	}
	if (rh->subdevs != nullptr && rh->subdevs[0] != nullptr)
		describe_children(rh->subdevs[0]);
	usb_disconnect_port(&rp, top);
	sb.bus.root_hub = nullptr;
	for (auto *d : sb.bus.devices)
		if (d != nullptr)
			abort();
	for (auto *p : sb.pipes)
		if (p != nullptr)
			abort();
	if (children(top) != 0)
		abort();
	for (void *p : owned)
		free(p);
	return 0;
}
