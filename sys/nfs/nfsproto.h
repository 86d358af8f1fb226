#pragma once
// NFS versions 2 and 3 as they cross the wire: program and version numbers,
// procedure numbers (always the version 3 ones inside the system), record
// sizes, status codes the client and server act on, and the settable-time
// forms of version 3.

#include "sys/types.h"

namespace kernel {

inline constexpr uint32_t NFS_PROG = 100003;
inline constexpr uint32_t NFS_VER2 = 2;
inline constexpr uint32_t NFS_VER3 = 3;

// Procedures by their version 3 numbers; NFSPROC_NOOP is local and never sent.
enum : int {
	NFSPROC_NULL = 0, NFSPROC_GETATTR = 1, NFSPROC_SETATTR = 2, NFSPROC_LOOKUP = 3,
	NFSPROC_ACCESS = 4, NFSPROC_READLINK = 5, NFSPROC_READ = 6, NFSPROC_WRITE = 7,
	NFSPROC_CREATE = 8, NFSPROC_MKDIR = 9, NFSPROC_SYMLINK = 10, NFSPROC_MKNOD = 11,
	NFSPROC_REMOVE = 12, NFSPROC_RMDIR = 13, NFSPROC_RENAME = 14, NFSPROC_LINK = 15,
	NFSPROC_READDIR = 16, NFSPROC_READDIRPLUS = 17, NFSPROC_FSSTAT = 18,
	NFSPROC_FSINFO = 19, NFSPROC_PATHCONF = 20, NFSPROC_COMMIT = 21, NFSPROC_NOOP = 22,
};
inline constexpr int NFS_NPROCS = 23;

// Version 2 numbers the translation table needs by name.
enum : int { NFSV2PROC_ROOT = 3, NFSV2PROC_WRITECACHE = 7 };

// Sizes of the fixed XDR items, in bytes.
inline constexpr int NFSX_UNSIGNED = 4;
inline constexpr int NFSX_V2FH = 32;
inline constexpr int NFSX_V3FHMAX = 64;
inline constexpr int NFSX_FHMAX = 128;		// what a node or a mount keeps inline
inline constexpr int NFSX_V2FATTR = 68;
inline constexpr int NFSX_V3FATTR = 84;
inline constexpr int NFSX_V2SATTR = 32;
inline constexpr int NFSX_V3WCCATTR = 24;	// pre-operation attributes
inline constexpr int NFSX_V3WRITEVERF = 8;
inline constexpr int NFSX_V3COOKIEVERF = 8;

// The stability of a version 3 write.
enum : int { NFSV3WRITE_UNSTABLE = 0, NFSV3WRITE_DATASYNC = 1, NFSV3WRITE_FILESYNC = 2 };

// Longest name in a request or a reply.
inline constexpr int NFS_MAXNAMLEN = 255;
inline constexpr int NFS_MAXPATHLEN = 1024;

// Status words the marshalling acts on.
enum : int { NFS_OK = 0, NFSERR_STALE = 70, NFSERR_BAD_COOKIE = 10003, NFSERR_NOTSUPP = 10004 };
// An error still carrying a version 3 reply whose attributes the caller
// decodes before it strips the mark.
inline constexpr int NFSERR_RETERR = int(0x80000000u);

// How a version 3 setattr sets a time.
enum : uint32_t { NFSV3SATTRTIME_DONTCHANGE = 0, NFSV3SATTRTIME_TOSERVER = 1,
	NFSV3SATTRTIME_TOCLIENT = 2 };

// The version 2 "no value" word of settable attributes and times.
inline constexpr uint32_t NFS_NOVALUE_WORD = 0xffffffffu;

// The credential flavours.
enum : uint32_t { RPCAUTH_NULL = 0, RPCAUTH_UNIX = 1 };
inline constexpr int RPC_MAXGROUPS = 16;

// XDR items are padded to a multiple of four bytes.
// (Computed unsigned: a length near the top rounds to a negative count,
// which every skip refuses, instead of overflowing.)
constexpr int nfsm_rndup(int n) { return int((unsigned(n) + 3) & ~3u); }

} // namespace kernel
