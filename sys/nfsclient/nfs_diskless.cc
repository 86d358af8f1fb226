// The diskless root: the boot record the loader leaves in the kernel's
// data, its older form converted, the record checked, and the root file
// system mounted read-only from the server it names.

#include "machine/clock.h"
#include "nfs/nfsproto.h"
#include "nfsclient/nfs.h"
#include "nfsclient/nfsargs.h"
#include "nfsclient/nfsmount.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/vnode.h"

namespace kernel {

// The start-up clears the BSS after the loader has written these, so they
// live in the initialised data.
extern "C" {
[[gnu::section(".data")]] int nfs_diskless_valid;
[[gnu::section(".data")]] struct nfsv3_diskless nfsv3_diskless;
[[gnu::section(".data")]] struct nfs_diskless nfs_diskless;
}

// What the boot loader left, for the programs that finish a diskless boot.
SYSCTL_INT(_vfs_nfs, OID_AUTO, diskless_valid, CTLFLAG_RD, &nfs_diskless_valid, 0, "");
SYSCTL_STRING(_vfs_nfs, OID_AUTO, diskless_rootpath, CTLFLAG_RD, nfsv3_diskless.root_hostnam,
    0, "");
SYSCTL_OPAQUE(_vfs_nfs, OID_AUTO, diskless_rootaddr, CTLFLAG_RD, &nfsv3_diskless.root_saddr,
    sizeof nfsv3_diskless.root_saddr, "%Ssockaddr_in", "");

void
nfs_convert_diskless()
{
	nfsv3_diskless.myif = nfs_diskless.myif;
	nfsv3_diskless.mygateway = nfs_diskless.mygateway;
	nfs_convert_oargs(&nfsv3_diskless.root_args, &nfs_diskless.root_args);
	nfsv3_diskless.root_fhsize = NFSX_V2FH;
	bzero(nfsv3_diskless.root_fh, sizeof nfsv3_diskless.root_fh);
	bcopy(nfs_diskless.root_fh, nfsv3_diskless.root_fh, NFSX_V2FH);
	nfsv3_diskless.root_saddr = nfs_diskless.root_saddr;
	bcopy(nfs_diskless.root_hostnam, nfsv3_diskless.root_hostnam, NFS_HOSTNAMELEN);
	nfsv3_diskless.root_time = nfs_diskless.root_time;
	bcopy(nfs_diskless.my_hostnam, nfsv3_diskless.my_hostnam, sizeof nfsv3_diskless.my_hostnam);
	nfs_diskless_valid = 3;
}

const nfs_boot_ifreq *
nfs_diskless_bootif()
{
	switch (nfs_diskless_valid) {
	case 1:
		return &nfs_diskless.myif;
	case 3:
		return &nfsv3_diskless.myif;
	}
	return nullptr;
}

namespace {

bool
terminated(const char *s, size_t len)
{
	return strnlen(s, len) < len;
}

bool
inet_sin(const nfs_boot_sin &sin)
{
	return sin.sin_len == sizeof(nfs_boot_sin) && sin.sin_family == AF_INET;
}

} // namespace

int
nfs_diskless_check(const struct nfsv3_diskless *nd, const char **why)
{
	const nfs_args &a = nd->root_args;
	*why = nullptr;
	if (a.version != NFS_ARGSVERSION)
		*why = "argument version";
	else if (nd->myif.ifra_addr.sin_family != AF_INET)
		*why = "the boot interface's address is not IPv4";
	else if (!inet_sin(nd->root_saddr) || nd->root_saddr.sin_addr == 0)
		*why = "the root server's address is not an IPv4 socket address";
	else if (nd->root_saddr.sin_port == 0)
		*why = "the root server's address has no port";
	else if (a.sotype != SOCK_DGRAM && a.sotype != SOCK_STREAM && a.sotype != SOCK_SEQPACKET)
		*why = "socket type";
	else if ((a.flags & NFSMNT_NFSV3) ?
	    nd->root_fhsize <= 0 || nd->root_fhsize > int32_t(NFSX_V3FHMAX) :
	    nd->root_fhsize != int32_t(NFSX_V2FH))
		*why = "root file-handle size";
	else if (!terminated(nd->root_hostnam, sizeof nd->root_hostnam) ||
	    nd->root_hostnam[0] == '\0')
		*why = "root path";
	if (*why == nullptr)
		return 0;
	return a.version != NFS_ARGSVERSION ? EPROGMISMATCH : EINVAL;
}

void
nfs_diskless_source(const struct nfsv3_diskless *nd, char *buf, size_t len)
{
	// The address is in network order: its bytes in memory order.
	const auto *ip = reinterpret_cast<const uint8_t *>(&nd->root_saddr.sin_addr);
	(void)snprintf(buf, len, "%ld.%ld.%ld.%ld:%.*s", long(ip[0]), long(ip[1]), long(ip[2]),
	    long(ip[3]), int(strnlen(nd->root_hostnam, sizeof nd->root_hostnam)),
	    nd->root_hostnam);
}

int
nfs_mountdiskless(const char *path, int mountflag, const nfs_boot_sin *sin, nfs_args *args,
    thread *td, vnode **vpp, mount *mp)
{
	// The root keeps what marks it the root (and the type's own flags);
	// of the options it is read-only only.
	mp->mnt_flag |= mountflag;
	mp->mnt_kern_flag = 0;
	sockaddr *nam = sodupsockaddr(reinterpret_cast<const sockaddr *>(sin), M_WAITOK);
	return mountnfs(args, mp, nam, static_cast<const uint8_t *>(args->fh.raw()), path, vpp,
	    td->td_ucred);
}

int
nfs_mountroot(mount *mp, thread *td)
{
	if (nfs_diskless_valid == 0)
		return -1;
	if (nfs_diskless_valid == 1)
		nfs_convert_diskless();
	if (nfs_diskless_valid != 3) {
		printf("nfs_mountroot: the diskless record's form %d is unknown\n", nfs_diskless_valid);
		return EINVAL;
	}
	struct nfsv3_diskless *nd = &nfsv3_diskless;
	const char *why;
	if (int error = nfs_diskless_check(nd, &why); error != 0) {
		// A record the loader got wrong is a boot that cannot work, not a
		// reason to stop the system: the root mount goes on to its other
		// sources.
		printf("nfs_mountroot: the diskless record is refused: %s\n", why);
		return error;
	}

	// The boot interface's family must have sockets.
	int af = nd->myif.ifra_addr.sin_family;
	socket *so;
	if (int error = socreate(af, &so, SOCK_DGRAM, 0, td->td_ucred, td); error != 0)
		panic("nfs_mountroot: socreate(%04x): %d", af, error);
	(void)soclose(so);

	nd->root_args.fh = user_ptr<const void>::from_raw(nd->root_fh);
	nd->root_args.fhsize = nd->root_fhsize;
	char buf[128];
	nfs_diskless_source(nd, buf, sizeof buf);
	printf("NFS ROOT: %s\n", buf);
	vnode *vp;
	if (int error = nfs_mountdiskless(buf, MNT_RDONLY, &nd->root_saddr, &nd->root_args, td, &vp,
	    mp); error != 0) {
		printf("nfs_mountroot: mount %s on /: %d\n", buf, error);
		return error;
	}
	// The root node keeps the reference mountnfs gave it, as on every mount.

	// At most 255 characters, whether or not the record ends the name.
	size_t n = strnlen(nd->my_hostnam, sizeof(hostname) - 1);
	memcpy(hostname, nd->my_hostnam, n);
	hostname[n] = '\0';
	inittodr(int32_t(be32(uint32_t(nd->root_time))));
	return 0;
}

} // namespace kernel
