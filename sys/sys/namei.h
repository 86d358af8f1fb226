#pragma once
// Path-name lookup records.

#include "sys/param.h"
#include "sys/types.h"
#include "sys/uio.h"
#include "sys/user_ptr.h"

namespace kernel {

struct vnode;
struct thread;
struct ucred;

struct componentname {
	u_long cn_nameiop;	// LOOKUP, CREATE, DELETE, RENAME
	u_long cn_flags;
	thread *cn_thread;
	ucred *cn_cred;
	int cn_lkflags;		// lock type for the vnodes of the walk
	char *cn_pnbuf;		// the path buffer (MAXPATHLEN, zone "NAMEI")
	char *cn_nameptr;	// the current component
	long cn_namelen;
	long cn_consume;	// extra characters a file system took
};

struct nameidata {
	const char *ni_dirp;
	int ni_segflg;		// 0 user, 1 kernel
	vnode *ni_startdir;
	vnode *ni_rootdir;
	vnode *ni_topdir;
	vnode *ni_vp;
	vnode *ni_dvp;
	u_int ni_pathlen;
	char *ni_next;
	u_int ni_loopcnt;
	componentname ni_cnd;
};
static_assert(offsetof(nameidata, ni_cnd) == 40);

enum : u_long { LOOKUP = 0, CREATE = 1, DELETE = 2, RENAME = 3 };
enum : u_long {
	LOCKLEAF = 0x4, LOCKPARENT = 0x8, WANTPARENT = 0x10, NOCACHE = 0x20,
	FOLLOW = 0x40, LOCKSHARED = 0x100, NOFOLLOW = 0,
	RDONLY = 0x200, HASBUF = 0x400, SAVENAME = 0x800, SAVESTART = 0x1000,
	ISDOTDOT = 0x2000, MAKEENTRY = 0x4000, ISLASTCN = 0x8000, ISSYMLINK = 0x10000,
	ISWHITEOUT = 0x20000, DOWHITEOUT = 0x40000, WILLBEDIR = 0x80000, ISOPEN = 0x200000,
	NOCROSSMOUNT = 0x400000, MPSAFE = 0x1000000, GIANTHELD = 0x2000000,
};
enum : int { NDF_NO_DVP_RELE = 0x1, NDF_NO_DVP_UNLOCK = 0x2, NDF_NO_VP_RELE = 0x4,
	NDF_NO_VP_UNLOCK = 0x8, NDF_NO_STARTDIR_RELE = 0x10, NDF_NO_FREE_PNBUF = 0x20,
	NDF_ONLY_PNBUF = ~NDF_NO_FREE_PNBUF };

constexpr int MAXCOMPONENTLEN = 255;
constexpr int MAXSYMLINKS = 32;

inline void
NDINIT(nameidata *ndp, u_long op, u_long flags, int segflg, const char *namep, thread *td)
{
	*ndp = nameidata{};
	ndp->ni_cnd.cn_nameiop = op;
	ndp->ni_cnd.cn_flags = flags;
	ndp->ni_segflg = segflg;
	ndp->ni_dirp = namep;
	ndp->ni_cnd.cn_thread = td;
}

// The lookup of a path in the user's memory.
inline void
NDINIT(nameidata *ndp, u_long op, u_long flags, user_ptr<const char> upath, thread *td)
{
	NDINIT(ndp, op, flags, UIO_USERSPACE, upath.raw(), td);
}

extern int lookup_shared;

[[nodiscard]] int namei(nameidata *ndp);
[[nodiscard]] int lookup(nameidata *ndp);
// Puts the text of the symbolic link ni_vp in front of the rest of the
// path (ni_next) in the path buffer; on an error the path is unchanged.
[[nodiscard]] int namei_follow_link(nameidata *ndp, thread *td);
[[nodiscard]] int relookup(vnode *dvp, vnode **vpp, componentname *cnp);
void NDFREE(nameidata *ndp, u_int flags);
[[nodiscard]] int kern_alternate_path(thread *td, const char *prefix, const char *path,
    int pathseg, char **pathbuf, int create);
void nameiinit(void *);
// The path buffer zone.
void *namei_zalloc();
void namei_zfree(void *p);

// The name cache.
void nchinit(void *);
int cache_lookup(vnode *dvp, vnode **vpp, componentname *cnp);
void cache_enter(vnode *dvp, vnode *vp, componentname *cnp);
void cache_purge(vnode *vp);
struct mount;
void cache_purgevfs(struct mount *mp);
int cache_leaf_test(vnode *vp);
struct __getcwd_args { user_ptr<char> buf; u_int buflen; };
int __getcwd(thread *td, __getcwd_args *uap);
[[nodiscard]] int kern___getcwd(thread *td, char *buf, int bufseg, u_int buflen);
[[nodiscard]] int vn_fullpath(thread *td, vnode *vn, char **retbuf, char **freebuf);
[[nodiscard]] int vn_fullpath1(thread *td, vnode *vp, vnode *rdir, char *buf, char **retbuf,
    u_int buflen);

// Name-cache counters.
extern u_long numneg, numcache, numcachehv, numcalls, dothits, dotdothits, numchecks,
    nummiss, nummisszap, numposzaps, numposhits, numnegzaps, numneghits;
extern u_long nchstats[8];
extern u_int numfullpathcalls, numfullpathfail1, numfullpathfail2, numfullpathfail4,
    numfullpathfound;
extern int ncnegfactor, doingcache, disablecwd, disablefullpath;

} // namespace kernel
