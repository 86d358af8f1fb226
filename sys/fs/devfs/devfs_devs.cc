// The device file system's core: the per-device records beside each cdev,
// inode numbers, the directory tree of each mount, and the populate step
// that brings a mount up to date with the global device list.

#include "fs/devfs/devfs.h"
#include "fs/devfs/devfs_malloc.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/unr.h"
#include "sys/vnode.h"

namespace kernel {

// Keeps the global list of published devices and turns it into a separate directory tree for each
// mount. Creating a device marks it active and lists it, destroying one only clears the mark, and
// both change the generation. The trees follow later, when devfs_populate finds its mount's
// generation stale and calls devfs_populate_loop until nothing is left to do. Device and mount
// meet in cdp_dirents, whose slot dm_idx holds the entry made for that mount. A record leaves the
// list only once it is inactive and its in-use count is zero, so a destroyed device waits for the
// mounts that still show it.
MALLOC_DEFINE(M_DEVFS1, "DEVFS1", "DEVFS1");
MALLOC_DEFINE(M_DEVFS2, "DEVFS2", "DEVFS2");
MALLOC_DEFINE(M_DEVFS3, "DEVFS3", "DEVFS3");
MALLOC_DEFINE(M_DEVFS, "DEVFS", "DEVFS");

tailq_head<cdev_priv, &cdev_priv::cdp_list> cdevp_list;
u_int devfs_generation;
u_int devfs_published;
unrhdr *devfs_inos;
unrhdr *devfs_unr;

SYSCTL_DECL(_debug_sizeof);
SYSCTL_NODE(_vfs, OID_AUTO, devfs, CTLFLAG_RW, nullptr, "DEVFS filesystem");
SYSCTL_UINT(_vfs_devfs, OID_AUTO, generation, CTLFLAG_RD, &devfs_generation, 0,
    "DEVFS generation number");
SYSCTL_INT(_debug_sizeof, OID_AUTO, cdev, CTLFLAG_RD, nullptr, sizeof(cdev), "sizeof(struct cdev)");
SYSCTL_INT(_debug_sizeof, OID_AUTO, cdev_priv, CTLFLAG_RD, nullptr, sizeof(cdev_priv),
    "sizeof(struct cdev_priv)");

// kern.devname: the name of the device with a given device number.
static int
sysctl_devname(sysctl_oid *, void *, int, sysctl_req *req)
{
	dev_t ud;
	int error = SYSCTL_IN(req, &ud, sizeof(ud));
	if (error != 0)
		return error;
	if (ud == dev_t(-1))
		return EINVAL;
	char name[SPECNAMELEN + 1];
	dev_lock();
	cdev_priv *found = nullptr;
	for (cdev_priv *cdp = cdevp_list.first(); cdp != nullptr; cdp = cdevp_list.next(cdp)) {
		if (cdp->cdp_inode == ud) {
			found = cdp;
			break;
		}
	}
	if (found != nullptr)
		strlcpy(name, found->cdp_c.si_name, sizeof(name));
	dev_unlock();
	if (found == nullptr)
		return ENOENT;
	// Copying out may sleep on user memory, so it waits until devmtx is dropped; the stack copy of
	// the name stays valid if the device goes away meanwhile.
	return SYSCTL_OUT(req, name, strlen(name) + 1);
}
SYSCTL_PROC(_kern, OID_AUTO, devname, CTLTYPE_OPAQUE | CTLFLAG_RW | CTLFLAG_ANYBODY,
    nullptr, 0, sysctl_devname, "", "devname(3) handler");

cdev *
devfs_alloc()
{
	// Devices can be made before the devfs start-up step runs.
	if (devfs_inos == nullptr)
		devfs_devs_init(nullptr);
	auto *cdp = static_cast<cdev_priv *>(malloc(sizeof(cdev_priv), M_DEVFS1,
	    M_WAITOK | M_ZERO | M_USE_RESERVE));
	// Mount index 0 uses the inline slot without a second allocation. A nonzero cdp_maxdirent is
	// what later tells devfs_free that the array is a separate block.
	cdp->cdp_dirents = &cdp->cdp_dirent0;
	cdp->cdp_maxdirent = 0;
	cdev *dev = &cdp->cdp_c;
	dev->si_priv = cdp;
	dev->si_name = dev->si_namebuf;
	dev->si_children = nullptr;
	return dev;
}

void
devfs_free(cdev *dev)
{
	cdev_priv *cdp = cdev2priv(dev);
	// Device credentials are not counted by the device layer yet, so there
	// is no reference to drop here.
	if (cdp->cdp_inode > 0)
		free_unr(devfs_inos, cdp->cdp_inode);
	if (cdp->cdp_maxdirent > 0)
		free(cdp->cdp_dirents, M_DEVFS2);
	free(cdp, M_DEVFS1);
}

void
devfs_create(cdev *dev)
{
	cdev_priv *cdp = cdev2priv(dev);
	cdp->cdp_flags |= CDP_ACTIVE;
	// This form expects devmtx to be held already. A failed allocation is stored as 0, which
	// devfs_free takes to mean there is no number to give back.
	int ino = alloc_unrl(devfs_inos);
	cdp->cdp_inode = ino > 0 ? u_int(ino) : 0;
	// The list owns this reference; devfs_populate_loop drops it after unlinking the record.
	dev_refl(dev);
	cdevp_list.insert_tail(cdp);
	devfs_published++;
	devfs_generation++;
}

void
devfs_destroy(cdev *dev)
{
	cdev2priv(dev)->cdp_flags &= ~CDP_ACTIVE;
	devfs_published--;
	devfs_generation++;
}

dev_t
dev2udev(cdev *dev)
{
	if (dev == nullptr)
		return dev_t(-1);
	return cdev2priv(dev)->cdp_inode;
}

// Entry and record share one block, so one free releases both. The name may be a slice of a longer
// path, as the NUL is added here, and its length must fit the 8-bit d_namlen.
devfs_entry *
devfs_newdirent(const char *name, int namelen)
{
	int reclen = GENERIC_DIRSIZ(namelen);
	auto *de = static_cast<devfs_entry *>(malloc(sizeof(devfs_entry) + size_t(reclen),
	    M_DEVFS3, M_WAITOK | M_ZERO));
	de->de_dirent = reinterpret_cast<devfs_dirent_rec *>(de + 1);
	de->de_dirent->d_namlen = uint8_t(namelen);
	de->de_dirent->d_reclen = uint16_t(reclen);
	bcopy(name, de->de_dirent->d_name(), size_t(namelen));
	de->de_dirent->d_name()[namelen] = '\0';
	de->de_dlist.init();
	vfs_timestamp(&de->de_ctime);
	de->de_mtime = de->de_atime = de->de_ctime;
	de->de_links = 1;
	return de;
}

// A null dotdot makes a root whose ".." leads back to itself; otherwise the directory joins
// dotdot's children and adds a link there. The "." and ".." entries keep inode 0, so devfs_delete
// returns no number for them.
devfs_entry *
devfs_vmkdir(devfs_mountinfo *dm, const char *name, int namelen, devfs_entry *dotdot,
    u_int inode)
{
	devfs_entry *dd = devfs_newdirent(name, namelen);
	dd->de_dirent->d_type = DT_DIR;
	dd->de_mode = 0555;
	dd->de_links = 2;
	dd->de_dir = dd;
	if (inode == 0) {
		int ino = alloc_unr(devfs_inos);
		inode = ino > 0 ? u_int(ino) : 0;
	}
	dd->de_inode = inode;

	devfs_entry *de = devfs_newdirent(".", 1);
	de->de_dirent->d_type = DT_DIR;
	de->de_flags |= DE_DOT;
	de->de_dir = dd;
	dd->de_dlist.insert_tail(de);

	de = devfs_newdirent("..", 2);
	de->de_dirent->d_type = DT_DIR;
	de->de_flags |= DE_DOTDOT;
	dd->de_dlist.insert_tail(de);
	if (dotdot == nullptr) {
		de->de_dir = dd;
	} else {
		de->de_dir = dotdot;
		dotdot->de_dlist.insert_tail(dd);
		dotdot->de_links++;
	}
	(void)dm;
	return dd;
}

devfs_entry *
devfs_find(devfs_entry *dd, const char *name, int namelen)
{
	for (devfs_entry *de = dd->de_dlist.first(); de != nullptr; de = dd->de_dlist.next(de)) {
		if (namelen != de->de_dirent->d_namlen)
			continue;
		if (bcmp(name, de->de_dirent->d_name(), size_t(namelen)) != 0)
			continue;
		return de;
	}
	return nullptr;
}

// The caller must have unlinked the entry from its parent's list first; nothing here does so.
void
devfs_delete(devfs_mountinfo *, devfs_entry *de)
{
	if (de->de_symlink != nullptr) {
		free(de->de_symlink, M_DEVFS);
		de->de_symlink = nullptr;
	}
	if (de->de_vnode != nullptr) {
		vnode *vp = de->de_vnode;
		// The hold keeps the vnode's memory valid across vgone, and both pointers are cut
		// beforehand so that neither side leads to the other once the entry is freed.
		vhold(vp);
		vp->v_data = nullptr;
		de->de_vnode = nullptr;
		vgone(vp);
		vdrop(vp);
	}
	// The allocator starts just above DEVFS_ROOTINO, so 0 and the root's number must not be
	// returned to it.
	if (de->de_inode > DEVFS_ROOTINO)
		free_unr(devfs_inos, de->de_inode);
	free(de, M_DEVFS3);
}

void
devfs_purge(devfs_mountinfo *dm, devfs_entry *dd)
{
	for (;;) {
		devfs_entry *de = dd->de_dlist.first();
		if (de == nullptr)
			break;
		dd->de_dlist.remove(de);
		if (de->de_flags & (DE_DOT | DE_DOTDOT))
			devfs_delete(dm, de);
		else if (de->de_dirent->d_type == DT_DIR)
			devfs_purge(dm, de);
		else
			devfs_delete(dm, de);
	}
	devfs_delete(dm, dd);
}

void
devfs_metoo(cdev_priv *cdp, devfs_mountinfo *dm)
{
	u_int want = dm->dm_idx;
	// Allocation may sleep, so it comes before devmtx, and the size is checked again under the
	// lock because another mount may have grown the array. With dm_idx 3 and cdp_maxdirent 0 the
	// new array has four slots: slot 0 is copied, 1 to 3 stay null.
	auto *dep = static_cast<devfs_entry **>(malloc(sizeof(devfs_entry *) * (want + 1),
	    M_DEVFS2, M_WAITOK | M_ZERO));
	dev_lock();
	if (want <= cdp->cdp_maxdirent) {
		dev_unlock();
		free(dep, M_DEVFS2);
		return;
	}
	bcopy(cdp->cdp_dirents, dep, sizeof(devfs_entry *) * (cdp->cdp_maxdirent + 1));
	devfs_entry **old = cdp->cdp_maxdirent > 0 ? cdp->cdp_dirents : nullptr;
	cdp->cdp_dirents = dep;
	cdp->cdp_maxdirent = want;
	dev_unlock();
	if (old != nullptr)
		free(old, M_DEVFS2);
}

// Makes the entry of one device in one mount, with the directories its
// name asks for.
static devfs_entry *
devfs_add_device(devfs_mountinfo *dm, cdev_priv *cdp)
{
	cdev *dev = &cdp->cdp_c;
	devfs_entry *dd = dm->dm_rootdir;
	const char *s = dev->si_name;
	// For "a/b/c" this finds or makes a, then b inside it, and leaves s at "c" for the entry
	// itself.
	for (;;) {
		const char *q = s;
		while (*q != '/' && *q != '\0')
			q++;
		if (*q != '/')
			break;
		int len = int(q - s);
		devfs_entry *de = devfs_find(dd, s, len);
		// A leading component that names a node rather than a directory
		// gets a directory of its own beside it; the node keeps working.
		while (de != nullptr && (de->de_dirent->d_type != DT_DIR ||
		    (de->de_flags & (DE_DOT | DE_DOTDOT)))) {
			devfs_entry *next = dd->de_dlist.next(de);
			de = nullptr;
			for (; next != nullptr; next = dd->de_dlist.next(next)) {
				if (next->de_dirent->d_namlen == len &&
				    bcmp(s, next->de_dirent->d_name(), size_t(len)) == 0) {
					de = next;
					break;
				}
			}
		}
		if (de == nullptr)
			de = devfs_vmkdir(dm, s, len, dd, 0);
		dd = de;
		s = q + 1;
	}
	devfs_entry *de = devfs_newdirent(s, int(strlen(s)));
	if (dev->si_flags & SI_ALIAS) {
		de->de_uid = 0;
		de->de_gid = 0;
		de->de_mode = 0755;
		de->de_dirent->d_type = DT_LNK;
		cdev *pdev = dev->si_parent;
		const char *target = pdev != nullptr ? pdev->si_name : "";
		size_t len = strlen(target) + 1;
		de->de_symlink = static_cast<char *>(malloc(len, M_DEVFS, M_WAITOK));
		bcopy(target, de->de_symlink, len);
	} else {
		de->de_uid = dev->si_owner;
		de->de_gid = dev->si_group;
		de->de_mode = dev->si_mode;
		de->de_dirent->d_type = DT_CHR;
	}
	de->de_inode = cdp->cdp_inode;
	de->de_cdp = cdp;
	de->de_dir = dd;
	dd->de_dlist.insert_tail(de);
	devfs_rules_apply(dm, de);
	return de;
}

// Makes at most one change per call and returns 1, because devmtx is dropped along the way and the
// list may have changed; the caller starts over from the head until a pass returns 0. With cleanup
// set, this mount's entries go even for active devices and none are made.
int
devfs_populate_loop(devfs_mountinfo *dm, int cleanup)
{
	u_int i = dm->dm_idx;
	dev_lock();
	for (cdev_priv *cdp = cdevp_list.first(); cdp != nullptr; cdp = cdevp_list.next(cdp)) {
		bool has_slot = i <= cdp->cdp_maxdirent;
		devfs_entry *de = has_slot ? cdp->cdp_dirents[i] : nullptr;
		if (((cdp->cdp_flags & CDP_ACTIVE) == 0 || cleanup) && de != nullptr) {
			cdp->cdp_dirents[i] = nullptr;
			cdp->cdp_inuse--;
			dev_unlock();
			de->de_dir->de_dlist.remove(de);
			de->de_cdp = nullptr;
			// The number belongs to the device. Zeroing it here keeps devfs_delete from releasing
			// it while the device record still holds it.
			de->de_inode = 0;
			devfs_delete(dm, de);
			return 1;
		}
		if ((cdp->cdp_flags & CDP_ACTIVE) && !cleanup && de == nullptr) {
			// Counting the entry before devmtx is dropped keeps the record listed: if the device
			// is destroyed during the work below, another mount can't unlink it while the count is
			// above zero.
			cdp->cdp_inuse++;
			dev_unlock();
			if (cdp->cdp_maxdirent < i)
				devfs_metoo(cdp, dm);
			de = devfs_add_device(dm, cdp);
			dev_lock();
			cdp->cdp_dirents[i] = de;
			dev_unlock();
			return 1;
		}
		if ((cdp->cdp_flags & CDP_ACTIVE) == 0 && cdp->cdp_inuse == 0) {
			cdevp_list.remove(cdp);
			dev_unlock();
			dev_rel(&cdp->cdp_c);
			return 1;
		}
	}
	dev_unlock();
	return 0;
}

void
devfs_populate(devfs_mountinfo *dm)
{
	if (dm->dm_generation == devfs_generation)
		return;
	while (devfs_populate_loop(dm, 0))
		continue;
	dm->dm_generation = devfs_generation;
}

void
devfs_cleanup(devfs_mountinfo *dm)
{
	// Device entries must go before the purge. The purge alone would leave device slots pointing
	// at freed entries and would release inode numbers that the devices still own.
	while (devfs_populate_loop(dm, 1))
		continue;
	devfs_purge(dm, dm->dm_rootdir);
	dm->dm_rootdir = nullptr;
}

void
devfs_devs_init(void *)
{
	// devfs_alloc may have run this before the start-up step; a second run would empty a list
	// already in use.
	if (devfs_inos != nullptr)
		return;
	cdevp_list.init();
	devfs_inos = new_unrhdr(DEVFS_ROOTINO + 1, INT32_MAX, &devmtx);
}

SYSINIT(devfs_devs, SI_SUB_DEVFS, SI_ORDER_FIRST, devfs_devs_init, nullptr);

} // namespace kernel
