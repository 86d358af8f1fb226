#pragma once
// ISO 9660 volumes (with the Rock Ridge and Joliet extensions and the older
// High Sierra layout): the on-disk field positions we read, the mount
// record, the node, and the functions the parts of the file system share.
// Numbers recorded in both byte orders are read from their little-endian
// half.

#include "sys/mount.h"
#include "sys/time.h"
#include "sys/types.h"
#include "sys/vnode.h"

namespace kernel {

struct buf;
struct bufobj;
struct cdev;
struct g_consumer;

// Volume descriptors: one 2048-byte sector each, from sector 16.
constexpr int ISO_DEFSIZE = 2048;
constexpr int ISO_VD_PRIMARY = 1;
constexpr int ISO_VD_SUPPLEMENTARY = 2;
constexpr int ISO_VD_END = 255;
constexpr char ISO_STANDARD_ID[] = "CD001";
constexpr char ISO_SIERRA_ID[] = "CDROM";
constexpr int ISO_VD_SCAN_FIRST = 16, ISO_VD_SCAN_END = 100;

// Field offsets inside a descriptor (ISO 9660, High Sierra).
enum : int {
	ISO_VD_TYPE = 0, ISO_VD_ID = 1, ISO_VD_FLAGS = 7,
	ISO_VD_VOLSPACE = 80, ISO_VD_ESCAPE = 88, ISO_VD_BLKSIZE = 128, ISO_VD_ROOT = 156,
	HS_VD_TYPE = 8, HS_VD_ID = 9, HS_VD_VOLSPACE = 88, HS_VD_BLKSIZE = 136, HS_VD_ROOT = 180,
};

// A directory record: fixed part of 33 bytes, then the name, a pad byte
// when the name length is even, then the System Use area.
struct iso_directory_record {
	uint8_t length;
	uint8_t ext_attr_length;
	uint8_t extent[8];
	uint8_t size[8];
	uint8_t date[7];
	uint8_t flags;		// High Sierra keeps it one byte earlier
	uint8_t file_unit_size;
	uint8_t interleave;
	uint8_t volume_sequence_number[4];
	uint8_t name_len;
	uint8_t name[1];
};
static_assert(offsetof(iso_directory_record, extent) == 2);
static_assert(offsetof(iso_directory_record, size) == 10);
static_assert(offsetof(iso_directory_record, date) == 18);
static_assert(offsetof(iso_directory_record, flags) == 25);
static_assert(offsetof(iso_directory_record, name_len) == 32);
static_assert(offsetof(iso_directory_record, name) == 33);
constexpr int ISO_DIRECTORY_RECORD_SIZE = 33;
constexpr int ISO_ROOT_RECORD_SIZE = 34;

// Room for a translated or Rock Ridge name.
constexpr int MAXNAMLEN_ISO = 260;

enum : uint8_t { ISO_FLAG_DIRECTORY = 0x2, ISO_FLAG_ASSOCIATED = 0x4 };

// Extended attribute record fields.
enum : int { ISO_EA_OWNER = 0, ISO_EA_GROUP = 4, ISO_EA_PERM = 8, ISO_EA_CTIME = 10,
	ISO_EA_MTIME = 27, ISO_EA_FTIME = 61, ISO_EA_VERSION = 180 };

inline uint32_t isonum_711(const uint8_t *p) { return p[0]; }
inline int isonum_712(const uint8_t *p) { return int8_t(p[0]); }
inline uint32_t isonum_721(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t isonum_723(const uint8_t *p) { return isonum_721(p); }
inline uint32_t isonum_731(const uint8_t *p)
{
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t isonum_733(const uint8_t *p) { return isonum_731(p); }

// Mount option bits.
enum : int { ISOFSMNT_NORRIP = 0x1, ISOFSMNT_GENS = 0x2, ISOFSMNT_EXTATT = 0x4,
	ISOFSMNT_NOJOLIET = 0x8, ISOFSMNT_BROKENJOLIET = 0x10, ISOFSMNT_KICONV = 0x20 };

enum iso_dirfmt : int { ISO_FTYPE_DEFAULT = 0, ISO_FTYPE_9660 = 1, ISO_FTYPE_RRIP = 2,
	ISO_FTYPE_HIGH_SIERRA = 3 };

struct iso_mnt {
	int im_flags;
	struct mount *im_mountp;
	cdev *im_dev;
	vnode *im_devvp;
	g_consumer *im_cp;
	bufobj *im_bo;
	int logical_block_size;
	int im_bshift;
	int im_bmask;
	int volume_space_size;
	uint8_t root[ISO_ROOT_RECORD_SIZE];
	int root_extent;
	int root_size;
	iso_dirfmt iso_ftype;
	int rr_skip;
	int rr_skip0;
	int joliet_level;
	void *im_d2l;
	void *im_l2d;
};

inline iso_mnt *VFSTOISOFS(struct mount *mp) { return static_cast<iso_mnt *>(mp->mnt_data); }

// The character-set conversion hook: an outside table, empty here.
struct iso_iconv_ops {
	int (*open)(const char *to, const char *from, void **handle);
	int (*close)(void *handle);
	void *unused[2];
	size_t (*convchr)(void *handle, const char **inbuf, size_t *inbytes, char **outbuf,
	    size_t *outbytes);
};
extern iso_iconv_ops *cd9660_iconv;

struct lockf;

// A node's identity: the byte address on the volume of its directory data
// or record, in 64 bits, for volumes (a DVD) larger than 4 GiB. Users see
// its low 32 bits as the file number.
using iso_ino_t = uint64_t;

struct iso_node {
	vnode *i_vnode;
	iso_ino_t i_number;
	iso_mnt *i_mnt;
	lockf *i_lockf;
	uint32_t i_diroff;	// remembered offset of the last final-component match
	uint32_t i_offset;	// offset of the record examined or found
	iso_ino_t i_ino;	// number of the entry found
	uint32_t iso_extent;
	uint32_t i_size;
	uint32_t iso_start;
	timespec inode_atime, inode_mtime, inode_ctime;
	uint16_t inode_mode;
	uid_t inode_uid;
	gid_t inode_gid;
	uint16_t inode_nlink;
	uint32_t inode_rdev;
};

inline iso_node *VTOI(vnode *vp) { return static_cast<iso_node *>(vp->v_data); }

// The file handle: 12 bytes.
struct ifid {
	uint16_t ifid_len;
	uint16_t ifid_pad;
	uint32_t ifid_ino;
	uint32_t ifid_start;
};
static_assert(sizeof(ifid) == 12);

// The old-style mount argument block.
struct iso_args {
	char *fspec;
	uint8_t export_args[108];
	int flags;
	int ssector;
	char *cs_disk;
	char *cs_local;
};
static_assert(sizeof(iso_args) == 128);

// Block-query ioctl: the node's first logical block on the volume.
constexpr u_long FIOGETLBA = 0x40046679;

extern vfsops cd9660_vfsops;
extern vfsconf cd9660_vfsconf;
extern vnodeops cd9660_vnodeops;
extern vnodeops cd9660_fifoops;

// Volume mount (exposed for tests, which bring their own device vnode).
[[nodiscard]] int iso_mountfs(vnode *devvp, struct mount *mp, thread *td);

// Nodes.
[[nodiscard]] int cd9660_vget_internal(struct mount *mp, iso_ino_t ino, int flags, vnode **vpp,
    int relocated, const iso_directory_record *isodir);
[[nodiscard]] int cd9660_blkatoff(vnode *vp, off_t offset, char **res, buf **bpp);
void cd9660_defattr(const iso_directory_record *isodir, iso_node *inop, buf *bp,
    iso_dirfmt ftype);
void cd9660_deftstamp(const iso_directory_record *isodir, iso_node *inop, buf *bp,
    iso_dirfmt ftype);
bool cd9660_tstamp_conv7(const uint8_t *pi, timespec *pu, iso_dirfmt ftype);
bool cd9660_tstamp_conv17(const uint8_t *pi, timespec *pu);
u_int cd9660_chars2ui(const uint8_t *begin, int len);
iso_ino_t isodirino(const iso_directory_record *isodir, const iso_mnt *imp);
int cd9660_lookup(void *ap);
int cd9660_inactive(void *ap);
int cd9660_reclaim(void *ap);
// A directory record fits its block: length at least the fixed part plus
// the name, and no byte past end.
bool iso_record_ok(const iso_directory_record *ep, const char *end);
// A directory's records end at a run of this many sectors that hold none:
// records fill a directory's sectors from its start and only the end of a
// sector is padding, so such a run is a damaged or padded extent, and a
// listing or lookup that walked the whole of a huge one would hold the
// directory for minutes. Listing and lookup stop at the same place.
constexpr int iso_dir_empty_run_max = 16;

// Rock Ridge.
int cd9660_rrip_analyze(const iso_directory_record *isodir, iso_node *inop, iso_mnt *imp);
int cd9660_rrip_getname(const iso_directory_record *isodir, char *outbuf, u_short *outlen,
    iso_ino_t *inump, iso_mnt *imp);
int cd9660_rrip_getsymname(const iso_directory_record *isodir, char *outbuf, u_short *outlen,
    iso_mnt *imp);
int cd9660_rrip_offset(const iso_directory_record *isodir, iso_mnt *imp);
// Continuation areas followed for one record at most: a longer chain is
// taken as a loop.
constexpr int RRIP_MAXCONT = 16;

// Name translation and comparison.
int isochar(const u_char *isofn, const u_char *isoend, int joliet_level, u_short *c, int *clen,
    int flags, void *handle);
void isofntrans(const u_char *infn, int infnlen, u_char *outfn, u_short *outfnlen, int original,
    int assoc, int joliet_level, int flags, void *handle);
u_short sgetrune(const char *string, size_t n, const char **outp, int flags, void *handle);
int isofncmp(const u_char *fn, int fnlen, const u_char *isofn, int isolen, int joliet_level,
    int flags, void *handle, void *lhandle);

} // namespace kernel
