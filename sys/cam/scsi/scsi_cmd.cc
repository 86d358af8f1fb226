// SCSI command builders: each fills a SCSI I/O CCB with one command block.

#include "cam/cam_ccb.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Turns a caller's request into a ready SCSI command block inside a CCB. Each builder first calls
// the common fill routine, which sets the header and transfer fields and zeroes the command bytes,
// and only then writes its operation code and arguments; the reverse order would wipe the command.
// Fields a builder does not mention are therefore zero. Nothing is sent or waited for here, and
// data buffers are stored by pointer, so they must stay valid until the command completes.
void
fill_io(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp, uint32_t flags,
    uint8_t tag_action, uint8_t *data_ptr, uint32_t dxfer_len, uint8_t sense_len,
    uint8_t cdb_len, uint32_t timeout)
{
	csio->ccb_h.func_code = XPT_SCSI_IO;
	csio->ccb_h.flags = flags;
	csio->ccb_h.retry_count = retries;
	csio->ccb_h.cbfcnp = cbfcnp;
	csio->ccb_h.timeout = timeout;
	csio->data_ptr = data_ptr;
	csio->dxfer_len = dxfer_len;
	csio->sense_len = sense_len;
	csio->cdb_len = cdb_len;
	csio->tag_action = tag_action;
	// Clears what an earlier use of the CCB left behind; the builders rely on this for reserved
	// and control bytes.
	memset(csio->cdb_io.cdb_bytes, 0, sizeof(csio->cdb_io.cdb_bytes));
}

uint8_t *
cdb(ccb_scsiio *csio)
{
	return csio->cdb_io.cdb_bytes;
}

// Lengths of 256 bytes or more, or a caller asking for 10 bytes, need the
// 10-byte mode command.
bool
mode_10(uint32_t len, int minimum_cmd_size)
{
	return len >= 256 || minimum_cmd_size > 9;
}

} // namespace

void
scsi_test_unit_ready(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp, uint8_t tag_action,
    uint8_t sense_len, uint32_t timeout)
{
	fill_io(csio, retries, cbfcnp, CAM_DIR_NONE, tag_action, nullptr, 0, sense_len, 6, timeout);
	cdb(csio)[0] = TEST_UNIT_READY;
}

void
scsi_request_sense(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp, void *data_ptr,
    uint8_t dxfer_len, uint8_t tag_action, uint8_t sense_len, uint32_t timeout)
{
	fill_io(csio, retries, cbfcnp, CAM_DIR_IN, tag_action, static_cast<uint8_t *>(data_ptr),
	    dxfer_len, sense_len, 6, timeout);
	cdb(csio)[0] = REQUEST_SENSE;
	// The allocation length equals the transfer length, so the device is never invited to send
	// more than the buffer holds.
	cdb(csio)[4] = dxfer_len;
}

void
scsi_inquiry(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp, uint8_t tag_action,
    uint8_t *inq_buf, uint32_t inq_len, int evpd, uint8_t page_code, uint8_t sense_len,
    uint32_t timeout)
{
	fill_io(csio, retries, cbfcnp, CAM_DIR_IN, tag_action, inq_buf, inq_len, sense_len, 6,
	    timeout);
	cdb(csio)[0] = INQUIRY;
	// The page code is sent only along with the EVPD bit; for a standard inquiry page_code is
	// ignored and the byte stays zero.
	if (evpd) {
		cdb(csio)[1] = 0x01;
		cdb(csio)[2] = page_code;
	}
	cdb(csio)[4] = uint8_t(inq_len);	// 256 goes as 0
}

void
scsi_mode_sense_len(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp, uint8_t tag_action,
    int dbd, uint8_t page_code, uint8_t page, uint8_t *param_buf, uint32_t param_len,
    int minimum_cmd_size, uint8_t sense_len, uint32_t timeout)
{
	// One decision drives the command length, the operation code and the place of the length
	// field, so the three cannot disagree. A param_len of 255 takes the 6-byte form and 256 the
	// 10-byte one.
	bool ten = mode_10(param_len, minimum_cmd_size);
	fill_io(csio, retries, cbfcnp, CAM_DIR_IN, tag_action, param_buf, param_len, sense_len,
	    ten ? 10 : 6, timeout);
	uint8_t *c = cdb(csio);
	c[0] = ten ? MODE_SENSE_10 : MODE_SENSE_6;
	// Asks the device to leave out block descriptors.
	if (dbd)
		c[1] = 0x08;
	// The page control bits and the page number share this byte, so the two arguments must not
	// overlap.
	c[2] = uint8_t(page_code | page);
	// The 10-byte form has a 16-bit length at bytes 7 and 8, so param_len must stay below 65536.
	if (ten)
		scsi_ulto2b(param_len, c + 7);
	else
		c[4] = uint8_t(param_len);
}

// A minimum size of 0 leaves the choice between the two forms to param_len alone.
void
scsi_mode_sense(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp, uint8_t tag_action,
    int dbd, uint8_t page_code, uint8_t page, uint8_t *param_buf, uint32_t param_len,
    uint8_t sense_len, uint32_t timeout)
{
	scsi_mode_sense_len(csio, retries, cbfcnp, tag_action, dbd, page_code, page, param_buf,
	    param_len, 0, sense_len, timeout);
}

// Mirrors scsi_mode_sense_len, with the data going out to the device.
void
scsi_mode_select_len(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp,
    uint8_t tag_action, int scsi_page_fmt, int save_pages, uint8_t *param_buf,
    uint32_t param_len, int minimum_cmd_size, uint8_t sense_len, uint32_t timeout)
{
	bool ten = mode_10(param_len, minimum_cmd_size);
	fill_io(csio, retries, cbfcnp, CAM_DIR_OUT, tag_action, param_buf, param_len, sense_len,
	    ten ? 10 : 6, timeout);
	uint8_t *c = cdb(csio);
	c[0] = ten ? MODE_SELECT_10 : MODE_SELECT_6;
	// The page format and save bits are independent: both set give 0x11.
	c[1] = uint8_t((scsi_page_fmt ? 0x10 : 0) | (save_pages ? 0x01 : 0));
	if (ten)
		scsi_ulto2b(param_len, c + 7);
	else
		c[4] = uint8_t(param_len);
}

void
scsi_mode_select(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp, uint8_t tag_action,
    int scsi_page_fmt, int save_pages, uint8_t *param_buf, uint32_t param_len,
    uint8_t sense_len, uint32_t timeout)
{
	scsi_mode_select_len(csio, retries, cbfcnp, tag_action, scsi_page_fmt, save_pages,
	    param_buf, param_len, 0, sense_len, timeout);
}

// Has just a 10-byte form. Both paramptr and param_len travel as 16-bit fields, at bytes 5 and 7.
void
scsi_log_sense(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp, uint8_t tag_action,
    uint8_t page_code, uint8_t page, int save_pages, int ppc, uint32_t paramptr,
    uint8_t *param_buf, uint32_t param_len, uint8_t sense_len, uint32_t timeout)
{
	fill_io(csio, retries, cbfcnp, CAM_DIR_IN, tag_action, param_buf, param_len, sense_len, 10,
	    timeout);
	uint8_t *c = cdb(csio);
	c[0] = LOG_SENSE;
	c[1] = uint8_t((save_pages ? 0x01 : 0) | (ppc ? 0x02 : 0));
	c[2] = uint8_t(page_code | page);
	scsi_ulto2b(paramptr, c + 5);
	scsi_ulto2b(param_len, c + 7);
}

void
scsi_log_select(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp, uint8_t tag_action,
    uint8_t page_code, int save_pages, int pc_reset, uint8_t *param_buf, uint32_t param_len,
    uint8_t sense_len, uint32_t timeout)
{
	fill_io(csio, retries, cbfcnp, CAM_DIR_OUT, tag_action, param_buf, param_len, sense_len,
	    10, timeout);
	uint8_t *c = cdb(csio);
	c[0] = LOG_SELECT;
	c[1] = uint8_t((save_pages ? 0x01 : 0) | (pc_reset ? 0x02 : 0));
	// Keeps the six bits of the page number: 0xc5 is sent as 0x05.
	c[2] = uint8_t(page_code & 0x3f);
	scsi_ulto2b(param_len, c + 7);
}

void
scsi_prevent(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp, uint8_t tag_action,
    uint8_t action, uint8_t sense_len, uint32_t timeout)
{
	fill_io(csio, retries, cbfcnp, CAM_DIR_NONE, tag_action, nullptr, 0, sense_len, 6, timeout);
	cdb(csio)[0] = PREVENT_ALLOW;
	// Sent as given: 1 prevents removal of the medium and 0 allows it again.
	cdb(csio)[4] = action;
}

void
scsi_read_capacity(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp, uint8_t tag_action,
    scsi_read_capacity_data *rcap_buf, uint8_t sense_len, uint32_t timeout)
{
	fill_io(csio, retries, cbfcnp, CAM_DIR_IN, tag_action, reinterpret_cast<uint8_t *>(rcap_buf),
	    sizeof(*rcap_buf), sense_len, 10, timeout);
	// The address bytes stay zero, which asks for the capacity of the whole medium.
	cdb(csio)[0] = READ_CAPACITY;
}

void
scsi_read_capacity_16(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp,
    uint8_t tag_action, uint64_t lba, scsi_read_capacity_data_16 *rcap_buf, uint8_t sense_len,
    uint32_t timeout)
{
	fill_io(csio, retries, cbfcnp, CAM_DIR_IN, tag_action, reinterpret_cast<uint8_t *>(rcap_buf),
	    sizeof(*rcap_buf), sense_len, 16, timeout);
	uint8_t *c = cdb(csio);
	c[0] = SERVICE_ACTION_IN;
	c[1] = SRC16_SERVICE_ACTION;
	scsi_u64to8b(lba, c + 2);
	// Tells the device how much reply fits: 12 bytes, sent as 00 00 00 0c.
	scsi_ulto4b(sizeof(*rcap_buf), c + 10);
}

void
scsi_report_luns(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp, uint8_t tag_action,
    uint8_t *buf, uint32_t alloc_len, uint8_t sense_len, uint32_t timeout)
{
	fill_io(csio, retries, cbfcnp, CAM_DIR_IN, tag_action, buf, alloc_len, sense_len, 12,
	    timeout);
	cdb(csio)[0] = REPORT_LUNS;
	// The allocation length is a 32-bit field at bytes 6 to 9 and matches the transfer length
	// given to fill_io.
	scsi_ulto4b(alloc_len, cdb(csio) + 6);
}

// No data phase takes place. With begin_lba and lb_count both 0 the device flushes its whole
// cache, as a zero count reaches to the end of the medium.
void
scsi_synchronize_cache(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp,
    uint8_t tag_action, uint32_t begin_lba, uint16_t lb_count, uint8_t sense_len,
    uint32_t timeout)
{
	fill_io(csio, retries, cbfcnp, CAM_DIR_NONE, tag_action, nullptr, 0, sense_len, 10, timeout);
	uint8_t *c = cdb(csio);
	c[0] = SYNCHRONIZE_CACHE;
	scsi_ulto4b(begin_lba, c + 2);
	scsi_ulto2b(lb_count, c + 7);
}

void
scsi_start_stop(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp, uint8_t tag_action,
    int start, int load_eject, int immediate, uint8_t sense_len, uint32_t timeout)
{
	// Starting spins up the medium: a high-power command.
	uint32_t flags = CAM_DIR_NONE | (start ? uint32_t(CAM_HIGH_POWER) : 0u);
	fill_io(csio, retries, cbfcnp, flags, tag_action, nullptr, 0, sense_len, 6, timeout);
	uint8_t *c = cdb(csio);
	c[0] = START_STOP_UNIT;
	// The device then reports completion before the mechanism has finished moving.
	if (immediate)
		c[1] = 0x01;
	// The bits combine: start with load_eject gives 3 and loads the medium, while load_eject alone
	// gives 2 and ejects it.
	c[4] = uint8_t((start ? 0x01 : 0) | (load_eject ? 0x02 : 0));
}

// Takes the shortest command that holds the address and count and respects minimum_cmd_size. The
// caller must keep dxfer_len equal to block_count times the block size, since the two are not
// compared here.
void
scsi_read_write(ccb_scsiio *csio, uint32_t retries, scsi_done_t cbfcnp, uint8_t tag_action,
    int readop, uint8_t byte2, int minimum_cmd_size, uint64_t lba, uint32_t block_count,
    uint8_t *data_ptr, uint32_t dxfer_len, uint8_t sense_len, uint32_t timeout)
{
	uint8_t len;
	uint8_t *c = csio->cdb_io.cdb_bytes;
	// Assembled aside because fill_io needs the final length and zeroes the command bytes of the
	// CCB.
	uint8_t bytes[16] = {};
	// The 6-byte form has a 21-bit address and an 8-bit count. Its address begins in byte 1, which
	// leaves no room for byte2, so any flag there forces a longer form. Address 0x1000 with 8
	// blocks reads as 08 00 10 00 08 00.
	if (minimum_cmd_size < 10 && (lba & 0x1fffff) == lba && (block_count & 0xff) == block_count &&
	    byte2 == 0) {
		len = 6;
		bytes[0] = readop ? READ_6 : WRITE_6;
		scsi_ulto3b(uint32_t(lba), bytes + 1);
		bytes[4] = uint8_t(block_count);
	} else if (minimum_cmd_size < 12 && (block_count & 0xffff) == block_count &&
	    (lba & 0xffffffff) == lba) {
		// Address 0x200000 is one past the 21-bit range, so it lands here even for 8 blocks,
		// provided minimum_cmd_size is below 12.
		len = 10;
		bytes[0] = readop ? READ_10 : WRITE_10;
		bytes[1] = byte2;
		scsi_ulto4b(uint32_t(lba), bytes + 2);
		scsi_ulto2b(block_count, bytes + 7);
	} else if (minimum_cmd_size > 15 || (lba & 0xffffffff) != lba) {
		// Needed for addresses above 32 bits, such as 0x100000000, and used for smaller ones when
		// the caller asks for 16 bytes.
		len = 16;
		bytes[0] = readop ? READ_16 : WRITE_16;
		bytes[1] = byte2;
		scsi_u64to8b(lba, bytes + 2);
		scsi_ulto4b(block_count, bytes + 10);
	} else {
		// What remains is a 32-bit address with either a count above 65535 or a minimum size of 12
		// to 15.
		len = 12;
		bytes[0] = readop ? READ_12 : WRITE_12;
		bytes[1] = byte2;
		scsi_ulto4b(uint32_t(lba), bytes + 2);
		scsi_ulto4b(block_count, bytes + 6);
	}
	fill_io(csio, retries, cbfcnp, readop ? CAM_DIR_IN : CAM_DIR_OUT, tag_action, data_ptr,
	    dxfer_len, sense_len, len, timeout);
	// Must follow fill_io, which would erase it. Only len bytes are copied, and the rest stay
	// zero.
	memcpy(c, bytes, len);
}

} // namespace kernel
