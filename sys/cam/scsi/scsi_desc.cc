// Texts for the console: operation names, SCSI status, command bytes,
// inquiry data; inquiry patterns of the quirk tables; synchronous rates.

#include "cam/cam_ccb.h"
#include "sys/libkern.h"
#include "sys/sbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Device-type masks: bit n names peripheral device type n.
constexpr uint16_t D = 1 << T_DIRECT, T = 1 << T_SEQUENTIAL, L = 1 << T_PRINTER,
		   P = 1 << T_PROCESSOR, W = 1 << T_WORM, R = 1 << T_CDROM, O = 1 << T_OPTICAL,
		   M = 1 << T_CHANGER, S = 1 << T_SCANNER, C = 1 << T_COMM,
		   A = 1 << T_STORARRAY, E = 1 << T_ENCLOSURE, ALL = 0xffff;

// An operation code may have several rows, one for each group of device types that names it
// differently: 0x08 is READ(6) to a disk, READ to a tape, RECEIVE to a processor.
struct op_table_entry {
	uint16_t opcode;
	uint16_t opmask;
	const char *desc;
};

// Sorted by operation code.
constexpr op_table_entry scsi_op_codes[] = {
	{0x00, ALL, "TEST UNIT READY"},
	{0x01, T, "REWIND"},
	{0x01, D | W | R | O | M, "REZERO UNIT"},
	{0x03, ALL, "REQUEST SENSE"},
	{0x04, D | R | O, "FORMAT UNIT"},
	{0x04, L, "FORMAT"},
	{0x05, T, "READ BLOCK LIMITS"},
	{0x07, D | W | O, "REASSIGN BLOCKS"},
	{0x07, M, "INITIALIZE ELEMENT STATUS"},
	{0x08, D | W | R | O, "READ(6)"},
	{0x08, T, "READ"},
	{0x08, P, "RECEIVE"},
	{0x0a, D | W | O, "WRITE(6)"},
	{0x0a, T, "WRITE"},
	{0x0a, P, "SEND(6)"},
	{0x0a, L, "PRINT"},
	{0x0b, D | W | R | O, "SEEK(6)"},
	{0x10, T, "WRITE FILEMARKS"},
	{0x11, T, "SPACE(6)"},
	{0x12, ALL, "INQUIRY"},
	{0x15, ALL & ~P, "MODE SELECT(6)"},
	{0x16, D | W | R | O | M | T | L, "RESERVE(6)"},
	{0x17, D | W | R | O | M | T | L, "RELEASE(6)"},
	{0x18, ALL & ~(T | L), "COPY"},
	{0x19, T, "ERASE"},
	{0x1a, ALL & ~P, "MODE SENSE(6)"},
	{0x1b, D | W | R | O | A, "STOP START UNIT"},
	{0x1b, T, "LOAD UNLOAD"},
	{0x1b, S, "SCAN"},
	{0x1b, L, "STOP PRINT"},
	{0x1c, ALL, "RECEIVE DIAGNOSTIC RESULTS"},
	{0x1d, ALL, "SEND DIAGNOSTIC"},
	{0x1e, D | T | W | R | O | M, "PREVENT ALLOW MEDIUM REMOVAL"},
	{0x23, R, "READ FORMAT CAPACITIES"},
	{0x24, S, "SET WINDOW"},
	{0x25, D | W | O, "READ CAPACITY(10)"},
	{0x25, R, "READ CD CAPACITY"},
	{0x28, D | W | R | O, "READ(10)"},
	{0x28, C, "GET MESSAGE(10)"},
	{0x29, W | O, "READ GENERATION"},
	{0x2a, D | W | R | O, "WRITE(10)"},
	{0x2a, C, "SEND MESSAGE(10)"},
	{0x2b, D | W | R | O, "SEEK(10)"},
	{0x2b, T, "LOCATE(10)"},
	{0x2b, M, "POSITION TO ELEMENT"},
	{0x2e, D | W | R | O, "WRITE AND VERIFY(10)"},
	{0x2f, D | W | R | O, "VERIFY(10)"},
	{0x34, D | W | R | O, "PRE-FETCH(10)"},
	{0x34, T, "READ POSITION"},
	{0x35, D | W | R | O, "SYNCHRONIZE CACHE(10)"},
	{0x37, D | O, "READ DEFECT DATA(10)"},
	{0x39, ALL & ~(T | L), "COMPARE"},
	{0x3b, ALL, "WRITE BUFFER"},
	{0x3c, ALL, "READ BUFFER"},
	{0x3e, D | W | O, "READ LONG(10)"},
	{0x3f, D | W | O, "WRITE LONG(10)"},
	{0x40, ALL, "CHANGE DEFINITION"},
	{0x42, R, "READ SUB-CHANNEL"},
	{0x43, R, "READ TOC/PMA/ATIP"},
	{0x46, R, "GET CONFIGURATION"},
	{0x4a, R, "GET EVENT STATUS NOTIFICATION"},
	{0x4c, ALL, "LOG SELECT"},
	{0x4d, ALL, "LOG SENSE"},
	{0x51, R, "READ DISC INFORMATION"},
	{0x52, R, "READ TRACK INFORMATION"},
	{0x55, ALL & ~P, "MODE SELECT(10)"},
	{0x56, D | W | R | O | M | T | L, "RESERVE(10)"},
	{0x57, D | W | R | O | M | T | L, "RELEASE(10)"},
	{0x5a, ALL & ~P, "MODE SENSE(10)"},
	{0x5e, D | T | L | P | W | R | O | M | A | E, "PERSISTENT RESERVE IN"},
	{0x5f, D | T | L | P | W | R | O | M | A | E, "PERSISTENT RESERVE OUT"},
	{0x88, D | T | W | O, "READ(16)"},
	{0x8a, D | T | W | O, "WRITE(16)"},
	{0x8f, D | T | W | O, "VERIFY(16)"},
	{0x91, D | W | O, "SYNCHRONIZE CACHE(16)"},
	{0x9e, ALL, "SERVICE ACTION IN(16)"},
	{0xa0, ALL, "REPORT LUNS"},
	{0xa3, ALL, "MAINTENANCE (IN)"},
	{0xa4, ALL, "MAINTENANCE (OUT)"},
	{0xa5, M, "MOVE MEDIUM"},
	{0xa5, R, "PLAY AUDIO(12)"},
	{0xa8, D | W | R | O, "READ(12)"},
	{0xa8, C, "GET MESSAGE(12)"},
	{0xaa, D | W | R | O, "WRITE(12)"},
	{0xaa, C, "SEND MESSAGE(12)"},
	{0xaf, D | W | R | O, "VERIFY(12)"},
	{0xb8, M, "READ ELEMENT STATUS"},
	{0xbe, R, "READ CD"},
};

// scsi_inquiry_match gets an entry as a plain pointer and reads it as a scsi_inquiry_pattern, so
// inq_pat has to stay the first member.
struct op_quirk_entry {
	scsi_inquiry_pattern inq_pat;
	size_t num_ops;
	const op_table_entry *op_table;
};

constexpr op_table_entry plextor_cd_ops[] = {
	{0xd8, R, "CD-DA READ"},
};

constexpr op_quirk_entry scsi_op_quirk_table[] = {
	{{T_CDROM, SIP_MEDIA_REMOVABLE, "PLEXTOR", "CD-ROM PX*", "*"}, 1, plextor_cd_ops},
};

const char *
search_ops(const op_table_entry *t, size_t n, uint16_t opcode, uint16_t bit)
{
	// The scan ends at the first row above the wanted code, so a row out of order could hide those
	// behind it. For 0x2b and a changer it passes SEEK(10) and LOCATE(10), whose masks lack bit M,
	// and returns POSITION TO ELEMENT. A bit of 0 matches no row.
	for (size_t i = 0; i < n && opcode >= t[i].opcode; i++)
		if (t[i].opcode == opcode && (t[i].opmask & bit) != 0)
			return t[i].desc;
	return nullptr;
}

constexpr const char *vendor_specific = "Vendor Specific Command";

} // namespace

// Looks in the table of a fitting quirk, then in the general one, and falls back on one fixed
// text, so the result is never null.
const char *
scsi_op_desc(uint16_t opcode, const scsi_inquiry_data *inq)
{
	const op_quirk_entry *quirk = nullptr;
	uint8_t type = T_DIRECT;
	if (inq != nullptr) {
		type = sid_type(inq);
		quirk = static_cast<const op_quirk_entry *>(cam_quirkmatch(
		    reinterpret_cast<const uint8_t *>(inq), scsi_op_quirk_table,
		    sizeof(scsi_op_quirk_table) / sizeof(scsi_op_quirk_table[0]),
		    sizeof(scsi_op_quirk_table[0]), scsi_inquiry_match));
	}
	// The general table has no rows from 0x60 to 0x7f or above 0xbf, so without a quirk the search
	// is skipped. A drive with the Plextor quirk goes on, and its 0xd8 is found as CD-DA READ.
	if (quirk == nullptr && (opcode > 0xbf || (opcode >= 0x60 && opcode <= 0x7f)))
		return vendor_specific;
	// Simplified direct access devices take the disks' names.
	uint16_t bit = type == T_RBC ? uint16_t(1 << T_DIRECT) : uint16_t(1u << (type & 0xf));
	// The masks have room for types 0 to 15. Type 0x1f masked with 0xf would pass for type 15 and
	// match the ALL rows; a bit of 0 matches none and leads to the vendor text.
	if (type > 0xf)
		bit = 0;
	const char *d = nullptr;
	if (quirk != nullptr)
		d = search_ops(quirk->op_table, quirk->num_ops, opcode, bit);
	if (d == nullptr)
		d = search_ops(scsi_op_codes, sizeof(scsi_op_codes) / sizeof(scsi_op_codes[0]), opcode,
		    bit);
	return d != nullptr ? d : vendor_specific;
}

char *
scsi_cdb_string(const uint8_t *cdb, char *buf, size_t len)
{
	if (len == 0)
		return buf;
	buf[0] = '\0';
	if (cdb == nullptr)
		return buf;
	int n;
	// The top three bits of the operation code are its group, which fixes the command length: 0x12
	// is group 0 with 6 bytes, 0x28 group 1 with 10, 0x88 group 4 with 16, 0xa8 group 5 with 12.
	// For groups 3, 6 and 7 just the operation code is shown.
	switch (cdb[0] >> 5) {
	case 0: n = 6; break;
	case 1: case 2: n = 10; break;
	case 4: n = 16; break;
	case 5: n = 12; break;
	default: n = 1; break;
	}
	size_t used = 0;
	// snprintf returns the length it wanted, not what fitted, so used can go past len. The test
	// stops the loop before len - used would wrap round to a huge size.
	for (int i = 0; i < n && used < len; i++) {
		int w = snprintf(buf + used, len - used, "%x ", cdb[i]);
		if (w < 0)
			break;
		used += size_t(w);
	}
	return buf;
}

const char *
scsi_status_string(const ccb_scsiio *csio)
{
	switch (csio->scsi_status) {
	case SCSI_STATUS_OK: return "OK";
	case SCSI_STATUS_CHECK_COND: return "Check Condition";
	case SCSI_STATUS_BUSY: return "Busy";
	case SCSI_STATUS_INTERMED: return "Intermediate";
	case SCSI_STATUS_INTERMED_COND_MET: return "Intermediate-Condition Met";
	case SCSI_STATUS_RESERV_CONFLICT: return "Reservation Conflict";
	case SCSI_STATUS_CMD_TERMINATED: return "Command Terminated";
	case SCSI_STATUS_QUEUE_FULL: return "Queue Full";
	case SCSI_STATUS_ACA_ACTIVE: return "ACA Active";
	case SCSI_STATUS_TASK_ABORTED: return "Task Aborted";
	default: {
		static char unknown[64];
		snprintf(unknown, sizeof(unknown), "Unknown %#x", csio->scsi_status);
		return unknown;
	}
	}
}

int
scsi_command_string(const ccb_scsiio *csio, const scsi_inquiry_data *inq, sbuf *sb)
{
	// The flag tells whether the union holds the command itself or a pointer to it. A command
	// given by physical address must not get here; scsi_sense_sbuf tests CAM_CDB_PHYS before it
	// calls.
	const uint8_t *c = (csio->ccb_h.flags & CAM_CDB_POINTER) != 0 ? csio->cdb_io.cdb_ptr
								       : csio->cdb_io.cdb_bytes;
	// Room for the longest command: 16 bytes of two digits and a space make 48 characters, and one
	// more ends the string.
	char cdb_str[49];
	if (c == nullptr)
		return -1;
	sbuf_printf(sb, "%s. CDB: %s", scsi_op_desc(c[0], inq),
	    scsi_cdb_string(c, cdb_str, sizeof(cdb_str)));
	return 0;
}

void
scsi_print_inquiry(const scsi_inquiry_data *inq)
{
	uint8_t vendor[16], product[48], revision[16];
	cam_strvis(vendor, reinterpret_cast<const uint8_t *>(inq->vendor), sizeof(inq->vendor),
	    sizeof(vendor));
	cam_strvis(product, reinterpret_cast<const uint8_t *>(inq->product), sizeof(inq->product),
	    sizeof(product));
	cam_strvis(revision, reinterpret_cast<const uint8_t *>(inq->revision),
	    sizeof(inq->revision), sizeof(revision));
	const char *type;
	switch (sid_type(inq)) {
	case T_DIRECT: type = "Direct Access"; break;
	case T_SEQUENTIAL: type = "Sequential Access"; break;
	case T_PRINTER: type = "Printer"; break;
	case T_PROCESSOR: type = "Processor"; break;
	case T_WORM: type = "Worm"; break;
	case T_CDROM: type = "CD-ROM"; break;
	case T_SCANNER: type = "Scanner"; break;
	case T_OPTICAL: type = "Optical"; break;
	case T_CHANGER: type = "Changer"; break;
	case T_COMM: type = "Communication"; break;
	case T_STORARRAY: type = "Storage Array"; break;
	case T_ENCLOSURE: type = "Enclosure Services"; break;
	case T_RBC: type = "Simplified Direct Access"; break;
	case T_OCRW: type = "Optical Card Read/Write"; break;
	default: type = "unknown"; break;
	}
	const char *qual;
	switch (sid_qual(inq)) {
	case 0: qual = ""; break;
	case 1: qual = "(offline)"; break;
	case 2: qual = "(reserved qualifier)"; break;
	default: qual = "(lun not supported)"; break;
	}
	char version[8];
	// Just the low three bits are used, so the text fits: 1 is shown as SCSI-CCS, 2 as SCSI-2, 5
	// as SCSI-5.
	int v = inq->version & 0x7;
	if (v == 1)
		strlcpy(version, "CCS", sizeof(version));
	else
		snprintf(version, sizeof(version), "%d", v);
	printf("<%s %s %s> %s %s SCSI-%s device %s\n", vendor, product, revision,
	    sid_is_removable(inq) ? "Removable" : "Fixed", type, version, qual);
}

// Returns 0 for a match and -1 otherwise, the convention of cam_quirkmatch, which gets this
// function as its comparison.
int
scsi_inquiry_match(const void *inqbuffer, const void *table_entry)
{
	auto *inq = static_cast<const scsi_inquiry_data *>(inqbuffer);
	auto *e = static_cast<const scsi_inquiry_pattern *>(table_entry);
	// T_ANY accepts every type, and an entry with both media bits accepts fixed and removable
	// devices alike. The inquiry fields have no terminator, so their sizes bound the comparison;
	// "CD-ROM PX*" fits a product that begins with CD-ROM PX.
	if ((e->type == sid_type(inq) || e->type == T_ANY) &&
	    (sid_is_removable(inq) ? (e->media_type & SIP_MEDIA_REMOVABLE)
				   : (e->media_type & SIP_MEDIA_FIXED)) &&
	    cam_strmatch(reinterpret_cast<const uint8_t *>(inq->vendor),
		reinterpret_cast<const uint8_t *>(e->vendor), sizeof(inq->vendor)) == 0 &&
	    cam_strmatch(reinterpret_cast<const uint8_t *>(inq->product),
		reinterpret_cast<const uint8_t *>(e->product), sizeof(inq->product)) == 0 &&
	    cam_strmatch(reinterpret_cast<const uint8_t *>(inq->revision),
		reinterpret_cast<const uint8_t *>(e->revision), sizeof(inq->revision)) == 0)
		return 0;
	return -1;
}

int
scsi_static_inquiry_match(const void *inqbuffer, const void *table_entry)
{
	auto *e = static_cast<const scsi_static_inquiry_pattern *>(table_entry);
	scsi_inquiry_pattern p{e->type, e->media_type, e->vendor, e->product, e->revision};
	return scsi_inquiry_match(inqbuffer, &p);
}

namespace {

struct syncrate {
	uint32_t period_factor;
	uint32_t period;	// hundredths of ns
};
// Rows have to stay in order of rising period, because scsi_calc_syncparam takes the first one
// that is long enough.
constexpr syncrate scsi_syncrates[] = {
	{0x08, 625}, {0x09, 1250}, {0x0a, 2500}, {0x0b, 3030}, {0x0c, 5000},
};

} // namespace

// The result is in kHz. Factor 0x0a has a period of 2500 hundredths of a ns, or 25 ns, and
// 100000000 / 2500 gives 40000.
uint32_t
scsi_calc_syncsrate(uint32_t period_factor)
{
	// Zero would divide by zero below; it gets a fixed 3300 kHz instead.
	if (period_factor == 0)
		return 3300;
	for (const syncrate &r : scsi_syncrates)
		if (r.period_factor == period_factor)
			return 100000000 / r.period;
	// Outside the table a factor counts steps of 4 ns. Factor 25 is 100 ns, here 1000 tenths, and
	// 10000000 / 1000 gives 10000 kHz.
	return 10000000 / (period_factor * 4 * 10);
}

// Goes the other way, from a period in tenths of a ns to the factor. 1000, or 100 ns, becomes
// 10000 hundredths, and 10000 / 400 gives 25.
uint32_t
scsi_calc_syncparam(uint32_t period)
{
	if (period == 0)
		return 0xffffffff;
	period *= 10;
	// The first row at least as long as the period wins, so one between two rows gets the slower:
	// 280 becomes 2800 and yields 0x0b. A period shorter than the first row yields 0x08.
	for (const syncrate &r : scsi_syncrates)
		if (period <= r.period)
			return r.period_factor;
	return period / 400;
}

} // namespace kernel
