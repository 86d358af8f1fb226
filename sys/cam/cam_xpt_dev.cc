// The transport's control device "xpt0": transport-level requests and the
// device-table match from user programs, and finding the pass-through
// device of a peripheral.

#include "cam/cam_dev_match.h"
#include "cam/cam_xpt_internal.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/libkern.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Turns opens and ioctls on the control device into transport work. Transport requests run on a
// CCB of the kernel's own: it is set up with a kernel path, merged with the program's record and
// run, and its result is copied back. The device-table match runs on the passed record itself with
// its buffers mapped, and the pass-through lookup just reads the peripheral lists. For a request
// that was run, the outcome is in the CCB's status, not in the ioctl's return value.
constexpr uint32_t XPT_FLAG_OPEN = 0x1;

int
xptopen(cdev *dev, int flags, int, thread *td)
{
	// Reaching every device is an administrator's: as pass-through is.
	int error = securelevel_gt(td->td_ucred, 1);
	if (error != 0)
		return error;
	if ((flags & (FREAD | FWRITE)) != (FREAD | FWRITE))
		return EPERM;
	if ((flags & FNONBLOCK) != 0) {
		printf("xpt%d: can't do nonblocking access\n", minor(dev));
		return ENODEV;
	}
	if (minor(dev) != 0) {
		printf("xptopen: got invalid xpt unit %d\n", minor(dev));
		return ENXIO;
	}
	// One flag serves any number of opens: without D_TRACKCLOSE in xpt_cdevsw, xptclose runs at
	// the last close only.
	xsoftc.flags |= XPT_FLAG_OPEN;
	return 0;
}

int
xptclose(cdev *dev, int, int, thread *)
{
	if (minor(dev) != 0) {
		printf("xptclose: got invalid xpt unit %d\n", minor(dev));
		return ENXIO;
	}
	xsoftc.flags &= ~XPT_FLAG_OPEN;
	return 0;
}

void
xptdone(cam_periph *, ccb *done_ccb)
{
	// The address of cbfcnp is the wait channel, so whoever sleeps for this CCB must use the same
	// one.
	wakeup(&done_ccb->ccb_h.cbfcnp);
}

int
run_request(ccb *inccb)
{
	ccb *c = xpt_alloc_ccb();
	xpt_path *path;
	if (xpt_create_path(&path, xpt_periph, inccb->ccb_h.path_id, inccb->ccb_h.target_id,
		inccb->ccb_h.target_lun) != CAM_REQ_CMP) {
		xpt_free_ccb(c);
		return EINVAL;
	}
	xpt_setup_ccb(&c->ccb_h, path, inccb->ccb_h.pinfo.priority);
	xpt_merge_ccb(c, inccb);
	// Set after the merge, so that xptdone is the callback whatever the merge brought over from
	// the program's record.
	c->ccb_h.cbfcnp = xptdone;
	cam_periph_runccb(c, nullptr, 0, 0, nullptr);
	xpt_copy_user_ccb(inccb, c);
	xpt_free_path(path);
	xpt_free_ccb(c);
	return 0;
}

int
run_match(ccb *inccb)
{
	if ((inccb->ccb_h.flags & CAM_DATA_PHYS) != 0)
		return EINVAL;
	xpt_path *old = inccb->ccb_h.path;
	// The transport's path stands in while the request runs; both exits below put the program's
	// own value back.
	inccb->ccb_h.path = xpt_periph->path;
	cam_periph_map_info mapinfo;
	int error = cam_periph_mapmem(inccb, &mapinfo);
	if (error != 0) {
		inccb->ccb_h.path = old;
		return error;
	}
	xpt_action(inccb);
	cam_periph_unmapmem(inccb, &mapinfo);
	inccb->ccb_h.path = old;
	return 0;
}

int
find_passthru(ccb *c)
{
	ccb_getdevlist *cgdl = &c->cgdl;
	if (cgdl->periph_name[0] == '\0')
		return EINVAL;
	// The name comes from the program and may fill the whole array, while strcmp below needs a
	// terminator.
	cgdl->periph_name[DEV_IDLEN - 1] = '\0';
	cam_periph *found = nullptr;
	for (int i = 0; i < nperiph_drivers && found == nullptr; i++) {
		if (strcmp(periph_drivers[i]->driver_name, cgdl->periph_name) != 0)
			continue;
		for (cam_periph *p = periph_drivers[i]->units_first; p != nullptr; p = p->unit_next)
			if (p->unit_number == cgdl->unit_number) {
				found = p;
				break;
			}
	}
	if (found != nullptr) {
		cam_ed *dev = found->path->device;
		// For da0 on a device whose list is pass2, da0, the answer is pass, unit 2, index 0 and
		// CAM_GDEVLIST_MORE_DEVS, since da0 follows.
		uint32_t index = 0;
		for (cam_periph *p = dev->periphs; p != nullptr; p = p->dev_next, index++) {
			if (strcmp(p->periph_name, "pass") != 0)
				continue;
			strlcpy(cgdl->periph_name, p->periph_name, sizeof(cgdl->periph_name));
			cgdl->unit_number = p->unit_number;
			cgdl->status = p->dev_next != nullptr ? CAM_GDEVLIST_MORE_DEVS
							      : CAM_GDEVLIST_LAST_DEVICE;
			cgdl->generation = dev->generation;
			cgdl->index = index;
			c->ccb_h.path_id = found->path->bus->path_id;
			c->ccb_h.target_id = found->path->target->target_id;
			c->ccb_h.target_lun = dev->lun_id;
			c->ccb_h.status = CAM_REQ_CMP;
			return 0;
		}
		printf("xptioctl: pass driver is not in the kernel\n");
		printf("xptioctl: put \"device pass0\" in your kernel config file\n");
	}
	// Reached both when no such peripheral exists and when its device has no pass peripheral.
	c->ccb_h.status = CAM_REQ_CMP_ERR;
	cgdl->status = CAM_GDEVLIST_ERROR;
	cgdl->periph_name[0] = '\0';
	cgdl->unit_number = 0;
	return ENOENT;
}

int
xptioctl(cdev *dev, u_long cmd, caddr_t addr, int, thread *)
{
	if (minor(dev) != 0) {
		printf("xptioctl: got invalid xpt unit %d\n", minor(dev));
		return ENXIO;
	}
	auto *inccb = reinterpret_cast<ccb *>(addr);
	switch (cmd) {
	case CAMIOCOMMAND:
		switch (inccb->ccb_h.func_code) {
		case XPT_SCAN_BUS:
		case XPT_RESET_BUS:
			// These act on a whole bus, so a request naming a single target or unit is refused.
			if (inccb->ccb_h.target_id != CAM_TARGET_WILDCARD ||
			    inccb->ccb_h.target_lun != CAM_LUN_WILDCARD)
				return EINVAL;
			return run_request(inccb);
		case XPT_PATH_INQ:
		case XPT_ENG_INQ:
		case XPT_SCAN_LUN:
			return run_request(inccb);
		case XPT_DEBUG: {
			// The result is read straight after xpt_action with no sleep in between, so a CCB on
			// the stack will do.
			ccb c{};
			xpt_path *path;
			if (xpt_create_path(&path, xpt_periph, inccb->ccb_h.path_id,
				inccb->ccb_h.target_id, inccb->ccb_h.target_lun) != CAM_REQ_CMP)
				return EINVAL;
			xpt_setup_ccb(&c.ccb_h, path, inccb->ccb_h.pinfo.priority);
			xpt_merge_ccb(&c, inccb);
			xpt_action(&c);
			xpt_copy_user_ccb(inccb, &c);
			xpt_free_path(path);
			return 0;
		}
		case XPT_DEV_MATCH:
			return run_match(inccb);
		default:
			return EOPNOTSUPP;
		}
	case CAMGETPASSTHRU:
		return find_passthru(inccb);
	default:
		return ENOTTY;
	}
}

// D_NEEDGIANT runs these entry points under Giant, which serialises their changes to xsoftc.flags.
cdevsw xpt_cdevsw = {
	.d_version = D_VERSION,
	.d_flags = D_NEEDGIANT,
	.d_name = "xpt",
	.d_open = xptopen,
	.d_close = xptclose,
	.d_ioctl = xptioctl,
};

} // namespace

cdev *
xpt_make_control_device()
{
	return make_dev(&xpt_cdevsw, 0, 0, 5, 0600, "xpt%d", 0);
}

} // namespace kernel
