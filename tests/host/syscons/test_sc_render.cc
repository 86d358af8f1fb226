// The renderer registry and the VGA text renderer over an adapter whose
// operations are recorded: cells copied and reversed, the three cursor
// kinds, the mouse pointer with and without fonts.

#include <gtest/gtest.h>

#include <vector>

#include "dev/fb/fbreg.h"
#include "dev/syscons/sc_render.h"
#include "dev/syscons/scterm_sc.h"
#include "sys/errno.h"

using namespace kernel;

namespace {

// Records what the renderers ask of a video adapter, so that tests can compare calls and cells
// without hardware. A test puts characters in mem, the console's own text, calls an entry of a
// renderer, and looks at page, which stands for video memory, and at ops for cursor, font and
// border calls. The fixture registers an adapter whose operations write to ops and empties ops
// before each test. The renderer keeps its own state in scp.status, so drawing and removing a
// cursor have to come in pairs.
struct Ops {
	std::vector<std::vector<int>> cursor;	// set_hw_cursor col, row
	std::vector<std::vector<int>> shape;	// base, height, cell height
	std::vector<std::vector<int>> fonts;	// height, first, count
	std::vector<u_char> font_data;
	std::vector<int> borders;
} ops;

const video_switch_t fake_sw = {
	.load_font =
	    [](video_adapter_t *, int, int size, int, const u_char *data, int c, int count) {
		    ops.fonts.push_back({size, c, count});
		    // Copies the glyph bytes, as the caller's buffer may be gone when the test looks. A
		    // glyph has one byte a line, with at most 32 lines taken.
		    ops.font_data.assign(data, data + (size >= 32 ? 32 : size) * count);
		    return 0;
	    },
	.set_border = [](video_adapter_t *, int c) { ops.borders.push_back(c); return 0; },
	.set_hw_cursor = [](video_adapter_t *, int c, int r) {
		ops.cursor.push_back({c, r});
		return 0;
	},
	.set_hw_cursor_shape = [](video_adapter_t *, int b, int h, int cs, int) {
		ops.shape.push_back({b, h, cs});
		return 0;
	},
};
const video_driver_t fake_driver = {"vga", &fake_sw, nullptr};
// Joins the driver set under "vga", the name SetUp gives its adapter; no test registers the driver
// by hand.
DATA_SET(videodriver_set, fake_driver);

// The window is far larger than the 2000 cells of the screen, so a write past the screen lands in
// page and can be seen.
constexpr int COLS = 80, ROWS = 25, WINDOW_CELLS = 16384;

struct Render : ::testing::Test {
	video_adapter_t adp{};
	sc_video video;
	sc_screen scp;
	std::vector<uint16_t> mem = std::vector<uint16_t>(COLS * ROWS, 0x0741);
	std::vector<uint16_t> page = std::vector<uint16_t>(WINDOW_CELLS, 0);
	std::vector<u_char> font16 = std::vector<u_char>(256 * 16, 0);
	std::vector<u_char> font8 = std::vector<u_char>(256 * 8, 0);

	void SetUp() override
	{
		ops = {};
		vid_malloc_init(nullptr);
		vid_init_struct(&adp, "vga", KD_VGA, 0);
		adp.va_flags = V_ADP_COLOR;
		adp.va_window_size = WINDOW_CELLS * 2;
		ASSERT_GE(vid_register(&adp), 0);
		for (int c = 0; c < 256; c++)
			for (int r = 0; r < 16; r++)
				font16[c * 16 + r] = u_char(c + r);
		video.adp = &adp;
		video.font_16 = font16.data();
		video.font_8 = font8.data();
		sc_screen_init(&scp, COLS, ROWS, mem.data());
		sc_vtb_init(&scp.scr, COLS, ROWS, page.data(), VTB_FRAMEBUFFER);
		scp.video = &video;
		scp.font_size = 16;
		scp.font = font16.data();
		scp.rndr = &txtrndrsw;
	}
	// The adapter is a member of the fixture and must leave the registry before it is destroyed.
	void TearDown() override { vid_unregister(&adp); }
};

TEST(RenderRegistry, MatchesByNameAndClassThenRegistered)
{
	sc_screen scp;
	scp.status = VR_CURSOR_BLINK | VR_CURSOR_ON | MOUSE_HIDDEN;
	// Nothing registered: the renderers compiled in.
	EXPECT_EQ(sc_render_match(&scp, "vga", SC_RNDR_TEXT), &txtrndrsw);
	// A match clears both cursor bits, as the new renderer has drawn no cursor yet, and leaves the
	// mouse bit.
	EXPECT_EQ(scp.status, MOUSE_HIDDEN);
	EXPECT_EQ(sc_render_match(&scp, "vga", SC_RNDR_GRAPHICS), &grrndrsw);
	EXPECT_EQ(sc_render_match(&scp, "mda", SC_RNDR_TEXT), &txtrndrsw);
	EXPECT_EQ(sc_render_match(&scp, "mda", SC_RNDR_GRAPHICS), nullptr);
	scp.status = VR_CURSOR_ON;
	EXPECT_EQ(sc_render_match(&scp, "tga", SC_RNDR_TEXT), nullptr);
	EXPECT_EQ(scp.status, VR_CURSOR_ON) << "no match leaves the bits";
	// The module registers them; they are never removed.
	EXPECT_EQ(scrndr_vga_event(nullptr, 0, nullptr), 0);
	EXPECT_EQ(sc_render_match(&scp, "ega", SC_RNDR_GRAPHICS), &grrndrsw);
	EXPECT_EQ(scrndr_vga_event(nullptr, 1, nullptr), EBUSY);
	EXPECT_EQ(scrndr_vga_event(nullptr, 3, nullptr), EOPNOTSUPP);
	EXPECT_EQ(sc_render_match(&scp, "cga", SC_RNDR_TEXT), &txtrndrsw);
	// A newer registration is found first.
	static const sc_rndr_sw other = txtrndrsw;
	// Static because removal is refused: the entry stays linked in the registry after the test
	// returns. The copied switch has its own address, which tells it from txtrndrsw.
	static sc_renderer_t mine = {"vga", SC_RNDR_TEXT, &other, nullptr};
	EXPECT_EQ(sc_render_add(&mine), 0);
	EXPECT_EQ(sc_render_match(&scp, "vga", SC_RNDR_TEXT), &other);
	EXPECT_EQ(sc_render_remove(&mine), EBUSY);
}

TEST_F(Render, DrawCopiesOrReversesLimitedToTheScreen)
{
	mem[5] = 0x1e41;
	mem[6] = 0x9e42;
	txtrndrsw.draw(&scp, 5, 2, 0);
	EXPECT_EQ(page[5], 0x1e41);
	EXPECT_EQ(page[6], 0x9e42);
	txtrndrsw.draw(&scp, 5, 2, 1);
	// Reversing swaps the three colour bits of each half and keeps bits 7 and 3: 0x1e has colours
	// 1 and 6 and the bright bit, which gives 0x69.
	EXPECT_EQ(page[5], 0x6941);
	EXPECT_EQ(page[6], 0xe942) << "blink and bright stay in place";
	// Starts on the last cell, so of the 100 asked for one is drawn.
	txtrndrsw.draw(&scp, COLS * ROWS - 1, 100, 0);
	EXPECT_EQ(page[COLS * ROWS - 1], 0x0741);
	EXPECT_EQ(page[COLS * ROWS], 0) << "nothing past the screen";
	txtrndrsw.clear(&scp, 0x20, 0x1700);
	EXPECT_EQ(page[0], 0x1720);
	EXPECT_EQ(page[COLS * ROWS - 1], 0x1720);
	EXPECT_EQ(page[COLS * ROWS], 0);
	// The graphics renderer draws nothing, only the border.
	grrndrsw.draw(&scp, 0, 10, 0);
	EXPECT_EQ(page[0], 0x1720);
	grrndrsw.draw_border(&scp, 4);
	txtrndrsw.draw_border(&scp, 2);
	EXPECT_EQ(ops.borders, (std::vector<int>{4, 2}));
}

// The background turns white, and a foreground that is white as well turns black: 0x17 gives 0x70,
// while 0x1e keeps its foreground and gives 0x7e. A background already white turns black, with a
// black foreground made white: 0xf0 gives 0x87, bit 7 kept.
TEST_F(Render, BlockCursorSwapsColours)
{
	const struct {
		int attr, want;
	} cases[] = {
	    {0x07, 0x70}, {0x70, 0x07}, {0x17, 0x70}, {0x4f, 0x70},
	    {0x71, 0x01}, {0xf0, 0x87}, {0x1e, 0x7e},
	};
	scp.curr_curs_attr = {0, 0, 16};
	for (const auto &c : cases) {
		mem[100] = uint16_t(c.attr << 8 | 'q');
		txtrndrsw.draw_cursor(&scp, 100, 0, 1, 0);
		EXPECT_EQ(page[100], c.want << 8 | 'q') << std::hex << c.attr;
		EXPECT_TRUE(scp.status & VR_CURSOR_ON);
		txtrndrsw.draw_cursor(&scp, 100, 0, 0, 0);
		EXPECT_EQ(page[100], c.attr << 8 | 'q') << "the cell back";
		EXPECT_FALSE(scp.status & VR_CURSOR_ON);
	}
	EXPECT_TRUE(ops.cursor.empty());
}

// The height of 0 hides the cursor, whichever kind is asked for, and no status bit may claim that
// one was drawn.
TEST_F(Render, HiddenCursorDrawsNothing)
{
	scp.curr_curs_attr = {SC_CURSOR_CHAR, 0, 0};
	page[7] = 0x1234;
	txtrndrsw.draw_cursor(&scp, 7, 0, 1, 0);
	txtrndrsw.draw_cursor(&scp, 7, 1, 1, 0);
	EXPECT_EQ(page[7], 0x1234);
	EXPECT_TRUE(ops.cursor.empty());
	EXPECT_FALSE(scp.status & (VR_CURSOR_ON | VR_CURSOR_BLINK));
}

// Cell 245 is column 5 of row 3. Removal moves the cursor to -1, -1, and a second removal makes no
// call since VR_CURSOR_ON is already clear.
TEST_F(Render, BlinkingCursorIsTheHardwareOne)
{
	scp.curr_curs_attr = {SC_CURSOR_BLINK, 0, 16};
	txtrndrsw.draw_cursor(&scp, 3 * COLS + 5, 1, 1, 0);
	txtrndrsw.draw_cursor(&scp, 3 * COLS + 5, 1, 0, 0);
	txtrndrsw.draw_cursor(&scp, 3 * COLS + 5, 1, 0, 0);	// not drawn: nothing
	EXPECT_EQ(ops.cursor, (std::vector<std::vector<int>>{{5, 3}, {-1, -1}}));
	EXPECT_TRUE(scp.status & VR_CURSOR_BLINK);
	txtrndrsw.set_cursor(&scp, 2, 3, 1);
	// The first line must lie in 0 to 15 of a 16-line cell, so -1 and 16 never reach the adapter.
	txtrndrsw.set_cursor(&scp, -1, 3, 1);
	txtrndrsw.set_cursor(&scp, 16, 3, 1);
	EXPECT_EQ(ops.shape, (std::vector<std::vector<int>>{{2, 3, 16}}));
}

TEST_F(Render, CharacterCursorInvertsLinesOfItsGlyph)
{
	scp.curr_curs_attr = {SC_CURSOR_CHAR, 1, 2};	// lines 13 and 14 from the top
	mem[9] = 0x0741;
	txtrndrsw.draw_cursor(&scp, 9, 0, 1, 0);
	// The changed glyph is loaded as character 7 and that character put in the cell, so other
	// cells showing 'A' keep their look. Lines count from the bottom: 16 - 1 - 2 gives 13 as the
	// first inverted one.
	ASSERT_EQ(ops.fonts, (std::vector<std::vector<int>>{{16, 7, 1}}));
	for (int r = 0; r < 16; r++) {
		u_char want = u_char(0x41 + r);
		if (r == 13 || r == 14)
			want ^= 0xff;
		EXPECT_EQ(ops.font_data[r], want) << r;
	}
	EXPECT_EQ(page[9], 0x0707);
	// Base 15 is beyond an 8-line font: nothing drawn.
	ops = {};
	scp.font_size = 8;
	scp.curr_curs_attr = {SC_CURSOR_CHAR, 15, 1};
	page[9] = 0;
	draw_txtcharcursor(&scp, 9, 'A', 0x0700, 0);
	EXPECT_TRUE(ops.fonts.empty());
	EXPECT_EQ(page[9], 0);
}

TEST_F(Render, PointerGlyphsInTheFourCells)
{
	adp.va_flags |= V_ADP_FONT;
	for (int i = 0; i < WINDOW_CELLS; i++)
		page[i] = 0x0700;	// glyph 0: all lines blank
	for (int r = 0; r < 16; r++)
		font16[r] = 0;
	// x = 4 * 8 + 2, y = 2 * 16 + 3: the tip two pixels in, three lines down.
	draw_txtmouse(&scp, 34, 35);
	ASSERT_EQ(ops.fonts, (std::vector<std::vector<int>>{{32, 0xd0, 4}}));
	int at = 2 * COLS + 4;
	EXPECT_EQ(page[at], 0x07d0);
	EXPECT_EQ(page[at + 1], 0x07d1);
	EXPECT_EQ(page[at + COLS], 0x07d2);
	EXPECT_EQ(page[at + COLS + 1], 0x07d3);
	// Line 3 of the left glyph holds the first pointer row shifted by 2
	// (or-mask 0: the and-mask clears it); line 4 the second row's tip.
	EXPECT_EQ(ops.font_data[3], 0x00);
	EXPECT_EQ(ops.font_data[4], u_char(0x4000 >> 2 >> 8));
	EXPECT_EQ(ops.font_data[5], u_char(0x6000 >> 2 >> 8));
	// In the last column only the left glyphs are placed.
	ops = {};
	at = 10 * COLS + COLS - 1;
	draw_txtmouse(&scp, (COLS - 1) * 8 + 1, 10 * 16);
	EXPECT_EQ(page[at], 0x07d0);
	// This is the first cell of the next row, where a right half drawn without a column check
	// would end up.
	EXPECT_EQ(page[at + 1], 0x0700);
	EXPECT_EQ(page[at + COLS], 0x07d2);
	EXPECT_EQ(page[at + COLS + 1], 0x0700);
}

// With no font to load, the pointer is shown by changing the cell's attribute. On colour the
// foreground gains the bright bit and the background gets another colour; on monochrome the halves
// are swapped. The character 'z' is in page while mem holds 'A', so the cell is read from the
// page.
TEST_F(Render, PointerColoursWithoutFonts)
{
	const struct {
		int flags, attr, want;
	} cases[] = {
	    {V_ADP_COLOR, 0x47, 0x2f}, {V_ADP_COLOR, 0x07, 0x6f}, {V_ADP_COLOR, 0xf1, 0xe9},
	    {0, 0x07, 0x70}, {0, 0x70, 0x07},
	};
	for (const auto &c : cases) {
		adp.va_flags = c.flags;
		page[0] = uint16_t(c.attr << 8 | 'z');
		txtrndrsw.draw_mouse(&scp, 3, 5, 1);
		EXPECT_EQ(page[0], c.want << 8 | 'z') << std::hex << c.attr;
		txtrndrsw.draw_mouse(&scp, 3, 5, 0);
		EXPECT_EQ(page[0], c.want << 8 | 'z') << "removal leaves it to the next draw";
	}
	EXPECT_TRUE(ops.fonts.empty());
}

} // namespace
