// The controlling-terminal device: looking up "tty" in the device file
// system answers, per process, with the device of the caller's controlling
// terminal, or with "ctty", whose open fails, when there is none.

#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/vnode.h"

namespace kernel {

namespace {

int cttyopen(cdev *, int, int, thread *) { return ENXIO; }

cdevsw ctty_cdevsw = {
	.d_version = D_VERSION,
	.d_flags = D_TTY | D_NEEDGIANT,
	.d_name = "ctty",
	.d_open = cttyopen,
};

cdev *ctty;

void
ctty_clone(void *, ucred *, char *name, int namelen, cdev **dev)
{
	if (*dev != nullptr || namelen != 3 || strcmp(name, "tty") != 0)
		return;
	proc *p = curthread->td_proc;
	session *s = p->p_pgrp != nullptr ? p->p_pgrp->pg_session : nullptr;
	vnode *vp = s != nullptr ? s->s_ttyvp : nullptr;
	if (!(p->p_flag & P_CONTROLT) || vp == nullptr || vp->v_type == VBAD ||
	    vp->v_rdev == nullptr)
		*dev = ctty;
	else
		*dev = vp->v_rdev;
	dev_ref(*dev);
}

} // namespace

void
ctty_drvinit(void *)
{
	(void)EVENTHANDLER_REGISTER(dev_clone, ctty_clone, static_cast<void *>(nullptr), 1000);
	ctty = make_dev(&ctty_cdevsw, 0, 0, 0, 0666, "ctty");
}

SYSINIT(cttydev, SI_SUB_DRIVERS, SI_ORDER_MIDDLE, ctty_drvinit, nullptr);

} // namespace kernel
