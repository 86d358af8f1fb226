// The quota answers of UFS: this system keeps no disk quotas. No quota
// file is opened and no quota record exists, so the two record slots of
// every inode stay empty and nothing is ever limited for quota reasons.

#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/sysctl.h"
#include "ufs/ufs/ufs_extern.h"

namespace kernel {

MALLOC_DEFINE(M_DQUOT, "UFS quota", "UFS quota entries");

namespace {
int unprivileged_get_quota;
} // namespace

SYSCTL_DECL(_security_wlt);
SYSCTL_INT(_security_wlt, OID_AUTO, unprivileged_get_quota, CTLFLAG_RW, &unprivileged_get_quota,
    0, "Unprivileged processes may retrieve quotas for other uids and gids");

int
ufs_quotactl(mount *, int, uid_t, void *, thread *)
{
	return EOPNOTSUPP;
}

int
chkdq(inode *, int64_t, ucred *, int)
{
	return 0;
}

int
chkiq(inode *, int, ucred *, int)
{
	return 0;
}

} // namespace kernel
