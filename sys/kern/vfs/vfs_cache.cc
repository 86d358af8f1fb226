// The name cache: positive and negative results of directory lookups,
// each directory's remembered parent, and path reconstruction from a
// vnode. One lock, "Name Cache", guards the table, every list, the parent
// links and the counters; it is dropped before getting a cached vnode,
// after that vnode's interlock is taken.

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/vnode.h"
#include "sys/uio.h"
#include "vm/uma.h"

namespace kernel {

// Entries go from cache_enter into a hash table keyed by directory and name, and vfs_cache_lookup
// consults them through cache_lookup before asking the file system. Each entry is also on its
// directory's source list and on either the target vnode's destination list or the shared negative
// list, so cache_purge can find it from either vnode. All removal goes through cache_zap, which
// keeps lists, counters, parent link and directory hold in step. Both vn_fullpath and getcwd use
// vn_fullpath1, which follows destination lists upwards and therefore succeeds only while the
// needed names are still cached.
MALLOC_DEFINE(M_VFSCACHE, "vfscache", "VFS name cache entries");

// One cached name. A null nc_vp marks a negative entry, and nc_dst then links it into ncneg
// instead of a vnode's destination list. nc_name has no terminating NUL; nc_nlen gives its length
// and also decides which zone the entry belongs to.
struct namecache {
	list_entry<namecache> nc_hash;
	list_entry<namecache> nc_src;
	tailq_entry<namecache> nc_dst;
	vnode *nc_dvp;
	vnode *nc_vp;
	uint8_t nc_flag;
	uint8_t nc_nlen;
	char nc_name[];
};
constexpr int CACHE_SMALL = 32;
constexpr uint8_t NCF_WHITE = 0x1;

u_long numneg, numcache, numcachehv, numcalls, dothits, dotdothits, numchecks, nummiss,
    nummisszap, numposzaps, numposhits, numnegzaps, numneghits;
// Slot 0 counts positive hits, 1 negative hits, 2 entries removed during a lookup and 4 misses;
// the code here writes no other slot.
u_long nchstats[8];
u_int numfullpathcalls, numfullpathfail1, numfullpathfail2, numfullpathfail4,
    numfullpathfound;
// ncnegfactor bounds the share of negative entries, see cache_enter. Clearing doingcache stops
// lookups and new entries but leaves the existing ones in the table.
int ncnegfactor = 16, doingcache = 1, disablecwd, disablefullpath;

SYSCTL_NODE(_vfs, OID_AUTO, cache, CTLFLAG_RW, nullptr, "Name cache statistics");
SYSCTL_ULONG(_vfs_cache, OID_AUTO, numneg, CTLFLAG_RD, &numneg, 0, nullptr);
SYSCTL_ULONG(_vfs_cache, OID_AUTO, numcache, CTLFLAG_RD, &numcache, 0, nullptr);
SYSCTL_ULONG(_vfs_cache, OID_AUTO, numcalls, CTLFLAG_RD, &numcalls, 0, nullptr);
SYSCTL_ULONG(_vfs_cache, OID_AUTO, dothits, CTLFLAG_RD, &dothits, 0, nullptr);
SYSCTL_ULONG(_vfs_cache, OID_AUTO, dotdothits, CTLFLAG_RD, &dotdothits, 0, nullptr);
SYSCTL_ULONG(_vfs_cache, OID_AUTO, numchecks, CTLFLAG_RD, &numchecks, 0, nullptr);
SYSCTL_ULONG(_vfs_cache, OID_AUTO, nummiss, CTLFLAG_RD, &nummiss, 0, nullptr);
SYSCTL_ULONG(_vfs_cache, OID_AUTO, nummisszap, CTLFLAG_RD, &nummisszap, 0, nullptr);
SYSCTL_ULONG(_vfs_cache, OID_AUTO, numposzaps, CTLFLAG_RD, &numposzaps, 0, nullptr);
SYSCTL_ULONG(_vfs_cache, OID_AUTO, numposhits, CTLFLAG_RD, &numposhits, 0, nullptr);
SYSCTL_ULONG(_vfs_cache, OID_AUTO, numnegzaps, CTLFLAG_RD, &numnegzaps, 0, nullptr);
SYSCTL_ULONG(_vfs_cache, OID_AUTO, numneghits, CTLFLAG_RD, &numneghits, 0, nullptr);
SYSCTL_OPAQUE(_vfs_cache, OID_AUTO, nchstats, CTLFLAG_RD, &nchstats, sizeof(nchstats), "LU",
    "VFS cache effectiveness statistics");
SYSCTL_UINT(_vfs_cache, OID_AUTO, numfullpathcalls, CTLFLAG_RD, &numfullpathcalls, 0, nullptr);
SYSCTL_UINT(_vfs_cache, OID_AUTO, numfullpathfail1, CTLFLAG_RD, &numfullpathfail1, 0, nullptr);
SYSCTL_UINT(_vfs_cache, OID_AUTO, numfullpathfail2, CTLFLAG_RD, &numfullpathfail2, 0, nullptr);
SYSCTL_UINT(_vfs_cache, OID_AUTO, numfullpathfail4, CTLFLAG_RD, &numfullpathfail4, 0, nullptr);
SYSCTL_UINT(_vfs_cache, OID_AUTO, numfullpathfound, CTLFLAG_RD, &numfullpathfound, 0, nullptr);
SYSCTL_ULONG(_debug, OID_AUTO, numneg, CTLFLAG_RD, &numneg, 0, nullptr);
SYSCTL_ULONG(_debug, OID_AUTO, numcache, CTLFLAG_RD, &numcache, 0, nullptr);
SYSCTL_ULONG(_debug, OID_AUTO, numcachehv, CTLFLAG_RD, &numcachehv, 0, nullptr);
SYSCTL_INT(_debug, OID_AUTO, ncnegfactor, CTLFLAG_RW, &ncnegfactor, 0, nullptr);
SYSCTL_INT(_debug, OID_AUTO, vfscache, CTLFLAG_RW, &doingcache, 0, nullptr);
SYSCTL_INT(_debug, OID_AUTO, disablecwd, CTLFLAG_RW, &disablecwd, 0,
    "Disable the getcwd syscall");
SYSCTL_INT(_debug, OID_AUTO, disablefullpath, CTLFLAG_RW, &disablefullpath, 0,
    "Disable the vn_fullpath function");

// The process's current and root directories for getcwd; the descriptor
// layer provides them (see lookup).
[[gnu::weak]] void proc_lookup_dirs(proc *p, vnode **cdir, vnode **rdir, vnode **jdir);

namespace {

using nchashhead = list_head<namecache, &namecache::nc_hash>;
using ncsrclist = list_head<namecache, &namecache::nc_src>;
using ncdstlist = tailq_head<namecache, &namecache::nc_dst>;

nchashhead *nchashtbl;
u_long nchash;
ncdstlist ncneg;
mtx cache_lock;
uma_zone_t cache_zone_small;
uma_zone_t cache_zone_large;

ncsrclist *
srclist(vnode *vp)
{
	// The vnode stores a bare pointer to its first entry, which is viewed here as a list head.
	return reinterpret_cast<ncsrclist *>(&vp->v_cache_src);
}

ncdstlist *
dstlist(vnode *vp)
{
	// The tail queue head is laid over two separate vnode fields, so they must stay adjacent and
	// in this order.
	static_assert(offsetof(vnode, v_cache_dst_last) ==
	    offsetof(vnode, v_cache_dst_first) + sizeof(void *));
	return reinterpret_cast<ncdstlist *>(&vp->v_cache_dst_first);
}

uint32_t
fnv_32_buf(const void *buf, size_t len, uint32_t hval)
{
	auto *s = static_cast<const uint8_t *>(buf);
	for (size_t i = 0; i < len; i++) {
		hval *= 0x01000193u;
		hval ^= s[i];
	}
	return hval;
}

nchashhead *
ncchain(vnode *dvp, const char *name, size_t len)
{
	uint32_t hash = fnv_32_buf(name, len, 33554467u);
	// The bytes of the pointer itself are hashed, not the vnode's contents, so equal names in
	// different directories tend to land in different chains.
	hash = fnv_32_buf(&dvp, sizeof(dvp), hash);
	// nchash is a mask, not a count: with 1024 buckets it is 1023, and the AND yields an index
	// from 0 to 1023.
	return &nchashtbl[hash & nchash];
}

// Removes ncp; cache lock held.
void
cache_zap(namecache *ncp)
{
	nchashhead::remove(ncp);
	ncsrclist::remove(ncp);
	vnode *dvp = ncp->nc_dvp;
	bool drop_dir = false;
	// The list is tested after the removal, so null means this was the directory's last entry and
	// the hold taken by cache_enter for the first one is due back.
	if (dvp->v_cache_src == nullptr) {
		numcachehv--;
		drop_dir = true;
	}
	if (ncp->nc_vp != nullptr) {
		dstlist(ncp->nc_vp)->remove(ncp);
		// Without a remembered parent, a ".." lookup from this vnode misses until cache_enter sets
		// the link again.
		ncp->nc_vp->v_dd = nullptr;
	} else {
		ncneg.remove(ncp);
		numneg--;
	}
	numcache--;
	// The size test must match the one in cache_enter, or the entry would go back to the wrong
	// zone. From here on ncp is gone, which is why dvp was copied out earlier.
	uma_zfree(ncp->nc_nlen <= CACHE_SMALL ? cache_zone_small : cache_zone_large, ncp);
	if (drop_dir)
		vdrop(dvp);
}

} // namespace

void
nchinit(void *)
{
	mtx_init(&cache_lock, "Name Cache", nullptr, MTX_DEF);
	cache_zone_small = uma_zcreate("S VFS Cache", int(sizeof(namecache)) + CACHE_SMALL,
	    nullptr, nullptr, nullptr, nullptr, UMA_ALIGN_PTR, UMA_ZONE_ZINIT);
	cache_zone_large = uma_zcreate("L VFS Cache", int(sizeof(namecache)) + MAXCOMPONENTLEN,
	    nullptr, nullptr, nullptr, nullptr, UMA_ALIGN_PTR, UMA_ZONE_ZINIT);
	static_assert(sizeof(nchashhead) == sizeof(hash_head));
	// hashinit rounds the bucket count to a power of two and stores the matching mask in nchash.
	nchashtbl = reinterpret_cast<nchashhead *>(hashinit(desiredvnodes * 2, M_VFSCACHE,
	    &nchash));
	ncneg.init();
}
SYSINIT(vfs_cache, SI_SUB_VFS, SI_ORDER_SECOND, nchinit, nullptr);

// Returns -1 on a positive hit with *vpp referenced, ENOENT on a negative hit, and 0 when the
// cache has no answer and the file system must be asked.
int
cache_lookup(vnode *dvp, vnode **vpp, componentname *cnp)
{
	if (!doingcache) {
		cnp->cn_flags &= ~MAKEENTRY;
		return 0;
	}
retry:
	mtx_lock(&cache_lock);
	numcalls++;
	namecache *ncp = nullptr;
	if (cnp->cn_nameptr[0] == '.') {
		if (cnp->cn_namelen == 1) {
			*vpp = dvp;
			dothits++;
			goto success;
		}
		if (cnp->cn_namelen == 2 && cnp->cn_nameptr[1] == '.') {
			dotdothits++;
			// The parent comes from v_dd and not from the hash table, since cache_enter never
			// stores "." or ".." as entries.
			if (dvp->v_dd == nullptr || (cnp->cn_flags & MAKEENTRY) == 0) {
				mtx_unlock(&cache_lock);
				return 0;
			}
			*vpp = dvp->v_dd;
			goto success;
		}
	}
	for (ncp = ncchain(dvp, cnp->cn_nameptr, size_t(cnp->cn_namelen))->first();
	    ncp != nullptr; ncp = nchashhead::next(ncp)) {
		numchecks++;
		if (ncp->nc_dvp == dvp && ncp->nc_nlen == cnp->cn_namelen &&
		    bcmp(ncp->nc_name, cnp->cn_nameptr, size_t(ncp->nc_nlen)) == 0)
			break;
	}
	if (ncp == nullptr) {
		if (cnp->cn_flags & MAKEENTRY)
			nummiss++;
		else
			nummisszap++;
		nchstats[4]++;
		mtx_unlock(&cache_lock);
		return 0;
	}
	// A caller that does not want the name cached also gets any existing entry removed, so that no
	// old result outlives the operation.
	if ((cnp->cn_flags & MAKEENTRY) == 0) {
		numposzaps++;
		nchstats[2]++;
		cache_zap(ncp);
		mtx_unlock(&cache_lock);
		return 0;
	}
	if (ncp->nc_vp != nullptr) {
		numposhits++;
		nchstats[0]++;
		*vpp = ncp->nc_vp;
		goto success;
	}
	// The name is about to be created, so the negative entry is dropped and the file system does
	// the lookup itself.
	if (cnp->cn_nameiop == CREATE) {
		numnegzaps++;
		nchstats[2]++;
		cache_zap(ncp);
		mtx_unlock(&cache_lock);
		return 0;
	}
	numneghits++;
	nchstats[1]++;
	// Moving the entry to the tail keeps ncneg in order of last use; cache_enter evicts from the
	// head.
	ncneg.remove(ncp);
	ncneg.insert_tail(ncp);
	if (ncp->nc_flag & NCF_WHITE)
		cnp->cn_flags |= ISWHITEOUT;
	mtx_unlock(&cache_lock);
	return ENOENT;

success:
	// When the result is the directory itself, a plain reference is enough, and vget is not asked
	// to lock a vnode the caller is already working on.
	if (dvp == *vpp) {
		vref(*vpp);
		mtx_unlock(&cache_lock);
		return -1;
	}
	thread *td = cnp->cn_thread;
	// Locks are taken from parent to child, so the child is unlocked before its parent is locked;
	// holding both in the reverse order could deadlock with a lookup coming down.
	if (cnp->cn_flags & ISDOTDOT)
		(void)VOP_UNLOCK(dvp, 0, td);
	// Taking the interlock before dropping the cache lock leaves no gap in which the vnode could
	// be recycled; LK_INTERLOCK tells vget that it is already held.
	mtx_lock(&(*vpp)->v_interlock);
	mtx_unlock(&cache_lock);
	int error = vget(*vpp, cnp->cn_lkflags | LK_INTERLOCK, td);
	// The directory is locked again even if vget failed, so the caller finds it locked as before.
	if (cnp->cn_flags & ISDOTDOT)
		(void)vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY, td);
	// The vnode went away while vget was trying for it, so the search starts over and may find a
	// different entry or none.
	if (error != 0) {
		*vpp = nullptr;
		goto retry;
	}
	return -1;
}

void
cache_enter(vnode *dvp, vnode *vp, componentname *cnp)
{
	if (!doingcache)
		return;
	if (cnp->cn_nameptr[0] == '.') {
		if (cnp->cn_namelen == 1)
			return;
		if (cnp->cn_namelen == 2 && cnp->cn_nameptr[1] == '.') {
			mtx_guard g(&cache_lock);
			// The parent is recorded only for a vnode that has a cached name; cache_zap clears the
			// link when such a name goes.
			if (dvp->v_cache_dst_first != nullptr)
				dvp->v_dd = vp;
			return;
		}
	}
	int len = int(cnp->cn_namelen);
	// The allocation may sleep, so it happens before the mutex is taken.
	auto *ncp = static_cast<namecache *>(uma_zalloc(
	    len <= CACHE_SMALL ? cache_zone_small : cache_zone_large, M_WAITOK | M_ZERO));
	mtx_lock(&cache_lock);
	numcache++;
	if (vp == nullptr) {
		numneg++;
		ncp->nc_flag = (cnp->cn_flags & ISWHITEOUT) ? NCF_WHITE : 0;
	} else if (vp->v_type == VDIR) {
		// Entering a directory under its name also teaches it its parent, which later answers
		// "..".
		vp->v_dd = dvp;
	} else {
		vp->v_dd = nullptr;
	}
	ncp->nc_vp = vp;
	ncp->nc_dvp = dvp;
	ncp->nc_nlen = uint8_t(len);
	bcopy(cnp->cn_nameptr, ncp->nc_name, size_t(len));
	// Insertion at the head means the newest entry is met first, both in the hash chain and in the
	// destination list.
	ncchain(dvp, cnp->cn_nameptr, size_t(len))->insert_head(ncp);
	bool hold = false;
	// An empty source list means this is the directory's first entry; one hold covers all its
	// entries, however many follow.
	if (dvp->v_cache_src == nullptr) {
		numcachehv++;
		hold = true;
	}
	srclist(dvp)->insert_head(ncp);
	if (vp != nullptr)
		dstlist(vp)->insert_head(ncp);
	else
		ncneg.insert_tail(ncp);
	namecache *zap = nullptr;
	// With a factor of 16, 10 negative entries among 160 are allowed (160 is not above 160), but
	// 11 among 161 give 176 and evict the least recently used one.
	if (u_long(numneg) * u_long(ncnegfactor) > numcache)
		zap = ncneg.first();
	if (zap != nullptr)
		cache_zap(zap);
	mtx_unlock(&cache_lock);
	if (hold)
		vhold(dvp);
}

void
cache_purge(vnode *vp)
{
	mtx_guard g(&cache_lock);
	// cache_zap unlinks the head each time, so both loops end. The first drops names inside vp,
	// the second names that lead to vp.
	while (vp->v_cache_src != nullptr)
		cache_zap(vp->v_cache_src);
	while (vp->v_cache_dst_first != nullptr)
		cache_zap(vp->v_cache_dst_first);
	vp->v_dd = nullptr;
}

void
cache_purgevfs(mount *mp)
{
	ncsrclist dead;
	dead.init();
	mtx_guard g(&cache_lock);
	for (long i = long(nchash); i >= 0; i--) {
		namecache *nnp;
		for (namecache *ncp = nchashtbl[i].first(); ncp != nullptr; ncp = nnp) {
			// The successor is read first because cache_zap frees ncp. Matching on the directory's
			// mount catches negative entries too.
			nnp = nchashhead::next(ncp);
			if (ncp->nc_dvp->v_mount == mp)
				cache_zap(ncp);
		}
	}
}

// Returns -1 if a subdirectory of vp is cached. A result of 0 says only that the cache knows of
// none, not that the directory has none.
int
cache_leaf_test(vnode *vp)
{
	mtx_guard g(&cache_lock);
	for (namecache *ncp = vp->v_cache_src; ncp != nullptr; ncp = ncsrclist::next(ncp))
		if (ncp->nc_vp != nullptr && ncp->nc_vp->v_type == VDIR)
			return -1;
	return 0;
}

int
vfs_cache_lookup(void *ap)
{
	auto *a = static_cast<vop_lookup_args *>(ap);
	vnode *dvp = a->a_dvp;
	vnode **vpp = a->a_vpp;
	componentname *cnp = a->a_cnp;
	*vpp = nullptr;
	if (dvp->v_type != VDIR)
		return ENOTDIR;
	if ((cnp->cn_flags & ISLASTCN) && dvp->v_mount != nullptr &&
	    (dvp->v_mount->mnt_flag & MNT_RDONLY) &&
	    (cnp->cn_nameiop == DELETE || cnp->cn_nameiop == RENAME))
		return EROFS;
	// Search permission is checked before the cache is consulted, so a hit cannot bypass it.
	int error = VOP_ACCESS(dvp, VEXEC, cnp->cn_cred, cnp->cn_thread);
	if (error != 0)
		return error;
	error = cache_lookup(dvp, vpp, cnp);
	// The cache's 0 means a miss here, so the file system's own lookup decides; its -1 for a hit
	// becomes 0 for the caller below.
	if (error == 0)
		return VOP_CACHEDLOOKUP(dvp, vpp, cnp);
	if (error == ENOENT)
		return error;
	return 0;
}

// Builds the path backwards from the end of buf, so *retbuf points somewhere inside it. For
// /bin/ls with buflen 16, the NUL goes at offset 15, "/ls" starts at 12 and "/bin" at 8, which is
// the result.
int
vn_fullpath1(thread *, vnode *vp, vnode *rdir, char *buf, char **retbuf, u_int buflen)
{
	char *bp = buf + buflen - 1;
	*bp = '\0';
	bool slash_prefixed = false;
	mtx_guard g(&cache_lock);
	numfullpathcalls++;
	auto put_name = [&](namecache *ncp) {
		// Copies from the last character to the first, then adds the slash; a name of n characters
		// needs n + 1 free bytes.
		for (int i = ncp->nc_nlen - 1; i >= 0; i--) {
			if (bp == buf)
				return false;
			*--bp = ncp->nc_name[i];
		}
		if (bp == buf)
			return false;
		*--bp = '/';
		return true;
	};
	// One step up: the name vp has in its parent goes in front.
	auto climb = [&]() -> int {
		// With several cached names for vp, the one entered last is used.
		namecache *ncp = dstlist(vp)->first();
		if (ncp == nullptr) {
			numfullpathfail2++;
			return ENOENT;
		}
		if (!put_name(ncp)) {
			numfullpathfail4++;
			return ENOMEM;
		}
		slash_prefixed = true;
		vp = ncp->nc_dvp;
		return 0;
	};
	// A file may have no v_dd, so its first step relies on the destination list alone.
	if (vp->v_type != VDIR) {
		if (int error = climb())
			return error;
	}
	while (vp != rdir && vp != rootvnode) {
		// The root of a mounted file system has no name of its own; the walk moves to the
		// directory it covers and adds nothing to the path.
		if (vp->v_vflag & VV_ROOT) {
			if (vp->v_iflag & VI_DOOMED)
				return EBADF;
			vp = vp->v_mount->mnt_vnodecovered;
			continue;
		}
		if (vp->v_dd == nullptr) {
			numfullpathfail1++;
			return ENOTDIR;
		}
		if (int error = climb())
			return error;
	}
	// No step was taken, so the start was already the root and the path is just "/".
	if (!slash_prefixed) {
		if (bp == buf) {
			numfullpathfail4++;
			return ENOMEM;
		}
		*--bp = '/';
	}
	numfullpathfound++;
	*retbuf = bp;
	return 0;
}

int
kern___getcwd(thread *td, char *ubuf, int bufseg, u_int buflen)
{
	if (disablecwd)
		return ENODEV;
	// The shortest result, "/" with its NUL, needs two bytes.
	if (buflen < 2)
		return EINVAL;
	if (buflen > MAXPATHLEN)
		buflen = MAXPATHLEN;
	auto *tmpbuf = static_cast<char *>(malloc(buflen, M_TEMP, M_WAITOK));
	vnode *cdir = rootvnode, *rdir = rootvnode, *jdir = nullptr;
	// The function is a weak symbol; if nothing defines it, both directories stay at rootvnode.
	if (proc_lookup_dirs != nullptr && td->td_proc != nullptr)
		proc_lookup_dirs(td->td_proc, &cdir, &rdir, &jdir);
	char *bp;
	int error = cdir != nullptr ? vn_fullpath1(td, cdir, rdir, tmpbuf, &bp, buflen) : ENOENT;
	if (error == 0) {
		// The length includes the NUL, and only the used tail of the buffer is copied out.
		size_t len = strlen(bp) + 1;
		if (bufseg == UIO_SYSSPACE)
			bcopy(bp, ubuf, len);
		else
			error = copyout(bp, user_ptr<void>::from_raw(ubuf), len);
	}
	free(tmpbuf, M_TEMP);
	return error;
}

int
__getcwd(thread *td, __getcwd_args *uap)
{
	return kern___getcwd(td, uap->buf.raw(), UIO_USERSPACE, uap->buflen);
}

// On success the caller must free *freebuf, not *retbuf, which points into the middle of the same
// buffer. On failure the buffer is freed here and *freebuf is left untouched.
int
vn_fullpath(thread *td, vnode *vn, char **retbuf, char **freebuf)
{
	if (disablefullpath)
		return ENODEV;
	if (vn == nullptr)
		return EINVAL;
	auto *buf = static_cast<char *>(malloc(MAXPATHLEN, M_TEMP, M_WAITOK));
	vnode *cdir = rootvnode, *rdir = rootvnode, *jdir = nullptr;
	if (proc_lookup_dirs != nullptr && td != nullptr && td->td_proc != nullptr)
		proc_lookup_dirs(td->td_proc, &cdir, &rdir, &jdir);
	int error = vn_fullpath1(td, vn, rdir, buf, retbuf, MAXPATHLEN);
	if (error == 0)
		*freebuf = buf;
	else
		free(buf, M_TEMP);
	return error;
}

} // namespace kernel
