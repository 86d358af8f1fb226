// The PCI user device /dev/pci: user programs list the PCI functions,
// read and write their configuration registers, re-program a function
// from its cached record and read its cached BARs. Writing needs a
// descriptor opened for writing, and such opens need the super-user
// privilege a jail does not keep and are refused above security level 1.
// The device runs under Giant.

#include "dev/pci/pcivar.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/generic_io.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/uaccess.h"

namespace kernel {

namespace {

constexpr int DEV_NOT_HANDLED = -3;	// the device layer answers ENOTTY

constexpr u_long
pci_iowr(u_long num, u_long size)
{
	return IOC_IN | IOC_OUT | (size & IOCPARM_MASK) << 16 | u_long('p') << 8 | num;
}

} // namespace

const u_long PCI_IOC_GETCONF = pci_iowr(1, sizeof(pci_getconf_req));
const u_long PCI_IOC_READ = pci_iowr(2, sizeof(pci_cfg_io));
const u_long PCI_IOC_WRITE = pci_iowr(3, sizeof(pci_cfg_io));
const u_long PCI_IOC_REINIT = pci_iowr(5, sizeof(pci_bsf));
const u_long PCI_IOC_CACHED_INFO = pci_iowr(6, sizeof(pci_cached_info));

namespace {

int
pci_open(cdev *, int oflags, int, thread *td)
{
	if (oflags & FWRITE) {
		ucred *cr = td != nullptr ? td->td_ucred : nullptr;
		// A function's registers reach its memory and DMA: not from a jail.
		if (int error = suser_cred(cr, 0); error != 0)
			return error;
		if (int error = securelevel_gt(cr, 1); error != 0)
			return error;
	}
	return 0;
}

int
pci_close(cdev *, int, int, thread *)
{
	return 0;
}

// The listing: patterns from user memory, matches to it.
int
pci_user_getconf(pci_getconf_req *cio)
{
	bool none = cio->num_patterns == 0 && cio->pat_buf_len == 0;
	bool some = cio->num_patterns != 0 && cio->num_patterns < pci_numdevs &&
	    cio->pat_buf_len == cio->num_patterns * sizeof(pci_match_conf);
	if (!none && !some) {
		cio->num_matches = 0;
		cio->status = PCI_GETCONF_ERROR;
		return EINVAL;
	}
	pci_match_conf *pats = nullptr;
	if (some) {
		pats = static_cast<pci_match_conf *>(malloc(cio->pat_buf_len, M_TEMP, M_WAITOK));
		if (copyin(user_ptr<const void>::from_raw(cio->patterns), pats,
		    cio->pat_buf_len) != 0) {
			free(pats, M_TEMP);
			return EINVAL;
		}
	}
	// The matches are gathered in the kernel, at most one per function,
	// then copied out.
	uint32_t room = cio->match_buf_len;
	if (room > pci_numdevs * sizeof(pci_conf_entry))
		room = pci_numdevs * uint32_t(sizeof(pci_conf_entry));
	room -= room % sizeof(pci_conf_entry);
	pci_conf_entry *kmatches = room != 0 ?
	    static_cast<pci_conf_entry *>(malloc(room, M_TEMP, M_WAITOK)) : nullptr;
	pci_getconf_req k = *cio;
	k.patterns = pats;
	k.matches = kmatches;
	k.match_buf_len = room;
	int error = pci_get_bulk_dev_info(&k);
	if (error == 0 && k.num_matches != 0)
		error = copyout(kmatches, user_ptr<void>::from_raw(cio->matches),
		    k.num_matches * sizeof(pci_conf_entry));
	cio->num_matches = error == 0 ? k.num_matches : 0;
	cio->offset = k.offset;
	cio->generation = k.generation;
	cio->status = k.status;
	if (kmatches != nullptr)
		free(kmatches, M_TEMP);
	if (pats != nullptr)
		free(pats, M_TEMP);
	return error;
}

int
pci_user_cfg(pci_cfg_io *io, bool write)
{
	if (io->pi_width != 1 && io->pi_width != 2 && io->pi_width != 4)
		return EINVAL;
	if (io->pi_reg < 0 || io->pi_reg > 255 || io->pi_reg % io->pi_width != 0)
		return EINVAL;
	device_t dev = pci_find_bsf(io->pi_sel.bus, io->pi_sel.slot, io->pi_sel.func);
	device_t bus = dev != nullptr ? device_get_parent(dev) : nullptr;
	device_t pcib = bus != nullptr ? device_get_parent(bus) : nullptr;
	if (pcib == nullptr) {
		if (write)
			return ENODEV;
		io->pi_data = 0xffffffff;
		return 0;
	}
	if (write)
		PCIB_WRITE_CONFIG(pcib, io->pi_sel.bus, io->pi_sel.slot, io->pi_sel.func,
		    io->pi_reg, io->pi_data, io->pi_width);
	else
		io->pi_data = PCIB_READ_CONFIG(pcib, io->pi_sel.bus, io->pi_sel.slot,
		    io->pi_sel.func, io->pi_reg, io->pi_width);
	return 0;
}

} // namespace

int
pci_ioctl(cdev *, u_long cmd, caddr_t data, int flag, thread *)
{
	if (cmd != PCI_IOC_GETCONF && cmd != PCI_IOC_READ && cmd != PCI_IOC_WRITE &&
	    cmd != PCI_IOC_REINIT && cmd != PCI_IOC_CACHED_INFO)
		return DEV_NOT_HANDLED;
	if (cmd != PCI_IOC_GETCONF && !(flag & FWRITE))
		return EPERM;
	if (data == nullptr)
		return EINVAL;
	if (cmd == PCI_IOC_GETCONF)
		return pci_user_getconf(reinterpret_cast<pci_getconf_req *>(data));
	if (cmd == PCI_IOC_READ || cmd == PCI_IOC_WRITE)
		return pci_user_cfg(reinterpret_cast<pci_cfg_io *>(data), cmd == PCI_IOC_WRITE);
	if (cmd == PCI_IOC_REINIT)
		return pci_confreinit(reinterpret_cast<pci_bsf *>(data));
	return pci_get_cached_dev_info(reinterpret_cast<pci_cached_info *>(data));
}

namespace {

cdev *pci_user_dev;

cdevsw pci_cdevsw = {
	.d_version = D_VERSION, .d_flags = D_NEEDGIANT, .d_name = "pci", .d_open = pci_open,
	.d_close = pci_close, .d_ioctl = pci_ioctl
};

int
pci_user_modevent(module_t, int type, void *)
{
	switch (type) {
	case MOD_LOAD:
		pci_user_dev = make_dev(&pci_cdevsw, 0, 0, 0, 0644, "pci");
		return 0;
	case MOD_UNLOAD:
		destroy_dev(pci_user_dev);
		return 0;
	case MOD_SHUTDOWN:
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

moduledata_t pci_user_mod = {"pci_user", pci_user_modevent, nullptr};

} // namespace

DECLARE_MODULE(pci_user, pci_user_mod, SI_SUB_DRIVERS, SI_ORDER_MIDDLE);

} // namespace kernel
