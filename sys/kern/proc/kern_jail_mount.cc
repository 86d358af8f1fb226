// What a jailed process sees of the mount list: which mounts it may see at
// all, and the mounted-on names it is shown, relative to its own root.

#include "sys/errno.h"
#include "sys/jail.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/systm.h"
#include "sys/ucred.h"
#include "sys/vnode.h"

namespace kernel {

namespace {

bool
holds_jail_root(const prison *pr, const mount *mp)
{
	return pr->pr_root != nullptr && pr->pr_root->v_mount == mp;
}

// The length of the jail path when `name` lies at or below it, else -1.
// "/jails/a" covers "/jails/a" and "/jails/a/usr" but not "/jails/ab".
int
below_jail_path(const prison *pr, const char *name)
{
	size_t len = strlen(pr->pr_path);
	if (strncmp(name, pr->pr_path, len) != 0)
		return -1;
	if (name[len] != '\0' && name[len] != '/')
		return -1;
	return int(len);
}

bool
jail_path_is_root(const prison *pr)
{
	return pr->pr_path[0] == '/' && pr->pr_path[1] == '\0';
}

} // namespace

int
prison_canseemount(ucred *cred, mount *mp)
{
	if (!jailed(cred) || jail_enforce_statfs == 0)
		return 0;
	prison *pr = cred->cr_prison;
	if (holds_jail_root(pr, mp))
		return 0;
	if (jail_enforce_statfs == 2)
		return ENOENT;
	if (jail_path_is_root(pr))
		return 0;
	return below_jail_path(pr, mp->mnt_stat.f_mntonname) >= 0 ? 0 : ENOENT;
}

void
prison_enforce_statfs(ucred *cred, mount *mp, struct statfs *sp)
{
	if (!jailed(cred) || jail_enforce_statfs == 0)
		return;
	prison *pr = cred->cr_prison;
	// The name may be the very field being rewritten: take a copy first.
	char name[MNAMELEN];
	strlcpy(name, mp->mnt_stat.f_mntonname, sizeof(name));
	bool visible = prison_canseemount(cred, mp) == 0;
	memset(sp->f_mntonname, 0, sizeof(sp->f_mntonname));
	if (!visible) {
		strlcpy(sp->f_mntonname, "[restricted]", sizeof(sp->f_mntonname));
		return;
	}
	if (holds_jail_root(pr, mp)) {
		strlcpy(sp->f_mntonname, "/", sizeof(sp->f_mntonname));
		return;
	}
	const char *rest = name;
	if (!jail_path_is_root(pr)) {
		int len = below_jail_path(pr, name);
		if (len > 0)
			rest = name + len;
	}
	strlcpy(sp->f_mntonname, *rest == '\0' ? "/" : rest, sizeof(sp->f_mntonname));
}

} // namespace kernel
