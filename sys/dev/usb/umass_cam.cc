// Mass storage as a CAM SIM: one bus per interface, SCSI I/O carried by
// the transport with automatic sense, and the command-set rewrites.

#include "cam/cam_periph.h"
#include "cam/cam_sim.h"
#include "cam/scsi/scsi_all.h"
#include "dev/usb/umass.h"
#include "sys/bus.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint8_t SCSI_START_STOP = 0x1b;
// Sense data names its key in byte 2: fewer bytes are no sense.
constexpr int UMASS_SENSE_KEY_BYTES = 3;

// The sense a request can take: what it asks for, within its buffer (a
// pass-through program names any length up to 255).
int
sense_room(const ccb_scsiio *csio)
{
	return csio->sense_len < sizeof(csio->sense_data) ? csio->sense_len
							  : int(sizeof(csio->sense_data));
}

// What a device without INQUIRY answers.
constexpr uint8_t fake_inq_data[SHORT_INQUIRY_LENGTH] = {0x00, 0x80, 0x02, 0x02, 0x1f};

void umass_cam_cb(umass_softc *sc, void *priv, int residue, int status);

// Finishes a READ CAPACITY after the extra TEST UNIT READY. The outcome of that command is
// ignored: the request still reports its own check condition, with the sense fetched earlier,
// unless the device has gone.
void
umass_cam_quirk_cb(umass_softc *sc, void *priv, int, int)
{
	auto *c = static_cast<ccb *>(priv);
	if ((sc->sc_flags & UMASS_FLAGS_GONE) != 0) {
		c->ccb_h.status = CAM_TID_INVALID;
	} else {
		c->ccb_h.status = CAM_SCSI_STATUS_ERROR | CAM_AUTOSNS_VALID;
		c->csio.scsi_status = SCSI_STATUS_CHECK_COND;
	}
	xpt_done(c);
}

// Completion of the automatic REQUEST SENSE. The sense key decides how the original request ends:
// as good, as a check condition, or after one more command to the device.
void
umass_cam_sense_cb(umass_softc *sc, void *priv, int residue, int status)
{
	auto *c = static_cast<ccb *>(priv);
	ccb_scsiio *csio = &c->csio;
	if ((sc->sc_flags & UMASS_FLAGS_GONE) != 0 || status == STATUS_WIRE_FAILED) {
		c->ccb_h.status = CAM_AUTOSENSE_FAIL;
		xpt_done(c);
		return;
	}
	// Only what arrived counts as sense, and without its key (byte 2)
	// there is none: the failed command must not pass for a good one.
	int room = sense_room(csio);
	if (residue > room)
		residue = room;
	// The residue is counted against what the requester asked for, not against the clipped room.
	// With sense_len 18, all of it fitting, and 4 bytes missing, 14 arrived and sense_resid is 4.
	csio->sense_resid = uint8_t(csio->sense_len - (room - residue));
	if (room - residue < UMASS_SENSE_KEY_BYTES) {
		c->ccb_h.status = CAM_AUTOSENSE_FAIL;
		xpt_done(c);
		return;
	}
	// The command may lie inside the CCB or behind a pointer, and the flag tells which union
	// member is valid.
	const uint8_t *cmd = (c->ccb_h.flags & CAM_CDB_POINTER) ? csio->cdb_io.cdb_ptr
								 : csio->cdb_io.cdb_bytes;
	uint8_t key = csio->sense_data.flags & SSD_KEY;
	// A key of no sense completes the request as good, as does a unit attention on INQUIRY for
	// devices with the quirk.
	if (((sc->sc_quirks & RS_NO_CLEAR_UA) != 0 && cmd[0] == INQUIRY &&
		key == SSD_KEY_UNIT_ATTENTION) ||
	    key == SSD_KEY_NO_SENSE) {
		c->ccb_h.status = CAM_REQ_CMP;
	} else if ((sc->sc_quirks & RS_NO_CLEAR_UA) != 0 && cmd[0] == READ_CAPACITY &&
	    key == SSD_KEY_UNIT_ATTENTION) {
		c->ccb_h.status = CAM_SCSI_STATUS_ERROR | CAM_AUTOSNS_VALID;
		csio->scsi_status = SCSI_STATUS_CHECK_COND;
		uint8_t *rcmd = sc->cam_scsi_command;
		int rcmdlen = sizeof(sc->cam_scsi_command);
		// The TEST UNIT READY gives the device a chance to drop its unit attention before CAM
		// tries again. It is on the accepted list of each rewrite that has one, so a refusal here
		// is a driver error.
		if (!sc->transform(sc, sc->cam_scsi_test_unit_ready, 6, &rcmd, &rcmdlen))
			panic("transform(TEST_UNIT_READY) failed");
		sc->transfer(sc, int(c->ccb_h.target_lun), rcmd, rcmdlen, nullptr, 0, DIR_NONE,
		    c->ccb_h.timeout, umass_cam_quirk_cb, c);
		// The CCB is still in use by the transfer; umass_cam_quirk_cb hands it back, so calling
		// xpt_done here would complete it twice.
		return;
	} else {
		c->ccb_h.status = CAM_SCSI_STATUS_ERROR | CAM_AUTOSNS_VALID;
		csio->scsi_status = SCSI_STATUS_CHECK_COND;
	}
	xpt_done(c);
}

// Completion for both SCSI I/O and device resets, told apart by func_code when the status is a
// failure. A failed SCSI command is not finished here but goes on to fetch its sense.
void
umass_cam_cb(umass_softc *sc, void *priv, int residue, int status)
{
	auto *c = static_cast<ccb *>(priv);
	ccb_scsiio *csio = &c->csio;
	if ((sc->sc_flags & UMASS_FLAGS_GONE) != 0) {
		c->ccb_h.status = CAM_TID_INVALID;
		xpt_done(c);
		return;
	}
	// The transports keep the residue within the request.
	csio->resid = uint32_t(residue);
	switch (status) {
	case STATUS_CMD_OK:
		c->ccb_h.status = CAM_REQ_CMP;
		xpt_done(c);
		return;
	case STATUS_WIRE_FAILED:
		c->ccb_h.status = CAM_REQ_CMP_ERR;
		xpt_done(c);
		return;
	case STATUS_CMD_UNKNOWN:
	case STATUS_CMD_FAILED:
		if (c->ccb_h.func_code == XPT_SCSI_IO) {
			// The allocation length in the command and the transfer length below both come from
			// sense_room, so the device is not asked for more than the buffer takes.
			sc->cam_scsi_sense[4] = uint8_t(sense_room(csio));
			uint8_t *rcmd = sc->cam_scsi_command;
			int rcmdlen = sizeof(sc->cam_scsi_command);
			if (!sc->transform(sc, sc->cam_scsi_sense, 6, &rcmd, &rcmdlen))
				panic("transform(REQUEST_SENSE) failed");
			// The transport is already idle when it calls back, so a new command can start from
			// here. The resid stored above stays that of the failed command, as the sense callback
			// writes only sense_resid.
			sc->transfer(sc, int(c->ccb_h.target_lun), rcmd, rcmdlen, &csio->sense_data,
			    sense_room(csio), DIR_IN, c->ccb_h.timeout, umass_cam_sense_cb, c);
			return;
		}
		// A reset has no sense to fetch, so its failure is final.
		if (c->ccb_h.func_code == XPT_RESET_DEV) {
			c->ccb_h.status = CAM_REQ_CMP_ERR;
			xpt_done(c);
			return;
		}
		panic("umass_cam_cb called for func_code %d", c->ccb_h.func_code);
	default:
		panic("%s: Unknown status %d in umass_cam_cb", umass_name(sc), status);
	}
}

void
umass_cam_scsi_io(umass_softc *sc, ccb *c)
{
	ccb_scsiio *csio = &c->csio;
	// The softc has one command wrapper and one set of transfer fields, so a second command must
	// not start while the first runs; CAM is told the device is busy.
	if (sc->transfer_state != TSTATE_IDLE) {
		c->ccb_h.status = CAM_SCSI_BUSY;
		xpt_done(c);
		return;
	}
	uint32_t d = c->ccb_h.flags & CAM_DIR_MASK;
	int dir = d == CAM_DIR_IN ? DIR_IN : d == CAM_DIR_OUT ? DIR_OUT : DIR_NONE;
	c->ccb_h.status = CAM_SIM_QUEUED;
	const uint8_t *cmd = (c->ccb_h.flags & CAM_CDB_POINTER) ? csio->cdb_io.cdb_ptr
								 : csio->cdb_io.cdb_bytes;
	// 16 is the size of cam_scsi_command, into which umass_scsi_transform copies cmdlen bytes
	// unchecked; a longer length would overrun it.
	int cmdlen = csio->cdb_len > 16 ? 16 : csio->cdb_len;
	// rcmd goes in pointing at the scratch buffer, but a rewrite may point it at the caller's
	// command instead. Only rcmd and rcmdlen are to be used after the call.
	uint8_t *rcmd = sc->cam_scsi_command;
	int rcmdlen = sizeof(sc->cam_scsi_command);
	if (!sc->transform(sc, cmd, cmdlen, &rcmd, &rcmdlen)) {
		c->ccb_h.status = CAM_REQ_INVALID;
		xpt_done(c);
		return;
	}
	// An INQUIRY with the EVPD bit is refused without touching the device. This test must stay
	// ahead of the plain NO_INQUIRY one, which would otherwise answer a page request with standard
	// data.
	if ((sc->sc_quirks & (NO_INQUIRY | NO_INQUIRY_EVPD)) != 0 && rcmd[0] == INQUIRY &&
	    (rcmd[1] & 0x01) != 0) {
		// The sense is made up in the CCB and flagged valid, the same form a real check condition
		// takes after automatic sense.
		memset(&csio->sense_data, 0, sizeof(csio->sense_data));
		csio->sense_data.error_code = SSD_CURRENT_ERROR;
		csio->sense_data.flags = SSD_KEY_ILLEGAL_REQUEST;
		csio->sense_data.add_sense_code = 0x24;
		csio->sense_data.extra_len = 10;
		csio->scsi_status = SCSI_STATUS_CHECK_COND;
		c->ccb_h.status = CAM_SCSI_STATUS_ERROR | CAM_AUTOSNS_VALID;
		xpt_done(c);
		return;
	}
	if ((sc->sc_quirks & NO_INQUIRY) != 0 && rcmd[0] == INQUIRY) {
		// Copies no more than the requester has room for: a request for 8 bytes gets 8 with a
		// resid of 0, and a longer one gets the whole table with the rest as resid.
		uint32_t n = csio->dxfer_len < sizeof(fake_inq_data) ? csio->dxfer_len
								     : sizeof(fake_inq_data);
		memcpy(csio->data_ptr, fake_inq_data, n);
		csio->resid = csio->dxfer_len - n;
		csio->scsi_status = SCSI_STATUS_OK;
		c->ccb_h.status = CAM_REQ_CMP;
		xpt_done(c);
		return;
	}
	// For these devices the data stage is clipped to 36 bytes as well, so a 255-byte INQUIRY is
	// run as a 36-byte transfer.
	uint32_t len = csio->dxfer_len;
	if ((sc->sc_quirks & FORCE_SHORT_INQUIRY) != 0 && rcmd[0] == INQUIRY && len > 36)
		len = 36;
	sc->transfer(sc, int(c->ccb_h.target_lun), rcmd, rcmdlen, csio->data_ptr, int(len), dir,
	    c->ccb_h.timeout, umass_cam_cb, c);
}

// Entry point for CAM requests. Cases that break are complete and reach the xpt_done at the end;
// cases that return have finished the CCB themselves or passed it to a callback that will.
void
umass_cam_action(cam_sim *sim, ccb *c)
{
	auto *sc = static_cast<umass_softc *>(cam_sim_softc(sim));
	if (sc == nullptr || (sc->sc_flags & UMASS_FLAGS_GONE) != 0) {
		c->ccb_h.status = CAM_TID_INVALID;
		xpt_done(c);
		return;
	}
	switch (c->ccb_h.func_code) {
	case XPT_SCSI_IO:
		umass_cam_scsi_io(sc, c);
		return;
	case XPT_PATH_INQ: {
		ccb_pathinq *cpi = &c->cpi;
		cpi->version_num = 1;
		cpi->hba_inquiry = 0;
		cpi->target_sprt = 0;
		// Asks CAM to avoid 6-byte reads and writes; opcodes 0x08 and 0x0a are on none of the
		// accepted lists below.
		cpi->hba_misc = PIM_NO_6_BYTE;
		cpi->hba_eng_cnt = 0;
		cpi->max_target = 1;
		cpi->max_lun = uint32_t(sc->maxlun);
		cpi->initiator_id = 1;
		strlcpy(cpi->sim_vid, "Quilmar", sizeof(cpi->sim_vid));
		strlcpy(cpi->hba_vid, "USB SCSI", sizeof(cpi->hba_vid));
		strlcpy(cpi->dev_name, cam_sim_name(sim), sizeof(cpi->dev_name));
		cpi->unit_number = cam_sim_unit(sim);
		cpi->bus_id = uint32_t(device_get_unit(sc->sc_dev));
		// Speeds are in kilobytes per second. The floppy quirk is tested first, so it wins even on
		// a high-speed bus.
		if ((sc->sc_quirks & FLOPPY_SPEED) != 0)
			cpi->base_transfer_speed = 20;
		else if (usbd_get_speed(sc->sc_udev) == USB_SPEED_HIGH)
			cpi->base_transfer_speed = 40000;
		else
			cpi->base_transfer_speed = 1000;
		c->ccb_h.status = CAM_REQ_CMP;
		break;
	}
	case XPT_RESET_DEV:
		c->ccb_h.status = CAM_REQ_INPROG;
		// The reset ends in umass_cam_cb, which completes the CCB.
		umass_reset(sc, umass_cam_cb, c);
		return;
	case XPT_GET_TRAN_SETTINGS:
		c->cts.valid = 0;
		c->cts.flags = 0;
		c->ccb_h.status = CAM_REQ_CMP;
		break;
	case XPT_CALC_GEOMETRY:
		// Floppies get fixed geometry: 2 heads, 18 sectors and 80 cylinders make 2880 blocks,
		// while 9 sectors make 1440, used for every other size.
		if ((sc->sc_proto & UMASS_PROTO_UFI) != 0) {
			c->ccg.heads = 2;
			c->ccg.secs_per_track = c->ccg.volume_size == 2880 ? 18 : 9;
			c->ccg.cylinders = 80;
			c->ccb_h.status = CAM_REQ_CMP;
		} else {
			cam_calc_geometry(&c->ccg, 1);
		}
		break;
	case XPT_NOOP:
		c->ccb_h.status = CAM_REQ_CMP;
		break;
	default:
		c->ccb_h.status = CAM_FUNC_NOTAVAIL;
		break;
	}
	xpt_done(c);
}

// Lets CAM drive the controller by polling when interrupts cannot be relied on, as during a crash
// dump.
void
umass_cam_poll(cam_sim *sim)
{
	// The controller of this SIM's own device.
	auto *sc = static_cast<umass_softc *>(cam_sim_softc(sim));
	usbd_dopoll(sc->iface);
}

// The scan is over, so the path and CCB that umass_cam_rescan allocated are released here. The
// path goes first, as its pointer is stored in the CCB.
void
umass_cam_rescan_done(cam_periph *, ccb *c)
{
	xpt_free_path(c->ccb_h.path);
	free(c, M_USBDEV);
}

bool
accepted(uint8_t op, const uint8_t *list, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (list[i] == op)
			return true;
	return false;
}

// The 12-byte block of UFI and ATAPI: zero-filled, the command copied in,
// TEST UNIT READY replaced by START STOP UNIT when the device lacks it.
int
transform_12(umass_softc *sc, const uint8_t *cmd, int cmdlen, uint8_t **rcmd, int *rcmdlen,
    const uint8_t *ok, size_t nok, const char *what)
{
	*rcmdlen = 12;
	// Zeroing first pads short commands: a 6-byte command goes out with six zero bytes after it.
	// The caller's buffer must hold at least 12 bytes.
	memset(*rcmd, 0, 12);
	// Comes before the list check, so the replacement is not looked up there.
	if (cmd[0] == TEST_UNIT_READY && (sc->sc_quirks & NO_TEST_UNIT_READY) != 0) {
		(*rcmd)[0] = SCSI_START_STOP;
		(*rcmd)[4] = 1;
		return 1;
	}
	if (!accepted(cmd[0], ok, nok)) {
		printf("%s: Unsupported %s command 0x%02x\n", umass_name(sc), what,
		    cmd[0]);
		return 0;
	}
	memcpy(*rcmd, cmd, size_t(cmdlen < 12 ? cmdlen : 12));
	return 1;
}

} // namespace

// Starts a scan of the whole bus through wildcard target and lun. It has the signature of a
// timeout handler, where sleeping is not allowed, hence M_NOWAIT; without memory the scan is
// silently skipped.
void
umass_cam_rescan(void *arg)
{
	auto *sc = static_cast<umass_softc *>(arg);
	auto *c = static_cast<ccb *>(malloc(sizeof(ccb), M_USBDEV, M_NOWAIT | M_ZERO));
	if (c == nullptr)
		return;
	xpt_path *path;
	if (xpt_create_path(&path, nullptr, cam_sim_path(sc->umass_sim),
		CAM_TARGET_WILDCARD, CAM_LUN_WILDCARD) != CAM_REQ_CMP) {
		// Until the CCB is handed to xpt_action it belongs to this function; after that
		// umass_cam_rescan_done frees it.
		free(c, M_USBDEV);
		return;
	}
	xpt_setup_ccb(&c->ccb_h, path, CAM_PRIORITY_NORMAL);
	c->ccb_h.func_code = XPT_SCAN_BUS;
	c->ccb_h.cbfcnp = umass_cam_rescan_done;
	c->crcn.flags = 0;
	xpt_action(c);
}

int
umass_cam_attach_sim(umass_softc *sc)
{
	// A queue depth of one matches the single command the softc can carry.
	cam_devq *devq = cam_simq_alloc(1);
	if (devq == nullptr)
		return ENOMEM;
	int unit = device_get_unit(sc->sc_dev);
	sc->umass_sim = cam_sim_alloc(umass_cam_action, umass_cam_poll, "umass-sim", sc,
	    uint32_t(unit), 1, 0, devq);
	if (sc->umass_sim == nullptr) {
		// Without a SIM the queue has no owner and is freed by hand; once the SIM exists,
		// cam_sim_free with true releases both.
		cam_simq_free(devq);
		return ENOMEM;
	}
	if (xpt_bus_register(sc->umass_sim, uint32_t(unit)) != 0) {
		cam_sim_free(sc->umass_sim, true);
		// A null umass_sim marks that there is nothing to detach, which umass_cam_detach_sim
		// relies on.
		sc->umass_sim = nullptr;
		return ENOMEM;
	}
	return 0;
}

void
umass_cam_attach(umass_softc *sc)
{
	if (bootverbose)
		printf("%s:%d:%d:%d: Attached to scbus%d\n", umass_name(sc),
		    int(cam_sim_path(sc->umass_sim)), device_get_unit(sc->sc_dev), -1,
		    int(cam_sim_path(sc->umass_sim)));
	// The scan is put off by hz / 5 ticks, a fifth of a second, and is not scheduled during a cold
	// boot.
	if (!cold)
		sc->cam_scsi_rescan_ch = timeout(umass_cam_rescan, sc, hz / 5);
}

// May be called again or without a SIM, when it returns 0. If the bus cannot be deregistered, the
// SIM is kept and EBUSY returned, so a later call can try again.
int
umass_cam_detach_sim(umass_softc *sc)
{
	if (sc->umass_sim == nullptr)
		return 0;
	if (xpt_bus_deregister(cam_sim_path(sc->umass_sim)) != CAM_REQ_CMP)
		return EBUSY;
	cam_sim_free(sc->umass_sim, true);
	sc->umass_sim = nullptr;
	return 0;
}

// Accepts every command. Those it may have to edit are copied into the caller's buffer; the rest
// are passed by pointer, so the original command must stay valid until the transport has taken it.
int
umass_scsi_transform(umass_softc *sc, const uint8_t *cmd, int cmdlen, uint8_t **rcmd,
    int *rcmdlen)
{
	if (cmd[0] == TEST_UNIT_READY && (sc->sc_quirks & NO_TEST_UNIT_READY) != 0) {
		memset(*rcmd, 0, 16);
		(*rcmd)[0] = SCSI_START_STOP;
		(*rcmd)[4] = 1;
		*rcmdlen = 16;
		return 1;
	}
	if (cmd[0] == TEST_UNIT_READY || cmd[0] == INQUIRY) {
		*rcmdlen = cmdlen;
		memcpy(*rcmd, cmd, size_t(cmdlen));
		// Byte 4 is the INQUIRY allocation length; it is changed in the copy, leaving the
		// requester's command alone.
		if ((sc->sc_quirks & FORCE_SHORT_INQUIRY) != 0 && cmd[0] == INQUIRY)
			(*rcmd)[4] = SHORT_INQUIRY_LENGTH;
		return 1;
	}
	*rcmd = const_cast<uint8_t *>(cmd);
	*rcmdlen = cmdlen;
	return 1;
}

int
umass_ufi_transform(umass_softc *sc, const uint8_t *cmd, int cmdlen, uint8_t **rcmd,
    int *rcmdlen)
{
	static constexpr uint8_t ok[] = {0x00, 0x01, 0x03, 0x04, 0x12, 0x1b, 0x1d, 0x1e, 0x23, 0x25,
		0x28, 0x2a, 0x2b, 0x2e, 0x2f, 0x55, 0x5a, 0xa8, 0xaa};
	return transform_12(sc, cmd, cmdlen, rcmd, rcmdlen, ok, sizeof(ok), "UFI");
}

int
umass_atapi_transform(umass_softc *sc, const uint8_t *cmd, int cmdlen, uint8_t **rcmd,
    int *rcmdlen)
{
	static constexpr uint8_t ok[] = {0x00, 0x01, 0x03, 0x12, 0x1b, 0x1d, 0x1e, 0x25, 0x28, 0x2a,
		0x2b, 0x35, 0x3c, 0x42, 0x43, 0x44, 0x47, 0x48, 0x49, 0x4b, 0x51, 0x52, 0x54, 0x55, 0x59,
		0x5a, 0x5b, 0x5c, 0x5d, 0xa1, 0xa5, 0xa6, 0xad, 0xbb, 0xe5};
	int r = transform_12(sc, cmd, cmdlen, rcmd, rcmdlen, ok, sizeof(ok), "ATAPI");
	// Patched after the block is built, and only when the command was accepted.
	if (r && cmd[0] == INQUIRY && (sc->sc_quirks & FORCE_SHORT_INQUIRY) != 0)
		(*rcmd)[4] = SHORT_INQUIRY_LENGTH;
	return r;
}

// Checks the command against the list, then passes it through by pointer unless the quirk asks for
// padding. A 10-byte command then goes out as 12 bytes, the last two zero.
int
umass_rbc_transform(umass_softc *sc, const uint8_t *cmd, int cmdlen, uint8_t **rcmd,
    int *rcmdlen)
{
	static constexpr uint8_t ok[] = {0x00, 0x03, 0x12, 0x1b, 0x1e, 0x25, 0x28, 0x2a, 0x2f, 0x35,
		0x3b, 0x55, 0x5a};
	if (!accepted(cmd[0], ok, sizeof(ok))) {
		printf("%s: Unsupported RBC command 0x%02x", umass_name(sc), cmd[0]);
		printf("\n");
		return 0;
	}
	if ((sc->sc_quirks & RBC_PAD_TO_12) != 0 && cmdlen < 12) {
		memset(*rcmd, 0, 12);
		memcpy(*rcmd, cmd, size_t(cmdlen));
		*rcmdlen = 12;
	} else {
		*rcmd = const_cast<uint8_t *>(cmd);
		*rcmdlen = cmdlen;
	}
	return 1;
}

} // namespace kernel
