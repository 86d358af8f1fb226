#pragma once
// The disk record: a disk driver's contract with the GEOM disk class. The
// driver fills it from disk_alloc() and hands it to disk_create(); the
// class publishes the rank-1 provider "%s%d" (name, unit), opens and closes
// the driver, cuts requests to d_maxsize and completes them.

#include "sys/types.h"

namespace kernel {

struct bio;
struct devstat;
struct g_geom;
struct mtx;
struct thread;
struct bio_queue_head;

struct disk;
using disk_open_t = int(disk *dp);
using disk_close_t = int(disk *dp);
using disk_strategy_t = void(bio *bp);
using disk_ioctl_t = int(disk *dp, u_long cmd, void *data, int fflag, thread *td);
using disk_dumper_t = int(void *priv, void *virtual_addr, vm_offset_t physical,
    off_t offset, size_t length);

enum : u_int { DISKFLAG_NEEDSGIANT = 0x1, DISKFLAG_OPEN = 0x2, DISKFLAG_CANDELETE = 0x4 };
constexpr int DISK_VERSION = 0x58561059;

struct disk {
	// The class's own.
	g_geom *d_geom;
	devstat *d_devstat;
	int d_destroyed;
	// Filled by the driver.
	u_int d_flags;
	const char *d_name;
	u_int d_unit;
	bio_queue_head *d_queue;
	mtx *d_lock;
	disk_open_t *d_open;
	disk_close_t *d_close;
	disk_strategy_t *d_strategy;
	disk_ioctl_t *d_ioctl;
	disk_dumper_t *d_dump;
	u_int d_sectorsize;
	off_t d_mediasize;
	u_int d_fwsectors;
	u_int d_fwheads;
	u_int d_maxsize;
	u_int d_stripeoffset;
	u_int d_stripesize;
	void *d_drv1;
};

disk *disk_alloc();
void disk_create(disk *dp, int version);
void disk_destroy(disk *dp);
void disk_gone(disk *dp);

// "name: what cmd=... fsbn ..." for a failed request.
void disk_err(bio *bp, const char *what, int blkdone, int nl);

} // namespace kernel
