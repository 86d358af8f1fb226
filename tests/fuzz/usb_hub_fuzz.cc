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
// root hub is gone nothing of the tree stays on the bus or in it, the
// device nodes of the modems' terminals included (kept, they fill kernel
// memory after some thousands of inputs and the next allocation waits for
// good). The explore polls: the kernel's clock never has to move, so a
// watchdog on it reports a thread left asleep while some timer keeps the
// clock going, which would otherwise spin the process without end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../host/dev/usb/usb_tree.h"
#include "kernel_watchdog.h"

using namespace kernel;

namespace {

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

// Far longer than the delays of the four devices' enumeration, were they
// slept rather than counted.
constexpr int watchdog_seconds = 10 * 60;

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
	standin::tree_top();
	host_console_clear();		// what the drivers print, of this input only
	if (size < 1)
		return 0;
	bool sound_head = data[0] & 1;
	data++;
	size--;

	fuzzwatch::watchdog_arm(watchdog_seconds);
	standin::standin_tree t;
	standin::standin_bus &sb = t.sb;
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
			placed = standin::plug_port(&sb, &t.root, next_root_port++, &d);
		if (placed)
			ndevs++;
	}

	if (!t.start())
		abort();		// the root hub is sound
	t.explore();
	if (t.root_hub() != nullptr)
		describe_children(t.root_hub());
	if (!t.stop())
		abort();
	fuzzwatch::watchdog_disarm();
	for (void *p : owned)
		free(p);
	return 0;
}
