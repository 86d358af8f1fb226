#pragma once
// A path looked up as a system call of the thread would, the path in
// system space.

#include "sys/namei.h"

namespace kernel {

// The vnode of path, referenced (and locked when flags ask LOCKLEAF), in
// *vpp; null there and the error when the lookup fails.
inline int
kernel_lookup(const char *path, u_long flags, thread *td, vnode **vpp)
{
	nameidata nd;
	NDINIT(&nd, LOOKUP, flags, UIO_SYSSPACE, path, td);
	const int error = namei(&nd);
	*vpp = error == 0 ? nd.ni_vp : nullptr;
	if (error == 0)
		NDFREE(&nd, NDF_ONLY_PNBUF);
	return error;
}

} // namespace kernel
