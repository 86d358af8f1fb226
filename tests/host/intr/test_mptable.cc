// The MP table parser over synthetic images of the BIOS area.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "machine/intr_machdep.h"
#include "machine/md_shutdown.h"
#include "machine/mptable.h"
#include "machine/host_sched.h"

using namespace kernel;

namespace {

constexpr uint32_t BIOS = 0xf0000;

// A 64 KiB image of the BIOS area with a floating pointer at fps_at and a
// table at table_at holding the given entries.
struct Image {
	std::vector<uint8_t> mem = std::vector<uint8_t>(0x10000);
	// Pointers are looked for on 16-byte boundaries. The pointer itself is 16 bytes long, so the
	// table follows directly at 0xf5a50.
	uint32_t fps_at = 0xf5a40, table_at = 0xf5a50;

	// The window refers to mem without copying it, so the image must outlive any use of it.
	phys_window window() const { return {mem.data(), BIOS, mem.size()}; }
	// Turns a physical address into a place in the image: 0xf5a40 becomes offset 0x5a40. The
	// address must lie inside the image, as nothing is checked here.
	uint8_t *at(uint32_t pa) { return mem.data() + (pa - BIOS); }
	mpfps *fps() { return reinterpret_cast<mpfps *>(at(fps_at)); }
	mpct_header *hdr() { return reinterpret_cast<mpct_header *>(at(table_at)); }

	static uint8_t fix(const void *p, size_t len, uint8_t old)
	{
		uint8_t sum = 0;
		for (size_t i = 0; i < len; i++)
			sum = uint8_t(sum + static_cast<const uint8_t *>(p)[i]);
		// Gives the checksum byte that makes the whole range add up to 0 modulo 256. If the other
		// bytes sum to 0xf0 and the byte itself is 0, the result is 0x10.
		return uint8_t(old - sum);
	}
	// Packs the entries without gaps behind the header. A count of -1 stands for their true
	// number; other values let a test lie about it.
	void build(const std::vector<std::vector<uint8_t>> &entries, int count = -1)
	{
		mpfps *f = fps();
		memcpy(f->signature, "_MP_", 4);
		f->pap = table_at;
		// The length is in units of 16 bytes.
		f->length = 1;
		f->spec_rev = 4;
		mpct_header *h = hdr();
		memcpy(h->signature, "PCMP", 4);
		memcpy(h->oem_id, "OEMOEM  ", 8);
		memcpy(h->product_id, "PRODUCT     ", 12);
		h->spec_rev = 4;
		h->apic_address = 0xfee00000;
		uint8_t *p = reinterpret_cast<uint8_t *>(h + 1);
		for (const auto &e : entries) {
			memcpy(p, e.data(), e.size());
			p += e.size();
		}
		h->base_table_length = uint16_t(p - reinterpret_cast<uint8_t *>(h));
		h->entry_count = uint16_t(count < 0 ? int(entries.size()) : count);
		sum();
	}
	void sum()
	{
		// Each checksum is set to 0 before summing, so that its old value does not enter the
		// result. The table is summed over the length its header claims, so call this after the
		// last change and only while that length stays inside the image.
		fps()->checksum = 0;
		fps()->checksum = fix(fps(), 16, 0);
		hdr()->checksum = 0;
		hdr()->checksum = fix(hdr(), hdr()->base_table_length, 0);
	}
	mptable_error check(const mpct_header **out)
	{
		return mptable_check(window(), fps(), out);
	}
};

// A processor entry takes 20 bytes, the other kinds used here 8. Flags of 3 mean an enabled boot
// processor.
std::vector<uint8_t> cpu(uint8_t id) { std::vector<uint8_t> e(20); e[0] = 0; e[1] = id; e[3] = 3; return e; }
std::vector<uint8_t> bus(uint8_t id, const char *t)
{
	std::vector<uint8_t> e(8);
	e[0] = 1;
	e[1] = id;
	memcpy(&e[2], t, 6);
	return e;
}
// The last four bytes are the address 0xfec00000 in little-endian order.
std::vector<uint8_t> ioapic() { return {2, 2, 0x11, 1, 0, 0, 0xc0, 0xfe}; }
// An interrupt entry with conforming flags that sends the IRQ from bus 0 to the pin of the same
// number on APIC 2.
std::vector<uint8_t> intr(uint8_t irq) { return {3, 0, 0, 0, 0, irq, 2, irq}; }

// A walk callback that records the type byte of each entry it is given, so a test can compare the
// order as well as the number.
void count(const uint8_t *e, void *arg) { static_cast<std::vector<int> *>(arg)->push_back(*e); }

// The entries start at offsets 0, 20, 28, 36 and 44 behind the header; tests that overwrite a type
// byte rely on these.
const std::vector<std::vector<uint8_t>> kTable = {cpu(0), bus(0, "ISA   "), ioapic(), intr(1), intr(3)};

TEST(Mptable, AFloatingPointerInTheBiosAreaLeadsToAGoodTable)
{
	Image im;
	im.build(kTable);
	EXPECT_EQ(mptable_search(im.window(), BIOS, 0x10000), im.fps_at);
	const mpct_header *h;
	ASSERT_EQ(im.check(&h), MPT_OK);
	EXPECT_EQ(h, im.hdr());
	std::vector<int> types;
	EXPECT_EQ(mptable_walk_table(h, count, &types), 5);
	EXPECT_EQ(types, (std::vector<int>{0, 1, 2, 3, 3}));
}

TEST(Mptable, OnlyAlignedPointersWithAGoodChecksumAreFound)
{
	Image im;
	im.build(kTable);
	im.fps()->checksum ^= 1;
	EXPECT_EQ(mptable_search(im.window(), BIOS, 0x10000), 0u);
	Image off;
	off.fps_at = 0xf5a48;	// not on a 16-byte boundary
	off.build(kTable);
	EXPECT_EQ(mptable_search(off.window(), BIOS, 0x10000), 0u);
	// A search range outside the image finds nothing and reads nothing.
	EXPECT_EQ(mptable_search(im.window(), 0x9fc00, 1024), 0u);
	// A pointer claiming more than the window holds is not trusted.
	Image edge;
	edge.fps_at = BIOS + 0xfff0;
	edge.table_at = 0xf5a50;
	edge.build(kTable);
	// The pointer sits in the last 16 bytes of the image. Claiming 32 puts its end 16 bytes past
	// the window, while its first 16 bytes still sum correctly.
	edge.fps()->length = 2;
	edge.sum();
	EXPECT_EQ(mptable_search(edge.window(), BIOS, 0x10000), 0u);
}

TEST(Mptable, BadTablesAreRefused)
{
	struct Case {
		const char *what;
		void (*spoil)(Image &);
		mptable_error err;
	};
	// Most rows repair the checksums after the damage, so that the check named is the one that
	// refuses. The row with length 0xffff must not: summing that many bytes from offset 0x5a50
	// would run past the 64 KiB image.
	const Case cases[] = {
		{"checksum", [](Image &im) { im.hdr()->oem_id[0] ^= 1; }, MPT_BAD_CHECKSUM},
		{"signature", [](Image &im) { memcpy(im.hdr()->signature, "PCMQ", 4); im.sum(); },
			MPT_BAD_SIGNATURE},
		{"unknown entry", [](Image &im) {
			// Offset 20 is the type byte of the bus entry, just behind the processor entry.
			reinterpret_cast<uint8_t *>(im.hdr() + 1)[20] = 7;
			im.sum();
		}, MPT_BAD_ENTRY},
		{"more entries than bytes", [](Image &im) { im.hdr()->entry_count = 9; im.sum(); },
			MPT_TRUNCATED},
		{"length cuts an entry", [](Image &im) {
			// The last interrupt entry keeps only 4 of its 8 bytes.
			im.hdr()->base_table_length = uint16_t(im.hdr()->base_table_length - 4);
			im.sum();
		}, MPT_TRUNCATED},
		{"length shorter than the header", [](Image &im) {
			im.hdr()->base_table_length = 20;
			im.sum();
		}, MPT_TRUNCATED},
		{"table outside memory", [](Image &im) { im.fps()->pap = 0x200000; im.sum(); },
			MPT_NOT_MAPPED},
		{"end outside memory", [](Image &im) { im.hdr()->base_table_length = 0xffff; },
			MPT_END_NOT_MAPPED},
		{"default configuration 1", [](Image &im) { im.fps()->config_type = 1; im.sum(); },
			MPT_BAD_DEFAULT},
	};
	for (const Case &c : cases) {
		Image im;
		im.build(kTable);
		c.spoil(im);
		// Starting from a valid pointer shows that a refusal really writes null instead of leaving
		// the output alone.
		const mpct_header *h = im.hdr();
		EXPECT_EQ(im.check(&h), c.err) << c.what;
		EXPECT_EQ(h, nullptr) << c.what;
	}
}

TEST(Mptable, DefaultConfigurationsFiveAndSixNeedNoTable)
{
	for (uint8_t type : {5, 6}) {
		Image im;
		im.build(kTable);
		im.fps()->config_type = type;
		im.fps()->pap = 0;
		im.sum();
		const mpct_header *h = im.hdr();
		EXPECT_EQ(im.check(&h), MPT_OK);
		// Success does not imply a table: callers have to test the pointer before walking it.
		EXPECT_EQ(h, nullptr);
	}
}

TEST(Mptable, AWalkStopsAtTheTablesEnd)
{
	// Even unchecked, a table whose count overstates its entries is
	// walked only as far as its length.
	Image im;
	im.build(kTable, 40);
	std::vector<int> types;
	EXPECT_EQ(mptable_walk_table(im.hdr(), count, &types), 5);
	im.build(kTable);
	reinterpret_cast<uint8_t *>(im.hdr() + 1)[28] = 9;	// third entry's type
	types.clear();
	// An entry's size follows from its type, so an unknown type leaves no way to find the next
	// entry. The walk ends there and returns the two entries before it.
	EXPECT_EQ(mptable_walk_table(im.hdr(), count, &types), 2);
}

TEST(MptableRouting, BusNamesGiveTheirTypes)
{
	// Names are six characters padded with spaces, and all six count: "PCI  X" is not PCI.
	struct {
		const char *name;
		int type;
	} cases[] = {
		{"ISA   ", ISA}, {"EISA  ", EISA}, {"PCI   ", PCI}, {"MCA   ", MCA},
		{"VME   ", UNKNOWN_BUSTYPE}, {"PCI  X", UNKNOWN_BUSTYPE}, {"      ", UNKNOWN_BUSTYPE},
	};
	for (const auto &c : cases)
		EXPECT_EQ(mptable_bus_type(c.name), c.type) << c.name;
}

// Whatever the name suggests, IRQ 10 alone is level triggered here.
int elcr_all_level(u_int irq) { return irq == 10 ? INTR_TRIGGER_LEVEL : INTR_TRIGGER_EDGE; }

TEST(MptableRouting, ConformingFlagsComeFromTheSourceBus)
{
	// The low two flag bits give the polarity and the next two the trigger: 0 follows the bus, 1
	// is high or edge, 3 is low or level. So 0xd, binary 1101, is high and level, and MCA is
	// accepted there because the bus is not consulted.
	struct {
		uint16_t flags;
		int bus;
		u_int irq;
		bool elcr;
		int polarity, trigger;
	} cases[] = {
		{0x0, ISA, 10, false, INTR_POLARITY_HIGH, INTR_TRIGGER_EDGE},	// no ELCR: edge
		{0x0, ISA, 10, true, INTR_POLARITY_HIGH, INTR_TRIGGER_LEVEL},	// the ELCR's mode
		{0x0, ISA, 4, true, INTR_POLARITY_HIGH, INTR_TRIGGER_EDGE},
		{0x0, EISA, 10, true, INTR_POLARITY_HIGH, INTR_TRIGGER_LEVEL},
		{0x0, PCI, 10, true, INTR_POLARITY_LOW, INTR_TRIGGER_LEVEL},
		// Explicit values win over the bus.
		{0x5, PCI, 3, false, INTR_POLARITY_HIGH, INTR_TRIGGER_EDGE},
		{0xf, ISA, 3, false, INTR_POLARITY_LOW, INTR_TRIGGER_LEVEL},
		{0xd, MCA, 3, false, INTR_POLARITY_HIGH, INTR_TRIGGER_LEVEL},
	};
	for (const auto &c : cases) {
		auto *elcr = c.elcr ? elcr_all_level : nullptr;
		EXPECT_EQ(mptable_entry_polarity(c.flags, c.bus), c.polarity) << c.flags << " " << c.bus;
		EXPECT_EQ(mptable_entry_trigger(c.flags, c.bus, c.irq, elcr), c.trigger)
		    << c.flags << " " << c.bus;
	}
}

TEST(MptableRouting, InvalidFlagsAndUnknownBusesPanic)
{
	host_kernel_init();
	// The value 2 is invalid in either field: 0x2 puts it in the polarity bits, 0x8 in the trigger
	// bits. MCA with flags of 0 fails because that bus has no default to conform to.
	struct {
		uint16_t flags;
		int bus;
	} polarity_cases[] = {{0x2, ISA}, {0x0, MCA}}, trigger_cases[] = {{0x8, ISA}, {0x0, MCA}};
	for (const auto &c : polarity_cases) {
		host_reset_panic();
		EXPECT_THROW(mptable_entry_polarity(c.flags, c.bus), host_panic) << c.flags;
	}
	for (const auto &c : trigger_cases) {
		host_reset_panic();
		EXPECT_THROW(mptable_entry_trigger(c.flags, c.bus, 0, nullptr), host_panic) << c.flags;
	}
	host_reset_panic();
}

std::vector<uint8_t> route(uint8_t bus, uint8_t irq, uint8_t apic, uint8_t pin)
{
	return {3, 0, 0, 0, bus, irq, apic, pin};
}

TEST(MptableRouting, TheLastMatchingEntryRoutesASource)
{
	Image im;
	// PCI bus 1, slot 3: INTA is source IRQ 3 << 2 | 0, INTB 3 << 2 | 1.
	im.build({cpu(0), bus(0, "ISA   "), bus(1, "PCI   "), ioapic(), route(1, 12, 2, 16),
	    route(0, 12, 2, 12), route(1, 13, 2, 17), route(1, 12, 2, 19),
	    {4, 3, 0, 0, 1, 14, 0xff, 0}});
	const mpct_header *h;
	ASSERT_EQ(im.check(&h), MPT_OK);
	// Bus and IRQ form the key together: IRQ 12 leads to pin 19 from bus 1 but to pin 12 from bus
	// 0, and bus 2 has no entries.
	struct {
		int bus, irq, pin;	// -1: no entry
	} cases[] = {
		{1, 12, 19},	// a later entry replaces the earlier one
		{1, 13, 17},
		{0, 12, 12},
		{1, 14, -1},	// only a local-interrupt entry has it
		{1, 15, -1},
		{2, 12, -1},
	};
	for (const auto &c : cases) {
		const int_entry_ptr *e = mptable_find_int_entry(h, c.bus, c.irq);
		if (c.pin < 0) {
			EXPECT_EQ(e, nullptr) << c.bus << ":" << c.irq;
			// Without an entry, e is null and the checks below would dereference it.
			continue;
		}
		ASSERT_NE(e, nullptr) << c.bus << ":" << c.irq;
		EXPECT_EQ(e->dst_apic_id, 2);
		EXPECT_EQ(e->dst_apic_int, c.pin);
	}
}

} // namespace
