#pragma once
// Credentials: who a thread acts for. Reference-counted; a shared
// credential is never changed, a changed one is a fresh copy (crdup).

#include "sys/types.h"

namespace kernel {

constexpr int NGROUPS = 16;

struct ucred {
	u_int cr_ref;			// references
	uid_t cr_uid;			// effective user id
	uid_t cr_ruid;			// real user id
	uid_t cr_svuid;			// saved user id
	short cr_ngroups;		// groups in cr_groups
	gid_t cr_groups[NGROUPS];	// cr_groups[0] is the effective group
	gid_t cr_rgid;			// real group id
	gid_t cr_svgid;			// saved group id
	void *cr_prison;		// jail, or null
};

ucred *crget();
ucred *crhold(ucred *cr);
void crfree(ucred *cr);
ucred *crdup(ucred *cr);
// Non-zero when gid is cred's effective group or a supplementary one.
int groupmember(gid_t gid, ucred *cred);
inline int jailed(ucred *cred) { return cred != nullptr && cred->cr_prison != nullptr; }

} // namespace kernel
