// The sc terminal emulator on an 80 x 25 screen in memory: printable
// runs, the control characters, scrolling into the history hook, and the
// escape sequences, among them counts far beyond the screen.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dev/syscons/scterm_sc.h"

using namespace kernel;

namespace {

// Holds what the hooks were called with, so a test can check calls that leave no trace on the
// screen. `shapes` is flat: three integers per cursor call, in the order flags, base, height.
struct Calls {
	std::vector<std::string> history;
	std::vector<int> shapes;	// flags, base, height per call
	std::vector<int> switches;
	std::vector<int> borders;
	int bells = 0;
};
// The hooks are plain function pointers and cannot capture the fixture, so they reach the running
// test's record through this pointer. `SetUp` must set it before any output, because the hooks use
// it unchecked.
Calls *calls;

const sc_screen_hooks hooks = {
	.bell = [](sc_screen *, int, int) { calls->bells++; },
	.set_border = [](sc_screen *, int c) { calls->borders.push_back(c); },
	.cursor_shape =
	    [](sc_screen *, int f, int b, int h) {
		    calls->shapes.insert(calls->shapes.end(), {f, b, h});
	    },
	.switch_vty = [](sc_screen *, int v) { calls->switches.push_back(v); },
	.history_add =
	    [](sc_screen *, const uint16_t *line, int cols) {
		    // A cell holds the character in its low byte and the attribute in its high byte; only
		    // the character is kept. For an all-blank line `find_last_not_of` gives npos, and npos
		    // + 1 wraps to 0, so the entry is an empty string.
		    std::string s;
		    for (int i = 0; i < cols; i++)
			    s += char(line[i] & 0xff);
		    calls->history.push_back(s.substr(0, s.find_last_not_of(' ') + 1));
	    },
	.remove_cutmarking = nullptr,
};

struct Scterm : ::testing::Test {
	// The screen draws straight into this vector, so tests read results from it. It must not be
	// resized, since `scr` holds its data pointer.
	std::vector<uint16_t> cells = std::vector<uint16_t>(80 * 25);
	sc_screen scr;
	scterm_state ts;
	Calls seen;

	void SetUp() override
	{
		// The record and the hooks are in place before the first clear. Marking the screen clean
		// comes last, so the dirty range a test sees comes from its own output and not from this
		// clear.
		calls = &seen;
		sc_screen_init(&scr, 80, 25, cells.data());
		scr.hooks = &hooks;
		scterm_init(&ts, 0);
		scterm_default_attr(&scr, &ts, 0x07, 0x70);
		scterm_clear(&scr, &ts);
		sc_mark_clean(&scr);
	}
	// Only the bytes are passed on; parser state stays in `ts`, so one sequence may be spread over
	// several calls.
	void out(const std::string &s)
	{
		scterm_puts(&scr, &ts, reinterpret_cast<const u_char *>(s.data()), int(s.size()));
	}
	std::string row(int y)
	{
		std::string s;
		for (int x = 0; x < 80; x++)
			s += char(cells[y * 80 + x] & 0xff);
		return s.substr(0, s.find_last_not_of(' ') + 1);
	}
	int attr(int x, int y) { return cells[y * 80 + x] >> 8; }
	// Checks the coordinates and the linear position together, as the two must agree: column 6 of
	// row 2 is cell 166.
	void at(int x, int y, const char *what)
	{
		EXPECT_EQ(scr.xpos, x) << what;
		EXPECT_EQ(scr.ypos, y) << what;
		EXPECT_EQ(scr.cursor_pos, y * 80 + x) << what;
	}
};

TEST_F(Scterm, StateIsSeventyTwoBytesAndStartsInTheUserColours)
{
	EXPECT_EQ(sizeof(scterm_state), 72u);
	EXPECT_EQ(ts.cur_attr, 0x0700);
	EXPECT_EQ(ts.saved_xpos, -1);
	EXPECT_EQ(ts.used, 1);
}

TEST_F(Scterm, CursorAddressing)
{
	struct Case {
		const char *seq;
		int x, y;
	};
	// Parameters count from 1 and the expected cells from 0, so "3;7H" means x 6, y 2. Counts past
	// an edge stop at it: 99 rows up from row 4 is row 0.
	const Case cases[] = {
		{"\033[5H", 10, 4},		// one parameter: no move
		{"\033[H", 0, 0},
		{"\033[3;7H", 6, 2},
		{"\033[3;7f", 6, 2},
		{"\033[0;0H", 0, 0},
		{"\033[999;999H", 79, 24},
		{"\033[99999999999999999999;1H", 0, 24},	// digits stop growing
		{"\033[2A", 10, 2},
		{"\033[99A", 10, 0},
		{"\033[B", 10, 5},
		{"\033[99e", 10, 24},
		{"\033[3C", 13, 4},
		{"\033[999a", 79, 4},
		{"\033[4D", 6, 4},
		{"\033[99D", 0, 4},
		{"\033[2E", 0, 6},
		{"\033[2F", 0, 2},
		{"\033[20`", 19, 4},
		{"\033[0`", 0, 4},
		{"\033[7d", 10, 6},
		{"\033[Z", 8, 4},		// off a stop: back to the stop before
		{"\033[2Z", 0, 4},
		{"\0337\033[H\0338", 10, 4},	// save and restore
		{"\033[s\033[20;20H\033[u", 10, 4},
		{"\033[;5H", 10, 4},		// "; 5" is one parameter
	};
	for (const Case &c : cases) {
		sc_move_cursor(&scr, 10, 4);
		out(c.seq);
		// `c.seq + 1` skips the ESC byte, so a failure message does not send a live escape
		// sequence to the terminal.
		EXPECT_EQ(ts.esc, SC_ESC_NONE) << c.seq + 1;
		at(c.x, c.y, c.seq + 1);
	}
}

TEST_F(Scterm, RestoreWithoutSaveStays)
{
	sc_move_cursor(&scr, 3, 3);
	out("\0338\033[u");
	at(3, 3, "nothing saved");
}

TEST_F(Scterm, SixthParameterEndsTheSequence)
{
	// Five parameters fit. The semicolon after the 5 ends the sequence and is itself swallowed, so
	// "6Hx" prints as ordinary text.
	out("\033[1;2;3;4;5;6Hx");
	EXPECT_EQ(row(0), "6Hx");
	EXPECT_EQ(ts.esc, SC_ESC_NONE);
}

TEST_F(Scterm, GraphicRendition)
{
	struct Case {
		const char *seq;
		int attr;
	};
	// The background is the high digit and the foreground the low one. "31;44" gives foreground 4
	// on background 1, 0x14, and reversing swaps them to 0x41. Underline shows as bold, 0x07 |
	// 0x08 = 0x0f.
	const Case cases[] = {
		{"\033[1;31m", 0x0c},		// ANSI red is PC 4; bold sets 0x08
		{"\033[7m", 0x70},
		{"\033[44m", 0x17},
		{"\033[32;45m", 0x52},
		{"\033[5m", 0x87},
		{"\033[4m", 0x0f},
		{"\033[1;22m", 0x07},
		{"\033[31;7m", 0x70},		// reverse: a changed foreground shows the background
		{"\033[31;44;7m", 0x41},
		{"\033[31;39m", 0x07},
		{"\033[44;49m", 0x07},
		{"\033[1;31;0m", 0x07},
		{"\033[99m", 0x07},
		{"\033[2;4x", 0x01},		// standard foreground: ANSI 4 is PC 1
		{"\033[1;2x", 0x27},
		{"\033[3;30x", 0x1e},
		{"\033[=3F", 0x03},
		{"\033[=5G", 0x57},
		{"\033[=1H\033[7m", 0x71},
		{"\033[=2I\033[7m", 0x20},
	};
	for (const Case &c : cases) {
		out("\033[x\033[m");	// colours and mask back to the defaults
		out(c.seq);
		EXPECT_EQ(ts.cur_attr >> 8, c.attr) << c.seq + 1;
	}
}

TEST_F(Scterm, TextTakesTheCurrentAttribute)
{
	out("a\033[1;31mb\033[mc");
	EXPECT_EQ(row(0), "abc");
	EXPECT_EQ(attr(0, 0), 0x07);
	EXPECT_EQ(attr(1, 0), 0x0c);
	EXPECT_EQ(attr(2, 0), 0x07);
	// The dirty range is inclusive: three printed characters touch cells 0 to 2.
	EXPECT_EQ(scr.start, 0);
	EXPECT_EQ(scr.end, 2);
}

TEST_F(Scterm, ScreenMapTranslatesPrintedBytes)
{
	u_char map[256];
	for (int i = 0; i < 256; i++)
		map[i] = u_char(i);
	map['a'] = 'Q';
	scr.scr_map = map;
	out("ab");
	EXPECT_EQ(row(0), "Qb");
}

TEST_F(Scterm, ControlCharacters)
{
	// The steps share one screen, so several start where the step before left the cursor. Moving
	// back from column 0 goes to the end of the row above, except at the very first cell.
	out("\b");
	at(0, 0, "BS at the first cell");
	out("\033[4;1H\b");
	at(79, 2, "BS at column 0 of row 3");
	out("\033[1;1Hab\tc");
	EXPECT_EQ(row(0), "ab      c");
	out("\r");
	at(0, 0, "CR");
	out("\033[5;5H\n");
	at(4, 5, "LF keeps the column");
	out("\013");
	at(4, 5, "VT is ignored");
	out("\007");
	EXPECT_EQ(seen.bells, 1);
	out("\f");
	at(0, 0, "FF clears");
	EXPECT_EQ(row(0), "");
}

TEST_F(Scterm, TabOnTheLastCellScrolls)
{
	// The cursor is on cell 1999, so the tab runs off the screen. The top row goes to the history
	// and the cursor lands at the start of the fresh last row.
	out("top\033[25;80H\t");
	at(0, 24, "after the scroll");
	EXPECT_EQ(seen.history, std::vector<std::string>{"top"});
	EXPECT_EQ(row(0), "");
}

TEST_F(Scterm, LineFeedOnTheLastRowScrollsIntoTheHistory)
{
	out("first\033[2;1Hsecond\033[25;7H\n");
	at(6, 24, "the column stays");
	EXPECT_EQ(seen.history, std::vector<std::string>{"first"});
	EXPECT_EQ(row(0), "second");
	// A scroll moves every row, so the whole screen becomes dirty, cells 0 to 1999.
	EXPECT_EQ(scr.start, 0);
	EXPECT_EQ(scr.end, 80 * 25 - 1);
}

TEST_F(Scterm, WrapAtTheLineEnd)
{
	out(std::string(85, 'x'));
	EXPECT_EQ(row(0), std::string(80, 'x'));
	EXPECT_EQ(row(1), "xxxxx");
	at(5, 1, "after the wrap");
}

TEST_F(Scterm, EditingSequences)
{
	struct Case {
		const char *seq;	// run on "abcdefgh" in rows 0 to 2, cursor at (2, 1)
		const char *rows[3];
	};
	// The erases towards the start include the cursor's cell: "1K" at column 2 blanks columns 0 to
	// 2. Huge line counts stop at the screen's end and leave row 0, above the cursor, alone.
	const Case cases[] = {
		{"\033[2@", {"abcdefgh", "ab  cdefgh", "abcdefgh"}},
		{"\033[999@", {"abcdefgh", "ab", "abcdefgh"}},
		{"\033[2P", {"abcdefgh", "abefgh", "abcdefgh"}},
		{"\033[999P", {"abcdefgh", "ab", "abcdefgh"}},
		{"\033[3X", {"abcdefgh", "ab   fgh", "abcdefgh"}},
		{"\033[K", {"abcdefgh", "ab", "abcdefgh"}},
		{"\033[1K", {"abcdefgh", "   defgh", "abcdefgh"}},
		{"\033[2K", {"abcdefgh", "", "abcdefgh"}},
		{"\033[J", {"abcdefgh", "ab", ""}},
		{"\033[1J", {"", "   defgh", "abcdefgh"}},
		{"\033[2J", {"", "", ""}},
		{"\033[9J", {"abcdefgh", "abcdefgh", "abcdefgh"}},
		{"\033[L", {"abcdefgh", "", "abcdefgh"}},
		{"\033[999L", {"abcdefgh", "", ""}},
		{"\033[M", {"abcdefgh", "abcdefgh", ""}},
		{"\033[999M", {"abcdefgh", "", ""}},
		{"\033[S", {"abcdefgh", "abcdefgh", ""}},
		{"\033[999S", {"", "", ""}},
		{"\033[T", {"", "abcdefgh", "abcdefgh"}},
		{"\033[999T", {"", "", ""}},
		{"\033M", {"abcdefgh", "abcdefgh", "abcdefgh"}},	// reverse index, not on row 0
	};
	for (const Case &c : cases) {
		// Gives each case a blank screen and a fresh parser within one test. `seen` is not
		// emptied, which does not matter as no hook record is read here.
		SetUp();
		out("abcdefgh\r\nabcdefgh\r\nabcdefgh\033[2;3H");
		out(c.seq);
		for (int y = 0; y < 3; y++)
			EXPECT_EQ(row(y), c.rows[y]) << c.seq + 1 << " row " << y;
	}
}

TEST_F(Scterm, ReverseIndexOnTheTopRowInsertsALine)
{
	out("abc\033[H\033M");
	EXPECT_EQ(row(0), "");
	EXPECT_EQ(row(1), "abc");
}

TEST_F(Scterm, ErasesUseTheCurrentAttribute)
{
	out("\033[44m\033[K");
	for (int x = 0; x < 80; x++)
		EXPECT_EQ(cells[x], 0x1720) << x;
}

TEST_F(Scterm, ConsoleSequences)
{
	out("\033[=9C");	// 9 & 3 = 1: blink
	out("\033[=4C");
	out("\033[=2;13C");	// lines 2 to 13 from the top of a 16-line cell
	out("\033[=2;13;1C");
	out("\033[=1S\033[=2S\033[=S\033[=7S");
	EXPECT_EQ(seen.shapes, (std::vector<int>{SC_CURSOR_BLINK, -1, -1, SC_CURSOR_RESET, -1, -1,
	    -1, 2, 12, -1, 2, 12, SC_CURSOR_LOCAL | SC_CURSOR_HIDDEN, -1, -1,
	    SC_CURSOR_LOCAL | SC_CURSOR_BLINK, -1, -1, SC_CURSOR_LOCAL | SC_CURSOR_RESET, -1, -1}));
	// Border and screen switch act on exactly one parameter, so "=1;2A" below, like "z" and "1;2z"
	// later, reaches no hook.
	out("\033[=3A\033[=1;2A");
	EXPECT_EQ(seen.borders, std::vector<int>{3});
	out("\033[=400;25B");
	EXPECT_EQ(scr.bell_pitch, 400);
	EXPECT_EQ(scr.bell_duration, 25);
	out("\033[=1B");	// one parameter: nothing
	EXPECT_EQ(scr.bell_pitch, 400);
	out("\033[3z\033[z\033[1;2z");
	EXPECT_EQ(seen.switches, std::vector<int>{3});
}

TEST_F(Scterm, ResetSequence)
{
	out("\033[1;31mabc\033c");
	EXPECT_EQ(row(0), "");
	at(0, 0, "after ESC c");
	EXPECT_EQ(ts.cur_attr, 0x0700);
	EXPECT_EQ(seen.shapes, (std::vector<int>{SC_CURSOR_LOCAL | SC_CURSOR_RESET, -1, -1}));
}

TEST_F(Scterm, CharsetDesignationIsSwallowed)
{
	out("\033(Bok");
	EXPECT_EQ(row(0), "ok");
}

TEST_F(Scterm, SequenceSplitAcrossWrites)
{
	// The half-read number and the parameters so far must survive between calls. Row 3, column 7
	// leaves six blanks before the star.
	out("\033[");
	out("3;");
	out("7H*");
	EXPECT_EQ(row(2), "      *");
}

} // namespace
