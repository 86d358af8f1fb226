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

void
umass_report(umass_softc *sc, int residue, int status)
{
	sc->transfer_state = TSTATE_IDLE;
	sc->transfer_cb(sc, sc->transfer_priv, residue, status);
}

bool
umass_setup_transfer(umass_softc *sc, usbd_pipe_record *pipe, void *buffer, int buflen,
    uint16_t flags, usbd_xfer_record *xfer)
{
	usbd_setup_xfer(xfer, pipe, sc, buffer, uint32_t(buflen), flags,
	    sc->timeout, sc->state);
	usbd_status err = usbd_transfer(xfer);
	return err == USBD_NORMAL_COMPLETION || err == USBD_IN_PROGRESS;
}

bool
umass_setup_ctrl_transfer(umass_softc *sc, usb_device_request *req, void *buffer, int buflen,
    uint16_t flags, usbd_xfer_record *xfer)
{
	usbd_setup_default_xfer(xfer, sc->sc_udev, sc, sc->timeout, req, buffer, uint32_t(buflen),
	    flags, sc->state);
	usbd_status err = usbd_transfer(xfer);
	return err == USBD_NORMAL_COMPLETION || err == USBD_IN_PROGRESS;
}

void
umass_clear_endpoint_stall(umass_softc *sc, uint8_t endpt, usbd_pipe_record *pipe, int state,
    usbd_xfer_record *xfer)
{
	sc->transfer_state = state;
	usbd_clear_endpoint_toggle(pipe);
	usb_request(&sc->request, UT_WRITE_ENDPOINT, UR_CLEAR_FEATURE, UF_ENDPOINT_HALT, endpt, 0);
	umass_setup_ctrl_transfer(sc, &sc->request, nullptr, 0, 0, xfer);
}

namespace {

void
reset_failed(umass_softc *sc, usbd_status err, const char *what)
{
	if (err != USBD_NORMAL_COMPLETION)
		printf("%s: %s, %s\n", umass_name(sc), what, usbd_errstr(err));
}

} // namespace

void
umass_reset_clear_in(umass_softc *sc, usbd_status err, const char *what, int state,
    usbd_xfer_record *xfer)
{
	reset_failed(sc, err, what);
	umass_clear_endpoint_stall(sc, sc->bulkin, sc->bulkin_pipe, state, xfer);
}

void
umass_reset_clear_out(umass_softc *sc, usbd_status err, const char *what, int state,
    usbd_xfer_record *xfer)
{
	reset_failed(sc, err, what);
	umass_clear_endpoint_stall(sc, sc->bulkout, sc->bulkout_pipe, state, xfer);
}

void
umass_reset_done(umass_softc *sc, usbd_status err, const char *what)
{
	reset_failed(sc, err, what);
	sc->transfer_state = TSTATE_IDLE;
	if (sc->transfer_priv != nullptr)
		sc->transfer_cb(sc, sc->transfer_priv, sc->transfer_datalen, sc->transfer_status);
}

void
umass_reset(umass_softc *sc, umass_callback cb, void *priv)
{
	sc->transfer_cb = cb;
	sc->transfer_priv = priv;
	sc->reset(sc, STATUS_CMD_OK);
}

namespace {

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
	char *devinfo = static_cast<char *>(malloc(USBD_DEVINFO_LEN, M_USBDEV, M_WAITOK));
	usbd_devinfo(uaa->device, 0, devinfo);
	device_set_desc_copy(self, devinfo);
	printf("%s: %s\n", name, devinfo);
	free(devinfo, M_USBDEV);
	sc->iface = uaa->iface;
	sc->ifaceno = uaa->ifaceno;
	umass_match_result m = umass_match_proto(uaa->iface->idesc, uaa->vendor, uaa->product,
	    uaa->release);
	sc->sc_proto = m.proto;
	sc->sc_quirks = m.quirks;
	if ((sc->sc_proto & UMASS_PROTO_CBI_I) != 0)
		sc->sc_proto = uint16_t((sc->sc_proto & ~UMASS_PROTO_CBI_I) | UMASS_PROTO_CBI);

	if ((sc->sc_quirks & ALT_IFACE_1) != 0 &&
	    usbd_set_interface(sc->iface, 1) != USBD_NORMAL_COMPLETION)
		return ENXIO;
	const usb_interface_descriptor *id = sc->iface->idesc;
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
	sc->maxlun = 0;
	if ((sc->sc_proto & UMASS_PROTO_BBB) != 0 && (sc->sc_quirks & NO_GETMAXLUN) == 0) {
		usb_device_request req;
		uint8_t maxlun = 0;
		usb_request(&req, UT_READ_CLASS_INTERFACE, 0xfe, 0, uint16_t(sc->ifaceno), 1);
		usbd_status err = usbd_do_request(sc->sc_udev, &req, &maxlun);
		if (err == USBD_NORMAL_COMPLETION)
			sc->maxlun = maxlun;
		else
			kern_log(LOG_DEBUG, "%s: Get Max Lun not supported (%s)\n", name,
			    usbd_errstr(err));
	}
	sc->cam_scsi_sense[0] = 0x03;
	sc->cam_scsi_test_unit_ready[0] = 0x00;
	sc->transfer_state = TSTATE_IDLE;
	if (umass_cam_attach_sim(sc) != 0) {
		umass_free(sc);
		return ENXIO;
	}
	umass_cam_attach(sc);
	return 0;
}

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

DRIVER_MODULE(umass, uhub, ::kernel::umass_driver, ::kernel::umass_devclass, nullptr, nullptr);
