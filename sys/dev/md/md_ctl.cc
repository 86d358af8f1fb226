// The control device "mdctl": attach, detach, query and list of memory
// disks, serialised by "MD config lock". The request record is bounded by
// its fixed size; the only user memory it points at, the backing file's
// path, is copied in bounded by the path buffer. A unit reads and writes
// whatever backs it, so every command from user space needs the super-user
// privilege a jail does not keep, and user space may not make a preload
// unit: its image address would be any kernel address the caller names.

#include "dev/md/md.h"
#include "dev/md/md_int.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uaccess.h"

namespace kernel {

bool md_nothreads;

namespace {

cdev *status_dev;

int
mdctlioctl(cdev *dev, u_long cmd, caddr_t addr, int flags, thread *td)
{
	if (mddebug)
		printf("mdctlioctl(%s %lx %p %x %p)\n", devtoname(dev), cmd, addr, flags, td);
	if (int error = suser(td))
		return error;
	auto *mdio = reinterpret_cast<md_ioctl *>(addr);
	if (cmd == MDIOCATTACH && mdio->md_type == MD_PRELOAD)
		return EINVAL;
	return mdctlioctl_cmd(cmd, mdio, td);
}

cdevsw mdctl_cdevsw = {
	.d_version = D_VERSION,
	.d_name = "md",
	.d_ioctl = mdctlioctl,
};

int
xmdctlioctl(u_long cmd, md_ioctl *mdio, thread *td)
{
	if (mdio->md_version != MDIOVERSION)
		return EINVAL;
	switch (cmd) {
	case MDIOCATTACH: {
		if (mdio->md_type > MD_SWAP)
			return EINVAL;
		md_s *sc;
		int error;
		if (mdio->md_options & MD_AUTOUNIT) {
			error = mdnew(-1, mdio->md_type, &sc);
			if (error == 0)
				mdio->md_unit = u_int(sc->unit);
		} else {
			if (int(mdio->md_unit) < 0)
				return EINVAL;
			error = mdnew(int(mdio->md_unit), mdio->md_type, &sc);
		}
		if (error)
			return error;
		if (mdio->md_image_base != 0)
			sc->image_base = mdio->md_image_base;
		sc->mediasize = mdio->md_mediasize;
		sc->sectorsize = mdio->md_sectorsize ? mdio->md_sectorsize : 512;
		error = mdcreate(sc, mdio, td);
		if (error) {
			mddestroy(sc, td);
			return error;
		}
		if (sc->mediasize % sc->sectorsize)
			sc->mediasize += sc->sectorsize - sc->mediasize % sc->sectorsize;
		mdinit(sc);
		return 0;
	}
	case MDIOCDETACH: {
		if (mdio->md_mediasize != 0 || mdio->md_options != 0)
			return EINVAL;
		md_s *sc = mdfind(int(mdio->md_unit));
		if (sc == nullptr)
			return ENOENT;
		if (sc->opencount != 0 && !(sc->flags & MD_FORCE))
			return EBUSY;
		mddestroy(sc, td);
		return 0;
	}
	case MDIOCQUERY: {
		md_s *sc = mdfind(int(mdio->md_unit));
		if (sc == nullptr)
			return ENOENT;
		mdio->md_type = sc->type;
		mdio->md_options = sc->flags;
		mdio->md_mediasize = sc->mediasize;
		mdio->md_sectorsize = sc->sectorsize;
		if (sc->type == MD_VNODE)
			return copyout(sc->file, user_ptr<void>::from_raw(mdio->md_file),
			    strlen(sc->file) + 1);
		return 0;
	}
	case MDIOCLIST: {
		int i = 1;
		for (md_s *sc = md_softc_list.first(); sc; sc = md_softc_list.next(sc)) {
			if (i == MDNPAD - 1)
				mdio->md_pad[i] = -1;
			else
				mdio->md_pad[i++] = sc->unit;
		}
		mdio->md_pad[0] = i - 1;
		return 0;
	}
	default:
		return ENOTTY;
	}
}

} // namespace

int
mdctlioctl_cmd(u_long cmd, md_ioctl *mdio, thread *td)
{
	sx_xlock(&md_sx);
	int error = xmdctlioctl(cmd, mdio, td);
	sx_xunlock(&md_sx);
	return error;
}

void
md_ctl_create()
{
	status_dev = make_dev(&mdctl_cdevsw, 0xffff00ff, 0, 0, 0600, "mdctl");
}

void
md_ctl_destroy()
{
	if (status_dev != nullptr)
		destroy_dev(status_dev);
	status_dev = nullptr;
}

} // namespace kernel
