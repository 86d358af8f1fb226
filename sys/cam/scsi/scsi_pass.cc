// The SCSI pass-through driver: a "pass" device per unit through which a
// privileged program runs its own CCBs, its buffers mapped from its memory.

#include "cam/cam_xpt_internal.h"
#include "cam/scsi/scsi_sense.h"
#include "sys/conf.h"
#include "sys/devicestat.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/module.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

enum : uint32_t { PASS_FLAG_OPEN = 0x1, PASS_FLAG_INVALID = 0x4 };
constexpr uint32_t PASS_CCB_WAITING = 1;

struct pass_softc {
	uint32_t state;
	uint32_t flags;
	uint8_t pd_type;
	ccb saved_ccb;
	devstat *stats;
	cdev *dev;
};

void passdone(cam_periph *periph, ccb *done_ccb);
void passasync(void *callback_arg, uint32_t code, xpt_path *path, void *arg);

// Null once passcleanup has cleared si_drv1, so the entry points test the result and return ENXIO.
cam_periph *
periph_of(cdev *dev)
{
	return static_cast<cam_periph *>(dev->si_drv1);
}

// The recovery code hands over the CCB without its periph, so the periph, and with it the
// saved_ccb of this unit, is found through the path.
int
passerror(ccb *c, uint32_t camflags, uint32_t sense_flags)
{
	cam_periph *periph = xpt_path_periph(c->ccb_h.path);
	auto *sc = static_cast<pass_softc *>(periph->softc);
	return cam_periph_error(c, camflags, sense_flags, &sc->saved_ccb);
}

int
passopen(cdev *dev, int flags, int, thread *td)
{
	cam_periph *periph = periph_of(dev);
	if (periph == nullptr)
		return ENXIO;
	auto *sc = static_cast<pass_softc *>(periph->softc);
	if ((sc->flags & PASS_FLAG_INVALID) != 0)
		return ENXIO;
	int error = securelevel_gt(td->td_ucred, 1);
	if (error != 0)
		return error;
	if ((flags & (FREAD | FWRITE)) != (FREAD | FWRITE))
		return EPERM;
	if ((flags & FNONBLOCK) != 0) {
		xpt_print_path(periph->path);
		printf("can't do nonblocking accesss\n");
		return EINVAL;
	}
	error = cam_periph_lock(periph, PRIBIO | PCATCH);
	if (error != 0)
		return error;
	// One reference stands for all opens: the flag is set with the first, and passclose, which
	// runs on the last close, gives it back.
	if ((sc->flags & PASS_FLAG_OPEN) == 0 && cam_periph_acquire(periph) == CAM_REQ_CMP)
		sc->flags |= PASS_FLAG_OPEN;
	cam_periph_unlock(periph);
	return 0;
}

int
passclose(cdev *dev, int, int, thread *)
{
	cam_periph *periph = periph_of(dev);
	if (periph == nullptr)
		return ENXIO;
	auto *sc = static_cast<pass_softc *>(periph->softc);
	if (cam_periph_lock(periph, PRIBIO) != 0)
		return 0;
	// Read and cleared under the lock, but the reference is dropped after the unlock: if it is the
	// last, passcleanup frees the softc, and nothing may touch it or the periph from then on.
	bool was_open = (sc->flags & PASS_FLAG_OPEN) != 0;
	sc->flags &= ~PASS_FLAG_OPEN;
	cam_periph_unlock(periph);
	if (was_open)
		cam_periph_release(periph);
	return 0;
}

int
passsendccb(cam_periph *periph, ccb *c, const ccb *inccb)
{
	auto *sc = static_cast<pass_softc *>(periph->softc);
	xpt_merge_ccb(c, inccb);
	// Set after the merge, which copies the user's CCB over this one and would replace them.
	c->ccb_h.cbfcnp = passdone;
	c->ccb_h.periph_priv[0].field = PASS_CCB_WAITING;
	cam_periph_map_info mapinfo{};
	bool map = (c->ccb_h.flags & CAM_DATA_PHYS) == 0 &&
	    ((c->ccb_h.func_code == XPT_SCSI_IO && (c->ccb_h.flags & CAM_DIR_MASK) != CAM_DIR_NONE) ||
		c->ccb_h.func_code == XPT_DEV_MATCH);
	bool mapped = false;
	if (map) {
		int error = cam_periph_mapmem(c, &mapinfo);
		if (error != 0)
			return error;
		mapped = true;
	}
	// Without CAM_PASS_ERR_RECOVER no error handler is given, and the program gets the first
	// outcome to judge for itself. With it, passerror may retry selection timeouts and unit
	// attentions.
	bool recover = (c->ccb_h.flags & CAM_PASS_ERR_RECOVER) != 0;
	int error = cam_periph_runccb(c, recover ? passerror : nullptr, CAM_RETRY_SELTO, SF_RETRY_UA,
	    sc->stats);
	if (mapped)
		cam_periph_unmapmem(c, &mapinfo);
	return error;
}

int
passioctl(cdev *dev, u_long cmd, caddr_t addr, int, thread *)
{
	cam_periph *periph = periph_of(dev);
	if (periph == nullptr)
		return ENXIO;
	if (cmd != CAMIOCOMMAND)
		return cam_periph_ioctl(periph, cmd, addr, passerror);
	auto *inccb = reinterpret_cast<ccb *>(addr);
	uint32_t fc = inccb->ccb_h.func_code;
	if ((fc & XPT_FC_XPT_ONLY) != 0) {
		xpt_print_path(periph->path);
		printf("CCB function code %#x is restricted to the XPT device\n", fc);
		return ENODEV;
	}
	// A user names no kernel address: no callbacks, CCBs to abort or
	// pointers and physical addresses in place of the command and sense.
	switch (fc) {
	case XPT_SCSI_IO:
	case XPT_GDEV_TYPE:
	case XPT_GDEVLIST:
	case XPT_PATH_INQ:
	case XPT_PATH_STATS:
	case XPT_GDEV_STATS:
	case XPT_GET_TRAN_SETTINGS:
	case XPT_CALC_GEOMETRY:
	case XPT_RESET_DEV:
		break;
	default:
		return EINVAL;
	}
	// The command has to lie inside the CCB, so its length is bounded by cdb_io; a longer one
	// would be read past the union.
	if ((inccb->ccb_h.flags & (CAM_CDB_POINTER | CAM_SENSE_PTR | CAM_SENSE_PHYS |
	    CAM_DATA_PHYS | CAM_CDB_PHYS)) != 0 || inccb->csio.cdb_len > sizeof(inccb->csio.cdb_io))
		return EINVAL;
	// CCBs have two sources: immediate functions and those marked XPT_FC_USER_CCB get a separately
	// allocated one, while other queued functions take one from the device's queue through
	// cam_periph_getccb, which may wait until passstart delivers it.
	bool fresh = (fc & XPT_FC_QUEUED) == 0 || (fc & XPT_FC_USER_CCB) != 0;
	ccb *c;
	if (fresh) {
		c = xpt_alloc_ccb();
		xpt_setup_ccb(&c->ccb_h, periph->path, inccb->ccb_h.pinfo.priority);
	} else {
		c = cam_periph_getccb(periph, inccb->ccb_h.pinfo.priority);
	}
	if (c == nullptr) {
		xpt_print_path(periph->path);
		printf("unable to allocate CCB\n");
		return ENOMEM;
	}
	int error = passsendccb(periph, c, inccb);
	// Copied back whatever the result, so the program can read the CCB status behind an error. The
	// CCB then returns the way it came, since one from xpt_alloc_ccb does not count against the
	// device's queue.
	xpt_copy_user_ccb(inccb, c);
	if (fresh)
		xpt_free_ccb(c);
	else
		xpt_release_ccb(c);
	return error;
}

cdevsw pass_cdevsw = {
	.d_version = D_VERSION,
	.d_flags = D_NEEDGIANT,
	.d_name = "pass",
	.d_open = passopen,
	.d_close = passclose,
	.d_ioctl = passioctl,
};

void
passstart(cam_periph *periph, ccb *start_ccb)
{
	// The CCB is meant for a thread waiting in cam_periph_getccb. If none waits it goes straight
	// back, or the device would lose a queue slot.
	if (!cam_periph_hand_to_waiter(periph, start_ccb))
		xpt_release_ccb(start_ccb);
}

void
passdone(cam_periph *, ccb *done_ccb)
{
	// The address of cbfcnp is the channel cam_periph_runccb sleeps on, so the wakeup must use the
	// same one.
	if (done_ccb->ccb_h.periph_priv[0].field == PASS_CCB_WAITING)
		wakeup(&done_ccb->ccb_h.cbfcnp);
	else
		xpt_release_ccb(done_ccb);
}

void
passoninvalidate(cam_periph *periph)
{
	auto *sc = static_cast<pass_softc *>(periph->softc);
	// Event mask 0 cancels the callback set in passregister, so no later event arrives for a dying
	// periph.
	cam_periph_set_async(periph->path, 0, passasync, periph);
	sc->flags |= PASS_FLAG_INVALID;
	if (bootverbose) {
		xpt_print_path(periph->path);
		printf("lost device\n");
	}
}

void
passcleanup(cam_periph *periph)
{
	auto *sc = static_cast<pass_softc *>(periph->softc);
	devstat_remove_entry(sc->stats);
	// Cleared before the node goes, so that a call still arriving finds null in periph_of. The
	// softc is freed last, as its dev and stats are needed until then.
	sc->dev->si_drv1 = nullptr;
	destroy_dev(sc->dev);
	if (bootverbose) {
		xpt_print_path(periph->path);
		printf("removing device entry\n");
	}
	free(sc, M_DEVBUF);
}

uint32_t
passregister(cam_periph *periph, void *arg)
{
	if (periph == nullptr) {
		printf("passregister: periph was NULL!!\n");
		return CAM_REQ_CMP_ERR;
	}
	auto *cgd = static_cast<ccb_getdev *>(arg);
	if (cgd == nullptr) {
		printf("passregister: no getdev CCB, can't register device\n");
		return CAM_REQ_CMP_ERR;
	}
	auto *sc = static_cast<pass_softc *>(malloc(sizeof(pass_softc), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (sc == nullptr) {
		printf("passregister: Unable to probe new device. Unable to allocate softc\n");
		return CAM_REQ_CMP_ERR;
	}
	sc->pd_type = sid_type(&cgd->inq_data);
	periph->softc = sc;
	uint32_t ds_flags = 0x1 | ((cgd->inq_data.flags & SID_CMDQUE) == 0 ? 0x2 : 0);
	sc->stats = devstat_new_entry("pass", int(periph->unit_number), 0, ds_flags,
	    sc->pd_type | 0x10 | 0x100, 0x30);
	sc->dev = make_dev(&pass_cdevsw, int(periph->unit_number), 0, 5, 0600, "%s%u",
	    periph->periph_name, periph->unit_number);
	sc->dev->si_drv1 = periph;
	cam_periph_set_async(periph->path, AC_LOST_DEVICE, passasync, periph);
	if (bootverbose)
		xpt_announce_periph(periph, nullptr);
	return CAM_REQ_CMP;
}

// Called for two registrations: the one of passinit reports new devices and has a null
// callback_arg; the one passregister makes reports the loss of its device and carries its periph.
void
passasync(void *callback_arg, uint32_t code, xpt_path *path, void *arg)
{
	auto *periph = static_cast<cam_periph *>(callback_arg);
	if (code == AC_FOUND_DEVICE) {
		auto *cgd = static_cast<ccb_getdev *>(arg);
		if (cgd == nullptr)
			return;
		uint32_t status = cam_periph_alloc(passregister, passoninvalidate, passcleanup,
		    passstart, "pass", CAM_PERIPH_BIO, cgd->ccb_h.path, passasync, AC_FOUND_DEVICE, cgd);
		// CAM_REQ_INPROG means that an old periph for the device still lingers; cam_periph_alloc
		// was given passasync and AC_FOUND_DEVICE to call again once it is gone.
		if (status != CAM_REQ_CMP && status != CAM_REQ_INPROG) {
			const cam_status_entry *e = cam_fetch_status_entry(status);
			printf("passasync: Unable to attach new device due to status %#x: %s\n", status,
			    e != nullptr ? e->status_text : "Unknown");
		}
		return;
	}
	if (periph != nullptr)
		cam_periph_async(periph, code, path, arg);
}

void
passinit()
{
	uint32_t csa_status = cam_periph_set_async(xpt_periph->path, AC_FOUND_DEVICE, passasync,
	    nullptr);
	if (csa_status != CAM_REQ_CMP)
		printf("pass: Failed to attach master async callback due to status 0x%x!\n",
		    csa_status);
}

// The name has to equal the one passasync gives cam_periph_alloc, which finds the driver by it.
periph_driver passdriver = {passinit, "pass", nullptr, 0};

int
pass_modevent(module_t, int what, void *)
{
	return cam_periph_module_event("pass", &passdriver, what);
}

moduledata_t pass_moduledata = {"pass", pass_modevent, nullptr};

} // namespace

DECLARE_MODULE(pass, pass_moduledata, SI_SUB_CONFIGURE, SI_ORDER_FIRST);

} // namespace kernel
