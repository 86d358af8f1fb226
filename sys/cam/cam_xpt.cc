// CCB execution: handing CCBs to peripherals within the openings of SIMs
// and devices, sending device-queued CCBs to the SIM, completing them
// through the "cambio" software interrupt, freezing and releasing queues.

#include "cam/cam_xpt_internal.h"
#include "sys/callout.h"
#include "sys/interrupt.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "machine/clock.h"

namespace kernel {

// Moves CCBs through two gated stages and back. xpt_schedule queues a peripheral on its device,
// and xpt_run_dev_allocq gives it a CCB when the SIM and the device have allocation openings.
// xpt_action then queues device CCBs, and xpt_run_dev_sendq hands them to the SIM within the send
// openings. Completions enter through xpt_done and are finished in camisr, which returns the send
// openings, runs the queues again and makes the callback. Freeze counts hold back sending for a
// device or a whole SIM until they are back at zero.
MALLOC_DEFINE(M_CAMCCB, "CAM CCB", "CAM CCBs");

// free_or_keep caches released CCBs until the total passes this limit, which xpt_dev_ccbq_resize
// moves along with the devices' openings.
int xpt_max_ccbs = 16;
int xpt_ccb_count;
// Free high-power slots, taken in xpt_run_dev_sendq and given back in finish_highpower.
int num_highpower = 4;

namespace {

constexpr int CAM_MAX_HIGHPOWER = 4;

// Free CCBs, linked through their transport links.
ccb_hdr *ccb_freeq;
// CCBs waiting for a high-power slot, in arrival order.
struct {
	ccb_hdr *first;
	ccb_hdr **last;
} highpowerq = {nullptr, &highpowerq.first};

// Completion queue, shared with interrupt context.
tailq_head<ccb_hdr, &ccb_hdr::xpt_links> cam_bioq = {nullptr, &cam_bioq.tqh_first};

using active_list = tailq_head<ccb_hdr, &ccb_hdr::sim_links>;

active_list *
active_of(cam_ed *dev)
{
	// The device's active list keeps a tail queue's shape in its two words.
	static_assert(sizeof(active_list) == 2 * sizeof(void *));
	return reinterpret_cast<active_list *>(&dev->ccbq.active_first);
}

ccb *
xpt_get_ccb(cam_ed *)
{
	ccb *c;
	if (ccb_freeq != nullptr) {
		// A cached CCB comes back with its old contents while a new one is zeroed, so callers
		// cannot count on clear fields beyond those xpt_setup_ccb sets.
		c = reinterpret_cast<ccb *>(ccb_freeq);
		ccb_freeq = ccb_freeq->xpt_links.tqe_next;
	} else {
		c = xpt_alloc_ccb_nowait();
		if (c == nullptr)
			return nullptr;
		xpt_ccb_count++;
	}
	return c;
}

void
free_or_keep(ccb *c)
{
	// The count covers cached CCBs as well as those in use. With a limit of 16, a CCB released at
	// a count of 17 is freed and one released at 16 is cached.
	if (xpt_ccb_count > xpt_max_ccbs) {
		xpt_free_ccb(c);
		xpt_ccb_count--;
	} else {
		c->ccb_h.xpt_links.tqe_next = ccb_freeq;
		ccb_freeq = &c->ccb_h;
	}
}

cam_ed *
device_of(const camq *q)
{
	// Needs a non-empty queue, since camq_top gives null otherwise, and relies on the priority
	// header being the first thing in cam_ed_qinfo.
	return reinterpret_cast<cam_ed_qinfo *>(camq_top(q))->device;
}

uint32_t
most_urgent(const camq *q)
{
	cam_pinfo *top = camq_top(q);
	return top != nullptr ? top->priority : CAM_PRIORITY_NONE;
}


// Schedule a device on its SIM's send queue; true when newly queued.
bool
schedule_send(cam_ed *dev)
{
	cam_devq *devq = dev->target->bus->sim->devq;
	// The conditions that refuse a device are looked at again when they can change: action_devq
	// calls this for a new CCB, camisr after a completion and xpt_release_devq_device after a
	// thaw.
	if (devq == nullptr || dev->ccbq.queue.entries <= 0 || dev->ccbq.dev_openings <= 0 ||
	    dev->qfrozen_cnt > 0)
		return false;
	return xpt_schedule_dev(&devq->send_queue, &dev->send_ccb_entry.pinfo,
	    most_urgent(&dev->ccbq.queue));
}

bool
schedule_alloc(cam_ed *dev)
{
	if (dev->target->bus->sim->devq == nullptr || dev->drvq.entries <= 0 ||
	    dev->ccbq.devq_openings <= 0)
		return false;
	// Retries an array resize that was put off. The size passed equals the present total of
	// openings, so the opening counts do not move and only the array can change.
	if ((dev->flags & CAM_DEV_RESIZE_QUEUE_NEEDED) != 0) {
		dev->flags &= ~CAM_DEV_RESIZE_QUEUE_NEEDED;
		cam_ccbq_resize(&dev->ccbq, dev->ccbq.dev_openings + dev->ccbq.dev_active);
	}
	cam_devq *devq = dev->target->bus->sim->devq;
	return xpt_schedule_dev(&devq->alloc_queue, &dev->alloc_ccb_entry.pinfo,
	    most_urgent(&dev->drvq));
}

void
finish_highpower()
{
	// The slot has to be back before the waiter is released, because the release can run the send
	// queue at once and that run takes a slot for the waiter.
	num_highpower++;
	if (highpowerq.first != nullptr) {
		ccb_hdr *h = highpowerq.first;
		highpowerq.first = h->xpt_links.tqe_next;
		if (highpowerq.first == nullptr)
			highpowerq.last = &highpowerq.first;
		cam_ed *dev = h->path->device;
		// The device was frozen when this CCB had to wait: put it back
		// in its heap and let the device go.
		cam_ccbq &q = dev->ccbq;
		// Must come before the release, which does not schedule a device whose heap is empty.
		camq_insert(&q.queue, &h->pinfo);
		xpt_release_devq_device(dev, 1, 1);
	}
}

} // namespace

ccb *
xpt_alloc_ccb()
{
	return static_cast<ccb *>(malloc(sizeof(ccb), M_CAMCCB, M_WAITOK | M_ZERO));
}

ccb *
xpt_alloc_ccb_nowait()
{
	return static_cast<ccb *>(malloc(sizeof(ccb), M_CAMCCB, M_NOWAIT | M_ZERO));
}

void
xpt_free_ccb(ccb *c)
{
	free(c, M_CAMCCB);
}

void
xpt_release_devq_timeout(void *arg)
{
	auto *dev = static_cast<cam_ed *>(arg);
	xpt_release_devq_device(dev, 1, 1);
}

void
xpt_release_simq_timeout(void *arg)
{
	xpt_release_simq(static_cast<cam_sim *>(arg), 1);
}

void
xpt_setup_ccb(ccb_hdr *h, xpt_path *path, uint32_t priority)
{
	h->pinfo.priority = priority;
	h->path = path;
	h->path_id = path->bus->path_id;
	// A path may stop at the bus or the target; the levels it lacks become wildcards.
	h->target_id = path->target != nullptr ? path->target->target_id : CAM_TARGET_WILDCARD;
	h->target_lun = path->device != nullptr ? path->device->lun_id : CAM_LUN_WILDCARD;
	// The device's counter rises with each setup, so CCBs of equal priority leave the heap in the
	// order they were set up, not the order they were queued.
	if (path->device != nullptr)
		h->pinfo.generation = ++path->device->ccbq.queue.generation;
	h->pinfo.index = CAM_UNQUEUED_INDEX;
	h->flags = 0;
}

void
xpt_merge_ccb(ccb *master, const ccb *slave)
{
	master->ccb_h.retry_count = slave->ccb_h.retry_count;
	master->ccb_h.func_code = slave->ccb_h.func_code;
	master->ccb_h.timeout = slave->ccb_h.timeout;
	master->ccb_h.flags = slave->ccb_h.flags;
	memcpy(master->bytes + sizeof(ccb_hdr), slave->bytes + sizeof(ccb_hdr),
	    sizeof(ccb) - sizeof(ccb_hdr));
}

void
xpt_copy_user_ccb(ccb *user, const ccb *c)
{
	// The body's two kernel words of a SCSI I/O stay the caller's own.
	ccb *next = user->csio.next_ccb;
	void *req_map = user->csio.req_map;
	memcpy(user->bytes + sizeof(ccb_hdr), c->bytes + sizeof(ccb_hdr),
	    sizeof(ccb) - sizeof(ccb_hdr));
	if (c->ccb_h.func_code == XPT_SCSI_IO) {
		user->csio.next_ccb = next;
		user->csio.req_map = req_map;
	}
	// Of the header, the words a caller sets and the results; the queue
	// links and places, the path, the callback and the private words are
	// the kernel's and keep what the caller gave.
	user->ccb_h.retry_count = c->ccb_h.retry_count;
	user->ccb_h.func_code = c->ccb_h.func_code;
	user->ccb_h.status = c->ccb_h.status;
	user->ccb_h.path_id = c->ccb_h.path_id;
	user->ccb_h.target_id = c->ccb_h.target_id;
	user->ccb_h.target_lun = c->ccb_h.target_lun;
	user->ccb_h.flags = c->ccb_h.flags;
	user->ccb_h.timeout = c->ccb_h.timeout;
}

bool
xpt_schedule_dev(camq *queue, cam_pinfo *pinfo, uint32_t new_priority)
{
	// A queued entry can only become more urgent: at 5, a request for 3 raises it and one for 9 is
	// ignored. False means nothing new was queued.
	if (pinfo->index != CAM_UNQUEUED_INDEX) {
		if (static_cast<int32_t>(new_priority - pinfo->priority) < 0)
			camq_change_priority(queue, pinfo->index, new_priority);
		return false;
	}
	// The priority outlives the entry's stay on the queue, so a less urgent request leaves it
	// alone unless it had been reset to CAM_PRIORITY_NONE.
	if (static_cast<int32_t>(new_priority - pinfo->priority) < 0 ||
	    pinfo->priority == CAM_PRIORITY_NONE)
		pinfo->priority = new_priority;
	pinfo->generation = ++queue->generation;
	camq_insert(queue, pinfo);
	return true;
}

void
xpt_schedule(cam_periph *perph, uint32_t new_priority)
{
	cam_ed *dev = perph->path->device;
	if (perph->pinfo.index != CAM_UNQUEUED_INDEX) {
		if (static_cast<int32_t>(new_priority - perph->pinfo.priority) < 0)
			camq_change_priority(&dev->drvq, perph->pinfo.index, new_priority);
		return;
	}
	// With the dead SIM the peripheral is started directly, outside the allocation queue and its
	// opening counts. If no CCB can be had, the request is not kept.
	if (perph->path->bus->sim == cam_dead_sim) {
		ccb *c = xpt_get_ccb(dev);
		if (c == nullptr)
			return;
		xpt_setup_ccb(&c->ccb_h, perph->path, new_priority);
		perph->periph_start(perph, c);
		return;
	}
	perph->pinfo.priority = new_priority;
	perph->pinfo.generation = ++dev->drvq.generation;
	camq_insert(&dev->drvq, &perph->pinfo);
	if (schedule_alloc(dev))
		xpt_run_dev_allocq(perph->path->bus);
}

void
xpt_run_dev_allocq(cam_eb *bus)
{
	cam_devq *devq = bus->sim->devq;
	if (devq == nullptr || devq->alloc_queue.qfrozen_cnt > 0)
		return;
	// Holding a freeze count keeps the loop from being entered twice. periph_start can lead back
	// here, where the check above returns, and this loop then picks up whatever was queued
	// meanwhile.
	devq->alloc_queue.qfrozen_cnt++;
	while (devq->alloc_queue.entries > 0 && devq->alloc_openings > 0) {
		cam_ed *dev = device_of(&devq->alloc_queue);
		ccb *c = xpt_get_ccb(dev);
		// Nothing has been dequeued yet, so the device keeps its place for a later run.
		if (c == nullptr)
			break;
		camq_remove(&devq->alloc_queue, 1);
		devq->alloc_openings--;
		devq->alloc_active++;
		auto *perph = reinterpret_cast<cam_periph *>(camq_remove(&dev->drvq, 1));
		dev->ccbq.devq_openings--;
		dev->ccbq.held++;
		xpt_setup_ccb(&c->ccb_h, perph->path, perph->pinfo.priority);
		// Reset before the start routine runs, since that may schedule the peripheral again and
		// its new priority must not be overwritten.
		perph->pinfo.priority = CAM_PRIORITY_NONE;
		perph->periph_start(perph, c);
		// The device was dequeued for one peripheral only. If others wait and openings remain it
		// goes back with a new generation, behind devices of equal priority.
		schedule_alloc(dev);
	}
	devq->alloc_queue.qfrozen_cnt--;
}

void
xpt_release_ccb(ccb *c)
{
	// The path and SIM are read first because free_or_keep may free the CCB.
	xpt_path *path = c->ccb_h.path;
	cam_ed *dev = path->device;
	cam_sim *sim = path->bus->sim;
	if (dev != nullptr) {
		dev->ccbq.held--;
		dev->ccbq.devq_openings++;
	}
	free_or_keep(c);
	if (sim->devq == nullptr)
		return;
	sim->devq->alloc_openings++;
	sim->devq->alloc_active--;
	if (dev != nullptr)
		schedule_alloc(dev);
	if (sim->devq->alloc_queue.qfrozen_cnt <= 0 && sim->devq->alloc_queue.entries > 0 &&
	    sim->devq->alloc_openings > 0)
		xpt_run_dev_allocq(path->bus);
}

void
xpt_run_dev_sendq(cam_eb *bus)
{
	cam_devq *devq = bus->sim->devq;
	if (devq == nullptr || devq->send_queue.qfrozen_cnt > 0)
		return;
	// This run's own hold counts as one, so a count above one in the loop test means the SIM was
	// frozen during sim_action and sending must stop.
	devq->send_queue.qfrozen_cnt++;
	while (devq->send_queue.entries > 0 && devq->send_openings > 0 &&
	    devq->send_queue.qfrozen_cnt <= 1) {
		cam_ed *dev = device_of(&devq->send_queue);
		camq_remove(&devq->send_queue, 1);
		// A frozen device is dropped from the send queue, not kept waiting there;
		// xpt_release_devq_device schedules it again when its count reaches zero.
		if (dev->qfrozen_cnt > 0)
			continue;
		auto *h = reinterpret_cast<ccb_hdr *>(camq_top(&dev->ccbq.queue));
		if (h == nullptr) {
			printf("device on run queue with no ccbs???\n");
			continue;
		}
		if ((h->flags & CAM_HIGH_POWER) != 0) {
			// Without a free slot the CCB is parked outside the heap and its device frozen, so
			// that later CCBs cannot overtake it. finish_highpower undoes both.
			if (num_highpower <= 0) {
				camq_remove(&dev->ccbq.queue, h->pinfo.index);
				dev->qfrozen_cnt++;
				h->xpt_links.tqe_next = nullptr;
				*highpowerq.last = h;
				highpowerq.last = &h->xpt_links.tqe_next;
				continue;
			}
			num_highpower--;
		}
		camq_remove(&dev->ccbq.queue, h->pinfo.index);
		// The list and the counts must be up to date before sim_action, because the SIM may freeze
		// the device from inside it and xpt_freeze_devq looks for this CCB at the tail of the
		// active list.
		active_of(dev)->insert_tail(h);
		h->pinfo.index = CAM_ACTIVE_INDEX;
		dev->ccbq.dev_active++;
		dev->ccbq.dev_openings--;
		devq->send_openings--;
		devq->send_active++;
		schedule_send(dev);
		// The freeze takes effect behind this CCB, which still goes out. schedule_send may just
		// have requeued the device, in which case the frozen check at the top of the loop drops
		// it.
		if ((h->flags & CAM_DEV_QFREEZE) != 0)
			dev->qfrozen_cnt++;
		ccb *c = reinterpret_cast<ccb *>(h);
		if (h->func_code == XPT_SCSI_IO) {
			if ((dev->inq_flags & SID_CMDQUE) != 0 && c->csio.tag_action != 0)
				h->flags |= CAM_TAG_ACTION_VALID;
			else
				h->flags &= ~CAM_TAG_ACTION_VALID;
		}
		// Lets xpt_freeze_simq find the CCB being started when the SIM freezes its own queue from
		// within sim_action.
		devq->active_dev = dev;
		bus->sim->sim_action(bus->sim, c);
		devq->active_dev = nullptr;
	}
	devq->send_queue.qfrozen_cnt--;
}

uint32_t
xpt_freeze_devq(xpt_path *path, uint32_t count)
{
	cam_ed *dev = path->device;
	dev->qfrozen_cnt += count;
	// The newest active CCB may still be on its way into the driver. Marking it for requeue lets a
	// driver that checks the status hold it back; a status that has already changed is left alone.
	ccb_hdr *last = active_of(dev)->last();
	if (last != nullptr && (last->status & CAM_STATUS_MASK) == CAM_REQ_INPROG)
		last->status = (last->status & ~CAM_STATUS_MASK) | CAM_REQUEUE_REQ;
	return dev->qfrozen_cnt;
}

uint32_t
xpt_freeze_simq(cam_sim *sim, uint32_t count)
{
	sim->devq->send_queue.qfrozen_cnt += int32_t(count);
	cam_ed *dev = sim->devq->active_dev;
	if (dev != nullptr) {
		ccb_hdr *last = active_of(dev)->last();
		if (last != nullptr && (last->status & CAM_STATUS_MASK) == CAM_REQ_INPROG)
			last->status = (last->status & ~CAM_STATUS_MASK) | CAM_REQUEUE_REQ;
	}
	return uint32_t(sim->devq->send_queue.qfrozen_cnt);
}

uint32_t
xpt_release_devq_device(cam_ed *dev, uint32_t count, int run_queue)
{
	// A surplus release is clipped: releasing 3 from a count of 2 gives 0.
	if (count > dev->qfrozen_cnt)
		count = dev->qfrozen_cnt;
	dev->qfrozen_cnt -= count;
	if (dev->qfrozen_cnt == 0) {
		dev->flags &= ~CAM_DEV_REL_ON_COMPLETE;
		// Once the device is thawed by another route, a timer left pending would later release
		// some unrelated freeze.
		if ((dev->flags & CAM_DEV_REL_TIMEOUT_PENDING) != 0) {
			untimeout(xpt_release_devq_timeout, dev, dev->c_handle);
			dev->flags &= ~CAM_DEV_REL_TIMEOUT_PENDING;
		}
		// schedule_send also returns false for a device that is already on the send queue, so the
		// second branch still runs the queue while CCBs are waiting.
		if (schedule_send(dev) && run_queue)
			xpt_run_dev_sendq(dev->target->bus);
		else if (run_queue && dev->ccbq.queue.entries > 0)
			xpt_run_dev_sendq(dev->target->bus);
	}
	return dev->qfrozen_cnt;
}

void
xpt_release_devq(xpt_path *path, uint32_t count, int run_queue)
{
	xpt_release_devq_device(path->device, count, run_queue);
}

void
xpt_release_simq(cam_sim *sim, int run_queue)
{
	camq *sendq = &sim->devq->send_queue;
	if (sendq->qfrozen_cnt > 0)
		sendq->qfrozen_cnt--;
	// This also holds when the count was zero on entry, so a surplus release just runs the queue.
	if (sendq->qfrozen_cnt == 0) {
		if ((sim->flags & CAM_SIM_REL_TIMEOUT_PENDING) != 0) {
			untimeout(xpt_release_simq_timeout, sim, sim->c_handle);
			sim->flags &= ~CAM_SIM_REL_TIMEOUT_PENDING;
		}
		if (run_queue) {
			cam_eb *bus = xpt_find_bus(sim->path_id);
			if (bus != nullptr) {
				xpt_run_dev_sendq(bus);
				xpt_release_bus(bus);
			}
		}
	}
}

void
xpt_dev_ccbq_resize(xpt_path *path, int openings)
{
	cam_ed *dev = path->device;
	// Taken before the resize changes dev_openings. With 1 active and 7 free, going to 32 openings
	// gives 24, and the CCB cache limit rises by the same amount.
	int diff = openings - (dev->ccbq.dev_active + dev->ccbq.dev_openings);
	if (cam_ccbq_resize(&dev->ccbq, openings) != CAM_REQ_CMP)
		return;
	if (openings < dev->ccbq.dev_active + dev->ccbq.dev_openings + dev->ccbq.queue.entries)
		dev->flags |= CAM_DEV_RESIZE_QUEUE_NEEDED;
	if ((dev->inq_flags & SID_CMDQUE) != 0 || (dev->flags & CAM_DEV_TAG_AFTER_COUNT) != 0)
		dev->tag_saved_openings = uint32_t(openings);
	xpt_max_ccbs += diff;
}

namespace {

void
action_devq(ccb *c)
{
	xpt_path *path = c->ccb_h.path;
	cam_ed *dev = path->device;
	// For old devices the unit goes into the top three bits of byte 1, so unit 5 sets 0xa0 and
	// units above 7 do not fit. A command block held by pointer is not altered.
	if (c->ccb_h.func_code == XPT_SCSI_IO) {
		// Old devices take the unit in the command block.
		if ((dev->inq_data.version & 0x7) < 3 && dev->lun_id <= 7 &&
		    (c->ccb_h.flags & CAM_CDB_POINTER) == 0)
			c->csio.cdb_io.cdb_bytes[1] |= uint8_t(dev->lun_id << 5);
		c->csio.scsi_status = SCSI_STATUS_OK;
	}
	if (c->ccb_h.func_code == XPT_SCSI_IO || c->ccb_h.func_code == XPT_CONT_TARGET_IO) {
		c->csio.sense_resid = 0;
		c->csio.resid = 0;
	}
	if (path->bus->sim == cam_dead_sim) {
		// The CCB is put on the active list because camisr unlinks it from there on completion.
		active_of(dev)->insert_tail(&c->ccb_h);
		c->ccb_h.pinfo.index = CAM_ACTIVE_INDEX;
		cam_dead_sim->sim_action(cam_dead_sim, c);
		return;
	}
	dev->ccbq.held--;
	camq_insert(&dev->ccbq.queue, &c->ccb_h.pinfo);
	if (schedule_send(dev))
		xpt_run_dev_sendq(path->bus);
}

void
action_getdevlist(ccb *c)
{
	ccb_getdevlist *cgdl = &c->cgdl;
	cam_ed *dev = c->ccb_h.path->device;
	// The index is the caller's cursor, and the generation shows whether the list changed between
	// calls. Index 0 starts a new walk and needs no match. With three peripherals, indexes 0 and 1
	// report more to come, 2 reports the last and 3 an error.
	if (cgdl->index != 0 && cgdl->generation != dev->generation) {
		cgdl->status = CAM_GDEVLIST_LIST_CHANGED;
		c->ccb_h.status = CAM_REQ_CMP;
		return;
	}
	cam_periph *p = dev->periphs;
	for (uint32_t i = 0; p != nullptr && i < cgdl->index; i++)
		p = p->dev_next;
	if (p == nullptr) {
		cgdl->status = CAM_GDEVLIST_ERROR;
		c->ccb_h.status = CAM_REQ_CMP;
		return;
	}
	strlcpy(cgdl->periph_name, p->periph_name, sizeof(cgdl->periph_name));
	cgdl->unit_number = p->unit_number;
	cgdl->status = p->dev_next != nullptr ? CAM_GDEVLIST_MORE_DEVS : CAM_GDEVLIST_LAST_DEVICE;
	cgdl->index++;
	cgdl->generation = dev->generation;
	c->ccb_h.status = CAM_REQ_CMP;
}

void
action_relsim(ccb *c)
{
	ccb_relsim *crs = &c->crs;
	cam_ed *dev = c->ccb_h.path->device;
	if (dev == nullptr) {
		c->ccb_h.status = CAM_DEV_NOT_THERE;
		return;
	}
	if ((crs->release_flags & RELSIM_ADJUST_OPENINGS) != 0 && crs->openings > 0 &&
	    (dev->inq_data.flags & SID_CMDQUE) != 0) {
		xpt_dev_ccbq_resize(c->ccb_h.path, int(crs->openings));
		if (bootverbose) {
			xpt_print_path(c->ccb_h.path);
			printf("tagged openings now %d\n", crs->openings);
		}
	}
	// CAM_DEV_QFREEZE on this request means that the release is deferred, and is tested further
	// down. If a timer was already pending it is replaced and the flag is not set here, so one
	// count is released now and one is left to the new timer.
	if ((crs->release_flags & RELSIM_RELEASE_AFTER_TIMEOUT) != 0) {
		if ((dev->flags & CAM_DEV_REL_TIMEOUT_PENDING) != 0)
			untimeout(xpt_release_devq_timeout, dev, dev->c_handle);
		else
			c->ccb_h.flags |= CAM_DEV_QFREEZE;
		// Converts milliseconds to ticks, with one as the minimum: at hz = 100, 250 ms gives 25
		// ticks, while 5 ms gives 0 and is raised to 1.
		int t = int(crs->release_timeout * uint32_t(hz) / 1000);
		dev->c_handle = timeout(xpt_release_devq_timeout, dev, t > 0 ? t : 1);
		dev->flags |= CAM_DEV_REL_TIMEOUT_PENDING;
	}
	if ((crs->release_flags & RELSIM_RELEASE_AFTER_CMDCMPLT) != 0) {
		if ((dev->flags & CAM_DEV_REL_ON_COMPLETE) == 0) {
			dev->flags |= CAM_DEV_REL_ON_COMPLETE;
			c->ccb_h.flags |= CAM_DEV_QFREEZE;
		}
	}
	if ((crs->release_flags & RELSIM_RELEASE_AFTER_QEMPTY) != 0) {
		// With nothing active there is no completion to trigger the release later, so the request
		// is not deferred on this ground.
		if ((dev->flags & CAM_DEV_REL_ON_QUEUE_EMPTY) == 0 && dev->ccbq.dev_active != 0) {
			dev->flags |= CAM_DEV_REL_ON_QUEUE_EMPTY;
			c->ccb_h.flags |= CAM_DEV_QFREEZE;
		}
	}
	if ((c->ccb_h.flags & CAM_DEV_QFREEZE) == 0)
		xpt_release_devq_device(dev, 1, 1);
	crs->qfrozen_cnt = dev->qfrozen_cnt;
	c->ccb_h.status = CAM_REQ_CMP;
}

struct found_arg {
	ac_callback_t callback;
	void *callback_arg;
	uint32_t code;
};

int
call_found_device(cam_ed *dev, void *arg)
{
	auto *fa = static_cast<found_arg *>(arg);
	if ((dev->flags & CAM_DEV_UNCONFIGURED) != 0)
		return 1;
	xpt_path path;
	if (xpt_compile_path(&path, nullptr, dev->target->bus->path_id, dev->target->target_id,
		dev->lun_id) != CAM_REQ_CMP)
		return 1;
	ccb cgd{};
	xpt_setup_ccb(&cgd.ccb_h, &path, CAM_PRIORITY_CONTROL);
	cgd.ccb_h.func_code = XPT_GDEV_TYPE;
	xpt_action(&cgd);
	// The path and the CCB are on this stack frame and the path is released next, so the callback
	// must not keep pointers to either.
	fa->callback(fa->callback_arg, AC_FOUND_DEVICE, &path, &cgd);
	xpt_release_path(&path);
	return 1;
}

int
call_path_registered(cam_eb *bus, void *arg)
{
	auto *fa = static_cast<found_arg *>(arg);
	xpt_path path;
	if (xpt_compile_path(&path, nullptr, bus->path_id, CAM_TARGET_WILDCARD, CAM_LUN_WILDCARD) !=
	    CAM_REQ_CMP)
		return 1;
	ccb cpi{};
	xpt_setup_ccb(&cpi.ccb_h, &path, CAM_PRIORITY_CONTROL);
	cpi.ccb_h.func_code = XPT_PATH_INQ;
	xpt_action(&cpi);
	fa->callback(fa->callback_arg, AC_PATH_REGISTERED, &path, &cpi);
	xpt_release_path(&path);
	return 1;
}

void
action_setasync(ccb *c)
{
	ccb_setasync *csa = &c->csa;
	cam_ed *dev = c->ccb_h.path->device;
	// A registration is identified by callback and argument together. Walking by the address of
	// the link allows the node to be unlinked without remembering its predecessor.
	async_node **pp = &dev->asyncs;
	while (*pp != nullptr &&
	    ((*pp)->callback != csa->callback || (*pp)->callback_arg != csa->callback_arg))
		pp = &(*pp)->next;
	uint32_t added = csa->event_enable;
	if (*pp != nullptr) {
		async_node *cur = *pp;
		// Only events the node did not have before are replayed below: going from mask 0x3 to 0x6
		// leaves 0x4.
		added &= ~cur->event_enable;
		if (csa->event_enable != 0) {
			cur->event_enable = csa->event_enable;
		} else {
			*pp = cur->next;
			free(cur, M_CAMXPT);
			// Drops the device reference that was taken when the node was added.
			xpt_release_device(c->ccb_h.path->bus, c->ccb_h.path->target, dev);
		}
	} else if (csa->event_enable != 0) {
		auto *node = static_cast<async_node *>(malloc(sizeof(async_node), M_CAMXPT, M_NOWAIT));
		if (node == nullptr) {
			c->ccb_h.status = CAM_RESRC_UNAVAIL;
			return;
		}
		node->event_enable = csa->event_enable;
		node->callback = csa->callback;
		node->callback_arg = csa->callback_arg;
		node->next = dev->asyncs;
		dev->asyncs = node;
		dev->refcount++;
	}
	// A listener that newly asks for these events also hears of the devices and buses that already
	// exist, not just later arrivals.
	found_arg fa{csa->callback, csa->callback_arg, 0};
	if ((added & AC_FOUND_DEVICE) != 0)
		xpt_for_all_devices(call_found_device, &fa);
	if ((added & AC_PATH_REGISTERED) != 0)
		xpt_for_all_busses(call_path_registered, &fa);
	c->ccb_h.status = CAM_REQ_CMP;
}

void
action_abort(ccb *c)
{
	ccb *abort_ccb = c->cab.abort_ccb;
	if ((abort_ccb->ccb_h.func_code & XPT_FC_DEV_QUEUED) == XPT_FC_DEV_QUEUED) {
		cam_ed *dev = abort_ccb->ccb_h.path->device;
		if (abort_ccb->ccb_h.pinfo.index >= 1) {
			camq_remove(&dev->ccbq.queue, abort_ccb->ccb_h.pinfo.index);
			abort_ccb->ccb_h.status = CAM_REQ_ABORTED | CAM_DEV_QFRZN;
			xpt_freeze_devq(abort_ccb->ccb_h.path, 1);
			xpt_done(abort_ccb);
			c->ccb_h.status = CAM_REQ_CMP;
			return;
		}
		if (abort_ccb->ccb_h.pinfo.index == CAM_UNQUEUED_INDEX &&
		    (abort_ccb->ccb_h.status & CAM_SIM_QUEUED) == 0) {
			abort_ccb->ccb_h.status = CAM_REQ_ABORTED | CAM_DEV_QFRZN;
			xpt_freeze_devq(abort_ccb->ccb_h.path, 1);
			c->ccb_h.status = CAM_REQ_CMP;
			return;
		}
	}
	if (abort_ccb->ccb_h.pinfo.index == CAM_DONEQ_INDEX &&
	    (abort_ccb->ccb_h.func_code & XPT_FC_QUEUED) != 0) {
		// The CCB has already completed and waits for camisr, so it is too late to abort.
		c->ccb_h.status = CAM_UA_ABORT;
		return;
	}
	cam_sim *sim = c->ccb_h.path->bus->sim;
	sim->sim_action(sim, c);
}

} // namespace

void
xpt_action(ccb *c)
{
	// Handlers that finish at once overwrite this. A queued CCB keeps it until it is completed or
	// marked for requeue, and xpt_polled_action waits for it to change.
	c->ccb_h.status = CAM_REQ_INPROG;
	xpt_path *path = c->ccb_h.path;
	switch (c->ccb_h.func_code) {
	case XPT_SCSI_IO:
	case XPT_CONT_TARGET_IO:
	case XPT_NOTIFY_ACK:
	case XPT_RESET_DEV:
	case XPT_ENG_EXEC:
		action_devq(c);
		break;
	case XPT_NOOP:
		if ((c->ccb_h.flags & CAM_DEV_QFREEZE) != 0)
			xpt_freeze_devq(path, 1);
		c->ccb_h.status = CAM_REQ_CMP;
		break;
	case XPT_GDEV_TYPE: {
		cam_ed *dev = path->device;
		if (dev == nullptr || (dev->flags & CAM_DEV_UNCONFIGURED) != 0) {
			c->ccb_h.status = CAM_DEV_NOT_THERE;
			break;
		}
		c->cgd.inq_data = dev->inq_data;
		c->cgd.serial_num_len = dev->serial_num_len;
		if (dev->serial_num_len > 0 && dev->serial_num != nullptr)
			memcpy(c->cgd.serial_num, dev->serial_num,
			    dev->serial_num_len < SID_SERIAL_MAX ? dev->serial_num_len : SID_SERIAL_MAX);
		c->ccb_h.status = CAM_REQ_CMP;
		break;
	}
	case XPT_GDEVLIST:
		action_getdevlist(c);
		break;
	case XPT_REL_SIMQ:
		action_relsim(c);
		break;
	case XPT_SASYNC_CB:
		action_setasync(c);
		break;
	case XPT_PATH_STATS:
		c->cpis.last_reset = path->bus->last_reset;
		c->ccb_h.status = CAM_REQ_CMP;
		break;
	case XPT_GDEV_STATS: {
		cam_ed *dev = path->device;
		if (dev == nullptr || (dev->flags & CAM_DEV_UNCONFIGURED) != 0) {
			c->ccb_h.status = CAM_DEV_NOT_THERE;
			break;
		}
		ccb_getdevstats *cgds = &c->cgds;
		cgds->dev_openings = dev->ccbq.dev_openings;
		cgds->dev_active = dev->ccbq.dev_active;
		cgds->devq_openings = dev->ccbq.devq_openings;
		cgds->devq_queued = dev->ccbq.queue.entries;
		cgds->held = dev->ccbq.held;
		cgds->maxtags = xpt_quirk_maxtags(dev->quirk);
		cgds->mintags = xpt_quirk_mintags(dev->quirk);
		const cam_timeval &t = dev->target->last_reset, &b = path->bus->last_reset;
		// Reports the later of the two resets; microseconds matter only when the seconds are
		// equal.
		bool target_later = t.tv_sec > b.tv_sec || (t.tv_sec == b.tv_sec && t.tv_usec > b.tv_usec);
		cgds->last_reset = target_later ? t : b;
		c->ccb_h.status = CAM_REQ_CMP;
		break;
	}
	case XPT_ABORT:
		action_abort(c);
		break;
	case XPT_SET_TRAN_SETTINGS:
		xpt_set_transfer_settings(&c->cts, path->device, 0);
		break;
	case XPT_CALC_GEOMETRY:
		// Only a zero block or volume size is answered here; otherwise the SIM works out the
		// geometry.
		if (c->ccg.block_size == 0 || c->ccg.volume_size == 0) {
			c->ccg.cylinders = 0;
			c->ccg.heads = 0;
			c->ccg.secs_per_track = 0;
			c->ccb_h.status = CAM_REQ_CMP;
			break;
		}
		[[fallthrough]];
	case XPT_PATH_INQ:
	case XPT_GET_TRAN_SETTINGS:
	case XPT_EN_LUN:
	case XPT_TARGET_IO:
	case XPT_ACCEPT_TARGET_IO:
	case XPT_IMMED_NOTIFY:
	case XPT_RESET_BUS: {
		cam_sim *sim = path->bus->sim;
		sim->sim_action(sim, c);
		break;
	}
	case XPT_DEBUG:
		c->ccb_h.status = CAM_FUNC_NOTAVAIL;
		break;
	case XPT_DEV_MATCH:
		xpt_dev_match(c);
		break;
	case XPT_SCAN_BUS:
		xpt_scan_bus(c->ccb_h.path->periph, c);
		break;
	case XPT_SCAN_LUN:
		xpt_scan_lun(c->ccb_h.path->periph, c->ccb_h.path, c->crcn.flags, c);
		break;
	default:
		c->ccb_h.status = CAM_PROVIDE_FAIL;
		break;
	}
}

void
xpt_polled_action(ccb *c)
{
	xpt_path *path = c->ccb_h.path;
	cam_sim *sim = path->bus->sim;
	cam_ed *dev = path->device;
	int32_t t = int32_t(c->ccb_h.timeout);
	// Takes the openings in advance. With one free, dev_openings goes from 1 to 0 and the device
	// causes no wait; with none it goes to -1, and the loop polls until a completion brings it
	// back to 0. They are returned before xpt_action, whose send path takes its own.
	dev->ccbq.devq_openings--;
	dev->ccbq.dev_openings--;
	while ((sim->devq->send_openings <= 0 || dev->ccbq.dev_openings < 0) && --t > 0) {
		DELAY(1000);
		sim->sim_poll(sim);
		// The completion handler is called by hand, so that polling does not depend on the
		// software interrupt being run.
		camisr(nullptr);
	}
	dev->ccbq.devq_openings++;
	dev->ccbq.dev_openings++;
	// The CCB has not been issued at this point. A timeout of zero also ends here.
	if (t <= 0) {
		c->ccb_h.status = CAM_RESRC_UNAVAIL;
		return;
	}
	xpt_action(c);
	while (--t > 0) {
		sim->sim_poll(sim);
		camisr(nullptr);
		if ((c->ccb_h.status & CAM_STATUS_MASK) != CAM_REQ_INPROG)
			return;
		DELAY(50);
	}
	c->ccb_h.status = (c->ccb_h.status & ~CAM_STATUS_MASK) | CAM_CMD_TIMEOUT;
}

void *cambio_ih;
mtx cam_bioq_lock;

void
xpt_done(ccb *c)
{
	// Only queued function codes go through camisr; for the others the status is the answer and no
	// callback is made from there.
	if ((c->ccb_h.func_code & XPT_FC_QUEUED) == 0)
		return;
	cam_periph *perph = c->ccb_h.path->periph;
	if (perph != nullptr && perph->type != CAM_PERIPH_BIO)
		panic("unknown periph type %d", perph->type);
	mtx_lock(&cam_bioq_lock);
	cam_bioq.insert_tail(&c->ccb_h);
	c->ccb_h.pinfo.index = CAM_DONEQ_INDEX;
	mtx_unlock(&cam_bioq_lock);
	// Until the handler is registered, completions collect on the queue until camisr is called
	// directly.
	if (cambio_ih != nullptr)
		swi_sched(cambio_ih, 0);
}

void
camisr(void *)
{
	tailq_head<ccb_hdr, &ccb_hdr::xpt_links> queue;
	queue.init();
	// The whole batch moves to a private list so that callbacks run without the lock, which
	// xpt_done takes if they complete further CCBs.
	mtx_lock(&cam_bioq_lock);
	while (ccb_hdr *h = cam_bioq.first()) {
		cam_bioq.remove(h);
		queue.insert_tail(h);
	}
	mtx_unlock(&cam_bioq_lock);

	while (ccb_hdr *h = queue.first()) {
		queue.remove(h);
		h->pinfo.index = CAM_UNQUEUED_INDEX;
		xpt_path *path = h->path;
		cam_ed *dev = path->device;
		bool runq = false;
		if ((h->flags & CAM_HIGH_POWER) != 0)
			finish_highpower();
		if ((h->func_code & XPT_FC_USER_CCB) == 0 && dev != nullptr) {
			active_of(dev)->remove(h);
			dev->ccbq.dev_active--;
			dev->ccbq.dev_openings++;
			if (path->bus->sim != cam_dead_sim) {
				path->bus->sim->devq->send_active--;
				path->bus->sim->devq->send_openings++;
			}
			// A SIM opening may just have come back, so the send queue is worth running even if
			// this device has nothing more to send.
			runq = true;
			if (((dev->flags & CAM_DEV_REL_ON_COMPLETE) != 0 &&
				(h->status & CAM_STATUS_MASK) != CAM_REQUEUE_REQ) ||
			    ((dev->flags & CAM_DEV_REL_ON_QUEUE_EMPTY) != 0 &&
				dev->ccbq.dev_active == 0)) {
				dev->flags &= ~(CAM_DEV_REL_ON_COMPLETE | CAM_DEV_REL_ON_QUEUE_EMPTY);
				// Passes 0 because the send queue is run further down.
				xpt_release_devq_device(dev, 1, 0);
			}
			// Each completion counts down while the flag is set, so a count of 5 starts tagging on
			// the fifth.
			if ((dev->flags & CAM_DEV_TAG_AFTER_COUNT) != 0 && --dev->tag_delay_count == 0)
				xpt_start_tags(path);
			// If the release above has already put the device on the send queue, runq stays true.
			if (dev->ccbq.queue.entries > 0 && dev->qfrozen_cnt == 0 &&
			    dev->send_ccb_entry.pinfo.index == CAM_UNQUEUED_INDEX)
				runq = schedule_send(dev);
		}
		if ((h->status & CAM_RELEASE_SIMQ) != 0) {
			xpt_release_simq(path->bus->sim, 1);
			h->status &= ~CAM_RELEASE_SIMQ;
			// The SIM release has run the queue itself if the SIM is no longer frozen.
			runq = false;
		}
		if ((h->flags & CAM_DEV_QFREEZE_OFF) != 0 && (h->status & CAM_DEV_QFRZN) != 0) {
			xpt_release_devq(path, 1, 1);
			h->status &= ~CAM_DEV_QFRZN;
		} else if (runq) {
			xpt_run_dev_sendq(path->bus);
		}
		// Comes last because the callback may free or resubmit the CCB; h must not be used after
		// it.
		h->cbfcnp(path->periph, reinterpret_cast<ccb *>(h));
	}
}

} // namespace kernel
