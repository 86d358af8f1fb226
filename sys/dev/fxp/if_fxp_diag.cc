// The fxp port's diagnostics: the internal-loopback and promiscuous test
// modes the shared diagnostics engine switches, and the port's character
// device with its configuration, register and test-frame commands.

#include "dev/fxp/if_fxpvar.h"
#include "dev/pci/pcivar.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Switches the port in and out of its two test modes and serves the commands of its character
// device. fxp_ioctl takes the adapter lock and offers each command to the shared engine first,
// which calls back through fxp_diag_cbs; only commands it hands back are handled here. A mode is a
// softc field that takes effect through fxp_init_body, so each change restarts the controller.
void
fxp_diag_start(em_ifd *ifdp)
{
	fxp_start_body(ifdp);
}

cdevsw fxp_cdevsw = {
	.d_version = D_VERSION, .d_name = "fxp", .d_ioctl = fxp_ioctl
};

int
fxp_ioctl_locked(fxp_softc *sc, u_long cmd, caddr_t data)
{
	int error = fxp_diag_ioctl(sc, &sc->diag, &fxp_diag_cbs, sc->dev, cmd, data);
	if (error != FXP_DIAG_OWN_COMMAND)
		return error;
	auto *rw = reinterpret_cast<fxp_diag_rw *>(data);
	switch (cmd) {
	case FXP_DIAG_REG_READ:
	case FXP_DIAG_REG_WRITE:
		// Only aligned 32-bit registers from 4 to 36 are reachable: 8 passes, while 0, 6 and 40
		// get EINVAL.
		if (rw->offset < 4 || rw->offset > 36 || (rw->offset & 3) != 0)
			return EINVAL;
		if (sc->fxp_restype != SYS_RES_MEMORY && sc->csr_model == nullptr)
			return ENXIO;
		if (cmd == FXP_DIAG_REG_READ)
			rw->value = fxp_csr_read_4(sc, rw->offset);
		else
			fxp_csr_write_4(sc, rw->offset, rw->value);
		return 0;
	case FXP_DIAG_RESET:
		// The modes are cleared before the restart because fxp_build_config reads the loopback
		// field and the promiscuous down reason.
		sc->fxp_loopback = 0;
		sc->fxp_promisc_diag = 0;
		sc->ifd.ifd_down_reason &= ~IFD_DOWN_PROMISC;
		fxp_init_body(sc);
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

} // namespace

const fxp_diag_callbacks fxp_diag_cbs = {is_fxp_mode, set_fxp_mode, fxp_diag_start};

int
is_fxp_mode(void *arg, int kind)
{
	auto *sc = static_cast<fxp_softc *>(arg);
	switch (kind) {
	case FXP_DIAG_LOOPBACK: return sc->fxp_loopback != 0;
	case FXP_DIAG_PROMISC: return sc->fxp_promisc_diag != 0;
	case FXP_DIAG_ANY: return sc->fxp_loopback != 0 || sc->fxp_promisc_diag != 0;
	default: return 0;
	}
}

// Both modes are configure-command settings: the controller is
// initialised again with the new mode (adapter lock held).
void
set_fxp_mode(void *arg, int kind, int on)
{
	auto *sc = static_cast<fxp_softc *>(arg);
	if (kind == FXP_DIAG_LOOPBACK) {
		sc->fxp_loopback = on != 0;
	} else if (kind == FXP_DIAG_PROMISC) {
		sc->fxp_promisc_diag = on != 0;
		// fxp_build_config and fxp_addr_filter look at this down reason, not at fxp_promisc_diag.
		if (on)
			sc->ifd.ifd_down_reason |= IFD_DOWN_PROMISC;
		else
			sc->ifd.ifd_down_reason &= ~IFD_DOWN_PROMISC;
	} else {
		return;
	}
	fxp_init_body(sc);
}

int
fxp_ioctl(cdev *dev, u_long cmd, caddr_t data, int, thread *)
{
	if (dev == nullptr || dev->si_drv1 == nullptr)
		return ENXIO;
	auto *sc = static_cast<fxp_softc *>(dev->si_drv1);
	mtx_lock(&sc->sc_mtx);
	// init_once is set at the end of fxp_init_body, so commands fail with ENXIO until the port was
	// first initialised.
	int error = sc->init_once ? fxp_ioctl_locked(sc, cmd, data) : ENXIO;
	mtx_unlock(&sc->sc_mtx);
	return error;
}

void
fxp_diag_attach(fxp_softc *sc, int unit)
{
	mtx_lock(&sc->sc_mtx);
	fxp_diag_init(&sc->diag, &sc->sc_mtx, &sc->ifd);
	mtx_unlock(&sc->sc_mtx);
	cdev *d = make_dev(&fxp_cdevsw, unit, 0, 0, 0640, "fxp%d", unit);
	if (d != nullptr)
		d->si_drv1 = sc;
	sc->fxp_cdev = d;
}

void
fxp_diag_detach(fxp_softc *sc)
{
	// The device node goes first, so that no new command arrives while the frames are dropped.
	if (sc->fxp_cdev != nullptr) {
		destroy_dev(sc->fxp_cdev);
		sc->fxp_cdev = nullptr;
	}
	fxp_diag_drop_frames(&sc->diag);
}

} // namespace kernel
