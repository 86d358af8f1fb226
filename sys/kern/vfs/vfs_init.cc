// The file-system type registry: types register with their operation
// tables, get numbers and defaults, and are found by name. Runs under the
// global kernel lock (module events and the mount calls hold it).

#include "sys/errno.h"
#include "sys/mount.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/vnode.h"

namespace kernel {

// Keeps the list of file-system types and the next free type number, which registration, lookup
// and the sysctl handlers share. A module event leads to vfs_register, which checks the record,
// numbers it, links it, fills its empty operations and runs its init; vfs_unregister undoes the
// listing once nothing uses the type. Mount code finds types with vfs_byname, or with
// vfs_byname_kld when a module may be loaded for it. The sysctl handlers report the list and pass
// requests on to a single mount.
constinit tailq_head<vfsconf, &vfsconf::vfc_list> vfsconf_list = {nullptr, &vfsconf_list.tqh_first};
int maxvfsconf = 1;

namespace {

bool va_null_ready;

// Writes into the type's own table, so that table can't be constant. Slots already set are kept,
// and afterwards these operations can be called without a null test.
void
fill_defaults(vfsops *ops)
{
	if (ops->vfs_root == nullptr) ops->vfs_root = vfs_stdroot;
	if (ops->vfs_quotactl == nullptr) ops->vfs_quotactl = vfs_stdquotactl;
	if (ops->vfs_statfs == nullptr) ops->vfs_statfs = vfs_stdstatfs;
	if (ops->vfs_sync == nullptr) ops->vfs_sync = vfs_stdnosync;
	if (ops->vfs_vget == nullptr) ops->vfs_vget = vfs_stdvget;
	if (ops->vfs_fhtovp == nullptr) ops->vfs_fhtovp = vfs_stdfhtovp;
	if (ops->vfs_checkexp == nullptr) ops->vfs_checkexp = vfs_stdcheckexp;
	if (ops->vfs_vptofh == nullptr) ops->vfs_vptofh = vfs_stdvptofh;
	if (ops->vfs_init == nullptr) ops->vfs_init = vfs_stdinit;
	if (ops->vfs_uninit == nullptr) ops->vfs_uninit = vfs_stduninit;
	if (ops->vfs_extattrctl == nullptr) ops->vfs_extattrctl = vfs_stdextattrctl;
	if (ops->vfs_sysctl == nullptr) ops->vfs_sysctl = vfs_stdsysctl;
}

// The vfs node's children named like the type take its number.
void
renumber_sysctl(const char *name, int typenum)
{
	sysctl_oid_list *list = &sysctl__vfs_children;
	for (sysctl_oid *oidp = list->slh_first; oidp != nullptr; oidp = oidp->oid_link) {
		if (strcmp(oidp->oid_name, name) == 0) {
			// The node is taken out before its number changes and then put back, because the
			// registry orders nodes by number. The loop must end here, as oid_link now leads from
			// the new position.
			sysctl_unregister_oid(oidp);
			oidp->oid_number = typenum;
			sysctl_register_oid(oidp);
			break;
		}
	}
}

} // namespace

int
vfs_register(vfsconf *vfc)
{
	// Done at the first registration, so va_null is ready before any type's init runs.
	if (!va_null_ready) {
		vattr_null(&va_null);
		va_null_ready = true;
	}
	// Checked before the operations table is touched, since a module built for another version may
	// lay it out differently.
	if (vfc->vfc_version != VFS_VERSION) {
		printf("ERROR: filesystem %s, unsupported ABI version %x\n", vfc->vfc_name,
		    vfc->vfc_version);
		return EINVAL;
	}
	if (vfs_byname(vfc->vfc_name) != nullptr)
		return EEXIST;
	vfc->vfc_typenum = maxvfsconf++;
	vfsconf_list.insert_tail(vfc);
	renumber_sysctl(vfc->vfc_name, vfc->vfc_typenum);
	fill_defaults(vfc->vfc_vfsops);
	(void)vfc->vfc_vfsops->vfs_init(vfc);
	return 0;
}

int
vfs_unregister(vfsconf *vfc)
{
	// The registered record is found by name, and its use count decides, not that of the record
	// passed in.
	vfsconf *reg = vfs_byname(vfc->vfc_name);
	if (reg == nullptr)
		return EINVAL;
	if (reg->vfc_refcount != 0)
		return EBUSY;
	if (reg->vfc_vfsops->vfs_uninit != nullptr) {
		// An error from uninit leaves the type registered and usable.
		int error = reg->vfc_vfsops->vfs_uninit(reg);
		if (error != 0)
			return error;
	}
	vfsconf_list.remove(reg);
	// Numbers freed at the top are handed out again, gaps are not: with types 1, 2 and 3, removing
	// 2 keeps the next number at 4, while removing 3 as well brings it down to 2.
	int maxtypenum = 0;
	for (vfsconf *v = vfsconf_list.first(); v != nullptr; v = vfsconf_list.next(v))
		if (v->vfc_typenum > maxtypenum)
			maxtypenum = v->vfc_typenum;
	maxvfsconf = maxtypenum + 1;
	return 0;
}

int
vfs_modevent(void *, int type, void *data)
{
	auto *vfc = static_cast<vfsconf *>(data);
	switch (type) {
	case 0:
		// A module without a record has nothing to register, which counts as success.
		return vfc != nullptr ? vfs_register(vfc) : 0;
	case 1:
		return vfc != nullptr ? vfs_unregister(vfc) : 0;
	default:
		return EOPNOTSUPP;
	}
}

vfsconf *
vfs_byname(const char *name)
{
	// Both names mean one type, listed as "ufs"; the duplicate check in vfs_register goes through
	// this alias too.
	if (strcmp(name, "ffs") == 0)
		name = "ufs";
	for (vfsconf *v = vfsconf_list.first(); v != nullptr; v = vfsconf_list.next(v))
		if (strcmp(name, v->vfc_name) == 0)
			return v;
	return nullptr;
}

// Loads the module named like a type; the kernel linker provides it.
[[gnu::weak]] int vfs_load_module(const char *name, thread *td);

// Returns the type, loading its module if needed. A type already present needs no privilege and
// leaves *error unwritten, so callers must test the returned pointer first. Loading needs the
// superuser and a securelevel not above 0.
vfsconf *
vfs_byname_kld(const char *name, thread *td, int *error)
{
	vfsconf *vfc = vfs_byname(name);
	if (vfc != nullptr)
		return vfc;
	*error = suser(td);
	if (*error == 0)
		*error = securelevel_gt(td->td_ucred, 0);
	if (*error != 0)
		return nullptr;
	// The loader is a weak symbol, so its address is null in a kernel linked without one.
	if (vfs_load_module == nullptr) {
		*error = ENODEV;
		return nullptr;
	}
	*error = vfs_load_module(name, td);
	if (*error != 0)
		return nullptr;
	vfc = vfs_byname(name);
	// The module loaded but registered no type of this name.
	if (vfc == nullptr)
		*error = ENODEV;
	return vfc;
}

namespace {

int
sysctl_vfs_conflist(sysctl_oid *, void *, int, sysctl_req *req)
{
	for (vfsconf *v = vfsconf_list.first(); v != nullptr; v = vfsconf_list.next(v)) {
		// Zeroed, so that no stale stack bytes reach user space in padding or unset fields.
		xvfsconf x{};
		strlcpy(x.vfc_name, v->vfc_name, sizeof(x.vfc_name));
		x.vfc_typenum = v->vfc_typenum;
		x.vfc_refcount = v->vfc_refcount;
		x.vfc_flags = v->vfc_flags;
		int error = SYSCTL_OUT(req, &x, sizeof(x));
		if (error != 0)
			return error;
	}
	return 0;
}

struct vfsidctl {
	int32_t vc_vers;
	fsid_t vc_fsid;
	char vc_fstypename[MFSNAMELEN];
	uint32_t vc_op;
	uint32_t vc_ptr;
	uint32_t vc_len;
	uint32_t vc_spare[12];
};
// The layout is shared with user programs: 4 + 8 + 16 + 3 * 4 + 48 bytes make 88.
static_assert(sizeof(vfsidctl) == 88);

int
sysctl_vfs_ctl(sysctl_oid *, void *, int, sysctl_req *req)
{
	vfsidctl vc;
	int error = SYSCTL_IN(req, &vc, sizeof(vc));
	if (error != 0)
		return error;
	if (vc.vc_vers != 1)
		return EINVAL;
	mount *mp = vfs_getvfs(&vc.vc_fsid);
	if (mp == nullptr)
		return ENOENT;
	if (strcmp(vc.vc_fstypename, "*") != 0 &&
	    strcmp(vc.vc_fstypename, mp->mnt_vfc->vfc_name) != 0)
		return EINVAL;
	// Points the request at the caller's second buffer. The index goes back to 0 because reading
	// vc advanced it, and the mount's handler must read that buffer from its start.
	req->newptr = reinterpret_cast<const void *>(uintptr_t(vc.vc_ptr));
	req->newlen = vc.vc_len;
	req->newidx = 0;
	return mp->mnt_op->vfs_sysctl(mp, int(vc.vc_op), req);
}

// The legacy record of a type in the numeric vfs.generic list.
struct ovfsconf {
	uint32_t vfc_vfsops;	// the operations table's address
	char vfc_name[32];
	int32_t vfc_index;	// type number
	int32_t vfc_refcount;
	int32_t vfc_flags;
};
static_assert(sizeof(ovfsconf) == 48);

constexpr int VFS_MAXTYPENUM = 1;
constexpr int VFS_CONF = 2;

// vfs.generic: the deprecated numeric interface to the type registry.
int
sysctl_vfs_generic(sysctl_oid *, void *arg1, int arg2, sysctl_req *req)
{
	printf("WARNING: userland calling deprecated sysctl, please rebuild world\n");
	const int *name = static_cast<const int *>(arg1);
	u_int namelen = u_int(arg2);
	// A bare query with no further number gets the whole list in the legacy layout; numbered
	// queries are handled below.
	if (namelen == 0) {
		for (vfsconf *v = vfsconf_list.first(); v != nullptr; v = vfsconf_list.next(v)) {
			ovfsconf o{};
			o.vfc_vfsops = uint32_t(uintptr_t(v->vfc_vfsops));
			strlcpy(o.vfc_name, v->vfc_name, sizeof(o.vfc_name));
			o.vfc_index = v->vfc_typenum;
			o.vfc_refcount = v->vfc_refcount;
			o.vfc_flags = v->vfc_flags;
			if (int error = SYSCTL_OUT(req, &o, sizeof(o)))
				return error;
		}
		return 0;
	}
	switch (name[0]) {
	case VFS_MAXTYPENUM:
		if (namelen != 1)
			return ENOTDIR;
		// This is the next number to be assigned, one above the highest in use.
		return SYSCTL_OUT(req, &maxvfsconf, sizeof(int));
	case VFS_CONF:
		if (namelen != 2)
			return ENOTDIR;
		// Type numbers can have gaps, so the record is searched for; an unused number ends in
		// EOPNOTSUPP.
		for (vfsconf *v = vfsconf_list.first(); v != nullptr; v = vfsconf_list.next(v)) {
			if (v->vfc_typenum != name[1])
				continue;
			xvfsconf x{};
			strlcpy(x.vfc_name, v->vfc_name, sizeof(x.vfc_name));
			x.vfc_typenum = v->vfc_typenum;
			x.vfc_refcount = v->vfc_refcount;
			x.vfc_flags = v->vfc_flags;
			return SYSCTL_OUT(req, &x, sizeof(x));
		}
		return EOPNOTSUPP;
	default:
		return EOPNOTSUPP;
	}
}

} // namespace

SYSCTL_NODE(_vfs, 0, generic, CTLFLAG_RD, sysctl_vfs_generic, "Generic filesystem");
SYSCTL_PROC(_vfs, OID_AUTO, conflist, CTLTYPE_OPAQUE | CTLFLAG_RD, nullptr, 0,
    sysctl_vfs_conflist, "S,xvfsconf", "List of all configured filesystems");
SYSCTL_PROC(_vfs, OID_AUTO, ctl, CTLTYPE_OPAQUE | CTLFLAG_WR, nullptr, 0, sysctl_vfs_ctl, "",
    "Sysctl by fsid");

} // namespace kernel
