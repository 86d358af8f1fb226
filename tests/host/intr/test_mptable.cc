// The MP table parser over synthetic images of the BIOS area.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "machine/mptable.h"

using namespace kernel;

namespace {

constexpr uint32_t BIOS = 0xf0000;

// A 64 KiB image of the BIOS area with a floating pointer at fps_at and a
// table at table_at holding the given entries.
struct Image {
	std::vector<uint8_t> mem = std::vector<uint8_t>(0x10000);
	uint32_t fps_at = 0xf5a40, table_at = 0xf5a50;

	phys_window window() const { return {mem.data(), BIOS, mem.size()}; }
	uint8_t *at(uint32_t pa) { return mem.data() + (pa - BIOS); }
	mpfps *fps() { return reinterpret_cast<mpfps *>(at(fps_at)); }
	mpct_header *hdr() { return reinterpret_cast<mpct_header *>(at(table_at)); }

	static uint8_t fix(const void *p, size_t len, uint8_t old)
	{
		uint8_t sum = 0;
		for (size_t i = 0; i < len; i++)
			sum = uint8_t(sum + static_cast<const uint8_t *>(p)[i]);
		return uint8_t(old - sum);
	}
	void build(const std::vector<std::vector<uint8_t>> &entries, int count = -1)
	{
		mpfps *f = fps();
		memcpy(f->signature, "_MP_", 4);
		f->pap = table_at;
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

std::vector<uint8_t> cpu(uint8_t id) { std::vector<uint8_t> e(20); e[0] = 0; e[1] = id; e[3] = 3; return e; }
std::vector<uint8_t> bus(uint8_t id, const char *t)
{
	std::vector<uint8_t> e(8);
	e[0] = 1;
	e[1] = id;
	memcpy(&e[2], t, 6);
	return e;
}
std::vector<uint8_t> ioapic() { return {2, 2, 0x11, 1, 0, 0, 0xc0, 0xfe}; }
std::vector<uint8_t> intr(uint8_t irq) { return {3, 0, 0, 0, 0, irq, 2, irq}; }

void count(const uint8_t *e, void *arg) { static_cast<std::vector<int> *>(arg)->push_back(*e); }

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
	const Case cases[] = {
		{"checksum", [](Image &im) { im.hdr()->oem_id[0] ^= 1; }, MPT_BAD_CHECKSUM},
		{"signature", [](Image &im) { memcpy(im.hdr()->signature, "PCMQ", 4); im.sum(); },
			MPT_BAD_SIGNATURE},
		{"unknown entry", [](Image &im) {
			reinterpret_cast<uint8_t *>(im.hdr() + 1)[20] = 7;
			im.sum();
		}, MPT_BAD_ENTRY},
		{"more entries than bytes", [](Image &im) { im.hdr()->entry_count = 9; im.sum(); },
			MPT_TRUNCATED},
		{"length cuts an entry", [](Image &im) {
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
	EXPECT_EQ(mptable_walk_table(im.hdr(), count, &types), 2);
}

} // namespace
