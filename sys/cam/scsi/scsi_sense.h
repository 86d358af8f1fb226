#pragma once
// Sense tables and the action they give a failed command.

#include "cam/scsi/scsi_all.h"

namespace kernel {

// Action word: bits 0-7 an error number, 8-15 qualifiers, 16-23 the action.
enum scsi_sense_action : uint32_t {
	SS_NOP = 0x000000,
	SS_RETRY = 0x010000,
	SS_FAIL = 0x020000,
	SS_START = 0x030000,
	SS_TUR = 0x040000,
	SS_REQSENSE = 0x050000,
	SS_MASK = 0xff0000,
	SS_ERRMASK = 0xff,

	SSQ_DECREMENT_COUNT = 0x0100,
	SSQ_MANY = 0x0200,
	SSQ_RANGE = 0x0400,
	SSQ_PRINT_SENSE = 0x0800,
	SSQ_MASK = 0xff00,
};

// Sense flags of the callers.
enum : uint32_t {
	SF_RETRY_UA = 0x01,
	SF_NO_PRINT = 0x02,
	SF_QUIET_IR = 0x04,
	SF_PRINT_ALWAYS = 0x08,
};

struct sense_key_table_entry {
	uint8_t sense_key;
	uint32_t action;
	const char *desc;
};

struct asc_table_entry {
	uint8_t asc;
	uint8_t ascq;
	uint32_t action;
	const char *desc;
};

extern const sense_key_table_entry sense_key_table[];
extern const size_t sense_key_table_size;
extern const asc_table_entry asc_table[];
extern const size_t asc_table_size;

// The rows for a key and an additional sense code, device quirks first.
void fetchtableentries(int sense_key, int asc, int ascq, const scsi_inquiry_data *inq,
    const sense_key_table_entry **sense_entry, const asc_table_entry **asc_entry);

// The action word for sense data of `len` valid bytes.
uint32_t scsi_error_action(const scsi_sense_data *sense, size_t len, const scsi_inquiry_data *inq,
    uint32_t sense_flags);

} // namespace kernel
