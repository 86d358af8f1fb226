// The sense-key and additional-sense tables and the device quirks that
// override rows of them.

#include "cam/scsi/scsi_sense.h"

namespace kernel {

namespace {

// A counted retry that prints the sense data, with error number 5: the word is 0x010905. The
// number is already in it, so a row must not OR in another one; 5 | 16 would give 21.
constexpr uint32_t SS_RDEF = SS_RETRY | SSQ_DECREMENT_COUNT | SSQ_PRINT_SENSE | 5;
// The low byte is left 0 for a row to fill in: with 22 the word becomes 0x020816.
constexpr uint32_t SS_NEPDEF = SS_FAIL | SSQ_PRINT_SENSE;

} // namespace

// Each row stands at the index of its key, in the rising order find_key needs. scsi_error_action
// uses these actions when the additional code is 0/0 or has no row: NOT READY then gives SS_TUR
// with SSQ_MANY, a decremented count and error number 16.
const sense_key_table_entry sense_key_table[] = {
	{0, SS_NOP, "NO SENSE"},
	{1, SS_NOP | SSQ_PRINT_SENSE, "RECOVERED ERROR"},
	{2, SS_TUR | SSQ_MANY | SSQ_DECREMENT_COUNT | 16, "NOT READY"},
	{3, SS_RDEF, "MEDIUM ERROR"},
	{4, SS_RDEF, "HARDWARE FAILURE"},
	{5, SS_NEPDEF | 22, "ILLEGAL REQUEST"},
	{6, SS_NEPDEF | 6, "UNIT ATTENTION"},
	{7, SS_NEPDEF | 13, "DATA PROTECT"},
	{8, SS_NEPDEF | 28, "BLANK CHECK"},
	{9, SS_NEPDEF | 5, "Vendor Specific"},
	{10, SS_NEPDEF | 5, "COPY ABORTED"},
	{11, SS_RDEF, "ABORTED COMMAND"},
	{12, SS_NOP, "EQUAL"},
	{13, SS_NEPDEF | 5, "VOLUME OVERFLOW"},
	{14, SS_NOP, "MISCOMPARE"},
	{15, SS_NEPDEF | 5, "RESERVED"},
};
// The header declares the arrays without a bound, so other files cannot use sizeof on them and
// need the count from here. It is worked out from the initializer and follows when a row is added.
const size_t sense_key_table_size = sizeof(sense_key_table) / sizeof(sense_key_table[0]);
// scsi_error_action uses key_entry without a null test. That holds because its key is 4 bits wide
// and this table has a row for each of the 16 values. The assertion checks the number of rows, not
// their order.
static_assert(sizeof(sense_key_table) / sizeof(sense_key_table[0]) == 16);

// Sorted by ASC, then ASCQ. A range row closes the range opened by the row
// before it.
const asc_table_entry asc_table[] = {
	{0x00, 0x00, SS_NOP, "No additional sense information"},
	{0x00, 0x01, SS_RDEF, "Filemark detected"},
	{0x00, 0x02, SS_RDEF, "End-of-partition/medium detected"},
	{0x00, 0x03, SS_RDEF, "Setmark detected"},
	{0x00, 0x04, SS_RDEF, "Beginning-of-partition/medium detected"},
	{0x00, 0x05, SS_RDEF, "End-of-data detected"},
	{0x00, 0x06, SS_RDEF, "I/O process terminated"},
	{0x00, 0x11, SS_FAIL | SSQ_PRINT_SENSE | 16, "Audio play operation in progress"},
	{0x00, 0x12, SS_NOP, "Audio play operation paused"},
	{0x00, 0x13, SS_NOP, "Audio play operation successfully completed"},
	{0x00, 0x14, SS_RDEF, "Audio play operation stopped due to error"},
	{0x00, 0x15, SS_NOP, "No current audio status to return"},
	{0x00, 0x16, SS_FAIL | SSQ_PRINT_SENSE | 16, "Operation in progress"},
	{0x01, 0x00, SS_RDEF, "No index/sector signal"},
	{0x02, 0x00, SS_RDEF, "No seek complete"},
	{0x03, 0x00, SS_RDEF, "Peripheral device write fault"},
	{0x04, 0x00, SS_TUR | SSQ_MANY | SSQ_DECREMENT_COUNT | 5,
	    "Logical unit not ready, cause not reportable"},
	{0x04, 0x01, SS_TUR | SSQ_MANY | SSQ_DECREMENT_COUNT | 16,
	    "Logical unit is in process of becoming ready"},
	{0x04, 0x02, SS_START | SSQ_DECREMENT_COUNT | 6,
	    "Logical unit not ready, initializing cmd. required"},
	{0x04, 0x03, SS_FAIL | SSQ_PRINT_SENSE | 6,
	    "Logical unit not ready, manual intervention required"},
	{0x04, 0x04, SS_FAIL | SSQ_PRINT_SENSE | 16, "Logical unit not ready, format in progress"},
	{0x04, 0x05, SS_FAIL | SSQ_PRINT_SENSE | 16, "Logical unit not ready, rebuild in progress"},
	{0x04, 0x06, SS_FAIL | SSQ_PRINT_SENSE | 16,
	    "Logical unit not ready, recalculation in progress"},
	{0x04, 0x07, SS_FAIL | SSQ_PRINT_SENSE | 16, "Logical unit not ready, operation in progress"},
	{0x04, 0x08, SS_FAIL | SSQ_PRINT_SENSE | 16,
	    "Logical unit not ready, long write in progress"},
	{0x05, 0x00, SS_RDEF, "Logical unit does not respond to selection"},
	{0x06, 0x00, SS_RDEF, "No reference position found"},
	{0x07, 0x00, SS_RDEF, "Multiple peripheral devices selected"},
	{0x08, 0x00, SS_RDEF, "Logical unit communication failure"},
	{0x08, 0x01, SS_RDEF, "Logical unit communication time-out"},
	{0x08, 0x02, SS_RDEF, "Logical unit communication parity error"},
	{0x09, 0x00, SS_RDEF, "Track following error"},
	{0x0a, 0x00, SS_FAIL | SSQ_PRINT_SENSE | 28, "Error log overflow"},
	{0x0b, 0x00, SS_RDEF, "Warning"},
	{0x0c, 0x00, SS_RDEF, "Write error"},
	{0x0c, 0x01, SS_NOP | SSQ_PRINT_SENSE, "Write error - recovered with auto reallocation"},
	{0x0c, 0x02, SS_RDEF, "Write error - auto reallocation failed"},
	{0x0c, 0x03, SS_RDEF, "Write error - recommend reassignment"},
	{0x10, 0x00, SS_RDEF, "ID CRC or ECC error"},
	{0x11, 0x00, SS_RDEF, "Unrecovered read error"},
	{0x11, 0x01, SS_RDEF, "Read retries exhausted"},
	{0x11, 0x02, SS_RDEF, "Error too long to correct"},
	{0x11, 0x03, SS_RDEF, "Multiple read errors"},
	{0x11, 0x04, SS_RDEF, "Unrecovered read error - auto reallocate failed"},
	{0x12, 0x00, SS_RDEF, "Address mark not found for id field"},
	{0x13, 0x00, SS_RDEF, "Address mark not found for data field"},
	{0x14, 0x00, SS_RDEF, "Recorded entity not found"},
	{0x14, 0x01, SS_RDEF, "Record not found"},
	{0x15, 0x00, SS_RDEF, "Random positioning error"},
	{0x16, 0x00, SS_RDEF, "Data synchronization mark error"},
	{0x16, 0x03, SS_NOP | SSQ_PRINT_SENSE, "Data sync error - recovered with ECC"},
	{0x17, 0x00, SS_NOP | SSQ_PRINT_SENSE, "Recovered data with no error correction applied"},
	{0x17, 0x01, SS_NOP | SSQ_PRINT_SENSE, "Recovered data with retries"},
	{0x17, 0x02, SS_NOP | SSQ_PRINT_SENSE, "Recovered data with positive head offset"},
	{0x17, 0x03, SS_NOP | SSQ_PRINT_SENSE, "Recovered data with negative head offset"},
	{0x17, 0x04, SS_NOP | SSQ_PRINT_SENSE, "Recovered data with retries and/or CIRC applied"},
	{0x17, 0x05, SS_NOP | SSQ_PRINT_SENSE, "Recovered data using previous sector id"},
	{0x17, 0x06, SS_NOP | SSQ_PRINT_SENSE, "Recovered data without ECC - data auto-reallocated"},
	{0x17, 0x07, SS_NOP | SSQ_PRINT_SENSE,
	    "Recovered data without ECC - recommend reassignment"},
	{0x17, 0x08, SS_NOP | SSQ_PRINT_SENSE, "Recovered data without ECC - recommend rewrite"},
	{0x17, 0x09, SS_NOP | SSQ_PRINT_SENSE, "Recovered data without ECC - data rewritten"},
	{0x18, 0x00, SS_NOP | SSQ_PRINT_SENSE, "Recovered data with error correction applied"},
	{0x18, 0x01, SS_NOP | SSQ_PRINT_SENSE,
	    "Recovered data with error corr. & retries applied"},
	{0x18, 0x02, SS_NOP | SSQ_PRINT_SENSE, "Recovered data - data auto-reallocated"},
	{0x18, 0x03, SS_NOP | SSQ_PRINT_SENSE, "Recovered data with CIRC"},
	{0x18, 0x04, SS_NOP | SSQ_PRINT_SENSE, "Recovered data with L-EC"},
	{0x18, 0x05, SS_NOP | SSQ_PRINT_SENSE, "Recovered data - recommend reassignment"},
	{0x18, 0x06, SS_NOP | SSQ_PRINT_SENSE, "Recovered data - recommend rewrite"},
	{0x18, 0x07, SS_NOP | SSQ_PRINT_SENSE, "Recovered data with ECC - data rewritten"},
	{0x19, 0x00, SS_RDEF, "Defect list error"},
	{0x1a, 0x00, SS_RDEF, "Parameter list length error"},
	{0x1b, 0x00, SS_RDEF, "Synchronous data transfer error"},
	{0x1c, 0x00, SS_RDEF, "Defect list not found"},
	{0x1d, 0x00, SS_FAIL | SSQ_PRINT_SENSE, "Miscompare during verify operation"},
	{0x1e, 0x00, SS_NOP | SSQ_PRINT_SENSE, "Recovered id with ECC correction"},
	{0x1f, 0x00, SS_RDEF, "Partial defect list transfer"},
	{0x20, 0x00, SS_FAIL | SSQ_PRINT_SENSE | 22, "Invalid command operation code"},
	{0x21, 0x00, SS_FAIL | SSQ_PRINT_SENSE | 22, "Logical block address out of range"},
	{0x21, 0x01, SS_FAIL | SSQ_PRINT_SENSE | 22, "Invalid element address"},
	{0x22, 0x00, SS_FAIL | SSQ_PRINT_SENSE | 22, "Illegal function"},
	{0x24, 0x00, SS_FAIL | SSQ_PRINT_SENSE | 22, "Invalid field in CDB"},
	{0x25, 0x00, SS_FAIL | SSQ_PRINT_SENSE | 6, "Logical unit not supported"},
	{0x26, 0x00, SS_FAIL | SSQ_PRINT_SENSE | 22, "Invalid field in parameter list"},
	{0x26, 0x01, SS_FAIL | SSQ_PRINT_SENSE | 22, "Parameter not supported"},
	{0x26, 0x02, SS_FAIL | SSQ_PRINT_SENSE | 22, "Parameter value invalid"},
	{0x26, 0x03, SS_FAIL | SSQ_PRINT_SENSE | 22, "Threshold parameters not supported"},
	{0x26, 0x04, SS_FAIL | SSQ_PRINT_SENSE | 22, "Invalid release of active persistent reservation"},
	{0x27, 0x00, SS_FAIL | SSQ_PRINT_SENSE | 13, "Write protected"},
	{0x27, 0x01, SS_FAIL | SSQ_PRINT_SENSE | 13, "Hardware write protected"},
	{0x27, 0x02, SS_FAIL | SSQ_PRINT_SENSE | 13, "Logical unit software write protected"},
	{0x27, 0x03, SS_FAIL | SSQ_PRINT_SENSE | 13, "Associated write protect"},
	{0x27, 0x04, SS_FAIL | SSQ_PRINT_SENSE | 13, "Persistent write protect"},
	{0x27, 0x05, SS_FAIL | SSQ_PRINT_SENSE | 13, "Permanent write protect"},
	{0x28, 0x00, SS_FAIL | SSQ_PRINT_SENSE | 6,
	    "Not ready to ready change, medium may have changed"},
	{0x28, 0x01, SS_FAIL | SSQ_PRINT_SENSE | 6, "Import or export element accessed"},
	{0x29, 0x00, SS_FAIL | SSQ_PRINT_SENSE | 6,
	    "Power on, reset, or bus device reset occurred"},
	{0x29, 0x01, SS_RDEF, "Power on occurred"},
	{0x29, 0x02, SS_RDEF, "Scsi bus reset occurred"},
	{0x29, 0x03, SS_RDEF, "Bus device reset function occurred"},
	{0x29, 0x04, SS_RDEF, "Device internal reset"},
	{0x2a, 0x00, SS_RDEF, "Parameters changed"},
	{0x2a, 0x01, SS_RDEF, "Mode parameters changed"},
	{0x2a, 0x02, SS_RDEF, "Log parameters changed"},
	{0x2b, 0x00, SS_RDEF, "Copy cannot execute since host cannot disconnect"},
	{0x2c, 0x00, SS_RDEF, "Command sequence error"},
	{0x2f, 0x00, SS_RDEF, "Commands cleared by another initiator"},
	{0x30, 0x00, SS_RDEF, "Incompatible medium installed"},
	{0x30, 0x01, SS_RDEF, "Cannot read medium - unknown format"},
	{0x30, 0x02, SS_RDEF, "Cannot read medium - incompatible format"},
	{0x31, 0x00, SS_RDEF, "Medium format corrupted"},
	{0x32, 0x00, SS_RDEF, "No defect spare location available"},
	{0x37, 0x00, SS_RDEF, "Rounded parameter"},
	{0x39, 0x00, SS_RDEF, "Saving parameters not supported"},
	{0x3a, 0x00, SS_FAIL | SSQ_PRINT_SENSE | 6, "Medium not present"},
	{0x3a, 0x01, SS_FAIL | SSQ_PRINT_SENSE | 6, "Medium not present - tray closed"},
	{0x3a, 0x02, SS_FAIL | SSQ_PRINT_SENSE | 6, "Medium not present - tray open"},
	{0x3b, 0x0d, SS_FAIL | SSQ_PRINT_SENSE | 28, "Medium destination element full"},
	{0x3d, 0x00, SS_RDEF, "Invalid bits in identify message"},
	{0x3e, 0x00, SS_RDEF, "Logical unit has not self-configured yet"},
	{0x3f, 0x00, SS_RDEF, "Target operating conditions have changed"},
	{0x3f, 0x01, SS_RDEF, "Microcode has been changed"},
	{0x3f, 0x0e, SS_RDEF, "Reported luns data has changed"},
	{0x40, 0x00, SS_RDEF, "Ram failure"},
	{0x40, 0x80, SS_RDEF, "Diagnostic failure: ASCQ = Component ID"},
	{0x40, 0xff, SS_RDEF | SSQ_RANGE, nullptr},
	{0x41, 0x00, SS_RDEF, "Data path failure"},
	{0x42, 0x00, SS_RDEF, "Power-on or self-test failure"},
	{0x43, 0x00, SS_RDEF, "Message error"},
	{0x44, 0x00, SS_RDEF, "Internal target failure"},
	{0x45, 0x00, SS_RDEF, "Select or reselect failure"},
	{0x47, 0x00, SS_RDEF, "SCSI parity error"},
	{0x48, 0x00, SS_RDEF, "Initiator detected error message received"},
	{0x49, 0x00, SS_RDEF, "Invalid message error"},
	{0x4a, 0x00, SS_RDEF, "Command phase error"},
	{0x4b, 0x00, SS_RDEF, "Data phase error"},
	{0x4c, 0x00, SS_RDEF, "Logical unit failed self-configuration"},
	{0x4d, 0x00, SS_RDEF, "Tagged overlapped commands: ASCQ = Queue tag ID"},
	{0x4d, 0xff, SS_RDEF | SSQ_RANGE, nullptr},
	{0x4e, 0x00, SS_RDEF, "Overlapped commands attempted"},
	{0x53, 0x00, SS_RDEF, "Media load or eject failed"},
	{0x53, 0x02, SS_RDEF, "Medium removal prevented"},
	{0x55, 0x01, SS_FAIL | SSQ_PRINT_SENSE | 28, "System buffer full"},
	{0x5a, 0x00, SS_RDEF, "Operator request or state change input"},
	{0x5a, 0x01, SS_RDEF, "Operator medium removal request"},
	{0x5c, 0x01, SS_NOP | SSQ_PRINT_SENSE, "Spindles synchronized"},
	{0x5d, 0x00, SS_RDEF, "Failure prediction threshold exceeded"},
	{0x63, 0x01, SS_FAIL | SSQ_PRINT_SENSE | 28, "Packet does not fit in available space"},
	{0x64, 0x00, SS_FAIL | SSQ_PRINT_SENSE | 6, "Illegal mode for this track"},
	{0x70, 0x00, SS_RDEF, "Decompression exception short: ASCQ = Algorithm ID"},
	{0x70, 0xff, SS_RDEF | SSQ_RANGE, nullptr},
	{0x71, 0x00, SS_RDEF, "Decompression exception long: ASCQ = Algorithm ID"},
	{0x71, 0xff, SS_RDEF | SSQ_RANGE, nullptr},
	{0x73, 0x02, SS_FAIL | SSQ_PRINT_SENSE | 28, "Power calibration area is full"},
};
// Both rows of a range count, since the search steps through them as ordinary rows. A new row must
// go in at its place by ASC and ASCQ: the binary search may miss one that is out of order, and a
// row put between the two of a range would become its new lower end.
const size_t asc_table_size = sizeof(asc_table) / sizeof(asc_table[0]);

namespace {

struct scsi_sense_quirk_entry {
	scsi_inquiry_pattern inq_pat;
	// A count of 0 means that the device overrides nothing of that kind; its table pointer is then
	// not looked at and may be null. A table that is given has to be sorted like the general one,
	// as the same searches run over it.
	size_t num_sense_keys;
	size_t num_ascs;
	const sense_key_table_entry *sense_key_info;
	const asc_table_entry *asc_info;
};

// asc_table has no row 0x04/0x0b. Without this one a NOT READY with that code would get the action
// of its key, SS_TUR with error number 16; with it the action is SS_START with 6.
constexpr asc_table_entry quantum_fireball_entries[] = {
	{0x04, 0x0b, SS_START | SSQ_DECREMENT_COUNT | 6,
	    "Logical unit not ready, initializing cmd. required"},
};

// Takes the place of the general row 0x04/0x00, which asks for SS_TUR with error number 5. The
// text is the same, so a message does not show that the quirk applied.
constexpr asc_table_entry sony_mo_entries[] = {
	{0x04, 0x00, SS_START | SSQ_DECREMENT_COUNT | 6,
	    "Logical unit not ready, cause not reportable"},
};

// Both entries replace additional-code rows and leave the sense keys alone. The 1 is the number of
// rows in the table named after it and has to grow with it, or find_asc will not see the new rows.
constexpr scsi_sense_quirk_entry sense_quirk_table[] = {
	{{T_DIRECT, SIP_MEDIA_FIXED, "QUANTUM", "FIREBALL S*", "*"}, 0, 1, nullptr,
	    quantum_fireball_entries},
	{{T_DIRECT, SIP_MEDIA_REMOVABLE, "SONY", "SMO-*", "*"}, 0, 1, nullptr, sony_mo_entries},
};

// A null result means that the key has no row, and an n of 0 gives null without reading t. In the
// 16 general rows, key 6 is compared with row 8, then row 4, then row 6, where it matches.
const sense_key_table_entry *
find_key(const sense_key_table_entry *t, size_t n, int key)
{
	// The key, if present, lies in rows lo up to but not including hi. Each turn moves lo past mid
	// or hi down to mid, so the span shrinks and the loop ends.
	size_t lo = 0, hi = n;
	while (lo < hi) {
		size_t mid = (lo + hi) / 2;
		if (t[mid].sense_key == key)
			return &t[mid];
		if (t[mid].sense_key < key)
			lo = mid + 1;
		else
			hi = mid;
	}
	return nullptr;
}

// Rows compare by (ASC, ASCQ); a range row matches any ASCQ from the row
// before it through its own.
int
asc_compare(int asc, int ascq, const asc_table_entry *t, size_t i)
{
	const asc_table_entry &e = t[i];
	// Negative means that the wanted pair lies before row i, positive after it, 0 that the row
	// covers it. The ASC decides first; the ASCQ counts just within one ASC.
	if (asc != e.asc)
		return asc < e.asc ? -1 : 1;
	// A range row needs the row before it for its lower end. For 0x40/0x85, row 0x40/0x80 answers
	// 1 and sends the search on to row 0x40/0xff, whose range 0x80 to 0xff covers it. With i of 0
	// or another ASC before it there is no opening row, and the row is compared as a plain one.
	if ((e.action & SSQ_RANGE) != 0 && i > 0 && t[i - 1].asc == e.asc) {
		// Below the range the search has to turn back: 0x40/0x00 gets -1 here and is found in its
		// own row further up, while 0x40/0x10 gets -1 from both rows of the range and ends without
		// a match.
		if (ascq < t[i - 1].ascq)
			return -1;
		if (ascq > e.ascq)
			return 1;
		return 0;
	}
	if (ascq != e.ascq)
		return ascq < e.ascq ? -1 : 1;
	return 0;
}

const asc_table_entry *
find_asc(const asc_table_entry *t, size_t n, int asc, int ascq)
{
	size_t lo = 0, hi = n;
	while (lo < hi) {
		size_t mid = (lo + hi) / 2;
		int c = asc_compare(asc, ascq, t, mid);
		// The opening row has the text and an action word without SSQ_RANGE, whereas the desc of
		// the range rows in asc_table is null.
		if (c == 0) {
			// A range row stands for the row that opens it.
			if ((t[mid].action & SSQ_RANGE) != 0 && mid > 0)
				return &t[mid - 1];
			return &t[mid];
		}
		if (c > 0)
			lo = mid + 1;
		else
			hi = mid;
	}
	// Finding no row is an ordinary outcome: scsi_error_action then goes by the sense key, and
	// scsi_sense_desc picks a general text.
	return nullptr;
}

} // namespace

// The two results are looked up separately, so a quirk can replace one and leave the other to the
// general table. Both output pointers are written without a test and must not be null.
void
fetchtableentries(int sense_key, int asc, int ascq, const scsi_inquiry_data *inq,
    const sense_key_table_entry **sense_entry, const asc_table_entry **asc_entry)
{
	*sense_entry = nullptr;
	*asc_entry = nullptr;
	if (inq != nullptr) {
		auto *q = static_cast<const scsi_sense_quirk_entry *>(cam_quirkmatch(
		    reinterpret_cast<const uint8_t *>(inq), sense_quirk_table,
		    sizeof(sense_quirk_table) / sizeof(sense_quirk_table[0]),
		    sizeof(sense_quirk_table[0]), scsi_inquiry_match));
		if (q != nullptr) {
			if (q->num_sense_keys != 0)
				*sense_entry = find_key(q->sense_key_info, q->num_sense_keys, sense_key);
			// A FIREBALL S finds 0x04/0x0b here. For its 0x04/0x01 find_asc returns null, and the
			// row of asc_table with SS_TUR is taken below.
			if (q->num_ascs != 0)
				*asc_entry = find_asc(q->asc_info, q->num_ascs, asc, ascq);
		}
	}
	// After this *sense_entry is set for keys 0 to 15; another key leaves it null, which
	// scsi_sense_desc tests for.
	if (*sense_entry == nullptr)
		*sense_entry = find_key(sense_key_table, sense_key_table_size, sense_key);
	if (*asc_entry == nullptr)
		*asc_entry = find_asc(asc_table, asc_table_size, asc, ascq);
}

} // namespace kernel
