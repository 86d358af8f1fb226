#pragma once
// NFS version 4.0 as the client speaks it: operation and attribute
// numbers, the statuses it names, and the records that carry state
// between building a COMPOUND, sending it and decoding its results.

#include "nfsclient/nfsnode.h"
#include "sys/mbuf.h"
#include "sys/types.h"

namespace kernel {

struct mount;
struct nfsmount;
struct thread;
struct ucred;
struct vnode;

inline constexpr uint32_t NFS4_PROGRAM = 100003, NFS4_VERSION = 4;
inline constexpr int NFSV4PROC_COMPOUND = 1;

enum nfs4_op : uint32_t {
	NFSV4OP_ACCESS = 3, NFSV4OP_CLOSE = 4, NFSV4OP_COMMIT = 5, NFSV4OP_CREATE = 6,
	NFSV4OP_GETATTR = 9, NFSV4OP_GETFH = 10, NFSV4OP_LINK = 11, NFSV4OP_LOOKUP = 15,
	NFSV4OP_LOOKUPP = 16, NFSV4OP_OPEN = 18, NFSV4OP_OPEN_CONFIRM = 20,
	NFSV4OP_OPEN_DOWNGRADE = 21, NFSV4OP_PUTFH = 22,
	NFSV4OP_PUTROOTFH = 24, NFSV4OP_READ = 25, NFSV4OP_READDIR = 26, NFSV4OP_READLINK = 27,
	NFSV4OP_REMOVE = 28, NFSV4OP_RENAME = 29, NFSV4OP_RENEW = 30, NFSV4OP_SAVEFH = 32,
	NFSV4OP_SETATTR = 34, NFSV4OP_SETCLIENTID = 35, NFSV4OP_SETCLIENTID_CONFIRM = 36,
	NFSV4OP_WRITE = 38,
};

// Attribute numbers: bit n of bitmap word n / 32.
enum : int {
	FATTR4_TYPE = 1, FATTR4_CHANGE = 3, FATTR4_SIZE = 4, FATTR4_FSID = 8,
	FATTR4_LEASE_TIME = 10, FATTR4_RDATTR_ERROR = 11, FATTR4_FILEID = 20,
	FATTR4_FILES_FREE = 22, FATTR4_FILES_TOTAL = 23, FATTR4_MAXFILESIZE = 27,
	FATTR4_MAXNAME = 29, FATTR4_MAXREAD = 30, FATTR4_MAXWRITE = 31, FATTR4_MODE = 33,
	FATTR4_NUMLINKS = 35, FATTR4_OWNER = 36, FATTR4_OWNER_GROUP = 37, FATTR4_RAWDEV = 41,
	FATTR4_SPACE_AVAIL = 42, FATTR4_SPACE_FREE = 43, FATTR4_SPACE_TOTAL = 44,
	FATTR4_SPACE_USED = 45, FATTR4_TIME_ACCESS = 47, FATTR4_TIME_ACCESS_SET = 48,
	FATTR4_TIME_METADATA = 50, FATTR4_TIME_MODIFY = 53, FATTR4_TIME_MODIFY_SET = 54,
};

// Statuses the client names; the rest pass through as numbers.
enum : int {
	NFS4ERR_BAD_COOKIE = 10003, NFS4ERR_NOTSUPP = 10004, NFS4ERR_DELAY = 10008,
	NFS4ERR_DENIED = 10010, NFS4ERR_GRACE = 10013, NFS4ERR_RESOURCE = 10018,
	NFS4ERR_MOVED = 10019, NFS4ERR_NOFILEHANDLE = 10020, NFS4ERR_STALE_CLIENTID = 10022,
	NFS4ERR_STALE_STATEID = 10023, NFS4ERR_BAD_STATEID = 10025, NFS4ERR_BAD_SEQID = 10026,
	NFS4ERR_WRONGSEC = 10016, NFS4ERR_CLID_INUSE = 10017, NFS4ERR_SYMLINK = 10029,
	NFS4ERR_BADXDR = 10036,
};

// Valid bits of a decoded attribute record.
enum : uint32_t {
	FA4_SIZE = 0x1, FA4_FSID = 0x2, FA4_FILEID = 0x4, FA4_MODE = 0x8, FA4_NLINK = 0x10,
	FA4_UID = 0x20, FA4_GID = 0x40, FA4_RDEV = 0x80, FA4_ATIME = 0x100, FA4_CTIME = 0x200,
	FA4_MTIME = 0x400, FA4_MAXREAD = 0x800, FA4_MAXWRITE = 0x1000, FA4_TYPE = 0x2000,
	FA4_FFILES = 0x4000, FA4_TFILES = 0x8000, FA4_MAXNAME = 0x10000, FA4_SPACE_AVAIL = 0x20000,
	FA4_SPACE_FREE = 0x40000, FA4_SPACE_TOTAL = 0x80000, FA4_CHANGE = 0x100000,
	FA4_LEASE_TIME = 0x200000, FA4_MAXFILESIZE = 0x400000,
};

inline constexpr int NFSX_V4FHMAX = 128;
inline constexpr int NFSX_V4VERF = 8;
// The longest owner string that maps to an id.
inline constexpr int IDMAP_MAXNAMELEN = 249;
inline constexpr uint32_t NFS4_CALLBACK_IDENT = 0xca11bacc;

struct nfsv4_fattr {
	uint32_t fa4_valid;
	uint32_t fa4_type;
	uint64_t fa4_change;
	uint64_t fa4_size;
	uint64_t fa4_fsid_major, fa4_fsid_minor;
	uint32_t fa4_lease_time;
	uint64_t fa4_fileid;
	uint64_t fa4_ffiles, fa4_tfiles;
	uint64_t fa4_maxfilesize;
	uint32_t fa4_maxname;
	uint64_t fa4_maxread, fa4_maxwrite;
	uint16_t fa4_mode;
	uint16_t fa4_nlink;
	uint32_t fa4_uid;
	uint32_t fa4_gid;
	uint32_t fa4_rdev_major, fa4_rdev_minor;
	uint64_t fa4_savail, fa4_sfree, fa4_stotal;
	int32_t fa4_atime_sec, fa4_ctime_sec, fa4_mtime_sec;
	uint32_t fa4_atime_nsec, fa4_ctime_nsec, fa4_mtime_nsec;
};

struct nfs4_bitmap {
	int bm_len;		// words: 2
	uint32_t *bm_words;
};

struct nfs4_fhandle {
	uint32_t fh_len;
	uint8_t fh_val[NFSX_V4FHMAX];
};

struct nfs4_changeinfo {
	uint32_t ciatomic;
	uint64_t cibefore, ciafter;
};

struct nfs4_compound {
	int32_t nfs4c_numops;
	uint32_t *nfs4c_numops_p;	// the count word in the request
	uint32_t nfs4c_seqidused;	// index of OPEN, OPEN_CONFIRM or CLOSE
	uint32_t nfs4c_rep_nops;	// results the reply announces
	uint32_t nfs4c_status;		// the COMPOUND status: that of its last result
	nfs4_open_ctx *nfs4c_oc;
	vnode *nfs4c_curvp;
	nfsmount *nfs4c_nmp;
};

// The name being opened, created or looked up.
struct nfs4_name {
	const char *cn_nameptr;
	int cn_namelen;
	ucred *cn_cred;
	thread *cn_thread;
};

struct vattr;
struct nfs4_open_args {
	uint32_t oa_flags;	// open flags: read 0x1, write 0x2, create 0x200, trunc 0x400
	uint32_t oa_rflags;	// result flags of the reply
	uint32_t oa_claim;	// CLAIM_NULL
	const vattr *oa_vap;	// attributes of a creation, or none
	nfs4_name oa_name;
	nfs4_open_ctx *oa_ctx;
	uint64_t oa_clientid;
};

struct nfs4_setclientid {
	uint32_t sc_idlen;
	const char *sc_id;
	const char *sc_netid;
	uint32_t sc_netidlen;
	const char *sc_uaddr;
	uint32_t sc_uaddrlen;
	uint32_t sc_prog;
	uint64_t sc_clientid;
	uint8_t sc_verf[NFSX_V4VERF];
};

// Open flags the builders look at.
enum : uint32_t { NFS4_FREAD = 0x1, NFS4_FWRITE = 0x2, NFS4_OCREAT = 0x200,
	NFS4_OTRUNC = 0x400, NFS4_OEXCL = 0x800 };
enum : uint32_t { OPEN4_RESULT_CONFIRM = 0x2 };

} // namespace kernel
