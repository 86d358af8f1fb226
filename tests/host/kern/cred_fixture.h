#pragma once
// A credential of one user (its only group its own), as a socket test's
// owner or caller; crfree releases it.

#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/ucred.h"

namespace kernel {

inline ucred *
make_cred(uid_t uid)
{
	ucred *cr = crget();
	cr->cr_uid = cr->cr_ruid = cr->cr_svuid = uid;
	cr->cr_ngroups = 1;
	cr->cr_uidinfo = uifind(uid);
	cr->cr_ruidinfo = uifind(uid);
	return cr;
}

} // namespace kernel
