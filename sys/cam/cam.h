#pragma once
// Basic CAM types: addresses with their wildcards, status codes, the
// priority header every queued record starts with, asynchronous events and
// the inquiry patterns of the quirk tables.

#include <cstddef>
#include <cstdint>

namespace kernel {

using path_id_t = uint32_t;
using target_id_t = uint32_t;
using lun_id_t = uint32_t;

constexpr path_id_t CAM_XPT_PATH_ID = 0xffffffff;
constexpr path_id_t CAM_BUS_WILDCARD = 0xffffffff;
constexpr target_id_t CAM_TARGET_WILDCARD = 0xffffffff;
constexpr lun_id_t CAM_LUN_WILDCARD = 0xffffffff;

// Priorities: smaller is more urgent.
constexpr uint32_t CAM_PRIORITY_CONTROL = 1;
constexpr uint32_t CAM_PRIORITY_NORMAL = 5;

// Status codes: the low 6 bits of a CCB's status word.
enum cam_status : uint32_t {
	CAM_REQ_INPROG = 0x00,
	CAM_REQ_CMP = 0x01,
	CAM_REQ_ABORTED = 0x02,
	CAM_UA_ABORT = 0x03,
	CAM_REQ_CMP_ERR = 0x04,
	CAM_BUSY = 0x05,
	CAM_REQ_INVALID = 0x06,
	CAM_PATH_INVALID = 0x07,
	CAM_DEV_NOT_THERE = 0x08,
	CAM_UA_TERMIO = 0x09,
	CAM_SEL_TIMEOUT = 0x0a,
	CAM_CMD_TIMEOUT = 0x0b,
	CAM_SCSI_STATUS_ERROR = 0x0c,
	CAM_MSG_REJECT_REC = 0x0d,
	CAM_SCSI_BUS_RESET = 0x0e,
	CAM_UNCOR_PARITY = 0x0f,
	CAM_AUTOSENSE_FAIL = 0x10,
	CAM_NO_HBA = 0x11,
	CAM_DATA_RUN_ERR = 0x12,
	CAM_UNEXP_BUSFREE = 0x13,
	CAM_SEQUENCE_FAIL = 0x14,
	CAM_CCB_LEN_ERR = 0x15,
	CAM_PROVIDE_FAIL = 0x16,
	CAM_BDR_SENT = 0x17,
	CAM_REQ_TERMIO = 0x18,
	CAM_UNREC_HBA_ERROR = 0x19,
	CAM_REQ_TOO_BIG = 0x1a,
	CAM_REQUEUE_REQ = 0x1b,
	CAM_IDE = 0x33,
	CAM_RESRC_UNAVAIL = 0x34,
	CAM_UNACKED_EVENT = 0x35,
	CAM_MESSAGE_RECV = 0x36,
	CAM_INVALID_CDB = 0x37,
	CAM_LUN_INVALID = 0x38,
	CAM_TID_INVALID = 0x39,
	CAM_FUNC_NOTAVAIL = 0x3a,
	CAM_NO_NEXUS = 0x3b,
	CAM_IID_INVALID = 0x3c,
	CAM_CDB_RECVD = 0x3d,
	CAM_LUN_ALRDY_ENA = 0x3e,
	CAM_SCSI_BUSY = 0x3f,

	CAM_STATUS_MASK = 0x3f,
	CAM_DEV_QFRZN = 0x40,
	CAM_AUTOSNS_VALID = 0x80,
	CAM_RELEASE_SIMQ = 0x100,
	CAM_SIM_QUEUED = 0x200,
};

struct cam_status_entry {
	uint32_t status_code;
	const char *status_text;
};

// The priority header: the first 12 bytes of a CCB, a peripheral instance
// and a device's queue entries.
struct cam_pinfo {
	uint32_t priority;
	uint32_t generation;
	int32_t index;
};
static_assert(sizeof(cam_pinfo) == 12);

constexpr int32_t CAM_UNQUEUED_INDEX = -1;
constexpr int32_t CAM_ACTIVE_INDEX = -2;
constexpr int32_t CAM_DONEQ_INDEX = -3;

// Asynchronous events, a bit each.
enum ac_code : uint32_t {
	AC_BUS_RESET = 0x001,
	AC_UNSOL_RESEL = 0x002,
	AC_SCSI_AEN = 0x008,
	AC_SENT_BDR = 0x010,
	AC_PATH_REGISTERED = 0x020,
	AC_PATH_DEREGISTERED = 0x040,
	AC_FOUND_DEVICE = 0x080,
	AC_LOST_DEVICE = 0x100,
	AC_TRANSFER_NEG = 0x200,
	AC_INQ_CHANGED = 0x400,
	AC_GETDEV_CHANGED = 0x800,
};

// Inquiry patterns of the quirk tables; media bits select removable and
// fixed media.
constexpr uint8_t T_ANY = 0xff;
constexpr uint8_t SIP_MEDIA_REMOVABLE = 0x1;
constexpr uint8_t SIP_MEDIA_FIXED = 0x2;

struct scsi_inquiry_pattern {
	uint8_t type;
	uint8_t media_type;
	const char *vendor;
	const char *product;
	const char *revision;
};
static_assert(sizeof(void *) != 4 || sizeof(scsi_inquiry_pattern) == 16);

struct scsi_static_inquiry_pattern {
	uint8_t type;
	uint8_t media_type;
	char vendor[9];
	char product[17];
	char revision[5];
};
static_assert(sizeof(scsi_static_inquiry_pattern) == 33);

using cam_quirkmatch_t = int (*)(const void *inquiry, const void *entry);

const cam_status_entry *cam_fetch_status_entry(uint32_t status);
void cam_strvis(uint8_t *dst, const uint8_t *src, int srclen, int dstlen);
int cam_strmatch(const uint8_t *str, const uint8_t *pattern, int str_len);
const void *cam_quirkmatch(const uint8_t *inquiry, const void *table, size_t count, size_t size,
    cam_quirkmatch_t match);

} // namespace kernel
