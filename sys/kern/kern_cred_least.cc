// Credential records, least form: allocation, references and the group
// test that the file-system layer needs. Their setters arrive with the
// identity system calls.

#include "sys/malloc.h"
#include "sys/systm.h"
#include "sys/ucred.h"
#include "machine/atomic.h"

namespace kernel {

MALLOC_DEFINE(M_CRED, "cred", "credentials");

ucred *
crget()
{
	auto *cr = static_cast<ucred *>(malloc(sizeof(ucred), M_CRED, M_WAITOK | M_ZERO));
	cr->cr_ref = 1;
	return cr;
}

ucred *
crhold(ucred *cr)
{
	atomic_add_int(&cr->cr_ref, 1);
	return cr;
}

void
crfree(ucred *cr)
{
	if (cr->cr_ref == 0)
		panic("crfree: freeing credential with no references");
	if (atomic_fetchadd_int(&cr->cr_ref, u_int(-1)) == 1)
		free(cr, M_CRED);
}

ucred *
crdup(ucred *cr)
{
	ucred *n = crget();
	*n = *cr;
	n->cr_ref = 1;
	return n;
}

int
groupmember(gid_t gid, ucred *cred)
{
	for (int i = 0; i < cred->cr_ngroups && i < NGROUPS; i++)
		if (cred->cr_groups[i] == gid)
			return 1;
	return 0;
}

} // namespace kernel
