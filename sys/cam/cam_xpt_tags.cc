// Transfer settings and tagged queueing of a device.

#include "cam/cam_xpt_internal.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Reconciles requested transfer settings with what the controller, the inquiry data and the quirk
// entry permit, and moves a device between untagged and tagged queueing. Enabling takes two steps:
// xpt_set_transfer_settings arms a countdown and a pending flag, and xpt_start_tags makes the
// actual switch. Disabling happens at once. Both switches freeze the device queue, resize it and
// release it only once it has drained.
bool
tags_on(const cam_ed *dev)
{
	return (dev->flags & CAM_DEV_TAG_AFTER_COUNT) != 0 || (dev->inq_flags & SID_CMDQUE) != 0;
}

// Undoes the single freeze its caller took, but only after the outstanding commands finish, so
// tagged and untagged commands do not mix.
void
release_when_idle(xpt_path *path)
{
	ccb crs{};
	xpt_setup_ccb(&crs.ccb_h, path, CAM_PRIORITY_CONTROL);
	crs.ccb_h.func_code = XPT_REL_SIMQ;
	crs.crs.release_flags = RELSIM_RELEASE_AFTER_QEMPTY;
	xpt_action(&crs);
}

} // namespace

// A nonzero async_update skips both the filtering and the call into the SIM, leaving just the
// change of tag state.
void
xpt_set_transfer_settings(ccb_trans_settings *cts, cam_ed *device, int async_update)
{
	if (device == nullptr) {
		cts->ccb_h.status = CAM_PATH_INVALID;
		xpt_done(reinterpret_cast<ccb *>(cts));
		return;
	}
	cam_sim *sim = cts->ccb_h.path->bus->sim;
	if (!async_update) {
		ccb cpi{}, cur{};
		xpt_setup_ccb(&cpi.ccb_h, cts->ccb_h.path, CAM_PRIORITY_CONTROL);
		cpi.ccb_h.func_code = XPT_PATH_INQ;
		xpt_action(&cpi);
		xpt_setup_ccb(&cur.ccb_h, cts->ccb_h.path, CAM_PRIORITY_CONTROL);
		cur.ccb_h.func_code = XPT_GET_TRAN_SETTINGS;
		cur.cts.flags = CCB_TRANS_CURRENT_SETTINGS;
		xpt_action(&cur);
		// Fields the caller did not mark valid take their current values; otherwise an omitted
		// period would read as 0 and turn synchronous transfer off below.
		if ((cts->valid & CCB_TRANS_SYNC_RATE_VALID) == 0)
			cts->sync_period = cur.cts.sync_period;
		if ((cts->valid & CCB_TRANS_SYNC_OFFSET_VALID) == 0)
			cts->sync_offset = cur.cts.sync_offset;
		if ((cts->valid & CCB_TRANS_BUS_WIDTH_VALID) == 0)
			cts->bus_width = cur.cts.bus_width;
		if ((cts->valid & CCB_TRANS_DISC_VALID) == 0)
			cts->flags = (cts->flags & ~CCB_TRANS_DISC_ENB) | (cur.cts.flags & CCB_TRANS_DISC_ENB);
		if ((cts->valid & CCB_TRANS_TQ_VALID) == 0)
			cts->flags = (cts->flags & ~CCB_TRANS_TAG_ENB) | (cur.cts.flags & CCB_TRANS_TAG_ENB);
		bool inq_valid = (device->flags & CAM_DEV_INQUIRY_DATA_VALID) != 0;
		uint8_t hba = cpi.cpi.hba_inquiry;
		if ((inq_valid && (device->inq_data.flags & 0x10) == 0) || (hba & PI_SDTR_ABLE) == 0 ||
		    cts->sync_offset == 0 || cts->sync_period == 0) {
			// Period and offset are cleared together, since either one being zero means
			// asynchronous transfer.
			cts->sync_period = 0;
			cts->sync_offset = 0;
		} else if (cts->sync_period <= 9 && inq_valid && (device->inq_data.spi3data & 0x04) == 0) {
			// Factors of 9 or less need the device's spi3data bit: without it 9 becomes 10, while
			// 12 stays 12.
			cts->sync_period = 10;
		}
		if ((hba & PI_WIDE_32) != 0 && (!inq_valid || (device->inq_data.flags & 0x40) != 0))
			cts->bus_width = 2;
		else if ((hba & PI_WIDE_16) != 0 && (!inq_valid || (device->inq_data.flags & 0x20) != 0))
			cts->bus_width = 1;
		else
			cts->bus_width = 0;
		if ((cts->flags & CCB_TRANS_DISC_ENB) == 0) {
			// Tags depend on disconnection. Marking the tag field valid makes the block below act
			// on this even if the caller never mentioned tags.
			cts->flags &= ~CCB_TRANS_TAG_ENB;
			cts->valid |= CCB_TRANS_TQ_VALID;
		}
		if ((hba & PI_TAG_ABLE) == 0 || (device->inq_data.flags & SID_CMDQUE) == 0 ||
		    (device->queue_flags & 0x01) != 0 || xpt_quirk_mintags(device->quirk) == 0)
			cts->flags &= ~CCB_TRANS_TAG_ENB;
	}

	if ((cts->valid & CCB_TRANS_TQ_VALID) != 0) {
		bool want = (cts->flags & CCB_TRANS_TAG_ENB) != 0;
		// A pending countdown counts as on, so repeating an enable request does not restart it.
		if (want != tags_on(device)) {
			if (want) {
				device->tag_delay_count = 5;
				device->flags |= CAM_DEV_TAG_AFTER_COUNT;
			} else {
				// The freeze comes first so that no new command starts while the queue shrinks to
				// its untagged size.
				xpt_freeze_devq(cts->ccb_h.path, 1);
				device->inq_flags &= ~SID_CMDQUE;
				xpt_dev_ccbq_resize(cts->ccb_h.path, sim->max_dev_openings);
				device->flags &= ~CAM_DEV_TAG_AFTER_COUNT;
				device->tag_delay_count = 0;
				release_when_idle(cts->ccb_h.path);
			}
		}
	}
	if (!async_update) {
		if (tags_on(device) && (cts->flags & 0x07) != 0)
			xpt_toggle_tags(cts->ccb_h.path);
		sim->sim_action(sim, reinterpret_cast<ccb *>(cts));
	}
}

// Switches tags off and on again, which leaves them pending with a fresh countdown. Passing
// async_update as 1 keeps the nested calls from coming back here.
void
xpt_toggle_tags(xpt_path *path)
{
	cam_ed *dev = path->device;
	if (dev == nullptr)
		return;
	if ((dev->flags & CAM_DEV_TAG_AFTER_COUNT) != 0 ||
	    ((dev->inq_flags & SID_CMDQUE) != 0 && (dev->inq_flags & 0x70) != 0)) {
		ccb cts{};
		xpt_setup_ccb(&cts.ccb_h, path, CAM_PRIORITY_CONTROL);
		cts.cts.flags = 0;
		cts.cts.valid = CCB_TRANS_TQ_VALID;
		xpt_set_transfer_settings(&cts.cts, dev, 1);
		cts.cts.flags = CCB_TRANS_TAG_ENB;
		xpt_set_transfer_settings(&cts.cts, dev, 1);
	}
}

void
xpt_start_tags(xpt_path *path)
{
	cam_ed *dev = path->device;
	cam_sim *sim = path->bus->sim;
	dev->flags &= ~CAM_DEV_TAG_AFTER_COUNT;
	xpt_freeze_devq(path, 1);
	dev->inq_flags |= SID_CMDQUE;
	int openings;
	// A saved count wins; otherwise the smaller limit applies, so a quirk maximum of 255 with a
	// SIM limit of 64 gives 64.
	if (dev->tag_saved_openings != 0) {
		openings = int(dev->tag_saved_openings);
	} else {
		openings = xpt_quirk_maxtags(dev->quirk);
		if (sim->max_tagged_dev_openings < openings)
			openings = sim->max_tagged_dev_openings;
	}
	xpt_dev_ccbq_resize(path, openings);
	release_when_idle(path);
}

} // namespace kernel
