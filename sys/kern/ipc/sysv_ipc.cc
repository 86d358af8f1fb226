// System V IPC: the permission check shared by message queues, semaphores
// and shared memory.

#include "sys/ipc.h"

#include "sys/errno.h"
#include "sys/jail.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/ucred.h"

namespace kernel {

// Decides access to System V IPC objects by owner, group and other mode bits, with suser as the
// fallback, and prepares the permission record of new ones.
int
ipcperm(thread *td, ipc_perm *perm, int mode)
{
	ucred *cred = td->td_ucred;
	bool owner = cred->cr_uid == perm->cuid || cred->cr_uid == perm->uid;
	if ((mode & IPC_M) != 0) {
		if (owner)
			return 0;
		if (int error = suser(td))
			return error;
	}
	if (!owner) {
		// Moves the request to the class that applies: 0400 becomes 0040 for a group member and
		// 0004 for anyone else.
		mode >>= 3;
		if (!groupmember(perm->gid, cred) && !groupmember(perm->cgid, cred))
			mode >>= 3;
	}
	mode &= 0777;
	if ((perm->mode & mode) == mode)
		return 0;
	return suser(td) != 0 ? EACCES : 0;
}

int
ipc_jail_check(thread *td)
{
	return jailed(td->td_ucred) && !jail_sysvipc_allowed ? ENOSYS : 0;
}

// Must pass before ipc_perm_create, which narrows both ids to 16 bits and would cut off larger
// ones.
int
ipc_perm_fits(ucred *cred)
{
	constexpr uint32_t IPC_ID_MAX = 0xffff;
	if (cred->cr_uid > IPC_ID_MAX || cred->cr_groups[0] > IPC_ID_MAX)
		return EOVERFLOW;
	return 0;
}

void
ipc_perm_create(ipc_perm *perm, ucred *cred, key_t key, int mode)
{
	perm->key = key;
	perm->cuid = perm->uid = uint16_t(cred->cr_uid);
	perm->cgid = perm->gid = uint16_t(cred->cr_groups[0]);
	perm->mode = uint16_t(mode);
	// Advances on each reuse of a slot, wrapping from 0x7fff to 0, so identifiers of the previous
	// object stop matching.
	perm->seq = uint16_t((perm->seq + 1) & 0x7fff);
}

} // namespace kernel
