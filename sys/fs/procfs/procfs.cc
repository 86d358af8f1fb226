// The process file system's tree, its attribute and visibility rules, its
// registration as the "procfs" type, and the small information files
// (curproc, file, etype, rlimit).

#include "fs/procfs/procfs.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/sbuf.h"
#include "sys/sysent.h"
#include "sys/systm.h"
#include "sys/ucred.h"
#include "sys/vnode.h"

namespace kernel {

namespace {

// A tree of pseudo files is built here at initialization: a curproc link and one directory
// standing for each process, whose nodes name a fill function and, where needed, an attribute
// function and a visibility test. The pseudo file system layer does the mounting and calls these
// functions back through the nodes. The fill functions here only print text into an sbuf.
// Registration runs from the module declaration through procfs_vfsconf and procfs_vfsops to
// pfs_init, which receives procfs_info and with it procfs_init.
int procfs_init(pfs_fsinfo *pi, vfsconf *vfc);

int
procfs_uninit(pfs_fsinfo *, vfsconf *)
{
	return 0;
}

} // namespace

// The address of procfs_init is needed here, while its body uses functions defined further down,
// hence the declaration ahead.
pfs_fsinfo procfs_info = {"procfs", procfs_init, procfs_uninit, nullptr, {}, nullptr};

int
procfs_docurproc(thread *td, proc *, pfs_tree_node *, sbuf *sb, uio *)
{
	// The target is relative and names a directory beside the link: a reader with process id 42
	// gets "42".
	sbuf_printf(sb, "%ld", long(td->td_proc->p_pid));
	return 0;
}

int
procfs_doprocfile(thread *td, proc *p, pfs_tree_node *, sbuf *sb, uio *)
{
	const char *fullpath = "unknown";
	char *freepath = nullptr;
	vnode *textvp = p->p_textvp;
	if (textvp != nullptr) {
		(void)vn_lock(textvp, LK_EXCLUSIVE | LK_RETRY, td);
		// The path may lie in a buffer returned through freepath, so that buffer is freed only
		// after the text has been printed into sb. On failure the default is set again in case
		// fullpath was changed.
		if (vn_fullpath(td, textvp, const_cast<char **>(&fullpath), &freepath) != 0)
			fullpath = "unknown";
		(void)VOP_UNLOCK(textvp, 0, td);
	}
	sbuf_printf(sb, "%s", fullpath);
	if (freepath != nullptr)
		free(freepath, M_TEMP);
	return 0;
}

int
procfs_doproctype(thread *, proc *p, pfs_tree_node *, sbuf *sb, uio *)
{
	const char *name = p != nullptr && p->p_sysent != nullptr ? p->p_sysent->sv_name : nullptr;
	sbuf_printf(sb, "%s\n", name != nullptr ? name : "Not Available");
	return 0;
}

int
procfs_doprocrlimit(thread *, proc *p, pfs_tree_node *, sbuf *sb, uio *)
{
	static const char *const names[RLIM_NLIMITS] = {"cpu", "fsize", "data", "stack",
		"core", "rss", "memlock", "nproc", "nofile", "sbsize", "vmem"};
	// The reference is taken under the process lock, so the limits can be printed without it even
	// if the process moves to another plimit meanwhile.
	mtx_lock(&p->p_mtx);
	plimit *limp = lim_hold(p->p_limit);
	mtx_unlock(&p->p_mtx);
	for (int i = 0; i < RLIM_NLIMITS; i++) {
		sbuf_printf(sb, "%s ", names[i]);
		const rlimit &rl = limp->pl_rlimit[i];
		// Each line holds the name, the current and the maximum limit, with -1 for no limit, as in
		// "core 0 -1".
		if (rl.rlim_cur == RLIM_INFINITY)
			sbuf_printf(sb, "-1 ");
		else
			sbuf_printf(sb, "%llu ", static_cast<unsigned long long>(rl.rlim_cur));
		if (rl.rlim_max == RLIM_INFINITY)
			sbuf_printf(sb, "-1\n");
		else
			sbuf_printf(sb, "%llu\n", static_cast<unsigned long long>(rl.rlim_max));
	}
	lim_free(limp);
	return 0;
}

int
procfs_attr(thread *, proc *p, pfs_tree_node *pn, vattr *vap)
{
	// P_SUGID comes before the names: a process that has changed credentials gets mode 0 on each
	// node using this function. A node with no matching name, such as the pid directory, otherwise
	// keeps the mode already in vap.
	if (p->p_flag & P_SUGID) {
		vap->va_mode = 0;
	} else if (strcmp(pn->pn_name, "ctl") == 0 || strcmp(pn->pn_name, "note") == 0 ||
	    strcmp(pn->pn_name, "notepg") == 0) {
		vap->va_mode = 0200;
	} else if (strcmp(pn->pn_name, "mem") == 0 || strcmp(pn->pn_name, "regs") == 0 ||
	    strcmp(pn->pn_name, "dbregs") == 0 || strcmp(pn->pn_name, "fpregs") == 0) {
		vap->va_mode = 0600;
	}
	// The owner is the process's effective user and its first group, so the modes above apply to
	// that user.
	if (p->p_ucred != nullptr) {
		vap->va_uid = p->p_ucred->cr_uid;
		vap->va_gid = p->p_ucred->cr_groups[0];
	}
	return 0;
}

int
procfs_notsystem(thread *, proc *p, pfs_tree_node *)
{
	return (p->p_flag & P_SYSTEM) == 0;
}

// Visibility tests return nonzero for visible, while p_candebug returns 0 for allowed, hence the
// comparison.
int
procfs_candebug(thread *td, proc *p, pfs_tree_node *)
{
	return (p->p_flag & P_SYSTEM) == 0 && p_candebug(td, p) == 0;
}

namespace {

int
procfs_init(pfs_fsinfo *pi, vfsconf *)
{
	pfs_tree_node *root = pi->pi_root;
	(void)pfs_create_link(root, "curproc", procfs_docurproc, nullptr, nullptr, 0);
	// PFS_PROCDEP makes this one node stand for a directory per process. It is the only node whose
	// failure stops initialization, as the files below need it as their parent.
	pfs_tree_node *dir = pfs_create_dir(root, "pid", procfs_attr, nullptr, PFS_PROCDEP);
	if (dir == nullptr)
		return ENOMEM;
	(void)pfs_create_file(dir, "cmdline", procfs_doproccmdline, nullptr, nullptr, PFS_RD);
	(void)pfs_create_file(dir, "ctl", procfs_doprocctl, procfs_attr, nullptr, PFS_WR);
	(void)pfs_create_file(dir, "dbregs", procfs_doprocdbregs, procfs_attr, procfs_candebug,
	    PFS_RDWR | PFS_RAW);
	(void)pfs_create_file(dir, "etype", procfs_doproctype, nullptr, nullptr, PFS_RD);
	(void)pfs_create_file(dir, "fpregs", procfs_doprocfpregs, procfs_attr, procfs_candebug,
	    PFS_RDWR | PFS_RAW);
	(void)pfs_create_file(dir, "map", procfs_doprocmap, nullptr, procfs_notsystem, PFS_RD);
	// PFS_RAW nodes are given the caller's uio directly instead of text gathered in an sbuf, which
	// suits memory and register contents.
	pfs_tree_node *mem = pfs_create_file(dir, "mem", procfs_doprocmem, procfs_attr,
	    procfs_candebug, PFS_RDWR | PFS_RAW);
	// The stop-event requests arrive as ioctls on mem, so this node alone gets the two extra
	// hooks.
	if (mem != nullptr) {
		mem->pn_ioctl = procfs_ioctl;
		mem->pn_close = procfs_close;
	}
	(void)pfs_create_file(dir, "note", procfs_doprocnote, procfs_attr, procfs_candebug, PFS_WR);
	(void)pfs_create_file(dir, "notepg", procfs_doprocnote, procfs_attr, procfs_candebug,
	    PFS_WR);
	(void)pfs_create_file(dir, "regs", procfs_doprocregs, procfs_attr, procfs_candebug,
	    PFS_RDWR | PFS_RAW);
	(void)pfs_create_file(dir, "rlimit", procfs_doprocrlimit, nullptr, nullptr, PFS_RD);
	(void)pfs_create_file(dir, "status", procfs_doprocstatus, nullptr, nullptr, PFS_RD);
	(void)pfs_create_link(dir, "file", procfs_doprocfile, nullptr, procfs_notsystem, 0);
	return 0;
}

// The pfs_ functions serve any client file system; this wrapper and the next two tell them which
// one by adding procfs_info.
int
_procfs_mount(mount *mp, thread *td)
{
	return pfs_mount(&procfs_info, mp, td);
}

int
_procfs_init(vfsconf *vfc)
{
	return pfs_init(&procfs_info, vfc);
}

int
_procfs_uninit(vfsconf *vfc)
{
	return pfs_uninit(&procfs_info, vfc);
}

vfsops procfs_vfsops = [] {
	vfsops o{};
	o.vfs_mount = _procfs_mount;
	o.vfs_unmount = pfs_unmount;
	o.vfs_root = pfs_root;
	o.vfs_statfs = pfs_statfs;
	o.vfs_init = _procfs_init;
	o.vfs_uninit = _procfs_uninit;
	return o;
}();

int
procfs_modevent(module_t mod, int what, void *arg)
{
	return vfs_modevent(mod, what, arg);
}

} // namespace

vfsconf procfs_vfsconf = {VFS_VERSION, "procfs", &procfs_vfsops, 0, 0, VFCF_SYNTHETIC, nullptr,
	{}};

static moduledata_t procfs_mod = {"procfs", procfs_modevent, &procfs_vfsconf};
DECLARE_MODULE(procfs, procfs_mod, SI_SUB_VFS, SI_ORDER_MIDDLE);
MODULE_VERSION(procfs, 1);
// The tree and the mount operations come from pseudofs, so that module has to be present, at
// version 1.
MODULE_DEPEND(procfs, pseudofs, 1, 1, 1);

} // namespace kernel
