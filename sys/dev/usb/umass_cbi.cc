// The Control/Bulk/Interrupt transport: the command block as a class
// request, data over the bulk pipes, no status stage (the interrupt pipe
// is not used), and the reset with its stall clears.

#include "dev/usb/umass.h"
#include "sys/bus.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Runs commands as a state machine held in the softc. umass_cbi_transfer records the request and
// submits the command block; umass_cbi_state then takes the outcome of a step, with transfer_state
// naming the step that ended, and either starts the next one or reports a residue and a status.
// Failures on the wire lead to umass_cbi_reset, which sends its own command block through the same
// helper.
bool
send_cb(umass_softc *sc, const uint8_t *cmd, int cmdlen, usbd_xfer_record *xfer)
{
	usb_request(&sc->request, UT_WRITE_CLASS_INTERFACE, 0, 0, uint16_t(sc->ifaceno),
	    uint16_t(cmdlen));
	return umass_setup_ctrl_transfer(sc, &sc->request, const_cast<uint8_t *>(cmd), cmdlen, 0,
	    xfer);
}

} // namespace

void
umass_cbi_reset(umass_softc *sc, int status)
{
	static uint8_t cmd[12] = {0x1d, 0x04, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
		0xff};
	// State and status are stored before the submission, so a completion that comes at once
	// already finds the first reset step and not the one that failed.
	sc->transfer_state = umass_cbi_reset_seq.state[0];
	sc->transfer_status = status;
	send_cb(sc, cmd, sizeof(cmd), sc->transfer_xfer[umass_cbi_reset_seq.xfer[0]]);
}

void
umass_cbi_transfer(umass_softc *sc, int, void *cmd, int cmdlen, void *data, int datalen, int dir,
    unsigned timeout, umass_callback cb, void *priv)
{
	umass_record_command(sc, dir, data, datalen, timeout, cb, priv, TSTATE_CBI_COMMAND);
	if (!send_cb(sc, static_cast<uint8_t *>(cmd), cmdlen, sc->transfer_xfer[XFER_CBI_CB]))
		umass_cbi_reset(sc, STATUS_WIRE_FAILED);
}

void
umass_cbi_state(umass_softc *sc, usbd_xfer_record *xfer, usbd_status err)
{
	const char *name = umass_name(sc);
	switch (sc->transfer_state) {
	case TSTATE_CBI_COMMAND:
		// A stalled command block is the device refusing the command, so no data moved and the
		// whole length is residue.
		if (err == USBD_STALLED) {
			umass_report(sc, sc->transfer_datalen, STATUS_CMD_FAILED);
			return;
		}
		if (err != USBD_NORMAL_COMPLETION) {
			umass_cbi_reset(sc, STATUS_WIRE_FAILED);
			return;
		}
		// With no status stage nothing tells whether the command worked, hence the unknown status.
		if (sc->transfer_dir == DIR_NONE) {
			umass_report(sc, 0, STATUS_CMD_UNKNOWN);
			return;
		}
		sc->transfer_state = TSTATE_CBI_DATA;
		if (!umass_setup_transfer(sc, sc->transfer_dir == DIR_IN ? sc->bulkin_pipe
									 : sc->bulkout_pipe,
			sc->transfer_data, sc->transfer_datalen,
			sc->transfer_dir == DIR_IN ? USBD_SHORT_XFER_OK : 0,
			sc->transfer_xfer[XFER_CBI_DATA]))
			umass_cbi_reset(sc, STATUS_WIRE_FAILED);
		return;
	case TSTATE_CBI_DATA: {
		uint32_t actlen = 0;
		usbd_get_xfer_status(xfer, nullptr, nullptr, &actlen, nullptr);
		// The clamp keeps the residue from going negative: 40 bytes against a length of 36 count
		// as 36, residue 0, while 500 of 512 leave 12.
		sc->transfer_actlen = int(actlen) > sc->transfer_datalen ? sc->transfer_datalen
									  : int(actlen);
		if (err == USBD_STALLED) {
			umass_clear_data_stall(sc, TSTATE_CBI_DCLEAR,
			    sc->transfer_xfer[XFER_CBI_DCLEAR]);
			return;
		}
		if (err != USBD_NORMAL_COMPLETION) {
			umass_cbi_reset(sc, STATUS_WIRE_FAILED);
			return;
		}
		umass_report(sc, sc->transfer_datalen - sc->transfer_actlen, STATUS_CMD_UNKNOWN);
		return;
	}
	case TSTATE_CBI_DCLEAR:
		if (err != USBD_NORMAL_COMPLETION) {
			printf("%s: CBI bulk-%s stall clear failed, %s\n", name,
			    sc->transfer_dir == DIR_IN ? "in" : "out", usbd_errstr(err));
			umass_cbi_reset(sc, STATUS_WIRE_FAILED);
			return;
		}
		umass_report(sc, sc->transfer_datalen, STATUS_CMD_FAILED);
		return;
	case TSTATE_CBI_SCLEAR:
		if (err != USBD_NORMAL_COMPLETION) {
			printf("%s: CBI intr-in stall clear failed, %s\n", name, usbd_errstr(err));
			umass_cbi_reset(sc, STATUS_CMD_FAILED);
		}
		return;
	default:
		panic("%s: Unknown state %d", name, sc->transfer_state);
	}
}

} // namespace kernel
