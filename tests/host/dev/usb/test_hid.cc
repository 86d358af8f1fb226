// The HID report descriptor walker: usages and their positions in the boot
// keyboard and mouse reports, report sizes, field extraction, push and
// pop, and descriptors whose items run past their end, push too deep, pop
// an empty stack or list too many usages.

#include <gtest/gtest.h>

#include <vector>

#include "dev/usb/hid.h"

using namespace kernel;

namespace {

// The boot keyboard's report descriptor, as USB Device Class Definition
// for HID 1.11, Appendix B.1, gives it.
const std::vector<uint8_t> boot_keyboard = {
	0x05, 0x01, 0x09, 0x06, 0xa1, 0x01, 0x05, 0x07, 0x19, 0xe0, 0x29, 0xe7, 0x15, 0x00,
	0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01,
	0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01,
	0x75, 0x03, 0x91, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0xff, 0x05, 0x07,
	0x19, 0x00, 0x29, 0xff, 0x81, 0x00, 0xc0};

// A three-button mouse with a wheel.
const std::vector<uint8_t> wheel_mouse = {
	0x05, 0x01, 0x09, 0x02, 0xa1, 0x01, 0x09, 0x01, 0xa1, 0x00, 0x05, 0x09, 0x19, 0x01,
	0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01,
	0x75, 0x05, 0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x09, 0x38, 0x15, 0x81,
	0x25, 0x7f, 0x75, 0x08, 0x95, 0x03, 0x81, 0x06, 0xc0, 0xc0};

TEST(Hid, UsagePositions)
{
	struct { const std::vector<uint8_t> *d; uint32_t usage; hid_kind kind; uint32_t pos, size; }
	    cases[] = {
		{&boot_keyboard, hid_usage2(0x07, 0xe0), hid_input, 0, 1},	// left control
		{&boot_keyboard, hid_usage2(0x07, 0xe7), hid_input, 7, 1},	// right GUI
		{&boot_keyboard, hid_usage2(0x08, 0x01), hid_output, 0, 1},	// num lock LED
		{&boot_keyboard, hid_usage2(0x08, 0x05), hid_output, 4, 1},	// kana LED
		{&wheel_mouse, hid_usage2(0x09, 0x01), hid_input, 0, 1},	// button 1
		{&wheel_mouse, hid_usage2(0x09, 0x03), hid_input, 2, 1},
		{&wheel_mouse, hid_usage2(0x01, 0x30), hid_input, 8, 8},	// X
		{&wheel_mouse, hid_usage2(0x01, 0x31), hid_input, 16, 8},	// Y
		{&wheel_mouse, hid_usage2(0x01, 0x38), hid_input, 24, 8},	// wheel
	};
	for (auto &c : cases) {
		hid_location loc{};
		uint32_t flags = 0;
		ASSERT_EQ(hid_locate(c.d->data(), unsigned(c.d->size()), c.usage, c.kind, &loc,
		    &flags), 1) << std::hex << c.usage;
		EXPECT_EQ(loc.pos, c.pos) << std::hex << c.usage;
		EXPECT_EQ(loc.size, c.size) << std::hex << c.usage;
		EXPECT_TRUE(flags & HIO_VARIABLE);
	}
	hid_location loc{1, 1, 1};
	EXPECT_EQ(hid_locate(wheel_mouse.data(), unsigned(wheel_mouse.size()), hid_usage2(1, 0x32),
	    hid_input, &loc, nullptr), 0);
	EXPECT_EQ(loc.size, 0u);
	EXPECT_TRUE(hid_is_collection(wheel_mouse.data(), unsigned(wheel_mouse.size()),
	    hid_usage2(1, 2)));
	EXPECT_FALSE(hid_is_collection(boot_keyboard.data(), unsigned(boot_keyboard.size()),
	    hid_usage2(1, 2)));
}

TEST(Hid, ReportSizes)
{
	uint8_t id = 9;
	EXPECT_EQ(hid_report_size(boot_keyboard.data(), unsigned(boot_keyboard.size()), hid_input,
	    &id), 8);
	EXPECT_EQ(id, 0);
	EXPECT_EQ(hid_report_size(boot_keyboard.data(), unsigned(boot_keyboard.size()),
	    hid_output, &id), 1);
	EXPECT_EQ(hid_report_size(wheel_mouse.data(), unsigned(wheel_mouse.size()), hid_input,
	    &id), 4);
	// Two 8-bit fields under report ID 2: the ID byte and two.
	const std::vector<uint8_t> with_id = {0x85, 0x02, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02};
	EXPECT_EQ(hid_report_size(with_id.data(), unsigned(with_id.size()), hid_input, &id), 3);
	EXPECT_EQ(id, 2);
}

TEST(Hid, FieldValues)
{
	const uint8_t report[] = {0xf0, 0x7f, 0x81, 0x34, 0x12};
	struct { hid_location loc; int32_t value; } cases[] = {
		{{4, 1, 4}, -1},		// 0xf at position 4
		{{4, 1, 0}, 0},
		{{8, 1, 8}, 0x7f},
		{{8, 1, 16}, -127},
		{{16, 1, 24}, 0x1234},
		{{16, 1, 32}, 0},		// past the report
		{{33, 1, 0}, 0},		// wider than a value
		{{0, 1, 0}, 0},
		{{8, 1, 0xfffffff8u}, 0},	// a position that wraps
	};
	for (auto &c : cases)
		EXPECT_EQ(hid_get_data(report, sizeof(report), &c.loc), c.value) << c.loc.pos;
}

TEST(Hid, ExpansionAndPushPop)
{
	// Count 3 with usages 1 to 3: three items at 0, size, 2 x size.
	const std::vector<uint8_t> d = {0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x75, 0x02, 0x95, 0x03,
	    0xa4, 0x75, 0x04, 0x81, 0x02, 0xb4, 0x95, 0x01, 0x09, 0x07, 0x81, 0x02};
	hid_parse_state *s = hid_start_parse(d.data(), unsigned(d.size()), 1 << hid_input);
	hid_item_record h;
	std::vector<std::pair<int32_t, uint32_t>> got;
	std::vector<uint32_t> sizes;
	while (hid_get_item(s, &h)) {
		got.push_back({h.usage & 0xffff, h.loc.pos});
		sizes.push_back(h.loc.size);
	}
	EXPECT_FALSE(s->broken);
	hid_end_parse(s);
	// Pushed size 2, the fields of size 4, pop restores 2 at the position.
	std::vector<std::pair<int32_t, uint32_t>> want = {{1, 0}, {2, 4}, {3, 8}, {7, 12}};
	EXPECT_EQ(got, want);
	EXPECT_EQ(sizes, (std::vector<uint32_t>{4, 4, 4, 2}));
}

TEST(Hid, MalformedDescriptorsEndTheWalk)
{
	std::vector<uint8_t> too_deep;
	for (unsigned i = 0; i <= HID_MAX_PUSH; i++)
		too_deep.push_back(0xa4);
	too_deep.insert(too_deep.end(), {0x75, 0x08, 0x95, 0x01, 0x81, 0x02});
	std::vector<uint8_t> many_usages;
	for (unsigned i = 0; i < 300; i++)
		many_usages.insert(many_usages.end(), {0x09, uint8_t(i)});
	many_usages.insert(many_usages.end(), {0x75, 0x01, 0x96, 0xff, 0x00, 0x81, 0x02});
	struct {
		const char *what;
		std::vector<uint8_t> d;
		unsigned items;
		bool broken;
	} cases[] = {
		{"long item past the end", {0x75, 0x08, 0x95, 0x01, 0x81, 0x00, 0xfe, 0xff, 0x00,
		    0x01, 0x00}, 1, true},
		{"long item head cut", {0xfe, 0x01}, 0, true},
		{"short item data past the end", {0x75, 0x08, 0x95, 0x01, 0x81, 0x00, 0x27, 0x01},
		    1, true},
		{"push beyond the stack", too_deep, 0, true},
		{"pop on an empty stack", {0xb4, 0x75, 0x08, 0x95, 0x01, 0x81, 0x00}, 0, true},
		{"count beyond any report", {0x75, 0x08, 0x97, 0xff, 0xff, 0xff, 0x7f, 0x81, 0x02},
		    0, true},
		// 300 usages: the list keeps 100, the field's 255 items reuse the last.
		{"usages past the list", many_usages, 255, false},
	};
	for (auto &c : cases) {
		hid_parse_state *s = hid_start_parse(c.d.data(), unsigned(c.d.size()),
		    1 << hid_input);
		hid_item_record h;
		unsigned n = 0;
		int32_t last = -1;
		while (hid_get_item(s, &h)) {
			n++;
			last = h.usage;
		}
		EXPECT_EQ(n, c.items) << c.what;
		EXPECT_EQ(s->broken, c.broken) << c.what;
		EXPECT_LE(s->nu, HID_MAXUSAGE) << c.what;
		if (c.items == 255)
			EXPECT_EQ(last, 99) << c.what;
		hid_end_parse(s);
	}
}

} // namespace
