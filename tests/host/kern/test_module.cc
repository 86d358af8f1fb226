// Walks of the loader's preload metadata.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "sys/linker.h"

using namespace kernel;

namespace {

// Builds a metadata block the way the loader lays it out.
struct Block {
	// Records lie end to end as a type word, a length in bytes, then the data padded to a whole
	// word. Storing words rather than bytes keeps each record on a 4-byte boundary.
	std::vector<uint32_t> words;
	void put(uint32_t type, const void *data, uint32_t len)
	{
		words.push_back(type);
		words.push_back(len);
		size_t at = words.size();
		// The length word keeps the exact byte count while the space is rounded up: 20 bytes take
		// 5 words, 11 bytes take 3. The resize fills the padding with zeros.
		words.resize(at + (len + 3) / 4);
		// The end record has no data: its pointer is null and at equals the vector's size, so
		// there is no element to copy to.
		if (len != 0)
			std::memcpy(&words[at], data, len);
	}
	// The length counts the terminating null, which a name needs inside its record to be accepted.
	void str(uint32_t type, const char *s) { put(type, s, std::strlen(s) + 1); }
	void word(uint32_t type, uint32_t v) { put(type, &v, 4); }
	// Call once, after the last record, since each call appends another end record. The pointer
	// goes into words, so a later put may leave it dangling when the vector grows.
	caddr_t start()
	{
		put(MODINFO_END, nullptr, 0);
		return reinterpret_cast<caddr_t>(words.data());
	}
};

uint32_t
word_at(caddr_t p)
{
	uint32_t v;
	std::memcpy(&v, p, 4);
	return v;
}

} // namespace

TEST(Preload, SearchesAndRelocation)
{
	Block b;
	b.str(MODINFO_NAME, "/boot/kernel/kernel");
	b.str(MODINFO_TYPE, "elf kernel");
	b.word(MODINFO_ADDR, 0x400000);
	b.word(MODINFO_SIZE, 0x212000);
	b.word(MODINFO_METADATA | MODINFOMD_SSYM, 0x612000);
	b.word(MODINFO_METADATA | MODINFOMD_ESYM, 0x618000);
	b.str(MODINFO_NAME, "/boot/mfsroot");
	b.str(MODINFO_TYPE, "md_image");
	b.word(MODINFO_ADDR, 0x619000);
	b.word(MODINFO_SIZE, 100);
	preload_metadata = b.start();

	caddr_t k = preload_search_by_name("/boot/kernel/kernel");
	ASSERT_NE(k, nullptr);
	EXPECT_EQ(preload_search_by_type("elf kernel"), k);
	caddr_t md = preload_search_by_type("md_image");
	ASSERT_NE(md, nullptr);
	// The search returns the start of the name record; 8 bytes of type and length come before the
	// string.
	EXPECT_STREQ(md + 8, "/boot/mfsroot");
	EXPECT_EQ(preload_search_next_name(nullptr), k);
	EXPECT_EQ(preload_search_next_name(k), md);
	EXPECT_EQ(preload_search_next_name(md), nullptr);
	EXPECT_EQ(preload_search_by_name("absent"), nullptr);

	// Info lookups stay inside one file's records.
	EXPECT_EQ(word_at(preload_search_info(k, MODINFO_SIZE)), 0x212000u);
	EXPECT_EQ(word_at(preload_search_info(md, MODINFO_SIZE)), 100u);
	EXPECT_EQ(preload_search_info(md, MODINFO_METADATA | MODINFOMD_SSYM), nullptr);
	EXPECT_EQ(preload_search_info(nullptr, MODINFO_SIZE), nullptr);

	// Rewrites the address records in place, so pointers found earlier, such as k and md, stay
	// good.
	preload_bootstrap_relocate(0xc0000000);
	EXPECT_EQ(word_at(preload_search_info(k, MODINFO_ADDR)), 0xc0400000u);
	EXPECT_EQ(word_at(preload_search_info(k, MODINFO_METADATA | MODINFOMD_SSYM)), 0xc0612000u);
	EXPECT_EQ(word_at(preload_search_info(k, MODINFO_METADATA | MODINFOMD_ESYM)), 0xc0618000u);
	EXPECT_EQ(word_at(preload_search_info(k, MODINFO_SIZE)), 0x212000u);	// not an address
	EXPECT_EQ(word_at(preload_search_info(md, MODINFO_ADDR)), 0xc0619000u);

	preload_delete_name("/boot/mfsroot");
	EXPECT_EQ(preload_search_by_name("/boot/mfsroot"), nullptr);
	EXPECT_EQ(preload_search_by_name("/boot/kernel/kernel"), k);
	// The block is freed when the test returns, so the global must stop pointing at it.
	preload_metadata = nullptr;
}

TEST(Preload, NoMetadata)
{
	preload_metadata = nullptr;
	EXPECT_EQ(preload_search_by_name("x"), nullptr);
	EXPECT_EQ(preload_search_by_type("x"), nullptr);
	EXPECT_EQ(preload_search_next_name(nullptr), nullptr);
	preload_bootstrap_relocate(0xc0000000);	// nothing to do, no crash
}

// Damaged metadata, each case cut or changed from a good block: no walk
// reads past the block, names are taken only when ended inside their
// record, and words only when whole.
TEST(Preload, DamagedMetadataStaysInsideItsBlock)
{
	Block good;
	good.str(MODINFO_NAME, "/boot/kernel/kernel");
	good.str(MODINFO_TYPE, "elf kernel");
	good.word(MODINFO_ADDR, 0x400000);
	good.str(MODINFO_NAME, "/boot/m.ko");
	good.word(MODINFO_SIZE, 100);
	good.start();
	// The layout in word indexes, which the cases rely on: kernel name 0-6, type 7-11, address
	// 12-14, module name 15-19, size 20-22, end 23-24. A record's length is its second word, so 1
	// is the kernel name's length and 13 the address record's. Adding or resizing a record above
	// shifts these numbers.
	const std::vector<uint32_t> base = good.words;
	struct {
		const char *what;
		size_t word;		// changed word, or the cut with keep
		uint32_t value;
		size_t keep;		// words kept of the block (0: all)
		// A length of 0xfffffffe plus 3 for rounding wraps to 1 in 32 bits, which would turn the
		// step into that of an empty record. Lengths of 19 and 2 still round to the space the
		// records had, so the walk stays in step and the module is found; just the damaged record
		// is turned down.
		bool kernel_found, module_found, addr_found;
	} cases[] = {
		{"good", 0, 0, 0, true, true, true},
		{"no end mark, block cut after the module's name", 0, 0, 20, true, true, true},
		{"a length past the block", 1, 0x7ffffff0, 0, false, false, false},
		{"a length that wraps the next-record step", 1, 0xfffffffe, 0, false, false, false},
		{"a kernel name without its end", 1, 19, 0, false, true, false},
		{"an address record of two bytes", 13, 2, 0, true, true, false},
	};
	for (auto &c : cases) {
		std::vector<uint32_t> w = base;
		// Word 0 stands for no change, so a case cannot damage the first type word.
		if (c.keep == 0 && c.word != 0)
			w[c.word] = c.value;
		if (c.keep != 0)
			w.resize(c.keep);
		preload_metadata = reinterpret_cast<caddr_t>(w.data());
		preload_metadata_size = w.size() * 4;
		caddr_t k = preload_search_by_name("/boot/kernel/kernel");
		EXPECT_EQ(k != nullptr, c.kernel_found) << c.what;
		EXPECT_EQ(preload_search_by_name("/boot/m.ko") != nullptr, c.module_found) << c.what;
		EXPECT_EQ(preload_search_by_type("elf kernel") != nullptr, c.kernel_found) << c.what;
		EXPECT_EQ(k != nullptr && preload_search_info(k, MODINFO_ADDR) != nullptr, c.addr_found)
		    << c.what;
		int names = 0;
		// The limit of 10 ends the loop should a damaged length make the walk go round in circles;
		// the block holds two names.
		for (caddr_t n = preload_search_next_name(nullptr); n != nullptr && names < 10;
		    n = preload_search_next_name(n))
			names++;
		EXPECT_LE(names, 2) << c.what;
		preload_bootstrap_relocate(0xc0000000);
		preload_delete_name("/boot/m.ko");
		EXPECT_EQ(preload_search_by_name("/boot/m.ko"), nullptr) << c.what;
	}
	// Both globals outlive the vectors they described, so they are reset for whichever test runs
	// next.
	preload_metadata = nullptr;
	preload_metadata_size = 0;
}
