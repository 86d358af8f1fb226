// The vnode operations of every pseudofs vnode. A vnode stands for a
// (node, process id) pair; each operation first decides whether the node is
// visible to the caller for that process, so a process that exited or that
// the caller may not see vanishes at once. Handlers run with the process
// held (it cannot finish exiting) and unlocked, except the attribute and
// visibility handlers, which run with it locked.

#include "fs/pseudofs/pseudofs.h"
#include "sys/dirent.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/sbuf.h"
#include "sys/sx.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/ucred.h"
#include "sys/uio.h"
#include "sys/vnode.h"

namespace kernel {

// Answers file operations from a tree of nodes and from live process state. An operation takes the
// node and process id from the vnode's pfs_vncache_rec and usually hands them to pfs_visible,
// which returns the process locked, or to pfs_visible_held, which trades the lock for a hold. A
// hold must be dropped with pfs_rele on each way out. Reads and writes share pfs_io_begin,
// pfs_io_run and pfs_io_end for this, while listings walk the nodes and the process list through
// pfs_iterate under allproc_lock.
MALLOC_DECLARE(M_IOV);

// The caller must own p_mtx while the count changes, and each hold needs one matching release
// later.
void
pfs_hold(proc *p)
{
	p->p_lock++;
}

void
pfs_rele_locked(proc *p)
{
	// A wakeup is due only when the count reaches zero on a process already exiting. With two
	// holds, the first release leaves 1 and wakes nobody.
	if (--p->p_lock == 0 && (p->p_flag & P_WEXIT))
		wakeup(&p->p_lock);
}

namespace {

// Fixed-size directory records.
struct pfs_dirent {
	uint32_t d_fileno;
	uint16_t d_reclen;
	uint8_t d_type;
	uint8_t d_namlen;
	char d_name[PFS_NAMELEN];
};
// Directory offsets are multiples of this size and records are copied out byte for byte, so
// neither the size nor the place of the name may change.
static_assert(sizeof(pfs_dirent) == 32);
static_assert(offsetof(pfs_dirent, d_name) == 8);
constexpr int PFS_DELEN = int(sizeof(pfs_dirent));

// Reads at most this much of a file's generated text.
constexpr int64_t PFS_MAXREAD = 128 * 1024;

pfs_vncache_rec *pvd_of(vnode *vp) { return static_cast<pfs_vncache_rec *>(vp->v_data); }

// Accepts null, so callers serving a node without a process need no test of their own. The caller
// must not own p_mtx, which is taken here.
void
pfs_rele(proc *p)
{
	if (p == nullptr)
		return;
	mtx_lock(&p->p_mtx);
	pfs_rele_locked(p);
	mtx_unlock(&p->p_mtx);
}

// With p locked: whether pn is visible to td for p.
bool
pfs_visible_proc(thread *td, pfs_tree_node *pn, proc *p)
{
	if (p->p_flag & P_WEXIT)
		return false;
	if (p_cansee(td, p) != 0)
		return false;
	// The node's own handler comes last and can only narrow the answer: zero hides the node, and
	// without a handler the node stays visible.
	if (pn->pn_vis != nullptr && pn->pn_vis(td, p, pn) == 0)
		return false;
	return true;
}

// 1 when visible; *pp (when asked) gets the process, still locked.
int
pfs_visible(thread *td, pfs_tree_node *pn, pid_t pid, proc **pp)
{
	if (pp != nullptr)
		*pp = nullptr;
	if (pn->pn_flags & PFS_DISABLED)
		return 0;
	// A node outside any process skips the process checks, pn_vis included, and leaves *pp null.
	// Success therefore does not imply a process.
	if (pid == PFS_NOPID)
		return 1;
	// pfind returns the process locked. The lock is dropped on each path except the one that hands
	// the process over through pp.
	proc *p = pfind(pid);
	if (p == nullptr)
		return 0;
	if (!pfs_visible_proc(td, pn, p)) {
		mtx_unlock(&p->p_mtx);
		return 0;
	}
	if (pp != nullptr)
		*pp = p;
	else
		mtx_unlock(&p->p_mtx);
	return 1;
}

// The visible process of a handler call, held and unlocked; false when
// the node is not visible.
bool
pfs_visible_held(thread *td, pfs_tree_node *pn, pid_t pid, proc **pp)
{
	proc *p;
	if (!pfs_visible(td, pn, pid, &p))
		return false;
	if (p != nullptr) {
		// The hold must be taken before the lock is dropped; in the other order the process could
		// finish exiting in between and leave p dangling.
		pfs_hold(p);
		mtx_unlock(&p->p_mtx);
	}
	*pp = p;
	return true;
}

// Permission is judged on the attributes as they are now, so a node hidden from the caller fails
// with the ENOENT of pfs_getattr before any mode bit is looked at.
int
pfs_access(void *v)
{
	auto *ap = static_cast<vop_access_args *>(v);
	vnode *vp = ap->a_vp;
	vattr va;
	if (int error = VOP_GETATTR(vp, &va, ap->a_cred, ap->a_td))
		return error;
	return vaccess(vp->v_type, va.va_mode, va.va_uid, va.va_gid, ap->a_mode, ap->a_cred,
	    nullptr);
}

// The handler runs only for the last reference to the vnode. It gets the process locked, or null
// when the node has none or the process is gone, so it must accept null. Visibility is not tested,
// which lets a close go through after the process has exited.
int
pfs_close(void *v)
{
	auto *ap = static_cast<vop_close_args *>(v);
	vnode *vp = ap->a_vp;
	pfs_vncache_rec *pvd = pvd_of(vp);
	pfs_tree_node *pn = pvd->pvd_pn;
	if (vrefcnt(vp) > 1 || pn->pn_close == nullptr)
		return 0;
	proc *p = pvd->pvd_pid != PFS_NOPID ? pfind(pvd->pvd_pid) : nullptr;
	int error = pn->pn_close(ap->a_td, p, pn);
	if (p != nullptr)
		mtx_unlock(&p->p_mtx);
	return error;
}

int
pfs_getattr(void *v)
{
	auto *ap = static_cast<vop_getattr_args *>(v);
	vnode *vp = ap->a_vp;
	pfs_vncache_rec *pvd = pvd_of(vp);
	pfs_tree_node *pn = pvd->pvd_pn;
	vattr *vap = ap->a_vap;
	proc *p;
	if (!pfs_visible(ap->a_td, pn, pvd->pvd_pid, &p))
		return ENOENT;
	vattr_null(vap);
	vap->va_type = vp->v_type;
	vap->va_fileid = pn->pn_fileno;
	vap->va_flags = 0;
	vap->va_blocksize = 4096;
	vap->va_bytes = vap->va_size = 0;
	vap->va_fsid = uint32_t(vp->v_mount->mnt_stat.f_fsid.val[0]);
	vap->va_nlink = 1;
	vfs_timestamp(&vap->va_ctime);
	vap->va_atime = vap->va_mtime = vap->va_ctime;
	switch (pn->pn_type) {
	case pfstype_procdir:
	case pfstype_root:
	case pfstype_dir:
		vap->va_mode = 0555;
		break;
	case pfstype_file:
	case pfstype_symlink:
		vap->va_mode = 0444;
		break;
	default:
		printf("shouldn't be here!\n");
		vap->va_mode = 0;
		break;
	}
	int error = 0;
	// The process is still locked from pfs_visible, so its credentials hold still while they are
	// read. The handler runs after the defaults are in place and can replace them, the mode
	// included.
	if (p != nullptr) {
		vap->va_uid = p->p_ucred->cr_ruid;
		vap->va_gid = p->p_ucred->cr_rgid;
		if (pn->pn_attr != nullptr)
			error = pn->pn_attr(ap->a_td, p, pn, vap);
		mtx_unlock(&p->p_mtx);
	} else {
		vap->va_uid = 0;
		vap->va_gid = 0;
	}
	return error;
}

// A hidden node gives EIO here, unlike the ENOENT of pfs_getattr; a visible node without a handler
// gives EOPNOTSUPP.
int
pfs_getextattr(void *v)
{
	auto *ap = static_cast<vop_getextattr_args *>(v);
	pfs_vncache_rec *pvd = pvd_of(ap->a_vp);
	pfs_tree_node *pn = pvd->pvd_pn;
	proc *p;
	if (!pfs_visible_held(ap->a_td, pn, pvd->pvd_pid, &p))
		return EIO;
	int error = EOPNOTSUPP;
	if (pn->pn_getextattr != nullptr)
		error = pn->pn_getextattr(ap->a_td, p, pn, ap->a_attrnamespace, ap->a_name,
		    ap->a_uio, ap->a_size, ap->a_cred);
	pfs_rele(p);
	return error;
}

int
pfs_ioctl(void *v)
{
	auto *ap = static_cast<vop_ioctl_args *>(v);
	vnode *vp = ap->a_vp;
	pfs_vncache_rec *pvd = pvd_of(vp);
	pfs_tree_node *pn = pvd->pvd_pn;
	// The type and handler tests come before the hold is taken, so they can return with nothing to
	// release.
	if (vp->v_type != VREG)
		return EINVAL;
	if (pn->pn_ioctl == nullptr)
		return ENOTTY;
	proc *p;
	if (!pfs_visible_held(ap->a_td, pn, pvd->pvd_pid, &p))
		return EIO;
	int error = pn->pn_ioctl(ap->a_td, p, pn, ap->a_command, ap->a_data);
	pfs_rele(p);
	return error;
}

// The process directory's id from a name of digits only, or -1.
pid_t
pfs_name_pid(const char *name, long len)
{
	pid_t pid = 0;
	long i = 0;
	// Stopping once the value passes PID_MAX keeps a long run of digits from overflowing pid. The
	// name "123" gives 1, 12, then 123; "12a" stops at i = 2, short of len 3, and yields -1.
	for (; i < len && name[i] >= '0' && name[i] <= '9'; i++) {
		pid = pid * 10 + (name[i] - '0');
		if (pid > PID_MAX) {
			i++;
			break;
		}
	}
	if (i != len || pid > PID_MAX)
		return -1;
	return pid;
}

// Reached through vfs_cache_lookup when the name cache has no answer. It settles on a node and a
// process id, then asks pfs_vncache_alloc for the vnode of that pair.
int
pfs_lookup(void *v)
{
	auto *ap = static_cast<vop_cachedlookup_args *>(v);
	vnode *vn = ap->a_dvp;
	vnode **vpp = ap->a_vpp;
	componentname *cnp = ap->a_cnp;
	thread *td = cnp->cn_thread;
	pfs_vncache_rec *pvd = pvd_of(vn);
	pfs_tree_node *pd = pvd->pvd_pn;
	pid_t pid = pvd->pvd_pid;
	*vpp = nullptr;

	if (vn->v_type != VDIR)
		return ENOTDIR;
	if (int error = VOP_ACCESS(vn, VEXEC, cnp->cn_cred, td))
		return error;
	// Only the last component would be deleted or renamed; earlier ones are merely passed through,
	// so they are looked up as usual.
	if ((cnp->cn_flags & ISLASTCN) &&
	    (cnp->cn_nameiop == DELETE || cnp->cn_nameiop == RENAME))
		return EOPNOTSUPP;
	if (cnp->cn_namelen >= PFS_NAMELEN)
		return ENOENT;
	if (!pfs_visible(td, pd, pid, nullptr))
		return ENOENT;

	const char *pname = cnp->cn_nameptr;
	if (cnp->cn_namelen == 1 && pname[0] == '.') {
		// The directory itself is the result and is already locked, so it gains a reference and no
		// second lock.
		vref(vn);
		*vpp = vn;
		return 0;
	}
	pfs_tree_node *pn = nullptr;
	bool dotdot = (cnp->cn_flags & ISDOTDOT) != 0;
	// The directory is unlocked while its parent's vnode is obtained, because taking a parent's
	// lock while holding the child's reverses the usual order and can deadlock with a lookup on
	// its way down. It is locked again below, on failure too, since the caller expects it locked.
	if (dotdot) {
		if (pd->pn_type == pfstype_root)
			return EIO;
		(void)VOP_UNLOCK(vn, 0, td);
		pn = pd->pn_parent;
		// Above a process directory nothing belongs to a single process, so the id is dropped.
		// From deeper directories the parent still belongs to the same process and the id is kept.
		if (pd->pn_type == pfstype_procdir)
			pid = PFS_NOPID;
	} else {
		pfs_tree_node *pdir = nullptr;
		for (pfs_tree_node *c = pd->pn_nodes; c != nullptr; c = c->pn_next) {
			// This one node stands for all process directories, so its name is not compared. It is
			// remembered as a fallback, and a fixed entry wins over a process id spelled the same
			// way.
			if (c->pn_type == pfstype_procdir) {
				pdir = c;
				continue;
			}
			if (long(strlen(c->pn_name)) == cnp->cn_namelen &&
			    bcmp(c->pn_name, pname, size_t(cnp->cn_namelen)) == 0) {
				pn = c;
				break;
			}
		}
		if (pn == nullptr && pdir != nullptr) {
			pid_t n = pfs_name_pid(pname, cnp->cn_namelen);
			if (n >= 0) {
				pn = pdir;
				pid = n;
			}
		}
		if (pn == nullptr)
			return ENOENT;
	}
	int error;
	// Parents are filled in on first use. The second test matters for "..": without it, going up
	// to the root, which has no parent, would record the child as the root's parent and close a
	// loop.
	if (pn->pn_parent == nullptr && pn != pd->pn_parent)
		pn->pn_parent = pd;
	// Visibility is checked for the directory's process, not the new one.
	if (!pfs_visible(td, pn, pvd->pvd_pid, nullptr))
		error = ENOENT;
	else
		error = pfs_vncache_alloc(vn->v_mount, vpp, pn, pid);
	if (dotdot)
		while (vn_lock(vn, LK_EXCLUSIVE | LK_RETRY, td) != 0)
			continue;
	if (error != 0)
		return error;
	// Only successful lookups are cached, so a process id that is unused now is looked up afresh
	// the next time.
	if (cnp->cn_flags & MAKEENTRY)
		cache_enter(vn, *vpp, cnp);
	return 0;
}

// Visibility is tested here and again at each read or write, since the process may exit while the
// file is open. Requests to lock the file as part of the open are refused.
int
pfs_open(void *v)
{
	auto *ap = static_cast<vop_open_args *>(v);
	pfs_vncache_rec *pvd = pvd_of(ap->a_vp);
	if (!pfs_visible(ap->a_td, pvd->pvd_pn, pvd->pvd_pid, nullptr))
		return ENOENT;
	if (ap->a_mode & (O_SHLOCK | O_EXLOCK))
		return EOPNOTSUPP;
	return 0;
}

// A read or a write under way: the thread, the node and the node's
// process, held until the node's handler has run.
struct pfs_io {
	thread *td;
	pfs_tree_node *pn;
	// Null when the node belongs to no process.
	proc *p;
};

// What a read and a write check first: a regular file, open to the
// access asked (PFS_RD or PFS_WR), with a handler, visible to the thread.
// On success the node's process is held for pfs_io_run or pfs_io_end.
int
pfs_io_begin(vnode *vn, int access, pfs_io *io)
{
	pfs_vncache_rec *pvd = pvd_of(vn);
	io->pn = pvd->pvd_pn;
	io->td = curthread;
	// Each failing return happens without a hold, so after an error the caller must not call
	// pfs_io_end or pfs_io_run.
	if (vn->v_type != VREG)
		return EINVAL;
	if (!(io->pn->pn_flags & access))
		return EBADF;
	if (io->pn->pn_func == nullptr)
		return EIO;
	if (!pfs_visible_held(io->td, io->pn, pvd->pvd_pid, &io->p))
		return EIO;
	return 0;
}

// Lets the process go without running the handler; returns error.
int
pfs_io_end(const pfs_io &io, int error)
{
	pfs_rele(io.p);
	return error;
}

// Runs the node's handler over sb (none for a raw node), then lets the
// process go.
int
pfs_io_run(const pfs_io &io, sbuf *sb, uio *uio)
{
	return pfs_io_end(io, io.pn->pn_func(io.td, io.p, io.pn, sb, uio));
}

int
pfs_read(void *v)
{
	auto *ap = static_cast<vop_read_args *>(v);
	uio *uio = ap->a_uio;
	pfs_io io;
	if (int error = pfs_io_begin(ap->a_vp, PFS_RD, &io))
		return error;
	// A raw node's handler moves data through the uio itself, so the buffer and its size limits do
	// not apply.
	if (io.pn->pn_flags & PFS_RAWRD)
		return pfs_io_run(io, nullptr, uio);
	int64_t off = uio->uio_offset, resid = uio->uio_resid;
	// Both values are bounded before their sum is narrowed to int for the buffer size.
	if (off < 0 || resid < 0 || off > INT32_MAX || off + resid > INT32_MAX)
		return pfs_io_end(io, EINVAL);
	int64_t end = off + resid;
	if (end > PFS_MAXREAD)
		return pfs_io_end(io, EIO);
	// The handler produces its text from the beginning on each read, and uiomove_frombuf then
	// copies the part that starts at the offset. The buffer therefore has to reach offset + resid,
	// plus one byte for the terminator: 4096 bytes at offset 8192 need 12289.
	sbuf sb;
	if (sbuf_new(&sb, nullptr, int(end) + 1, 0) == nullptr)
		return pfs_io_end(io, EIO);
	// The process is let go before the copy to the caller, which can sleep on a page fault and no
	// longer needs it.
	int error = pfs_io_run(io, &sb, uio);
	if (error == 0) {
		sbuf_finish(&sb);
		error = uiomove_frombuf(sbuf_data(&sb), sbuf_len(&sb), uio);
	}
	sbuf_delete(&sb);
	return error;
}

// Iteration over a directory's entries, process directories expanded over
// the process list (allproc_lock held shared). dirp is the directory's
// process, held, or null.
int
pfs_iterate(thread *td, pid_t pid, proc *dirp, pfs_tree_node *pd, pfs_tree_node **pn,
    proc **p)
{
	// *pn and *p together form the cursor, and both start as null. With nodes A, a process
	// directory and B, and processes 7 and 3 on the list, successive calls yield A, 7, 3, B and
	// then -1. At the end *pn is null again, so a further call would start over; callers must stop
	// at -1.
	for (;;) {
		if (*pn == nullptr)
			*pn = pd->pn_nodes;
		else if ((*pn)->pn_type != pfstype_procdir)
			*pn = (*pn)->pn_next;
		// A process directory node stays current while *p moves along allproc. When the list runs
		// out, *p is null again and the walk goes on to the next node.
		while (*pn != nullptr && (*pn)->pn_type == pfstype_procdir) {
			*p = *p == nullptr ? allproc.first() : allproc.next(*p);
			if (*p != nullptr)
				break;
			*pn = (*pn)->pn_next;
		}
		if (*pn == nullptr)
			return -1;
		bool visible;
		if ((*pn)->pn_flags & PFS_DISABLED) {
			visible = false;
		} else {
			// A process directory entry is judged by the process it would show, other entries by
			// the process that owns the directory being listed.
			proc *vp = (*pn)->pn_type == pfstype_procdir ? *p : dirp;
			if (vp == nullptr) {
				visible = pid == PFS_NOPID;
			} else {
				mtx_lock(&vp->p_mtx);
				// A process still being created can already be on the list, so its state is
				// tested, under its lock, before the visibility rules.
				visible = vp->p_state != PRS_NEW && pfs_visible_proc(td, *pn, vp);
				mtx_unlock(&vp->p_mtx);
			}
		}
		if (visible)
			return 0;
	}
}

int
pfs_readdir(void *v)
{
	auto *ap = static_cast<vop_readdir_args *>(v);
	vnode *vn = ap->a_vp;
	uio *uio = ap->a_uio;
	pfs_vncache_rec *pvd = pvd_of(vn);
	pfs_tree_node *pd = pvd->pvd_pn;
	pid_t pid = pvd->pvd_pid;
	thread *td = curthread;
	if (ap->a_ncookies != nullptr) {
		*ap->a_ncookies = 0;
		if (ap->a_cookies != nullptr)
			*ap->a_cookies = nullptr;
	}
	if (vn->v_type != VDIR)
		return ENOTDIR;
	proc *dirp;
	if (!pfs_visible_held(td, pd, pid, &dirp))
		return ENOENT;
	off_t offset = uio->uio_offset;
	int resid = uio->uio_resid;
	// An offset has to fall on a record boundary: with 32-byte records, 96 means entry 3 and 100
	// is refused. A buffer too small for one record is an error, since returning nothing would
	// look like the end of the directory.
	if (offset < 0 || offset % PFS_DELEN != 0 || (resid != 0 && resid < PFS_DELEN)) {
		pfs_rele(dirp);
		return EINVAL;
	}
	if (resid == 0) {
		pfs_rele(dirp);
		return 0;
	}
	pfs_fsinfo *pi = pd->pn_info;
	// Held over the whole walk, because p points into the process list between calls to
	// pfs_iterate.
	sx_slock(&allproc_lock);
	pfs_tree_node *pn = nullptr;
	proc *p = nullptr;
	// Offsets count visible entries, so the position is found by walking from the start again.
	// Running out here means the offset is at or past the end, and the caller gets zero bytes.
	for (off_t skip = offset / PFS_DELEN; skip > 0; skip--) {
		if (pfs_iterate(td, pid, dirp, pd, &pn, &p) == -1) {
			sx_sunlock(&allproc_lock);
			pfs_rele(dirp);
			return 0;
		}
	}
	// Records are copied out whole, so without M_ZERO the unused tail of each name would carry
	// stale kernel memory to the caller.
	auto *buf = static_cast<char *>(malloc(size_t(resid), M_IOV, M_WAITOK | M_ZERO));
	int used = 0;
	// Only whole records are produced: a request for 100 bytes gets at most three, or 96 bytes.
	while (resid - used >= PFS_DELEN && pfs_iterate(td, pid, dirp, pd, &pn, &p) != -1) {
		auto *ent = reinterpret_cast<pfs_dirent *>(buf + used);
		ent->d_reclen = uint16_t(PFS_DELEN);
		if (pn->pn_parent == nullptr)
			pn->pn_parent = pd;
		// Zero marks a node that has no file number yet.
		if (pn->pn_fileno == 0) {
			mtx_guard g(&pi->pi_mutex);
			pfs_fileno_alloc(pi, pn);
		}
		// The same node appears under each process, so the process id is mixed into the number to
		// tell the copies apart. A process directory entry uses the id of the process it shows
		// instead.
		if (pid != PFS_NOPID)
			ent->d_fileno = pn->pn_fileno * uint32_t(PFS_NOPID) + uint32_t(pid);
		else
			ent->d_fileno = pn->pn_fileno;
		if (pn->pn_type == pfstype_procdir) {
			ent->d_fileno = pn->pn_fileno * uint32_t(PFS_NOPID) + uint32_t(p->p_pid);
			ent->d_namlen = uint8_t(snprintf(ent->d_name, PFS_NAMELEN, "%d", p->p_pid));
		} else {
			strlcpy(ent->d_name, pn->pn_name, PFS_NAMELEN);
			ent->d_namlen = uint8_t(strlen(ent->d_name));
		}
		switch (pn->pn_type) {
		case pfstype_procdir:
		case pfstype_root:
		case pfstype_dir:
		case pfstype_this:
		case pfstype_parent:
			ent->d_type = DT_DIR;
			break;
		case pfstype_file:
			ent->d_type = DT_REG;
			break;
		case pfstype_symlink:
			ent->d_type = DT_LNK;
			break;
		default:
			panic("%s has unexpected node type: %d", pn->pn_name, pn->pn_type);
		}
		used += PFS_DELEN;
	}
	sx_sunlock(&allproc_lock);
	pfs_rele(dirp);
	// The copy waits until the lock and the hold are gone, because touching user memory can sleep.
	int error = uiomove(buf, used, uio);
	free(buf, M_IOV);
	return error;
}

int
pfs_readlink(void *v)
{
	auto *ap = static_cast<vop_readlink_args *>(v);
	vnode *vn = ap->a_vp;
	pfs_vncache_rec *pvd = pvd_of(vn);
	pfs_tree_node *pn = pvd->pvd_pn;
	thread *td = curthread;
	if (vn->v_type != VLNK)
		return EINVAL;
	if (pn->pn_func == nullptr)
		return EIO;
	proc *p = nullptr;
	if (pvd->pvd_pid != PFS_NOPID) {
		p = pfind(pvd->pvd_pid);
		if (p == nullptr)
			return EIO;
		// Tested under the process lock, so the hold below is never taken on a process that has
		// begun to exit.
		if (p->p_flag & P_WEXIT) {
			mtx_unlock(&p->p_mtx);
			return EIO;
		}
		pfs_hold(p);
		mtx_unlock(&p->p_mtx);
	}
	// The link text and its terminator share 1024 bytes; the handler gets no uio, as it only fills
	// the buffer.
	sbuf sb;
	if (sbuf_new(&sb, nullptr, 1024, 0) == nullptr) {
		pfs_rele(p);
		return ENOMEM;
	}
	int error = pn->pn_func(td, p, pn, &sb, nullptr);
	pfs_rele(p);
	if (error == 0) {
		sbuf_finish(&sb);
		error = uiomove_frombuf(sbuf_data(&sb), sbuf_len(&sb), ap->a_uio);
	}
	sbuf_delete(&sb);
	return error;
}

int
pfs_reclaim(void *v)
{
	auto *ap = static_cast<vop_reclaim_args *>(v);
	return pfs_vncache_free(ap->a_vp);
}

// Attributes are worked out anew by each pfs_getattr, so there is nothing to store a change in.
int
pfs_setattr(void *)
{
	return EOPNOTSUPP;
}

int
pfs_write(void *v)
{
	auto *ap = static_cast<vop_write_args *>(v);
	uio *uio = ap->a_uio;
	pfs_io io;
	if (int error = pfs_io_begin(ap->a_vp, PFS_WR, &io))
		return error;
	if (io.pn->pn_flags & PFS_RAWWR)
		return pfs_io_run(io, nullptr, uio);
	int error;
	sbuf sb;
	// Gathers the caller's data before the handler runs. On failure there is no buffer to delete,
	// so only the process is released and the reported error is passed on.
	if (sbuf_uionew(&sb, uio, &error) == nullptr)
		return pfs_io_end(io, error);
	error = pfs_io_run(io, &sb, uio);
	sbuf_delete(&sb);
	return error;
}

} // namespace

vnodeops pfs_vnodeops = [] {
	vnodeops o{};
	o.vop_default = &default_vnodeops;
	o.vop_access = pfs_access;
	o.vop_cachedlookup = pfs_lookup;
	o.vop_close = pfs_close;
	o.vop_create = vop_eopnotsupp;
	o.vop_getattr = pfs_getattr;
	o.vop_getextattr = pfs_getextattr;
	o.vop_ioctl = pfs_ioctl;
	o.vop_link = vop_eopnotsupp;
	// The generic lookup consults the name cache and calls vop_cachedlookup on a miss. A hit
	// bypasses pfs_lookup, which is one reason the other operations test visibility themselves.
	o.vop_lookup = vfs_cache_lookup;
	o.vop_mkdir = vop_eopnotsupp;
	o.vop_mknod = vop_eopnotsupp;
	o.vop_open = pfs_open;
	o.vop_read = pfs_read;
	o.vop_readdir = pfs_readdir;
	o.vop_readlink = pfs_readlink;
	o.vop_reclaim = pfs_reclaim;
	o.vop_remove = vop_eopnotsupp;
	o.vop_rename = vop_eopnotsupp;
	o.vop_rmdir = vop_eopnotsupp;
	o.vop_setattr = pfs_setattr;
	o.vop_symlink = vop_eopnotsupp;
	o.vop_write = pfs_write;
	return o;
}();

} // namespace kernel
