#pragma once
// Memory disks: GEOM providers "md%d" whose sectors live in kernel memory,
// in a boot-loader image, in a regular file (optionally a compressed
// read-only image) or in swap. Units are created, listed and destroyed
// through the control device "mdctl".

#include "sys/bio.h"
#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/sx.h"
#include "sys/types.h"

namespace kernel {

struct g_geom;
struct g_provider;
struct proc;
struct ucred;
struct vnode;
struct vm_object;
struct md_cmpr;
struct md_indir;
typedef struct uma_zone *uma_zone_t;

enum md_types : u_int { MD_MALLOC = 0, MD_PRELOAD = 1, MD_VNODE = 2, MD_SWAP = 3 };

// Option bits of a request, kept in the unit's flags as each type says.
enum : u_int {
	MD_RESERVE = 0x02, MD_AUTOUNIT = 0x04, MD_READONLY = 0x08, MD_COMPRESS = 0x10,
	MD_FORCE = 0x20, MD_ASYNC = 0x40, MD_CMPR_IMAGE = 0x80,
	MD_SHUTDOWN = 0x10000,
};

constexpr int MDNPAD = 95;
constexpr u_int MDIOVERSION = 0;

// The control request, the argument of every mdctl command (host order).
struct md_ioctl {
	u_int md_version;
	u_int md_unit;
	u_int md_type;
	char *md_file;		// user address of the backing file's path
	off_t md_mediasize;
	u_int md_sectorsize;	// 0 means 512
	u_int md_options;
	uint64_t md_base;	// preload image address (low 32 bits)
	int md_fwheads;
	int md_fwsectors;
	off_t md_image_base;	// compressed image's offset in the file
	int md_pad[MDNPAD];	// list output
};
static_assert(offsetof(md_ioctl, md_file) == 12);
static_assert(offsetof(md_ioctl, md_mediasize) == 16);
static_assert(offsetof(md_ioctl, md_sectorsize) == 24);
static_assert(offsetof(md_ioctl, md_base) == 32);
static_assert(offsetof(md_ioctl, md_fwheads) == 40);
static_assert(offsetof(md_ioctl, md_image_base) == 48);
static_assert(offsetof(md_ioctl, md_pad) == 56);
static_assert(sizeof(md_ioctl) == 436);

constexpr u_long MDIOCATTACH = 0xc1b46d00;
constexpr u_long MDIOCDETACH = 0xc1b46d01;
constexpr u_long MDIOCQUERY = 0xc1b46d02;
constexpr u_long MDIOCLIST = 0xc1b46d03;

constexpr int MD_NAME_LEN = 20;
constexpr int MD_PATH_LEN = 1024;

struct md_s {
	int unit;
	list_entry<md_s> list;
	bio_queue_head bio_queue;
	mtx queue_mtx;
	u_int type;
	off_t mediasize;
	u_int sectorsize;
	u_int opencount;
	u_int fwheads, fwsectors;
	u_int flags;
	char name[MD_NAME_LEN];
	proc *procp;		// the worker; cleared by the worker when it exits
	g_geom *gp;
	g_provider *pp;
	int (*start)(md_s *sc, bio *bp);
	md_indir *indir;	// malloc backing
	uma_zone_t uma;
	u_char *pl_ptr;		// preload backing
	size_t pl_len;
	struct vnode *vnode;	// vnode backing
	char file[MD_PATH_LEN];
	ucred *cred;
	md_cmpr *cmpr;		// compressed image state
	off_t image_base;
	vm_object *object;	// swap backing
};

// "MD config lock": serialises the control commands; taken before the
// topology lock.
extern sx md_sx;
extern int mddebug;
extern list_head<md_s, &md_s::list> md_softc_list;

// Publishes a boot-loader image as a preload unit.
void md_preloaded(u_char *image, size_t length);
// One control command, as the control device runs it (argument in kernel
// memory; the path it names is in user memory).
[[nodiscard]] int mdctlioctl_cmd(u_long cmd, md_ioctl *mdio, thread *td);

// Compressed read-only images of vnode units.
[[nodiscard]] int vninit_compression(md_s *sc);
void vn_read_compressed_block(md_s *sc, bio *bp);
void vn_free_compression(md_s *sc);

} // namespace kernel
