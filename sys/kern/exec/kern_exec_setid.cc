// The identity a new image runs with: set-user-ID and set-group-ID files
// change the effective ids (and the saved ones with them) unless the file
// system is mounted nosuid or a debugger watches the process; an ordinary
// image keeps the ids but saves the effective ones.

#include "sys/errno.h"
#include "sys/filedesc.h"
#include "sys/imgact.h"
#include "sys/ktrace.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/ucred.h"
#include "sys/vnode.h"

namespace kernel {

bool
exec_wants_setid(const ucred *cred, u_int mode, uid_t file_uid, gid_t file_gid,
    uint64_t mnt_flag, int p_flag)
{
	bool suid = (mode & EXEC_MODE_SETUID) != 0 && cred->cr_uid != file_uid;
	bool sgid = (mode & EXEC_MODE_SETGID) != 0 && cred->cr_groups[0] != file_gid;
	return (suid || sgid) && (mnt_flag & MNT_NOSUID) == 0 && (p_flag & P_TRACED) == 0;
}

void
exec_setid_apply(ucred *newcred, u_int mode, uidinfo *file_uip, gid_t file_gid)
{
	if (mode & EXEC_MODE_SETUID)
		change_euid(newcred, file_uip);
	if (mode & EXEC_MODE_SETGID)
		change_egid(newcred, file_gid);
	change_svuid(newcred, newcred->cr_uid);
	change_svgid(newcred, newcred->cr_groups[0]);
}

int
exec_setid(thread *td, exec_image *imgp, exec_setid_state *st)
{
	proc *p = td->td_proc;
	ucred *oldcred = p->p_ucred;
	vattr *va = imgp->attr;
	bool setid = va != nullptr && imgp->vp != nullptr &&
	    exec_wants_setid(oldcred, va->va_mode, va->va_uid, va->va_gid,
		imgp->vp->v_mount != nullptr ? imgp->vp->v_mount->mnt_flag : 0, p->p_flag);
	if (setid) {
		setsugid(p);
		(void)ktrace_setid_exec(p, oldcred, &st->tracevp, &st->tracecred);
		mtx_unlock(&p->p_mtx);
		// A set-id image never starts with its standard descriptors
		// closed, where its own opens would land on them.
		int error = setugidsafety(td);
		if (error == 0)
			error = fdcheckstd(td);
		mtx_lock(&p->p_mtx);
		if (error != 0)
			return error;
		oldcred = p->p_ucred;
		crcopy(st->newcred, oldcred);
		exec_setid_apply(st->newcred, va->va_mode, st->file_uip, va->va_gid);
	} else {
		if (oldcred->cr_uid == oldcred->cr_ruid && oldcred->cr_groups[0] == oldcred->cr_rgid)
			p->p_flag &= ~P_SUGID;
		if (oldcred->cr_svuid == oldcred->cr_uid && oldcred->cr_svgid == oldcred->cr_groups[0])
			return 0;
		crcopy(st->newcred, oldcred);
		change_svuid(st->newcred, st->newcred->cr_uid);
		change_svgid(st->newcred, st->newcred->cr_groups[0]);
	}
	p->p_ucred = st->newcred;
	st->newcred = oldcred;	// released by exec_setid_release
	return 0;
}

void
exec_setid_release(exec_setid_state *st)
{
	if (st->newcred != nullptr)
		crfree(st->newcred);
	if (st->file_uip != nullptr)
		uifree(st->file_uip);
	if (st->tracevp != nullptr || st->tracecred != nullptr)
		ktrace_release_detached(st->tracevp, st->tracecred);
	*st = exec_setid_state{};
}

} // namespace kernel
