#pragma once
// Resource managers: hand out sub-ranges of one numeric space (interrupt
// lines, DMA channels, I/O ports, memory addresses) to devices.
//
// Each manager's region list and its resources are guarded by the
// manager's own mutex; the list of managers by rman_mtx, never held
// together with a manager's lock.

#include "sys/types.h"

namespace kernel {

struct device;
using device_t = device *;
struct mtx;

enum : u_int {
	RF_ALLOCATED = 0x0001,
	RF_ACTIVE = 0x0002,
	RF_SHAREABLE = 0x0004,
	RF_TIMESHARE = 0x0008,
	RF_WANTED = 0x0010,
	RF_FIRSTSHARE = 0x0020,
	RF_PREFETCHABLE = 0x0040,
	RF_ALIGNMENT_SHIFT = 10,
	RF_ALIGNMENT_MASK = 0x003f << RF_ALIGNMENT_SHIFT,
};
#define RF_ALIGNMENT_LOG2(x) ((x) << ::kernel::RF_ALIGNMENT_SHIFT)
#define RF_ALIGNMENT(x) (((x) & ::kernel::RF_ALIGNMENT_MASK) >> ::kernel::RF_ALIGNMENT_SHIFT)

enum rman_type { RMAN_UNINIT = 0, RMAN_GAUGE = 1, RMAN_ARRAY = 2 };

struct resource;
struct resource_head {
	resource *first;
	resource *last;
};

struct rman;
struct rman_link {
	rman *next, *prev;
};

struct rman {
	resource_head rm_list;	// sorted by address, free and reserved
	mtx *rm_mtx;
	rman_link rm_link;	// in rman_head
	u_long rm_start;
	u_long rm_end;
	rman_type rm_type;
	const char *rm_descr;
};

struct resource {
	resource *r_next, *r_prev;		// in the manager's list
	struct {
		resource *next, *prev;
	} sharelink;				// in the share list
	resource_head *sharehead;		// null when not shared
	u_long r_start;
	u_long r_end;
	u_int r_flags;
	void *r_virtual;
	uintptr_t bustag;			// bus-space tag and handle
	uintptr_t bushandle;
	device_t r_dev;
	rman *r_rm;
	int r_rid;
};

// Every manager, in creation order; set up by the first rman_init.
struct rman_list {
	rman *first, *last;
};
extern rman_list rman_head;
extern mtx rman_mtx;		// "rman head", guards rman_head
extern int rman_debug;

[[nodiscard]] int rman_init(rman *rm);
[[nodiscard]] int rman_manage_region(rman *rm, u_long start, u_long end);
[[nodiscard]] int rman_fini(rman *rm);
resource *rman_reserve_resource_bound(rman *rm, u_long start, u_long end, u_long count,
    u_long bound, u_int flags, device_t dev);
resource *rman_reserve_resource(rman *rm, u_long start, u_long end, u_long count,
    u_int flags, device_t dev);
[[nodiscard]] int rman_activate_resource(resource *r);
int rman_deactivate_resource(resource *r);
// Activates r, sleeping while another time-sharer holds it active.
[[nodiscard]] int rman_await_resource(resource *r, int pri, int timo);
int rman_release_resource(resource *r);
u_int rman_make_alignment_flags(uint32_t size);

u_long rman_get_start(resource *r);
u_long rman_get_end(resource *r);
u_long rman_get_size(resource *r);
u_int rman_get_flags(resource *r);
void rman_set_virtual(resource *r, void *v);
void *rman_get_virtual(resource *r);
void rman_set_bustag(resource *r, uintptr_t t);
uintptr_t rman_get_bustag(resource *r);
void rman_set_bushandle(resource *r, uintptr_t h);
uintptr_t rman_get_bushandle(resource *r);
void rman_set_rid(resource *r, int rid);
int rman_get_rid(resource *r);
void rman_set_start(resource *r, u_long start);
void rman_set_end(resource *r, u_long end);
device_t rman_get_device(resource *r);
void rman_set_device(resource *r, device_t dev);

} // namespace kernel
