#pragma once
// Character-device nodes: the device switch (a driver's table of entry
// points) and the per-device record. devmtx guards every device record,
// every switch's device list, clone lists and the reference and thread
// counts.

#include "sys/cdefs.h"
#include "sys/queue.h"
#include "sys/stdarg.h"
#include "sys/types.h"

namespace kernel {

struct bio;
struct cdev;
struct cdevsw;
struct file;
struct knote;
struct thread;
struct ucred;
struct uio;

using d_open_t = int(cdev *dev, int oflags, int devtype, thread *td);
using d_fdopen_t = int(cdev *dev, int oflags, thread *td, file *fp);
using d_close_t = int(cdev *dev, int fflag, int devtype, thread *td);
using d_read_t = int(cdev *dev, uio *uio, int ioflag);
using d_write_t = int(cdev *dev, uio *uio, int ioflag);
using d_ioctl_t = int(cdev *dev, u_long cmd, caddr_t data, int fflag, thread *td);
using d_poll_t = int(cdev *dev, int events, thread *td);
using d_mmap_t = int(cdev *dev, vm_offset_t offset, vm_paddr_t *paddr, int nprot);
using d_strategy_t = void(bio *bp);
using dumper_fn_t = int(void *priv, void *virtual_addr, vm_offset_t physical,
    off_t offset, size_t length);
using d_kqfilter_t = int(cdev *dev, struct knote *kn);
using d_purge_t = void(cdev *dev);

// ioflag bits of a driver's read and write entries.
enum : int { IO_NDELAY = 0x0004 };	// the descriptor is non-blocking

constexpr uint32_t D_VERSION = 0x17032005;
enum : uint32_t {
	D_DISK = 0x2,		// the switch serves a disk
	D_TTY = 0x4,
	D_TRACKCLOSE = 0x80000,	// close is called on every close, not only the last
	D_NEEDGIANT = 0x400000,
	D_MEM = 0x10000,	// physical or kernel memory
	D_MMAP_ANON = 0x100000,	// mapping it gives zero-filled anonymous memory
	D_INIT = 0x80000000,	// prepared by prep_cdevsw
};

struct cdevsw {
	uint32_t d_version;
	uint32_t d_flags;
	const char *d_name;
	d_open_t *d_open;
	d_fdopen_t *d_fdopen;
	d_close_t *d_close;
	d_read_t *d_read;
	d_write_t *d_write;
	d_ioctl_t *d_ioctl;
	d_poll_t *d_poll;
	d_mmap_t *d_mmap;
	d_strategy_t *d_strategy;
	dumper_fn_t *d_dump;
	d_kqfilter_t *d_kqfilter;
	d_purge_t *d_purge;
	void *d_spare0;
	uint16_t d_uid;
	uint16_t d_gid;
	uint16_t d_mode;
	int d_kind;
	// Owned by the device layer.
	list_entry<cdevsw> d_list;
	cdev *d_devs;		// the switch's devices, newest first
	int d_spare1;
	cdevsw *d_gianttrick;	// the driver's own table, for Giant switches
};
static_assert(offsetof(cdevsw, d_name) == 8);
static_assert(offsetof(cdevsw, d_purge) == 56);
static_assert(offsetof(cdevsw, d_uid) == 64);
static_assert(offsetof(cdevsw, d_mode) == 68);
static_assert(offsetof(cdevsw, d_kind) == 72);
static_assert(offsetof(cdevsw, d_list) == 76);
static_assert(offsetof(cdevsw, d_devs) == 84);
static_assert(offsetof(cdevsw, d_gianttrick) == 92);
static_assert(sizeof(cdevsw) == 96);

struct devfs_timespec {
	time_t tv_sec;
	long tv_nsec;
};

enum : u_int {
	SI_ALIAS = 0x2,
	SI_NAMED = 0x4,
	SI_CHEAPCLONE = 0x8,
	SI_CHILD = 0x10,
	SI_CLONELIST = 0x200,
};

constexpr size_t SPECNAMELEN = 63;

// Allocated and freed by the device file system.
struct cdev {
	void *si_priv;		// the device file system's record (cdev_priv)
	u_int si_flags;
	devfs_timespec si_atime, si_ctime, si_mtime;
	uid_t si_owner;
	gid_t si_group;
	uint16_t si_mode;
	ucred *si_cred;		// held reference, or null
	u_int si_drv0;		// minor number
	int si_refcount;
	list_entry<cdev> si_list;	// on its switch's list
	list_entry<cdev> si_clone;	// on a clone list
	cdev *si_children;
	list_entry<cdev> si_siblings;	// on the parent's child list
	cdev *si_parent;
	char *si_name;		// points at si_namebuf
	void *si_drv1, *si_drv2;
	cdevsw *si_devsw;	// null once destroyed
	void *si_unused[2];
	int si_iosize_max;	// largest transfer physio hands the driver
	u_long si_usecount;
	u_long si_threadcount;	// threads inside the driver
	void *si_snapdata;
	char si_namebuf[SPECNAMELEN + 1];
};
static_assert(offsetof(cdev, si_atime) == 8);
static_assert(offsetof(cdev, si_owner) == 32);
static_assert(offsetof(cdev, si_cred) == 44);
static_assert(offsetof(cdev, si_drv0) == 48);
static_assert(offsetof(cdev, si_list) == 56);
static_assert(offsetof(cdev, si_clone) == 64);
static_assert(offsetof(cdev, si_children) == 72);
static_assert(offsetof(cdev, si_parent) == 84);
static_assert(offsetof(cdev, si_name) == 88);
static_assert(offsetof(cdev, si_devsw) == 100);
static_assert(offsetof(cdev, si_iosize_max) == 112);
static_assert(offsetof(cdev, si_threadcount) == 120);
static_assert(offsetof(cdev, si_namebuf) == 128);
static_assert(sizeof(cdev) == 192);

// A clone list: devices in increasing unit order.
struct clonedevs {
	cdev *head;
};

extern cdevsw dead_cdevsw;

void dev_lock();
void dev_unlock();
void dev_ref(cdev *dev);
void dev_refl(cdev *dev);	// devmtx held
void dev_rel(cdev *dev);
// The switch with the calling thread counted in, or null when the device
// is being destroyed; every entry into a driver is bracketed by these.
cdevsw *dev_refthread(cdev *dev);
void dev_relthread(cdev *dev);

int nullop();
int eopnotsupp();
int enxio();
int enodev();
void dead_strategy(bio *bp);
void no_strategy(bio *bp);
int no_poll(cdev *dev, int events, thread *td);

int minor(cdev *dev);
int dev2unit(cdev *dev);
int minor2unit(u_int m);
int unit2minor(int u);
int uminor(dev_t d);
int umajor(dev_t d);

void prep_cdevsw(cdevsw *csw);
void fini_cdevsw(cdevsw *csw);
cdev *newdev(cdevsw *csw, int y, cdev *si);
cdev *make_dev(cdevsw *csw, int minornr, uid_t uid, gid_t gid, int mode,
    const char *fmt, ...) __printflike(6, 7);
cdev *make_dev_cred(cdevsw *csw, int minornr, ucred *cr, uid_t uid, gid_t gid,
    int mode, const char *fmt, ...) __printflike(7, 8);
cdev *make_dev_credv(cdevsw *csw, int minornr, ucred *cr, uid_t uid, gid_t gid,
    int mode, const char *fmt, va_list ap);
cdev *make_dev_alias(cdev *pdev, const char *fmt, ...) __printflike(2, 3);
void dev_depends(cdev *pdev, cdev *cdev);
void dev_dependsl(cdev *pdev, cdev *cdev);	// devmtx held
void destroy_dev(cdev *dev);
void destroy_devl(cdev *dev);	// devmtx held
const char *devtoname(cdev *dev);
int dev_stdclone(char *name, char **namep, const char *stem, int *unit);
void clone_setup(clonedevs **cdp);
int clone_create(clonedevs **cdp, cdevsw *csw, int *up, cdev **dp, int extra);
void clone_cleanup(clonedevs **cdp);

constexpr int CLONE_UNITMASK = 0xfffff;
constexpr int CLONE_FLAG0 = CLONE_UNITMASK + 1;

// Raw I/O, the read and write entry of raw devices: moves uio to or from
// dev through its strategy routine, in pieces of at most the device's
// maximum I/O size and one physical buffer's window.
[[nodiscard]] int physio(cdev *dev, uio *uio, int ioflag);

// A string field of an ioctl record, copied in whole by the ioctl layer:
// usable only when its NUL lies within the field.
template <size_t N>
constexpr bool
ioctl_string_ok(const char (&field)[N])
{
	for (char c : field)
		if (c == '\0')
			return true;
	return false;
}

int pmc_cpu_is_disabled(int cpu);
int pmc_cpu_is_logical(int cpu);

} // namespace kernel
