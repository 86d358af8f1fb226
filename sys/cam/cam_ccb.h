#pragma once
// The CCB: one 608-byte record for every CAM request. It crosses the
// user/kernel boundary as the argument of the control and pass-through
// ioctls, so its layout is pinned byte for byte.

#include "cam/cam.h"
#include "cam/scsi/scsi_all.h"
#include "sys/callout.h"
#include "sys/queue.h"

namespace kernel {

struct cam_periph;
struct xpt_path;
struct cam_sim;
union ccb;

// Function codes. The bits above the low byte classify a code.
constexpr uint32_t XPT_FC_QUEUED = 0x100;
constexpr uint32_t XPT_FC_USER_CCB = 0x200;
constexpr uint32_t XPT_FC_XPT_ONLY = 0x400;
constexpr uint32_t XPT_FC_DEV_QUEUED = 0x800 | XPT_FC_QUEUED;

enum xpt_opcode : uint32_t {
	XPT_NOOP = 0x000,
	XPT_SCSI_IO = 0x901,
	XPT_GDEV_TYPE = 0x002,
	XPT_GDEVLIST = 0x003,
	XPT_PATH_INQ = 0x004,
	XPT_REL_SIMQ = 0x005,
	XPT_SASYNC_CB = 0x006,
	XPT_DEBUG = 0x00a,
	XPT_PATH_STATS = 0x00b,
	XPT_GDEV_STATS = 0x00c,
	XPT_ABORT = 0x010,
	XPT_GET_TRAN_SETTINGS = 0x015,
	XPT_SET_TRAN_SETTINGS = 0x016,
	XPT_CALC_GEOMETRY = 0x017,
	XPT_EN_LUN = 0x030,
	XPT_TARGET_IO = 0x035,
	XPT_ACCEPT_TARGET_IO = 0x332,
	XPT_IMMED_NOTIFY = 0x334,
	XPT_DEV_MATCH = 0x409,
	XPT_RESET_BUS = 0x411,
	XPT_ENG_INQ = 0x420,
	XPT_SCAN_BUS = 0x708,
	XPT_SCAN_LUN = 0x714,
	XPT_RESET_DEV = 0x912,
	XPT_ENG_EXEC = 0x921,
	XPT_CONT_TARGET_IO = 0x931,
	XPT_NOTIFY_ACK = 0x933,
};

// Header flag word.
enum ccb_flags : uint32_t {
	CAM_CDB_POINTER = 0x1,
	CAM_DIS_AUTOSENSE = 0x20,
	CAM_DIR_IN = 0x40,
	CAM_DIR_OUT = 0x80,
	CAM_DIR_NONE = 0xc0,
	CAM_DIR_MASK = 0xc0,
	CAM_DEV_QFREEZE_OFF = 0x400,	// do not leave the device queue frozen after an error
	CAM_DEV_QFREEZE = 0x800,
	CAM_HIGH_POWER = 0x1000,
	CAM_SENSE_PTR = 0x2000,
	CAM_SENSE_PHYS = 0x4000,
	CAM_TAG_ACTION_VALID = 0x8000,
	CAM_PASS_ERR_RECOVER = 0x10000,
	CAM_DATA_PHYS = 0x200000,
	CAM_CDB_PHYS = 0x400000,
};

union ccb_priv_entry {
	void *ptr;
	uint32_t field;
};

struct ccb_hdr {
	cam_pinfo pinfo;
	// Free list and high-power queue (next only), completion queue.
	tailq_entry<ccb_hdr> xpt_links;
	tailq_entry<ccb_hdr> sim_links;		// a device's active list
	list_entry<ccb_hdr> periph_links;	// a peripheral's outstanding CCBs
	uint32_t retry_count;
	void (*cbfcnp)(cam_periph *, ccb *);
	uint32_t func_code;
	uint32_t status;
	xpt_path *path;
	path_id_t path_id;
	target_id_t target_id;
	lun_id_t target_lun;
	uint32_t flags;
	ccb_priv_entry periph_priv[2];
	ccb_priv_entry sim_priv[2];
	uint32_t timeout;
	callout_handle timeout_ch;
};

// SCSI I/O.
struct ccb_scsiio {
	ccb_hdr ccb_h;
	ccb *next_ccb;
	void *req_map;
	uint8_t *data_ptr;
	uint32_t dxfer_len;
	scsi_sense_data sense_data;
	uint8_t sense_len;
	uint8_t cdb_len;
	uint16_t sglist_cnt;
	uint8_t scsi_status;
	uint8_t sense_resid;
	uint32_t resid;
	union {
		uint8_t *cdb_ptr;
		uint8_t cdb_bytes[16];
	} cdb_io;
	uint8_t *msg_ptr;
	uint16_t msg_len;
	uint8_t tag_action;
	uint32_t tag_id;
	uint32_t init_id;
};

constexpr uint8_t CAM_TAG_ACTION_NONE = 0x00;
constexpr uint8_t MSG_SIMPLE_Q_TAG = 0x20;
constexpr uint8_t MSG_ORDERED_Q_TAG = 0x22;

constexpr size_t SID_SERIAL_MAX = 252;

struct ccb_getdev {
	ccb_hdr ccb_h;
	scsi_inquiry_data inq_data;
	uint8_t serial_num[SID_SERIAL_MAX];
	uint8_t reserved;
	uint8_t serial_num_len;
};

enum ccb_dev_list_status : uint32_t {
	CAM_GDEVLIST_LAST_DEVICE = 0,
	CAM_GDEVLIST_LIST_CHANGED = 1,
	CAM_GDEVLIST_MORE_DEVS = 2,
	CAM_GDEVLIST_ERROR = 3,
};

constexpr size_t DEV_IDLEN = 16;

struct ccb_getdevlist {
	ccb_hdr ccb_h;
	char periph_name[DEV_IDLEN];
	uint32_t unit_number;
	uint32_t generation;
	uint32_t index;
	uint32_t status;
};

// Adapter capability, quirk bits of a path inquiry.
constexpr uint8_t PI_TAG_ABLE = 0x02;
constexpr uint8_t PI_SDTR_ABLE = 0x10;
constexpr uint8_t PI_WIDE_16 = 0x20;
constexpr uint8_t PI_WIDE_32 = 0x40;
constexpr uint8_t PIM_NO_6_BYTE = 0x08;
constexpr uint8_t PIM_NOBUSRESET = 0x10;
constexpr uint8_t PIM_NOINITIATOR = 0x20;

constexpr size_t SIM_IDLEN = 16;
constexpr size_t HBA_IDLEN = 16;

struct ccb_pathinq {
	ccb_hdr ccb_h;
	uint8_t version_num;
	uint8_t hba_inquiry;
	uint8_t target_sprt;
	uint8_t hba_misc;
	uint16_t hba_eng_cnt;
	uint8_t vuhba_flags[14];
	uint32_t max_target;
	uint32_t max_lun;
	uint32_t async_flags;
	uint32_t hpath_id;
	uint32_t initiator_id;
	char sim_vid[SIM_IDLEN];
	char hba_vid[HBA_IDLEN];
	char dev_name[DEV_IDLEN];
	uint32_t unit_number;
	uint32_t bus_id;
	uint32_t base_transfer_speed;
};

enum ccb_relsim_flags : uint32_t {
	RELSIM_ADJUST_OPENINGS = 0x1,
	RELSIM_RELEASE_AFTER_TIMEOUT = 0x2,
	RELSIM_RELEASE_AFTER_CMDCMPLT = 0x4,
	RELSIM_RELEASE_AFTER_QEMPTY = 0x8,
};

struct ccb_relsim {
	ccb_hdr ccb_h;
	uint32_t release_flags;
	uint32_t openings;
	uint32_t release_timeout;
	uint32_t qfrozen_cnt;
};

using ac_callback_t = void (*)(void *arg, uint32_t code, xpt_path *path, void *args);

struct ccb_setasync {
	ccb_hdr ccb_h;
	uint32_t event_enable;
	ac_callback_t callback;
	void *callback_arg;
};

struct cam_timeval {
	int32_t tv_sec;
	int32_t tv_usec;
};

struct ccb_pathstats {
	ccb_hdr ccb_h;
	cam_timeval last_reset;
};

struct ccb_getdevstats {
	ccb_hdr ccb_h;
	int32_t dev_openings;
	int32_t dev_active;
	int32_t devq_openings;
	int32_t devq_queued;
	int32_t held;
	int32_t maxtags;
	int32_t mintags;
	cam_timeval last_reset;
};

struct ccb_abort {
	ccb_hdr ccb_h;
	ccb *abort_ccb;
};

enum ccb_trans_valid : uint32_t {
	CCB_TRANS_SYNC_RATE_VALID = 0x01,
	CCB_TRANS_SYNC_OFFSET_VALID = 0x02,
	CCB_TRANS_BUS_WIDTH_VALID = 0x04,
	CCB_TRANS_DISC_VALID = 0x08,
	CCB_TRANS_TQ_VALID = 0x10,
};
enum ccb_trans_flags : uint32_t {
	CCB_TRANS_CURRENT_SETTINGS = 0x1,
	CCB_TRANS_USER_SETTINGS = 0x2,
	CCB_TRANS_DISC_ENB = 0x4,
	CCB_TRANS_TAG_ENB = 0x8,
};

struct ccb_trans_settings {
	ccb_hdr ccb_h;
	uint32_t valid;
	uint32_t flags;
	uint32_t sync_period;
	uint32_t sync_offset;
	uint32_t bus_width;
};

struct ccb_calc_geometry {
	ccb_hdr ccb_h;
	uint32_t block_size;
	uint64_t volume_size __attribute__((aligned(4)));
	uint32_t cylinders;
	uint8_t heads;
	uint8_t secs_per_track;
};

constexpr uint32_t CAM_EXPECT_INQ_CHANGE = 0x1;

struct ccb_rescan {
	ccb_hdr ccb_h;
	uint32_t flags;
};

struct ccb_dev_match;	// the device-table match body, cam_dev_match.h

constexpr size_t CCB_SIZE = 608;

union ccb {
	ccb_hdr ccb_h;
	ccb_scsiio csio;
	ccb_getdev cgd;
	ccb_getdevlist cgdl;
	ccb_pathinq cpi;
	ccb_relsim crs;
	ccb_setasync csa;
	ccb_pathstats cpis;
	ccb_getdevstats cgds;
	ccb_abort cab;
	ccb_trans_settings cts;
	ccb_calc_geometry ccg;
	ccb_rescan crcn;
	uint8_t bytes[CCB_SIZE];
};

// Ioctls carrying a whole CCB: group 0x15, read/write, 608 bytes.
constexpr unsigned long CAMIOCOMMAND = 0xc2601502;
constexpr unsigned long CAMGETPASSTHRU = 0xc2601503;

// Fill a CCB's header for a path.
void xpt_setup_ccb(ccb_hdr *ccb_h, xpt_path *path, uint32_t priority);

// Status-text helpers.
constexpr uint32_t CAM_EPF_CMD = 0x1, CAM_EPF_STATUS = 0x2, CAM_EPF_SCSI = 0x4;
constexpr int CAM_ESF_SCSI_STATUS = 0x10, CAM_ESF_SENSE = 0x20;
char *cam_error_string(const ccb *c, char *buf, int len, int what, int flags);
void cam_error_print(const ccb *c, int what, int flags);
void cam_calc_geometry(ccb_calc_geometry *ccg, int extended);

#define CAM_OFF(m, o) static_assert(offsetof(ccb, m) == (o), #m)
static_assert(sizeof(ccb) == CCB_SIZE);
static_assert(sizeof(ccb_hdr) == 96);
CAM_OFF(ccb_h.xpt_links, 12); CAM_OFF(ccb_h.sim_links, 20); CAM_OFF(ccb_h.periph_links, 28);
CAM_OFF(ccb_h.retry_count, 36); CAM_OFF(ccb_h.cbfcnp, 40); CAM_OFF(ccb_h.func_code, 44);
CAM_OFF(ccb_h.status, 48); CAM_OFF(ccb_h.path, 52); CAM_OFF(ccb_h.path_id, 56);
CAM_OFF(ccb_h.target_id, 60); CAM_OFF(ccb_h.target_lun, 64); CAM_OFF(ccb_h.flags, 68);
CAM_OFF(ccb_h.periph_priv, 72); CAM_OFF(ccb_h.sim_priv, 80); CAM_OFF(ccb_h.timeout, 88);
CAM_OFF(ccb_h.timeout_ch, 92);
CAM_OFF(csio.next_ccb, 96); CAM_OFF(csio.req_map, 100); CAM_OFF(csio.data_ptr, 104);
CAM_OFF(csio.dxfer_len, 108); CAM_OFF(csio.sense_data, 112); CAM_OFF(csio.sense_len, 144);
CAM_OFF(csio.cdb_len, 145); CAM_OFF(csio.sglist_cnt, 146); CAM_OFF(csio.scsi_status, 148);
CAM_OFF(csio.sense_resid, 149); CAM_OFF(csio.resid, 152); CAM_OFF(csio.cdb_io, 156);
CAM_OFF(csio.msg_ptr, 172); CAM_OFF(csio.msg_len, 176); CAM_OFF(csio.tag_action, 178);
CAM_OFF(csio.tag_id, 180); CAM_OFF(csio.init_id, 184);
CAM_OFF(cgd.inq_data, 96); CAM_OFF(cgd.serial_num, 352); CAM_OFF(cgd.serial_num_len, 605);
CAM_OFF(cgdl.periph_name, 96); CAM_OFF(cgdl.unit_number, 112); CAM_OFF(cgdl.generation, 116);
CAM_OFF(cgdl.index, 120); CAM_OFF(cgdl.status, 124);
CAM_OFF(cpi.version_num, 96); CAM_OFF(cpi.hba_inquiry, 97); CAM_OFF(cpi.target_sprt, 98);
CAM_OFF(cpi.hba_misc, 99); CAM_OFF(cpi.hba_eng_cnt, 100); CAM_OFF(cpi.vuhba_flags, 102);
CAM_OFF(cpi.max_target, 116); CAM_OFF(cpi.max_lun, 120); CAM_OFF(cpi.initiator_id, 132);
CAM_OFF(cpi.sim_vid, 136); CAM_OFF(cpi.hba_vid, 152); CAM_OFF(cpi.dev_name, 168);
CAM_OFF(cpi.unit_number, 184); CAM_OFF(cpi.bus_id, 188); CAM_OFF(cpi.base_transfer_speed, 192);
CAM_OFF(crs.release_flags, 96); CAM_OFF(crs.openings, 100); CAM_OFF(crs.release_timeout, 104);
CAM_OFF(crs.qfrozen_cnt, 108);
CAM_OFF(csa.event_enable, 96); CAM_OFF(csa.callback, 100); CAM_OFF(csa.callback_arg, 104);
CAM_OFF(cpis.last_reset, 96);
CAM_OFF(cgds.dev_openings, 96); CAM_OFF(cgds.held, 112); CAM_OFF(cgds.mintags, 120);
CAM_OFF(cgds.last_reset, 124);
CAM_OFF(cab.abort_ccb, 96);
CAM_OFF(cts.valid, 96); CAM_OFF(cts.flags, 100); CAM_OFF(cts.sync_period, 104);
CAM_OFF(cts.sync_offset, 108); CAM_OFF(cts.bus_width, 112);
CAM_OFF(ccg.block_size, 96); CAM_OFF(ccg.volume_size, 100); CAM_OFF(ccg.cylinders, 108);
CAM_OFF(ccg.heads, 112); CAM_OFF(ccg.secs_per_track, 113);
CAM_OFF(crcn.flags, 96);
#undef CAM_OFF

} // namespace kernel
