#pragma once
// The transport's interface to SIMs and peripheral drivers: paths, bus
// registration, events, CCB execution and completion.

#include "cam/cam_ccb.h"
#include "sys/malloc.h"

namespace kernel {

struct cam_sim;
struct cam_periph;
struct cam_eb;
struct cam_et;
struct cam_ed;

MALLOC_DECLARE(M_CAMXPT);

// A path names a bus, a target and a unit (each may be the wildcard) and
// holds a reference on each record.
struct xpt_path {
	cam_periph *periph;
	cam_eb *bus;
	cam_et *target;
	cam_ed *device;
};
static_assert(sizeof(void *) != 4 || sizeof(xpt_path) == 16);

uint32_t xpt_create_path(xpt_path **new_path, cam_periph *periph, path_id_t path_id,
    target_id_t target_id, lun_id_t lun_id);
uint32_t xpt_compile_path(xpt_path *new_path, cam_periph *periph, path_id_t path_id,
    target_id_t target_id, lun_id_t lun_id);
void xpt_release_path(xpt_path *path);
void xpt_free_path(xpt_path *path);
int xpt_path_comp(const xpt_path *a, const xpt_path *b);
void xpt_print_path(const xpt_path *path);
int xpt_path_string(const xpt_path *path, char *buf, size_t len);
path_id_t xpt_path_path_id(const xpt_path *path);
target_id_t xpt_path_target_id(const xpt_path *path);
lun_id_t xpt_path_lun_id(const xpt_path *path);
cam_sim *xpt_path_sim(const xpt_path *path);
cam_periph *xpt_path_periph(const xpt_path *path);

uint32_t xpt_bus_register(cam_sim *sim, uint32_t bus);
uint32_t xpt_bus_deregister(path_id_t path_id);
void xpt_async(uint32_t async_code, xpt_path *path, void *async_arg);

void xpt_action(ccb *c);
void xpt_done(ccb *c);
void xpt_schedule(cam_periph *periph, uint32_t new_priority);
void xpt_release_ccb(ccb *c);
void xpt_merge_ccb(ccb *master, const ccb *slave);
// The result of a CCB run for a user program, from the kernel's copy c into
// the program's record: what the program owns, none of the kernel's
// links, pointers and private words.
void xpt_copy_user_ccb(ccb *user, const ccb *c);
void xpt_polled_action(ccb *c);
ccb *xpt_alloc_ccb();
ccb *xpt_alloc_ccb_nowait();
void xpt_free_ccb(ccb *c);
uint32_t xpt_freeze_devq(xpt_path *path, uint32_t count);
uint32_t xpt_freeze_simq(cam_sim *sim, uint32_t count);
void xpt_release_devq(xpt_path *path, uint32_t count, int run_queue);
void xpt_release_simq(cam_sim *sim, int run_queue);
void xpt_dev_ccbq_resize(xpt_path *path, int openings);

uint32_t xpt_add_periph(cam_periph *periph);
void xpt_remove_periph(cam_periph *periph);
void xpt_announce_periph(cam_periph *periph, const char *announce_string);

// Completion processing: the "cambio" software interrupt's handler, also
// run directly while polling.
void camisr(void *arg);

// Start-up of the transport.
int xpt_init();

} // namespace kernel
