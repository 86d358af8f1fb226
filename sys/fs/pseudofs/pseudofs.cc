// The pseudo file system framework's node tree and the glue client file
// systems call from their file-system operations: init and uninit, mount,
// unmount, root and statistics, and the "pseudofs" module.

#include "fs/pseudofs/pseudofs.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/mount.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/vnode.h"

namespace kernel {

// Builds and tears down trees of named nodes and ties such a tree to mounts. pfs_init makes the
// root and lets the client's hook hang directories, files and links under it; pfs_mount stores the
// info in the mount, and pfs_root turns the root node into a vnode through the vnode cache. Child
// lists are changed under the info's mutex, so pfs_init sets it up first and pfs_uninit destroys
// it after the tree and the file-number allocator. Disabling a node, which destroying it includes,
// purges its cached vnodes.
MALLOC_DEFINE(M_PFSNODES, "pfs_nodes", "pseudofs nodes");

// The vnode cache hangs its own sysctl node with the counters below this one.
SYSCTL_NODE(_vfs, OID_AUTO, pfs, CTLFLAG_RW, nullptr, "pseudofs");

namespace {

// Links node under parent, newest first; a child of a process-dependent
// node is process-dependent itself.
void
_pfs_add_node(pfs_tree_node *parent, pfs_tree_node *pn)
{
	// The parent must already have its info pointer, because each new node inherits it from there.
	pfs_fsinfo *pi = parent->pn_info;
	mtx_guard g(&pi->pi_mutex);
	pn->pn_info = pi;
	pn->pn_parent = parent;
	pn->pn_next = parent->pn_nodes;
	parent->pn_nodes = pn;
	if (parent->pn_flags & PFS_PROCDEP)
		pn->pn_flags |= PFS_PROCDEP;
}

pfs_tree_node *
pfs_alloc_node(const char *name, pfs_type type)
{
	// Zeroed memory gives the node an empty child list and file number 0, which means that none is
	// assigned yet.
	auto *pn = static_cast<pfs_tree_node *>(malloc(sizeof(pfs_tree_node), M_PFSNODES,
	    M_WAITOK | M_ZERO));
	strlcpy(pn->pn_name, name, sizeof(pn->pn_name));
	pn->pn_type = type;
	return pn;
}

// Gives a directory its "." and ".." nodes.
int
_pfs_fixup_dir(pfs_tree_node *parent)
{
	pfs_tree_node *dot = pfs_alloc_node(".", pfstype_this);
	if (dot == nullptr)
		return -1;
	_pfs_add_node(parent, dot);
	pfs_tree_node *dotdot = pfs_alloc_node("..", pfstype_parent);
	if (dotdot == nullptr)
		return -1;
	_pfs_add_node(parent, dotdot);
	return 0;
}

bool
pfs_name_ok(const char *name)
{
	// The 24 bytes of PFS_NAMELEN include the NUL, so 23 characters fit; strlcpy would silently
	// cut a longer name.
	return name != nullptr && strlen(name) < size_t(PFS_NAMELEN);
}

} // namespace

pfs_tree_node *
pfs_create_dir(pfs_tree_node *parent, const char *name, pfs_attr_t *attr, pfs_vis_t *vis,
    int flags)
{
	if (parent == nullptr || !pfs_name_ok(name))
		return nullptr;
	pfs_tree_node *pn = pfs_alloc_node(name,
	    (flags & PFS_PROCDEP) ? pfstype_procdir : pfstype_dir);
	pn->pn_attr = attr;
	pn->pn_vis = vis;
	// Set before linking, because _pfs_add_node ORs the inherited PFS_PROCDEP into this field and
	// a later assignment would lose it.
	pn->pn_flags = flags;
	_pfs_add_node(parent, pn);
	if (_pfs_fixup_dir(pn) != 0) {
		(void)pfs_destroy(pn);
		return nullptr;
	}
	return pn;
}

pfs_tree_node *
pfs_create_file(pfs_tree_node *parent, const char *name, pfs_fill_t *fill, pfs_attr_t *attr,
    pfs_vis_t *vis, int flags)
{
	if (parent == nullptr || !pfs_name_ok(name))
		return nullptr;
	pfs_tree_node *pn = pfs_alloc_node(name, pfstype_file);
	pn->pn_func = fill;
	pn->pn_attr = attr;
	pn->pn_vis = vis;
	pn->pn_flags = flags;
	_pfs_add_node(parent, pn);
	return pn;
}

pfs_tree_node *
pfs_create_link(pfs_tree_node *parent, const char *name, pfs_fill_t *fill, pfs_attr_t *attr,
    pfs_vis_t *vis, int flags)
{
	pfs_tree_node *pn = pfs_create_file(parent, name, fill, attr, vis, flags);
	if (pn != nullptr)
		pn->pn_type = pfstype_symlink;
	return pn;
}

pfs_tree_node *
pfs_find_node(pfs_tree_node *parent, const char *name)
{
	for (pfs_tree_node *pn = parent->pn_nodes; pn != nullptr; pn = pn->pn_next)
		if (strcmp(pn->pn_name, name) == 0)
			return pn;
	return nullptr;
}

int
pfs_destroy(pfs_tree_node *pn)
{
	// Only directory types are descended: pn_nodes shares a union with pn_func, so a file's
	// handler would be taken for a child.
	if (pn->pn_type == pfstype_root || pn->pn_type == pfstype_dir ||
	    pn->pn_type == pfstype_procdir) {
		// Each child unlinks itself, which moves the head on until the list is empty.
		while (pn->pn_nodes != nullptr)
			(void)pfs_destroy(pn->pn_nodes);
	}
	if (pn->pn_parent != nullptr) {
		pfs_fsinfo *pi = pn->pn_info;
		// The guard ends with this block, because free_unr takes the same mutex further down and
		// the purge can sleep on a vnode lock.
		mtx_guard g(&pi->pi_mutex);
		for (pfs_tree_node **link = &pn->pn_parent->pn_nodes; *link != nullptr;
		    link = &(*link)->pn_next) {
			if (*link == pn) {
				*link = pn->pn_next;
				break;
			}
		}
		pn->pn_parent = nullptr;
		pn->pn_next = nullptr;
	}
	(void)pfs_disable(pn);
	// A tree torn down by a failed pfs_init has no allocator yet, so there is no number to give
	// back.
	if (pn->pn_info != nullptr && pn->pn_info->pi_unrhdr != nullptr)
		pfs_fileno_free(pn->pn_info, pn);
	free(pn, M_PFSNODES);
	return 0;
}

int
pfs_disable(pfs_tree_node *pn)
{
	if (pn->pn_flags & PFS_DISABLED)
		return 0;
	pn->pn_flags |= PFS_DISABLED;
	// The node selects the vnodes; the process id is ignored when a node is given.
	pfs_purge(pn, PFS_NOPID);
	return 0;
}

int
pfs_enable(pfs_tree_node *pn)
{
	// Vnodes killed by the disable stay dead; pfs_vncache_alloc makes new ones on demand.
	pn->pn_flags &= ~PFS_DISABLED;
	return 0;
}

int
pfs_init(pfs_fsinfo *pi, vfsconf *vfc)
{
	mtx_init(&pi->pi_mutex, "pseudofs", nullptr, MTX_DEF);
	pfs_tree_node *root = pfs_alloc_node("/", pfstype_root);
	// Must come before _pfs_fixup_dir, which locks the mutex through this pointer.
	root->pn_info = pi;
	if (_pfs_fixup_dir(root) != 0) {
		(void)pfs_destroy(root);
		mtx_destroy(&pi->pi_mutex);
		return ENODEV;
	}
	pi->pi_root = root;
	if (pi->pi_init != nullptr) {
		if (int error = pi->pi_init(pi, vfc)) {
			(void)pfs_destroy(root);
			pi->pi_root = nullptr;
			mtx_destroy(&pi->pi_mutex);
			return error;
		}
	}
	// Needs pi_root in place, as it gives the root its fixed number 2.
	pfs_fileno_init(pi);
	if (bootverbose)
		printf("%s registered\n", pi->pi_name);
	return 0;
}

int
pfs_uninit(pfs_fsinfo *pi, vfsconf *vfc)
{
	// The tree goes first: its nodes give their numbers back, and the
	// allocator may only be deleted empty.
	if (pi->pi_root != nullptr)
		(void)pfs_destroy(pi->pi_root);
	pi->pi_root = nullptr;
	pfs_fileno_uninit(pi);
	mtx_destroy(&pi->pi_mutex);
	if (bootverbose)
		printf("%s unregistered\n", pi->pi_name);
	// The client's hook runs last, when the tree, the allocator and the mutex are already gone.
	return pi->pi_uninit != nullptr ? pi->pi_uninit(pi, vfc) : 0;
}

int
pfs_mount(pfs_fsinfo *pi, mount *mp, thread *)
{
	if (mp->mnt_flag & MNT_UPDATE)
		return EOPNOTSUPP;
	{
		mtx_guard g(&mp->mnt_mtx);
		mp->mnt_flag |= MNT_LOCAL;
	}
	mp->mnt_data = pi;
	vfs_getnewfsid(mp);
	vfs_mountedfrom(mp, pi->pi_name);
	statfs *sbp = &mp->mnt_stat;
	// Fixed figures: one block of 4096 bytes with none free, and one file. pfs_statfs does not
	// recompute them.
	sbp->f_bsize = 4096;
	sbp->f_iosize = 4096;
	sbp->f_blocks = 1;
	sbp->f_bfree = 0;
	sbp->f_bavail = 0;
	sbp->f_files = 1;
	sbp->f_ffree = 0;
	return 0;
}

int
pfs_unmount(mount *mp, int mntflags, thread *td)
{
	// No root reference is kept, so every vnode goes.
	return vflush(mp, 0, (mntflags & MNT_FORCE) ? FORCECLOSE : 0, td);
}

int
pfs_root(mount *mp, int, vnode **vpp, thread *)
{
	auto *pi = static_cast<pfs_fsinfo *>(mp->mnt_data);
	// The root belongs to no process, hence PFS_NOPID. On success the vnode comes back referenced
	// and exclusively locked.
	return pfs_vncache_alloc(mp, vpp, pi->pi_root, PFS_NOPID);
}

int
pfs_statfs(mount *, statfs *, thread *)
{
	return 0;
}

namespace {

int
pfs_modevent(module_t, int evt, void *)
{
	switch (evt) {
	case MOD_LOAD:
		// Repeating this is harmless, since pfs_vncache_load returns at once when the cache is
		// already set up.
		pfs_vncache_load();
		return 0;
	case MOD_UNLOAD:
	case MOD_SHUTDOWN:
		pfs_vncache_unload();
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

moduledata_t pseudofs_data = {"pseudofs", pfs_modevent, nullptr};

} // namespace

DECLARE_MODULE(pseudofs, pseudofs_data, SI_SUB_VFS, SI_ORDER_FIRST);
MODULE_VERSION(pseudofs, 1);

} // namespace kernel
