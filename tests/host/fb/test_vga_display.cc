// The VGA's line width and display start as a program sets them through
// the driver's requests, over the register model: any value is either
// set whole or refused with the adapter and its registers untouched.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "../../fuzz/vga_fuzz.h"
#include "dev/fb/vga.h"
#include "sys/errno.h"

using namespace kernel;

namespace {

struct VgaDisplay : ::testing::Test {
	video_adapter_t a{};
	int cheight = 0;

	void SetUp() override
	{
		host_set_port_handler(&vga_fuzz::ports);
		vga_fuzz::model = {};
		a = vga_fuzz::adapter_of(5);
		vga_probe_modes(&a);
		video_info_t info;
		ASSERT_EQ(vga_get_info(&a, a.va_mode, &info), 0);
		update_adapter_info(&a, &info);
		ASSERT_EQ(a.va_line_width, 80);
		cheight = a.va_info.vi_cheight;
		ASSERT_GT(cheight, 0);
	}

	void TearDown() override
	{
		vga_found = {};
		host_set_port_handler(nullptr);
	}
};

TEST_F(VgaDisplay, LineWidthSetOrRefusedWhole)
{
	const struct {
		int width, error, kept;
	} cases[] = {
	    {81, 0, 82}, {510, 0, 510}, {0, ENODEV, 0}, {-2, ENODEV, 0},
	    {511, ENODEV, 0},		// past the eight-bit offset register
	    {INT_MAX, ENODEV, 0},
	};
	for (const auto &c : cases) {
		SetUp();
		video_adapter_t before = a;
		vga_fuzz::vga_model regs = vga_fuzz::model;
		int w = c.width;
		EXPECT_EQ(vga_dev_ioctl(&a, FBIO_SETLINEWIDTH, &w), c.error) << c.width;
		if (c.error == 0) {
			EXPECT_EQ(a.va_line_width, c.kept) << c.width;
			EXPECT_EQ(vga_fuzz::model.crtc[0x13], c.kept / 2) << c.width;
		} else {
			EXPECT_EQ(memcmp(&before, &a, sizeof a), 0) << c.width;
			EXPECT_EQ(memcmp(regs.crtc, vga_fuzz::model.crtc, sizeof regs.crtc), 0)
			    << c.width;
		}
	}
}

TEST_F(VgaDisplay, DisplayStartSetOrRefusedWhole)
{
	const struct {
		int x, y, error;
	} cases[] = {
	    {9, 17, 0}, {0, 0, 0}, {-1, 0, ENODEV}, {0, -1, ENODEV}, {INT_MIN, INT_MIN, ENODEV},
	    {0, INT_MAX, ENODEV}, {INT_MAX, 0, ENODEV},
	    // A row past what the sixteen-bit start address names.
	    {0, 820 * cheight, ENODEV},
	};
	for (const auto &c : cases) {
		SetUp();
		video_adapter_t before = a;
		vga_fuzz::vga_model regs = vga_fuzz::model;
		int xy[2] = {c.x, c.y};
		EXPECT_EQ(vga_dev_ioctl(&a, FBIO_SETDISPSTART, xy), c.error) << c.x << "," << c.y;
		if (c.error == 0) {
			EXPECT_EQ(a.va_disp_start_x, c.x);
			EXPECT_EQ(a.va_disp_start_y, c.y);
			int start = (c.y / cheight) * 80 + c.x / 9;
			EXPECT_EQ(vga_fuzz::model.crtc[0x0c] << 8 | vga_fuzz::model.crtc[0x0d], start);
			EXPECT_EQ(vga_fuzz::model.crtc[8], c.y % cheight);
		} else {
			EXPECT_EQ(memcmp(&before, &a, sizeof a), 0) << c.x << "," << c.y;
			EXPECT_EQ(memcmp(regs.crtc, vga_fuzz::model.crtc, sizeof regs.crtc), 0);
		}
	}
}

} // namespace
