// Reading sense data: the action it calls for and its text. Sense data come
// from the device: only the bytes it sent, and only as far as its own
// additional length reaches, are read.

#include "cam/scsi/scsi_sense.h"
#include "cam/cam_ccb.h"
#include "cam/cam_xpt.h"
#include "sys/libkern.h"
#include "sys/sbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Sense bytes of a CCB, copied into a zeroed record with the additional
// length clamped to what arrived. False when they cannot be read here.
bool
ccb_sense(const ccb_scsiio *csio, scsi_sense_data *out, size_t *valid)
{
	*out = scsi_sense_data{};
	const scsi_sense_data *src = &csio->sense_data;
	if ((csio->ccb_h.flags & CAM_SENSE_PHYS) != 0)
		return false;
	if ((csio->ccb_h.flags & CAM_SENSE_PTR) != 0) {
		// The sense area holds a pointer to the data.
		memcpy(&src, reinterpret_cast<const uint8_t *>(&csio->sense_data), sizeof(src));
		if (src == nullptr)
			return false;
	}
	// With sense_len 32 and sense_resid 14 this gives 18 bytes. A residual as large as the length
	// gives 0, not a wrapped difference. Bytes of *out past n stay zero from the assignment above.
	size_t n = csio->sense_len > csio->sense_resid ? size_t(csio->sense_len - csio->sense_resid) : 0;
	if (n > sizeof(*out))
		n = sizeof(*out);
	memcpy(out, src, n);
	*valid = n;
	return true;
}

// The additional length counts the bytes after the first 8. A device that claims 255 with 18 bytes
// received is held to 10; fewer than 8 bytes give 0, as the length byte itself is then missing.
size_t
extra_len(const scsi_sense_data *s, size_t len)
{
	if (len < 8)
		return 0;
	size_t e = s->extra_len;
	return e > len - 8 ? len - 8 : e;
}

} // namespace

scsi_sense_codes
scsi_extract_sense(const scsi_sense_data *sense, size_t len)
{
	scsi_sense_codes c{};
	if (len > sizeof(*sense))
		len = sizeof(*sense);
	// A field is taken when its byte arrived and stays 0 otherwise. The additional sense code is
	// byte 12, the fifth after the first 8, hence e >= 5 below; its qualifier follows and needs 6.
	if (len >= 1)
		c.error_code = sense->error_code & SSD_ERRCODE;
	if (len >= 3)
		c.key = sense->flags & SSD_KEY;
	size_t e = extra_len(sense, len);
	if (e >= 5)
		c.asc = sense->add_sense_code;
	if (e >= 6)
		c.ascq = sense->add_sense_code_qual;
	return c;
}

uint32_t
scsi_error_action(const scsi_sense_data *sense, size_t len, const scsi_inquiry_data *inq,
    uint32_t sense_flags)
{
	scsi_sense_codes c = scsi_extract_sense(sense, len);
	// A deferred error belongs to an earlier command, so its codes say nothing of this one, which
	// is tried again.
	if (c.error_code == SSD_DEFERRED_ERROR)
		return SS_RETRY | SSQ_DECREMENT_COUNT | SSQ_PRINT_SENSE;

	const sense_key_table_entry *key_entry;
	const asc_table_entry *asc_entry;
	fetchtableentries(c.key, c.asc, c.ascq, inq, &key_entry, &asc_entry);
	uint32_t action;
	// Code 0/0 does have a row, but its SS_NOP would hide the key: a MEDIUM ERROR without
	// additional code has to get the retry of its key. key_entry is not null, as the key is 4 bits
	// and the table has 16 rows.
	if (asc_entry != nullptr && (c.asc != 0 || c.ascq != 0))
		action = asc_entry->action;
	else
		action = key_entry->action;

	// These cases override the tables by key. A unit attention with 0x29/0x00 is SS_FAIL with
	// error number 6; under SF_RETRY_UA it becomes a counted retry that keeps the 6.
	if (c.key == SSD_KEY_RECOVERED_ERROR)
		action = SS_NOP | SSQ_PRINT_SENSE;
	else if (c.key == SSD_KEY_ILLEGAL_REQUEST && (sense_flags & SF_QUIET_IR) != 0)
		action &= ~SSQ_PRINT_SENSE;
	else if (c.key == SSD_KEY_UNIT_ATTENTION && (sense_flags & SF_RETRY_UA) != 0 &&
	    (action & SS_MASK) == SS_FAIL)
		action = SS_RETRY | SSQ_DECREMENT_COUNT | SSQ_PRINT_SENSE | (action & SS_ERRMASK);

	// Done last, so that the caller's wish beats the tables; SF_PRINT_ALWAYS wins when both flags
	// are set.
	if ((sense_flags & SF_PRINT_ALWAYS) != 0)
		action |= SSQ_PRINT_SENSE;
	else if ((sense_flags & SF_NO_PRINT) != 0)
		action &= ~SSQ_PRINT_SENSE;
	return action;
}

void
scsi_sense_desc(int sense_key, int asc, int ascq, const scsi_inquiry_data *inq,
    const char **sense_key_desc, const char **asc_desc)
{
	const sense_key_table_entry *key_entry;
	const asc_table_entry *asc_entry;
	fetchtableentries(sense_key, asc, ascq, inq, &key_entry, &asc_entry);
	*sense_key_desc = key_entry != nullptr ? key_entry->desc : "Invalid Sense Key";
	if (asc_entry != nullptr)
		*asc_desc = asc_entry->desc;
	else if (asc >= 0x80)
		*asc_desc = "Vendor Specific ASC";
	else if (ascq >= 0x80)
		*asc_desc = "Vendor Specific ASCQ";
	else
		*asc_desc = "Reserved ASC/ASCQ pair";
}

int
scsi_sense_sbuf(const ccb_scsiio *csio, const scsi_inquiry_data *inq, sbuf *sb, int flags)
{
	if (csio == nullptr || sb == nullptr)
		return -1;
	char path[64];
	xpt_path_string(csio->ccb_h.path, path, sizeof(path));

	// scsi_command_string reads the command bytes, which a physical address does not allow.
	if ((flags & SSS_FLAG_PRINT_COMMAND) != 0 && (csio->ccb_h.flags & CAM_CDB_PHYS) == 0) {
		sbuf_cat(sb, path);
		scsi_command_string(csio, inq, sb);
		sbuf_printf(sb, "\n");
	}

	scsi_sense_data s;
	size_t valid;
	if (!ccb_sense(csio, &s, &valid))
		return -1;
	size_t extra = extra_len(&s, valid);

	sbuf_cat(sb, path);
	uint8_t error_code = s.error_code & SSD_ERRCODE;
	if (error_code != SSD_CURRENT_ERROR && error_code != SSD_DEFERRED_ERROR) {
		sbuf_printf(sb, "Sense Error Code 0x%x", s.error_code);
		if ((s.error_code & SSD_ERRCODE_VALID) != 0)
			sbuf_printf(sb, " at block no. %d (decimal)", int32_t(scsi_4btoul(s.info)));
		sbuf_printf(sb, "\n");
		return 0;
	}
	if (error_code == SSD_DEFERRED_ERROR)
		sbuf_printf(sb, "Deferred Error: ");

	scsi_sense_codes c = scsi_extract_sense(&s, valid);
	const char *key_desc, *asc_desc;
	scsi_sense_desc(c.key, c.asc, c.ascq, inq, &key_desc, &asc_desc);
	sbuf_cat(sb, key_desc);

	uint32_t info = scsi_4btoul(s.info);
	if ((s.error_code & SSD_ERRCODE_VALID) != 0) {
		switch (c.key) {
		case SSD_KEY_NOT_READY:
		case SSD_KEY_ILLEGAL_REQUEST:
		case SSD_KEY_UNIT_ATTENTION:
		case SSD_KEY_DATA_PROTECT:
			break;
		case SSD_KEY_BLANK_CHECK:
			sbuf_printf(sb, " req sz: %d (decimal)", int32_t(info));
			break;
		default:
			// With ILI the field is the signed difference between requested and actual length:
			// 0xfffffe00 prints as -512.
			if (info != 0) {
				if ((s.flags & SSD_ILI) != 0)
					sbuf_printf(sb, " ILI (length mismatch): %d", int32_t(info));
				else
					sbuf_printf(sb, " info:%x", info);
			}
			break;
		}
	} else if (info != 0) {
		sbuf_printf(sb, " info?:%x", info);
	}

	// The limits on extra follow the byte offsets: these four are bytes 8 to 11 and need 4
	// additional bytes, the unit code at 14 needs 7, and the key-specific bytes 15 to 17 need 10.
	if (extra > 3 && (s.cmd_spec_info[0] | s.cmd_spec_info[1] | s.cmd_spec_info[2] |
			     s.cmd_spec_info[3]) != 0)
		sbuf_printf(sb, " csi:%x,%x,%x,%x", s.cmd_spec_info[0], s.cmd_spec_info[1],
		    s.cmd_spec_info[2], s.cmd_spec_info[3]);

	sbuf_printf(sb, " asc:%x,%x\n%s%s", c.asc, c.ascq, path, asc_desc != nullptr ? asc_desc : "");

	if (extra > 6 && s.fru != 0)
		sbuf_printf(sb, " field replaceable unit: %x", s.fru);

	if (extra > 9 && (s.sense_key_spec[0] & SSD_SCS_VALID) != 0) {
		uint32_t v = scsi_2btoul(&s.sense_key_spec[1]);
		switch (c.key) {
		case SSD_KEY_RECOVERED_ERROR:
		case SSD_KEY_MEDIUM_ERROR:
		case SSD_KEY_HARDWARE_ERROR:
			sbuf_printf(sb, " actual retry count: %d", v);
			break;
		// Bit 0x40 tells command from data, and 0x08 says that the low three bits name a bit.
		// Bytes cf 00 02 print as ": Command byte 2 bit 7 is invalid".
		case SSD_KEY_ILLEGAL_REQUEST: {
			char bit[8] = "";
			if ((s.sense_key_spec[0] & 0x08) != 0)
				snprintf(bit, sizeof(bit), "bit %d ", s.sense_key_spec[0] & 0x7);
			sbuf_printf(sb, ": %s byte %d %sis invalid",
			    (s.sense_key_spec[0] & 0x40) != 0 ? "Command" : "Data", v, bit);
			break;
		}
		default:
			sbuf_printf(sb, " sks:%#x,%#x", s.sense_key_spec[0], v);
			break;
		}
	}
	sbuf_printf(sb, "\n");
	return 0;
}

char *
scsi_sense_string(const ccb_scsiio *csio, const scsi_inquiry_data *inq, char *buf, int len)
{
	// The sbuf writes straight into buf, so the result points there and lives as long as buf does.
	// Text that does not fit is cut off, as a fixed-length sbuf does not grow.
	sbuf sb;
	sbuf_new(&sb, buf, len, SBUF_FIXEDLEN);
	scsi_sense_sbuf(csio, inq, &sb, SSS_FLAG_PRINT_COMMAND);
	sbuf_finish(&sb);
	return sbuf_data(&sb);
}

void
scsi_sense_print(const ccb_scsiio *csio, const scsi_inquiry_data *inq)
{
	char buf[512];
	printf("%s", scsi_sense_string(csio, inq, buf, sizeof(buf)));
}

} // namespace kernel
