// Buses: registration and deregistration of SIMs, asynchronous events, the
// walks over buses and devices, and the announcement of a peripheral.

#include "cam/cam_xpt_internal.h"
#include "cam/scsi/scsi_all.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/resource_hints.h"
#include "sys/systm.h"

namespace kernel {

// Keeps xpt_busses sorted by path id, delivers events to the devices below a bus, and walks those
// records for other code. Registration gives a SIM its path id, links a bus record with one
// reference and announces it with its path inquiry data. Deregistration announces the loss, swaps
// the SIM for a dead one that fails each CCB, flushes the queued work through that and drops the
// reference. xpt_async reads xpt_periph, so the transport's own peripheral must exist before any
// event is sent.
cam_periph *xpt_periph;

namespace {

void
dead_sim_action(cam_sim *, ccb *c)
{
	c->ccb_h.status = CAM_DEV_NOT_THERE;
	xpt_done(c);
}

void
dead_sim_poll(cam_sim *)
{
}

cam_sim cam_dead_sim_record = {dead_sim_action, dead_sim_poll, "dead_sim", nullptr,
	CAM_XPT_PATH_ID, 0, 0, 0, 0, 0, {}, nullptr};

bool
id_in_use(path_id_t id)
{
	for (cam_eb *b = xpt_busses.first(); b != nullptr; b = xpt_busses_list::next(b))
		if (b->path_id == id)
			return true;
	return false;
}

// The lowest id no bus uses and no "scbus" hint with an "at" entry names.
path_id_t
xptnextfreepathid()
{
	// With buses 0 and 1 registered and a hint placing scbus2, ids 0 and 1 fail id_in_use, 2 is
	// ruled out by the hint and 3 is returned.
	path_id_t id = 0;
	for (;;) {
		bool taken = id_in_use(id);
		if (!taken) {
			int anchor = 0, unit;
			const char *name;
			while (resource_find_match(&anchor, &name, &unit, "at", nullptr) == 0) {
				if (strcmp(name, "scbus") == 0 && path_id_t(unit) == id) {
					taken = true;
					break;
				}
			}
		}
		if (!taken)
			return id;
		id++;
	}
}

// Looks for an scbus hint wired to this SIM and falls back to the next free id. For unit 1 of a
// SIM named foo, buf is foo1; a hint putting scbus3 at foo1 with bus 0 gives bus 0 the id 3, while
// bus 1 searches on.
path_id_t
xptpathid(const char *sim_name, int sim_unit, int sim_bus)
{
	char buf[32];
	snprintf(buf, sizeof(buf), "%s%d", sim_name, sim_unit);
	int anchor = 0, unit;
	const char *name;
	while (resource_find_match(&anchor, &name, &unit, "at", buf) == 0) {
		if (strcmp(name, "scbus") != 0)
			continue;
		int val;
		if (resource_int_value("scbus", unit, "bus", &val) == 0) {
			if (sim_bus == val)
				return path_id_t(unit);
		} else if (sim_bus == 0) {
			// A hint without a bus number can stand for bus 0 only; a higher bus is left to
			// dynamic numbering.
			return path_id_t(unit);
		} else {
			printf("Ambiguous scbus configuration for %s%d bus %d, cannot wire down.  The "
			       "kernel config entry for scbus%d should specify a controller bus.\n"
			       "Scbus will be assigned dynamically.\n",
			    sim_name, sim_unit, sim_bus, unit);
			break;
		}
	}
	return xptnextfreepathid();
}

bool
matches_id(uint32_t a, uint32_t b)
{
	// Either side may be the wildcard: a wide path reaches single units, and an event for one unit
	// also reaches the wildcard records.
	return a == b || a == 0xffffffff || b == 0xffffffff;
}

// Applies an event to one device in two stages: the transport's own state changes, then the
// callbacks registered on the device. The switch compares whole codes, whereas event_enable is
// tested as a mask.
void
xpt_async_device(uint32_t code, xpt_path *path, cam_ed *dev, void *arg)
{
	bool wildcard = path->target->target_id == CAM_TARGET_WILDCARD ||
	    path->device->lun_id == CAM_LUN_WILDCARD;
	// A unit lost through a wider path (its bus going away) is lost too:
	// a configured record of a dead bus would be announced again.
	if (code == AC_LOST_DEVICE && dev != xpt_periph->path->device &&
	    dev->lun_id != CAM_LUN_WILDCARD)
		dev->flags |= CAM_DEV_UNCONFIGURED;
	// These changes are for the exact device the path names. A wide path, or the extra call
	// xpt_async makes for the transport's own device, goes on to the callbacks.
	if (!wildcard && dev == path->device) {
		switch (code) {
		case AC_BUS_RESET:
		case AC_SENT_BDR: {
			xpt_path newpath;
			if (xpt_compile_path(&newpath, nullptr, path->bus->path_id,
				dev->target->target_id, dev->lun_id) == CAM_REQ_CMP) {
				xpt_toggle_tags(&newpath);
				xpt_release_path(&newpath);
			}
			break;
		}
		case AC_INQ_CHANGED:
			xpt_scan_lun(path->periph, path, CAM_EXPECT_INQ_CHANGE, nullptr);
			break;
		case AC_LOST_DEVICE:
			dev->flags |= CAM_DEV_UNCONFIGURED;
			break;
		case AC_TRANSFER_NEG:
			xpt_set_transfer_settings(static_cast<ccb_trans_settings *>(arg), dev, 1);
			break;
		default:
			break;
		}
	}
	// A callback may drop its own registration: take the next one first.
	for (async_node *n = dev->asyncs; n != nullptr;) {
		async_node *next = n->next;
		if ((n->event_enable & code) != 0)
			n->callback(n->callback_arg, code, path, arg);
		n = next;
	}
}

} // namespace

cam_sim *cam_dead_sim = &cam_dead_sim_record;

uint32_t
xpt_bus_register(cam_sim *sim, uint32_t bus)
{
	sim->bus_id = bus;
	auto *new_bus = static_cast<cam_eb *>(malloc(sizeof(cam_eb), M_CAMXPT, M_NOWAIT | M_ZERO));
	if (new_bus == nullptr)
		return CAM_RESRC_UNAVAIL;
	if (strcmp(sim->sim_name, "xpt") != 0)
		sim->path_id = xptpathid(sim->sim_name, int(sim->unit_number), int(sim->bus_id));
	new_bus->et_entries.init();
	new_bus->path_id = sim->path_id;
	new_bus->sim = sim;
	new_bus->refcount = 1;
	cam_eb *cur = xpt_busses.first();
	while (cur != nullptr && cur->path_id < new_bus->path_id)
		cur = xpt_busses_list::next(cur);
	if (cur != nullptr)
		xpt_busses.insert_before(cur, new_bus);
	else
		xpt_busses.insert_tail(new_bus);
	bus_generation++;

	// xpt_init_records registers the transport's own bus before it creates xpt_periph, which
	// xpt_async dereferences, so that bus must not be announced.
	if (sim->path_id != CAM_XPT_PATH_ID) {
		xpt_path path;
		if (xpt_compile_path(&path, nullptr, sim->path_id, CAM_TARGET_WILDCARD,
			CAM_LUN_WILDCARD) == CAM_REQ_CMP) {
			// The inquiry result lives on this stack, so an AC_PATH_REGISTERED callback may use
			// its argument only until it returns.
			ccb cpi{};
			xpt_setup_ccb(&cpi.ccb_h, &path, CAM_PRIORITY_CONTROL);
			cpi.ccb_h.func_code = XPT_PATH_INQ;
			xpt_action(&cpi);
			xpt_async(AC_PATH_REGISTERED, &path, &cpi);
			xpt_release_path(&path);
		}
	}
	return 0;
}

uint32_t
xpt_bus_deregister(path_id_t pathid)
{
	xpt_path bus_path;
	// The reference this path holds keeps bus valid after the registration's own is dropped, up to
	// the release at the end.
	uint32_t status = xpt_compile_path(&bus_path, nullptr, pathid, CAM_TARGET_WILDCARD,
	    CAM_LUN_WILDCARD);
	if (status != CAM_REQ_CMP)
		return status;
	xpt_async(AC_LOST_DEVICE, &bus_path, nullptr);
	xpt_async(AC_PATH_DEREGISTERED, &bus_path, nullptr);

	cam_eb *bus = bus_path.bus;
	// Saved before the swap: the queues to drain belong to the old SIM's devq, which bus->sim no
	// longer leads to afterwards.
	cam_sim *old_sim = bus->sim;
	cam_devq *devq = old_sim->devq;
	bus->sim = cam_dead_sim;
	// Each pass takes one device off a queue, CCBs ready to send before peripherals waiting for a
	// CCB, and puts its top entry through the transport again, now with the dead SIM in place. The
	// queues are tested afresh because this work can queue more.
	while (devq->send_queue.entries > 0 || devq->alloc_queue.entries > 0) {
		camq *q = devq->send_queue.entries > 0 ? &devq->send_queue : &devq->alloc_queue;
		auto *qi = reinterpret_cast<cam_ed_qinfo *>(camq_remove(q, 1));
		cam_ed *dev = qi->device;
		if (q == &devq->send_queue) {
			auto *h = reinterpret_cast<ccb_hdr *>(camq_top(&dev->ccbq.queue));
			if (h != nullptr) {
				camq_remove(&dev->ccbq.queue, h->pinfo.index);
				dev->ccbq.held++;
				xpt_action(reinterpret_cast<ccb *>(h));
			}
		} else {
			auto *p = reinterpret_cast<cam_periph *>(camq_remove(&dev->drvq, 1));
			if (p != nullptr) {
				uint32_t prio = p->pinfo.priority;
				p->pinfo.priority = CAM_PRIORITY_NONE;
				xpt_schedule(p, prio);
			}
		}
		// Completions are processed here directly, so the loop sees their effects before it tests
		// the queues again.
		camisr(nullptr);
		xpt_async(AC_LOST_DEVICE, &bus_path, nullptr);
		xpt_async(AC_PATH_DEREGISTERED, &bus_path, nullptr);
	}
	// A device with no openings left waits on no SIM queue: its CCBs
	// end on the dead SIM all the same.
	for (cam_et *t = bus->et_entries.first(); t != nullptr; t = bus->et_entries.next(t))
		for (cam_ed *d = t->ed_entries.first(); d != nullptr; d = t->ed_entries.next(d))
			while (auto *h = reinterpret_cast<ccb_hdr *>(camq_top(&d->ccbq.queue))) {
				camq_remove(&d->ccbq.queue, h->pinfo.index);
				d->ccbq.held++;
				xpt_action(reinterpret_cast<ccb *>(h));
			}
	camisr(nullptr);
	// The reference taken at registration.
	xpt_release_bus(bus);
	xpt_release_path(&bus_path);
	camisr(nullptr);
	return CAM_REQ_CMP;
}

void
xpt_async(uint32_t async_code, xpt_path *path, void *async_arg)
{
	cam_eb *bus = path->bus;
	if ((async_code & AC_BUS_RESET) != 0) {
		timeval tv;
		microtime(&tv);
		bus->last_reset = {int32_t(tv.tv_sec), int32_t(tv.tv_usec)};
	}
	for (cam_et *t = bus->et_entries.first(); t != nullptr;) {
		cam_et *next_t = bus->et_entries.next(t);
		if (t == path->target || matches_id(path->target->target_id, t->target_id)) {
			if ((async_code & AC_SENT_BDR) != 0) {
				timeval tv;
				microtime(&tv);
				t->last_reset = {int32_t(tv.tv_sec), int32_t(tv.tv_usec)};
			}
			// Keep the records alive across callbacks that drop paths.
			t->refcount++;
			for (cam_ed *d = t->ed_entries.first(); d != nullptr;) {
				d->refcount++;
				if (d == path->device || matches_id(path->device->lun_id, d->lun_id))
					xpt_async_device(async_code, path, d, async_arg);
				// The successor is read after the callbacks, which may have changed the list, and
				// before the release, after which d may be gone.
				cam_ed *next_d = t->ed_entries.next(d);
				xpt_release_device(bus, t, d);
				d = next_d;
			}
			next_t = bus->et_entries.next(t);
			xpt_release_target(bus, t);
		}
		t = next_t;
	}
	// Listeners on the transport's own device hear of events on other buses through this call. On
	// its own bus the walk has already reached it by its wildcard ids, and a second call would
	// deliver twice.
	if (bus != xpt_periph->path->bus)
		xpt_async_device(async_code, path, xpt_periph->path->device, async_arg);
}

// Returns 0 if fn stopped the walk and 1 if it reached the end. The bus is held across fn, and its
// successor is read before the release, which may free the record.
int
xpt_for_all_busses(int (*fn)(cam_eb *, void *), void *arg)
{
	for (cam_eb *b = xpt_busses.first(); b != nullptr;) {
		b->refcount++;
		int r = fn(b, arg);
		cam_eb *next = xpt_busses_list::next(b);
		xpt_release_bus(b);
		if (r == 0)
			return 0;
		b = next;
	}
	return 1;
}

// Same return values as xpt_for_all_busses, but no references are taken: fn must not cause the
// current device, target or bus to be freed.
int
xpt_for_all_devices(int (*fn)(cam_ed *, void *), void *arg)
{
	for (cam_eb *b = xpt_busses.first(); b != nullptr; b = xpt_busses_list::next(b))
		for (cam_et *t = b->et_entries.first(); t != nullptr; t = b->et_entries.next(t))
			for (cam_ed *d = t->ed_entries.first(); d != nullptr;
			     d = t->ed_entries.next(d))
				if (fn(d, arg) == 0)
					return 0;
	return 1;
}

void
xpt_announce_periph(cam_periph *periph, const char *announce_string)
{
	xpt_path *path = periph->path;
	printf("%s%u at %s%u bus %u target %u lun %u\n", periph->periph_name, periph->unit_number,
	    path->bus->sim->sim_name, path->bus->sim->unit_number, path->bus->sim->bus_id,
	    path->target->target_id, path->device->lun_id);
	printf("%s%u: ", periph->periph_name, periph->unit_number);
	scsi_print_inquiry(&path->device->inq_data);
	if (bootverbose && path->device->serial_num_len > 0)
		printf("%s%u: Serial Number %.60s\n", periph->periph_name, periph->unit_number,
		    path->device->serial_num);

	ccb cts{};
	xpt_setup_ccb(&cts.ccb_h, path, CAM_PRIORITY_CONTROL);
	cts.ccb_h.func_code = XPT_GET_TRAN_SETTINGS;
	cts.cts.flags = CCB_TRANS_CURRENT_SETTINGS;
	xpt_action(&cts);
	bool tags = (path->device->inq_flags & SID_CMDQUE) != 0 ||
	    (path->device->flags & CAM_DEV_TAG_AFTER_COUNT) != 0;
	if ((cts.ccb_h.status & CAM_STATUS_MASK) == CAM_REQ_CMP) {
		ccb cpi{};
		xpt_setup_ccb(&cpi.ccb_h, path, CAM_PRIORITY_CONTROL);
		cpi.ccb_h.func_code = XPT_PATH_INQ;
		xpt_action(&cpi);
		// Speeds are in KB/s and freq in kHz, so the two are equal on a narrow synchronous bus,
		// and each step of bus_width doubles the rate. With freq 20000 and bus_width 1, speed
		// becomes 40000 and the output is 40.000MB/s transfers (20.000MHz, offset N, 16bit).
		uint32_t speed = cpi.cpi.base_transfer_speed, freq = 0;
		bool sync = (cts.cts.valid & CCB_TRANS_SYNC_OFFSET_VALID) != 0 && cts.cts.sync_offset != 0;
		if (sync) {
			freq = scsi_calc_syncsrate(cts.cts.sync_period);
			speed = freq;
		}
		bool wide = (cts.cts.valid & CCB_TRANS_BUS_WIDTH_VALID) != 0;
		if (wide)
			speed <<= cts.cts.bus_width;
		uint32_t mb = speed / 1000;
		if (mb > 0)
			printf("%s%u: %u.%03uMB/s transfers", periph->periph_name, periph->unit_number,
			    mb, speed % 1000);
		else
			printf("%s%u: %uKB/s transfers", periph->periph_name, periph->unit_number,
			    speed);
		if (sync)
			printf(" (%u.%03uMHz, offset %u", freq / 1000, freq % 1000,
			    cts.cts.sync_offset);
		if (wide && cts.cts.bus_width > 0) {
			printf(sync ? ", " : " (");
			printf("%dbit)", 8 << cts.cts.bus_width);
		} else if (sync) {
			printf(")");
		}
		if (tags)
			printf(", Tagged Queueing Enabled");
		printf("\n");
	} else if (tags) {
		printf("%s%u: Tagged Queueing Enabled\n", periph->periph_name, periph->unit_number);
	}
	if (announce_string != nullptr)
		printf("%s%u: %s\n", periph->periph_name, periph->unit_number, announce_string);
}

} // namespace kernel
