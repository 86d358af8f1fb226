// Core dumps, the signal side: the sysctls, the core-file name with its
// numbered slots, and the opening of the file the ABI's writer fills.

#include "sys/coredump.h"
#include "sys/errno.h"
#include "sys/event.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/sysctl.h"
#include "sys/sysent.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/ucred.h"
#include "sys/uio.h"
#include "sys/vnode.h"

namespace kernel {

extern char hostname[256];

int do_coredump = 1;
int sugid_coredump = 1;
int nodump_coredump = 1;
int compress_user_cores = 1;
int sugid_core_uid;
int sugid_core_gid;
int kern_logsigexit = 1;
int num_cores = 5;
char corefilename[MAXCOREFILENAME + 1] = "%N.core.%I";

SYSCTL_INT(_kern, OID_AUTO, coredump, CTLFLAG_RW, &do_coredump, 0, "Enable/Disable coredumps");
SYSCTL_INT(_kern, OID_AUTO, sugid_coredump, CTLFLAG_RW, &sugid_coredump, 0,
    "Enable coredumping set user/group ID processes");
SYSCTL_INT(_kern, OID_AUTO, nodump_coredump, CTLFLAG_RW, &nodump_coredump, 0,
    "Enable setting the NODUMP flag on coredump files");
SYSCTL_INT(_kern, OID_AUTO, compress_user_cores, CTLFLAG_RW, &compress_user_cores, 0,
    "Compress user process cores");
SYSCTL_INT(_kern, OID_AUTO, sugid_core_uid, CTLFLAG_RW, &sugid_core_uid, 0,
    "Owner of the core files of set user/group ID processes");
SYSCTL_INT(_kern, OID_AUTO, sugid_core_gid, CTLFLAG_RW, &sugid_core_gid, 0,
    "Group of the core files of set user/group ID processes");
SYSCTL_STRING(_kern, OID_AUTO, corefile, CTLFLAG_RW, corefilename, sizeof(corefilename),
    "process corefile name format string");
SYSCTL_INT(_kern, 34, logsigexit, CTLFLAG_RW, &kern_logsigexit, 0,
    "Log processes quitting on abnormal signals to syslog(3)");

int
sysctl_debug_num_cores_check(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int n = num_cores;
	int error = sysctl_handle_int(oidp, &n, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	num_cores = n < 0 ? 0 : n > MAX_NUM_CORES ? MAX_NUM_CORES : n;
	return 0;
}
SYSCTL_PROC(_debug, OID_AUTO, ncores, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_debug_num_cores_check, "I", "");

namespace {

// Opens path for writing with flags, mode 0660: 0 and the locked vnode.
int
open_core(const char *path, int flags, thread *td, vnode **vpp)
{
	nameidata nd;
	NDINIT(&nd, LOOKUP, NOFOLLOW, UIO_SYSSPACE, path, td);
	int fl = flags;
	int error = vn_open(&nd, &fl, 0660, -1);
	if (error != 0)
		return error;
	NDFREE(&nd, NDF_ONLY_PNBUF);
	*vpp = nd.ni_vp;
	return 0;
}

// Appends s to the name; false when it does not fit beside the suffix.
bool
put(char *name, size_t &n, size_t room, const char *s)
{
	size_t len = strlen(s);
	if (n + len > room)
		return false;
	memcpy(name + n, s, len);
	n += len;
	return true;
}

} // namespace

char *
expand_name(const char *name, uid_t uid, thread *td)
{
	proc *p = td->td_proc;
	auto *temp = static_cast<char *>(malloc(MAXPATHLEN, M_TEMP, M_NOWAIT | M_ZERO));
	if (temp == nullptr)
		return nullptr;
	const char *suffix = compress_user_cores ? ".gz" : "";
	// The name, the suffix and the terminator fit in the buffer.
	const size_t room = MAXPATHLEN - 1 - strlen(suffix);
	const char *format = corefilename;
	size_t n = 0;
	long indexpos = -1;
	bool fits = true;
	for (size_t i = 0; format[i] != '\0' && fits; i++) {
		if (format[i] != '%') {
			char c[2] = {format[i], '\0'};
			fits = put(temp, n, room, c);
			continue;
		}
		char num[24];
		switch (format[++i]) {
		case '%':
			fits = put(temp, n, room, "%");
			break;
		case 'H':
			fits = put(temp, n, room, hostname);
			break;
		case 'I':
			indexpos = long(n);
			fits = put(temp, n, room, "0");
			break;
		case 'N':
			fits = put(temp, n, room, name);
			break;
		case 'P':
			snprintf(num, sizeof(num), "%u", u_int(p->p_pid));
			fits = put(temp, n, room, num);
			break;
		case 'U':
			snprintf(num, sizeof(num), "%u", u_int(uid));
			fits = put(temp, n, room, num);
			break;
		case '\0':
			i--;	// a trailing '%' ends the format
			// FALLTHROUGH
		default:
			kern_log(LOG_ERR, "Unknown format character %c in `%s'\n", format[i], format);
			break;
		}
	}
	if (!fits) {
		kern_log(LOG_ERR, "pid %ld (%s), uid (%lu): corename is too long\n", long(p->p_pid),
		    name, u_long(uid));
		free(temp, M_TEMP);
		return nullptr;
	}
	memcpy(temp + n, suffix, strlen(suffix) + 1);
	if (indexpos < 0)
		return temp;
	// The first free numbered slot; when all exist, the last one again.
	int ncores = num_cores;
	for (int i = 0; i < ncores; i++) {
		temp[indexpos] = char('0' + i);
		vnode *vp;
		int error = open_core(temp, FWRITE | O_CREAT | O_EXCL | O_NOFOLLOW, td, &vp);
		if (error == EEXIST)
			continue;
		if (error != 0) {
			kern_log(LOG_ERR,
			    "pid %d (%s), uid (%u):  Path `%s' failed on initial open test, error = %d\n",
			    p->p_pid, name, u_int(uid), temp, error);
			free(temp, M_TEMP);
			return nullptr;
		}
		(void)VOP_UNLOCK(vp, 0, td);
		error = vn_close(vp, FWRITE, td->td_ucred, td);
		if (error != 0) {
			kern_log(LOG_ERR,
			    "pid %d (%s), uid (%u):  Path `%s' failed on close after initial open test, "
			    "error = %d\n", p->p_pid, name, u_int(uid), temp, error);
			free(temp, M_TEMP);
			return nullptr;
		}
		return temp;
	}
	temp[indexpos] = char('0' + (ncores > 0 ? ncores - 1 : 0));
	return temp;
}

int
coredump(thread *td)
{
	proc *p = td->td_proc;
	ucred *cred = td->td_ucred;
	if (p->p_klist != nullptr)
		knote(p->p_klist, long(NOTE_COREDUMP), 1);
	if (do_coredump == 0 || ((p->p_flag & P_SUGID) && sugid_coredump == 0)) {
		mtx_unlock(&p->p_mtx);
		return EFAULT;
	}
	mtx_unlock(&p->p_mtx);
	rlim_t limit = lim_cur(p, RLIMIT_CORE);
	if (limit == 0)
		return EFBIG;
	mtx_lock(&Giant);
	vnode *vp;
	int error;
	mount *mp;
	bool locked;
	struct flock lf{};
	for (;;) {
		char *name = expand_name(p->p_comm, cred != nullptr ? cred->cr_uid : 0, td);
		if (name == nullptr) {
			mtx_unlock(&Giant);
			return EINVAL;
		}
		error = open_core(name, FWRITE | O_CREAT | O_NOFOLLOW, td, &vp);
		free(name, M_TEMP);
		if (error != 0) {
			mtx_unlock(&Giant);
			return error;
		}
		// Only a regular file with one link is ever written.
		vattr va;
		if (vp->v_type != VREG || VOP_GETATTR(vp, &va, cred, td) != 0 || va.va_nlink != 1) {
			(void)VOP_UNLOCK(vp, 0, td);
			(void)vn_close(vp, FWRITE, cred, td);
			mtx_unlock(&Giant);
			return EFAULT;
		}
		(void)VOP_UNLOCK(vp, 0, td);
		lf.l_whence = SEEK_SET;
		lf.l_start = 0;
		lf.l_len = 0;
		lf.l_type = F_WRLCK;
		locked = VOP_ADVLOCK(vp, p, F_SETLK, &lf, F_FLOCK) == 0;
		if (vn_start_write(vp, &mp, V_NOWAIT) == 0)
			break;
		if (locked) {
			lf.l_type = F_UNLCK;
			(void)VOP_ADVLOCK(vp, p, F_UNLCK, &lf, F_FLOCK);
		}
		if ((error = vn_close(vp, FWRITE, cred, td)) != 0 ||
		    (error = vn_start_write(nullptr, &mp, V_XSLEEP | PCATCH_SUSP)) != 0) {
			mtx_unlock(&Giant);
			return error;
		}
	}

	vattr va;
	vattr_null(&va);
	va.va_size = 0;
	if (nodump_coredump)
		va.va_flags = UF_NODUMP;
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	(void)VOP_SETATTR(vp, &va, cred, td);
	if (p->p_flag & P_SUGID) {
		// The owner change is the system's, not the dumping user's.
		ucred *root = crget();
		root->cr_ngroups = 1;
		vattr_null(&va);
		va.va_uid = uid_t(sugid_core_uid);
		va.va_gid = gid_t(sugid_core_gid);
		(void)VOP_SETATTR(vp, &va, root, td);
		crfree(root);
	}
	(void)VOP_UNLOCK(vp, 0, td);
	mtx_lock(&p->p_mtx);
	p->p_acflag |= ACORE;
	mtx_unlock(&p->p_mtx);
	error = p->p_sysent != nullptr && p->p_sysent->sv_coredump != nullptr ?
	    p->p_sysent->sv_coredump(td, vp, off_t(limit)) : ENOSYS;
	if (locked) {
		lf.l_type = F_UNLCK;
		(void)VOP_ADVLOCK(vp, p, F_UNLCK, &lf, F_FLOCK);
	}
	vn_finished_write(mp);
	int error1 = vn_close(vp, FWRITE, cred, td);
	mtx_unlock(&Giant);
	return error != 0 ? error : error1;
}

} // namespace kernel
