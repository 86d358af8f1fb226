// /dev/io: opening it lets the opening thread use IN and OUT in user mode
// (the I/O privilege level of its saved flags); closing takes that back.
// Only the superuser may open it, and only at security level 0 or below
// unless verified execution marked the program as allowed to.

#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/module.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/vnode.h"
#include "machine/frame.h"

namespace kernel {

namespace {

// Set on a program's vnode by verified execution when its fingerprint
// entry allows direct I/O.
constexpr u_int io_exec_allowed_flag = 0x800;
constexpr int IO_MINOR = 14;

cdev *iodev;

int
ioopen(cdev *, int, int, thread *td)
{
	int error = suser(td);
	if (error != 0)
		return error;
	vnode *text = td->td_proc->p_textvp;
	if (text == nullptr || !(text->v_vflag & io_exec_allowed_flag)) {
		error = securelevel_gt(td->td_ucred, 0);
		if (error != 0)
			return error;
	}
	td->td_frame->tf_eflags |= PSL_IOPL;
	return 0;
}

int
ioclose(cdev *, int, int, thread *td)
{
	td->td_frame->tf_eflags &= ~PSL_IOPL;
	return 0;
}

cdevsw io_cdevsw = {
	.d_version = D_VERSION, .d_flags = D_NEEDGIANT, .d_name = "io", .d_open = ioopen,
	.d_close = ioclose
};

int
io_modevent(module_t, int type, void *)
{
	switch (type) {
	case MOD_LOAD:
		if (bootverbose)
			printf("io: <I/O>\n");
		iodev = make_dev(&io_cdevsw, IO_MINOR, 0, 0, 0600, "io");
		return 0;
	case MOD_UNLOAD:
		destroy_dev(iodev);
		return 0;
	case MOD_SHUTDOWN:
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

moduledata_t io_mod = {"io", io_modevent, nullptr};

} // namespace

DECLARE_MODULE(io, io_mod, SI_SUB_DRIVERS, SI_ORDER_MIDDLE);

} // namespace kernel
