// The mass-storage driver: matching, attach and detach, and the transfer
// helpers the transports share.

#include "dev/usb/umass.h"
#include "sys/bus.h"
#include "sys/device_if.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Stores the one command the softc has room for; the transports and the helpers below read it from
// there through all stages. A new call overwrites the old command, so the earlier one must have
// been reported first. The slack lets the USB transfer run a little past the caller's own limit.
void
umass_record_command(umass_softc *sc, int dir, void *data, int datalen, unsigned timeout,
    umass_callback cb, void *priv, int state)
{
	sc->timeout = timeout + UMASS_TIMEOUT_SLACK;
	sc->transfer_dir = dir;
	sc->transfer_data = data;
	sc->transfer_datalen = datalen;
	sc->transfer_actlen = 0;
	sc->transfer_cb = cb;
	sc->transfer_priv = priv;
	sc->transfer_status = STATUS_CMD_OK;
	sc->transfer_state = state;
}

// The state goes to idle before the callback, because the callback may start the next command at
// once; setting it afterwards would wipe out that command's state.
void
umass_report(umass_softc *sc, int residue, int status)
{
	sc->transfer_state = TSTATE_IDLE;
	sc->transfer_cb(sc, sc->transfer_priv, residue, status);
}

// The transports' resets, each with the texts of its failures.
const umass_reset_seq umass_bbb_reset_seq = {
	{TSTATE_BBB_RESET1, TSTATE_BBB_RESET2, TSTATE_BBB_RESET3},
	{XFER_BBB_RESET1, XFER_BBB_RESET2, XFER_BBB_RESET3},
	{"BBB reset failed", "BBB bulk-in clear stall failed", "BBB bulk-out clear stall failed"},
};
// The three rows run in parallel: index 0 is the reset request, 1 the bulk-in clear, 2 the
// bulk-out clear.
const umass_reset_seq umass_cbi_reset_seq = {
	{TSTATE_CBI_RESET1, TSTATE_CBI_RESET2, TSTATE_CBI_RESET3},
	{XFER_CBI_RESET1, XFER_CBI_RESET2, XFER_CBI_RESET3},
	{"CBI reset failed", "CBI bulk-in stall clear failed", "CBI bulk-out stall clear failed"},
};

namespace {

// The reset taken on from the stage just ended: the next clear started,
// or after the last the reset's result reported.
void
reset_step(umass_softc *sc, usbd_status err, const umass_reset_seq &seq)
{
	// transfer_state still names the stage that has just ended. If it equals state[1], step
	// becomes 1 and the bulk-out clear follows. The search stops at 2 without a test, which holds
	// because transfer_done calls this with a state from seq.
	int step = 0;
	while (step < 2 && seq.state[step] != sc->transfer_state)
		step++;
	// An error is printed but doesn't stop the sequence, so both endpoints get their clear even
	// when the reset request failed.
	if (err != USBD_NORMAL_COMPLETION)
		printf("%s: %s, %s\n", umass_name(sc), seq.failed[step], usbd_errstr(err));
	if (step == 0) {
		umass_clear_endpoint_stall(sc, sc->bulkin, sc->bulkin_pipe, seq.state[1],
		    sc->transfer_xfer[seq.xfer[1]]);
		return;
	}
	if (step == 1) {
		umass_clear_endpoint_stall(sc, sc->bulkout, sc->bulkout_pipe, seq.state[2],
		    sc->transfer_xfer[seq.xfer[2]]);
		return;
	}
	// Idle comes first for the same reason as in umass_report. A null transfer_priv means nobody
	// waits for the reset. The whole data length is passed as the residue: after a reset none of
	// it counts as transferred.
	sc->transfer_state = TSTATE_IDLE;
	if (sc->transfer_priv != nullptr)
		sc->transfer_cb(sc, sc->transfer_priv, sc->transfer_datalen, sc->transfer_status);
}

// Every transfer of the transports completes here: once the device is
// gone the command is reported failed, else the transport takes its next
// stage (the resets' stages are the same for each).
void
transfer_done(usbd_xfer_record *xfer, void *priv, usbd_status err)
{
	auto *sc = static_cast<umass_softc *>(priv);
	// Detach sets this flag before it aborts the pipes, so the aborted transfers end the command
	// here instead of starting another stage on a device that has gone.
	if ((sc->sc_flags & UMASS_FLAGS_GONE) != 0) {
		umass_report(sc, sc->transfer_datalen, STATUS_CMD_FAILED);
		return;
	}
	static const umass_reset_seq *const resets[] = {&umass_bbb_reset_seq, &umass_cbi_reset_seq};
	for (const umass_reset_seq *seq : resets) {
		for (int state : seq->state) {
			if (state == sc->transfer_state) {
				reset_step(sc, err, *seq);
				return;
			}
		}
	}
	sc->state(sc, xfer, err);
}

} // namespace

// Starts a transfer that ends in transfer_done. USBD_IN_PROGRESS is the usual answer to a queued
// transfer and counts as success; false means that it could not be started. The caller sets
// transfer_state beforehand, since the completion uses it to choose the next stage.
bool
umass_setup_transfer(umass_softc *sc, usbd_pipe_record *pipe, void *buffer, int buflen,
    uint16_t flags, usbd_xfer_record *xfer)
{
	usbd_setup_xfer(xfer, pipe, sc, buffer, uint32_t(buflen), flags,
	    sc->timeout, transfer_done);
	usbd_status err = usbd_transfer(xfer);
	return err == USBD_NORMAL_COMPLETION || err == USBD_IN_PROGRESS;
}

// The same for a control request on the default pipe. req is needed until the transfer ends, so it
// can't be a local variable of a caller that returns earlier.
bool
umass_setup_ctrl_transfer(umass_softc *sc, usb_device_request *req, void *buffer, int buflen,
    uint16_t flags, usbd_xfer_record *xfer)
{
	usbd_setup_default_xfer(xfer, sc->sc_udev, sc, sc->timeout, req, buffer, uint32_t(buflen),
	    flags, transfer_done);
	usbd_status err = usbd_transfer(xfer);
	return err == USBD_NORMAL_COMPLETION || err == USBD_IN_PROGRESS;
}

void
umass_clear_endpoint_stall(umass_softc *sc, uint8_t endpt, usbd_pipe_record *pipe, int state,
    usbd_xfer_record *xfer)
{
	// The state is set before the request goes out, for transfer_done to find. Clearing a halt
	// puts the device's data toggle back to DATA0; the host's side is reset to match, or the next
	// packet could be taken for a repeat and dropped.
	sc->transfer_state = state;
	usbd_clear_endpoint_toggle(pipe);
	// The request is built in the softc because it must outlive this call.
	usb_request(&sc->request, UT_WRITE_ENDPOINT, UR_CLEAR_FEATURE, UF_ENDPOINT_HALT, endpt, 0);
	umass_setup_ctrl_transfer(sc, &sc->request, nullptr, 0, 0, xfer);
}

// Clears the bulk pipe that the current command's data used. Any direction other than DIR_IN
// selects bulk-out.
void
umass_clear_data_stall(umass_softc *sc, int state, usbd_xfer_record *xfer)
{
	bool in = sc->transfer_dir == DIR_IN;
	umass_clear_endpoint_stall(sc, in ? sc->bulkin : sc->bulkout,
	    in ? sc->bulkin_pipe : sc->bulkout_pipe, state, xfer);
}

// Resets the device outside any command. The callback and its argument replace those of the last
// command, and reset_step calls back only if priv is not null.
void
umass_reset(umass_softc *sc, umass_callback cb, void *priv)
{
	sc->transfer_cb = cb;
	sc->transfer_priv = priv;
	sc->reset(sc, STATUS_CMD_OK);
}

namespace {

// Bids for a single interface, not a whole device, so the other interfaces of the device remain
// free for other drivers.
int
umass_match(device_t self)
{
	auto *uaa = static_cast<usbd_attach_args_record *>(device_get_ivars(self));
	if (uaa == nullptr || uaa->iface == nullptr)
		return ENXIO;
	umass_match_result m = umass_match_proto(uaa->iface->idesc, uaa->vendor, uaa->product,
	    uaa->release);
	return m.probe;
}

// Also serves an attach that failed half way: what was never set up is still null and is skipped.
// Iterating by reference clears the array's own entries, so a second call does no harm. Transfers
// must no longer be running, which is why detach aborts the pipes first.
void
umass_free(umass_softc *sc)
{
	for (usbd_xfer_record *&x : sc->transfer_xfer)
		if (x != nullptr) {
			usbd_free_xfer(x);
			x = nullptr;
		}
	if (sc->bulkout_pipe != nullptr) {
		usbd_close_pipe(sc->bulkout_pipe);
		sc->bulkout_pipe = nullptr;
	}
	if (sc->bulkin_pipe != nullptr) {
		usbd_close_pipe(sc->bulkin_pipe);
		sc->bulkin_pipe = nullptr;
	}
}

int
umass_attach(device_t self)
{
	auto *sc = static_cast<umass_softc *>(device_get_softc(self));
	auto *uaa = static_cast<usbd_attach_args_record *>(device_get_ivars(self));
	const char *name = device_get_nameunit(self);
	sc->sc_dev = self;
	sc->sc_udev = uaa->device;
	// An M_WAITOK allocation sleeps instead of failing, so there is no null check.
	// device_set_desc_copy makes its own copy, which lets the buffer be freed right after.
	char *devinfo = static_cast<char *>(malloc(USBD_DEVINFO_LEN, M_USBDEV, M_WAITOK));
	usbd_devinfo(uaa->device, 0, devinfo);
	device_set_desc_copy(self, devinfo);
	printf("%s: %s\n", name, devinfo);
	free(devinfo, M_USBDEV);
	sc->iface = uaa->iface;
	sc->ifaceno = uaa->ifaceno;
	// The match is repeated because the probe keeps nothing in the softc.
	umass_match_result m = umass_match_proto(uaa->iface->idesc, uaa->vendor, uaa->product,
	    uaa->release);
	sc->sc_proto = m.proto;
	sc->sc_quirks = m.quirks;
	// CBI_I is folded into CBI: this driver opens the two bulk pipes and no interrupt pipe.
	if ((sc->sc_proto & UMASS_PROTO_CBI_I) != 0)
		sc->sc_proto = uint16_t((sc->sc_proto & ~UMASS_PROTO_CBI_I) | UMASS_PROTO_CBI);

	// This has to come before the endpoints are read, since each alternate setting has its own
	// descriptor and endpoints.
	if ((sc->sc_quirks & ALT_IFACE_1) != 0 &&
	    usbd_set_interface(sc->iface, 1) != USBD_NORMAL_COMPLETION)
		return ENXIO;
	const usb_interface_descriptor *id = sc->iface->idesc;
	// With several bulk endpoints in one direction the last one is kept.
	for (int i = 0; i < id->bNumEndpoints; i++) {
		const usb_endpoint_descriptor *ed = sc->iface->endpoints[i].edesc;
		if (ed == nullptr) {
			printf("%s: could not read endpoint descriptor\n", name);
			return ENXIO;
		}
		if ((ed->bmAttributes & UE_XFERTYPE) == UE_BULK) {
			if (ed->bEndpointAddress & UE_DIR_IN)
				sc->bulkin = ed->bEndpointAddress;
			else
				sc->bulkout = ed->bEndpointAddress;
		}
	}
	// Zero can mean "not found" because endpoint 0 is the control endpoint and can't be a bulk
	// one.
	if (sc->bulkin == 0 || sc->bulkout == 0) {
		printf("%s: endpoint not found %u/%u\n", name, sc->bulkin, sc->bulkout);
		return ENXIO;
	}
	if (usbd_open_pipe(sc->iface, sc->bulkout, USBD_EXCLUSIVE_USE, &sc->bulkout_pipe) != 0 ||
	    usbd_open_pipe(sc->iface, sc->bulkin, USBD_EXCLUSIVE_USE, &sc->bulkin_pipe) != 0) {
		umass_free(sc);
		return ENXIO;
	}
	for (usbd_xfer_record *&x : sc->transfer_xfer) {
		x = usbd_alloc_xfer(uaa->device);
		if (x == nullptr) {
			umass_free(sc);
			return ENXIO;
		}
	}
	// Bulk-only is tested first and wins if both transport bits are set; the command sets below
	// are ranked the same way.
	if ((sc->sc_proto & UMASS_PROTO_BBB) != 0) {
		sc->reset = umass_bbb_reset;
		sc->transfer = umass_bbb_transfer;
		sc->state = umass_bbb_state;
	} else if ((sc->sc_proto & UMASS_PROTO_CBI) != 0) {
		sc->reset = umass_cbi_reset;
		sc->transfer = umass_cbi_transfer;
		sc->state = umass_cbi_state;
	}
	if ((sc->sc_proto & UMASS_PROTO_SCSI) != 0)
		sc->transform = umass_scsi_transform;
	else if ((sc->sc_proto & UMASS_PROTO_UFI) != 0)
		sc->transform = umass_ufi_transform;
	else if ((sc->sc_proto & UMASS_PROTO_ATAPI) != 0)
		sc->transform = umass_atapi_transform;
	else if ((sc->sc_proto & UMASS_PROTO_RBC) != 0)
		sc->transform = umass_rbc_transform;
	// A command set without a transport has nothing to carry it.
	if (sc->transform == nullptr || sc->transfer == nullptr) {
		printf("%s: unsupported protocol 0x%04x\n", name, sc->sc_proto);
		umass_free(sc);
		return ENXIO;
	}
	sc->timeout = USBD_DEFAULT_TIMEOUT;
	if ((sc->sc_quirks & SHUTTLE_INIT) != 0) {
		usb_device_request req;
		uint8_t status[2];
		// A vendor read of the device (0xc0).
		usb_request(&req, UT_READ | 0x40 | UT_DEVICE, 1, 0, uint16_t(sc->ifaceno), sizeof(status));
		(void)usbd_do_request(sc->sc_udev, &req, status);
	}
	// This is the highest unit number, not a count: an answer of 3 means units 0 to 3. A device
	// may refuse the request, and then 0 stands, meaning a single unit.
	sc->maxlun = 0;
	if ((sc->sc_proto & UMASS_PROTO_BBB) != 0 && (sc->sc_quirks & NO_GETMAXLUN) == 0) {
		usb_device_request req;
		uint8_t maxlun = 0;
		usb_request(&req, UT_READ_CLASS_INTERFACE, 0xfe, 0, uint16_t(sc->ifaceno), 1);
		usbd_status err = usbd_do_request(sc->sc_udev, &req, &maxlun);
		// Bulk-Only numbers at most 16 units: a larger answer is no answer.
		if (err == USBD_NORMAL_COMPLETION)
			sc->maxlun = maxlun <= UMASS_BBB_MAX_LUN ? maxlun : 0;
		else
			kern_log(LOG_DEBUG, "%s: Get Max Lun not supported (%s)\n", name,
			    usbd_errstr(err));
	}
	sc->cam_scsi_sense[0] = 0x03;
	sc->cam_scsi_test_unit_ready[0] = 0x00;
	// The state must be idle before the SIM is attached, as commands may arrive from then on.
	sc->transfer_state = TSTATE_IDLE;
	if (umass_cam_attach_sim(sc) != 0) {
		umass_free(sc);
		return ENXIO;
	}
	umass_cam_attach(sc);
	return 0;
}

// The flag comes first, so that the aborts below fail the current command rather than advance it.
// The default pipe is aborted too, because resets and stall clears run on it. The pending rescan
// is cancelled before the SIM goes, and the transfers and pipes are freed last, when nothing can
// start them any more.
int
umass_detach(device_t self)
{
	auto *sc = static_cast<umass_softc *>(device_get_softc(self));
	sc->sc_flags |= UMASS_FLAGS_GONE;
	usbd_abort_pipe(sc->sc_udev->default_pipe);
	if (sc->bulkout_pipe != nullptr)
		usbd_abort_pipe(sc->bulkout_pipe);
	if (sc->bulkin_pipe != nullptr)
		usbd_abort_pipe(sc->bulkin_pipe);
	untimeout(umass_cam_rescan, sc, sc->cam_scsi_rescan_ch);
	int error = umass_cam_detach_sim(sc);
	umass_free(sc);
	return error;
}

kobj_method umass_methods[] = {
	KOBJMETHOD(device_probe, umass_match),
	KOBJMETHOD(device_attach, umass_attach),
	KOBJMETHOD(device_detach, umass_detach),
	KOBJMETHOD_END,
};

devclass_t umass_devclass;

} // namespace

constinit driver_t umass_driver = {"umass", umass_methods, sizeof(umass_softc), nullptr, 0,
    nullptr};

} // namespace kernel

// The parent is uhub, since the devices found on a hub's ports are attached as its children.
DRIVER_MODULE(umass, uhub, ::kernel::umass_driver, ::kernel::umass_devclass, nullptr, nullptr);
