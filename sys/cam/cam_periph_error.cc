// Error recovery: from a failed CCB's CAM status, SCSI status and sense
// data to a retry, an error number, or a recovery command sent first.

#include "cam/cam_xpt_internal.h"
#include "cam/scsi/scsi_sense.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Turns a failed CCB into 0, an errno, or -1 when it has been sent again. Most statuses are
// settled by a table of cases, while check conditions go through the sense data, which may call
// for a recovery command. In that case the original is copied to the save area and the same CCB is
// rebuilt as the recovery command, with its own completion routine. That routine restores the
// original and reissues it, or completes it with the sense just fetched.
// CAM_PERIPH_RECOVERY_INPROG marks the instance meanwhile, and periph_priv[0] leads to the saved
// copy.
constexpr uint32_t RECOVERY_SENSE_LEN = sizeof(scsi_sense_data);

// Bytes of sense actually received: a length of 32 with a residual of 14 gives 18. A residual as
// large as the length gives 0 instead of wrapping, and the result never exceeds the structure.
size_t
sense_valid_len(const ccb_scsiio *csio)
{
	size_t n = csio->sense_len > csio->sense_resid ? size_t(csio->sense_len - csio->sense_resid) : 0;
	return n > sizeof(scsi_sense_data) ? sizeof(scsi_sense_data) : n;
}

bool
fetch_inquiry(xpt_path *path, scsi_inquiry_data *inq)
{
	ccb cgd{};
	xpt_setup_ccb(&cgd.ccb_h, path, CAM_PRIORITY_CONTROL);
	cgd.ccb_h.func_code = XPT_GDEV_TYPE;
	xpt_action(&cgd);
	if ((cgd.ccb_h.status & CAM_STATUS_MASK) != CAM_REQ_CMP)
		return false;
	*inq = cgd.cgd.inq_data;
	return true;
}

// Completion of a recovery command. The CCB is the driver's own, so each way out either resends
// the recovery command or copies the saved original back over it.
void
camperiphdone(cam_periph *periph, ccb *done_ccb)
{
	auto *saved = static_cast<ccb *>(done_ccb->ccb_h.periph_priv[0].ptr);
	uint32_t relsim_flags = 0, timeout = 0;
	bool handed_back = false;
	if ((done_ccb->ccb_h.status & CAM_DEV_QFRZN) != 0) {
		// Cleared along with the release, so that this freeze is not released a second time.
		done_ccb->ccb_h.status &= ~CAM_DEV_QFRZN;
		cam_release_devq(done_ccb->ccb_h.path, 0, 0, 0, 0);
	}
	uint8_t op = done_ccb->csio.cdb_io.cdb_bytes[0];
	uint32_t status = done_ccb->ccb_h.status & CAM_STATUS_MASK;
	if (status == CAM_REQ_CMP) {
		if (op == START_STOP_UNIT) {
			xpt_async(AC_INQ_CHANGED, done_ccb->ccb_h.path, nullptr);
		} else if (op == REQUEST_SENSE) {
			// The sense arrived in the saved CCB's own area.
			size_t n = done_ccb->csio.dxfer_len > done_ccb->csio.resid
			    ? size_t(done_ccb->csio.dxfer_len - done_ccb->csio.resid) : 0;
			scsi_sense_codes c = scsi_extract_sense(&saved->csio.sense_data, n);
			// Real sense is attached to the saved command, which then goes to its own callback as
			// failed with valid sense. With no sense key there is nothing to report and the
			// command is simply tried again.
			if (c.key != SSD_KEY_NO_SENSE) {
				saved->ccb_h.status |= CAM_AUTOSNS_VALID;
				saved->csio.sense_resid = uint8_t(
				    saved->csio.sense_len > n ? saved->csio.sense_len - n : 0);
				handed_back = true;
			}
		}
		periph->flags &= ~CAM_PERIPH_RECOVERY_INPROG;
		// Brings back the original command, callback, flags and retry count, so it must precede
		// both the reissue and the callback at the end.
		memcpy(done_ccb, saved, sizeof(ccb));
		if (!handed_back)
			xpt_action(done_ccb);
	} else if (status == CAM_SCSI_STATUS_ERROR &&
	    (done_ccb->ccb_h.status & CAM_AUTOSNS_VALID) != 0) {
		uint32_t action = scsi_error_action(&done_ccb->csio.sense_data,
		    sense_valid_len(&done_ccb->csio), nullptr, 0);
		scsi_sense_codes c = scsi_extract_sense(&done_ccb->csio.sense_data,
		    sense_valid_len(&done_ccb->csio));
		// Sense 24/00 is "invalid field in CDB", and bit 0x02 of byte 4 is the load/eject bit;
		// clearing it also keeps this branch from being taken twice.
		if (op == START_STOP_UNIT && (done_ccb->csio.cdb_io.cdb_bytes[4] & 0x02) != 0 &&
		    c.asc == 0x24 && c.ascq == 0x00 && done_ccb->ccb_h.retry_count > 0) {
			// The unit refuses load/eject: start it without.
			done_ccb->csio.cdb_io.cdb_bytes[4] &= ~0x02;
			done_ccb->ccb_h.status = CAM_REQ_INPROG;
			xpt_action(done_ccb);
		} else if (done_ccb->ccb_h.retry_count > 1 && (action & SS_MASK) != SS_FAIL) {
			done_ccb->ccb_h.status = CAM_REQ_INPROG;
			relsim_flags = RELSIM_RELEASE_AFTER_TIMEOUT;
			timeout = 500;
			xpt_action(done_ccb);
		} else {
			periph->flags &= ~CAM_PERIPH_RECOVERY_INPROG;
			memcpy(done_ccb, saved, sizeof(ccb));
			xpt_action(done_ccb);
		}
	} else {
		// Any other failure of the recovery command is not reported; the original is sent again
		// and its own result decides.
		periph->flags &= ~CAM_PERIPH_RECOVERY_INPROG;
		memcpy(done_ccb, saved, sizeof(ccb));
		xpt_action(done_ccb);
	}
	// Where the original has been restored, this charges it one retry for the recovery; a recovery
	// command sent again pays from its own count.
	if (done_ccb->ccb_h.retry_count > 0)
		done_ccb->ccb_h.retry_count--;
	// Matches the freeze requested by CAM_DEV_QFREEZE when the recovery command was built. A poll
	// that is repeated passes a timeout, which spaces out the attempts.
	cam_release_devq(done_ccb->ccb_h.path, relsim_flags, 0, timeout, 0);
	if (handed_back)
		done_ccb->ccb_h.cbfcnp(periph, done_ccb);
}

// Sense handling of a check condition or a terminated command.
int
camperiphscsisenseerror(ccb *c, uint32_t sense_flags, ccb *save_ccb, uint32_t *relsim_flags,
    uint32_t *timeout, const char **note)
{
	cam_periph *periph = xpt_path_periph(c->ccb_h.path);
	// Another command's recovery is under way, so this one is just sent again, without using up a
	// retry.
	if ((periph->flags & CAM_PERIPH_RECOVERY_INPROG) != 0)
		return -1;
	scsi_inquiry_data inq;
	bool have_inq = fetch_inquiry(c->ccb_h.path, &inq);
	uint32_t action;
	if ((c->ccb_h.status & CAM_AUTOSNS_VALID) != 0)
		action = scsi_error_action(&c->csio.sense_data, sense_valid_len(&c->csio),
		    have_inq ? &inq : nullptr, sense_flags);
	else if ((c->ccb_h.flags & CAM_DIS_AUTOSENSE) != 0)
		action = SS_RETRY | SSQ_DECREMENT_COUNT | EIO;
	else
		action = SS_REQSENSE;
	// The errno packed into the action stands for failures and exhausted retries; the retry and
	// recovery cases replace it with -1.
	int error = int(action & SS_ERRMASK);

	if ((action & SSQ_DECREMENT_COUNT) != 0) {
		if (c->ccb_h.retry_count == 0) {
			*note = "Retries Exhausted";
			goto print;
		}
		c->ccb_h.retry_count--;
	}
	switch (action & SS_MASK) {
	case SS_NOP:
		error = 0;
		*note = "No Recovery Action Needed";
		break;
	case SS_RETRY:
		error = -1;
		*note = "Retrying Command (per Sense Data)";
		break;
	case SS_FAIL:
		*note = "Unretryable error";
		break;
	case SS_START:
	case SS_TUR:
	case SS_REQSENSE: {
		if (save_ccb == nullptr) {
			*note = "No recovery CCB supplied";
			break;
		}
		// Must come before the command builders below, which overwrite the CCB.
		memcpy(save_ccb, c, sizeof(ccb));
		periph->flags |= CAM_PERIPH_RECOVERY_INPROG;
		xpt_path *path = c->ccb_h.path;
		uint32_t saved_priority = c->ccb_h.pinfo.priority;
		(void)saved_priority;
		switch (action & SS_MASK) {
		case SS_START:
			// Load/eject is requested only for removable media; camperiphdone drops it if the unit
			// objects.
			scsi_start_stop(&c->csio, 1, camperiphdone, MSG_SIMPLE_Q_TAG, 1,
			    have_inq && sid_is_removable(&inq), 0, RECOVERY_SENSE_LEN, 50000);
			*note = "Attempting to Start Unit";
			break;
		case SS_TUR:
			// SSQ_MANY selects patient polling with 120 tries instead of a single one. The
			// half-second release delay set below applies to the first test in both cases.
			if ((action & SSQ_MANY) != 0) {
				scsi_test_unit_ready(&c->csio, 120, camperiphdone, MSG_SIMPLE_Q_TAG,
				    RECOVERY_SENSE_LEN, 5000);
				*note = "Polling device for readiness";
			} else {
				scsi_test_unit_ready(&c->csio, 1, camperiphdone, MSG_SIMPLE_Q_TAG,
				    RECOVERY_SENSE_LEN, 5000);
				*note = "Testing device for readiness";
			}
			*relsim_flags = RELSIM_RELEASE_AFTER_TIMEOUT;
			*timeout = 500;
			break;
		default:
			// The sense is read straight into the saved CCB, where camperiphdone looks for it.
			scsi_request_sense(&c->csio, 1, camperiphdone, &save_ccb->csio.sense_data,
			    RECOVERY_SENSE_LEN, CAM_TAG_ACTION_NONE, RECOVERY_SENSE_LEN, 5000);
			*note = "Requesting SCSI sense data";
			break;
		}
		c->ccb_h.path = path;
		// Priority 0 puts the recovery command ahead of waiting ones, and the freeze holds the
		// others back until camperiphdone releases the queue.
		c->ccb_h.pinfo.priority = 0;
		c->ccb_h.flags |= CAM_DEV_QFREEZE;
		c->ccb_h.periph_priv[0].ptr = save_ccb;
		error = -1;
		break;
	}
	default:
		panic("Unhandled error action %x", action);
	}
print:
	if ((action & SSQ_PRINT_SENSE) != 0 && (c->ccb_h.status & CAM_AUTOSNS_VALID) != 0) {
		// Once recovery has begun, c describes the recovery command, so the failed one is printed
		// from the saved copy.
		const ccb *shown = (periph->flags & CAM_PERIPH_RECOVERY_INPROG) != 0 && save_ccb != nullptr
		    ? save_ccb : c;
		cam_error_print(shown, CAM_EPF_CMD | CAM_EPF_STATUS | CAM_EPF_SCSI, 0x3);
		xpt_print_path(c->ccb_h.path);
		if (bootverbose)
			scsi_sense_print(&shown->csio, have_inq ? &inq : nullptr);
		printf("%s\n", *note);
	}
	return error;
}

} // namespace

// Decides what becomes of a finished CCB. After -1 the CCB is in flight again and the caller must
// wait for its next completion. save_ccb may be null, which rules out recovery commands; otherwise
// it must stay untouched until recovery ends.
int
cam_periph_error(ccb *c, uint32_t camflags, uint32_t sense_flags, ccb *save_ccb)
{
	uint32_t status = c->ccb_h.status & CAM_STATUS_MASK;
	// Read now because reissuing the CCB changes its status.
	bool frozen = (c->ccb_h.status & CAM_DEV_QFRZN) != 0;
	uint32_t relsim_flags = 0, openings = 0, timeout = 0;
	const char *note = nullptr;
	bool printed = false;
	int error;

	switch (status) {
	case CAM_REQ_CMP:
		error = 0;
		break;
	case CAM_REQ_CMP_ERR:
	case CAM_CMD_TIMEOUT:
	case CAM_UNEXP_BUSFREE:
	case CAM_UNCOR_PARITY:
	case CAM_DATA_RUN_ERR:
		if (bootverbose) {
			xpt_print_path(c->ccb_h.path);
			printf("%s",
			    status == CAM_REQ_CMP_ERR ? "Request completed with CAM_REQ_CMP_ERR\n"
			    : status == CAM_CMD_TIMEOUT ? "Command timed out\n"
			    : status == CAM_UNEXP_BUSFREE ? "Unexpected Bus Free\n"
			    : status == CAM_UNCOR_PARITY ? "Uncorrected Parity Error\n"
							 : "Data Overrun\n");
		}
		if (c->ccb_h.retry_count > 0) {
			c->ccb_h.retry_count--;
			error = -1;
		} else {
			error = EIO;
			note = "Retries Exausted";
		}
		break;
	case CAM_REQ_INVALID:
	case CAM_PATH_INVALID:
	case CAM_DEV_NOT_THERE:
	case CAM_NO_HBA:
	case CAM_PROVIDE_FAIL:
	case CAM_REQ_TOO_BIG:
	case CAM_LUN_INVALID:
	case CAM_TID_INVALID:
		error = EINVAL;
		break;
	// Retried after a second only if the caller asked for it and has retries left. Otherwise the
	// device is taken as gone, and the wildcard LUN makes the announcement cover the whole target.
	case CAM_SEL_TIMEOUT:
		if ((camflags & CAM_RETRY_SELTO) != 0 && c->ccb_h.retry_count > 0) {
			c->ccb_h.retry_count--;
			if (bootverbose) {
				xpt_print_path(c->ccb_h.path);
				printf("Selection Timeout\n");
			}
			relsim_flags = RELSIM_RELEASE_AFTER_TIMEOUT;
			timeout = 1000;
			error = -1;
		} else {
			xpt_path *newpath;
			if (xpt_create_path(&newpath, xpt_path_periph(c->ccb_h.path),
				xpt_path_path_id(c->ccb_h.path), xpt_path_target_id(c->ccb_h.path),
				CAM_LUN_WILDCARD) == CAM_REQ_CMP) {
				xpt_async(AC_LOST_DEVICE, newpath, nullptr);
				xpt_free_path(newpath);
			}
			error = ENXIO;
		}
		break;
	case CAM_SCSI_STATUS_ERROR:
		switch (c->csio.scsi_status) {
		case SCSI_STATUS_OK:
		case SCSI_STATUS_COND_MET:
		case SCSI_STATUS_INTERMED:
		case SCSI_STATUS_INTERMED_COND_MET:
			error = 0;
			break;
		case SCSI_STATUS_CMD_TERMINATED:
		case SCSI_STATUS_CHECK_COND:
			error = camperiphscsisenseerror(c, sense_flags, save_ccb, &relsim_flags,
			    &timeout, &note);
			break;
		case SCSI_STATUS_RESERV_CONFLICT:
			xpt_print_path(c->ccb_h.path);
			printf("Reservation Conflict\n");
			error = EIO;
			break;
		case SCSI_STATUS_QUEUE_FULL: {
			ccb cgds{};
			xpt_setup_ccb(&cgds.ccb_h, c->ccb_h.path, CAM_PRIORITY_CONTROL);
			cgds.ccb_h.func_code = XPT_GDEV_STATS;
			xpt_action(&cgds);
			// Costs no retry. With 20 commands active and 44 openings free, the total of 64 is cut
			// to 20; when the active count already equals the total, the queue waits for a command
			// to complete instead. The figure never goes below mintags. With nothing active no
			// completion would come, so the case falls through to the timed retry of a busy
			// device.
			if (cgds.cgds.dev_active != 0) {
				int32_t total = cgds.cgds.dev_active + cgds.cgds.dev_openings;
				int32_t n = cgds.cgds.dev_active;
				if (n < cgds.cgds.mintags)
					n = cgds.cgds.mintags;
				openings = uint32_t(n);
				relsim_flags = n < total ? RELSIM_ADJUST_OPENINGS
							 : RELSIM_RELEASE_AFTER_CMDCMPLT;
				if (bootverbose) {
					xpt_print_path(c->ccb_h.path);
					printf("Queue Full\n");
				}
				error = -1;
				break;
			}
			[[fallthrough]];
		}
		case SCSI_STATUS_BUSY:
			if (bootverbose) {
				xpt_print_path(c->ccb_h.path);
				printf("Device Busy\n");
			}
			if (c->ccb_h.retry_count > 0) {
				c->ccb_h.retry_count--;
				relsim_flags = RELSIM_RELEASE_AFTER_TIMEOUT;
				timeout = 1000;
				error = -1;
			} else {
				error = EIO;
			}
			break;
		default:
			xpt_print_path(c->ccb_h.path);
			printf("SCSI Status 0x%x\n", c->csio.scsi_status);
			error = EIO;
			break;
		}
		break;
	// Resets and requeues are not held against the command: it is sent again without touching
	// retry_count.
	case CAM_SCSI_BUS_RESET:
	case CAM_BDR_SENT:
		if (bootverbose) {
			xpt_print_path(c->ccb_h.path);
			printf(status == CAM_SCSI_BUS_RESET ? "Bus Reset issued\n"
							    : "Bus Device Reset sent\n");
			printed = true;
		}
		[[fallthrough]];
	case CAM_REQUEUE_REQ:
		if (bootverbose && !printed) {
			xpt_print_path(c->ccb_h.path);
			printf("Request Requeued\n");
		}
		error = -1;
		break;
	case CAM_AUTOSENSE_FAIL:
		xpt_print_path(c->ccb_h.path);
		printf("AutoSense Failed\n");
		error = EIO;
		break;
	case CAM_UA_ABORT:
	case CAM_UA_TERMIO:
	case CAM_MSG_REJECT_REC:
		error = EIO;
		break;
	default:
		if (c->ccb_h.retry_count > 0) {
			c->ccb_h.retry_count--;
			if (bootverbose) {
				xpt_print_path(c->ccb_h.path);
				printf("CAM Status 0x%x\n", status);
			}
			error = -1;
		} else {
			error = EIO;
			note = "Retries Exhausted";
		}
		break;
	}

	// The CCB is queued again before the freeze is lifted, so it is in place when the queue
	// restarts. For an errno the freeze and its flag are left to the caller, as cam_periph_runccb
	// expects.
	if (error == 0 || error == -1) {
		if (frozen)
			c->ccb_h.status &= ~CAM_DEV_QFRZN;
		if (error == -1) {
			if (note == nullptr)
				note = "Retrying Command";
			xpt_action(c);
		}
		if (frozen)
			cam_release_devq(c->ccb_h.path, relsim_flags, openings, timeout, 0);
	}
	if (error != 0 && bootverbose &&
	    !(status == CAM_SEL_TIMEOUT && (camflags & CAM_RETRY_SELTO) == 0)) {
		if (error != -1) {
			xpt_print_path(c->ccb_h.path);
			printf("error %d\n", error);
		}
		xpt_print_path(c->ccb_h.path);
		printf("%s\n", note != nullptr ? note : "Unretryable Error");
	}
	return error;
}

} // namespace kernel
