// The console mouse's marking and copying on a text screen, and the
// sysmouse packets of its events.

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "dev/syscons/sc_mouse.h"
#include "dev/syscons/scterm_sc.h"

using namespace kernel;

namespace {

// Drives the mouse code without a device: the marking tests point at cells of a small text screen
// and read the copied text from a cut buffer, the sysmouse tests feed events to a state and read
// packets and sums. A marking begins with a press, a word or a line, follows the pointer while
// MOUSE_CUTTING is set, and is frozen by mouse_cut_end. Screen, cells and cut buffer belong to the
// fixture, so a test's later steps build on the marking left by earlier ones.
struct Marking : ::testing::Test {
	static constexpr int COLS = 20, ROWS = 4;
	std::vector<uint16_t> cells = std::vector<uint16_t>(COLS * ROWS);
	sc_screen scr;
	// One byte more than the screen has cells, for the terminator that cut() relies on. It is
	// declared before cb, which takes its address and size when constructed.
	std::vector<u_char> buf = std::vector<u_char>(COLS * ROWS + 1);
	sc_cut_buffer cb{buf.data(), int(buf.size())};
	void SetUp() override
	{
		sc_screen_init(&scr, COLS, ROWS, cells.data());
		for (auto &c : cells)
			c = 0x0720;
		scr.status |= MOUSE_VISIBLE;
	}
	void row(int r, const char *s)
	{
		for (int i = 0; s[i] != 0; i++)
			cells[r * COLS + i] = uint16_t(0x0700 | u_char(s[i]));
	}
	// Turns a cell into pixels a little inside it, so dividing by the cell size gives the same
	// cell back. The old position is set to -1, which no cell gives, so the pointer counts as
	// moved.
	void point(int col, int r)
	{
		scr.mouse_xpos = int16_t(col * SC_FONT_WIDTH + 3);
		scr.mouse_ypos = int16_t(r * 16 + 5);
		scr.mouse_oldxpos = scr.mouse_oldypos = -1;
		set_mouse_pos(&scr, &cb);
	}
	std::string cut() const { return reinterpret_cast<const char *>(buf.data()); }
};

// The text ends at column 2, so a press at column 10 marks from column 3 to 19, and the blanks are
// copied as one carriage return.
TEST_F(Marking, PressOnTrailingBlanksMarksToTheLineEnd)
{
	row(0, "abc");
	point(10, 0);
	mouse_cut_start(&scr, &cb);
	EXPECT_EQ(cut(), "\r");
	EXPECT_EQ(scr.mouse_cut_start, 3);
	EXPECT_EQ(scr.mouse_cut_end, COLS - 1);
	EXPECT_TRUE(scr.status & MOUSE_CUTTING);
}

TEST_F(Marking, DragCopiesAndFollowsThePointer)
{
	row(0, "hello mouse world");
	point(6, 0);
	mouse_cut_start(&scr, &cb);
	EXPECT_EQ(cut(), "m");
	point(10, 0);	// the marking follows while cutting
	EXPECT_EQ(cut(), "mouse");
	EXPECT_TRUE(sc_inside_cutmark(&scr, 6));
	EXPECT_TRUE(sc_inside_cutmark(&scr, 10));
	EXPECT_FALSE(sc_inside_cutmark(&scr, 11));
	// Going forward the cell under the pointer is included, 6 to 10 for "mouse". Going back the
	// anchor cell 6 drops out, and cells 2 to 5 give "llo ".
	point(2, 0);	// back before the start: the anchor stays
	EXPECT_EQ(cut(), "llo ");
	EXPECT_TRUE(sc_inside_cutmark(&scr, 2));
	EXPECT_FALSE(sc_inside_cutmark(&scr, 6));
	mouse_cut_end(&scr);
	point(15, 0);
	EXPECT_EQ(cut(), "llo ");	// no longer cutting
}

TEST_F(Marking, TwoLinesDropTrailingBlanksAndSeparateWithCr)
{
	row(0, "first");
	row(1, "second");
	point(0, 0);
	mouse_cut_start(&scr, &cb);
	point(5, 1);
	EXPECT_EQ(cut(), "first\rsecond");
}

TEST_F(Marking, WordAndLine)
{
	row(1, "one  two three");
	point(6, 1);
	mouse_cut_word(&scr, &cb);
	EXPECT_EQ(cut(), "two");
	point(3, 1);	// on blanks: the run of blanks
	mouse_cut_word(&scr, &cb);
	EXPECT_EQ(cut(), "  ");
	mouse_cut_line(&scr, &cb);
	EXPECT_EQ(cut(), "one  two three");
}

// At 12 the marking of 2 to 6 has its start farther away, so 2 stays and the end moves. At 0 the
// end, 12, is the farther one and the start moves.
TEST_F(Marking, ExtendKeepsTheFartherEnd)
{
	row(0, "abcdefghijklmnop");
	point(4, 0);
	mouse_cut_word(&scr, &cb);
	point(2, 0);
	mouse_cut_start(&scr, &cb);
	point(6, 0);
	// Ends the drag first, or the next point() would already reshape the marking before the
	// extension.
	mouse_cut_end(&scr);
	EXPECT_EQ(cut(), "cdefg");
	point(12, 0);
	mouse_cut_extend(&scr, &cb);
	EXPECT_EQ(cut(), "cdefghijklm");
	mouse_cut_end(&scr);
	point(0, 0);
	mouse_cut_extend(&scr, &cb);
	EXPECT_EQ(cut(), "abcdefghijklm");
}

TEST_F(Marking, PointerIsClippedIntoTheScreen)
{
	scr.mouse_xpos = 5000;
	scr.mouse_ypos = -7;
	set_mouse_pos(&scr, &cb);
	EXPECT_EQ(scr.mouse_xpos, COLS * SC_FONT_WIDTH - 1);
	EXPECT_EQ(scr.mouse_ypos, 0);
	EXPECT_EQ(scr.mouse_pos, COLS - 1);
}

TEST_F(Marking, RemovingTheMarkingEmptiesIt)
{
	row(0, "xyz");
	point(1, 0);
	mouse_cut_start(&scr, &cb);
	sc_remove_cutmarking(&scr);
	EXPECT_FALSE(sc_inside_cutmark(&scr, 1));
	// One past the last cell, a start that no cell can match.
	EXPECT_EQ(scr.mouse_cut_start, COLS * ROWS);
	EXPECT_FALSE(scr.status & MOUSE_CUTTING);
}

// Button bits are low while pressed: 0x87 is none, 0x83 the first, 0x85 the second. Each distance
// is split over two bytes, 255 as 127 and 128, and dy is negated, so 4 becomes -2 twice. At level
// 1 the wheel's -3 follows as -2 and -1 in seven bits, then the further buttons, again low when
// pressed.
TEST(Sysmouse, PacketsOfEvents)
{
	struct Case {
		const char *what;
		mouse_info_t mi;
		int level;
		std::vector<u_char> want;
	} cases[] = {
		{"left press", {MOUSE_ACTION, {.data = {0, 0, 0, 1}}}, 0, {0x83, 0, 0, 0, 0}},
		{"dx 300 limited to 255", {MOUSE_MOTION_EVENT, {.data = {300, 0, 0, 0}}}, 0,
		 {0x87, 127, 0, 128, 0}},
		{"dy down is negative", {MOUSE_MOTION_EVENT, {.data = {0, 4, 0, 0}}}, 0,
		 {0x87, 0, 0xfe, 0, 0xfe}},
		{"level 1 wheel", {MOUSE_ACTION, {.data = {0, 0, -3, 0x0c}}}, 1,
		 {0x80 | 0x06, 0, 0, 0, 0, 0x7e, 0x7f, 0x7e}},
		{"button event", {MOUSE_BUTTON_EVENT, {.event = {2, 1}}}, 0, {0x85, 0, 0, 0, 0}},
	};
	for (const Case &c : cases) {
		// A new state for each case, so that buttons held in one do not show in the next packet.
		sysmouse_state sm{};
		sm.level = c.level;
		u_char buf[8];
		int len = 0;
		EXPECT_NE(sysmouse_event(&sm, &c.mi, buf, &len), 0) << c.what;
		EXPECT_EQ(std::vector<u_char>(buf, buf + len), c.want) << c.what;
	}
}

TEST(Sysmouse, NothingNewGivesNoPacketAndStatusAccumulates)
{
	sysmouse_state sm{};
	u_char buf[8];
	int len = 0;
	mouse_info_t still{MOUSE_MOTION_EVENT, {.data = {0, 0, 0, 0}}};
	EXPECT_EQ(sysmouse_event(&sm, &still, buf, &len), 0);
	EXPECT_EQ(len, 0);
	mouse_info_t other{MOUSE_MOUSECHAR, {}};
	EXPECT_EQ(sysmouse_event(&sm, &other, buf, &len), 0);
	mouse_info_t move{MOUSE_MOTION_EVENT, {.data = {3, -2, 1, 0}}};
	EXPECT_EQ(sysmouse_event(&sm, &move, buf, &len), MOUSE_POSCHANGED);
	EXPECT_EQ(sysmouse_event(&sm, &move, buf, &len), MOUSE_POSCHANGED);
	EXPECT_EQ(sm.status.dx, 6);
	// The sums keep the sign of the event; the negation applies to the packet alone.
	EXPECT_EQ(sm.status.dy, -4);
	EXPECT_EQ(sm.status.dz, 2);
}

// A program's events may carry any distance: the sums stop at the ends.
TEST(Sysmouse, StatusSumsHeldAtTheEnds)
{
	sysmouse_state sm{};
	u_char buf[8];
	int len = 0;
	mouse_info_t far{MOUSE_MOTION_EVENT, {.data = {INT_MAX, INT_MIN, INT_MAX, 0}}};
	EXPECT_EQ(sysmouse_event(&sm, &far, buf, &len), MOUSE_POSCHANGED);
	EXPECT_EQ(sysmouse_event(&sm, &far, buf, &len), MOUSE_POSCHANGED);
	EXPECT_EQ(sm.status.dx, INT_MAX);
	EXPECT_EQ(sm.status.dy, INT_MIN);
	EXPECT_EQ(sm.status.dz, INT_MAX);
	// One step back from the end shows at once, so the excess was dropped and not remembered.
	mouse_info_t back{MOUSE_MOTION_EVENT, {.data = {-1, 1, -1, 0}}};
	EXPECT_EQ(sysmouse_event(&sm, &back, buf, &len), MOUSE_POSCHANGED);
	EXPECT_EQ(sm.status.dx, INT_MAX - 1);
	EXPECT_EQ(sm.status.dy, INT_MIN + 1);
}

} // namespace
