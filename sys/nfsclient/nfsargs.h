#pragma once
// The mount argument record the mount programs pass, its older form, and
// the diskless boot record the boot loader fills.

#include "nfs/nfsproto.h"
#include "sys/types.h"
#include "sys/user_ptr.h"

namespace kernel {

struct nfsmount;

inline constexpr int NFS_ARGSVERSION = 3;
inline constexpr int NFS_HOSTNAMELEN = 88;	// the source-name field, NUL included

struct nfs_args {
	int32_t version;
	user_ptr<const void> addr;
	int32_t addrlen;
	int32_t sotype;
	int32_t proto;
	user_ptr<const void> fh;
	int32_t fhsize;
	int32_t flags;
	int32_t wsize;
	int32_t rsize;
	int32_t readdirsize;
	int32_t timeo;		// tenths of a second
	int32_t retrans;
	int32_t maxgrouplist;
	int32_t readahead;
	int32_t wcommitsize;
	int32_t deadthresh;
	user_ptr<const char> hostname;
	int32_t acregmin;
	int32_t acregmax;
	int32_t acdirmin;
	int32_t acdirmax;
	int32_t rtblidx;
};
static_assert(sizeof(nfs_args) == 92);
static_assert(offsetof(nfs_args, flags) == 28 && offsetof(nfs_args, hostname) == 68);
static_assert(offsetof(nfs_args, rtblidx) == 88);

struct onfs_args {
	user_ptr<const void> addr;
	int32_t addrlen;
	int32_t sotype;
	int32_t proto;
	user_ptr<const void> fh;
	int32_t fhsize;
	int32_t flags;
	int32_t wsize;
	int32_t rsize;
	int32_t readdirsize;
	int32_t timeo;
	int32_t retrans;
	int32_t maxgrouplist;
	int32_t readahead;
	int32_t leaseterm;	// not used
	int32_t deadthresh;
	user_ptr<const char> hostname;
};
static_assert(sizeof(onfs_args) == 68 && offsetof(onfs_args, deadthresh) == 60);

// An IPv4 socket address as the boot record carries it.
struct nfs_boot_sin {
	uint8_t sin_len;
	uint8_t sin_family;
	uint16_t sin_port;
	uint32_t sin_addr;
	uint8_t sin_zero[8];
};
static_assert(sizeof(nfs_boot_sin) == 16);

// The boot interface's address request: the interface ("em0", or "em0.2"
// for unit 2; unit 0 without one), its address, broadcast address and mask.
inline constexpr int NFS_BOOT_IFNAMSIZ = 60;
struct nfs_boot_ifreq {
	char ifra_name[NFS_BOOT_IFNAMSIZ];
	nfs_boot_sin ifra_addr;
	nfs_boot_sin ifra_broadaddr;
	nfs_boot_sin ifra_mask;
};
static_assert(sizeof(nfs_boot_ifreq) == 108);
static_assert(offsetof(nfs_boot_ifreq, ifra_addr) + offsetof(nfs_boot_sin, sin_family) == 61);

struct nfsv3_diskless {
	nfs_boot_ifreq myif;	// the boot interface's address request
	nfs_boot_sin mygateway;
	nfs_args root_args;
	int32_t root_fhsize;
	uint8_t root_fh[NFSX_V3FHMAX];
	nfs_boot_sin root_saddr;
	char root_hostnam[NFS_HOSTNAMELEN];
	int32_t root_time;	// network order
	char my_hostnam[256];
};
static_assert(sizeof(nfsv3_diskless) == 648);
static_assert(offsetof(nfsv3_diskless, root_args) == 124 &&
    offsetof(nfsv3_diskless, root_fhsize) == 216 && offsetof(nfsv3_diskless, root_saddr) == 284 &&
    offsetof(nfsv3_diskless, root_hostnam) == 300 && offsetof(nfsv3_diskless, root_time) == 388 &&
    offsetof(nfsv3_diskless, my_hostnam) == 392);

struct nfs_diskless {
	nfs_boot_ifreq myif;
	nfs_boot_sin mygateway;
	onfs_args root_args;
	uint8_t root_fh[NFSX_V2FH];
	nfs_boot_sin root_saddr;
	char root_hostnam[NFS_HOSTNAMELEN];
	int32_t root_time;
	char my_hostnam[256];
};
static_assert(sizeof(nfs_diskless) == 588);
static_assert(offsetof(nfs_diskless, root_fh) == 192 && offsetof(nfs_diskless, root_saddr) == 224 &&
    offsetof(nfs_diskless, root_hostnam) == 240 && offsetof(nfs_diskless, root_time) == 328 &&
    offsetof(nfs_diskless, my_hostnam) == 332);

// Which boot record the loader left: 0 none, 1 the older one, 3 the
// current. The boot loader writes them before the kernel starts and finds
// them by these plain names in the kernel's initialised data; in the
// system only the conversion and the root mount (its handle's place in
// the arguments) write them.
extern "C" int nfs_diskless_valid;
extern "C" struct nfsv3_diskless nfsv3_diskless;
extern "C" struct nfs_diskless nfs_diskless;

// The older argument record in the current form.
void nfs_convert_oargs(nfs_args *args, const onfs_args *oargs);
// The older boot record into nfsv3_diskless; nfs_diskless_valid becomes 3.
void nfs_convert_diskless();
// The boot interface's request of the record the loader left, or null
// when it left none (the older record's lies where the current one's does).
const nfs_boot_ifreq *nfs_diskless_bootif();
// Whether a current record can be mounted: 0, or EINVAL (EPROGMISMATCH for
// an argument version other than 3) with *why naming what is wrong.
[[nodiscard]] int nfs_diskless_check(const struct nfsv3_diskless *nd, const char **why);
// The root's source name, "A.B.C.D:/path" of the server's address and the
// root path, into buf (cut to len, NUL-terminated).
void nfs_diskless_source(const struct nfsv3_diskless *nd, char *buf, size_t len);

// Applies a mount's arguments to its record (also on a remount, which
// never clears a flag). True when the socket must be made again.
bool nfs_apply_args(nfsmount *nmp, const nfs_args *argp);

// The dirty bytes a write may leave uncommitted before it goes out
// synchronously, unless the arguments name a size.
int nfs_default_commit_size();

// The transfer size the mount's I/O goes in.
int nfs_iosize(const nfsmount *nmp);

// A server's transfer limit below a mount's size caps it, rounded down to
// unit (the limit itself when below one unit); 0 is no limit. The limit
// is taken whole, so one past 32 bits caps nothing.
void nfs_cap_size(int32_t *size, uint64_t limit, uint32_t unit);

struct mbuf;
// FSINFO results (after the post-operation attributes) applied to the
// transfer sizes and the largest file; EBADRPC when short.
[[nodiscard]] int nfs_fsinfo_apply(nfsmount *nmp, mbuf **md, caddr_t *dpos);

struct statfs;
// FSSTAT (version 3, after the post-operation attributes) or STATFS
// (version 2) results into sbp; EBADRPC when short.
[[nodiscard]] int nfs_statfs_decode(const nfsmount *nmp, mbuf **md, caddr_t *dpos, statfs *sbp);

struct mount;
struct sockaddr;
struct ucred;
struct vnode;
struct thread;
// Makes the mount record of a new mount and its root node (returned
// unlocked, referenced); nam is the mount's from then on, freed on failure.
[[nodiscard]] int mountnfs(nfs_args *argp, mount *mp, sockaddr *nam, const uint8_t *fh,
    const char *hst, vnode **vpp, ucred *cred);
struct mntarg;
struct nfs_rpcops_table;
// The steps every version's mount type shares (nfs_vfsops.cc).
// The "nfs_args" option of a mount: exactly one record of this version.
[[nodiscard]] int nfs_mount_args_of(mount *mp, nfs_args *args);
// The server of the arguments: the transport checked, the host name
// copied in (cut to the field) and the address made, *nam the caller's.
[[nodiscard]] int nfs_mount_server(const nfs_args *args, char (&hst)[NFS_HOSTNAMELEN],
    sockaddr **nam);
// A new mount record hung on mp with the defaults of every version.
nfsmount *nfs_mount_alloc(mount *mp, const nfs_rpcops_table *ops);
// The server's name and address and the socket type into the record.
void nfs_mount_server_set(mount *mp, nfsmount *nmp, const nfs_args *argp, sockaddr *nam,
    const char *hst);
// Frees the record and its server address (its socket already gone).
void nfs_mount_free(mount *mp, nfsmount *nmp);
// The user's argument record copied in and mounted.
int nfs_cmount(mntarg *ma, void *data, int flags, thread *td);
// The mount's root vnode, locked and referenced.
[[nodiscard]] int nfs_root_vnode(mount *mp, vnode **vpp);
// The statistics through query on the locked root vnode, with the
// mount's transfer size.
[[nodiscard]] int nfs_statfs_root(mount *mp, statfs *sbp, thread *td,
    int (*query)(nfsmount *nmp, vnode *root, statfs *sbp, thread *td));
// Version 3 FSINFO for the mount of vp.
[[nodiscard]] int nfs_fsinfo(nfsmount *nmp, vnode *vp, ucred *cred, thread *td);

// The diskless root on mp, from the record the loader left: -1 when there
// is none, else 0 or the mount's error. Sets the host name and the clock
// from the record.
int nfs_mountroot(mount *mp, thread *td);
// Mounts path read-only on mp from the server sin with the arguments
// (their handle a kernel address); the root vnode into *vpp.
[[nodiscard]] int nfs_mountdiskless(const char *path, int mountflag, const nfs_boot_sin *sin,
    nfs_args *args, thread *td, vnode **vpp, mount *mp);

} // namespace kernel
