// "bios" and "uflash": the flash window of the board mapped for one
// privileged opener, read and written with ordinary reads and writes, the
// firmware hub's lock registers reached by ioctl. The opener gets the I/O
// privilege level 3 to drive the flash with port accesses; it loses it at
// close, its children never get it, and exec drops it.

#include "vlx/vlx_vlmem.h"
#include "machine/frame.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/kernel.h"
#include "sys/module.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "vlx/vlx_firmware.h"
#include "vlx/vlx_re.h"

namespace kernel {

void *biosmap;
uint32_t biosmap_len;
void *bios_lockmap;
int biosopen;
cdev *vlmem_dev[2];

namespace {

proc *bios_opener;	// the process that holds the privilege level

void
set_iopl(proc *p, bool on)
{
	for (thread *td = p->p_threads.first(); td != nullptr; td = p->p_threads.next(td))
		if (td->td_frame != nullptr)
			td->td_frame->tf_eflags = on ? td->td_frame->tf_eflags | PSL_IOPL
						     : td->td_frame->tf_eflags & ~PSL_IOPL;
}

// The last valid offset of a minor's window.
uint32_t
window_last(int unit)
{
	return unit == VLMEM_UFLASH ? this_re->uflash_len : this_re->bios_len;
}

int
vlmem_open(cdev *dev, int, int, thread *td)
{
	if (int error = suser(td))
		return error;
	if (securelevel_gt(td->td_ucred, 1) != 0)
		return EPERM;
	if (biosopen)
		return EBUSY;
	int unit = dev2unit(dev);
	if (this_re == nullptr || (unit == VLMEM_UFLASH && this_re->uflash_len == 0))
		return ENXIO;
	uint32_t pa = unit == VLMEM_UFLASH ? this_re->uflash_pa : this_re->bios_pa;
	uint32_t len = window_last(unit) + 1;
	if (vlx_fw != nullptr && vlx_fw->map_window != nullptr)
		biosmap = vlx_fw->map_window(pa, len);
	if (biosmap == nullptr)
		return ENXIO;
	biosmap_len = len;
	if (int error = this_re->mmopen(&bios_lockmap, &biosmap)) {
		vlmem_release_window(&biosmap);
		return error;
	}
	if (biosmap == nullptr)
		return ENXIO;
	biosopen = 1;
	bios_opener = td->td_proc;
	set_iopl(bios_opener, true);
	return 0;
}

int
vlmem_close(cdev *, int, int, thread *)
{
	if (!biosopen)
		return 0;
	vlmem_release_window(&biosmap);
	if (int error = this_re->mmclose(&bios_lockmap))
		return error;
	// The last reference may be a child's: the opener loses the level.
	if (bios_opener != nullptr)
		set_iopl(bios_opener, false);
	bios_opener = nullptr;
	biosopen = 0;
	return 0;
}

int
vlmem_rw(cdev *dev, uio *uio, int)
{
	int unit = dev2unit(dev);
	if (unit != VLMEM_UFLASH && unit != VLMEM_BIOS)
		return ENODEV;
	if (biosmap == nullptr)
		return ENXIO;
	uint32_t last = window_last(unit);
	while (uio->uio_resid > 0) {
		if (uio->uio_offset < 0 || uio->uio_offset > off_t(last))
			break;	// end of file
		uint32_t off = uint32_t(uio->uio_offset);
		uint32_t n = last - off + 1;
		if (uint32_t(uio->uio_resid) < n)
			n = uint32_t(uio->uio_resid);
		if (int error = uiomove(static_cast<uint8_t *>(biosmap) + off, int(n), uio))
			return error;
	}
	return 0;
}

int
vlmem_ioctl(cdev *dev, u_long cmd, caddr_t data, int, thread *)
{
	int unit = dev2unit(dev);
	if (unit == VLMEM_UFLASH) {
		if (this_re == nullptr || this_re->uflash_len == 0)
			return ENXIO;
	} else if (unit == VLMEM_BIOS) {
		if (!re_has_feature(RE_F_BIOS_LOCK))
			return ENXIO;
	} else {
		return ENODEV;
	}
	if (cmd != VLMEM_LOCK_READ && cmd != VLMEM_LOCK_WRITE)
		return EINVAL;
	auto *r = reinterpret_cast<vlmem_lock_req *>(data);
	if (r->pa < BIOS_LOCK_PA || r->pa - BIOS_LOCK_PA >= BIOS_LOCK_LEN || bios_lockmap == nullptr)
		return ENXIO;
	volatile uint8_t *reg = static_cast<volatile uint8_t *>(bios_lockmap) + (r->pa - BIOS_LOCK_PA);
	if (cmd == VLMEM_LOCK_READ)
		r->value = *reg;
	else
		*reg = r->value;
	return 0;
}

// The opener's children start without its port access.
void
vlmem_fork(void *, proc *parent, proc *child, int)
{
	if (biosopen && parent == bios_opener)
		set_iopl(child, false);
}

void
vlmem_exit(void *, proc *p)
{
	if (p == bios_opener)
		bios_opener = nullptr;
}

cdevsw vlmem_cdevsw = {
	.d_version = D_VERSION, .d_flags = D_NEEDGIANT, .d_name = "vlmem",
	.d_open = vlmem_open, .d_close = vlmem_close, .d_read = vlmem_rw, .d_write = vlmem_rw,
	.d_ioctl = vlmem_ioctl
};

} // namespace

int
vlmem_modevent(module_t, int type, void *)
{
	switch (type) {
	case MOD_LOAD:
		if (bootverbose)
			printf("vlmem: <memory>\n");
		vlmem_dev[VLMEM_UFLASH] = make_dev(&vlmem_cdevsw, VLMEM_UFLASH, 0, 2, 0640, "uflash");
		vlmem_dev[VLMEM_BIOS] = make_dev(&vlmem_cdevsw, VLMEM_BIOS, 0, 2, 0640, "bios");
		(void)EVENTHANDLER_REGISTER(process_fork, vlmem_fork, static_cast<void *>(nullptr),
		    EVENTHANDLER_PRI_ANY);
		(void)EVENTHANDLER_REGISTER(process_exit, vlmem_exit, static_cast<void *>(nullptr),
		    EVENTHANDLER_PRI_ANY);
		return 0;
	case MOD_UNLOAD:
		destroy_dev(vlmem_dev[VLMEM_UFLASH]);
		destroy_dev(vlmem_dev[VLMEM_BIOS]);
		vlmem_dev[VLMEM_UFLASH] = vlmem_dev[VLMEM_BIOS] = nullptr;
		return 0;
	case MOD_SHUTDOWN:
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

namespace {

moduledata_t vlmem_mod = {"vlmem", vlmem_modevent, nullptr};

} // namespace

void
vlmem_release_window(void **window)
{
	if (*window != nullptr && vlx_fw != nullptr && vlx_fw->unmap_window != nullptr)
		vlx_fw->unmap_window(*window, biosmap_len);
	*window = nullptr;
}

DECLARE_MODULE(vlmem, vlmem_mod, SI_SUB_DRIVERS, SI_ORDER_MIDDLE);

} // namespace kernel
