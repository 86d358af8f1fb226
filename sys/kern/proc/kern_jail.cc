// Jails: the list of jails, jail(2) and jail_attach(2), the checks other
// subsystems make on jailed credentials and the "security.jail" settings.

#include "sys/errno.h"
#include "sys/jail.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/socket.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/taskqueue.h"
#include "sys/uaccess.h"
#include "sys/ucred.h"

namespace kernel {

// Keeps the list of jails and answers what a jailed credential may do. jail() fills a prison
// record, links it into allprison under a new ID and then calls jail_attach(), which gives the
// process a copied credential whose cr_prison points at the record and holds a reference. When the
// last reference goes, prison_free() unlinks the record and passes it to prison_complete(),
// through a task queue once one exists. The checks read the address, host name or settings through
// cr_prison. Where both locks are needed, allprison_mtx is taken before a record's pr_mtx.
MALLOC_DEFINE(M_PRISON, "prison", "prison structures");

int jail_set_hostname_allowed = 1;
int jail_socket_unixiproute_only = 1;
int jail_sysvipc_allowed = 0;
// 0 hides nothing, 2 shows a jail only the mount that holds its root, and other values add the
// mounts at or below the jail's path.
int jail_enforce_statfs = 2;
int jail_allow_raw_sockets = 0;
int jail_chflags_allowed = 0;

extern char hostname[256];

// Guards allprison, prisoncount and lastprid, which change together.
mtx allprison_mtx;
list_head<prison, &prison::pr_list> allprison;
int prisoncount;
int lastprid;
// The three hooks stay null until the file-system side sets them, so callers test them first. This
// one returns the vnode unlocked, with a reference that the jail then owns.
int (*jail_lookup_root)(thread *td, const char *path, vnode **vpp);
// Releases a jail's root vnode; set together with jail_lookup_root.
void (*jail_release_root)(vnode *vp);
int (*jail_enter_root)(thread *td, vnode *vp);

void
init_prison(void *)
{
	// A second call must do nothing: it would reinitialise the mutex and empty a list already in
	// use.
	static bool done;
	if (done)
		return;
	done = true;
	mtx_init(&allprison_mtx, "allprison", nullptr, MTX_DEF);
	allprison.init();
}
SYSINIT(prison, SI_SUB_INTRINSIC, SI_ORDER_ANY, init_prison, nullptr);

// The caller holds allprison_mtx. A jail that is found comes back with its pr_mtx locked, for the
// caller to unlock; on null nothing is locked.
prison *
prison_find(int prid)
{
	for (prison *pr = allprison.first(); pr != nullptr; pr = allprison.next(pr)) {
		if (pr->pr_id == prid) {
			mtx_lock(&pr->pr_mtx);
			return pr;
		}
	}
	return nullptr;
}

// The record must already be kept alive by another reference, as the mutex taken here lies inside
// it.
void
prison_hold(prison *pr)
{
	mtx_lock(&pr->pr_mtx);
	pr->pr_ref++;
	mtx_unlock(&pr->pr_mtx);
}

// Runs later in a thread that may sleep: the vnode release may.
static void
prison_complete(void *context, int)
{
	// No lock is needed: the count is zero and the record has left the list, so no lookup can
	// reach it.
	auto *pr = static_cast<prison *>(context);
	if (pr->pr_root != nullptr && jail_release_root != nullptr)
		jail_release_root(pr->pr_root);
	mtx_destroy(&pr->pr_mtx);
	if (pr->pr_linux != nullptr)
		free(pr->pr_linux, M_PRISON);
	free(pr, M_PRISON);
}

void
prison_free(prison *pr)
{
	// Both locks are held over the decrement and the unlinking. Otherwise jail_attach() could find
	// the record by ID and take a reference after the count had reached zero.
	mtx_lock(&allprison_mtx);
	mtx_lock(&pr->pr_mtx);
	if (--pr->pr_ref > 0) {
		mtx_unlock(&pr->pr_mtx);
		mtx_unlock(&allprison_mtx);
		return;
	}
	list_head<prison, &prison::pr_list>::remove(pr);
	mtx_unlock(&pr->pr_mtx);
	prisoncount--;
	mtx_unlock(&allprison_mtx);
	// The task is part of the record, so queueing the release needs no allocation here.
	TASK_INIT(&pr->pr_task, 0, prison_complete, pr);
	// Before the thread queue exists the release runs here.
	if (taskqueue_thread != nullptr)
		(void)taskqueue_enqueue(taskqueue_thread, &pr->pr_task);
	else
		prison_complete(pr, 0);
}

// The address is in host byte order. The credential must be jailed, since cr_prison is not tested.
uint32_t
prison_getip(ucred *cred)
{
	return cred->cr_prison->pr_ip;
}

// A nonzero flag means the caller keeps addresses in host order, zero in network order. Loopback,
// 0x7f000001 in host order, becomes 0x0100007f with flag 0.
static uint32_t
in_order(uint32_t host, int flag)
{
	return flag ? host : __builtin_bswap32(host);
}

// Checks a local address and returns 1 if the jail may not use it. The wildcard and loopback are
// not refused but replaced by the jail's own address, written back in the caller's byte order.
int
prison_ip(ucred *cred, int flag, uint32_t *ip)
{
	if (!jailed(cred))
		return 0;
	uint32_t tmp = flag ? *ip : __builtin_bswap32(*ip);
	uint32_t jip = cred->cr_prison->pr_ip;
	if (tmp == 0 || tmp == 0x7f000001) {
		*ip = in_order(jip, flag);
		return 0;
	}
	return tmp != jip ? 1 : 0;
}

// For the far end only loopback is redirected to the jail's address; other addresses pass
// unchanged and nothing is refused.
void
prison_remote_ip(ucred *cred, int flag, uint32_t *ip)
{
	if (!jailed(cred))
		return;
	uint32_t tmp = flag ? *ip : __builtin_bswap32(*ip);
	if (tmp == 0x7f000001)
		*ip = in_order(cred->cr_prison->pr_ip, flag);
}

// Nonzero means the address is not for this jail. Family 2 is AF_INET and needs a jailed
// credential; for other families the setting alone decides.
int
prison_if(ucred *cred, sockaddr *sa)
{
	if (sa->sa_family == 2) {
		// sin_addr follows the family and the port, in network order.
		uint32_t a;
		bcopy(reinterpret_cast<const char *>(sa) + 4, &a, sizeof(a));
		return __builtin_bswap32(a) != cred->cr_prison->pr_ip;
	}
	return jail_socket_unixiproute_only != 0;
}

int
prison_check(ucred *cred1, ucred *cred2)
{
	// An unjailed cred1 passes, a jailed one only towards its own jail. ESRCH makes outside
	// processes look as if they did not exist.
	if (jailed(cred1) && (!jailed(cred2) || cred2->cr_prison != cred1->cr_prison))
		return ESRCH;
	return 0;
}

// The privileges a jailed process keeps.
static bool
jail_allows(int priv)
{
	switch (priv) {
	case 5: case 42: case 43: case 44: case 180: case 200: case 230: case 231: case 242:
	case 321: case 327: case 337: case 338: case 590: case 598:
		return true;
	case PRIV_VFS_SYSFLAGS:
		return jail_chflags_allowed != 0;
	case PRIV_NETINET_RAW:
		return jail_allow_raw_sockets != 0;
	default:
		// The bounds are inclusive, so 82 is kept. The cases above match first, so a setting of 0
		// refuses its privilege whatever these ranges hold.
		return (priv >= 50 && priv <= 60) || (priv >= 80 && priv <= 82) ||
		    (priv >= 160 && priv <= 162) || (priv >= 170 && priv <= 174) ||
		    (priv >= 271 && priv <= 275) || (priv >= 310 && priv <= 319);
	}
}

int
prison_priv_check(ucred *cred, int priv)
{
	if (!jailed(cred))
		return 0;
	return jail_allows(priv) ? 0 : EPERM;
}

void
getcredhostname(ucred *cred, char *buf, size_t size)
{
	// A null credential gets the system's name. A name longer than the buffer is cut and still
	// terminated.
	if (cred != nullptr && jailed(cred)) {
		mtx_lock(&cred->cr_prison->pr_mtx);
		strlcpy(buf, cred->cr_prison->pr_host, size);
		mtx_unlock(&cred->cr_prison->pr_mtx);
	} else {
		strlcpy(buf, hostname, size);
	}
}

int
jail_attach(thread *td, jail_attach_args *uap)
{
	if (int error = priv_check(td, PRIV_JAIL_ATTACH))
		return error;
	mtx_lock(&allprison_mtx);
	prison *pr = prison_find(uap->jid);
	if (pr == nullptr) {
		mtx_unlock(&allprison_mtx);
		return EINVAL;
	}
	// prison_find() left pr_mtx locked, so prison_hold() would lock it twice. The reference keeps
	// the record alive while the directories change without locks.
	pr->pr_ref++;
	mtx_unlock(&pr->pr_mtx);
	mtx_unlock(&allprison_mtx);
	// The current and root directories move with the file-system layer.
	if (pr->pr_root != nullptr && jail_enter_root != nullptr) {
		if (int error = jail_enter_root(td, pr->pr_root)) {
			prison_free(pr);
			return error;
		}
	}
	proc *p = td->td_proc;
	ucred *newcred = crget();
	// The copy and the switch share one hold of p_mtx, so a credential change by another thread
	// cannot be lost between them.
	mtx_lock(&p->p_mtx);
	ucred *oldcred = p->p_ucred;
	setsugid(p);
	crcopy(newcred, oldcred);
	newcred->cr_prison = pr;	// the reference taken above passes to it
	p->p_ucred = newcred;
	mtx_unlock(&p->p_mtx);
	crfree(oldcred);
	return 0;
}

// The next free ID after lastprid, wrapping before JAIL_MAX; 0 when all
// are taken. allprison_mtx is held.
static int
jail_next_id()
{
	int id = lastprid + 1 >= JAIL_MAX ? 1 : lastprid + 1;
	for (prison *t = allprison.first(); t != nullptr;) {
		if (t->pr_id != id) {
			t = allprison.next(t);
			continue;
		}
		if (++id >= JAIL_MAX)
			return 0;
		// The list is not sorted by ID, so a new candidate is checked from the start. With 5, 4, 3
		// listed and lastprid 3, the candidate goes from 4 to 5 to 6.
		t = allprison.first();
	}
	return id;
}

int
jail(thread *td, jail_args *uap)
{
	jail_req j;
	if (int error = copyin(uap->jail, &j, sizeof(j)))
		return error;
	if (j.version != 0)
		return EINVAL;
	// Zeroed memory leaves pr_root null, which the error path relies on when the lookup never ran.
	auto *pr = static_cast<prison *>(malloc(sizeof(prison), M_PRISON, M_WAITOK | M_ZERO));
	mtx_init(&pr->pr_mtx, "jail mutex", nullptr, MTX_DEF);
	pr->pr_ref = 1;
	int error = copyinstr(user_ptr<const void>::from_raw(j.path), pr->pr_path,
	    sizeof(pr->pr_path), nullptr);
	if (error == 0 && jail_lookup_root != nullptr)
		error = jail_lookup_root(td, pr->pr_path, &pr->pr_root);
	if (error == 0)
		error = copyinstr(user_ptr<const void>::from_raw(j.hostname), pr->pr_host,
		    sizeof(pr->pr_host), nullptr);
	if (error == 0) {
		pr->pr_ip = j.ip_number;
		pr->pr_linux = nullptr;
		pr->pr_securelevel = securelevel;
		mtx_lock(&allprison_mtx);
		int id = jail_next_id();
		if (id == 0) {
			mtx_unlock(&allprison_mtx);
			error = EAGAIN;
		} else {
			// The ID is chosen and linked under one hold of the mutex, so two new jails cannot get
			// the same one.
			pr->pr_id = lastprid = id;
			allprison.insert_head(pr);
			prisoncount++;
			mtx_unlock(&allprison_mtx);
			jail_attach_args ja = {id};
			error = jail_attach(td, &ja);
			if (error) {
				mtx_lock(&allprison_mtx);
				list_head<prison, &prison::pr_list>::remove(pr);
				prisoncount--;
				mtx_unlock(&allprison_mtx);
			} else {
				mtx_lock(&pr->pr_mtx);
				// The creator's reference ends here: the count went from 1 to 2 in jail_attach()
				// and returns to 1, held by the new credential.
				pr->pr_ref--;
				mtx_unlock(&pr->pr_mtx);
				td->td_retval[0] = id;
				return 0;
			}
		}
	}
	if (pr->pr_root != nullptr && jail_release_root != nullptr)
		jail_release_root(pr->pr_root);
	mtx_destroy(&pr->pr_mtx);
	free(pr, M_PRISON);
	return error;
}

static int
sysctl_jail_list(sysctl_oid *, void *, int, sysctl_req *req)
{
	// A jailed reader gets an empty list and no error.
	if (req->td != nullptr && req->td->td_ucred != nullptr && jailed(req->td->td_ucred))
		return 0;
	// The allocation may sleep and so happens unlocked. If the number of jails changed meanwhile,
	// the buffer no longer fits and the round starts again.
	for (;;) {
		mtx_lock(&allprison_mtx);
		int count = prisoncount;
		mtx_unlock(&allprison_mtx);
		if (count == 0)
			return 0;
		// Zeroing keeps old kernel memory out of the bytes behind the strings, since whole records
		// are copied out.
		auto *xp = static_cast<xprison *>(malloc(sizeof(xprison) * count, M_TEMP,
		    M_WAITOK | M_ZERO));
		mtx_lock(&allprison_mtx);
		if (count != prisoncount) {
			mtx_unlock(&allprison_mtx);
			free(xp, M_TEMP);
			continue;
		}
		int i = 0;
		for (prison *pr = allprison.first(); pr != nullptr; pr = allprison.next(pr), i++) {
			mtx_lock(&pr->pr_mtx);
			xp[i].pr_version = XPRISON_VERSION;
			xp[i].pr_id = pr->pr_id;
			strlcpy(xp[i].pr_path, pr->pr_path, sizeof(xp[i].pr_path));
			strlcpy(xp[i].pr_host, pr->pr_host, sizeof(xp[i].pr_host));
			xp[i].pr_ip = pr->pr_ip;
			mtx_unlock(&pr->pr_mtx);
		}
		mtx_unlock(&allprison_mtx);
		int error = SYSCTL_OUT(req, xp, sizeof(xprison) * count);
		free(xp, M_TEMP);
		return error;
	}
}

static int
sysctl_jail_jailed(sysctl_oid *, void *, int, sysctl_req *req)
{
	// A request without a thread or credential counts as not jailed.
	int injail = req->td != nullptr && req->td->td_ucred != nullptr &&
	    jailed(req->td->td_ucred);
	return SYSCTL_OUT(req, &injail, sizeof(injail));
}

} // namespace kernel

using namespace kernel;

// The integer settings below write straight to the variables above, so a change applies from the
// next check that reads them.
SYSCTL_NODE(_security, OID_AUTO, jail, CTLFLAG_RW, nullptr, "Jail rules");
SYSCTL_INT(_security_jail, OID_AUTO, set_hostname_allowed, CTLFLAG_RW,
    &jail_set_hostname_allowed, 0, "Processes in jail can set their hostnames");
SYSCTL_INT(_security_jail, OID_AUTO, socket_unixiproute_only, CTLFLAG_RW,
    &jail_socket_unixiproute_only, 0,
    "Processes in jail are limited to creating UNIX/IPv4/route sockets only");
SYSCTL_INT(_security_jail, OID_AUTO, sysvipc_allowed, CTLFLAG_RW, &jail_sysvipc_allowed, 0,
    "Processes in jail can use System V IPC primitives");
SYSCTL_INT(_security_jail, OID_AUTO, enforce_statfs, CTLFLAG_RW, &jail_enforce_statfs, 0,
    "Processes in jail cannot see all mounted file systems");
SYSCTL_INT(_security_jail, OID_AUTO, allow_raw_sockets, CTLFLAG_RW, &jail_allow_raw_sockets,
    0, "Prison root can create raw sockets");
SYSCTL_INT(_security_jail, OID_AUTO, chflags_allowed, CTLFLAG_RW, &jail_chflags_allowed, 0,
    "Processes in jail can alter system file flags");
SYSCTL_PROC(_security_jail, OID_AUTO, list, CTLTYPE_STRUCT | CTLFLAG_RD, nullptr, 0,
    sysctl_jail_list, "S", "List of active jails");
SYSCTL_PROC(_security_jail, OID_AUTO, jailed, CTLTYPE_INT | CTLFLAG_RD, nullptr, 0,
    sysctl_jail_jailed, "I", "Process in jail?");
