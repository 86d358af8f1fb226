#pragma once
// FAT12, FAT16 and FAT32 volumes: the on-disk fields we read and trust,
// the mount record, the node, and the functions the parts of the file
// system share. Blocks are 512-byte device blocks throughout.

#include "sys/mount.h"
#include "sys/time.h"
#include "sys/types.h"
#include "sys/vnode.h"

namespace kernel {

struct buf;
struct bufobj;
struct cdev;
struct g_consumer;
struct componentname;
struct dirent;

constexpr int DEV_BSHIFT_FAT = 9;

// A 32-byte directory entry.
struct direntry {
	uint8_t deName[11];
	uint8_t deAttributes;
	uint8_t deLowerCase;
	uint8_t deCHundredth;
	uint8_t deCTime[2];
	uint8_t deCDate[2];
	uint8_t deADate[2];
	uint8_t deHighClust[2];
	uint8_t deMTime[2];
	uint8_t deMDate[2];
	uint8_t deStartCluster[2];
	uint8_t deFileSize[4];
};
static_assert(sizeof(direntry) == 32);
static_assert(offsetof(direntry, deAttributes) == 11 && offsetof(direntry, deHighClust) == 20);
static_assert(offsetof(direntry, deStartCluster) == 26 && offsetof(direntry, deFileSize) == 28);

// A long-name entry.
struct winentry {
	uint8_t weCnt;
	uint8_t wePart1[10];
	uint8_t weAttributes;
	uint8_t weReserved1;
	uint8_t weChksum;
	uint8_t wePart2[12];
	uint8_t weReserved2[2];
	uint8_t wePart3[4];
};
static_assert(sizeof(winentry) == 32);
static_assert(offsetof(winentry, weChksum) == 13 && offsetof(winentry, wePart2) == 14);
static_assert(offsetof(winentry, wePart3) == 28);

enum : uint8_t { SLOT_EMPTY = 0x00, SLOT_E5 = 0x05, SLOT_DELETED = 0xe5 };
enum : uint8_t { ATTR_NORMAL = 0x00, ATTR_READONLY = 0x01, ATTR_HIDDEN = 0x02,
	ATTR_SYSTEM = 0x04, ATTR_VOLUME = 0x08, ATTR_DIRECTORY = 0x10, ATTR_ARCHIVE = 0x20,
	ATTR_WIN95 = 0x0f };
enum : uint8_t { LCASE_BASE = 0x08, LCASE_EXT = 0x10 };
enum : uint8_t { WIN_LAST = 0x40, WIN_CNT = 0x3f };
constexpr int WIN_CHARS = 13;
constexpr int WIN_MAXLEN = 255;
constexpr int WIN_MAXSLOTS = 20;

inline uint16_t getushort(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t getulong(const uint8_t *p)
{
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void putushort(uint8_t *p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void putulong(uint8_t *p, uint32_t v)
{
	p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}

// Mount flags.
enum : uint32_t {
	MSDOSFSMNT_SHORTNAME = 0x1, MSDOSFSMNT_LONGNAME = 0x2, MSDOSFSMNT_NOWIN95 = 0x4,
	MSDOSFSMNT_KICONV = 0x10, MSDOSFS_FATMIRROR = 0x20000000, MSDOSFS_FSIMOD = 0x01000000,
	MSDOSFSMNT_WAITONFAT = 0x40000000, MSDOSFSMNT_RONLY = 0x80000000,
};

constexpr uint32_t FAT12_MASK = 0x00000fff, FAT16_MASK = 0x0000ffff, FAT32_MASK = 0x0fffffff;
constexpr uint32_t CLUST_FREE = 0, CLUST_FIRST = 2, CLUST_RSRVD = 0xfffffff6,
	CLUST_BAD = 0xfffffff7, CLUST_EOFS = 0xfffffff8, CLUST_EOFE = 0xffffffff;
constexpr uint32_t MSDOSFSROOT = 0;
constexpr uint32_t MSDOSFSROOT_OFS = 0x1fffffff;

struct msdosfsmount {
	struct mount *pm_mountp;
	g_consumer *pm_cp;
	bufobj *pm_bo;
	uid_t pm_uid;
	gid_t pm_gid;
	uint16_t pm_mask;
	uint16_t pm_dirmask;
	vnode *pm_devvp;
	cdev *pm_dev;
	// The parameter block, sector counts in 512-byte blocks after mount.
	uint16_t pm_BytesPerSec;
	uint16_t pm_ResSectors;
	uint8_t pm_FATs;
	uint16_t pm_RootDirEnts;
	uint16_t pm_Sectors;
	uint8_t pm_Media;
	uint16_t pm_SecPerTrack;
	uint16_t pm_Heads;
	uint32_t pm_HiddenSects;
	uint32_t pm_HugeSectors;
	uint32_t pm_BlkPerSec;
	uint32_t pm_FATsecs;
	uint32_t pm_fatblk;
	uint32_t pm_rootdirblk;
	uint32_t pm_rootdirsize;
	uint32_t pm_firstcluster;
	uint32_t pm_maxcluster;
	uint32_t pm_freeclustercount;
	uint32_t pm_cnshift;
	uint32_t pm_crbomask;
	uint32_t pm_bnshift;
	uint32_t pm_bpcluster;
	uint32_t pm_fmod;
	uint32_t pm_fatblocksize;
	uint32_t pm_fatblocksec;
	uint32_t pm_fatsize;
	uint32_t pm_fatmask;
	uint32_t pm_fsinfo;
	uint32_t pm_nxtfree;
	uint32_t pm_fatmult;
	uint32_t pm_fatdiv;
	uint32_t pm_curfat;
	uint32_t *pm_inusemap;
	uint32_t pm_flags;
	void *pm_u2w, *pm_w2u, *pm_u2d, *pm_d2u;
	uint8_t pm_SecPerClust;	// in 512-byte blocks
};

inline msdosfsmount *VFSTOMSDOSFS(struct mount *mp)
{
	return static_cast<msdosfsmount *>(mp->mnt_data);
}
inline bool FAT12(const msdosfsmount *pmp) { return pmp->pm_fatmask == FAT12_MASK; }
inline bool FAT16(const msdosfsmount *pmp) { return pmp->pm_fatmask == FAT16_MASK; }
inline bool FAT32(const msdosfsmount *pmp) { return pmp->pm_fatmask == FAT32_MASK; }
// Bytes read and written at the FSInfo block: its one sector, which the
// buffer cache can always hold.
inline uint32_t fsinfo_size(const msdosfsmount *pmp) { return pmp->pm_BytesPerSec; }
// Clusters needed for size bytes.
inline uint32_t de_clcount(const msdosfsmount *pmp, uint64_t size)
{
	return uint32_t((size + pmp->pm_bpcluster - 1) >> pmp->pm_cnshift);
}
inline uint32_t de_cluster(const msdosfsmount *pmp, uint64_t off)
{
	return uint32_t(off >> pmp->pm_cnshift);
}
inline uint32_t cntobn(const msdosfsmount *pmp, uint32_t cn)
{
	return (cn - CLUST_FIRST) * pmp->pm_SecPerClust + pmp->pm_firstcluster;
}
inline bool MSDOSFS_RONLY(const msdosfsmount *pmp) { return pmp->pm_flags & MSDOSFSMNT_RONLY; }

// Node flags.
enum : uint32_t { DE_UPDATE = 0x4, DE_CREATE = 0x8, DE_ACCESS = 0x10, DE_MODIFIED = 0x20,
	DE_RENAME = 0x40 };

struct fatcache {
	uint32_t fc_frcn;	// file-relative cluster
	uint32_t fc_fsrcn;	// volume cluster
};
constexpr uint32_t FCE_EMPTY = 0xffffffff;
enum : int { FC_LASTMAP = 0, FC_LASTFC = 1, FC_SIZE = 2 };

struct lockf;

struct denode {
	vnode *de_vnode;
	uint32_t de_flag;
	cdev *de_dev;
	uint32_t de_dirclust;
	uint32_t de_diroffset;
	uint32_t de_fndoffset;
	int de_fndcnt;
	long de_refcnt;
	msdosfsmount *de_pmp;
	uint8_t de_Name[12];
	uint8_t de_Attributes;
	uint8_t de_LowerCase;
	uint8_t de_CHun;
	uint16_t de_CTime;
	uint16_t de_CDate;
	uint16_t de_ADate;
	uint16_t de_MTime;
	uint16_t de_MDate;
	uint32_t de_StartCluster;
	uint32_t de_FileSize;
	fatcache de_fc[FC_SIZE];
	uint64_t de_modrev;
	lockf *de_lockf;
	uint64_t de_inode;
};

inline denode *VTODE(vnode *vp) { return static_cast<denode *>(vp->v_data); }

// The file handle: 12 bytes.
struct defid {
	uint16_t defid_len;
	uint16_t defid_pad;
	uint32_t defid_dirclust;
	uint32_t defid_dirofs;
};
static_assert(sizeof(defid) == 12);

extern vfsops msdosfs_vfsops;
extern vfsconf msdosfs_vfsconf;
extern vnodeops msdosfs_vnodeops;

// Volume mount (tests bring their own device vnode).
[[nodiscard]] int mountmsdosfs(vnode *devvp, struct mount *mp, thread *td);
// Applies the options of mp->mnt_optnew to a mounted volume, opening the
// conversion handles when "kiconv" is asked for and the hook is present.
[[nodiscard]] int update_mp(struct mount *mp, thread *td);
[[nodiscard]] inline int msdosfs_update_mp(struct mount *mp, thread *td)
{
	return update_mp(mp, td);
}

// Character-set conversion ("kiconv"): a table of operations that a module
// outside the system may supply; none by default, and then every name goes
// through the fixed tables. The Unicode side is UCS-2, high byte first.
// Each operation converts from *inbuf into *outbuf, advancing both and
// lowering the counts left; the _chr forms convert one character at most.
enum : int { KICONV_LOWER = 1, KICONV_UPPER = 2 };
struct iconv_functions {
	int (*open)(const char *to, const char *from, void **handle);
	int (*close)(void *handle);
	int (*conv)(void *handle, const char **inbuf, size_t *inbytesleft, char **outbuf,
	    size_t *outbytesleft);
	int (*conv_case)(void *handle, const char **inbuf, size_t *inbytesleft, char **outbuf,
	    size_t *outbytesleft, int casetype);
	int (*convchr)(void *handle, const char **inbuf, size_t *inbytesleft, char **outbuf,
	    size_t *outbytesleft);
	int (*convchr_case)(void *handle, const char **inbuf, size_t *inbytesleft,
	    char **outbuf, size_t *outbytesleft, int casetype);
};
extern iconv_functions *msdosfs_iconv;
// Whether names of this mount go through the hook.
bool msdosfs_kiconv(const msdosfsmount *pmp);

// Name and time conversion.
void unix2dostime(const timespec *tsp, uint16_t *ddp, uint16_t *dtp, uint8_t *dhp);
void dos2unixtime(u_int dd, u_int dt, u_int dh, timespec *tsp);
int dos2unixfn(const uint8_t dn[11], uint8_t *un, int lower, msdosfsmount *pmp);
int unix2dosfn(const uint8_t *un, uint8_t dn[12], int unlen, u_int gen, msdosfsmount *pmp);
int unix2winfn(const uint8_t *un, int unlen, winentry *wep, int cnt, int chksum,
    msdosfsmount *pmp);
// A long name gathered from its pieces, owned by one lookup or listing:
// both sleep on the directory blocks they read, so no two may share one.
struct mbnambuf {
	char nb_buf[WIN_MAXLEN + 1];	// byte 255 stays NUL
	int nb_len;
	int nb_last_id;
};
int win2unixfn(mbnambuf *nbp, const winentry *wep, int chksum, msdosfsmount *pmp);
int winChkName(mbnambuf *nbp, const uint8_t *un, int unlen, int chksum, msdosfsmount *pmp);
uint8_t winChksum(const uint8_t *name);
int winSlotCnt(const uint8_t *un, int unlen, msdosfsmount *pmp);
int winLenFixup(const uint8_t *un, int unlen);
void mbnambuf_init(mbnambuf *nbp);
void mbnambuf_write(mbnambuf *nbp, const char *name, int len, int id);
char *mbnambuf_flush(mbnambuf *nbp, dirent *dp);
// One character each way; *instr and *ilen advance past what was used.
// Two-byte results are returned high byte first.
uint16_t unix2doschr(const uint8_t **instr, size_t *ilen, msdosfsmount *pmp);
uint16_t dos2unixchr(const uint8_t **instr, size_t *ilen, int lower, msdosfsmount *pmp);
uint16_t unix2winchr(const uint8_t **instr, size_t *ilen, int lower, msdosfsmount *pmp);
uint16_t win2unixchr(uint16_t wc, msdosfsmount *pmp);
// Moves *instr past outlen characters of weight bytes each in the form
// handle converts to (one byte each without conversion); returns the
// input bytes left.
size_t mbsadjpos(const uint8_t **instr, size_t inlen, size_t outlen, int weight, int flag,
    void *handle);

// The FAT.
enum : int { FAT_GET = 1, FAT_SET = 2, FAT_GET_AND_SET = 3 };
[[nodiscard]] int pcbmap(denode *dep, uint32_t findcn, int64_t *bnp, uint32_t *cnp, int *sp);
void fc_purge(denode *dep, u_int frcn);
[[nodiscard]] int fatentry(int function, msdosfsmount *pmp, uint32_t cluster, uint32_t *oldcontents,
    uint32_t newcontents);
[[nodiscard]] int clusteralloc(msdosfsmount *pmp, uint32_t start, uint32_t count, uint32_t fillwith,
    uint32_t *retcluster, uint32_t *got);
[[nodiscard]] int clusterfree(msdosfsmount *pmp, uint32_t cluster, uint32_t *oldcnp);
[[nodiscard]] int freeclusterchain(msdosfsmount *pmp, uint32_t startcluster);
[[nodiscard]] int fillinusemap(msdosfsmount *pmp);
[[nodiscard]] int extendfile(denode *dep, uint32_t count, buf **bpp, uint32_t *ncp, int flags);
[[nodiscard]] int markvoldirty(msdosfsmount *pmp, int dirty);
constexpr int DE_CLEAR = 1;
// Cache counters.
extern u_long fc_bmapcalls, fc_lmdistance[20], fc_largedistance, fc_fileextends, fc_lfcempty;

// Nodes.
[[nodiscard]] int deget(msdosfsmount *pmp, uint32_t dirclust, uint32_t diroffset, denode **depp);
[[nodiscard]] int deupdat(denode *dep, int waitfor);
[[nodiscard]] int detrunc(denode *dep, uint32_t length, int flags, ucred *cred, thread *td);
[[nodiscard]] int deextend(denode *dep, uint32_t length, ucred *cred);
void reinsert(denode *dep);
void DETIMES(denode *dep, const timespec *ts);
void DE_EXTERNALIZE(direntry *dp, const denode *dep);
int msdosfs_inactive(void *ap);
int msdosfs_reclaim(void *ap);

// Directories.
int msdosfs_lookup(void *ap);
[[nodiscard]] int createde(denode *dep, denode *ddep, denode **depp, componentname *cnp);
[[nodiscard]] int removede(denode *pdep, denode *dep);
int dosdirempty(denode *dep);
[[nodiscard]] int doscheckpath(denode *source, denode *target);
[[nodiscard]] int readep(msdosfsmount *pmp, uint32_t dirclu, uint32_t dirofs, buf **bpp,
    direntry **epp);
[[nodiscard]] int readde(denode *dep, buf **bpp, direntry **epp);
[[nodiscard]] int uniqdosname(denode *dep, componentname *cnp, uint8_t *cp);
int findwin95(denode *dep);

} // namespace kernel
