// Privilege checks, as far as kernel callers need them: there are no user
// credentials yet, so every request comes from the kernel.

#include "sys/errno.h"
#include "sys/priv.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

int
suser_cred(thread *, int)
{
	return 0;
}

int
securelevel_gt(thread *, int level)
{
	return securelevel > level ? EPERM : 0;
}

int
securelevel_ge(thread *, int level)
{
	return securelevel >= level ? EPERM : 0;
}

SYSCTL_NODE(_security, OID_AUTO, wlt, CTLFLAG_RW, nullptr, "Security policy");

} // namespace kernel
