#pragma once
// The per-file record of the NFS client, the vnode's private data.

#include "nfs/nfsproto.h"
#include "sys/lockmgr.h"
#include "sys/time.h"
#include "sys/types.h"
#include "sys/vnode.h"

namespace kernel {

struct ucred;

// Node flags.
enum : uint16_t {
	NMODIFIED = 0x0004,
	NWRITEERR = 0x0008,
	NACC = 0x0100,
	NUPD = 0x0200,
	NCHG = 0x0400,
	NCREATED = 0x0800,
	NTRUNCATE = 0x1000,
	NSIZECHANGED = 0x2000,
	NNONCACHE = 0x4000,
};

// A pending silly rename: the open file removed under its hidden name
// when its last reference goes.
struct sillyrename {
	ucred *s_cred;
	vnode *s_dvp;
	int (*s_removeit)(sillyrename *sp);
	char s_name[32];	// with its NUL
	int s_namlen;
};

// Directory cookies, 31 to a block, newest block first.
inline constexpr int NFSNUMCOOKIES = 31;
struct nfsdmap {
	nfsdmap *ndm_next;
	nfsdmap *ndm_prev;
	int ndm_eocookie;
	uint8_t ndm_cookies[NFSNUMCOOKIES][NFSX_V3COOKIEVERF];
};

// Version 4 open state: one open owner for the system, and a read and a
// write context on each node.
inline constexpr int NFSX_V4STATEID = 16;
struct nfs4_lowner {
	uint32_t nfs4_seqid;
	uint32_t nfs4_id;
};
struct nfsnode;
struct nfs4_open_ctx {
	int32_t oc_count;
	nfs4_lowner *oc_owner;
	nfsnode *oc_node;
	uint8_t oc_stateid[NFSX_V4STATEID];
};

struct nfsnode {
	uint64_t size;
	vattr attr;
	time_t attr_time;
	uint32_t access_mode;
	uint32_t access_uid;
	time_t access_time;
	timespec mtime;
	time_t ctime;
	uint8_t *fh;
	vnode *owner_vnode;
	vnode *parent;		// version 4
	void *lock_list;
	int32_t write_error;
	union {
		timespec atim;		// special files
		uint8_t cookie_verf[NFSX_V3COOKIEVERF];	// directories
	} times_or_cookie_verf;
	union {
		timespec mtim;
		int64_t dir_eof;
	} times2_or_dir_eof;
	union {
		sillyrename *silly;
		nfsdmap *cookies;
	} silly_or_cookies;
	int16_t fh_len;
	uint16_t node_flags;
	uint8_t fh_inline[NFSX_FHMAX];
	lock read_lock;
	char *name;		// version 4
	uint32_t name_len;
	int64_t next_read_block;
	int32_t directio_opens;
	nfs4_open_ctx v4_open_ctx[2];	// read, write
};

inline nfsnode *VTONFS(vnode *vp) { return static_cast<nfsnode *>(vp->v_data); }
inline vnode *NFSTOV(nfsnode *np) { return np->owner_vnode; }

} // namespace kernel
