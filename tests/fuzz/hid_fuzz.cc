// Fuzz target for HID report descriptors as a device sends them: every
// item walked for each kind, the report sizes, each item's field read out
// of a report of that size, and the usages a driver looks for located.
// Each item must lie inside the descriptor and every field read inside
// the report.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dev/usb/hid.h"
#include "sys/cons.h"

using namespace kernel;

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// An unknown item is reported on the console: no console is wanted
	// here, only the line formatted into the message buffer.
	cn_mute = 1;
	// A copy of exactly the input's size, so a read past it is seen.
	uint8_t *d = static_cast<uint8_t *>(malloc(size ? size : 1));
	memcpy(d, data, size);
	unsigned len = unsigned(size);
	for (int k = hid_input; k <= hid_feature; k++) {
		uint8_t id;
		int bytes = hid_report_size(d, len, hid_kind(k), &id);
		if (bytes < 0)
			abort();
		unsigned rlen = unsigned(bytes) > 4096 ? 4096 : unsigned(bytes);
		uint8_t *report = static_cast<uint8_t *>(calloc(1, rlen ? rlen : 1));
		hid_parse_state *s = hid_start_parse(d, len, 1 << k | 1 << hid_collection |
		    1 << hid_endcollection);
		hid_item_record h;
		unsigned items = 0;
		while (hid_get_item(s, &h) && items++ < 100000) {
			if (s->nu > HID_MAXUSAGE || s->depth > HID_MAX_PUSH)
				abort();
			(void)hid_get_data(report, rlen, &h.loc);
		}
		hid_end_parse(s);
		free(report);
	}
	static const uint32_t usages[] = {hid_usage2(1, 0x30), hid_usage2(1, 0x31),
	    hid_usage2(1, 0x38), hid_usage2(9, 1), hid_usage2(7, 0xe0)};
	for (uint32_t u : usages) {
		hid_location loc;
		uint32_t flags;
		(void)hid_locate(d, len, u, hid_input, &loc, &flags);
	}
	(void)hid_is_collection(d, len, hid_usage2(1, 2));
	free(d);
	return 0;
}
