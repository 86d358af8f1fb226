#pragma once
// The client's vnode operations and the routines they share across
// files: attributes, access, name-space calls, the data RPCs, buffered
// I/O and directory reading.

#include "sys/types.h"
#include "sys/uio.h"

namespace kernel {

struct buf;
struct mbuf;
struct componentname;
struct mount;
struct nfsmount;
struct nfsnode;
struct thread;
struct ucred;
struct uio;
struct vattr;
struct vnode;
struct vnodeops;
struct vop_remove_args;
struct vop_rename_args;
struct buf_ops;
struct nfs_rpcops_table;
struct sillyrename;

extern vnodeops nfs_fifoops;
extern buf_ops buf_ops_nfs;
extern const nfs_rpcops_table nfs_rpcops;

// Tunables.
extern int nfs_clean_pages_on_close, nfsv3_commit_on_close, nfs_directio_enable,
    nfs_directio_allow_mmap;

// The status the client keeps for itself beyond errno.
enum : int { NFSERR_STALEWRITEVERF = 30001 };

// Attributes and access (nfs_vnops.cc).
int nfs_getattr(void *ap);
int nfs_setattr(void *ap);
int nfs_access(void *ap);
// What a setattr's common first steps leave for its call: whether the
// size was changed here (and from what), or that nothing is left to send.
struct nfs_setattr_prep {
	bool sized = false;
	bool done = false;
	uint64_t old_size = 0;
};
// The checks of every version's setattr (flags, read-only mounts, sizes
// of directories and special files) and the local change of size with
// its buffers flushed or dropped; an error leaves the node as it was.
[[nodiscard]] int nfs_setattr_begin(vnode *vp, vattr *vap, ucred *cred, thread *td,
    nfs_setattr_prep *prep);
// Puts back the size nfs_setattr_begin set when the server refused it.
void nfs_setattr_undo(vnode *vp, const nfs_setattr_prep &prep);
[[nodiscard]] int nfs_setattrrpc(vnode *vp, vattr *vap, ucred *cred, thread *td);
[[nodiscard]] int nfs3_access_otw(vnode *vp, uint32_t wmode, thread *td, ucred *cred);
// The attributes of vp, from the cache or the server.
[[nodiscard]] int nfs_getattr_vp(vnode *vp, vattr *vap, ucred *cred, thread *td);

// Name-space operations (nfs_namei.cc).
int nfs_lookup(void *ap);
int nfs_create(void *ap);
int nfs_mknod(void *ap);
int nfs_remove(void *ap);
int nfs_link(void *ap);
int nfs_rename(void *ap);
int nfs_mkdir(void *ap);
int nfs_rmdir(void *ap);
int nfs_symlink(void *ap);
[[nodiscard]] int nfs_removerpc(vnode *dvp, const char *name, int namelen, ucred *cred,
    thread *td);
// The first steps of every version's lookup: the checks of the
// directory and name, then the name cache. With *found the cached node,
// still valid, is in *vpp; without it (and 0) the server is asked.
// The node a lookup's reply names, referenced and locked: the directory
// itself (one more reference) for its own handle, also as "..", else the
// handle's node, got with the directory unlocked for "..". 0 or the error
// of getting the node, *vpp then null.
[[nodiscard]] int nfs_lookup_node(vnode *dvp, const uint8_t *fh, int fhsize, bool dotdot,
    thread *td, vnode **vpp);
[[nodiscard]] int nfs_lookup_cached(vnode *dvp, componentname *cnp, vnode **vpp, bool *found);
// Releases a vnode a lookup or create handed back (dvp itself for ".").
void nfs_release_found(vnode *dvp, vnode *vp);
// What a version brings to the silly rename every version does alike.
struct nfs_silly_ops {
	int (*removeit)(sillyrename *sp);	// at the file's last close
	// Writes the attempt-th candidate hidden name into sp (seed taken once
	// a rename, pid the renaming process's); false when none is left.
	bool (*name)(sillyrename *sp, unsigned seed, int pid, int attempt);
	int (*lookitup)(vnode *dvp, const char *name, int len, ucred *cred, thread *td,
	    nfsnode **npp);
	int (*renameit)(vnode *sdvp, componentname *scnp, sillyrename *sp);
};
// Renames vp, still open elsewhere, to the first hidden name in dvp not
// taken, to be removed at its last close; an error leaves nothing behind.
[[nodiscard]] int nfs_sillyrename_with(vnode *dvp, vnode *vp, componentname *cnp,
    const nfs_silly_ops &ops);
// What a version brings to the remove and rename every version does alike.
struct nfs_rename_ops {
	const char *who;	// for the message of a rename onto itself
	// Renames vp, still open elsewhere, aside to a hidden name in dvp.
	int (*sillyrename)(vnode *dvp, vnode *vp, componentname *cnp);
	int (*renamerpc)(vnode *fdvp, const char *fname, int fnamelen, vnode *tdvp,
	    const char *tname, int tnamelen, ucred *cred, thread *td);
	// After the server renamed the file (may be null).
	void (*renamed)(vnode *fvp, vnode *tdvp, componentname *tcnp);
	int (*removerpc)(vnode *dvp, const char *name, int namelen, ucred *cred, thread *td);
};
// The rename entry over ops: the mounts checked, both files' writes
// pushed first, an open target renamed aside, the name caches purged;
// every reference of the arguments is released whatever the outcome.
int nfs_rename_vnodes(vop_rename_args *a, const nfs_rename_ops &ops);
// The remove entry over ops: a file open elsewhere is renamed aside (once)
// and removed at its last close; otherwise its buffers are dropped and the
// name removed, unless dropping them was interrupted or failed.
int nfs_remove_vnode(vop_remove_args *a, const nfs_rename_ops &ops);
[[nodiscard]] int nfs_lookitup(vnode *dvp, const char *name, int len, ucred *cred,
    thread *td, nfsnode **npp);

// The entries that are the same for every version (nfs_vnops.cc).
int nfs_read(void *ap);
int nfs_readlink(void *ap);
int nfs_fsync(void *ap);
int nfs_print(void *ap);

// Data RPCs, strategy and flush (nfs_rpcio.cc).
[[nodiscard]] int nfs_readrpc(vnode *vp, uio *uiop, ucred *cred);
[[nodiscard]] int nfs_writerpc(vnode *vp, uio *uiop, ucred *cred, int *iomode,
    int *must_commit);
[[nodiscard]] int nfs_readlinkrpc(vnode *vp, uio *uiop, ucred *cred);
[[nodiscard]] int nfs_commit(vnode *vp, uint64_t offset, int cnt, ucred *cred, thread *td);
int nfs_strategy(void *ap);
[[nodiscard]] int nfs_writebp(buf *bp, int force, thread *td);
int nfs_bwrite(buf *bp);
[[nodiscard]] int nfs_flush(vnode *vp, int waitfor, thread *td, int commit);
// Makes every buffer of the mount awaiting a commit be written again.
void nfs_clearcommit(mount *mp);

// Buffered I/O (nfs_bio.cc).
[[nodiscard]] int nfs_bioread(vnode *vp, uio *uio, int ioflag, ucred *cred);
int nfs_write(void *ap);
[[nodiscard]] int nfs_doio(vnode *vp, buf *bp, ucred *cred, thread *td);
[[nodiscard]] int nfs_vinvalbuf(vnode *vp, int flags, thread *td, int intrflg);
[[nodiscard]] int nfs_meta_setsize(vnode *vp, ucred *cred, thread *td, uint64_t nsize);
buf *nfs_getcacheblk(vnode *vp, int64_t bn, int size, thread *td);
// Queues a buffer's I/O for the mount's daemons: 0, EIO when the caller
// must do it itself, or the error of an interrupted wait for queue room.
[[nodiscard]] int nfs_asyncio(nfsmount *nmp, buf *bp, ucred *cred, thread *td);
// Writes around the cache for files opened for direct I/O: synchronous
// chunks with IO_SYNC, else copies queued for the daemons.
[[nodiscard]] int nfs_directio_write(vnode *vp, uio *uiop, ucred *cred, int ioflag);
// A daemon's half of a queued direct write: writes the copy, frees it.
void nfs_doio_directwrite(buf *bp);

// Paging (nfs_pages.cc).
int nfs_getpages(void *ap);
int nfs_putpages(void *ap);
extern int nfs_pbuf_freecnt;
// The shared count of the pager buffers paging and direct I/O may hold.
int *nfs_pbuf_count();

// Directory reading (nfs_readdir.cc).
int nfs_readdir(void *ap);
[[nodiscard]] int nfs_readdirrpc(vnode *vp, uio *uiop, ucred *cred);
[[nodiscard]] int nfs_readdirplusrpc(vnode *vp, uio *uiop, ucred *cred);

// Directory record layout (the kernel's own entries).
inline constexpr int NFS_DIRBLKSIZ = 512;
inline constexpr int NFS_DIRBLK = 4096;
// The bytes a record of a name of len bytes takes: the name rounded up to
// words, with room for its NUL.
constexpr int nfs_dirent_len(int len) { return 8 + ((len + 4) & ~3); }

// Records written into a uio of one kernel iovec, none crossing a 512-byte
// boundary: a record that would is moved on and the one before it widened
// to the boundary.
struct nfs_dirfill {
	uio *uiop;
	char *last = nullptr;	// the previous record
	int blksiz = 0;		// bytes used of the current 512-byte sub-block

	void pad_last();
	// Whether a record of reclen bytes fits what is left (moving to the
	// next sub-block first when it would cross one).
	bool room(int reclen);
	// Writes a record, its name of len bytes copied from the reply at the
	// cursor (and its padding skipped); *rec, when asked, where it lies.
	[[nodiscard]] int put(uint32_t fileno, uint8_t type, int len, mbuf **md, caddr_t *dpos,
	    char **rec);
	// Writes a record of a name the client makes itself ("." and "..").
	void put_name(uint32_t fileno, uint8_t type, const char *name, int len);
	// Widens the last record to the end of its sub-block.
	void finish();
};

// The entries of a READDIR reply, from the first "value follows" word to
// the end-of-directory word: records for those that fit, *cookie the one
// after the last copied, *fits cleared once one did not fit (the rest is
// parsed, not copied), *eof the server's end flag. EBADRPC for a short
// reply or a name of length 0 or above 255.
[[nodiscard]] int nfs_readdir_entries(mbuf **md, caddr_t *dpos, bool v3, nfs_dirfill *f,
    uint8_t *cookie, bool *fits, bool *eof);

} // namespace kernel
