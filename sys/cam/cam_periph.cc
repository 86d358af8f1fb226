// Peripheral drivers and instances: registration, unit numbers, references,
// invalidation, open serialisation, synchronous CCBs, queue freezes, the
// default event handler and user-buffer mapping.

#include "cam/cam_xpt_internal.h"
#include "sys/buf.h"
#include "sys/devicestat.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/resource_hints.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "vm/vm_pager.h"

namespace kernel {

// Keeps a table of drivers, each with a list of its instances sorted by unit number, and manages
// an instance from creation to release. An instance is freed when it is both invalid and
// unreferenced, whichever comes last; a device that reappears before then is remembered and
// announced again during the free. Drivers obtain CCBs by waiting on the instance's own CCB list,
// which the start routine feeds, then run them and wait for completion. Queue freezes are requests
// sent through xpt_action, and user buffers are swapped for kernel mappings around a request.
MALLOC_DEFINE(M_CAMPERIPH, "CAM periph", "CAM peripheral buffers");

periph_driver **periph_drivers;
int nperiph_drivers;

void
periphdriver_register(periph_driver *drv)
{
	// Room for the old entries, the new one and a null terminator that nperiph_drivers does not
	// count: with two drivers registered, four slots are allocated and the new driver goes into
	// slot 2. M_WAITOK may sleep, so the caller must be able to.
	auto **n = static_cast<periph_driver **>(
	    malloc(sizeof(periph_driver *) * size_t(nperiph_drivers + 2), M_TEMP, M_WAITOK));
	for (int i = 0; i < nperiph_drivers; i++)
		n[i] = periph_drivers[i];
	n[nperiph_drivers++] = drv;
	n[nperiph_drivers] = nullptr;
	if (periph_drivers != nullptr)
		free(periph_drivers, M_TEMP);
	periph_drivers = n;
}

namespace {

periph_driver *
find_driver(const char *name)
{
	for (int i = 0; i < nperiph_drivers; i++)
		if (strcmp(periph_drivers[i]->driver_name, name) == 0)
			return periph_drivers[i];
	return nullptr;
}

cam_periph *
unit_in_use(periph_driver *drv, uint32_t unit)
{
	for (cam_periph *p = drv->units_first; p != nullptr; p = p->unit_next)
		if (p->unit_number == unit)
			return p;
	return nullptr;
}

// A hint with "target" or with an "at" other than exactly "scbus" wires its
// unit: an unwired instance never takes it.
bool
unit_wired_by_hint(const char *name, int unit)
{
	const char *at;
	int t;
	if (resource_int_value(name, unit, "target", &t) == 0)
		return true;
	return resource_string_value(name, unit, "at", &at) == 0 && strcmp(at, "scbus") != 0;
}

// Finds the first usable unit from newunit upward. A wired request accepts its unit without asking
// the hints, because the hint is its own. If that unit is taken it is reported once and the search
// goes on as unwired: asking for 2 when 2 is in use and 3 is wired by a hint yields 4.
uint32_t
camperiphnextunit(periph_driver *drv, uint32_t newunit, bool wired, path_id_t pathid,
    target_id_t target, lun_id_t lun)
{
	for (;; newunit++) {
		cam_periph *p = unit_in_use(drv, newunit);
		if (p != nullptr) {
			if (wired) {
				xpt_print_path(p->path);
				printf("Duplicate Wired Device entry!\n");
				xpt_print_path(p->path);
				printf("Second device (%s device at scbus%d target %d lun %d) will not be "
				       "wired\n",
				    drv->driver_name, int(pathid), int(target), int(lun));
				wired = false;
			}
			continue;
		}
		if (wired || !unit_wired_by_hint(drv->driver_name, int(newunit)))
			return newunit;
	}
}

// Looks for a hint that fits this device. A property that is present must match, and one that is
// absent is ignored, but at least one must be present. The first fitting hint wins, not the most
// specific: on scbus0 target 3, a unit 2 hint with at "scbus0" and target 3 asks for unit 2.
// Without a fit the search starts at 0, unwired.
uint32_t
camperiphunit(periph_driver *drv, path_id_t pathid, target_id_t target, lun_id_t lun)
{
	char pathbuf[32];
	snprintf(pathbuf, sizeof(pathbuf), "scbus%d", int(pathid));
	int anchor = 0, unit;
	const char *name;
	while (resource_find_dev(&anchor, drv->driver_name, &unit, nullptr, nullptr) == 0) {
		int strength = 0;
		const char *at;
		int val;
		if (resource_string_value(drv->driver_name, unit, "at", &at) == 0) {
			if (strcmp(at, pathbuf) != 0)
				continue;
			strength++;
		}
		if (resource_int_value(drv->driver_name, unit, "target", &val) == 0) {
			if (uint32_t(val) != target)
				continue;
			strength++;
		}
		if (resource_int_value(drv->driver_name, unit, "lun", &val) == 0) {
			if (uint32_t(val) != lun)
				continue;
			strength++;
		}
		if (strength > 0)
			return camperiphnextunit(drv, uint32_t(unit), true, pathid, target, lun);
	}
	(void)name;
	return camperiphnextunit(drv, 0, false, pathid, target, lun);
}

void
camperiphfree(cam_periph *periph)
{
	periph_driver *drv = find_driver(periph->periph_name);
	if (drv == nullptr) {
		printf("camperiphfree: attempt to free non-existant periph\n");
		return;
	}
	// The destructor runs while the instance is still on its lists and its path is still valid.
	if (periph->periph_dtor != nullptr)
		periph->periph_dtor(periph);
	for (cam_periph **pp = &drv->units_first; *pp != nullptr; pp = &(*pp)->unit_next)
		if (*pp == periph) {
			*pp = periph->unit_next;
			break;
		}
	drv->generation++;
	xpt_remove_periph(periph);
	// A device turned up at this path while the dying instance still held it. Its announcement is
	// replayed only now, after the unlinking above, so that cam_periph_find no longer returns the
	// old instance and cam_periph_alloc can create a new one.
	if ((periph->flags & CAM_PERIPH_NEW_DEV_FOUND) != 0) {
		ccb c{};
		void *arg = nullptr;
		// These two events hand their callback a filled-in CCB, so the request is made afresh
		// here; other codes get a null argument.
		if (periph->deferred_ac == AC_PATH_REGISTERED || periph->deferred_ac == AC_FOUND_DEVICE) {
			xpt_setup_ccb(&c.ccb_h, periph->path, CAM_PRIORITY_CONTROL);
			c.ccb_h.func_code =
			    periph->deferred_ac == AC_PATH_REGISTERED ? XPT_PATH_INQ : XPT_GDEV_TYPE;
			xpt_action(&c);
			arg = &c;
		}
		periph->deferred_callback(nullptr, periph->deferred_ac, periph->path, arg);
	}
	// Freed after the replay, which uses this path for both the query and the callback.
	xpt_free_path(periph->path);
	free(periph, M_CAMPERIPH);
}

} // namespace

// Creates an instance, or postpones that when an invalid one still occupies the path.
// CAM_REQ_INPROG means postponed: nothing was created, and ac_callback will be called with code
// once the old instance is freed. The name pointer is stored, not copied, so it must outlive the
// instance.
uint32_t
cam_periph_alloc(periph_ctor_t periph_ctor, periph_oninv_t periph_oninvalidate,
    periph_dtor_t periph_dtor, periph_start_t periph_start, const char *name, uint32_t type,
    xpt_path *path, ac_callback_t ac_callback, uint32_t code, void *arg)
{
	cam_periph *old = cam_periph_find(path, name);
	if (old != nullptr) {
		// Passes only if the old instance is invalid and has no postponed arrival yet; a valid
		// instance or a second arrival is rejected.
		if ((old->flags & (CAM_PERIPH_INVALID | CAM_PERIPH_NEW_DEV_FOUND)) !=
		    CAM_PERIPH_INVALID) {
			printf("cam_periph_alloc: attempt to re-allocate valid device %s%d rejected\n",
			    old->periph_name, old->unit_number);
			return CAM_REQ_INVALID;
		}
		old->flags |= CAM_PERIPH_NEW_DEV_FOUND;
		old->deferred_callback = ac_callback;
		old->deferred_ac = code;
		return CAM_REQ_INPROG;
	}
	auto *periph = static_cast<cam_periph *>(
	    malloc(sizeof(cam_periph), M_CAMPERIPH, M_NOWAIT | M_ZERO));
	if (periph == nullptr)
		return CAM_RESRC_UNAVAIL;
	periph_driver *drv = find_driver(name);
	if (drv == nullptr) {
		free(periph, M_CAMPERIPH);
		return CAM_DEV_NOT_THERE;
	}
	path_id_t pathid = xpt_path_path_id(path);
	target_id_t target = xpt_path_target_id(path);
	lun_id_t lun = xpt_path_lun_id(path);
	periph->pinfo.priority = CAM_PRIORITY_NONE;
	periph->pinfo.index = CAM_UNQUEUED_INDEX;
	periph->periph_start = periph_start;
	periph->periph_oninval = periph_oninvalidate;
	periph->periph_dtor = periph_dtor;
	periph->type = type;
	periph->periph_name = name;
	// Chosen before the instance joins the driver's list, so the search cannot collide with
	// itself.
	periph->unit_number = camperiphunit(drv, pathid, target, lun);
	periph->immediate_priority = CAM_PRIORITY_NONE;

	uint32_t status = xpt_create_path(&periph->path, periph, pathid, target, lun);
	if (status != CAM_REQ_CMP) {
		free(periph, M_CAMPERIPH);
		return status;
	}
	status = xpt_add_periph(periph);
	if (status != CAM_REQ_CMP) {
		xpt_free_path(periph->path);
		free(periph, M_CAMPERIPH);
		return status;
	}
	// Stops at the first instance with a higher unit number, which keeps the list sorted; the new
	// one goes in front of it.
	cam_periph **pp = &drv->units_first;
	while (*pp != nullptr && (*pp)->unit_number < periph->unit_number)
		pp = &(*pp)->unit_next;
	if (*pp == nullptr)
		drv->generation++;
	periph->unit_next = *pp;
	*pp = periph;

	// The constructor sees an instance that is already linked and findable. If it fails,
	// everything is undone here without calling periph_dtor, so a failing constructor must release
	// what it took itself.
	status = periph_ctor(periph, arg);
	if (status != CAM_REQ_CMP) {
		for (pp = &drv->units_first; *pp != nullptr; pp = &(*pp)->unit_next)
			if (*pp == periph) {
				*pp = periph->unit_next;
				break;
			}
		xpt_remove_periph(periph);
		xpt_free_path(periph->path);
		free(periph, M_CAMPERIPH);
	}
	return status;
}

// A null name searches all drivers and returns the first instance whose path compares equal; with
// a name the search ends at that driver.
cam_periph *
cam_periph_find(xpt_path *path, const char *name)
{
	for (int i = 0; i < nperiph_drivers; i++) {
		periph_driver *drv = periph_drivers[i];
		if (name != nullptr && strcmp(drv->driver_name, name) != 0)
			continue;
		for (cam_periph *p = drv->units_first; p != nullptr; p = p->unit_next)
			if (xpt_path_comp(p->path, path) == 0)
				return p;
		if (name != nullptr)
			return nullptr;
	}
	return nullptr;
}

uint32_t
cam_periph_acquire(cam_periph *periph)
{
	if (periph == nullptr)
		return CAM_REQ_CMP_ERR;
	periph->refcount++;
	return CAM_REQ_CMP;
}

// Dropping the last reference frees the instance only if it was invalidated; a valid one stays
// with a count of zero. The caller must not use the pointer afterwards unless it holds another
// reference.
void
cam_periph_release(cam_periph *periph)
{
	if (periph == nullptr)
		return;
	if (--periph->refcount == 0 && (periph->flags & CAM_PERIPH_INVALID) != 0)
		camperiphfree(periph);
}

void
cam_periph_invalidate(cam_periph *periph)
{
	// The callback runs on the first invalidation only, and before CAM_PERIPH_INVALID is set.
	// References it drops therefore cannot free the instance under it; the count check at the end
	// does that.
	if ((periph->flags & CAM_PERIPH_INVALID) == 0 && periph->periph_oninval != nullptr)
		periph->periph_oninval(periph);
	// A repeated invalidation means that the device which had reappeared is gone again, so its
	// postponed announcement is cancelled.
	periph->flags &= ~CAM_PERIPH_NEW_DEV_FOUND;
	periph->flags |= CAM_PERIPH_INVALID;
	if (periph->refcount == 0)
		camperiphfree(periph);
}

// Serialises opens by sleeping until CAM_PERIPH_LOCKED is clear. Success keeps a reference that
// cam_periph_unlock drops, so the two calls must be paired; the failure returns have already given
// it back.
int
cam_periph_lock(cam_periph *periph, int priority)
{
	if (cam_periph_acquire(periph) != CAM_REQ_CMP)
		return ENXIO;
	// A wakeup reaches all sleepers and only one can take the lock, so the flag is tested again
	// and the others set LOCK_WANTED once more.
	while ((periph->flags & CAM_PERIPH_LOCKED) != 0) {
		periph->flags |= CAM_PERIPH_LOCK_WANTED;
		int error = tsleep(periph, priority, "caplck", 0);
		if (error != 0) {
			cam_periph_release(periph);
			return error;
		}
		if ((periph->flags & CAM_PERIPH_INVALID) != 0) {
			cam_periph_release(periph);
			return ENXIO;
		}
	}
	periph->flags |= CAM_PERIPH_LOCKED;
	return 0;
}

void
cam_periph_unlock(cam_periph *periph)
{
	periph->flags &= ~CAM_PERIPH_LOCKED;
	if ((periph->flags & CAM_PERIPH_LOCK_WANTED) != 0) {
		periph->flags &= ~CAM_PERIPH_LOCK_WANTED;
		wakeup(periph);
	}
	// Comes last because it may free the instance, whose flags and address are used above.
	cam_periph_release(periph);
}

bool
cam_periph_hand_to_waiter(cam_periph *periph, ccb *start_ccb)
{
	if (static_cast<int32_t>(periph->immediate_priority - start_ccb->ccb_h.pinfo.priority) < 0 ||
	    periph->immediate_priority == CAM_PRIORITY_NONE)
		return false;
	start_ccb->ccb_h.periph_links.le_next = nullptr;
	ccb_hdr **pp = &periph->ccb_list_first;
	while (*pp != nullptr)
		pp = &(*pp)->periph_links.le_next;
	*pp = &start_ccb->ccb_h;
	// Cleared so that the next CCB is not diverted for a request already met. A waiter that wakes
	// to an empty list records its priority again in cam_periph_getccb.
	periph->immediate_priority = CAM_PRIORITY_NONE;
	wakeup(&periph->ccb_list_first);
	return true;
}

ccb *
cam_periph_getccb(cam_periph *periph, uint32_t priority)
{
	while (periph->ccb_list_first == nullptr) {
		// A lower number is more urgent, and the signed difference decides. With 5 recorded, a
		// request at 1 replaces it and one at 7 does not.
		if (periph->immediate_priority == CAM_PRIORITY_NONE ||
		    static_cast<int32_t>(priority - periph->immediate_priority) < 0)
			periph->immediate_priority = priority;
		xpt_schedule(periph, priority);
		// If the CCB arrived during xpt_schedule, its wakeup has already passed, and sleeping now
		// could last forever.
		if (periph->ccb_list_first != nullptr &&
		    periph->ccb_list_first->pinfo.priority == priority)
			break;
		tsleep(&periph->ccb_list_first, PRIBIO, "cgticb", 0);
	}
	ccb_hdr *h = periph->ccb_list_first;
	periph->ccb_list_first = h->periph_links.le_next;
	return reinterpret_cast<ccb *>(h);
}

// Sleeps while the CCB is queued or in progress. The channel is the address of cbfcnp, so the
// completion callback must call wakeup on that address.
void
cam_periph_ccbwait(ccb *c)
{
	if (c->ccb_h.pinfo.index != CAM_UNQUEUED_INDEX ||
	    (c->ccb_h.status & CAM_STATUS_MASK) == CAM_REQ_INPROG)
		tsleep(&c->ccb_h.cbfcnp, PRIBIO, "cbwait", 0);
}

// Sends a CCB and waits, going round again while the error routine returns -1, which means it has
// reissued the CCB. Without an error routine the result is 0 even for a failed CCB, so such a
// caller has to read the status.
int
cam_periph_runccb(ccb *c, int (*error_routine)(ccb *, uint32_t, uint32_t), uint32_t camflags,
    uint32_t sense_flags, devstat *ds)
{
	if (ds != nullptr && c->ccb_h.func_code == XPT_SCSI_IO)
		devstat_start_transaction(ds, nullptr);
	xpt_action(c);
	int error = 0;
	do {
		cam_periph_ccbwait(c);
		if ((c->ccb_h.status & CAM_STATUS_MASK) == CAM_REQ_CMP)
			error = 0;
		else if (error_routine != nullptr)
			error = error_routine(c, camflags, sense_flags);
		else
			error = 0;
	} while (error == -1);
	// The freeze is still outstanding only if the flag is: cam_periph_error clears it when it
	// releases the queue itself.
	if ((c->ccb_h.status & CAM_DEV_QFRZN) != 0)
		cam_release_devq(c->ccb_h.path, 0, 0, 0, 0);
	if (ds != nullptr && c->ccb_h.func_code == XPT_SCSI_IO) {
		uint32_t dir = c->ccb_h.flags & CAM_DIR_MASK;
		devstat_end_transaction(ds, c->csio.dxfer_len, c->csio.tag_action & 0xf,
		    dir == CAM_DIR_NONE ? DEVSTAT_NO_DATA
					: dir == CAM_DIR_OUT ? DEVSTAT_WRITE : DEVSTAT_READ,
		    nullptr, nullptr);
	}
	return error;
}

int
cam_periph_ioctl(cam_periph *periph, unsigned long cmd, void *addr,
    int (*)(ccb *, uint32_t, uint32_t))
{
	if (cmd != CAMGETPASSTHRU)
		return ENOTTY;
	ccb *c = cam_periph_getccb(periph, CAM_PRIORITY_CONTROL);
	xpt_setup_ccb(&c->ccb_h, periph->path, CAM_PRIORITY_CONTROL);
	c->ccb_h.func_code = XPT_GDEVLIST;
	c->cgdl.index = 0;
	// Looks for an entry whose name starts with "pass", starting over from index 0 if the list
	// changes meanwhile. When none exists the call still returns 0, with the first byte of the
	// name and the unit number cleared.
	for (;;) {
		xpt_action(c);
		if (c->cgdl.status == CAM_GDEVLIST_LIST_CHANGED) {
			c->cgdl.index = 0;
			continue;
		}
		if (strncmp(c->cgdl.periph_name, "pass", 4) == 0)
			break;
		if (c->cgdl.status != CAM_GDEVLIST_MORE_DEVS) {
			c->cgdl.periph_name[0] = '\0';
			c->cgdl.unit_number = 0;
			break;
		}
	}
	xpt_copy_user_ccb(static_cast<ccb *>(addr), c);
	xpt_release_ccb(c);
	return 0;
}

uint32_t
cam_periph_set_async(xpt_path *path, uint32_t event_mask, ac_callback_t callback, void *arg)
{
	ccb csa{};
	xpt_setup_ccb(&csa.ccb_h, path, CAM_PRIORITY_NORMAL);
	csa.ccb_h.func_code = XPT_SASYNC_CB;
	csa.csa.event_enable = event_mask;
	csa.csa.callback = callback;
	csa.csa.callback_arg = arg;
	xpt_action(&csa);
	return csa.ccb_h.status;
}

// Freezes the queue by sending a no-op that carries CAM_DEV_QFREEZE. Each call needs a matching
// cam_release_devq.
void
cam_freeze_devq(xpt_path *path)
{
	ccb c{};
	xpt_setup_ccb(&c.ccb_h, path, CAM_PRIORITY_CONTROL);
	c.ccb_h.func_code = XPT_NOOP;
	c.ccb_h.flags = CAM_DEV_QFREEZE;
	xpt_action(&c);
}

uint32_t
cam_release_devq(xpt_path *path, uint32_t relsim_flags, uint32_t openings, uint32_t timeout,
    int getcount_only)
{
	ccb c{};
	xpt_setup_ccb(&c.ccb_h, path, CAM_PRIORITY_CONTROL);
	c.ccb_h.func_code = XPT_REL_SIMQ;
	// On a release request this flag asks for the freeze count alone, leaving the queue as it is.
	c.ccb_h.flags = getcount_only ? uint32_t(CAM_DEV_QFREEZE) : 0u;
	c.crs.release_flags = relsim_flags;
	c.crs.openings = openings;
	c.crs.release_timeout = timeout;
	xpt_action(&c);
	return c.crs.qfrozen_cnt;
}

void
cam_periph_async(cam_periph *periph, uint32_t code, xpt_path *, void *)
{
	switch (code) {
	case AC_BUS_RESET:
	case AC_SENT_BDR:
		cam_periph_bus_settle(periph, uint32_t(scsi_delay));
		break;
	case AC_LOST_DEVICE:
		// This may free the instance at once, so a driver must not touch it after passing on
		// AC_LOST_DEVICE without a reference of its own.
		cam_periph_invalidate(periph);
		break;
	default:
		break;
	}
}

void
cam_periph_bus_settle(cam_periph *periph, uint32_t bus_settle_ms)
{
	ccb cgds{};
	xpt_setup_ccb(&cgds.ccb_h, periph->path, CAM_PRIORITY_CONTROL);
	cgds.ccb_h.func_code = XPT_GDEV_STATS;
	xpt_action(&cgds);
	cam_periph_freeze_after_event(periph, &cgds.cgds.last_reset, bus_settle_ms);
}

void
cam_periph_freeze_after_event(cam_periph *periph, const cam_timeval *event_time,
    uint32_t duration_ms)
{
	timeval now;
	microtime(&now);
	int64_t since_us = (int64_t(now.tv_sec) - event_time->tv_sec) * 1000000 +
	    (int64_t(now.tv_usec) - event_time->tv_usec);
	// What is left of the settling time, in microseconds. For a reset 1.5 seconds ago and a
	// duration of 4000 ms, 4000000 - 1500000 leaves 2500000, which becomes a release after 2500
	// ms. Zero or less means the time has passed and the queue is not frozen.
	int64_t wait_us = int64_t(duration_ms) * 1000 - since_us;
	if (wait_us > 0) {
		cam_freeze_devq(periph->path);
		uint32_t ms = uint32_t(wait_us / 1000000) * 1000 + uint32_t(wait_us % 1000000) / 1000;
		cam_release_devq(periph->path, RELSIM_RELEASE_AFTER_TIMEOUT, 0, ms, 0);
	}
}

int
cam_periph_mapmem(ccb *c, cam_periph_map_info *mapinfo)
{
	uint8_t **data_ptrs[CAM_PERIPH_MAXMAPS];
	uint32_t lengths[CAM_PERIPH_MAXMAPS];
	int dirs[CAM_PERIPH_MAXMAPS];
	int n = 0;
	*mapinfo = cam_periph_map_info{};
	switch (c->ccb_h.func_code) {
	case XPT_SCSI_IO:
	case XPT_CONT_TARGET_IO:
		if ((c->ccb_h.flags & CAM_DIR_MASK) == CAM_DIR_NONE)
			return 0;
		data_ptrs[0] = &c->csio.data_ptr;
		lengths[0] = c->csio.dxfer_len;
		dirs[0] = (c->ccb_h.flags & CAM_DIR_MASK) == CAM_DIR_OUT ? BIO_WRITE : BIO_READ;
		n = 1;
		break;
	case XPT_DEV_MATCH:
		if (cam_dev_match_lengths(c, &data_ptrs[0], &lengths[0], dirs, &n) != 0) {
			printf("cam_periph_mapmem: invalid match buffer length 0\n");
			return EINVAL;
		}
		break;
	default:
		return EINVAL;
	}
	// All lengths are checked before any buffer is mapped. The offset within the page counts too:
	// 65000 bytes at offset 600 make 65600 and are refused, although the length alone would fit in
	// 65536. The 64-bit sum keeps a huge length from wrapping round.
	for (int i = 0; i < n; i++) {
		uint32_t off = uint32_t(reinterpret_cast<uintptr_t>(*data_ptrs[i]) & 4095);
		if (uint64_t(lengths[i]) + off > CAM_PERIPH_MAXMAPLEN) {
			printf("cam_periph_mapmem: attempt to map %lu bytes, which is greater than "
			       "DFLTPHYS(%d)\n",
			    static_cast<unsigned long>(lengths[i] + off), int(CAM_PERIPH_MAXMAPLEN));
			return E2BIG;
		}
	}
	proc *p = curproc;
	physio_hold(p);
	for (int i = 0; i < n; i++) {
		buf *bp = getpbuf(nullptr);
		// Until vmapbuf succeeds, b_saveaddr holds the buffer's own kernel address, which the
		// failure path puts back before returning the buffer.
		bp->b_saveaddr = bp->b_data;
		bp->b_data = reinterpret_cast<caddr_t>(*data_ptrs[i]);
		bp->b_bufsize = lengths[i];
		bp->b_bcount = lengths[i];
		bp->b_flags = 0;
		bp->b_iocmd = dirs[i];
		if (vmapbuf(bp) < 0) {
			// Undoes the mappings already made, so that on failure the CCB holds the user's
			// pointers again and mapinfo is empty.
			for (int j = 0; j < i; j++) {
				*data_ptrs[j] = reinterpret_cast<uint8_t *>(mapinfo->bp[j]->b_saveaddr);
				vunmapbuf(mapinfo->bp[j]);
				relpbuf(mapinfo->bp[j], nullptr);
			}
			bp->b_data = bp->b_saveaddr;
			relpbuf(bp, nullptr);
			physio_rele(p);
			*mapinfo = cam_periph_map_info{};
			return EACCES;
		}
		// The buffer keeps the user address to restore (b_saveaddr); the
		// CCB gets the kernel's.
		*data_ptrs[i] = reinterpret_cast<uint8_t *>(bp->b_data);
		mapinfo->bp[i] = bp;
		mapinfo->num_bufs_used++;
	}
	return 0;
}

void
cam_periph_unmapmem(ccb *c, cam_periph_map_info *mapinfo)
{
	uint8_t **data_ptrs[CAM_PERIPH_MAXMAPS];
	uint32_t lengths[CAM_PERIPH_MAXMAPS];
	int dirs[CAM_PERIPH_MAXMAPS];
	int n = 0;
	if (mapinfo->num_bufs_used > 0) {
		// mapinfo does not record where the pointers live, so they are located again from the CCB;
		// its function code and match fields must not have changed since mapping.
		if (c->ccb_h.func_code == XPT_DEV_MATCH) {
			cam_dev_match_lengths(c, &data_ptrs[0], &lengths[0], dirs, &n);
		} else {
			data_ptrs[0] = &c->csio.data_ptr;
			n = 1;
		}
		for (int i = 0; i < mapinfo->num_bufs_used && i < n; i++) {
			buf *bp = mapinfo->bp[i];
			*data_ptrs[i] = reinterpret_cast<uint8_t *>(bp->b_saveaddr);
			vunmapbuf(bp);
			relpbuf(bp, nullptr);
		}
	}
	physio_rele(curproc);
}

} // namespace kernel
