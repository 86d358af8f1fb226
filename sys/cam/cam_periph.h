#pragma once
// Peripheral drivers and their instances.

#include "cam/cam_xpt.h"
#include "sys/malloc.h"
#include "sys/queue.h"

namespace kernel {

MALLOC_DECLARE(M_CAMPERIPH);

struct cam_periph;
struct devstat;
struct buf;

using periph_init_t = void (*)();
using periph_ctor_t = uint32_t (*)(cam_periph *periph, void *arg);
using periph_oninv_t = void (*)(cam_periph *periph);
using periph_dtor_t = void (*)(cam_periph *periph);
using periph_start_t = void (*)(cam_periph *periph, ccb *start_ccb);

struct periph_driver {
	periph_init_t init;
	const char *driver_name;
	cam_periph *units_first;			// sorted by unit number
	uint32_t generation;
};

extern periph_driver **periph_drivers;
extern int nperiph_drivers;
void periphdriver_register(periph_driver *drv);

enum cam_periph_type : uint32_t { CAM_PERIPH_BIO = 0 };

enum cam_periph_flags : uint32_t {
	CAM_PERIPH_LOCKED = 0x02,
	CAM_PERIPH_LOCK_WANTED = 0x04,
	CAM_PERIPH_INVALID = 0x08,
	CAM_PERIPH_NEW_DEV_FOUND = 0x10,
	CAM_PERIPH_RECOVERY_INPROG = 0x20,
};

constexpr uint32_t CAM_PRIORITY_NONE = 0xffffffff;

struct cam_periph {
	cam_pinfo pinfo;
	periph_start_t periph_start;
	periph_oninv_t periph_oninval;
	periph_dtor_t periph_dtor;
	const char *periph_name;
	xpt_path *path;
	void *softc;
	uint32_t unit_number;
	uint32_t type;
	uint32_t flags;
	uint32_t immediate_priority;
	uint32_t refcount;
	ccb_hdr *ccb_list_first;	// CCBs handed to a getccb waiter, through periph_links
	cam_periph *dev_next;		// the device's list of peripherals
	cam_periph *unit_next;		// the driver's list of instances
	ac_callback_t deferred_callback;
	uint32_t deferred_ac;
};

uint32_t cam_periph_alloc(periph_ctor_t periph_ctor, periph_oninv_t periph_oninvalidate,
    periph_dtor_t periph_dtor, periph_start_t periph_start, const char *name, uint32_t type,
    xpt_path *path, ac_callback_t ac_callback, uint32_t code, void *arg);
cam_periph *cam_periph_find(xpt_path *path, const char *name);
uint32_t cam_periph_acquire(cam_periph *periph);
void cam_periph_release(cam_periph *periph);
void cam_periph_invalidate(cam_periph *periph);
int cam_periph_lock(cam_periph *periph, int priority);
void cam_periph_unlock(cam_periph *periph);
ccb *cam_periph_getccb(cam_periph *periph, uint32_t priority);
void cam_periph_ccbwait(ccb *c);
int cam_periph_runccb(ccb *c, int (*error_routine)(ccb *, uint32_t, uint32_t),
    uint32_t camflags, uint32_t sense_flags, devstat *ds);
int cam_periph_ioctl(cam_periph *periph, unsigned long cmd, void *addr,
    int (*error_routine)(ccb *, uint32_t, uint32_t));
// Registers (a non-zero mask) or removes (0) an event callback on a path,
// as peripheral drivers do at priority 5; the request's CAM status.
uint32_t cam_periph_set_async(xpt_path *path, uint32_t event_mask, ac_callback_t callback,
    void *arg);
void cam_freeze_devq(xpt_path *path);
uint32_t cam_release_devq(xpt_path *path, uint32_t relsim_flags, uint32_t openings,
    uint32_t timeout, int getcount_only);
void cam_periph_async(cam_periph *periph, uint32_t code, xpt_path *path, void *arg);
void cam_periph_bus_settle(cam_periph *periph, uint32_t bus_settle_ms);
void cam_periph_freeze_after_event(cam_periph *periph, const cam_timeval *event_time,
    uint32_t duration_ms);

// Hand a CCB from the start routine to a getccb waiter, when one waits at
// this priority.
bool cam_periph_hand_to_waiter(cam_periph *periph, ccb *start_ccb);

// User buffers of a pass-through request mapped into the kernel.
constexpr int CAM_PERIPH_MAXMAPS = 2;
constexpr uint32_t CAM_PERIPH_MAXMAPLEN = 65536;
struct cam_periph_map_info {
	int num_bufs_used;
	buf *bp[CAM_PERIPH_MAXMAPS];
};
int cam_periph_mapmem(ccb *c, cam_periph_map_info *mapinfo);
void cam_periph_unmapmem(ccb *c, cam_periph_map_info *mapinfo);

// Error recovery.
enum : uint32_t {
	CAM_EXPECT_INQ_CHANGE_FLAG = 0x1,
	CAM_RETRY_SELTO = 0x2,
};
int cam_periph_error(ccb *c, uint32_t camflags, uint32_t sense_flags, ccb *save_ccb);

} // namespace kernel
