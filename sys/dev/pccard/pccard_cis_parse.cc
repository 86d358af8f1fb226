// Decoding a 16-bit card's tuples into the card record: its identity,
// its functions and their configuration-table entries. Every field comes
// from the card; sizes are checked against the tuple before use, and
// loops over continuation bytes end with the tuple.

#include "dev/pccard/pccardvar.h"
#include "sys/bus.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_DEVBUF);

namespace {

// The arguments are evaluated only while debugging is on, so they must not have side effects the
// parser needs.
#define DPRINTF(...)                                                          \
	do {                                                                  \
		if (pccard_cis_debug)                                         \
			printf(__VA_ARGS__);                                  \
	} while (0)

// A bit of a configuration entry's byte and the entry flag it stands for.
struct cfe_flag_bit {
	uint8_t bit;
	uint32_t flag;
};

// The entry's flags of one byte: each listed flag cleared, then set where
// its bit is.
template <size_t N>
void
take_flags(pccard_config_entry *cfe, uint8_t reg, const cfe_flag_bit (&bits)[N])
{
	// Clearing first drops what was copied from the default entry. With IO8 at 0x20 and IO16 at
	// 0x40, a byte of 0x20 leaves IO8 set and IO16 clear, whatever the default had.
	for (const cfe_flag_bit &b : bits)
		cfe->flags &= ~b.flag;
	for (const cfe_flag_bit &b : bits)
		if (reg & b.bit)
			cfe->flags |= b.flag;
}

// What the tuple callback remembers between calls. It lives on the stack of pccard_read_cis for
// one walk; the functions and entries it points to belong to the card's lists.
struct cis_state {
	int count;			// functions made so far
	int gotmfc;			// 0 none, 1 link seen, 2 functions reset
	pccard_config_entry temp_cfe;	// scratch entry
	// Null until a CISTPL_CONFIG is accepted; then it points at temp_cfe or at an entry in the
	// function's list.
	pccard_config_entry *default_cfe;
	pccard_card *card;
	pccard_function *pf;
};

// Number -1 matches no table index (0 to 63), so the first entry after a CISTPL_CONFIG is always a
// newly allocated one.
const pccard_config_entry initial_cfe = [] {
	pccard_config_entry e{};
	e.number = -1;
	e.flags = PCCARD_CFE_RDYBSY_ACTIVE | PCCARD_CFE_WP_ACTIVE | PCCARD_CFE_BVD_ACTIVE;
	e.iftype = PCCARD_IFTYPE_MEMORY;
	return e;
}();

// Numbers the function from the running count and links it into the card's list, which owns it
// until pccard_free_functions. M_NOWAIT can fail, so callers must handle null.
pccard_function *
new_function(cis_state *st, int type)
{
	auto *pf = static_cast<pccard_function *>(
	    malloc(sizeof(pccard_function), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (pf == nullptr)
		return nullptr;
	pf->number = st->count++;
	pf->function = type;
	pf->last_config_index = -1;
	pf->cfe_head.init();
	st->card->pf_head.insert_tail(pf);
	return pf;
}

void
print_device(const pccard_tuple *t)
{
	if (!pccard_cis_debug)
		return;
	static const char *const types[16] = {"null", "rom", "otprom", "eprom", "eeprom",
	    "flash", "sram", "dram", "reserved", "reserved", "reserved", "reserved",
	    "reserved", "funcspec", "extend", "reserved"};
	static const char *const speeds[8] = {"null", "250ns", "200ns", "150ns", "100ns",
	    "reserved", "reserved", "ext"};
	// The high four bits pick the type and the low three the speed, so no byte can index past the
	// tables: 0x53 prints flash and 150ns.
	uint8_t b = pccard_tuple_read_1(t, 0);
	printf("CISTPL_DEVICE%s type=%s speed=%s\n", t->code == CISTPL_DEVICE ? "" : "_A",
	    types[b >> 4], speeds[b & 7]);
}

void
parse_vers_1(const pccard_tuple *t, pccard_card *card)
{
	DPRINTF("CISTPL_VERS_1\n");
	if (t->length < 6) {
		DPRINTF("CISTPL_VERS_1 too short %d\n", t->length);
		return;
	}
	card->cis1_major = pccard_tuple_read_1(t, 0);
	card->cis1_minor = pccard_tuple_read_1(t, 1);
	memset(card->cis1_info_buf, 0, sizeof(card->cis1_info_buf));
	// These pointers lead into the card's own buffer, so a record copied by value would still
	// point into the old one.
	for (char *&s : card->cis1_info)
		s = nullptr;
	// The strings may run past the tuple; the copy ends at 0xff, the
	// fourth string's end or 252 bytes, so the buffer stays terminated.
	int ch = 0, start = 0, i = 0;
	// A string is recorded when its terminating zero is reached: "AB", 0, "C", 0, 0xff sets the
	// first pointer to offset 0 and the second to offset 3, and the others stay null. Reads beyond
	// the window give 0xff, which also ends the loop.
	for (uint32_t idx = 2; i < 252; idx++) {
		uint8_t b = pccard_tuple_read_1(t, idx);
		if (b == 0xff)
			break;
		card->cis1_info_buf[i] = char(b);
		if (b == 0) {
			card->cis1_info[ch++] = &card->cis1_info_buf[start];
			start = i + 1;
			if (ch == 4)
				break;
		}
		i++;
	}
}

void
parse_funce(const pccard_tuple *t, cis_state *st)
{
	DPRINTF("CISTPL_FUNCE\n");
	if (st->pf == nullptr || st->pf->function <= 0) {
		DPRINTF("CISTPL_FUNCE is not followed by valid CISTPL_FUNCID\n");
		return;
	}
	if (t->length < 2)
		return;
	uint8_t type = pccard_tuple_read_1(t, 0);
	if (st->pf->function == PCCARD_FUNCTION_FIXED_DISK && type == 1) {
		st->pf->disk_interface = pccard_tuple_read_1(t, 1);
	} else if (st->pf->function == PCCARD_FUNCTION_NETWORK && type == 4) {
		// A node ID longer than the record's is not one we can keep.
		uint8_t n = pccard_tuple_read_1(t, 1);
		// Both the record and the tuple must have room: 6 ID bytes need a tuple of at least 8.
		// Otherwise the field keeps the zeros it was allocated with.
		if (n <= sizeof(st->pf->lan_nid) && n + 2 <= t->length)
			for (int i = 0; i < n; i++)
				st->pf->lan_nid[i] = pccard_tuple_read_1(t, uint32_t(2 + i));
	}
}

void
parse_config(const pccard_tuple *t, cis_state *st)
{
	DPRINTF("CISTPL_CONFIG\n");
	if (t->length < 3) {
		DPRINTF("CISTPL_CONFIG too short %d\n", t->length);
		return;
	}
	// One byte packs three field sizes. For 0x0d the base takes 2 bytes, the mask 4 and the last
	// field 0, so the tuple needs at least 8 bytes; the base is read at offset 2 and the mask at
	// 4.
	uint8_t sz = pccard_tuple_read_1(t, 0);
	int rasz = (sz & 0x03) + 1;
	int rmsz = ((sz >> 2) & 0x0f) + 1;
	int rfsz = (sz >> 6) & 0x03;
	// The size byte and the last index come before the fields.
	if (t->length < 2 + rasz + rmsz + rfsz) {
		DPRINTF("CISTPL_CONFIG (%d,%d,%d) too short %d\n", rasz, rmsz, rfsz, t->length);
		return;
	}
	// A configuration may come before any CISTPL_FUNCID. The function made here has no type yet;
	// on a card without a multi-function link a later CISTPL_FUNCID fills it in.
	if (st->pf == nullptr) {
		st->pf = new_function(st, PCCARD_FUNCTION_UNSPEC);
		if (st->pf == nullptr)
			return;
	}
	st->pf->last_config_index = pccard_tuple_read_1(t, 1);
	st->pf->ccr_base = pccard_tuple_read_n(t, rasz, 2);
	// The mask may be up to 16 bytes long, but pccard_tuple_read_n stops at 4, so its low 32 bits
	// are kept.
	st->pf->ccr_mask = pccard_tuple_read_n(t, rmsz, uint32_t(2 + rasz));
	// Starting again from the initial entry keeps one function's defaults from reaching the next
	// function's table.
	st->temp_cfe = initial_cfe;
	st->default_cfe = &st->temp_cfe;
}

// Skips continuation bytes (bit 7 set) up to and including the first
// without it, never past the tuple.
void
skip_extensions(const pccard_tuple *t, uint32_t *idx)
{
	// At least one byte is consumed: 0x81, 0x85, 0x05 moves idx by 3, and a lone 0x05 by 1.
	uint8_t b;
	do
		b = pccard_tuple_read_1(t, (*idx)++);
	while ((b & 0x80) != 0 && *idx < t->length);
}

// Indexed by the two-bit size codes of the I/O ranges; code 3 means 4 bytes, not 3.
constexpr int field_size[4] = {0, 1, 2, 4};

// An entry starts as a copy of the current default, and the groups present in the tuple overwrite
// it. The groups have a fixed order and no offsets, so idx must pass over each one, even those
// whose values are not kept. A tuple that ends early leaves the entry listed with what was read so
// far.
void
parse_cftable_entry(const pccard_tuple *t, cis_state *st)
{
	if (st->pf == nullptr || st->default_cfe == nullptr)
		return;
	pccard_card *card = st->card;
	uint32_t idx = 0;
	// For 0xc1 the index is 1, the entry becomes the new default, and an interface byte follows.
	uint8_t reg = pccard_tuple_read_1(t, idx++);
	int num = reg & 0x3f;
	bool def = (reg & 0x40) != 0;
	bool intface = (reg & 0x80) != 0;

	pccard_config_entry *cfe;
	if (num != st->default_cfe->number) {
		cfe = static_cast<pccard_config_entry *>(
		    malloc(sizeof(pccard_config_entry), M_DEVBUF, M_NOWAIT));
		if (cfe == nullptr) {
			printf("no memory for config entry\n");
			return;
		}
		*cfe = *st->default_cfe;
		// Linked before the rest is decoded, so the early returns below do not lose the
		// allocation.
		st->pf->cfe_head.insert_tail(cfe);
		cfe->number = num;
		if (def)
			st->default_cfe = cfe;
	} else {
		cfe = st->default_cfe;
		if (!def) {
			if (st->default_cfe != &st->temp_cfe) {
				// The entry has the default's number but is not itself a default. The old values
				// move to the scratch entry, so the changes made to cfe below do not leak into
				// later entries.
				st->temp_cfe = *st->default_cfe;
				st->default_cfe = &st->temp_cfe;
			}
		}
	}

	if (intface) {
		reg = pccard_tuple_read_1(t, idx++);
		take_flags(cfe, reg, {{0x80, PCCARD_CFE_MWAIT_REQUIRED}, {0x40, PCCARD_CFE_RDYBSY_ACTIVE},
		    {0x20, PCCARD_CFE_WP_ACTIVE}, {0x10, PCCARD_CFE_BVD_ACTIVE}});
		cfe->iftype = reg & 0x0f;
	}

	uint8_t feat = pccard_tuple_read_1(t, idx++);
	// Up to three power groups, walked only to move idx. Each of bits 0 to 6 set in the selector
	// stands for one value with its continuation bytes, so 0x05 skips two values.
	for (int p = 0; p < (feat & 0x03); p++) {
		uint8_t sel = pccard_tuple_read_1(t, idx++);
		for (int bit = 0; bit < 7; bit++)
			if (sel & (1 << bit))
				skip_extensions(t, &idx);
	}
	if (feat & 0x04) {
		// A field with all its bits set has no byte of its own: 0xfc skips one byte, for the low
		// two bits only.
		uint8_t timing = pccard_tuple_read_1(t, idx++);
		if ((timing & 0xe0) != 0xe0)
			idx++;
		if ((timing & 0x1c) != 0x1c)
			idx++;
		if ((timing & 0x03) != 0x03)
			idx++;
	}
	if (feat & 0x08) {
		if (idx >= t->length) {
			DPRINTF("ran out of space before TCPE_IO\n");
			return;
		}
		reg = pccard_tuple_read_1(t, idx++);
		take_flags(cfe, reg, {{0x20, PCCARD_CFE_IO8}, {0x40, PCCARD_CFE_IO16}});
		cfe->iomask = reg & 0x1f;
		if (reg & 0x80) {
			// For 0x60 there is one range with a 2-byte address and a 1-byte length; the bytes f8
			// 03 07 then give start 0x3f8 and length 8, as the card stores the length less one.
			uint8_t range = pccard_tuple_read_1(t, idx++);
			int n = (range & 0x0f) + 1;
			// Tested before num_iospace is set, so the count never exceeds the array.
			if (n > PCCARD_CFE_MAX_IOSPACE) {
				printf("too many io spaces %d\n", n);
				card->error++;
				return;
			}
			int asz = field_size[(range >> 4) & 3];
			int lsz = field_size[(range >> 6) & 3];
			cfe->num_iospace = n;
			for (int i = 0; i < n; i++) {
				cfe->iospace[i].start = pccard_tuple_read_n(t, asz, idx);
				idx += uint32_t(asz);
				cfe->iospace[i].length = pccard_tuple_read_n(t, lsz, idx) + 1ul;
				idx += uint32_t(lsz);
			}
		} else {
			// Without a range byte the entry takes one window at 0, sized by the address lines: an
			// iomask of 5 gives 32 bytes.
			cfe->num_iospace = 1;
			cfe->iospace[0].start = 0;
			cfe->iospace[0].length = 1ul << cfe->iomask;
		}
	}
	if (feat & 0x10) {
		if (idx >= t->length) {
			DPRINTF("ran out of space before TCPE_IR\n");
			return;
		}
		reg = pccard_tuple_read_1(t, idx++);
		take_flags(cfe, reg, {{0x80, PCCARD_CFE_IRQSHARE}, {0x40, PCCARD_CFE_IRQPULSE},
		    {0x20, PCCARD_CFE_IRQLEVEL}});
		// Bit 4 announces a two-byte mask of lines; otherwise the low four bits name a single
		// line, so 0x23 gives the mask 0x8.
		if (reg & 0x10) {
			cfe->irqmask = pccard_tuple_read_2(t, idx);
			idx += 2;
		} else {
			cfe->irqmask = 1 << (reg & 0x0f);
		}
	}
	int form = (feat >> 5) & 3;
	// An absent memory group means no windows, even if the default had some; an absent I/O or
	// interrupt group keeps the default's values.
	if (form == 0) {
		cfe->num_memspace = 0;
	} else {
		if (idx >= t->length) {
			DPRINTF("ran out of space before TCPE_MS\n");
			return;
		}
		if (form == 1 || form == 2) {
			cfe->num_memspace = 1;
			// Lengths and addresses count units of 256 bytes: 10 00 reads as 0x10 and becomes
			// 4096. The short form with a length alone places the window at 0.
			cfe->memspace[0].length = pccard_tuple_read_2(t, idx) * 256ul;
			idx += 2;
			cfe->memspace[0].cardaddr = 0;
			if (form == 2) {
				cfe->memspace[0].cardaddr = pccard_tuple_read_2(t, idx) * 256ul;
				idx += 2;
			}
			cfe->memspace[0].hostaddr = cfe->memspace[0].cardaddr;
		} else {
			reg = pccard_tuple_read_1(t, idx++);
			int n = (reg & 0x07) + 1;
			if (n > PCCARD_CFE_MAX_MEMSPACE) {
				printf("too many mem spaces %d\n", n);
				card->error++;
				return;
			}
			// These codes are plain byte counts from 0 to 3, unlike those in field_size. For 0x30
			// there is one window with a 2-byte length, a 1-byte card address and no host address,
			// which then reads as 0.
			int lsz = (reg >> 3) & 3;
			int casz = (reg >> 5) & 3;
			int hasz = (reg & 0x80) ? casz : 0;
			// With no length bytes each window's length is 0 and is counted again below: two
			// windows make three errors.
			if (lsz == 0) {
				printf("cfe memspace lengthsize == 0\n");
				card->error++;
			}
			cfe->num_memspace = n;
			for (int i = 0; i < n; i++) {
				cfe->memspace[i].length = uint32_t(pccard_tuple_read_n(t, lsz, idx) * 256u);
				idx += uint32_t(lsz);
				cfe->memspace[i].cardaddr =
				    uint32_t(pccard_tuple_read_n(t, casz, idx) * 256u);
				idx += uint32_t(casz);
				cfe->memspace[i].hostaddr =
				    uint32_t(pccard_tuple_read_n(t, hasz, idx) * 256u);
				idx += uint32_t(hasz);
				if (cfe->memspace[i].length == 0) {
					printf("cfe->memspace[%d].length == 0\n", i);
					card->error++;
				}
			}
		}
	}
	if (feat & 0x80) {
		if (idx >= t->length) {
			DPRINTF("ran out of space before TCPE_MI\n");
		} else {
			reg = pccard_tuple_read_1(t, idx++);
			take_flags(cfe, reg, {{0x20, PCCARD_CFE_POWERDOWN}, {0x10, PCCARD_CFE_READONLY},
			    {0x08, PCCARD_CFE_AUDIO}});
			cfe->maxtwins = reg & 0x07;
			if ((reg & 0x80) && idx < t->length)
				skip_extensions(t, &idx);
		}
	}
	DPRINTF("CISTPL_CFTABLE_ENTRY\n");
}

// Called by pccard_scan_cis for the tuples of the walk. It returns 0 in every case, so a tuple it
// cannot use does not stop the walk.
int
pccard_parse_cis_tuple(const pccard_tuple *t, void *arg)
{
	auto *st = static_cast<cis_state *>(arg);
	switch (t->code) {
	case CISTPL_END:
		// The tuples before a multi-function link describe no function.
		if (st->gotmfc == 1) {
			// pf and default_cfe may point into what is freed here, so both are cleared. State 2
			// keeps later chain ends from freeing the real functions, and numbering starts again
			// at 0.
			pccard_free_functions(st->card);
			st->count = 0;
			st->pf = nullptr;
			st->default_cfe = nullptr;
			st->gotmfc = 2;
		}
		break;
	case CISTPL_LONGLINK_MFC:
		st->gotmfc = 1;
		break;
	case CISTPL_DEVICE:
	case CISTPL_DEVICE_A:
		print_device(t);
		break;
	case CISTPL_VERS_1:
		parse_vers_1(t, st->card);
		break;
	case CISTPL_MANFID:
		DPRINTF("CISTPL_MANFID\n");
		if (t->length < 4) {
			DPRINTF("CISTPL_MANFID too short %d\n", t->length);
			break;
		}
		st->card->manufacturer = pccard_tuple_read_2(t, 0);
		st->card->product = pccard_tuple_read_2(t, 2);
		if (t->length == 5)
			st->card->prodext = pccard_tuple_read_1(t, 4);
		break;
	case CISTPL_FUNCID:
		DPRINTF("CISTPL_FUNCID\n");
		if (t->length < 1) {
			DPRINTF("CISTPL_FUNCID too short %d\n", t->length);
			break;
		}
		// After a multi-function link each CISTPL_FUNCID begins a new function; otherwise a
		// repeated one just changes the type of the function already there.
		if (st->pf == nullptr || st->gotmfc == 2) {
			pccard_function *pf = new_function(st, 0);
			if (pf == nullptr)
				break;
			st->pf = pf;
		}
		st->pf->function = pccard_tuple_read_1(t, 0);
		break;
	case CISTPL_FUNCE:
		parse_funce(t, st);
		break;
	case CISTPL_CONFIG:
		parse_config(t, st);
		break;
	case CISTPL_CFTABLE_ENTRY:
		parse_cftable_entry(t, st);
		break;
	default:
		DPRINTF("unhandled CISTPL %x\n", t->code);
		break;
	}
	return 0;
}

} // namespace

// Entries are freed before the function that lists them. The list ends up empty, so a second call
// does nothing.
void
pccard_free_functions(pccard_card *card)
{
	while (pccard_function *pf = card->pf_head.first()) {
		while (pccard_config_entry *cfe = pf->cfe_head.first()) {
			pf->cfe_head.remove(cfe);
			free(cfe, M_DEVBUF);
		}
		card->pf_head.remove(pf);
		free(pf, M_DEVBUF);
	}
}

void
pccard_read_cis(pccard_cis_io *io, pccard_card *card)
{
	card->cis1_major = card->cis1_minor = -1;
	memset(card->cis1_info_buf, 0, sizeof(card->cis1_info_buf));
	for (char *&s : card->cis1_info)
		s = nullptr;
	card->manufacturer = card->product = -1;
	card->prodext = 0;
	card->error = 0;
	// This forgets any functions already listed without freeing them, so a record used before must
	// go through pccard_free_functions first.
	card->pf_head.init();

	cis_state st{};
	st.card = card;
	// The callback never stops the walk, so -1, for a window that could not be mapped, is the one
	// failure to look for.
	if (pccard_scan_cis(io, pccard_parse_cis_tuple, &st) == -1)
		card->error++;
}

} // namespace kernel
