// Export information of mounts for the network file server: the default
// export, which applies to every client no rule names, and rules for
// client addresses or networks (an address and an optional mask), each
// with its own flags and anonymous credential. One mount at a time may be
// the public file system.

#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/socket.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "sys/ucred.h"
#include "sys/vnode.h"

namespace kernel {

MALLOC_DECLARE(M_MOUNT);

// An export's flags and the credential anonymous users get.
struct netcred {
	int netc_exflags;
	ucred netc_anon;
};

// A rule for the clients whose address, under the mask, is the rule's.
struct netaddr_rule {
	netaddr_rule *next;
	uint8_t addr[sizeof(sockaddr) + 16];	// a copy of the address given
	uint8_t mask[sizeof(sockaddr) + 16];	// all ones where no mask was given
	int addrlen;
	netcred cred;
};

// A mount's export record.
struct netexport {
	netcred ne_defexported;
	netaddr_rule *ne_rules;
};

nfs_public nfs_pub;

namespace {

constexpr int MAX_ADDRLEN = 232;
constexpr int INDEX_LEN = 256;
constexpr int RULE_ADDRLEN = int(sizeof(netaddr_rule::addr));

void
set_cred(netcred *np, const export_args *argp)
{
	np->netc_exflags = argp->ex_flags;
	bzero(&np->netc_anon, sizeof(np->netc_anon));
	np->netc_anon.cr_ref = 1;
	np->netc_anon.cr_uid = argp->ex_anon.cr_uid;
	int n = argp->ex_anon.cr_ngroups;
	if (n < 0)
		n = 0;
	if (n > NGROUPS)
		n = NGROUPS;
	np->netc_anon.cr_ngroups = short(n);
	bcopy(argp->ex_anon.cr_groups, np->netc_anon.cr_groups, size_t(n) * sizeof(gid_t));
}

// Where a family keeps its address bytes in its socket address.
bool
addr_bytes(int family, int *off, int *len)
{
	switch (family) {
	case AF_INET:
		*off = 4;
		*len = 4;
		return true;
	case AF_INET6:
		*off = 8;
		*len = 16;
		return true;
	default:
		return false;
	}
}

int
vfs_hang_addrlist(mount *mp, netexport *nep, export_args *argp)
{
	if (argp->ex_anon.cr_version != XUCRED_VERSION)
		return EINVAL;
	if (argp->ex_addrlen > MAX_ADDRLEN)
		return EINVAL;
	if (argp->ex_addrlen == 0) {
		set_cred(&nep->ne_defexported, argp);
		mp->mnt_flag |= MNT_DEFEXPORTED;
		return 0;
	}
	// A rule: an IPv4 or IPv6 address, and a mask of the same family.
	auto *rule = static_cast<netaddr_rule *>(malloc(sizeof(netaddr_rule), M_MOUNT,
	    M_WAITOK | M_ZERO));
	int off, len;
	int error = 0;
	if (argp->ex_addrlen < 2 || argp->ex_addrlen > RULE_ADDRLEN ||
	    argp->ex_masklen > RULE_ADDRLEN)
		error = EINVAL;
	if (error == 0)
		error = copyin(user_ptr<const void>::from_raw(argp->ex_addr), rule->addr,
		    argp->ex_addrlen);
	if (error == 0 && !addr_bytes(reinterpret_cast<sockaddr *>(rule->addr)->sa_family, &off,
	    &len))
		error = EINVAL;
	if (error == 0 && off + len > argp->ex_addrlen)
		error = EINVAL;
	memset(rule->mask, 0xff, sizeof(rule->mask));
	if (error == 0 && argp->ex_masklen != 0) {
		bzero(rule->mask, sizeof(rule->mask));
		error = copyin(user_ptr<const void>::from_raw(argp->ex_mask), rule->mask,
		    argp->ex_masklen);
		if (error == 0 && off + len > argp->ex_masklen)
			error = EINVAL;
	}
	if (error != 0) {
		free(rule, M_MOUNT);
		return error;
	}
	rule->addrlen = argp->ex_addrlen;
	set_cred(&rule->cred, argp);
	rule->next = nep->ne_rules;
	nep->ne_rules = rule;
	return 0;
}

void
vfs_free_addrlist(netexport *nep)
{
	while (netaddr_rule *r = nep->ne_rules) {
		nep->ne_rules = r->next;
		free(r, M_MOUNT);
	}
}

bool
rule_matches(const netaddr_rule *r, const sockaddr *nam)
{
	const auto *ra = reinterpret_cast<const sockaddr *>(r->addr);
	int off, len;
	if (nam->sa_family != ra->sa_family || !addr_bytes(nam->sa_family, &off, &len) ||
	    nam->sa_len < off + len)
		return false;
	const auto *a = reinterpret_cast<const uint8_t *>(nam);
	for (int i = off; i < off + len; i++)
		if ((a[i] & r->mask[i]) != (r->addr[i] & r->mask[i]))
			return false;
	return true;
}

} // namespace

int
vfs_setpublicfs(mount *mp, netexport *, export_args *argp)
{
	if (mp == nullptr) {
		if (nfs_pub.np_valid) {
			nfs_pub.np_valid = 0;
			if (nfs_pub.np_index != nullptr) {
				free(nfs_pub.np_index, M_TEMP);
				nfs_pub.np_index = nullptr;
			}
		}
		return 0;
	}
	if (nfs_pub.np_valid != 0 && mp != nfs_pub.np_mount)
		return EBUSY;
	bzero(&nfs_pub.np_handle, sizeof(nfs_pub.np_handle));
	nfs_pub.np_handle.fh_fsid = mp->mnt_stat.f_fsid;
	vnode *rvp;
	int error = VFS_ROOT(mp, LK_EXCLUSIVE, &rvp, curthread);
	if (error != 0)
		return error;
	error = mp->mnt_op->vfs_vptofh(rvp, &nfs_pub.np_handle.fh_fid);
	vput(rvp);
	if (error != 0)
		return error;
	if (argp->ex_indexfile != nullptr) {
		auto *index = static_cast<char *>(malloc(INDEX_LEN, M_TEMP, M_WAITOK | M_ZERO));
		error = copyinstr(user_ptr<const void>::from_raw(argp->ex_indexfile), index,
		    INDEX_LEN - 1, nullptr);
		if (error == 0 && strchr(index, '/') != nullptr)
			error = EINVAL;
		if (error != 0) {
			free(index, M_TEMP);
			return error;
		}
		if (nfs_pub.np_index != nullptr)
			free(nfs_pub.np_index, M_TEMP);
		nfs_pub.np_index = index;
	}
	nfs_pub.np_mount = mp;
	nfs_pub.np_valid = 1;
	return 0;
}

int
vfs_export(mount *mp, export_args *argp)
{
	auto *nep = static_cast<netexport *>(mp->mnt_export);
	if (argp->ex_flags & MNT_DELEXPORT) {
		if (nep == nullptr)
			return ENOENT;
		if (mp->mnt_flag & MNT_EXPUBLIC) {
			(void)vfs_setpublicfs(nullptr, nullptr, nullptr);
			mp->mnt_flag &= ~MNT_EXPUBLIC;
		}
		vfs_free_addrlist(nep);
		mp->mnt_export = nullptr;
		free(nep, M_MOUNT);
		nep = nullptr;
		mp->mnt_flag &= ~(MNT_EXPORTED | MNT_DEFEXPORTED);
	}
	if (argp->ex_flags & MNT_EXPORTED) {
		if (nep == nullptr) {
			nep = static_cast<netexport *>(malloc(sizeof(*nep), M_MOUNT, M_WAITOK | M_ZERO));
			mp->mnt_export = nep;
		}
		if (argp->ex_flags & MNT_EXPUBLIC) {
			if (int error = vfs_setpublicfs(mp, nep, argp))
				return error;
			mp->mnt_flag |= MNT_EXPUBLIC;
		}
		if (int error = vfs_hang_addrlist(mp, nep, argp))
			return error;
		mp->mnt_flag |= MNT_EXPORTED;
	}
	return 0;
}

netcred *
vfs_export_lookup(mount *mp, void *nam)
{
	auto *nep = static_cast<netexport *>(mp->mnt_export);
	if (nep == nullptr || (mp->mnt_flag & MNT_EXPORTED) == 0)
		return nullptr;
	// The first rule that names the client; else the default export.
	if (nam != nullptr)
		for (netaddr_rule *r = nep->ne_rules; r != nullptr; r = r->next)
			if (rule_matches(r, static_cast<const sockaddr *>(nam)))
				return &r->cred;
	if (mp->mnt_flag & MNT_DEFEXPORTED)
		return &nep->ne_defexported;
	return nullptr;
}

int
vfs_stdcheckexp(mount *mp, void *nam, int *extflagsp, ucred **credanonp)
{
	netcred *np = vfs_export_lookup(mp, nam);
	if (np == nullptr)
		return EACCES;
	*extflagsp = np->netc_exflags;
	*credanonp = &np->netc_anon;
	return 0;
}

} // namespace kernel
