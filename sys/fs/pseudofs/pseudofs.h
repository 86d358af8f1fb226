#pragma once
// The pseudo file system framework: a client file system declares a static
// tree of nodes with handler functions and the framework gives it mounts,
// vnodes, lookup, listing, attributes and I/O. A process directory stands
// for one directory per visible process, named by its id; every node below
// it is evaluated for that process.
//
// Locking: an info's pi_mutex ("pseudofs") guards child lists and its
// file-number allocator; pfs_vncache_mutex ("pseudofs_vncache") guards the
// vnode cache list and is never held while a vnode is locked, made dead or
// allocated.

#include "sys/mutex.h"
#include "sys/types.h"

namespace kernel {

struct mount;
struct proc;
struct sbuf;
struct statfs;
struct thread;
struct ucred;
struct uio;
struct unrhdr;
struct vattr;
struct vfsconf;
struct vnode;
struct vnodeops;

constexpr int PFS_NAMELEN = 24;
// The process id of vnodes that belong to no process.
constexpr pid_t PFS_NOPID = 100000;
// The vnode flag of a vnode whose contents depend on the process.
constexpr u_int VV_PROCDEP = 0x100;

enum pfs_type : int {
	pfstype_none = 0, pfstype_root = 1, pfstype_dir = 2, pfstype_this = 3,
	pfstype_parent = 4, pfstype_file = 5, pfstype_symlink = 6, pfstype_procdir = 7,
};

enum : int {
	PFS_RD = 0x1, PFS_WR = 0x2, PFS_RDWR = PFS_RD | PFS_WR,
	PFS_RAWRD = 0x4, PFS_RAWWR = 0x8, PFS_RAW = PFS_RAWRD | PFS_RAWWR,
	PFS_PROCDEP = 0x10, PFS_DISABLED = 0x8000,
};

struct pfs_tree_node;
struct pfs_fsinfo;

// Handlers; all but visibility return an error number.
using pfs_fill_t = int(thread *td, proc *p, pfs_tree_node *pn, sbuf *sb, uio *uio);
using pfs_attr_t = int(thread *td, proc *p, pfs_tree_node *pn, vattr *vap);
using pfs_vis_t = int(thread *td, proc *p, pfs_tree_node *pn);
using pfs_ioctl_t = int(thread *td, proc *p, pfs_tree_node *pn, u_long cmd, void *data);
using pfs_close_t = int(thread *td, proc *p, pfs_tree_node *pn);
using pfs_getextattr_t = int(thread *td, proc *p, pfs_tree_node *pn, int attrnamespace,
    const char *name, uio *uio, size_t *size, ucred *cred);
using pfs_init_t = int(pfs_fsinfo *pi, vfsconf *vfc);

// One node (memory class "pfs_nodes"). Files and links use pn_func,
// directories pn_nodes (their first child).
struct pfs_tree_node {
	char pn_name[PFS_NAMELEN];
	pfs_type pn_type;
	union {
		pfs_fill_t *pn_func;
		pfs_tree_node *pn_nodes;
	};
	pfs_ioctl_t *pn_ioctl;
	pfs_close_t *pn_close;
	pfs_attr_t *pn_attr;
	pfs_vis_t *pn_vis;
	pfs_getextattr_t *pn_getextattr;
	void *pn_data;
	int pn_flags;
	pfs_fsinfo *pn_info;
	pfs_tree_node *pn_parent;
	pfs_tree_node *pn_next;
	uint32_t pn_fileno;	// 0 until a directory read assigns one
};
static_assert(offsetof(pfs_tree_node, pn_type) == 24);
static_assert(offsetof(pfs_tree_node, pn_flags) == 56);
static_assert(sizeof(pfs_tree_node) == 76);

// One client file system; owned by the client.
struct pfs_fsinfo {
	char pi_name[16];
	pfs_init_t *pi_init;
	pfs_init_t *pi_uninit;
	pfs_tree_node *pi_root;
	mtx pi_mutex;
	unrhdr *pi_unrhdr;
};

// One vnode made by the framework (memory class "pfs_vncache"); the
// vnode's data points here.
struct pfs_vncache_rec {
	pfs_tree_node *pvd_pn;
	pid_t pvd_pid;
	vnode *pvd_vnode;
	pfs_vncache_rec *pvd_prev, *pvd_next;
};

// Tree building, for a client's init hook. NULL on failure.
pfs_tree_node *pfs_create_dir(pfs_tree_node *parent, const char *name, pfs_attr_t *attr,
    pfs_vis_t *vis, int flags);
pfs_tree_node *pfs_create_file(pfs_tree_node *parent, const char *name, pfs_fill_t *fill,
    pfs_attr_t *attr, pfs_vis_t *vis, int flags);
pfs_tree_node *pfs_create_link(pfs_tree_node *parent, const char *name, pfs_fill_t *fill,
    pfs_attr_t *attr, pfs_vis_t *vis, int flags);
pfs_tree_node *pfs_find_node(pfs_tree_node *parent, const char *name);
int pfs_destroy(pfs_tree_node *pn);
int pfs_disable(pfs_tree_node *pn);
int pfs_enable(pfs_tree_node *pn);

// Client file-system glue.
[[nodiscard]] int pfs_init(pfs_fsinfo *pi, vfsconf *vfc);
int pfs_uninit(pfs_fsinfo *pi, vfsconf *vfc);
[[nodiscard]] int pfs_mount(pfs_fsinfo *pi, mount *mp, thread *td);
[[nodiscard]] int pfs_unmount(mount *mp, int mntflags, thread *td);
[[nodiscard]] int pfs_root(mount *mp, int flags, vnode **vpp, thread *td);
int pfs_statfs(mount *mp, struct statfs *sbp, thread *td);

// File numbers; pfs_fileno_alloc with the info's mutex held.
void pfs_fileno_init(pfs_fsinfo *pi);
void pfs_fileno_uninit(pfs_fsinfo *pi);
void pfs_fileno_alloc(pfs_fsinfo *pi, pfs_tree_node *pn);
void pfs_fileno_free(pfs_fsinfo *pi, pfs_tree_node *pn);

// The vnode cache.
void pfs_vncache_load();
void pfs_vncache_unload();
[[nodiscard]] int pfs_vncache_alloc(mount *mp, vnode **vpp, pfs_tree_node *pn, pid_t pid);
int pfs_vncache_free(vnode *vp);
// Forces dead every cached vnode of pn (any process) or, with pn null, of
// process pid.
void pfs_purge(pfs_tree_node *pn, pid_t pid);
extern int pfs_vncache_entries, pfs_vncache_maxentries, pfs_vncache_hits, pfs_vncache_misses;

extern vnodeops pfs_vnodeops;

// Process holds around handler calls (the process lock held).
void pfs_hold(proc *p);
void pfs_rele_locked(proc *p);

} // namespace kernel
