// Finding and checking the MP configuration table in an image of low
// memory.

#include "sys/systm.h"
#include "machine/intr_machdep.h"
#include "machine/mptable.h"

namespace kernel {

// Finds the MP table through a phys_window, checks it, and answers questions about its entries.
// mptable_search yields the address of a floating structure, mptable_check follows that structure
// to the table and tests its bounds, checksum and chain of entries, and mptable_walk_table hands
// the entries to a callback one by one. Both the check and the walk step by the sizes below,
// indexed by an entry's first byte. The polarity and trigger helpers turn an entry's flags into
// interrupt settings and use the source bus's rule when the flags say to conform.
const mpct_entry_type basetable_entry_types[5] = {
	{"Processor", 20}, {"Bus", 8}, {"I/O APIC", 8}, {"I/O INT", 8}, {"Local INT", 8},
};

namespace {

constexpr uint32_t ONE_MB = 0x100000;

} // namespace

bool
mptable_checksum_ok(const void *p, size_t len)
{
	auto *b = static_cast<const uint8_t *>(p);
	// The sum wraps at 256: bytes 0xF0, 0x0F and 0x01 add up to 0x100, which leaves 0 and passes.
	// A zero length passes too, so callers test the length first.
	uint8_t sum = 0;
	for (size_t i = 0; i < len; i++)
		sum = uint8_t(sum + b[i]);
	return sum == 0;
}

// Returns the physical address of the first valid structure, or 0 if there is none.
uint32_t
mptable_search(const phys_window &w, uint32_t start, uint32_t len)
{
	for (uint32_t off = 0; off + sizeof(mpfps) <= len; off += 16) {
		auto *fps = static_cast<const mpfps *>(w.at(start + off, sizeof(mpfps)));
		if (fps == nullptr)
			continue;
		if (memcmp(fps->signature, "_MP_", 4) != 0)
			continue;
		// The length counts units of 16 bytes, so 1 means 16. A length of 0 fails the size test
		// below and never reaches the checksum.
		size_t flen = size_t(fps->length) * 16;
		if (flen < sizeof(mpfps) || w.at(start + off, flen) == nullptr ||
		    !mptable_checksum_ok(fps, flen))
			continue;
		return start + off;
	}
	return 0;
}

mptable_error
mptable_check(const phys_window &w, const mpfps *fps, const mpct_header **out)
{
	*out = nullptr;
	// A nonzero type selects a default configuration that has no table: MPT_OK then comes with
	// *out still null, and callers must allow for that.
	if (fps->config_type != 0)
		return fps->config_type == 5 || fps->config_type == 6 ? MPT_OK : MPT_BAD_DEFAULT;
	uint32_t pa = fps->pap;
	auto *hdr = static_cast<const mpct_header *>(w.at(pa, sizeof(mpct_header)));
	if (pa >= ONE_MB || hdr == nullptr)
		return MPT_NOT_MAPPED;
	uint32_t len = hdr->base_table_length;
	if (pa + len >= ONE_MB || w.at(pa, len) == nullptr)
		return MPT_END_NOT_MAPPED;
	if (memcmp(hdr->signature, "PCMP", 4) != 0)
		return MPT_BAD_SIGNATURE;
	// Without this test a short length would put end before p, and the unsigned end - p below
	// would wrap to a huge value.
	if (len < sizeof(mpct_header))
		return MPT_TRUNCATED;
	if (!mptable_checksum_ok(hdr, len))
		return MPT_BAD_CHECKSUM;
	auto *p = reinterpret_cast<const uint8_t *>(hdr + 1);
	const uint8_t *end = reinterpret_cast<const uint8_t *>(hdr) + len;
	for (int i = 0; i < hdr->entry_count; i++) {
		if (p >= end)
			return MPT_TRUNCATED;
		// The type byte must be in range before it indexes the size table.
		if (*p >= nitems(basetable_entry_types))
			return MPT_BAD_ENTRY;
		if (size_t(end - p) < basetable_entry_types[*p].length)
			return MPT_TRUNCATED;
		p += basetable_entry_types[*p].length;
	}
	*out = hdr;
	return MPT_OK;
}

// Returns the number of entries visited. An unknown type or a cut-off entry ends the walk early,
// so the count can be below entry_count.
int
mptable_walk_table(const mpct_header *mpct, void (*fn)(const uint8_t *, void *), void *arg)
{
	auto *p = reinterpret_cast<const uint8_t *>(mpct + 1);
	const uint8_t *end = reinterpret_cast<const uint8_t *>(mpct) + mpct->base_table_length;
	int n = 0;
	for (int i = 0; i < mpct->entry_count && p < end; i++) {
		if (*p >= nitems(basetable_entry_types) ||
		    size_t(end - p) < basetable_entry_types[*p].length)
			break;
		fn(p, arg);
		n++;
		p += basetable_entry_types[*p].length;
	}
	return n;
}

} // namespace kernel

namespace kernel {

const mptable_bus_type_row bus_type_table[18] = {
	{"CBUS  ", UNKNOWN_BUSTYPE}, {"CBUSII", UNKNOWN_BUSTYPE}, {"EISA  ", EISA},
	{"FUTURE", UNKNOWN_BUSTYPE}, {"INTERN", UNKNOWN_BUSTYPE}, {"ISA   ", ISA},
	{"MBI   ", UNKNOWN_BUSTYPE}, {"MBII  ", UNKNOWN_BUSTYPE}, {"MCA   ", MCA},
	{"MPI   ", UNKNOWN_BUSTYPE}, {"MPSA  ", UNKNOWN_BUSTYPE}, {"NUBUS ", UNKNOWN_BUSTYPE},
	{"PCI   ", PCI}, {"PCMCIA", UNKNOWN_BUSTYPE}, {"TC    ", UNKNOWN_BUSTYPE},
	{"VL    ", UNKNOWN_BUSTYPE}, {"VME   ", UNKNOWN_BUSTYPE}, {"XPRESS", UNKNOWN_BUSTYPE},
};

int
mptable_bus_type(const char *name)
{
	// Names are six bytes padded with spaces and compared without a terminator, so name must have
	// six readable bytes.
	for (const auto &row : bus_type_table)
		if (memcmp(row.name, name, 6) == 0)
			return row.type;
	return UNKNOWN_BUSTYPE;
}

int
mptable_entry_polarity(uint16_t flags, int bus_type)
{
	switch (flags & INTENTRY_FLAGS_POLARITY) {
	case INTENTRY_FLAGS_POLARITY_ACTIVEHI:
		return INTR_POLARITY_HIGH;
	case INTENTRY_FLAGS_POLARITY_ACTIVELO:
		return INTR_POLARITY_LOW;
	case INTENTRY_FLAGS_POLARITY_CONFORM:
		switch (bus_type) {
		case ISA:
		case EISA:
			return INTR_POLARITY_HIGH;
		case PCI:
			return INTR_POLARITY_LOW;
		default:
			panic("%s: unknown bus type %d", "conforming_polarity", bus_type);
		}
	default:
		panic("Bogus interrupt flags");
	}
}

int
mptable_entry_trigger(uint16_t flags, int bus_type, u_int src_irq,
    int (*elcr_trigger)(u_int irq))
{
	switch (flags & INTENTRY_FLAGS_TRIGGER) {
	case INTENTRY_FLAGS_TRIGGER_EDGE:
		return INTR_TRIGGER_EDGE;
	case INTENTRY_FLAGS_TRIGGER_LEVEL:
		return INTR_TRIGGER_LEVEL;
	case INTENTRY_FLAGS_TRIGGER_CONFORM:
		switch (bus_type) {
		case ISA:
		case EISA:
			// With no callback to ask for the line's setting, ISA and EISA lines count as edge
			// triggered.
			if (elcr_trigger == nullptr)
				return INTR_TRIGGER_EDGE;
			return elcr_trigger(src_irq);
		case PCI:
			return INTR_TRIGGER_LEVEL;
		default:
			panic("%s: unknown bus type %d", "conforming_trigger", bus_type);
		}
	default:
		panic("Bogus interrupt flags");
	}
}

namespace {

struct find_args {
	int bus, irq;
	const int_entry_ptr *found;
};

void
find_int_entry(const uint8_t *e, void *arg)
{
	auto *a = static_cast<find_args *>(arg);
	if (*e != MPCT_ENTRY_INT)
		return;
	auto *ie = reinterpret_cast<const int_entry_ptr *>(e);
	// The walk goes on after a match, so the last of several matching entries wins.
	if (ie->src_bus_id == a->bus && ie->src_bus_irq == a->irq)
		a->found = ie;
}

} // namespace

// The result points into the table itself, and is null when no entry matches.
const int_entry_ptr *
mptable_find_int_entry(const mpct_header *mpct, int src_bus, int src_irq)
{
	find_args a{src_bus, src_irq, nullptr};
	(void)mptable_walk_table(mpct, find_int_entry, &a);
	return a.found;
}

} // namespace kernel
