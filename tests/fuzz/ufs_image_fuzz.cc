// Fuzz target of the UFS mount and everything a mounted volume reads: the
// superblock, the summary area and cylinder groups, inodes and their block
// maps through every indirect level, directories, links, extended
// attribute areas and ACLs; read-write, the allocation, truncation and
// freeing paths over the volume's own maps. The input is a sparse image
// (fs_image_fuzz.h); flag bit 1 mounts with ACLs.
#include "fs_image_fuzz.h"
#include "sys/acl.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/softdep.h"
#include "ufs/ufs/ufs_extern.h"

using namespace kernel;

namespace kernel {
MALLOC_DECLARE(M_UFSMNT);
}


namespace {

constexpr int ns_user = 1, ns_system = 2;

// The attribute lists, every attribute they name, and both ACLs.
void
per_vnode(vnode *vp)
{
	thread *td = fsfuzz::td;
	static std::vector<char> space(4096);
	for (int ns : {ns_user, ns_system}) {
		size_t size = 0;
		if (VOP_LISTEXTATTR(vp, ns, nullptr, &size, td->td_ucred, td) != 0)
			continue;
		iovec iov = {space.data(), space.size()};
		struct uio u = {&iov, 1, 0, int(space.size()), UIO_SYSSPACE, UIO_READ, td};
		if (VOP_LISTEXTATTR(vp, ns, &u, nullptr, td->td_ucred, td) != 0)
			continue;
		if (u.uio_resid < 0 || u.uio_resid > int(space.size()))
			abort();
		std::string raw(space.data(), space.size() - size_t(u.uio_resid));
		for (size_t i = 0, n = 0; i < raw.size() && n < 8; i += size_t(uint8_t(raw[i])) + 1, n++) {
			std::string name = raw.substr(i + 1, uint8_t(raw[i]));
			if (name.empty() || name.find('\0') != std::string::npos)
				continue;
			size_t len = 0;
			if (VOP_GETEXTATTR(vp, ns, name.c_str(), nullptr, &len, td->td_ucred, td) != 0)
				continue;
			iovec iov2 = {space.data(), space.size()};
			struct uio u2 = {&iov2, 1, 0, int(space.size()), UIO_SYSSPACE, UIO_READ, td};
			(void)VOP_GETEXTATTR(vp, ns, name.c_str(), &u2, nullptr, td->td_ucred, td);
			if (u2.uio_resid < 0 || u2.uio_resid > int(space.size()))
				abort();
		}
	}
	static acl a;
	for (int type : {ACL_TYPE_ACCESS, ACL_TYPE_DEFAULT}) {
		if (VOP_GETACL(vp, type, &a, td->td_ucred, td) == 0 &&
		    (a.acl_cnt < 0 || a.acl_cnt > ACL_MAX_ENTRIES))
			abort();
	}
}

std::vector<std::string>
options(uint8_t flags)
{
	if (acl_zone == nullptr)
		aclinit(nullptr);
	// The soft-updates lock, which the kernel's start-up makes: a volume
	// marked for soft updates mounts with them.
	static bool softdep_lock_made;
	if (!softdep_lock_made) {
		softdep_lock_made = true;
		softdep_lock_init(nullptr);
	}
	(void)flags;
	return {};
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const fsfuzz::fs_ops ops = {&ufs_vfsconf, ffs_mountfs, true, nullptr, per_vnode,
	    {M_UFSMNT, M_TEMP, M_PAGEDEP, M_INODEDEP, M_NEWBLK, M_BMSAFEMAP, M_ALLOCDIRECT,
		M_INDIRDEP, M_ALLOCINDIR, M_FREEFRAG, M_FREEBLKS, M_FREEFILE, M_DIRADD, M_MKDIR,
		M_DIRREM, M_NEWDIRBLK, M_SAVEDINO},
	    MNT_ACLS, true};
	return fsfuzz::run(data, size, ops, options);
}
