// The Bulk-Only transport: command wrapper, data, status wrapper, and the
// reset with its stall clears. The status wrapper comes from the device:
// its signature, tag, status and residue are checked before use.

#include "dev/usb/umass.h"
#include "sys/bus.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Builds the value byte by byte, so neither host byte order nor alignment matters: bytes 55 53 42
// 43 give 0x43425355, CBWSIGNATURE.
uint32_t
le32(const uint8_t *b)
{
	return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void
put_le32(uint8_t *b, uint32_t v)
{
	b[0] = uint8_t(v);
	b[1] = uint8_t(v >> 8);
	b[2] = uint8_t(v >> 16);
	b[3] = uint8_t(v >> 24);
}

// Starts a status wrapper read and handles its own failure by beginning a reset, so callers simply
// return afterwards. The state is set before the start because the completion is dispatched on it.
void
read_csw(umass_softc *sc, int xfer, int state)
{
	sc->transfer_state = state;
	if (!umass_setup_transfer(sc, sc->bulkin_pipe, &sc->csw, UMASS_BBB_CSW_SIZE, 0,
		sc->transfer_xfer[xfer]))
		umass_bbb_reset(sc, STATUS_WIRE_FAILED);
}

} // namespace

// Only begins the reset: the state and transfer come from entry 0 of the reset table. No callback
// runs here; the status is kept in transfer_status while the reset is under way.
void
umass_bbb_reset(umass_softc *sc, int status)
{
	sc->transfer_state = umass_bbb_reset_seq.state[0];
	sc->transfer_status = status;
	usb_request(&sc->request, UT_WRITE_CLASS_INTERFACE, 0xff, 0, uint16_t(sc->ifaceno), 0);
	umass_setup_ctrl_transfer(sc, &sc->request, nullptr, 0, 0,
	    sc->transfer_xfer[umass_bbb_reset_seq.xfer[0]]);
}

void
umass_bbb_transfer(umass_softc *sc, int lun, void *cmd, int cmdlen, void *data, int datalen,
    int dir, unsigned timeout, umass_callback cb, void *priv)
{
	// The wrapper holds 16 command bytes, so a 20-byte command is cut to 16. The clipped length
	// goes into bCDBLength too and bounds the copy below.
	if (cmdlen > int(sizeof(sc->cbw.CBWCDB)))
		cmdlen = sizeof(sc->cbw.CBWCDB);
	put_le32(sc->cbw.dCBWSignature, CBWSIGNATURE);
	// The last tag is read back from the wrapper itself and stepped by one, wrapping at 32 bits,
	// so a status wrapper left from the previous command cannot match.
	put_le32(sc->cbw.dCBWTag, le32(sc->cbw.dCBWTag) + 1);
	put_le32(sc->cbw.dCBWDataTransferLength, uint32_t(datalen));
	sc->cbw.bCBWFlags = dir == DIR_IN ? CBWFLAGS_IN : 0;
	sc->cbw.bCBWLUN = uint8_t(lun);
	sc->cbw.bCDBLength = uint8_t(cmdlen);
	// Clears what a longer previous command left behind, since all 31 bytes go out whatever the
	// command length.
	memset(sc->cbw.CBWCDB, 0, sizeof(sc->cbw.CBWCDB));
	memcpy(sc->cbw.CBWCDB, cmd, size_t(cmdlen));
	// Must come before the transfer starts: the completion finds its state, direction and buffer
	// in the softc.
	umass_record_command(sc, dir, data, datalen, timeout, cb, priv, TSTATE_BBB_COMMAND);
	if (!umass_setup_transfer(sc, sc->bulkout_pipe, &sc->cbw, UMASS_BBB_CBW_SIZE, 0,
		sc->transfer_xfer[XFER_BBB_CBW]))
		umass_bbb_reset(sc, STATUS_WIRE_FAILED);
}

// Runs once per completed transfer. The state names the stage that just finished, and each case
// either starts the next stage, begins a reset or reports. The normal path is command, data if
// there is any, then status.
void
umass_bbb_state(umass_softc *sc, usbd_xfer_record *xfer, usbd_status err)
{
	const char *name = umass_name(sc);
	switch (sc->transfer_state) {
	case TSTATE_BBB_COMMAND:
		if (err != USBD_NORMAL_COMPLETION) {
			umass_bbb_reset(sc, STATUS_WIRE_FAILED);
			return;
		}
		sc->transfer_state = TSTATE_BBB_DATA;
		// A device may send less than was asked, so a short read is no error here; the shortfall
		// is turned into residue at the status stage.
		if (sc->transfer_dir == DIR_IN) {
			if (!umass_setup_transfer(sc, sc->bulkin_pipe, sc->transfer_data,
				sc->transfer_datalen, USBD_SHORT_XFER_OK, sc->transfer_xfer[XFER_BBB_DATA]))
				umass_bbb_reset(sc, STATUS_WIRE_FAILED);
			return;
		}
		if (sc->transfer_dir == DIR_OUT) {
			if (!umass_setup_transfer(sc, sc->bulkout_pipe, sc->transfer_data,
				sc->transfer_datalen, 0, sc->transfer_xfer[XFER_BBB_DATA]))
				umass_bbb_reset(sc, STATUS_WIRE_FAILED);
			return;
		}
		read_csw(sc, XFER_BBB_CSW1, TSTATE_BBB_STATUS1);
		return;
	case TSTATE_BBB_DATA:
		// Taken before the error check, so bytes moved ahead of a stall still count.
		if (sc->transfer_dir != DIR_NONE) {
			uint32_t actlen = 0;
			usbd_get_xfer_status(xfer, nullptr, nullptr, &actlen, nullptr);
			sc->transfer_actlen = int(actlen);
		}
		if (err != USBD_NORMAL_COMPLETION) {
			// A stalled data stage does not end the command: once the stall is cleared the status
			// wrapper is still read. Other errors go to a reset.
			if (err == USBD_STALLED && sc->transfer_dir != DIR_NONE) {
				umass_clear_data_stall(sc, TSTATE_BBB_DCLEAR,
				    sc->transfer_xfer[XFER_BBB_DCLEAR]);
			} else {
				umass_bbb_reset(sc, STATUS_WIRE_FAILED);
			}
			return;
		}
		read_csw(sc, XFER_BBB_CSW1, TSTATE_BBB_STATUS1);
		return;
	case TSTATE_BBB_DCLEAR:
		if (err != USBD_NORMAL_COMPLETION) {
			umass_bbb_reset(sc, STATUS_WIRE_FAILED);
			return;
		}
		read_csw(sc, XFER_BBB_CSW1, TSTATE_BBB_STATUS1);
		return;
	case TSTATE_BBB_SCLEAR:
		if (err != USBD_NORMAL_COMPLETION) {
			umass_bbb_reset(sc, STATUS_WIRE_FAILED);
			return;
		}
		read_csw(sc, XFER_BBB_CSW2, TSTATE_BBB_STATUS2);
		return;
	case TSTATE_BBB_STATUS1:
	case TSTATE_BBB_STATUS2: {
		if (err != USBD_NORMAL_COMPLETION) {
			// The first failed status read, for whatever error, clears the bulk-in stall and reads
			// once more as STATUS2. A second failure resets, so the retry cannot loop.
			if (sc->transfer_state == TSTATE_BBB_STATUS1)
				umass_clear_endpoint_stall(sc, sc->bulkin, sc->bulkin_pipe,
				    TSTATE_BBB_SCLEAR, sc->transfer_xfer[XFER_BBB_SCLEAR]);
			else
				umass_bbb_reset(sc, STATUS_WIRE_FAILED);
			return;
		}
		// A wrapper shorter than its 13 bytes is no wrapper.
		uint32_t got = 0;
		usbd_get_xfer_status(xfer, nullptr, nullptr, &got, nullptr);
		uint32_t sig = le32(sc->csw.dCSWSignature);
		// Devices with this quirk send one of two other known signatures; these are rewritten to
		// the standard one so the check below needs no special case.
		if ((sc->sc_quirks & WRONG_CSWSIG) != 0 &&
		    (sig == CSWSIGNATURE_OLYMPUS_C1 || sig == CBWSIGNATURE)) {
			sig = CSWSIGNATURE;
			put_le32(sc->csw.dCSWSignature, sig);
		}
		if (got < UMASS_BBB_CSW_SIZE || sig != CSWSIGNATURE) {
			printf("%s: Invalid CSW: sig 0x%08x should be 0x%08x\n", name, sig, CSWSIGNATURE);
			umass_bbb_reset(sc, STATUS_WIRE_FAILED);
			return;
		}
		uint32_t tag = le32(sc->csw.dCSWTag), want = le32(sc->cbw.dCBWTag);
		if (tag != want) {
			printf("%s: Invalid CSW: tag %d should be %d\n", name, int(tag), int(want));
			umass_bbb_reset(sc, STATUS_WIRE_FAILED);
			return;
		}
		if (sc->csw.bCSWStatus > CSWSTATUS_PHASE) {
			printf("%s: Invalid CSW: status %d > %d\n", name, sc->csw.bCSWStatus,
			    CSWSTATUS_PHASE);
			umass_bbb_reset(sc, STATUS_WIRE_FAILED);
			return;
		}
		// What never arrived is never data, whatever smaller residue the
		// device owns to: the residue is the larger of the two.
		uint32_t residue = le32(sc->csw.dCSWDataResidue);
		// With 512 bytes asked, 100 moved and a device residue of 0, the residue becomes 412. The
		// comparison also keeps the subtraction from going below zero.
		if (sc->transfer_actlen < sc->transfer_datalen)
			residue = max(residue, uint32_t(sc->transfer_datalen - sc->transfer_actlen));
		// A residue above the request would make a negative transfer.
		if (residue > uint32_t(sc->transfer_datalen))
			residue = uint32_t(sc->transfer_datalen);
		// A phase error means host and device disagree about the transfer, so it ends in a reset
		// rather than a command status.
		if (sc->csw.bCSWStatus == CSWSTATUS_PHASE) {
			printf("%s: Phase Error, residue = %d\n", name, int(residue));
			umass_bbb_reset(sc, STATUS_WIRE_FAILED);
			return;
		}
		if (sc->transfer_actlen > sc->transfer_datalen) {
			// The controller moved more than it was given room for.
			printf("%s: transferred %db instead of %db\n", name, sc->transfer_actlen,
			    sc->transfer_datalen);
			umass_bbb_reset(sc, STATUS_WIRE_FAILED);
			return;
		}
		// A failed command is reported with its residue and no reset, as the transport itself
		// worked; fetching sense is left to the callback.
		umass_report(sc, int(residue),
		    sc->csw.bCSWStatus == CSWSTATUS_FAILED ? STATUS_CMD_FAILED : STATUS_CMD_OK);
		return;
	}
	// The idle and reset states have no case here, so a completion arriving in one of them panics.
	default:
		panic("%s: Unknown state %d", name, sc->transfer_state);
	}
}

} // namespace kernel
