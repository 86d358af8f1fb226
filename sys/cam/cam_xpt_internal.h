#pragma once
// The transport's records: buses, targets and devices, and the globals the
// transport's files share.

#include "cam/cam_periph.h"
#include "cam/cam_sim.h"
#include "cam/cam_xpt.h"
#include "sys/mutex.h"

namespace kernel {

struct cdev;
struct xpt_quirk_entry;

// A device's place in a SIM's alloc or send queue.
struct cam_ed_qinfo {
	cam_pinfo pinfo;
	cam_ed *device;
};

struct async_node {
	async_node *next;
	uint32_t event_enable;
	ac_callback_t callback;
	void *callback_arg;
};

enum cam_ed_flags : uint32_t {
	CAM_DEV_UNCONFIGURED = 0x01,
	CAM_DEV_REL_TIMEOUT_PENDING = 0x02,
	CAM_DEV_REL_ON_COMPLETE = 0x04,
	CAM_DEV_REL_ON_QUEUE_EMPTY = 0x08,
	CAM_DEV_RESIZE_QUEUE_NEEDED = 0x10,
	CAM_DEV_TAG_AFTER_COUNT = 0x20,
	CAM_DEV_INQUIRY_DATA_VALID = 0x40,
};

struct cam_ed {
	tailq_entry<cam_ed> links;
	cam_ed_qinfo alloc_ccb_entry;
	cam_ed_qinfo send_ccb_entry;
	cam_et *target;
	lun_id_t lun_id;
	camq drvq;		// peripherals waiting for a CCB
	cam_ccbq ccbq;
	async_node *asyncs;
	cam_periph *periphs;	// newest first, through periph_links
	uint32_t generation;
	const xpt_quirk_entry *quirk;
	scsi_inquiry_data inq_data;
	uint8_t inq_flags;
	uint8_t queue_flags;
	uint8_t serial_num_len;
	uint8_t *serial_num;
	uint32_t qfrozen_cnt;
	uint32_t flags;
	uint32_t tag_delay_count;
	uint32_t tag_saved_openings;
	uint32_t refcount;
	callout_handle c_handle;
};

struct cam_et {
	tailq_head<cam_ed, &cam_ed::links> ed_entries;
	tailq_entry<cam_et> links;
	cam_eb *bus;
	target_id_t target_id;
	uint32_t refcount;
	uint32_t generation;
	cam_timeval last_reset;
};

struct cam_eb {
	tailq_head<cam_et, &cam_et::links> et_entries;
	tailq_entry<cam_eb> links;
	path_id_t path_id;
	cam_sim *sim;
	cam_timeval last_reset;
	uint32_t flags;
	uint32_t refcount;
	uint32_t generation;
};

using xpt_busses_list = tailq_head<cam_eb, &cam_eb::links>;
extern xpt_busses_list xpt_busses;
extern uint32_t bus_generation;
// The control device's state.
struct xpt_softc {
	uint32_t flags;		// XPT_FLAG_OPEN
	uint32_t generation;	// bumped when peripherals come and go
};
extern xpt_softc xsoftc;
extern cam_periph *xpt_periph;
extern cam_sim *cam_dead_sim;
extern int xpt_max_ccbs;
extern int xpt_ccb_count;
extern int num_highpower;

cam_eb *xpt_find_bus(path_id_t path_id);
cam_et *xpt_find_target(cam_eb *bus, target_id_t target_id);
cam_ed *xpt_find_device(cam_et *target, lun_id_t lun_id);
cam_ed *xpt_alloc_device(cam_eb *bus, cam_et *target, lun_id_t lun_id);
void xpt_release_device(cam_eb *bus, cam_et *target, cam_ed *device);
void xpt_release_target(cam_eb *bus, cam_et *target);
void xpt_release_bus(cam_eb *bus);

// Runs of the SIM queues and device scheduling.
bool xpt_schedule_dev(camq *queue, cam_pinfo *pinfo, uint32_t new_priority);
void xpt_run_dev_allocq(cam_eb *bus);
void xpt_run_dev_sendq(cam_eb *bus);
void xpt_release_devq_timeout(void *arg);
void xpt_release_simq_timeout(void *arg);
uint32_t xpt_release_devq_device(cam_ed *dev, uint32_t count, int run_queue);

// Iterators of Part device-table matching: a function returning 0 stops.
int xpt_for_all_busses(int (*fn)(cam_eb *bus, void *arg), void *arg);
int xpt_for_all_devices(int (*fn)(cam_ed *device, void *arg), void *arg);

// Quirks of the device probe.
enum : uint8_t {
	CAM_QUIRK_NOLUNS = 0x01,
	CAM_QUIRK_NOSERIAL = 0x02,
	CAM_QUIRK_HILUNS = 0x04,
	CAM_QUIRK_NOHILUNS = 0x08,
};
extern int cam_srch_hi;
const xpt_quirk_entry *xpt_default_quirk();
int32_t xpt_quirk_mintags(const xpt_quirk_entry *q);
int32_t xpt_quirk_maxtags(const xpt_quirk_entry *q);
uint8_t xpt_quirk_flags(const xpt_quirk_entry *q);
void xpt_find_quirk(cam_ed *device);

// Device-table matching, and the user buffers a match request names
// (pointer slots, lengths and directions; nonzero when the result buffer is
// empty).
void xpt_dev_match(ccb *c);
int cam_dev_match_lengths(ccb *c, uint8_t ***ptrs, uint32_t *lengths, int *dirs, int *n);

// Time devices get to settle after a bus reset, in ms.
extern int scsi_delay;

extern void *cambio_ih;
extern periph_driver probe_driver;
extern periph_driver dadriver;

// The transport's own SIM, bus and peripheral, without the configuration
// hook and the software interrupt (which xpt_init adds).
int xpt_init_records();
extern periph_driver xpt_driver;

// The control device "xpt0".
cdev *xpt_make_control_device();

// The configuration hook's work, and its end.
void xpt_config(void *arg);
void xpt_config_done();

// Module events of a peripheral driver: load registers it.
int cam_periph_module_event(const char *name, periph_driver *drv, int what);

// Scanning and probing.
void xpt_scan_bus(cam_periph *periph, ccb *request_ccb);
void xpt_scan_lun(cam_periph *periph, xpt_path *path, uint32_t flags, ccb *request_ccb);
void xpt_toggle_tags(xpt_path *path);
void xpt_start_tags(xpt_path *path);
void xpt_set_transfer_settings(ccb_trans_settings *cts, cam_ed *device, int async_update);

// The serialisation of the transport (the kernel's Giant lock in spirit):
// completions are queued under cam_bioq_lock only.
extern mtx cam_bioq_lock;

} // namespace kernel
