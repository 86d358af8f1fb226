/*
 * Describes SCSI data as it travels on the wire and declares the functions that build commands and
 * put results into words. The records consist solely of byte-sized fields, so they can be laid
 * over a device's reply without padding or alignment trouble. Multi-byte numbers in them are
 * big-endian and go through the small conversion helpers, which the command builders use in the
 * other direction. A builder only fills in a CCB; sending it is left to the caller.
 */
#pragma once
// SCSI records the storage layer reads from devices (standard inquiry data,
// fixed-format sense data, read-capacity replies), the operation codes it
// sends, and the command builders and descriptions.

#include "cam/cam.h"

namespace kernel {

// Pointers are enough here, so a source that fills in a CCB includes cam_ccb.h itself.
union ccb;
struct ccb_scsiio;
struct cam_periph;
struct sbuf;

// Operation codes.
enum : uint8_t {
	// The top three bits of an operation code fix the command length: 0x08 is group 0 with 6
	// bytes, 0x28 group 1 with 10, 0x88 group 4 with 16 and 0xa8 group 5 with 12.
	TEST_UNIT_READY = 0x00,
	REQUEST_SENSE = 0x03,
	READ_6 = 0x08,
	WRITE_6 = 0x0a,
	INQUIRY = 0x12,
	MODE_SELECT_6 = 0x15,
	MODE_SENSE_6 = 0x1a,
	START_STOP_UNIT = 0x1b,
	PREVENT_ALLOW = 0x1e,
	READ_CAPACITY = 0x25,
	READ_10 = 0x28,
	WRITE_10 = 0x2a,
	SYNCHRONIZE_CACHE = 0x35,
	LOG_SELECT = 0x4c,
	LOG_SENSE = 0x4d,
	MODE_SELECT_10 = 0x55,
	MODE_SENSE_10 = 0x5a,
	READ_16 = 0x88,
	WRITE_16 = 0x8a,
	// Shared by several commands; the service action in byte 1 tells them apart.
	SERVICE_ACTION_IN = 0x9e,
	REPORT_LUNS = 0xa0,
	READ_12 = 0xa8,
	WRITE_12 = 0xaa,
};

// Selects the 16-byte read capacity under SERVICE_ACTION_IN.
constexpr uint8_t SRC16_SERVICE_ACTION = 0x10;

// SCSI status bytes.
enum : uint8_t {
	SCSI_STATUS_OK = 0x00,
	SCSI_STATUS_CHECK_COND = 0x02,
	SCSI_STATUS_COND_MET = 0x04,
	SCSI_STATUS_BUSY = 0x08,
	SCSI_STATUS_INTERMED = 0x10,
	SCSI_STATUS_INTERMED_COND_MET = 0x14,
	SCSI_STATUS_RESERV_CONFLICT = 0x18,
	SCSI_STATUS_CMD_TERMINATED = 0x22,
	// The device has no room for another tagged command; the command was not run and can be sent
	// again.
	SCSI_STATUS_QUEUE_FULL = 0x28,
	SCSI_STATUS_ACA_ACTIVE = 0x30,
	SCSI_STATUS_TASK_ABORTED = 0x40,
};

// Peripheral device types.
enum : uint8_t {
	T_DIRECT = 0x00,
	T_SEQUENTIAL = 0x01,
	T_PRINTER = 0x02,
	T_PROCESSOR = 0x03,
	T_WORM = 0x04,
	T_CDROM = 0x05,
	T_SCANNER = 0x06,
	T_OPTICAL = 0x07,
	T_CHANGER = 0x08,
	T_COMM = 0x09,
	T_STORARRAY = 0x0c,
	T_ENCLOSURE = 0x0d,
	T_RBC = 0x0e,
	T_OCRW = 0x0f,
	// All five type bits set, the highest value sid_type can return.
	T_NODEVICE = 0x1f,
};

// Standard inquiry data, as the device sends it (256 bytes kept).
constexpr size_t SHORT_INQUIRY_LENGTH = 36;
constexpr size_t SID_VENDOR_SIZE = 8, SID_PRODUCT_SIZE = 16, SID_REVISION_SIZE = 4;

// Field order and sizes are the wire format, so nothing may be inserted or reordered.
struct scsi_inquiry_data {
	uint8_t device;		// qualifier (top 3 bits), type (low 5)
	uint8_t dev_qual2;	// bit 7 removable media
	uint8_t version;
	uint8_t response_format;
	// Counts the bytes after this one, so the full length is this value plus 5: 31 means 36 bytes.
	uint8_t additional_length;
	uint8_t reserved;
	uint8_t spc2_flags;
	uint8_t flags;		// bit 1 command queueing
	// The three text fields are padded with spaces and carry no terminating NUL, so they must be
	// read by size and not as C strings.
	char vendor[SID_VENDOR_SIZE];
	char product[SID_PRODUCT_SIZE];
	char revision[SID_REVISION_SIZE];
	// The short form ends just before this field: 8 + 8 + 16 + 4 = 36 bytes, which is
	// SHORT_INQUIRY_LENGTH.
	uint8_t vendor_specific0[20];
	uint8_t spi3data;
	uint8_t reserved2;
	uint8_t version_desc[16];
	uint8_t reserved3[22];
	uint8_t vendor_specific1[160];
};
// Catches a changed field size at build time; a shift here would misplace every later field.
static_assert(sizeof(scsi_inquiry_data) == 256);

constexpr uint8_t SID_REMOVABLE = 0x80;
// Tests the flags byte of the inquiry data; the transport layer also keeps this bit in a device's
// inq_flags, where it records whether tagging is active.
constexpr uint8_t SID_CMDQUE = 0x02;

// With sid_qual this splits the first byte: 0x7f gives type 0x1f (T_NODEVICE) and qualifier 3.
inline uint8_t sid_type(const scsi_inquiry_data *d) { return d->device & 0x1f; }
inline uint8_t sid_qual(const scsi_inquiry_data *d) { return d->device >> 5; }
inline bool sid_is_removable(const scsi_inquiry_data *d) { return (d->dev_qual2 & SID_REMOVABLE) != 0; }

// Fixed-format sense data (32 bytes kept).
struct scsi_sense_data {
	uint8_t error_code;	// bit 7 information valid
	uint8_t segment;
	uint8_t flags;		// key (low 4), bit 5 ILI
	// Meaningful only when SSD_ERRCODE_VALID is set in error_code.
	uint8_t info[4];
	// Counts the bytes that follow, so 8 plus this value is the total: 10 gives 18 bytes, just
	// enough to reach the end of sense_key_spec.
	uint8_t extra_len;
	uint8_t cmd_spec_info[4];
	uint8_t add_sense_code;
	uint8_t add_sense_code_qual;
	uint8_t fru;
	uint8_t sense_key_spec[3];
	uint8_t extra_bytes[14];
};
static_assert(sizeof(scsi_sense_data) == 32);

// Strips the valid bit before a comparison: 0xf0 & 0x7f is 0x70, a current error with valid
// information.
constexpr uint8_t SSD_ERRCODE = 0x7f;
constexpr uint8_t SSD_ERRCODE_VALID = 0x80;
constexpr uint8_t SSD_CURRENT_ERROR = 0x70;
// Reports a failure of an earlier command, not of the one that returned this sense data.
constexpr uint8_t SSD_DEFERRED_ERROR = 0x71;
constexpr uint8_t SSD_KEY = 0x0f;
constexpr uint8_t SSD_ILI = 0x20;
// Belongs to the first byte of sense_key_spec and says whether those three bytes hold anything.
constexpr uint8_t SSD_SCS_VALID = 0x80;

enum : uint8_t {
	SSD_KEY_NO_SENSE = 0x0,
	SSD_KEY_RECOVERED_ERROR = 0x1,
	SSD_KEY_NOT_READY = 0x2,
	SSD_KEY_MEDIUM_ERROR = 0x3,
	SSD_KEY_HARDWARE_ERROR = 0x4,
	SSD_KEY_ILLEGAL_REQUEST = 0x5,
	SSD_KEY_UNIT_ATTENTION = 0x6,
	SSD_KEY_DATA_PROTECT = 0x7,
	SSD_KEY_BLANK_CHECK = 0x8,
	SSD_KEY_ABORTED_COMMAND = 0xb,
};

// Sense values a caller may take from sense data of any length it holds:
// fields past `len` (or past what the additional length covers) read as 0.
struct scsi_sense_codes {
	uint8_t error_code;
	uint8_t key;
	// The two additional codes sit at bytes 12 and 13, so 8 bytes of sense data give a key but
	// leave both of these 0.
	uint8_t asc;
	uint8_t ascq;
};
scsi_sense_codes scsi_extract_sense(const scsi_sense_data *sense, size_t len);

// Read capacity replies.
struct scsi_read_capacity_data {
	// Address of the last block, not the number of blocks: the capacity is this plus one, times
	// length. A value of 0xffffffff means the disk is too large for this reply and the 16-byte
	// command is needed.
	uint8_t addr[4];
	uint8_t length[4];
};
struct scsi_read_capacity_data_16 {
	// Eight bytes here carry disks beyond the 32-bit limit of the shorter reply.
	uint8_t addr[8];
	uint8_t length[4];
};

// The cast before the shift keeps the arithmetic unsigned; in the 4-byte version a top byte of
// 0x80 or more would otherwise shift into the sign bit of int.
inline uint32_t scsi_2btoul(const uint8_t *b) { return uint32_t(b[0]) << 8 | b[1]; }
inline uint32_t scsi_3btoul(const uint8_t *b) { return uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2]; }
// Bytes 00 01 00 02 give 65538.
inline uint32_t
scsi_4btoul(const uint8_t *b)
{
	return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}
inline uint64_t scsi_8btou64(const uint8_t *b) { return uint64_t(scsi_4btoul(b)) << 32 | scsi_4btoul(b + 4); }
// Higher bits are dropped silently: 0x12345 is stored as 23 45. The wider helpers depend on this
// when they pass the whole value down.
inline void scsi_ulto2b(uint32_t v, uint8_t *b) { b[0] = uint8_t(v >> 8); b[1] = uint8_t(v); }
// 0x123456 becomes 12 34 56, the last two bytes coming from scsi_ulto2b.
inline void scsi_ulto3b(uint32_t v, uint8_t *b) { b[0] = uint8_t(v >> 16); scsi_ulto2b(v, b + 1); }
inline void scsi_ulto4b(uint32_t v, uint8_t *b) { scsi_ulto2b(v >> 16, b); scsi_ulto2b(v, b + 2); }
inline void scsi_u64to8b(uint64_t v, uint8_t *b) { scsi_ulto4b(uint32_t(v >> 32), b); scsi_ulto4b(uint32_t(v), b + 4); }

// Keeps untyped parameters because it is passed to cam_quirkmatch as the comparison callback.
int scsi_inquiry_match(const void *inqbuffer, const void *table_entry);
int scsi_static_inquiry_match(const void *inqbuffer, const void *table_entry);

using scsi_done_t = void (*)(cam_periph *, ccb *);

// Command builders.
void scsi_test_unit_ready(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp, uint8_t tag_action,
    uint8_t sense_len, uint32_t timeout);
void scsi_request_sense(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp, void *data_ptr,
    uint8_t dxfer_len, uint8_t tag_action, uint8_t sense_len, uint32_t timeout);
void scsi_inquiry(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp, uint8_t tag_action,
    uint8_t *inq_buf, uint32_t inq_len, int evpd, uint8_t page_code, uint8_t sense_len,
    uint32_t timeout);
void scsi_mode_sense_len(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp, uint8_t tag_action,
    int dbd, uint8_t page_code, uint8_t page, uint8_t *param_buf, uint32_t param_len,
    int minimum_cmd_size, uint8_t sense_len, uint32_t timeout);
void scsi_mode_sense(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp, uint8_t tag_action,
    int dbd, uint8_t page_code, uint8_t page, uint8_t *param_buf, uint32_t param_len,
    uint8_t sense_len, uint32_t timeout);
void scsi_mode_select_len(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp,
    uint8_t tag_action, int scsi_page_fmt, int save_pages, uint8_t *param_buf,
    uint32_t param_len, int minimum_cmd_size, uint8_t sense_len, uint32_t timeout);
void scsi_mode_select(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp, uint8_t tag_action,
    int scsi_page_fmt, int save_pages, uint8_t *param_buf, uint32_t param_len,
    uint8_t sense_len, uint32_t timeout);
void scsi_log_sense(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp, uint8_t tag_action,
    uint8_t page_code, uint8_t page, int save_pages, int ppc, uint32_t paramptr,
    uint8_t *param_buf, uint32_t param_len, uint8_t sense_len, uint32_t timeout);
void scsi_log_select(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp, uint8_t tag_action,
    uint8_t page_code, int save_pages, int pc_reset, uint8_t *param_buf, uint32_t param_len,
    uint8_t sense_len, uint32_t timeout);
void scsi_prevent(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp, uint8_t tag_action,
    uint8_t action, uint8_t sense_len, uint32_t timeout);
void scsi_read_capacity(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp, uint8_t tag_action,
    scsi_read_capacity_data *rcap_buf, uint8_t sense_len, uint32_t timeout);
void scsi_read_capacity_16(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp,
    uint8_t tag_action, uint64_t lba, scsi_read_capacity_data_16 *rcap_buf, uint8_t sense_len,
    uint32_t timeout);
void scsi_report_luns(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp, uint8_t tag_action,
    uint8_t *buf, uint32_t alloc_len, uint8_t sense_len, uint32_t timeout);
void scsi_synchronize_cache(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp,
    uint8_t tag_action, uint32_t begin_lba, uint16_t lb_count, uint8_t sense_len,
    uint32_t timeout);
void scsi_start_stop(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp, uint8_t tag_action,
    int start, int load_eject, int immediate, uint8_t sense_len, uint32_t timeout);
// The size argument is a lower bound: a larger command is chosen when the address or count does
// not fit.
void scsi_read_write(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp, uint8_t tag_action,
    int readop, uint8_t byte2, int minimum_cmd_size, uint64_t lba, uint32_t block_count,
    uint8_t *data_ptr, uint32_t dxfer_len, uint8_t sense_len, uint32_t timeout);

// Descriptions.
const char *scsi_op_desc(uint16_t opcode, const scsi_inquiry_data *inq);
// Both descriptions come back through the pointer arguments.
void scsi_sense_desc(int sense_key, int asc, int ascq, const scsi_inquiry_data *inq,
    const char **sense_key_desc, const char **asc_desc);
char *scsi_cdb_string(const uint8_t *cdb, char *buf, size_t len);
const char *scsi_status_string(const ccb_scsiio *csio);
// The inquiry data are the device's (none: taken as a disk).
int scsi_command_string(const ccb_scsiio *csio, const scsi_inquiry_data *inq, sbuf *sb);
// Flags: SSS_FLAG_PRINT_COMMAND also prints the command.
constexpr int SSS_FLAG_PRINT_COMMAND = 0x1;
int scsi_sense_sbuf(const ccb_scsiio *csio, const scsi_inquiry_data *inq, sbuf *sb, int flags);
// The caller supplies the buffer and its size, unlike the sbuf variant above.
char *scsi_sense_string(const ccb_scsiio *csio, const scsi_inquiry_data *inq, char *buf, int len);
void scsi_sense_print(const ccb_scsiio *csio, const scsi_inquiry_data *inq);
void scsi_print_inquiry(const scsi_inquiry_data *inq);
uint32_t scsi_calc_syncsrate(uint32_t period_factor);
uint32_t scsi_calc_syncparam(uint32_t period);

} // namespace kernel
