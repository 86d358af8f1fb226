// File numbers of pseudofs nodes: the root is 2, other nodes take numbers
// from [3, 0x7fffffff] lazily, the first time a directory read lists them.

#include "fs/pseudofs/pseudofs.h"
#include "sys/mutex.h"
#include "sys/unr.h"

namespace kernel {

void
pfs_fileno_init(pfs_fsinfo *pi)
{
	pi->pi_unrhdr = new_unrhdr(3, 0x7fffffff, &pi->pi_mutex);
	pi->pi_root->pn_fileno = 2;
}

void
pfs_fileno_uninit(pfs_fsinfo *pi)
{
	unrhdr *up;
	{
		mtx_guard g(&pi->pi_mutex);
		up = pi->pi_unrhdr;
		pi->pi_unrhdr = nullptr;
	}
	if (up != nullptr)
		delete_unrhdr(up);
}

// The info mutex is held: it is the allocator's lock.
void
pfs_fileno_alloc(pfs_fsinfo *pi, pfs_tree_node *pn)
{
	if (pn->pn_parent != nullptr && pn->pn_parent->pn_fileno == 0)
		pfs_fileno_alloc(pi, pn->pn_parent);
	switch (pn->pn_type) {
	case pfstype_root:
	case pfstype_dir:
	case pfstype_file:
	case pfstype_symlink:
	case pfstype_procdir: {
		int n = alloc_unrl(pi->pi_unrhdr);
		pn->pn_fileno = n > 0 ? uint32_t(n) : 0;
		break;
	}
	case pfstype_this:
		pn->pn_fileno = pn->pn_parent->pn_fileno;
		break;
	case pfstype_parent: {
		pfs_tree_node *dir = pn->pn_parent;
		if (dir->pn_type == pfstype_root || dir->pn_parent == nullptr)
			pn->pn_fileno = pi->pi_root->pn_fileno;
		else
			pn->pn_fileno = dir->pn_parent->pn_fileno;
		break;
	}
	case pfstype_none:
		break;
	}
}

void
pfs_fileno_free(pfs_fsinfo *pi, pfs_tree_node *pn)
{
	if (pn->pn_fileno < 3)
		return;
	switch (pn->pn_type) {
	case pfstype_root:
	case pfstype_dir:
	case pfstype_file:
	case pfstype_symlink:
	case pfstype_procdir:
		free_unr(pi->pi_unrhdr, pn->pn_fileno);
		pn->pn_fileno = 0;
		break;
	default:
		break;
	}
}

} // namespace kernel
