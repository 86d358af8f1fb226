// The console's text buffers: moves, inserts and deletes stay inside the
// buffer whatever counts they are given.

#include <gtest/gtest.h>

#include <vector>

#include "dev/syscons/sc_vtb.h"

using namespace kernel;

namespace {

// Checks the text buffer operations on a 4 by 3 buffer holding "abcdefghijkl", with a guard cell
// on either side that must survive any position or count. Each test edits the buffer, then reads
// it back as text or by cell. Copies and ring appends use a second, smaller buffer with guards of
// its own. The buffers never own their cells: these are vectors handed to sc_vtb_init, so the
// tests can look at the memory directly.
struct Vtb : ::testing::Test {
	std::vector<uint16_t> cells = std::vector<uint16_t>(4 * 3 + 2, 0xdead);	// two guard cells
	sc_vtb vtb;
	void SetUp() override
	{
		// Starts one cell in, so cell i of the buffer is cells[i + 1].
		sc_vtb_init(&vtb, 4, 3, cells.data() + 1);
		for (int i = 0; i < 12; i++)
			sc_vtb_putc(&vtb, i, 'a' + i, 0x0700);
	}
	std::string text()
	{
		std::string s;
		for (int i = 0; i < 12; i++)
			s += char(sc_vtb_getc(&vtb, i) & 0xff);
		return s;
	}
	void guards_intact()
	{
		EXPECT_EQ(cells.front(), 0xdead);
		EXPECT_EQ(cells.back(), 0xdead);
	}
};

TEST_F(Vtb, CellsHoldCharacterAndAttribute)
{
	sc_vtb_putc(&vtb, 5, 'Z', 0x1f00);
	EXPECT_EQ(sc_vtb_getc(&vtb, 5), 0x1f5a);
	EXPECT_EQ(sc_vtb_getc(&vtb, 12), 0);
	EXPECT_EQ(sc_vtb_getc(&vtb, -1), 0);
}

// A range is cut to the part inside the buffer, not moved: 4 cells from -2 erase cells 0 and 1. An
// insert of 1 << 30 must be cut before it is turned into bytes, which would overflow an int. In
// the overlapping move "abcd" arrives whole at 2, so the source is not overwritten before it is
// read.
TEST_F(Vtb, EditsClipToTheBuffer)
{
	struct Case {
		const char *what;
		void (*edit)(sc_vtb *);
		const char *want;
	};
	const Case cases[] = {
		{"erase a row", [](sc_vtb *v) { sc_vtb_erase(v, 4, 4, ' ', 0x0700); }, "abcd    ijkl"},
		{"erase past the end", [](sc_vtb *v) { sc_vtb_erase(v, 10, 100, ' ', 0x0700); },
		 "abcdefghij  "},
		{"erase from before the start", [](sc_vtb *v) { sc_vtb_erase(v, -2, 4, ' ', 0x0700); },
		 "  cdefghijkl"},
		{"delete a row", [](sc_vtb *v) { sc_vtb_delete(v, 0, 4, ' ', 0x0700); }, "efghijkl    "},
		{"delete more than there is", [](sc_vtb *v) { sc_vtb_delete(v, 8, 1000, '.', 0x0700); },
		 "abcdefgh...."},
		{"insert a row", [](sc_vtb *v) { sc_vtb_ins(v, 4, 4, ' ', 0x0700); }, "abcd    efgh"},
		{"insert more than there is", [](sc_vtb *v) { sc_vtb_ins(v, 2, 1 << 30, '.', 0x0700); },
		 "ab.........."},
		{"move overlapping", [](sc_vtb *v) { sc_vtb_move(v, 0, 2, 4); }, "ababcdghijkl"},
		{"move past the end", [](sc_vtb *v) { sc_vtb_move(v, 0, 10, 12); }, "abcdefghijab"},
		{"move from outside", [](sc_vtb *v) { sc_vtb_move(v, 12, 0, 4); }, "abcdefghijkl"},
	};
	for (const Case &c : cases) {
		// Restores the text, as each case expects the untouched buffer. The guards are not
		// rewritten, so damage to them stays visible.
		SetUp();
		c.edit(&vtb);
		EXPECT_EQ(text(), c.want) << c.what;
		guards_intact();
	}
}

// Without cells the buffer is marked invalid, and the later calls check that and do nothing
// instead of using the null pointer, although 80 by 25 was asked for.
TEST(VtbInvalid, NoCellsNoWrites)
{
	sc_vtb vtb;
	sc_vtb_init(&vtb, 80, 25, nullptr);
	EXPECT_FALSE(vtb.valid);
	sc_vtb_putc(&vtb, 0, 'a', 0);
	sc_vtb_erase(&vtb, 0, 10, ' ', 0);
	sc_vtb_delete(&vtb, 0, 10, ' ', 0);
	sc_vtb_ins(&vtb, 0, 10, ' ', 0);
	EXPECT_EQ(sc_vtb_getc(&vtb, 0), 0);
}

// Positions round the buffer, attributes, whole clears and copies
// between buffers of two kinds, clipped to both.
TEST_F(Vtb, PositionsAttributesClearAndCopy)
{
	// The sum wraps round the 12 cells in both directions: 10 + 3 gives 1, and 5 - 17 is -12,
	// which gives 0.
	const struct {
		int pos, offset, want;
	} positions[] = {{0, 0, 0}, {10, 3, 1}, {0, -1, 11}, {5, -17, 0}, {11, 12, 11}};
	for (const auto &p : positions)
		EXPECT_EQ(sc_vtb_pos(&vtb, p.pos, p.offset), p.want) << p.pos << " " << p.offset;
	// The size is in bytes, two for each of the 2000 cells.
	EXPECT_EQ(sc_vtb_size(80, 25), 4000u);
	sc_vtb_putc(&vtb, 1, 'x', 0x1e00);
	EXPECT_EQ(sc_vtb_geta(&vtb, 1), 0x1e00);
	EXPECT_EQ(sc_vtb_geta(&vtb, 12), 0) << "outside";
	EXPECT_EQ(sc_vtb_pointer(&vtb, 2), cells.data() + 3);

	std::vector<uint16_t> page(6 + 2, 0xbeef);
	sc_vtb fb;
	sc_vtb_init(&fb, 3, 2, page.data() + 1, VTB_FRAMEBUFFER);
	// Five cells fit from position 1 of the six, so "axcde" goes to page[2] up to page[6].
	sc_vtb_copy(&vtb, 0, &fb, 1, 100);
	EXPECT_EQ(page[1], 0xbeef) << "before the copy's start";
	EXPECT_EQ(page[2], uint16_t(0x0700 | 'a'));
	EXPECT_EQ(page[3], uint16_t(0x1e00 | 'x'));
	EXPECT_EQ(page[6], uint16_t(0x0700 | 'e')) << "clipped to the smaller buffer";
	EXPECT_EQ(page.back(), 0xbeef);
	// Cell 5 is the last of the page and holds 'e', so one cell is copied and the 'x' after it
	// stays.
	sc_vtb_copy(&fb, 5, &vtb, 0, 3);
	EXPECT_EQ(text().substr(0, 2), "ex") << "only one cell left in the page";
	// A start outside either buffer copies nothing; here it is not cut to the inside as an erase
	// from -2 is.
	sc_vtb_copy(&fb, -1, &vtb, 0, 3);
	sc_vtb_copy(&fb, 0, &vtb, 12, 3);
	EXPECT_EQ(text().substr(0, 2), "ex") << "nothing from or to outside";
	sc_vtb_clear(&fb, ' ', 0x7000);
	EXPECT_EQ(page[1], 0x7020);
	EXPECT_EQ(page[6], 0x7020);
	EXPECT_EQ(page.front(), 0xbeef);
	EXPECT_EQ(page.back(), 0xbeef);
	sc_vtb_clear(&vtb, '-', 0x0700);
	EXPECT_EQ(text(), "------------");
	guards_intact();
}

// Appending to a ring wraps at its end and moves the tail past what was
// copied; other kinds take nothing; seek sets the tail round the ring.
TEST_F(Vtb, RingAppendWrapsAndSeekSetsTheTail)
{
	struct Case {
		const char *what;
		int type, tail, from_at, count;
		const char *want;	// the ring's six cells
		int want_tail;
	};
	const Case cases[] = {
		{"at the start", VTB_RINGBUFFER, 0, 0, 4, "abcd..", 4},
		{"wrapping at the end", VTB_RINGBUFFER, 4, 0, 4, "cd..ab", 2},
		{"exactly to the end", VTB_RINGBUFFER, 2, 4, 4, "..efgh", 0},
		{"more than the ring", VTB_RINGBUFFER, 0, 0, 8, "ghcdef", 2},
		{"clipped to the source", VTB_RINGBUFFER, 1, 10, 5, ".kl...", 3},
		{"nothing from outside", VTB_RINGBUFFER, 3, 12, 2, "......", 3},
		{"nothing for no count", VTB_RINGBUFFER, 3, 0, 0, "......", 3},
		{"not a ring", VTB_MEMORY, 0, 0, 4, "......", 0},
	};
	for (const Case &c : cases) {
		SetUp();
		std::vector<uint16_t> cells6(6 + 2, 0x0700 | '.');
		sc_vtb ring;
		sc_vtb_init(&ring, 3, 2, cells6.data() + 1, c.type);
		// Sets the starting tail before the append, which writes from there.
		sc_vtb_seek(&ring, c.tail);
		sc_vtb_append(&vtb, c.from_at, &ring, c.count);
		std::string got;
		for (int i = 0; i < 6; i++)
			got += char(sc_vtb_getc(&ring, i) & 0xff);
		EXPECT_EQ(got, c.want) << c.what;
		EXPECT_EQ(ring.tail, c.want_tail) << c.what;
		EXPECT_EQ(cells6.front(), 0x0700 | '.') << c.what;
		EXPECT_EQ(cells6.back(), 0x0700 | '.') << c.what;
	}
	sc_vtb ring;
	// Laid over the fixture's own cells, which is harmless here as seeking moves the tail and
	// writes no cell.
	sc_vtb_init(&ring, 3, 2, cells.data() + 1, VTB_RINGBUFFER);
	// Positions are taken modulo the 6 cells, negative ones too: 13 gives 1, and -7 gives 5.
	const struct {
		int pos, tail;
	} seeks[] = {{0, 0}, {5, 5}, {6, 0}, {13, 1}, {-1, 5}, {-7, 5}};
	for (const auto &k : seeks) {
		sc_vtb_seek(&ring, k.pos);
		EXPECT_EQ(ring.tail, k.tail) << k.pos;
	}
}

// putchar stores a cell where it is pointed and gives the next; destroy
// leaves a buffer that takes and gives nothing.
TEST_F(Vtb, PutcharAndDestroy)
{
	uint16_t *p = sc_vtb_pointer(&vtb, 10);
	p = sc_vtb_putchar(&vtb, p, 'X', 0x1f00);
	p = sc_vtb_putchar(&vtb, p, 0x159, 0x4e23);	// high bits of either dropped
	// Cell 10 is at cells[11], so after two cells the pointer is at the rear guard, one past the
	// buffer. It is returned without a check and must not be written through.
	EXPECT_EQ(p, cells.data() + 13);
	// The character gives the low byte and the attribute the high one: 0x159 and 0x4e23 are stored
	// as 0x4e59.
	EXPECT_EQ(sc_vtb_getc(&vtb, 10), 0x1f58);
	EXPECT_EQ(sc_vtb_getc(&vtb, 11), 0x4e59);
	guards_intact();
	// Gives the tail a value other than 0, so that its reset by the destroy can be seen.
	sc_vtb_seek(&vtb, 7);
	sc_vtb_destroy(&vtb);
	EXPECT_FALSE(vtb.valid);
	EXPECT_EQ(vtb.size, 0);
	EXPECT_EQ(vtb.tail, 0);
	EXPECT_EQ(vtb.buf, nullptr);
	sc_vtb_putc(&vtb, 0, 'a', 0x0700);
	EXPECT_EQ(sc_vtb_getc(&vtb, 0), 0);
	EXPECT_EQ(cells[1], 0x0700 | 'a') << "the cells stay the owner's";
}

} // namespace
