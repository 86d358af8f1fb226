// Bus scans and the probe of one logical unit: inquiry, control page,
// serial number, and the announcement of a found device.

#include "cam/cam_xpt_internal.h"
#include "cam/scsi/scsi_sense.h"
#include "geom/part/geom_md5.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Finds the units on each bus and probes them one command at a time. xpt_config scans the buses at
// start-up, xpt_scan_bus runs one chain of unit scans per target, and xpt_scan_lun gives each unit
// a "probe" peripheral or queues the request on the one already running. That peripheral is a
// state machine: probestart issues the command for the current action, and probedone reads the
// reply, picks the next action and schedules again. probe_finish completes the request and either
// starts on the next queued one or lets the peripheral go.
struct xpt_scan_info {
	ccb *request_ccb;
	ccb *cpi;
	// Targets whose chain of unit scans has not ended. The one that brings it to zero completes
	// the bus request and frees this record.
	int counter;
};

// A configured unit at LUN 0 starts with PROBE_TUR, others with PROBE_INQUIRY. The full inquiry
// and the mode sense are passed over when the short reply makes them unnecessary, and the last
// step runs only for a new or changed unit.
enum probe_action : uint32_t {
	PROBE_TUR,
	PROBE_INQUIRY,
	PROBE_FULL_INQUIRY,
	PROBE_MODE_SENSE,
	PROBE_SERIAL_NUM,
	PROBE_TUR_FOR_NEGOTIATION,
};

enum : uint32_t {
	PROBE_INQUIRY_CKSUM = 0x1,
	PROBE_SERIAL_CKSUM = 0x2,
	// Set for each request from its CAM_EXPECT_INQ_CHANGE flag. It holds back the found event, and
	// the lost event for a changed digest.
	PROBE_NO_ANNOUNCE = 0x4,
};

struct probe_softc {
	ccb_hdr *request_first;	// scan requests, through periph links
	probe_action action;
	// Handed to cam_periph_error, which needs room to keep the failed command while it runs a
	// recovery command in its place.
	ccb saved_ccb;
	uint32_t flags;
	MD5_CTX context;
	uint8_t digest[16];
};

constexpr uint32_t PROBE_TIMEOUT = 60000;
constexpr uint32_t PROBE_RETRIES = 4;
constexpr uint32_t SVPD_UNIT_SERIAL_NUMBER = 0x80;
constexpr uint32_t SERIAL_REPLY_LEN = 255;
constexpr uint32_t CONTROL_PAGE_LEN = 20;

void probestart(cam_periph *periph, ccb *start_ccb);
void probedone(cam_periph *periph, ccb *done_ccb);

void
request_append(probe_softc *s, ccb *c)
{
	// The request becomes the tail, so its link is cleared first; a leftover pointer from earlier
	// use would extend the list into unrelated memory. Requests are served in order of arrival.
	c->ccb_h.periph_links.le_next = nullptr;
	ccb_hdr **pp = &s->request_first;
	while (*pp != nullptr)
		pp = &(*pp)->periph_links.le_next;
	*pp = &c->ccb_h;
}

bool
path_inq(xpt_path *path, ccb *cpi)
{
	*cpi = ccb{};
	xpt_setup_ccb(&cpi->ccb_h, path, CAM_PRIORITY_CONTROL);
	cpi->ccb_h.func_code = XPT_PATH_INQ;
	xpt_action(cpi);
	return (cpi->ccb_h.status & CAM_STATUS_MASK) == CAM_REQ_CMP;
}

// Reads the user settings, the limits chosen for the unit, and writes them back as the current
// ones. If they can't be read, the current settings stay as they are.
void
proberequestdefaultnegotiation(cam_periph *periph)
{
	ccb cts{};
	xpt_setup_ccb(&cts.ccb_h, periph->path, CAM_PRIORITY_CONTROL);
	cts.ccb_h.func_code = XPT_GET_TRAN_SETTINGS;
	cts.cts.flags = CCB_TRANS_USER_SETTINGS;
	xpt_action(&cts);
	if ((cts.ccb_h.status & CAM_STATUS_MASK) != CAM_REQ_CMP)
		return;
	cts.ccb_h.func_code = XPT_SET_TRAN_SETTINGS;
	cts.cts.flags &= ~CCB_TRANS_USER_SETTINGS;
	cts.cts.flags |= CCB_TRANS_CURRENT_SETTINGS;
	xpt_action(&cts);
}

void
probeschedule(cam_periph *periph)
{
	auto *s = static_cast<probe_softc *>(periph->softc);
	// The list links headers, and the cast back relies on the header being the first thing in a
	// CCB. There must be a request on the list here, because its flags and priority are read
	// below.
	ccb *req = reinterpret_cast<ccb *>(s->request_first);
	ccb cpi;
	path_inq(periph->path, &cpi);
	cam_ed *dev = periph->path->device;
	// An INQUIRY does not report a pending unit attention, whereas TEST UNIT READY does. Sending
	// that first to a configured unit reveals that it was reset or replaced.
	if ((dev->flags & CAM_DEV_UNCONFIGURED) == 0 && periph->path->device->lun_id == 0) {
		s->action = PROBE_TUR;
	} else {
		s->action = PROBE_INQUIRY;
		// Only controllers that can negotiate wide or synchronous transfers and skip the bus reset
		// need this, as no reset has put the transfer settings back to their defaults.
		if ((cpi.cpi.hba_inquiry & (PI_WIDE_32 | PI_WIDE_16 | PI_SDTR_ABLE)) != 0 &&
		    (cpi.cpi.hba_misc & PIM_NOBUSRESET) != 0)
			proberequestdefaultnegotiation(periph);
	}
	// The softc serves several requests in turn, so the flag is cleared as well as set, or one
	// quiet request would silence those after it.
	if ((req->crcn.flags & CAM_EXPECT_INQ_CHANGE) != 0)
		s->flags |= PROBE_NO_ANNOUNCE;
	else
		s->flags &= ~PROBE_NO_ANNOUNCE;
	xpt_schedule(periph, req->ccb_h.pinfo.priority);
}

uint32_t
proberegister(cam_periph *periph, void *arg)
{
	auto *request = static_cast<ccb *>(arg);
	if (periph == nullptr) {
		printf("proberegister: periph was NULL!!\n");
		return CAM_REQ_CMP_ERR;
	}
	if (request == nullptr) {
		printf("proberegister: no probe CCB, can't register device\n");
		return CAM_REQ_CMP_ERR;
	}
	auto *s = static_cast<probe_softc *>(malloc(sizeof(probe_softc), M_TEMP, M_NOWAIT | M_ZERO));
	if (s == nullptr) {
		printf("proberegister: Unable to probe new device. Unable to allocate softc\n");
		return CAM_REQ_CMP_ERR;
	}
	// The request must be queued and the softc attached before probeschedule, which reads both.
	request_append(s, request);
	periph->softc = s;
	// Keeps the peripheral alive while commands are outstanding. probe_finish drops this reference
	// after the last request.
	cam_periph_acquire(periph);
	// Holds the unit's commands back until scsi_delay milliseconds after the last bus reset, and
	// has to come before the first command is scheduled.
	cam_periph_freeze_after_event(periph, &periph->path->bus->last_reset, uint32_t(scsi_delay));
	probeschedule(periph);
	return CAM_REQ_CMP;
}

void
probecleanup(cam_periph *periph)
{
	free(periph->softc, M_TEMP);
}

// Hashes the inquiry data and then the serial number, if there is one. The digests are compared
// byte for byte, so both calls must feed the same fields in the same order.
void
digest_device(probe_softc *s, const cam_ed *dev, uint8_t out[16])
{
	MD5Init(&s->context);
	MD5Update(&s->context, &dev->inq_data, sizeof(dev->inq_data));
	if (dev->serial_num_len > 0 && dev->serial_num != nullptr)
		MD5Update(&s->context, dev->serial_num, dev->serial_num_len);
	MD5Final(out, &s->context);
}

void
probestart(cam_periph *periph, ccb *start_ccb)
{
	auto *s = static_cast<probe_softc *>(periph->softc);
	ccb_scsiio *csio = &start_ccb->csio;
	cam_ed *dev = periph->path->device;
	switch (s->action) {
	case PROBE_TUR:
	case PROBE_TUR_FOR_NEGOTIATION:
		scsi_test_unit_ready(csio, PROBE_RETRIES, probedone, MSG_SIMPLE_Q_TAG,
		    sizeof(scsi_sense_data), PROBE_TIMEOUT);
		break;
	case PROBE_INQUIRY:
	case PROBE_FULL_INQUIRY: {
		if ((dev->flags & CAM_DEV_UNCONFIGURED) == 0) {
			s->flags |= PROBE_INQUIRY_CKSUM;
			if (dev->serial_num_len > 0)
				s->flags |= PROBE_SERIAL_CKSUM;
			digest_device(s, dev, s->digest);
		}
		uint32_t len = SHORT_INQUIRY_LENGTH;
		if (s->action == PROBE_FULL_INQUIRY) {
			// The additional length counts the bytes after the fifth, hence the 5. The sum is
			// rounded up to an even number and capped at the field, since the reply lands directly
			// in inq_data. An additional length of 42 gives 47 and asks for 48 bytes.
			len = dev->inq_data.additional_length + 5u;
			len = (len + 1) & ~1u;
			if (len > sizeof(dev->inq_data))
				len = sizeof(dev->inq_data);
		}
		scsi_inquiry(csio, PROBE_RETRIES, probedone, MSG_SIMPLE_Q_TAG,
		    reinterpret_cast<uint8_t *>(&dev->inq_data), len, 0, 0, 18, PROBE_TIMEOUT);
		break;
	}
	case PROBE_MODE_SENSE: {
		auto *buf = static_cast<uint8_t *>(malloc(CONTROL_PAGE_LEN, M_TEMP, M_NOWAIT | M_ZERO));
		if (buf != nullptr) {
			scsi_mode_sense(csio, PROBE_RETRIES, probedone, MSG_SIMPLE_Q_TAG, 0, 0x00, 0x0a,
			    buf, CONTROL_PAGE_LEN, sizeof(scsi_sense_data), PROBE_TIMEOUT);
			break;
		}
		xpt_print_path(periph->path);
		printf("Unable to mode sense control page - malloc failure\n");
		// The control page only supplies the queue flags, so running out of memory skips it. The
		// action must change before falling through, because probedone uses it to interpret the
		// completion.
		s->action = PROBE_SERIAL_NUM;
		[[fallthrough]];
	}
	case PROBE_SERIAL_NUM: {
		if (dev->serial_num != nullptr) {
			free(dev->serial_num, M_CAMXPT);
			dev->serial_num = nullptr;
			dev->serial_num_len = 0;
		}
		uint8_t *buf = nullptr;
		if ((xpt_quirk_flags(dev->quirk) & CAM_QUIRK_NOSERIAL) == 0)
			buf = static_cast<uint8_t *>(malloc(SERIAL_REPLY_LEN, M_TEMP, M_NOWAIT | M_ZERO));
		if (buf != nullptr) {
			scsi_inquiry(csio, PROBE_RETRIES, probedone, MSG_SIMPLE_Q_TAG, buf,
			    SERIAL_REPLY_LEN, 1, SVPD_UNIT_SERIAL_NUMBER, 18, PROBE_TIMEOUT);
			break;
		}
		// No page to ask for: complete at once with nothing.
		csio->data_ptr = nullptr;
		csio->ccb_h.status = CAM_REQ_CMP_ERR;
		csio->ccb_h.func_code = XPT_SCSI_IO;
		csio->ccb_h.cbfcnp = probedone;
		probedone(periph, start_ccb);
		return;
	}
	}
	xpt_action(start_ccb);
}

// An error can leave the device queue frozen, with the flag in the CCB's status as the only record
// of it. It must be released before the CCB is reused or given back, or the unit would accept no
// further commands.
bool
release_if_frozen(ccb *c)
{
	if ((c->ccb_h.status & CAM_DEV_QFRZN) != 0) {
		cam_release_devq(c->ccb_h.path, 0, 0, 0, 0);
		return true;
	}
	return false;
}

void
probe_finish(cam_periph *periph, ccb *done_ccb)
{
	auto *s = static_cast<probe_softc *>(periph->softc);
	ccb_hdr *h = s->request_first;
	// The request is unlinked before xpt_done, whose callback may free the CCB or reuse its links.
	s->request_first = h->periph_links.le_next;
	ccb *req = reinterpret_cast<ccb *>(h);
	req->ccb_h.status = CAM_REQ_CMP;
	xpt_done(req);
	if (s->request_first == nullptr) {
		xpt_release_ccb(done_ccb);
		cam_periph_invalidate(periph);
		// Drops the reference taken in proberegister. The peripheral may be gone afterwards, so
		// nothing here may touch it after this call.
		cam_periph_release(periph);
	} else {
		xpt_release_ccb(done_ccb);
		probeschedule(periph);
	}
}

void
probedone(cam_periph *periph, ccb *done_ccb)
{
	auto *s = static_cast<probe_softc *>(periph->softc);
	xpt_path *path = done_ccb->ccb_h.path;
	cam_ed *dev = path->device;
	bool ok = (done_ccb->ccb_h.status & CAM_STATUS_MASK) == CAM_REQ_CMP;
	// The bus went away while the command was out: whatever the unit
	// answered, it stays lost, so that its last reference frees it, and
	// the probe ends.
	if (path->bus->sim == cam_dead_sim) {
		release_if_frozen(done_ccb);
		if (s->action == PROBE_MODE_SENSE || s->action == PROBE_SERIAL_NUM)
			free(done_ccb->csio.data_ptr, M_TEMP);
		dev->flags |= CAM_DEV_UNCONFIGURED;
		probe_finish(periph, done_ccb);
		return;
	}
	switch (s->action) {
	case PROBE_TUR:
		if (!ok) {
			// A result of -1 means the command was queued again for a retry. The CCB is then still
			// in use and must not be released, and probedone runs again when it completes. The
			// other steps rely on the same rule.
			if (cam_periph_error(done_ccb, 0, SF_NO_PRINT, nullptr) == -1)
				return;
			release_if_frozen(done_ccb);
		}
		// A failed TEST UNIT READY does not end the probe. The inquiry decides whether a unit is
		// there.
		s->action = PROBE_INQUIRY;
		xpt_release_ccb(done_ccb);
		xpt_schedule(periph, CAM_PRIORITY_CONTROL);
		return;
	case PROBE_INQUIRY:
	case PROBE_FULL_INQUIRY:
		if (ok) {
			// A reply too short to hold the standard fields is no device.
			uint32_t got = done_ccb->csio.dxfer_len - done_ccb->csio.resid;
			if (done_ccb->csio.resid > done_ccb->csio.dxfer_len || got < SHORT_INQUIRY_LENGTH)
				goto failed;
			dev->flags |= CAM_DEV_INQUIRY_DATA_VALID;
			// Qualifier zero means a unit is connected at this LUN. With another value control
			// leaves this block and runs into the failed label, although the command itself
			// succeeded.
			if (sid_qual(&dev->inq_data) == 0) {
				uint32_t full = dev->inq_data.additional_length + 5u;
				// A second inquiry is sent only if the unit has more to say than the short form
				// holds. On that second pass the action is already PROBE_FULL_INQUIRY, so the
				// probe moves on and can't loop.
				if (s->action == PROBE_INQUIRY && full > SHORT_INQUIRY_LENGTH) {
					s->action = PROBE_FULL_INQUIRY;
				} else {
					xpt_find_quirk(dev);
					dev->flags &= ~CAM_DEV_UNCONFIGURED;
					// The control page is read for its queueing flags, which matter only if the
					// unit supports command queueing.
					s->action = (dev->inq_data.flags & SID_CMDQUE) != 0 ? PROBE_MODE_SENSE
											 : PROBE_SERIAL_NUM;
				}
				xpt_release_ccb(done_ccb);
				xpt_schedule(periph, CAM_PRIORITY_CONTROL);
				return;
			}
		} else {
			// Units above LUN 0 are often absent, and a target may answer for them with an illegal
			// request. That is expected in a scan, so it is not printed.
			uint32_t sf = dev->lun_id > 0 ? SF_RETRY_UA | SF_QUIET_IR : SF_RETRY_UA;
			if (cam_periph_error(done_ccb, 0, sf, &s->saved_ccb) == -1)
				return;
			release_if_frozen(done_ccb);
		}
	failed:
		// Only a unit that was configured before is reported lost. An empty address never had
		// anyone attached to it.
		if ((dev->flags & CAM_DEV_UNCONFIGURED) == 0)
			xpt_async(AC_LOST_DEVICE, path, nullptr);
		dev->flags &= ~CAM_DEV_INQUIRY_DATA_VALID;
		probe_finish(periph, done_ccb);
		return;
	case PROBE_MODE_SENSE: {
		uint8_t *buf = done_ccb->csio.data_ptr;
		if (ok) {
			uint32_t got = done_ccb->csio.dxfer_len - done_ccb->csio.resid;
			// The page follows the 4-byte header and the block descriptors, whose length is in
			// buf[3]. Without descriptors the page starts at 4 and the flags are byte 7; with 8
			// bytes of descriptors they are byte 15. A length of 13 gives 17 + 4 = 21, past the
			// 20-byte buffer, and the old flags stay.
			uint32_t off = 4u + buf[3];
			if (done_ccb->csio.resid <= done_ccb->csio.dxfer_len && off + 4 <= got &&
			    off + 4 <= CONTROL_PAGE_LEN)
				dev->queue_flags = buf[off + 3];
		} else if (cam_periph_error(done_ccb, 0, SF_RETRY_UA | SF_NO_PRINT, &s->saved_ccb) ==
		    -1) {
			return;
		} else {
			release_if_frozen(done_ccb);
		}
		free(buf, M_TEMP);
		s->action = PROBE_SERIAL_NUM;
		uint32_t priority = done_ccb->ccb_h.pinfo.priority;
		xpt_release_ccb(done_ccb);	// back on the free list: not read after this
		xpt_schedule(periph, priority);
		return;
	}
	case PROBE_SERIAL_NUM: {
		uint8_t *buf = done_ccb->csio.data_ptr;
		if (dev->serial_num != nullptr) {
			free(dev->serial_num, M_CAMXPT);
			dev->serial_num = nullptr;
			dev->serial_num_len = 0;
		}
		if (buf != nullptr && ok) {
			uint32_t got = done_ccb->csio.resid <= done_ccb->csio.dxfer_len
			    ? done_ccb->csio.dxfer_len - done_ccb->csio.resid : 0;
			uint32_t plen = buf[3];
			// Only the bytes that arrived, and no more than the reply holds.
			if (plen + 4 > got)
				plen = got > 4 ? got - 4 : 0;
			if (plen > SID_SERIAL_MAX)
				plen = SID_SERIAL_MAX;
			if (plen > 0) {
				// One byte more than the number, for the terminator that serial_num_len doesn't
				// count. If the allocation fails, the unit goes on without a serial number.
				dev->serial_num = static_cast<uint8_t *>(
				    malloc(plen + 1, M_CAMXPT, M_NOWAIT));
				if (dev->serial_num != nullptr) {
					memcpy(dev->serial_num, buf + 4, plen);
					dev->serial_num[plen] = '\0';
					dev->serial_num_len = uint8_t(plen);
				}
			}
		} else if (buf != nullptr &&
		    cam_periph_error(done_ccb, 0, SF_RETRY_UA | SF_NO_PRINT, &s->saved_ccb) == -1) {
			return;
		} else {
			release_if_frozen(done_ccb);
		}
		// A unit with no earlier digest is new and counts as changed. An unchanged one skips
		// negotiation and announcement and goes straight to probe_finish.
		bool changed = true;
		if ((s->flags & PROBE_INQUIRY_CKSUM) != 0) {
			uint8_t now[16];
			digest_device(s, dev, now);
			changed = memcmp(now, s->digest, sizeof(now)) != 0;
			// The lost event goes out before the found event of the last step, so that listeners
			// drop the old unit before they meet its replacement.
			if (changed && (s->flags & PROBE_NO_ANNOUNCE) == 0)
				xpt_async(AC_LOST_DEVICE, path, nullptr);
		}
		if (buf != nullptr)
			free(buf, M_TEMP);
		if (changed) {
			// The settings only take effect on the bus with a command, and the TEST UNIT READY
			// scheduled below is that command. Its result is not examined.
			proberequestdefaultnegotiation(periph);
			s->action = PROBE_TUR_FOR_NEGOTIATION;
			xpt_release_ccb(done_ccb);
			xpt_schedule(periph, CAM_PRIORITY_CONTROL);
			return;
		}
		probe_finish(periph, done_ccb);
		return;
	}
	case PROBE_TUR_FOR_NEGOTIATION:
		release_if_frozen(done_ccb);
		dev->flags &= ~CAM_DEV_UNCONFIGURED;
		if ((s->flags & PROBE_NO_ANNOUNCE) == 0) {
			// The finished CCB is reused to fetch the device's description, which goes with the
			// found event as its argument.
			xpt_setup_ccb(&done_ccb->ccb_h, path, CAM_PRIORITY_CONTROL);
			done_ccb->ccb_h.func_code = XPT_GDEV_TYPE;
			xpt_action(done_ccb);
			xpt_async(AC_FOUND_DEVICE, path, done_ccb);
		}
		probe_finish(periph, done_ccb);
		return;
	}
}

void
xptscandone(cam_periph *, ccb *done_ccb)
{
	xpt_free_path(done_ccb->ccb_h.path);
	xpt_free_ccb(done_ccb);
}

// Decides whether to look above LUN 7 past a unit that did not answer. CAM_QUIRK_NOHILUNS rules it
// out and CAM_QUIRK_HILUNS allows it; otherwise the unit must report a version above 2 and
// cam_srch_hi must be set.
bool
search_high(const cam_ed *d)
{
	uint8_t q = xpt_quirk_flags(d->quirk);
	return (q & CAM_QUIRK_NOHILUNS) == 0 &&
	    ((q & CAM_QUIRK_HILUNS) != 0 || ((d->inq_data.version & 0x7) > 2 && cam_srch_hi));
}

void
finish_scan_target(xpt_scan_info *info, ccb *c)
{
	xpt_free_path(c->ccb_h.path);
	xpt_free_ccb(c);
	if (--info->counter == 0) {
		// The pointer is read out before the record is freed. The request is completed last, when
		// the scan no longer uses any of its own memory.
		ccb *req = info->request_ccb;
		xpt_free_ccb(info->cpi);
		free(info, M_TEMP);
		req->ccb_h.status = CAM_REQ_CMP;
		xpt_done(req);
	}
}

} // namespace

void
xpt_scan_bus(cam_periph *periph, ccb *request_ccb)
{
	// The function is also the completion callback of the unit scans it starts, and the function
	// code tells the two uses apart.
	if (request_ccb->ccb_h.func_code == XPT_SCAN_BUS) {
		ccb *cpi = xpt_alloc_ccb();
		xpt_setup_ccb(&cpi->ccb_h, request_ccb->ccb_h.path, request_ccb->ccb_h.pinfo.priority);
		cpi->ccb_h.func_code = XPT_PATH_INQ;
		xpt_action(cpi);
		// A controller that can't act as initiator has nothing to scan, and its request completes
		// as a success.
		if ((cpi->ccb_h.status & CAM_STATUS_MASK) != CAM_REQ_CMP ||
		    (cpi->cpi.hba_misc & PIM_NOINITIATOR) != 0) {
			request_ccb->ccb_h.status = (cpi->ccb_h.status & CAM_STATUS_MASK) != CAM_REQ_CMP
			    ? cpi->ccb_h.status : CAM_REQ_CMP;
			xpt_free_ccb(cpi);
			xpt_done(request_ccb);
			return;
		}
		auto *info = static_cast<xpt_scan_info *>(malloc(sizeof(xpt_scan_info), M_TEMP, M_WAITOK));
		info->request_ccb = request_ccb;
		info->cpi = cpi;
		uint32_t max_target = cpi->cpi.max_target;
		// The ids run from 0 to max_target without the controller's own. With max_target 7 and
		// initiator 7 that leaves 7 targets; with an initiator id above max_target nothing is
		// skipped and the count is 8.
		info->counter = int(max_target) + (cpi->cpi.initiator_id > max_target ? 1 : 0);
		for (uint32_t t = 0; t <= max_target; t++) {
			if (t == cpi->cpi.initiator_id)
				continue;
			xpt_path *path;
			uint32_t status = xpt_create_path(&path, xpt_periph,
			    request_ccb->ccb_h.path_id, t, 0);
			if (status != CAM_REQ_CMP) {
				printf("xpt_scan_bus: xpt_create_path failed with status %#x, bus scan "
				       "halted\n",
				    status);
				break;
			}
			ccb *work = xpt_alloc_ccb();
			xpt_setup_ccb(&work->ccb_h, path, request_ccb->ccb_h.pinfo.priority);
			work->ccb_h.func_code = XPT_SCAN_LUN;
			work->ccb_h.cbfcnp = xpt_scan_bus;
			work->ccb_h.periph_priv[0].ptr = info;
			work->crcn.flags = request_ccb->crcn.flags;
			xpt_action(work);
		}
		return;
	}

	// A unit scan of the bus scan ended.
	auto *info = static_cast<xpt_scan_info *>(request_ccb->ccb_h.periph_priv[0].ptr);
	// The CCB is about to be reused to query the device, so everything the next unit scan needs is
	// read from it first.
	xpt_path *path = request_ccb->ccb_h.path;
	target_id_t target_id = path->target->target_id;
	lun_id_t lun_id = path->device->lun_id;
	uint32_t priority = request_ccb->ccb_h.pinfo.priority;
	uint32_t flags = request_ccb->crcn.flags;
	xpt_setup_ccb(&request_ccb->ccb_h, path, priority);
	request_ccb->ccb_h.func_code = XPT_GDEV_TYPE;
	xpt_action(request_ccb);

	lun_id_t next = lun_id;
	cam_ed *dev = path->device;
	if ((request_ccb->ccb_h.status & CAM_STATUS_MASK) == CAM_REQ_CMP) {
		uint8_t q = xpt_quirk_flags(dev->quirk);
		// After a unit that answered, LUNs up to 7 are tried unless CAM_QUIRK_NOLUNS is set. Going
		// beyond 7 takes the quirk or a version above 2, but not cam_srch_hi. A version 2 unit at
		// LUN 6 leads on to 7, and at 7 the chain ends.
		if ((q & CAM_QUIRK_NOLUNS) == 0 &&
		    (lun_id < 7 ||
			((q & CAM_QUIRK_NOHILUNS) == 0 &&
			    ((q & CAM_QUIRK_HILUNS) != 0 || (dev->inq_data.version & 0x7) > 2))))
			next = lun_id + 1;
	} else {
		cam_ed *first = path->target->ed_entries.first();
		bool high = false, present = false;
		if (first != nullptr) {
			cam_ed *test = first;
			// The list is sorted and holds the LUN just scanned. Skipping LUN 0 thus shows whether
			// the target has another known unit, and without one a silent LUN 0 ends the search.
			if (first->lun_id == 0)
				test = path->target->ed_entries.next(first);
			high = search_high(first);
			present = test != nullptr;
		}
		if ((lun_id != 0 || present) && (lun_id < 7 || high))
			next = lun_id + 1;
	}
	(void)periph;

	if (next == lun_id || next > info->cpi->cpi.max_lun) {
		finish_scan_target(info, request_ccb);
		return;
	}
	xpt_path *new_path;
	// The new path is made before the old one is freed, because it reads the old path's bus, and
	// the old references keep the target from being freed and recreated in between.
	uint32_t status = xpt_create_path(&new_path, xpt_periph, path->bus->path_id, target_id, next);
	xpt_free_path(path);
	if (status != CAM_REQ_CMP) {
		printf("xpt_scan_bus: xpt_create_path failed with status %#x, halting LUN scan\n",
		    status);
		// The old path is already freed, and finish_scan_target would free it a second time. A
		// null path is ignored there.
		request_ccb->ccb_h.path = nullptr;
		finish_scan_target(info, request_ccb);
		return;
	}
	xpt_setup_ccb(&request_ccb->ccb_h, new_path, priority);
	request_ccb->ccb_h.func_code = XPT_SCAN_LUN;
	request_ccb->ccb_h.cbfcnp = xpt_scan_bus;
	request_ccb->ccb_h.periph_priv[0].ptr = info;
	request_ccb->crcn.flags = flags;
	xpt_action(request_ccb);
}

void
xpt_scan_lun(cam_periph *, xpt_path *path, uint32_t flags, ccb *request_ccb)
{
	ccb cpi;
	path_inq(path, &cpi);
	if ((cpi.ccb_h.status & CAM_STATUS_MASK) != CAM_REQ_CMP) {
		if (request_ccb != nullptr) {
			request_ccb->ccb_h.status = cpi.ccb_h.status;
			xpt_done(request_ccb);
		}
		return;
	}
	if ((cpi.cpi.hba_misc & PIM_NOINITIATOR) != 0) {
		if (request_ccb != nullptr) {
			request_ccb->ccb_h.status = CAM_REQ_CMP;
			xpt_done(request_ccb);
		}
		return;
	}
	// Without a request the scan makes its own CCB and path. It can't borrow the caller's path,
	// since the probe goes on after this function returns. xptscandone frees both at the end.
	if (request_ccb == nullptr) {
		request_ccb = xpt_alloc_ccb_nowait();
		if (request_ccb == nullptr) {
			xpt_print_path(path);
			printf("xpt_scan_lun: can't allocate CCB, can't continue\n");
			return;
		}
		xpt_path *new_path;
		if (xpt_create_path(&new_path, xpt_periph, path->bus->path_id,
			path->target->target_id, path->device->lun_id) != CAM_REQ_CMP) {
			xpt_print_path(path);
			printf("xpt_scan_lun: can't compile path, can't continue\n");
			xpt_free_ccb(request_ccb);
			return;
		}
		xpt_setup_ccb(&request_ccb->ccb_h, new_path, CAM_PRIORITY_CONTROL);
		request_ccb->ccb_h.cbfcnp = xptscandone;
		request_ccb->ccb_h.func_code = XPT_SCAN_LUN;
		request_ccb->crcn.flags = flags;
	}
	cam_periph *old = cam_periph_find(path, "probe");
	// One probe per unit at a time: a request for a unit already being probed waits in that
	// probe's list and is served by probe_finish. An invalidated peripheral is on its way out and
	// takes no more.
	if (old != nullptr && (old->flags & CAM_PERIPH_INVALID) == 0) {
		request_append(static_cast<probe_softc *>(old->softc), request_ccb);
		return;
	}
	uint32_t status = cam_periph_alloc(proberegister, nullptr, probecleanup, probestart, "probe",
	    CAM_PERIPH_BIO, request_ccb->ccb_h.path, nullptr, 0, request_ccb);
	if (status != CAM_REQ_CMP) {
		xpt_print_path(path);
		printf("xpt_scan_lun: cam_alloc_periph returned an error, can't continue probe\n");
		// No probe exists to complete the request, so it is completed here with the error, which
		// also frees a CCB made above through xptscandone.
		request_ccb->ccb_h.status = status;
		xpt_done(request_ccb);
	}
}

namespace {

int busses_to_config;
// Only decides whether the waiting message is printed; the resets themselves are chosen again in
// config_bus.
int busses_to_reset;

// Runs twice for a bus that gets scanned. After a successful reset it turns the CCB into a bus
// scan with itself as the callback; when the scan completes, or after a failure, it frees the path
// and CCB and counts the bus as done. The last bus starts the peripheral drivers.
void
xpt_finishconfig(cam_periph *, ccb *done_ccb)
{
	if (done_ccb->ccb_h.func_code == XPT_RESET_BUS &&
	    (done_ccb->ccb_h.status & CAM_STATUS_MASK) == CAM_REQ_CMP) {
		done_ccb->ccb_h.func_code = XPT_SCAN_BUS;
		done_ccb->ccb_h.cbfcnp = xpt_finishconfig;
		done_ccb->crcn.flags = 0;
		xpt_action(done_ccb);
		return;
	}
	xpt_free_path(done_ccb->ccb_h.path);
	xpt_free_ccb(done_ccb);
	if (--busses_to_config > 0)
		return;
	for (int i = 0; i < nperiph_drivers; i++)
		periph_drivers[i]->init();
	xpt_config_done();
}

int
count_bus(cam_eb *bus, void *)
{
	if (bus->path_id == CAM_XPT_PATH_ID)
		return 1;
	busses_to_config++;
	// This path lives on the stack, so it is undone with xpt_release_path and not with
	// xpt_free_path, which would also free its memory.
	xpt_path path;
	if (xpt_compile_path(&path, nullptr, bus->path_id, CAM_TARGET_WILDCARD, CAM_LUN_WILDCARD) !=
	    CAM_REQ_CMP)
		return 1;
	ccb cpi;
	path_inq(&path, &cpi);
	if ((cpi.cpi.hba_inquiry & (PI_WIDE_32 | PI_WIDE_16 | PI_SDTR_ABLE)) != 0 &&
	    (cpi.cpi.hba_misc & PIM_NOBUSRESET) == 0)
		busses_to_reset++;
	xpt_release_path(&path);
	return 1;
}

int
config_bus(cam_eb *bus, void *)
{
	if (bus->path_id == CAM_XPT_PATH_ID)
		return 1;
	xpt_path *path;
	uint32_t status = xpt_create_path(&path, xpt_periph, bus->path_id, CAM_TARGET_WILDCARD,
	    CAM_LUN_WILDCARD);
	if (status != CAM_REQ_CMP) {
		printf("xptconfigfunc: xpt_create_path failed with status %#x for bus %d\n", status,
		    int(bus->path_id));
		printf("xptconfigfunc: halting bus configuration\n");
		if (--busses_to_config == 0) {
			for (int i = 0; i < nperiph_drivers; i++)
				periph_drivers[i]->init();
			xpt_config_done();
		}
		return 0;
	}
	ccb *work = xpt_alloc_ccb();
	xpt_setup_ccb(&work->ccb_h, path, CAM_PRIORITY_CONTROL);
	work->ccb_h.func_code = XPT_PATH_INQ;
	xpt_action(work);
	if ((work->ccb_h.status & CAM_STATUS_MASK) != CAM_REQ_CMP) {
		printf("xptconfigfunc: CPI failed on bus %d with status %d\n", int(bus->path_id),
		    int(work->ccb_h.status));
		// The function code is still XPT_PATH_INQ, so xpt_finishconfig skips the scan and only
		// cleans up and counts the bus.
		xpt_finishconfig(nullptr, work);
		return 1;
	}
	bool reset = (work->cpi.hba_inquiry & (PI_WIDE_32 | PI_WIDE_16 | PI_SDTR_ABLE)) != 0 &&
	    (work->cpi.hba_misc & PIM_NOBUSRESET) == 0;
	if (reset) {
		xpt_setup_ccb(&work->ccb_h, path, CAM_PRIORITY_CONTROL);
		work->ccb_h.func_code = XPT_RESET_BUS;
		work->ccb_h.cbfcnp = nullptr;
		xpt_action(work);
	} else {
		// Presents the CCB as a finished, successful reset, so that a bus needing none takes the
		// same way into the scan.
		work->ccb_h.func_code = XPT_RESET_BUS;
		work->ccb_h.status = CAM_REQ_CMP;
	}
	xpt_finishconfig(nullptr, work);
	return 1;
}

} // namespace

void
xpt_config(void *)
{
	busses_to_config = 0;
	busses_to_reset = 0;
	// Counting is a pass of its own because a scan may finish while later buses are still being
	// started. Counting along the way could reach zero early and start the drivers too soon.
	xpt_for_all_busses(count_bus, nullptr);
	// With no bus to scan, no completion would ever start the drivers, so it happens here.
	if (busses_to_config == 0) {
		for (int i = 0; i < nperiph_drivers; i++)
			periph_drivers[i]->init();
		xpt_config_done();
		return;
	}
	if (busses_to_reset > 0 && scsi_delay >= 2000)
		printf("Waiting %d seconds for SCSI devices to settle\n", scsi_delay / 1000);
	xpt_for_all_busses(config_bus, nullptr);
}

} // namespace kernel
