// The CardBus CIS reader: opening the CIS space, the tuple walk and the
// fixed table of tuple decoders.

#include "dev/cardbus/cardbus_cis.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Where the tuples are read from.
struct cis_space {
	// Comes from cardbus_do_cis and outlives the space; open_space and close_space reach the
	// card's registers through it.
	cardbus_cis_io *io;
	int reg;			// the BAR or ROM register mapped, or 0
	const uint8_t *win;		// the mapped window, or null for configuration space
	uint32_t limit;			// bytes of the space
	uint32_t off;			// the next tuple
};

// The length is a single byte, so 255 body bytes hold the longest tuple and read_tuple needs no
// check against the array.
struct tuple {
	uint8_t code;
	uint8_t len;
	uint8_t body[255];
};

using decoder = int(cis_space *s, cardbus_cis_info *info, const tuple &t, const char *name);

void
dprintf_dump(cardbus_cis_io *io, const tuple &t, const char *name)
{
	if (!io->debug)
		return;
	if (name != nullptr)
		printf("TUPLE: %s [%d]:", name, t.len);
	else
		printf("TUPLE: Unknown(0x%02x) [%d]:", t.code, t.len);
	for (int i = 0; i < t.len; i++) {
		// Bodies over 16 bytes break into rows headed by their offset: 20 bytes give rows 0x00 and
		// 0x10, while 16 or fewer stay on the header line.
		if (i % 16 == 0 && t.len > 16)
			printf("\n       0x%02x:", i);
		printf(" %02x", t.body[i]);
	}
	printf("\n");
}

int
decode_generic(cis_space *s, cardbus_cis_info *, const tuple &t, const char *name)
{
	dprintf_dump(s->io, t, name);
	return 0;
}

// Links to further tuple chains are not followed. The negative result matters: cardbus_do_cis
// passes it on, while a positive EINVAL ends the walk too but is turned into 0 there.
int
decode_unhandled(cis_space *, cardbus_cis_info *, const tuple &t, const char *name)
{
	printf("TUPLE: %s [%d] is unhandled! Bailing...", name, t.len);
	return -1;
}

int
decode_linktarget(cis_space *s, cardbus_cis_info *, const tuple &t, const char *name)
{
	dprintf_dump(s->io, t, name);
	if (t.len == 3 && t.body[0] == 'C' && t.body[1] == 'I' && t.body[2] == 'S')
		return 0;
	printf("Invalid data for CIS Link Target!\n");
	decode_generic(s, nullptr, t, name);
	return EINVAL;
}

int
decode_vers_1(cis_space *s, cardbus_cis_info *, const tuple &t, const char *)
{
	if (!s->io->debug || t.len < 2)
		return 0;
	printf("Product version: %d.%d\n", t.body[0], t.body[1]);
	printf("Product name: ");
	// After the two version bytes come zero-terminated strings, ended by 0xff or by the tuple's
	// length.
	for (int i = 2; i < t.len && t.body[i] != 0xff; i++) {
		if (t.body[i] == 0)
			printf(" | ");
		else
			printf("%c", t.body[i]);
	}
	printf("\n");
	return 0;
}

int
decode_manfid(cis_space *s, cardbus_cis_info *info, const tuple &t, const char *)
{
	if (s->io->debug) {
		printf("Manufacturer ID: ");
		for (int i = 0; i < t.len; i++)
			printf("%02x", t.body[i]);
		printf("\n");
	}
	// Both numbers are little-endian after a leading byte: the body 01 34 12 78 56 gives mfrid
	// 0x1234 and prodid 0x5678. Another length is no error, but leaves both fields as they were.
	if (t.len == 5) {
		info->mfrid = uint16_t(t.body[1] | t.body[2] << 8);
		info->prodid = uint16_t(t.body[3] | t.body[4] << 8);
	}
	return 0;
}

const char *const funcnames[] = {"Multi-Functioned", "Memory", "Serial Port", "Parallel Port",
    "Fixed Disk", "Video Adaptor", "Network Adaptor", "AIMS", "SCSI", "Security"};

int
decode_funcid(cis_space *s, cardbus_cis_info *info, const tuple &t, const char *)
{
	if (s->io->debug) {
		printf("Functions: ");
		for (int i = 0; i < t.len; i++) {
			if (i > 0)
				printf(", ");
			// funcnames has ten entries, so 10 is the first value without a name.
			if (t.body[i] < 10)
				printf("%s", funcnames[t.body[i]]);
			else
				printf("Unknown(%d)", t.body[i]);
		}
		printf("\n");
	}
	// Only the first byte is kept. decode_funce tests it, so the function ID has to come before
	// the extensions that depend on it.
	if (t.len > 0)
		info->funcid = t.body[0];
	return 0;
}

int
decode_funce(cis_space *s, cardbus_cis_info *info, const tuple &t, const char *)
{
	if (s->io->debug) {
		printf("Function Extension: ");
		for (int i = 0; i < t.len; i++)
			printf("%02x", t.body[i]);
		printf("\n");
	}
	if (t.len < 2 || info->funcid != 6)
		return 0;
	int type = t.body[0];
	if (type == 4) {
		int n = t.body[1];
		// The stated length must fit both lan_nid and the body left after two header bytes. A
		// tuple of 8 bytes can carry 6; one of 7 claiming 6 is dropped, and type 4 is then not
		// marked in funce_mask.
		if (n > 6 || n > t.len - 2)
			return 0;
		memcpy(info->lan_nid, t.body + 2, size_t(n));
		info->lan_nid_len = uint8_t(n);
	}
	// Shifting a 32-bit value by 32 or more is undefined, so higher types are passed over.
	if (type < 32)
		info->funce_mask |= 1u << type;
	return 0;
}

int
decode_bar(cis_space *s, cardbus_cis_info *info, const tuple &t, const char *)
{
	if (t.len != 6) {
		printf("CIS BAR length not 6 (%d)\n", t.len);
		return EINVAL;
	}
	int space = t.body[0] & 7;
	if (space == 0) {
		printf("Invalid BAR type 0 in CIS\n");
		return EINVAL;
	}
	if (space == 7)
		return 0;
	bool io = t.body[0] & 0x10;
	// Spaces 1 to 6 become registers 0x10 to 0x24; space 3, for example, is 0x18.
	int reg = 0x10 + 4 * (space - 1);
	uint32_t len = uint32_t(t.body[2]) | uint32_t(t.body[3]) << 8 | uint32_t(t.body[4]) << 16 |
	    uint32_t(t.body[5]) << 24;
	bool prefetch = !io && (t.body[0] & 0x60);
	if (prefetch)
		info->mprefetchable |= uint16_t(1u << (space - 1));
	// Sized as the hardware answers; a BAR that answers nothing keeps the CIS length.
	s->io->cfg_write(s->io->arg, reg, 0xffffffff, 4);
	uint32_t v = s->io->cfg_read(s->io->arg, reg, 4);
	if (v != 0 && v != 0xffffffff) {
		uint32_t addr = v & (io ? ~3u : ~15u);
		// The lowest address bit that reads back set is the size: 0xfffff008 from a memory BAR
		// leaves 0xfffff000, and so 4096.
		if (addr != 0)
			len = addr & (~addr + 1);
	}
	if (s->io->debug)
		printf("Opening BAR: type=%s, bar=%02x, len=%04x%s%s\n", io ? "IO" : "MEM", reg, len,
		    prefetch ? " (Prefetchable)" : "", "");
	s->io->add_bar(s->io->arg, io ? 1 : 0, reg, len);
	s->io->enable(s->io->arg, io ? 1 : 0, true);
	return 0;
}

int
decode_end(cis_space *s, cardbus_cis_info *, const tuple &, const char *)
{
	if (s->io->debug)
		printf("CIS reading done\n");
	return 0;
}

constexpr uint8_t CISTPL_LINKTARGET = 0x13, CISTPL_END = 0xff;

// The code is an int so that -1 lies outside the byte range; 0xff is a real code, that of the end
// tuple.
struct decoder_row {
	int code;		// -1: any
	const char *name;
	decoder *fn;
};

// The -1 row must stay last: it stops the search in cardbus_do_cis, and its null name makes
// dprintf_dump print the code instead.
const decoder_row decoders[] = {
	{0x02, "LONGLINK_CB", decode_unhandled},
	{0x03, "INDIRECT", decode_unhandled},
	{0x06, "LONGLINK_MFC", decode_unhandled},
	{0x07, "BAR", decode_bar},
	{0x11, "LONGLINK_A", decode_unhandled},
	{0x12, "LONGLINK_C", decode_unhandled},
	{0x13, "LINKTARGET", decode_linktarget},
	{0x15, "VERS_1", decode_vers_1},
	{0x20, "MANFID", decode_manfid},
	{0x21, "FUNCID", decode_funcid},
	{0x22, "FUNCE", decode_funce},
	{0xff, "END", decode_end},
	{-1, nullptr, decode_generic},
};

// Configuration space is read in aligned 32-bit words: offset 0x42 reads the word at 0x40 and
// returns its bits 16 to 23. The caller checks the range.
uint8_t
space_byte(cis_space *s, uint32_t off)
{
	if (s->win != nullptr)
		return s->win[off];
	uint32_t w = s->io->cfg_read(s->io->arg, int(off & ~3u), 4);
	return uint8_t(w >> (8 * (off & 3)));
}

// The tuple at the current offset; false when it runs past the space.
bool
read_tuple(cis_space *s, tuple *t)
{
	if (s->off >= s->limit || s->limit - s->off < 2)
		return false;
	t->code = space_byte(s, s->off);
	t->len = space_byte(s, s->off + 1);
	// Subtracting from the limit avoids a sum that could wrap. At offset 250 of 256 a body of four
	// bytes fits and one of five fails, before a body byte is read.
	if (s->limit - s->off - 2 < t->len)
		return false;
	for (int i = 0; i < t->len; i++)
		t->body[i] = space_byte(s, s->off + 2 + uint32_t(i));
	s->off += uint32_t(t->len) + 2;
	return true;
}

uint16_t
win16(const cis_space *s, uint32_t off)
{
	return uint16_t(s->win[off] | s->win[off + 1] << 8);
}

void
close_space(cis_space *s)
{
	// A null window means configuration space or a space already closed; there is nothing to undo.
	if (s->win == nullptr)
		return;
	s->io->window_release(s->io->arg);
	s->io->cfg_write(s->io->arg, s->reg, 0, 4);
	s->io->enable(s->io->arg, 0, false);
	s->win = nullptr;
}

// Maps the CIS space of the pointer; false when it cannot be opened.
bool
open_space(cis_space *s, uint32_t ptr)
{
	int space = int(ptr & 7);
	// Bits 28 to 31 are left out of the offset; for the ROM they number the image wanted.
	uint32_t off = ptr & 0x0ffffff8;
	if (space == 0) {
		s->limit = 256;
		s->off = off;
		return true;
	}
	bool rom = space == 7;
	s->reg = rom ? CARDBUS_ROM_REG : 0x10 + 4 * (space - 1);
	cardbus_cis_io *io = s->io;
	io->cfg_write(io->arg, s->reg, 0xffffffff, 4);
	uint32_t v = io->cfg_read(io->arg, s->reg, 4);
	if (!rom && (v & 1)) {
		printf("CIS Space is IO, expecting memory.\n");
		return false;
	}
	uint32_t bits = v & 0x0ffffff0;
	// Picks the lowest set bit: bits of 0x0fff0000 give 64 KB. A register that answers 0 gives 0,
	// which the 4096 floor below catches.
	uint32_t size = bits & (~bits + 1);
	if (size < 4096)
		size = 4096;
	uint32_t start = 0;
	if (!io->window_alloc(io->arg, size, &start, &s->win)) {
		printf("Unable to allocate resource to read CIS.\n");
		s->win = nullptr;
		return false;
	}
	// The register must hold the window's address before decoding is turned on. Bit 0 is the ROM's
	// own enable bit.
	io->cfg_write(io->arg, s->reg, start | (rom ? 1 : 0), 4);
	io->enable(io->arg, 0, true);
	s->limit = size;
	uint32_t base = 0;
	if (rom) {
		uint32_t want = ptr >> 28;
		for (uint32_t image = 0;; image++) {
			// The bound leaves room for the two bytes at base + 0x18, which locate the image's PCI
			// data structure.
			if (base > size - 0x1a || win16(s, base) != 0xaa55) {
				printf("Bad header in rom %d: [%x] %04x\n", image, start + base,
				    base <= size - 2 ? win16(s, base) : 0);
				close_space(s);
				return false;
			}
			if (image == want)
				break;
			uint32_t pcir = base + win16(s, base + 0x18);
			// The last byte used from the structure is at pcir + 0x15.
			if (pcir > size - 0x16) {
				printf("Cannot find CIS in Option ROM\n");
				close_space(s);
				return false;
			}
			uint32_t blocks = win16(s, pcir + 0x10);
			if (blocks == 0) {
				printf("Warning, size of Option ROM image %d is 0 bytes, "
				    "assuming 512 bytes.\n", image);
				blocks = 1;
			}
			// Bit 7 marks the last image. Lengths count 512-byte blocks, and the next image must
			// start inside the window: from base 0 in 64 KB, 127 blocks pass and 128 fail.
			if (s->win[pcir + 0x15] & 0x80 || blocks * 512 >= size - base) {
				printf("Cannot find CIS in Option ROM\n");
				close_space(s);
				return false;
			}
			base += blocks * 512;
		}
	}
	// The card's offset is not checked here; read_tuple compares the sum with the limit.
	s->off = base + off;
	return true;
}

} // namespace

int
cardbus_do_cis(cardbus_cis_io *io, cardbus_cis_info *info)
{
	info->funcid = -1;
	uint32_t ptr = io->cfg_read(io->arg, CARDBUS_CIS_PTR, 4);
	if (ptr == 0) {
		printf("CIS pointer is 0!\n");
		return 0;
	}
	cis_space s{io, 0, nullptr, 0, 0};
	if (!open_space(&s, ptr)) {
		printf("Unable to allocate resources for CIS\n");
		return 0;
	}
	int result = 0;
	tuple t;
	for (bool first = true;; first = false) {
		if (!read_tuple(&s, &t)) {
			// No end tuple inside the space: what was read so far stands.
			printf("CIS runs past its space\n");
			result = EINVAL;
			break;
		}
		if (first && t.code != CISTPL_LINKTARGET) {
			printf("Expecting link target, got 0x%x\n", t.code);
			result = EINVAL;
			break;
		}
		const decoder_row *row = decoders;
		while (row->code != -1 && row->code != t.code)
			row++;
		result = row->fn(&s, info, t, row->name);
		if (result != 0) {
			printf("Parsing failed with %d\n", result);
			break;
		}
		// decode_end returns 0 like a successful decoder, so the walk has to test the code itself
		// to stop.
		if (t.code == CISTPL_END)
			break;
	}
	close_space(&s);
	// EINVAL becomes 0, and what was decoded before the failure stays in info.
	return result < 0 ? result : 0;
}

} // namespace kernel
