#pragma once
// A device tree for the stand-in controller on the host: a top device whose
// child (the root hub) takes the hub driver, hubs whose children take the
// hub and modem drivers, and the software-interrupt task queue the modem
// driver posts its notifications to (run by hand: nothing drains it).
// standin_tree runs one bus: a sound root hub of four ports, explored as
// the bus's thread would (polling), and pulled at the end.

#include <climits>
#include <cstdlib>

#include "../../../kernel/usb_standin.h"
#include "fs/devfs/devfs.h"
#include "machine/host_console.h"
#include "machine/host_reset.h"
#include "machine/host_sched.h"
#include "sys/bus_if.h"
#include "sys/bus_private.h"
#include "sys/cons.h"
#include "sys/module.h"
#include "sys/resource_hints.h"
#include "sys/taskqueue.h"

namespace kernel::standin {

namespace tree_detail {

inline void no_enqueue(void *) {}
inline int top_probe(device_t) { return 0; }
inline int top_attach(device_t) { return 0; }

inline kobj_method top_methods[] = {
	KOBJMETHOD(device_probe, top_probe),
	KOBJMETHOD(device_attach, top_attach),
	KOBJMETHOD_END,
};
inline driver_t top_driver = {"usbtop", top_methods, 0, nullptr, 0, nullptr};

inline const uint8_t root_ddesc[18] = {18, UDESC_DEVICE, 0x10, 0x01, UCLASS_HUB, 0, 0, 8, 0, 0,
	0, 0, 0, 1, 0, 0, 0, 1};
inline const uint8_t root_cdesc[25] = {
	9, UDESC_CONFIG, 25, 0, 1, 1, 0, 0xe0, 0,
	9, UDESC_INTERFACE, 0, 0, 1, UCLASS_HUB, 0, 0, 0,
	7, UDESC_ENDPOINT, 0x81, UE_INTERRUPT, 2, 0, 255};
inline const uint8_t root_hubdesc[9] = {9, UDESC_HUB, 4, 0, 0, 1, 0, 0x00, 0xff};

} // namespace tree_detail

// A self-powered hub of 18-byte device and 25-byte configuration
// descriptors and the hub descriptor given.
inline void
script_hub(scripted_device *d, const uint8_t *ddesc, const uint8_t *cdesc,
    const uint8_t *hubdesc, unsigned hubdesc_len)
{
	d->ddesc = ddesc;
	d->ddesc_len = 18;
	d->cdesc = cdesc;
	d->cdesc_len = 25;
	d->hubdesc = hubdesc;
	d->hubdesc_len = hubdesc_len;
	d->self_powered = true;
}

// The top device, made once per program.
inline device_t
tree_top()
{
	static device_t top;
	if (top != nullptr)
		return top;
	host_kernel_init();
	cninit();
	// No device of the tree has hints: every probe's look-up ends at once
	// in the (empty) environment, not in the compiled-in list.
	hintmode = 0;
	hints_reset_for_test();
	init_taskqueue_list(nullptr);
	if (taskqueue_swi_giant == nullptr)
		taskqueue_swi_giant = taskqueue_create("swi_giant", M_NOWAIT,
		    tree_detail::no_enqueue, nullptr, nullptr);
	if (root_bus_module_handler(nullptr, MOD_LOAD, nullptr) != 0 ||
	    devclass_add_driver(root_devclass, &tree_detail::top_driver) != 0)
		abort();
	if (devclass_add_driver(devclass_create("usbtop"), &uhub_driver) != 0 ||
	    devclass_add_driver(devclass_create("uhub"), &uhub_driver) != 0 ||
	    devclass_add_driver(devclass_find("uhub"), &umodem_driver) != 0)
		abort();
	top = device_add_child(root_bus, "usbtop", -1);
	if (top == nullptr || device_probe_and_attach(top) != 0)
		abort();
	return top;
}

inline int
tree_children(device_t dev)
{
	device_t *list;
	int n;
	if (device_get_children(dev, &list, &n) != 0)
		abort();
	free(list, M_TEMP);
	return n;
}

// devfs frees the record of a destroyed device node when each of its
// mounts has caught up with the destroy, as any look into /dev makes it
// do. The tree has no /dev: it catches up here as a mount that never
// showed a node (no node has a slot that far), so the records of the
// pulled modems' terminals go, as they would on the board. True when no
// destroyed record stays.
inline bool
forget_destroyed_nodes()
{
	devfs_mountinfo never_shown{};
	never_shown.dm_idx = UINT_MAX;
	while (devfs_populate_loop(&never_shown, 1) != 0)
		continue;
	dev_lock();
	bool left = false;
	for (cdev_priv *cdp = cdevp_list.first(); cdp != nullptr; cdp = cdevp_list.next(cdp))
		left |= (cdp->cdp_flags & CDP_ACTIVE) == 0;
	dev_unlock();
	return !left;
}

struct standin_tree {
	standin_bus sb;
	scripted_device root;
	usbd_port_record rp{};
	device_t top = nullptr;

	standin_tree()
	{
		top = tree_top();
		init(&sb);
		sb.bus.bdev = top;
		script_hub(&root, tree_detail::root_ddesc, tree_detail::root_cdesc,
		    tree_detail::root_hubdesc, sizeof(tree_detail::root_hubdesc));
		plug(&sb, &root);
		rp.power = 500;
	}
	// The root hub enumerated with the hub driver on it; false if not.
	bool start()
	{
		sb.bus.use_polling = 1;
		if (usbd_new_device(top, &sb.bus, 0, USB_SPEED_FULL, 0, &rp) !=
		    USBD_NORMAL_COMPLETION || rp.device == nullptr || rp.device->hub == nullptr)
			return false;
		sb.bus.root_hub = rp.device;
		return true;
	}
	// Explores until quiet, completing the status-change pipes between
	// rounds (a hub that keeps reporting changes is explored again).
	void explore(int rounds = 4)
	{
		usbd_device_record *rh = rp.device;
		for (int round = 0; round < rounds; round++) {
			sb.bus.needs_explore = 0;
			(void)rh->hub->explore(rh);
			if (standin_run(&sb) == 0 && !sb.bus.needs_explore)
				break;
		}
	}
	// The root hub's framework device.
	device_t root_hub() const
	{
		usbd_device_record *rh = rp.device;
		return rh != nullptr && rh->subdevs != nullptr ? rh->subdevs[0] : nullptr;
	}
	// Pulls the root hub; true when nothing of the tree stays, the device
	// nodes of its terminals included.
	bool stop()
	{
		if (rp.device != nullptr)
			usb_disconnect_port(&rp, top);
		sb.bus.root_hub = nullptr;
		if (!forget_destroyed_nodes())
			return false;
		for (auto *d : sb.bus.devices)
			if (d != nullptr)
				return false;
		for (auto *p : sb.pipes)
			if (p != nullptr)
				return false;
		return tree_children(top) == 0;
	}
};

} // namespace kernel::standin
