// Paths and the bus, target and device records they reference.

#include "cam/cam_xpt_internal.h"
#include "sys/libkern.h"
#include "sys/sbuf.h"
#include "sys/systm.h"

namespace kernel {

// Builds and tears down paths, each of which holds one counted reference on a bus, a target and a
// device. Compiling a path looks the three records up in that order and creates a missing target
// or device, but never a bus. A device holds a reference on its target and a target one on its
// bus, so releases have to run from device to target to bus. The generation counters kept here
// rise as records come and go, and the device-table matching compares two of them to notice
// changes.
MALLOC_DEFINE(M_CAMXPT, "CAM XPT", "CAM XPT buffers");

// The tail pointer of an empty queue addresses the queue's own head, so the first append writes
// tqh_first. The static initialiser makes the list usable without a setup call.
xpt_busses_list xpt_busses = {nullptr, &xpt_busses.tqh_first};
uint32_t bus_generation;
xpt_softc xsoftc;

cam_eb *
xpt_find_bus(path_id_t path_id)
{
	for (cam_eb *bus = xpt_busses.first(); bus != nullptr; bus = xpt_busses_list::next(bus))
		if (bus->path_id == path_id) {
			// The reference belongs to the caller, who must give it back with xpt_release_bus. The
			// target and device lookups hand out references in the same way.
			bus->refcount++;
			return bus;
		}
	return nullptr;
}

cam_et *
xpt_find_target(cam_eb *bus, target_id_t target_id)
{
	for (cam_et *t = bus->et_entries.first(); t != nullptr; t = bus->et_entries.next(t))
		if (t->target_id == target_id) {
			t->refcount++;
			return t;
		}
	return nullptr;
}

cam_ed *
xpt_find_device(cam_et *target, lun_id_t lun_id)
{
	for (cam_ed *d = target->ed_entries.first(); d != nullptr; d = target->ed_entries.next(d))
		if (d->lun_id == lun_id) {
			d->refcount++;
			return d;
		}
	return nullptr;
}

namespace {

cam_et *
alloc_target(cam_eb *bus, target_id_t target_id)
{
	auto *t = static_cast<cam_et *>(malloc(sizeof(cam_et), M_CAMXPT, M_NOWAIT | M_ZERO));
	if (t == nullptr)
		return nullptr;
	t->ed_entries.init();
	t->bus = bus;
	t->target_id = target_id;
	t->refcount = 1;
	// Held by the target: dropped when it goes.
	bus->refcount++;
	// The list stays sorted by target id. The new record goes before the first larger id, or at
	// the tail if there is none.
	cam_et *cur = bus->et_entries.first();
	while (cur != nullptr && cur->target_id < target_id)
		cur = bus->et_entries.next(cur);
	if (cur != nullptr)
		bus->et_entries.insert_before(cur, t);
	else
		bus->et_entries.insert_tail(t);
	bus->generation++;
	return t;
}

} // namespace

cam_ed *
xpt_alloc_device(cam_eb *bus, cam_et *target, lun_id_t lun_id)
{
	if (bus->sim == cam_dead_sim)
		return nullptr;
	cam_devq *devq = bus->sim->devq;
	// The controller's queue gets one slot more for each device, and it grows before anything else
	// is allocated. Each later failure must therefore shrink it by one again, or the slot would
	// stay behind without a device.
	if (cam_devq_resize(devq, devq->alloc_queue.array_size + 1) != CAM_REQ_CMP)
		return nullptr;
	auto *d = static_cast<cam_ed *>(malloc(sizeof(cam_ed), M_CAMXPT, M_NOWAIT | M_ZERO));
	if (d == nullptr) {
		cam_devq_resize(devq, devq->alloc_queue.array_size - 1);
		return nullptr;
	}
	if (cam_ccbq_init(&d->ccbq, bus->sim->max_dev_openings) != 0) {
		free(d, M_CAMXPT);
		cam_devq_resize(devq, devq->alloc_queue.array_size - 1);
		return nullptr;
	}
	camq_init(&d->drvq, 0);
	d->alloc_ccb_entry.pinfo.priority = CAM_PRIORITY_NONE;
	d->alloc_ccb_entry.pinfo.index = CAM_UNQUEUED_INDEX;
	d->alloc_ccb_entry.device = d;
	d->send_ccb_entry.pinfo.priority = CAM_PRIORITY_NONE;
	d->send_ccb_entry.pinfo.index = CAM_UNQUEUED_INDEX;
	d->send_ccb_entry.device = d;
	d->target = target;
	d->lun_id = lun_id;
	// A new device stays unconfigured until a probe succeeds, so a record made just to compile a
	// path disappears with its last reference.
	d->flags = CAM_DEV_UNCONFIGURED;
	d->quirk = xpt_default_quirk();
	d->refcount = 1;
	callout_handle_init(&d->c_handle);
	xpt_max_ccbs += d->ccbq.devq_openings;
	// Held by the device: dropped when it goes.
	target->refcount++;
	cam_ed *cur = target->ed_entries.first();
	while (cur != nullptr && cur->lun_id < lun_id)
		cur = target->ed_entries.next(cur);
	if (cur != nullptr)
		target->ed_entries.insert_before(cur, d);
	else
		target->ed_entries.insert_tail(d);
	target->generation++;
	return d;
}

// Frees the device only when the last reference goes and the device is still unconfigured. A
// configured device stays in the target's list with a count of zero, where xpt_find_device can
// pick it up again with its inquiry data intact.
void
xpt_release_device(cam_eb *bus, cam_et *target, cam_ed *device)
{
	if (--device->refcount != 0 || (device->flags & CAM_DEV_UNCONFIGURED) == 0)
		return;
	if (device->alloc_ccb_entry.pinfo.index != CAM_UNQUEUED_INDEX ||
	    device->send_ccb_entry.pinfo.index != CAM_UNQUEUED_INDEX)
		panic("Removing device while still queued for ccbs");
	// The pending timeout carries the device pointer as its argument, so it must be cancelled
	// before the memory is freed.
	if ((device->flags & CAM_DEV_REL_TIMEOUT_PENDING) != 0)
		untimeout(xpt_release_devq_timeout, device, device->c_handle);
	target->ed_entries.remove(device);
	target->generation++;
	xpt_max_ccbs -= device->ccbq.devq_openings;
	// A bus whose controller is gone points at cam_dead_sim, and xpt_alloc_device adds no slot
	// there either, so the queue is left alone.
	if (bus->sim != cam_dead_sim) {
		cam_devq *devq = bus->sim->devq;
		cam_devq_resize(devq, devq->alloc_queue.array_size - 1);
	}
	camq_fini(&device->drvq);
	cam_ccbq_fini(&device->ccbq);
	if (device->serial_num != nullptr)
		free(device->serial_num, M_CAMXPT);
	free(device, M_CAMXPT);
	// Gives back the reference the device took on its target when it was created. It comes last
	// because it may free the target and, through it, the bus.
	xpt_release_target(bus, target);
}

void
xpt_release_target(cam_eb *bus, cam_et *target)
{
	if (--target->refcount != 0)
		return;
	KASSERT(target->ed_entries.empty(), ("xpt_release_target: devices remain"));
	bus->et_entries.remove(target);
	bus->generation++;
	free(target, M_CAMXPT);
	xpt_release_bus(bus);
}

void
xpt_release_bus(cam_eb *bus)
{
	if (--bus->refcount != 0)
		return;
	KASSERT(bus->et_entries.empty(), ("xpt_release_bus: targets remain"));
	xpt_busses.remove(bus);
	bus_generation++;
	free(bus, M_CAMXPT);
}

// Fills in a path that the caller provides, on the stack for instance, and the caller undoes it
// with xpt_release_path. On failure the path is zeroed and holds no references, so releasing it
// anyway does nothing.
uint32_t
xpt_compile_path(xpt_path *new_path, cam_periph *perph, path_id_t path_id,
    target_id_t target_id, lun_id_t lun_id)
{
	cam_eb *bus = xpt_find_bus(path_id);
	cam_et *target = nullptr;
	cam_ed *device = nullptr;
	uint32_t status = CAM_REQ_CMP;
	if (bus == nullptr) {
		status = CAM_PATH_INVALID;
	} else {
		target = xpt_find_target(bus, target_id);
		if (target == nullptr) {
			target = alloc_target(bus, target_id);
			if (target == nullptr)
				status = CAM_RESRC_UNAVAIL;
		}
		if (target != nullptr) {
			device = xpt_find_device(target, lun_id);
			if (device == nullptr) {
				device = xpt_alloc_device(bus, target, lun_id);
				if (device == nullptr)
					status = CAM_RESRC_UNAVAIL;
			}
		}
	}
	if (status != CAM_REQ_CMP) {
		// The target goes first, since the bus must still exist while xpt_release_target works on
		// its list.
		if (target != nullptr)
			xpt_release_target(bus, target);
		if (bus != nullptr)
			xpt_release_bus(bus);
		*new_path = xpt_path{};
		return status;
	}
	*new_path = xpt_path{perph, bus, target, device};
	return CAM_REQ_CMP;
}

uint32_t
xpt_create_path(xpt_path **new_path, cam_periph *periph, path_id_t path_id,
    target_id_t target_id, lun_id_t lun_id)
{
	*new_path = nullptr;
	auto *path = static_cast<xpt_path *>(malloc(sizeof(xpt_path), M_CAMXPT, M_NOWAIT));
	if (path == nullptr)
		return CAM_RESRC_UNAVAIL;
	uint32_t status = xpt_compile_path(path, periph, path_id, target_id, lun_id);
	if (status != CAM_REQ_CMP) {
		free(path, M_CAMXPT);
		return status;
	}
	*new_path = path;
	return CAM_REQ_CMP;
}

// Each pointer is cleared once its reference is dropped, so a second call finds nothing to
// release. The path's own memory is untouched; xpt_free_path is the counterpart of
// xpt_create_path.
void
xpt_release_path(xpt_path *path)
{
	if (path->device != nullptr) {
		xpt_release_device(path->bus, path->target, path->device);
		path->device = nullptr;
	}
	if (path->target != nullptr) {
		xpt_release_target(path->bus, path->target);
		path->target = nullptr;
	}
	if (path->bus != nullptr) {
		xpt_release_bus(path->bus);
		path->bus = nullptr;
	}
}

void
xpt_free_path(xpt_path *path)
{
	if (path == nullptr)
		return;
	xpt_release_path(path);
	free(path, M_CAMXPT);
}

// Returns 0 for equal paths, 1 if a is the more general through a wildcard, 2 if b is, and -1 if
// they are distinct. Comparing pointers suffices because paths to the same id share one record. A
// later 2 replaces an earlier 1, but not the reverse. For bus 0 target 3 LUN 0 against bus 0 with
// target and LUN wildcards, both lower levels give 2.
int
xpt_path_comp(const xpt_path *a, const xpt_path *b)
{
	int retval = 0;
	if (a->bus != b->bus) {
		if (a->bus->path_id == CAM_BUS_WILDCARD)
			retval = 1;
		else if (b->bus->path_id == CAM_BUS_WILDCARD)
			retval = 2;
		else
			return -1;
	}
	if (a->target != b->target) {
		if (a->target->target_id == CAM_TARGET_WILDCARD) {
			if (retval == 0)
				retval = 1;
		} else if (b->target->target_id == CAM_TARGET_WILDCARD) {
			retval = 2;
		} else {
			return -1;
		}
	}
	if (a->device != b->device) {
		if (a->device->lun_id == CAM_LUN_WILDCARD) {
			if (retval == 0)
				retval = 1;
		} else if (b->device->lun_id == CAM_LUN_WILDCARD) {
			retval = 2;
		} else {
			return -1;
		}
	}
	return retval;
}

// Peripheral da0 on controller ahc0, bus 0, target 3, LUN 0 gives "(da0:ahc0:0:3:0): ". A missing
// or wildcard target or LUN prints as X. The text goes into the caller's buffer, which does not
// grow.
int
xpt_path_string(const xpt_path *path, char *buf, size_t len)
{
	sbuf sb;
	sbuf_new(&sb, buf, int(len), SBUF_FIXEDLEN);
	if (path == nullptr) {
		sbuf_printf(&sb, "(nopath): ");
	} else {
		if (path->periph != nullptr)
			sbuf_printf(&sb, "(%s%u:", path->periph->periph_name, path->periph->unit_number);
		else
			sbuf_printf(&sb, "(noperiph:");
		if (path->bus != nullptr)
			sbuf_printf(&sb, "%s%u:%u:", path->bus->sim->sim_name,
			    path->bus->sim->unit_number, path->bus->sim->bus_id);
		else
			sbuf_printf(&sb, "nobus:");
		if (path->target != nullptr && path->target->target_id != CAM_TARGET_WILDCARD)
			sbuf_printf(&sb, "%u:", path->target->target_id);
		else
			sbuf_printf(&sb, "X:");
		if (path->device != nullptr && path->device->lun_id != CAM_LUN_WILDCARD)
			sbuf_printf(&sb, "%u): ", path->device->lun_id);
		else
			sbuf_printf(&sb, "X): ");
	}
	sbuf_finish(&sb);
	return sbuf_len(&sb);
}

void
xpt_print_path(const xpt_path *path)
{
	char buf[64];
	xpt_path_string(path, buf, sizeof(buf));
	printf("%s", buf);
}

path_id_t
xpt_path_path_id(const xpt_path *path)
{
	return path->bus->path_id;
}

target_id_t
xpt_path_target_id(const xpt_path *path)
{
	return path->target != nullptr ? path->target->target_id : CAM_TARGET_WILDCARD;
}

lun_id_t
xpt_path_lun_id(const xpt_path *path)
{
	return path->device != nullptr ? path->device->lun_id : CAM_LUN_WILDCARD;
}

cam_sim *
xpt_path_sim(const xpt_path *path)
{
	return path->bus->sim;
}

cam_periph *
xpt_path_periph(const xpt_path *path)
{
	return path->periph;
}

uint32_t
xpt_add_periph(cam_periph *periph)
{
	cam_ed *device = periph->path->device;
	if (device != nullptr) {
		// The device's driver queue is sized for its peripherals before the list changes, so a
		// failed resize leaves the peripheral unlinked and the generations as they were.
		if (camq_resize(&device->drvq, device->drvq.array_size + 1) != CAM_REQ_CMP)
			return CAM_RESRC_UNAVAIL;
		periph->dev_next = device->periphs;
		device->periphs = periph;
		device->generation++;
	}
	// Counts peripheral changes for the whole registry, including those without a device, and so
	// invalidates the saved position of a device match in progress.
	xsoftc.generation++;
	return CAM_REQ_CMP;
}

void
xpt_remove_periph(cam_periph *periph)
{
	cam_ed *device = periph->path->device;
	if (device != nullptr) {
		camq_resize(&device->drvq, device->drvq.array_size - 1);
		// Walking the links rather than the entries lets the head and a middle entry be unlinked
		// by the same store.
		for (cam_periph **pp = &device->periphs; *pp != nullptr; pp = &(*pp)->dev_next)
			if (*pp == periph) {
				*pp = periph->dev_next;
				break;
			}
		device->generation++;
	}
	xsoftc.generation++;
}

} // namespace kernel
