#pragma once
// A walker of HID report descriptors: it returns their main items one by
// one with the global and local state in force, and finds where a usage
// lives in a report. The descriptor comes from the device: every item,
// push and usage stays inside its bounds, or the walk ends.

#include "sys/types.h"

namespace kernel {

enum hid_kind : int {
	hid_input = 0,
	hid_output = 1,
	hid_feature = 2,
	hid_collection = 3,
	hid_endcollection = 4,
};

enum : uint32_t {
	HIO_CONST = 0x1,
	HIO_VARIABLE = 0x2,
};

struct hid_location {
	uint32_t size;
	uint32_t count;
	uint32_t pos;
};

struct hid_item_record {
	// Global.
	int32_t _usage_page;
	int32_t logical_minimum;
	int32_t logical_maximum;
	int32_t physical_minimum;
	int32_t physical_maximum;
	int32_t unit_exponent;
	int32_t unit;
	int32_t report_ID;
	// Local.
	int32_t usage;
	int32_t usage_minimum;
	int32_t usage_maximum;
	int32_t designator_index;
	int32_t designator_minimum;
	int32_t designator_maximum;
	int32_t string_index;
	int32_t string_minimum;
	int32_t string_maximum;
	int32_t set_delimiter;
	// Misc.
	int32_t collection;
	int collevel;
	hid_kind kind;
	uint32_t flags;
	hid_location loc;
	hid_item_record *next;		// the push stack
};

constexpr unsigned HID_MAXUSAGE = 100;
constexpr unsigned HID_MAX_PUSH = 16;
// Beyond these a descriptor describes no report a device could send.
constexpr uint32_t HID_MAX_REPORT_SIZE = 256;
constexpr uint32_t HID_MAX_REPORT_COUNT = 4096;

struct hid_parse_state {
	const uint8_t *start;
	const uint8_t *end;
	const uint8_t *p;
	hid_item_record cur;
	int32_t usages[HID_MAXUSAGE];
	unsigned nu;
	unsigned minset;
	unsigned multi;
	unsigned multimax;
	int kindset;
	unsigned depth;		// items pushed
	bool broken;		// the walk ended at a malformed item
};

hid_parse_state *hid_start_parse(const void *d, unsigned len, int kindset);
void hid_end_parse(hid_parse_state *s);
int hid_get_item(hid_parse_state *s, hid_item_record *h);
int hid_report_size(const void *buf, unsigned len, hid_kind k, uint8_t *id);
int hid_locate(const void *desc, unsigned size, uint32_t usage, hid_kind kind,
    hid_location *loc, uint32_t *flags);
// The signed value of a field of a report of len bytes; 0 when the field
// does not lie inside.
int32_t hid_get_data(const uint8_t *buf, unsigned len, const hid_location *loc);
int hid_is_collection(const void *desc, unsigned size, uint32_t usage);

constexpr uint32_t
hid_usage2(uint32_t page, uint32_t usage)
{
	return page << 16 | usage;
}

} // namespace kernel
