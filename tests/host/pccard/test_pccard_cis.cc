// The 16-bit card's CIS reader on a model card: the walk over attribute
// and common memory and its links, and the card record the parser makes
// of the tuples, with what malformed tuples do to it.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fake_pccard.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "sys/cons.h"
#include "sys/errno.h"

#include "../support/bytes.h"
#include "../support/console_test.h"

using namespace kernel;

namespace {

using testbytes::Bytes;
using testbytes::cat;

// The length byte counts the body only: a four-byte body makes a six-byte tuple. A body may have
// at most 255 bytes, or the cast would cut its length.
Bytes tuple(uint8_t code, Bytes body)
{
	Bytes t = {code, uint8_t(body.size())};
	t.insert(t.end(), body.begin(), body.end());
	return t;
}

// The end tuple is a lone code byte with no length.
const Bytes end_tuple = {0xff};
// Without this tuple, a chain that ends in attribute memory goes on at common memory 0.
const Bytes no_link = tuple(CISTPL_NO_LINK, {});
// A linked chain has to open with this signature, or the walk does not follow the link. It takes
// five bytes, a size that later offsets rely on.
const Bytes link_target = tuple(CISTPL_LINKTARGET, {'C', 'I', 'S'});

Bytes vers_1(const std::vector<std::string> &strs)
{
	// Two version bytes come first, then the strings, each ended by a zero byte, then 0xff to
	// close the list: "A" alone gives 4, 1, 'A', 0, 0xff.
	Bytes body = {4, 1};
	for (const std::string &s : strs) {
		body.insert(body.end(), s.begin(), s.end());
		body.push_back(0);
	}
	body.push_back(0xff);
	return tuple(CISTPL_VERS_1, body);
}

// A network card: identity, a LAN node ID, a configuration tuple with CCRs
// at 0x3f8 (mask 0x3) and two table entries.
const Bytes network_card = cat({
    vers_1({"Maker", "Ethercard", "v1"}),
    tuple(CISTPL_MANFID, {0x49, 0x01, 0x65, 0x02}),
    tuple(CISTPL_FUNCID, {PCCARD_FUNCTION_NETWORK, 0x00}),
    tuple(CISTPL_FUNCE, {0x04, 0x06, 0x00, 0x40, 0x05, 0x10, 0x20, 0x30}),
    tuple(CISTPL_CONFIG, {0x01, 0x21, 0xf8, 0x03, 0x03}),
    // Entry 0x20, the default: I/O interface, I/O 16-bit with 10 lines,
    // one 32-byte space at 0x300, IRQ mask 0xdeb8 level.
    tuple(CISTPL_CFTABLE_ENTRY, {0xe0, 0x01, 0x18, 0xca, 0x60, 0x00, 0x03, 0x1f, 0x30,
        0xb8, 0xde}),
    // Entry 0x21, not a default: only its I/O space differs.
    tuple(CISTPL_CFTABLE_ENTRY, {0x21, 0x08, 0xca, 0x60, 0x20, 0x03, 0x1f}),
    no_link,
    end_tuple,
});

class PccardCis : public ConsoleTest {
protected:
	FakePccard card_model;
	pccard_card card{};
	void SetUp() override
	{
		ConsoleTest::SetUp();
		// The flag is global, so it is reset before each test.
		pccard_cis_debug = 0;
	}
	// The parser allocates the functions and their entries; the record itself belongs to the
	// fixture.
	void TearDown() override { pccard_free_functions(&card); }
	// Replaces only the attribute memory, so a test that needs common memory fills it beforehand.
	// The window has to be unmapped afterwards, whether or not the read worked.
	void read(const Bytes &attr)
	{
		card_model.attr = attr;
		pccard_read_cis(&card_model.io, &card);
		EXPECT_FALSE(card_model.mapped);
	}
	// The pointers are in list order and hold only until pccard_free_functions().
	std::vector<pccard_function *> functions()
	{
		std::vector<pccard_function *> v;
		for (auto *pf = card.pf_head.first(); pf; pf = pccard_function_list::next(pf))
			v.push_back(pf);
		return v;
	}
	static std::vector<pccard_config_entry *> entries(pccard_function *pf)
	{
		std::vector<pccard_config_entry *> v;
		for (auto *e = pf->cfe_head.first(); e; e = pccard_cfe_list::next(e))
			v.push_back(e);
		return v;
	}
};

// What a walk hands the callback: each tuple's code and its position.
struct Seen {
	// The multiplier tells the memories apart: 2 for attribute memory, where CIS bytes sit at even
	// addresses, and 1 for common memory.
	std::vector<std::pair<int, int>> tuples;	// code, mult
	// Codes are single bytes, so -1 matches none and the walk runs to its end.
	int stop_at = -1;			// code that stops the walk
};
// A nonzero return stops the walk; the tuple that stops it has been recorded by then.
int record(const pccard_tuple *t, void *arg)
{
	auto *s = static_cast<Seen *>(arg);
	s->tuples.push_back({t->code, t->mult});
	return t->code == s->stop_at;
}

} // namespace

TEST_F(PccardCis, NetworkCardRecord)
{
	read(network_card);
	EXPECT_EQ(card.cis1_major, 4);
	EXPECT_EQ(card.cis1_minor, 1);
	ASSERT_NE(card.cis1_info[2], nullptr);
	EXPECT_STREQ(card.cis1_info[0], "Maker");
	EXPECT_STREQ(card.cis1_info[1], "Ethercard");
	EXPECT_STREQ(card.cis1_info[2], "v1");
	EXPECT_EQ(card.cis1_info[3], nullptr);
	// Two-byte values are stored low byte first: 0x49, 0x01 is 0x149.
	EXPECT_EQ(card.manufacturer, 0x149);
	EXPECT_EQ(card.product, 0x265);
	EXPECT_EQ(card.error, 0);
	auto pfs = functions();
	ASSERT_EQ(pfs.size(), 1u);
	pccard_function *pf = pfs[0];
	EXPECT_EQ(pf->number, 0);
	EXPECT_EQ(pf->function, PCCARD_FUNCTION_NETWORK);
	EXPECT_EQ(pf->last_config_index, 0x21);
	// The low two bits of the size byte 0x01 ask for one address byte more than their value, so
	// 0xf8, 0x03 gives 0x3f8 and the next byte is the mask.
	EXPECT_EQ(pf->ccr_base, 0x3f8u);
	EXPECT_EQ(pf->ccr_mask, 0x3u);
	const uint8_t nid[6] = {0x00, 0x40, 0x05, 0x10, 0x20, 0x30};
	EXPECT_EQ(memcmp(pf->lan_nid, nid, 6), 0);
	auto cfes = entries(pf);
	ASSERT_EQ(cfes.size(), 2u);
	// The first byte, 0xe0, splits into 0x80 for an interface byte to follow, 0x40 for the default
	// flag and 0x20 as the entry's index.
	EXPECT_EQ(cfes[0]->number, 0x20);
	EXPECT_EQ(cfes[0]->iftype, PCCARD_IFTYPE_IO);
	EXPECT_EQ(cfes[0]->flags, PCCARD_CFE_IO16 | PCCARD_CFE_IRQLEVEL);
	// From 0xca: 0x80 announces a range, 0x40 means 16-bit, and the low five bits give 10 address
	// lines.
	EXPECT_EQ(cfes[0]->iomask, 10u);
	ASSERT_EQ(cfes[0]->num_iospace, 1);
	EXPECT_EQ(cfes[0]->iospace[0].start, 0x300u);
	// Lengths are stored less one, so 0x1f means 0x20 ports. In the descriptor 0x60, the address
	// takes two bytes and the length one.
	EXPECT_EQ(cfes[0]->iospace[0].length, 0x20u);
	EXPECT_EQ(cfes[0]->irqmask, 0xdeb8);
	// The second entry starts as a copy of the default.
	EXPECT_EQ(cfes[1]->number, 0x21);
	// Only the I/O part is in this tuple, so 0x20, 0x03 gives the new start 0x320, while the
	// interrupt mask and its level flag are inherited.
	EXPECT_EQ(cfes[1]->iospace[0].start, 0x320u);
	EXPECT_EQ(cfes[1]->irqmask, 0xdeb8);
	EXPECT_EQ(cfes[1]->flags, PCCARD_CFE_IO16 | PCCARD_CFE_IRQLEVEL);

	host_console_clear();
	pccard_print_cis(nullptr, &card);
	// Entry numbers are printed in decimal, so 0x20 appears as 32, and the I/O range ends at its
	// last port: 0x300 + 0x20 - 1 = 0x31f.
	EXPECT_EQ(console(),
	    "CIS version PCCARD 2.0 or 2.1\n"
	    "CIS info: Maker, Ethercard, v1\n"
	    "Manufacturer code 0x149, product 0x265\n"
	    "function 0: network adapter, ccr addr 3f8 mask 3\n"
	    "function 0, config table entry 32: I/O card; irq mask deb8; iomask a, iospace "
	    "300-31f; io16 irqlevel\n"
	    "function 0, config table entry 33: I/O card; irq mask deb8; iomask a, iospace "
	    "320-33f; io16 irqlevel\n");
}

TEST_F(PccardCis, WalkFollowsLinksAndStops)
{
	const Bytes common_chain = cat({link_target, tuple(CISTPL_MANFID, {1, 0, 2, 0}), end_tuple});
	Bytes common_bad = common_chain;
	// Index 4 is the last signature byte, after the code, the length, 'C' and 'I'.
	common_bad[4] = 'X';
	// Puts the link target at offset 16, where the long link's address {16, 0, 0, 0} points.
	Bytes common_at_16(16, 0xff);
	common_at_16.insert(common_at_16.end(), common_chain.begin(), common_chain.end());
	// The expected lists never hold the link target tuple: the walk checks it itself and hands
	// over what follows. A long link is handed over even when it is too short to be followed. The
	// malformed multi-function link claims one function but has three bytes left where a memory
	// space byte and a four-byte address are needed.
	struct Case {
		const char *name;
		Bytes attr, common;
		int stop_at;
		int result;
		std::vector<std::pair<int, int>> seen;
	} cases[] = {
	    {"no link: common memory stays unread", cat({tuple(0x15, {}), no_link, end_tuple}),
		common_chain, -1, 0, {{0x15, 2}, {0x14, 2}, {0xff, 2}}},
	    {"an implied link to common memory 0", cat({end_tuple}), common_chain, -1, 0,
		{{0xff, 2}, {0x20, 1}, {0xff, 1}}},
	    {"common memory without the signature", cat({end_tuple}), common_bad, -1, 0,
		{{0xff, 2}}},
	    {"a long link to common 16", cat({tuple(0x12, {16, 0, 0, 0}), end_tuple}),
		common_at_16, -1, 0, {{0x12, 2}, {0xff, 2}, {0x20, 1}, {0xff, 1}}},
	    {"a short long link is ignored", cat({tuple(0x12, {16, 0}), end_tuple}), common_at_16,
		-1, 0, {{0x12, 2}, {0xff, 2}}},
	    {"null tuples are one byte", cat({{0, 0}, tuple(0x15, {}), no_link, end_tuple}), {},
		-1, 0, {{0, 2}, {0, 2}, {0x15, 2}, {0x14, 2}, {0xff, 2}}},
	    {"the callback stops the walk", cat({tuple(0x15, {}), tuple(0x20, {}), end_tuple}),
		common_chain, 0x15, 1, {{0x15, 2}}},
	    {"a malformed MFC link is not handed over",
		cat({tuple(0x06, {1, 0, 0, 0}), no_link, end_tuple}), {}, -1, 0,
		{{0x14, 2}, {0xff, 2}}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		FakePccard f;
		f.attr = c.attr;
		f.common = c.common;
		Seen seen;
		seen.stop_at = c.stop_at;
		EXPECT_EQ(pccard_scan_cis(&f.io, record, &seen), c.result);
		EXPECT_EQ(seen.tuples, c.seen);
		EXPECT_FALSE(f.mapped);
		// A single mapping serves the whole walk, even when it passes from attribute to common
		// memory.
		EXPECT_EQ(f.maps, 1);
	}
}

TEST_F(PccardCis, NoWindowCountsAnError)
{
	card_model.map_fails = true;
	read(network_card);
	// The failure is counted in the record, since the console text is the only other sign of it;
	// the manufacturer stays at -1, meaning none was read.
	EXPECT_EQ(card.error, 1);
	EXPECT_TRUE(card.pf_head.empty());
	EXPECT_EQ(card.manufacturer, -1);
	EXPECT_NE(console().find("can't alloc memory to read attributes\n"), std::string::npos);
}

TEST_F(PccardCis, LongChainIsTruncated)
{
	// Null tuples up to the window's end: the walk stops at byte 4063.
	Seen seen;
	// A null tuple is one byte, and in attribute memory each step moves two addresses, so the walk
	// sees offsets 0, 2, ... 4062. The zeros reach past that point, so they do not end the walk.
	card_model.attr.assign(2100, 0);
	card_model.common.assign(4096, 0);
	EXPECT_EQ(pccard_scan_cis(&card_model.io, record, &seen), 0);
	ASSERT_FALSE(seen.tuples.empty());
	// No 0xff is stored in the attribute bytes, so this end tuple was supplied by the walk when it
	// cut the chain.
	EXPECT_EQ(seen.tuples.back().first, 0xff);
	EXPECT_EQ(seen.tuples.size(), 2032u + 1u);	// 4063 / 2 rounded up, then the end
	EXPECT_NE(console().find("CIS is too long -- truncating\n"), std::string::npos);
}

TEST_F(PccardCis, LoopingLinksEnd)
{
	// Common memory links back to itself forever.
	card_model.attr = {0xff};
	// The lone end tuple in attribute memory leads to common memory 0, whose long link points to
	// address 0 again. Every signature is valid, so only a limit on links can end the walk.
	card_model.common = cat({link_target, tuple(0x12, {0, 0, 0, 0}), end_tuple});
	Seen seen;
	EXPECT_EQ(pccard_scan_cis(&card_model.io, record, &seen), 0);
	EXPECT_NE(console().find("CIS links loop -- truncating\n"), std::string::npos);
	EXPECT_FALSE(card_model.mapped);
}

TEST_F(PccardCis, MultiFunctionCardDropsFunctionsBeforeTheLink)
{
	// Two functions behind the MFC link, in attribute memory at 0x40 and
	// in common memory at 0x10.
	Bytes attr = cat({tuple(CISTPL_FUNCID, {PCCARD_FUNCTION_MEMORY}),
	    tuple(CISTPL_LONGLINK_MFC, {2, 0, 0x40, 0, 0, 0, 1, 0x10, 0, 0, 0}), end_tuple});
	// The address in the link counts CIS bytes, not window addresses: 0x40 is index 0x40 here and
	// is read at window offset 0x80.
	attr.resize(0x40, 0xff);
	Bytes f0 = cat({link_target, tuple(CISTPL_FUNCID, {PCCARD_FUNCTION_NETWORK}),
	    tuple(CISTPL_CONFIG, {0x00, 0x07, 0x00, 0x63}), end_tuple});
	attr.insert(attr.end(), f0.begin(), f0.end());
	// The second function's link has space byte 1, for common memory, where addresses count every
	// byte, so sixteen bytes of padding put it at 0x10.
	Bytes common(0x10, 0xff);
	Bytes f1 = cat({link_target, tuple(CISTPL_FUNCID, {PCCARD_FUNCTION_SERIAL}), end_tuple});
	common.insert(common.end(), f1.begin(), f1.end());
	card_model.common = common;
	read(attr);
	auto pfs = functions();
	// Two and not three: the memory function that stood before the link is gone, and numbering
	// starts again at 0.
	ASSERT_EQ(pfs.size(), 2u);
	EXPECT_EQ(pfs[0]->number, 0);
	EXPECT_EQ(pfs[0]->function, PCCARD_FUNCTION_NETWORK);
	// The size byte 0x00 means one address byte and one mask byte, here 0x00 and 0x63.
	EXPECT_EQ(pfs[0]->ccr_base, 0u);
	EXPECT_EQ(pfs[0]->ccr_mask, 0x63u);
	EXPECT_EQ(pfs[1]->number, 1);
	EXPECT_EQ(pfs[1]->function, PCCARD_FUNCTION_SERIAL);
}

TEST_F(PccardCis, SameIndexAsDefaultWithoutDefaultFlag)
{
	// In 0x41 the bit 0x40 is the default flag and 1 the index. The 0x10 that follows announces
	// only an interrupt byte, where 0x20 means level and the low bits are the line: 0x23 is IRQ 3
	// and 0x25 is IRQ 5.
	read(cat({
	    tuple(CISTPL_CONFIG, {0x01, 0x03, 0x00, 0x02, 0x01}),
	    // Entry 1, default: IRQ 3.
	    tuple(CISTPL_CFTABLE_ENTRY, {0x41, 0x10, 0x23}),
	    // Entry 1 again without the flag: fills the same entry (IRQ 5),
	    tuple(CISTPL_CFTABLE_ENTRY, {0x01, 0x10, 0x25}),
	    // and entry 2 copies the default as it was before (IRQ 3).
	    tuple(CISTPL_CFTABLE_ENTRY, {0x02, 0x00}),
	    no_link, end_tuple}));
	auto pfs = functions();
	ASSERT_EQ(pfs.size(), 1u);
	// No function ID tuple was given, so the configuration tuple alone creates the function, with
	// its type unspecified.
	EXPECT_EQ(pfs[0]->function, PCCARD_FUNCTION_UNSPEC);
	EXPECT_EQ(pfs[0]->ccr_base, 0x200u);
	auto cfes = entries(pfs[0]);
	// Three entry tuples make two entries, because the second tuple reuses index 1.
	ASSERT_EQ(cfes.size(), 2u);
	EXPECT_EQ(cfes[0]->number, 1);
	EXPECT_EQ(cfes[0]->irqmask, 1 << 5);
	// The three ACTIVE flags are set although no tuple has an interface byte to ask for them.
	EXPECT_EQ(cfes[0]->flags, PCCARD_CFE_RDYBSY_ACTIVE | PCCARD_CFE_WP_ACTIVE |
	    PCCARD_CFE_BVD_ACTIVE | PCCARD_CFE_IRQLEVEL);
	EXPECT_EQ(cfes[1]->number, 2);
	EXPECT_EQ(cfes[1]->irqmask, 1 << 3);
}

TEST_F(PccardCis, EntryFields)
{
	// An entry is ignored unless a configuration tuple came before it, so each case is read behind
	// this one.
	const Bytes config = tuple(CISTPL_CONFIG, {0x01, 0x03, 0x00, 0x02, 0x01});
	struct Case {
		const char *name;
		Bytes entry;
		int errors;
		int entries;
		void (*check)(const pccard_config_entry *);
	} cases[] = {
	    {"power descriptions and timing are skipped",
		// two power descriptions (3 params with a continuation; 1), timing
		// with a wait field, then I/O 8-bit, 4 lines, no range.
		{0x01, 0x0e, 0x07, 0x80, 0x01, 0x02, 0x03, 0x01, 0x04, 0xfc, 0x10, 0x24}, 0, 1,
		[](const pccard_config_entry *e) {
			EXPECT_EQ(e->num_iospace, 1);
			EXPECT_EQ(e->iospace[0].start, 0u);
			// With no range given, the size follows from the address lines: 4 lines make 1 << 4 =
			// 16 ports from 0.
			EXPECT_EQ(e->iospace[0].length, 16u);
			EXPECT_TRUE(e->flags & PCCARD_CFE_IO8);
		}},
	    {"two I/O spaces, 2-byte starts and 1-byte lengths",
		{0x01, 0x08, 0xe5, 0x61, 0xf8, 0x03, 0x07, 0xf8, 0x02, 0x07}, 0, 1,
		[](const pccard_config_entry *e) {
			// The low four bits of 0x61 hold the number of ranges less one, so 1 means two. The
			// five-space case has 4 there, which is more than an entry takes.
			ASSERT_EQ(e->num_iospace, 2);
			EXPECT_EQ(e->iospace[0].start, 0x3f8u);
			EXPECT_EQ(e->iospace[0].length, 8u);
			EXPECT_EQ(e->iospace[1].start, 0x2f8u);
			EXPECT_EQ(e->iomask, 5u);
		}},
	    {"five I/O spaces are an error", {0x01, 0x08, 0x85, 0x04}, 1, 1, nullptr},
	    {"I/O announced past the tuple's end", {0x01, 0x08}, 0, 1,
		[](const pccard_config_entry *e) { EXPECT_EQ(e->num_iospace, 0); }},
	    {"memory form 2", {0x01, 0x40, 0x10, 0x00, 0x20, 0x00}, 0, 1,
		[](const pccard_config_entry *e) {
			ASSERT_EQ(e->num_memspace, 1);
			// Lengths and addresses are in units of 256 bytes: 0x10 is 0x1000 and 0x20 is 0x2000.
			// This form has no separate host address, so the card address is used for both.
			EXPECT_EQ(e->memspace[0].length, 0x1000u);
			EXPECT_EQ(e->memspace[0].cardaddr, 0x2000u);
			EXPECT_EQ(e->memspace[0].hostaddr, 0x2000u);
		}},
	    {"memory form 3 with host addresses", {0x01, 0x60, 0xa9, 0x10, 0x20, 0x30, 0x40,
		0x50, 0x60}, 0, 1, [](const pccard_config_entry *e) {
			// 0xa9 splits into 0x80 for host addresses, one-byte addresses, one-byte lengths and a
			// count of 1, which means two spaces. Each space then reads length, card address, host
			// address.
			ASSERT_EQ(e->num_memspace, 2);
			EXPECT_EQ(e->memspace[0].length, 0x1000u);
			EXPECT_EQ(e->memspace[0].cardaddr, 0x2000u);
			EXPECT_EQ(e->memspace[0].hostaddr, 0x3000u);
			EXPECT_EQ(e->memspace[1].length, 0x4000u);
		}},
	    {"three memory spaces are an error", {0x01, 0x60, 0x0a}, 1, 1, nullptr},
	    {"a memory length size of 0 and zero lengths", {0x01, 0x60, 0x00, 0x00}, 2, 1,
		nullptr},
	    {"miscellaneous byte", {0x01, 0x80, 0xb2, 0x01}, 0, 1,
		[](const pccard_config_entry *e) {
			// 0xb2 holds 0x20 for power-down, 0x10 for read-only and 2 in its low bits for the
			// twins; its top bit says that another byte follows, which is passed over.
			EXPECT_EQ(e->maxtwins, 2);
			EXPECT_TRUE(e->flags & PCCARD_CFE_POWERDOWN);
			EXPECT_TRUE(e->flags & PCCARD_CFE_READONLY);
		}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// The cases share one record, so the functions of the previous case are freed before the
		// next read.
		pccard_free_functions(&card);
		read(cat({config, tuple(CISTPL_CFTABLE_ENTRY, c.entry), no_link, end_tuple}));
		// The count is for this read alone: a case that expects 0 follows one that expects 1.
		EXPECT_EQ(card.error, c.errors);
		auto pfs = functions();
		ASSERT_EQ(pfs.size(), 1u);
		auto cfes = entries(pfs[0]);
		// A faulty I/O or memory description adds to the error count, but the entry itself stays
		// in the list.
		ASSERT_EQ(int(cfes.size()), c.entries);
		if (c.check)
			c.check(cfes[0]);
	}
}

TEST_F(PccardCis, MalformedTuplesLeaveTheRecord)
{
	// Each tuple is either too short for what it announces or lacks the tuple it depends on. The
	// configuration tuple, for one, has the size byte 0x03, which asks for four address bytes
	// where three are left.
	struct Case {
		const char *name;
		Bytes tuples;
		int manufacturer;
		size_t functions;
	} cases[] = {
	    {"short manufacturer tuple", tuple(CISTPL_MANFID, {1, 0, 2}), -1, 0},
	    {"entry before any configuration", tuple(CISTPL_CFTABLE_ENTRY, {0x41, 0x00}), -1, 0},
	    {"configuration shorter than its sizes", tuple(CISTPL_CONFIG, {0x03, 0x01, 0, 0, 0}),
		-1, 0},
	    {"empty function ID", tuple(CISTPL_FUNCID, {}), -1, 0},
	    {"extension without a function", tuple(CISTPL_FUNCE, {4, 6, 1, 2, 3, 4, 5, 6}), -1,
		0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		pccard_free_functions(&card);
		read(cat({c.tuples, no_link, end_tuple}));
		// The manufacturer is -1 until a whole four-byte tuple sets it, so three bytes must not
		// leave half a value.
		EXPECT_EQ(card.manufacturer, c.manufacturer);
		EXPECT_EQ(functions().size(), c.functions);
	}
}

TEST_F(PccardCis, NodeIdLongerThanTheRecordIsIgnored)
{
	read(cat({tuple(CISTPL_FUNCID, {PCCARD_FUNCTION_NETWORK}),
	    tuple(CISTPL_FUNCE, {0x04, 0x08, 1, 2, 3, 4, 5, 6, 7, 8}), no_link, end_tuple}));
	auto pfs = functions();
	ASSERT_EQ(pfs.size(), 1u);
	const uint8_t zero[6] = {};
	// The tuple gives a length of 8 and the record has room for 6, so nothing is copied, not even
	// the first six bytes.
	EXPECT_EQ(memcmp(pfs[0]->lan_nid, zero, 6), 0);
}

TEST_F(PccardCis, VersionStringsWithoutTerminatorRunOn)
{
	// No 0xff: the copy reads on through the next tuple's bytes until four
	// strings ended.
	read(cat({tuple(CISTPL_VERS_1, {5, 0, 'A', 0, 'B', 0}),
	    tuple(0x40, {'C', 0, 'D', 0}), no_link, end_tuple}));
	ASSERT_NE(card.cis1_info[3], nullptr);
	EXPECT_STREQ(card.cis1_info[0], "A");
	EXPECT_STREQ(card.cis1_info[1], "B");
	// The next tuple's code 0x40 reads as '@' and its length as 4, so both become part of the
	// third string. The literal is split because "\x04C" would be read as one escape.
	EXPECT_STREQ(card.cis1_info[2], "@\x04" "C");
	EXPECT_STREQ(card.cis1_info[3], "D");
	host_console_clear();
	pccard_print_cis(nullptr, &card);
	// Searching backwards from position 0 can only match at the start, so this tests for a prefix.
	EXPECT_EQ(console().rfind("CIS version PC Card Standard 5.0\n", 0), 0u);
}

TEST_F(PccardCis, Checksum)
{
	// The checksum tuple at position 0 covers its own first six bytes
	// (window offsets 0, 2, ... 10): code, length and the four bytes of
	// offset and length, which sum to 0x1b.
	auto cis_with_sum = [](uint8_t sum, uint16_t off) {
		// The body is offset, length and sum, the first two in two bytes each, low byte first.
		// With offset 0 the region gives 0x10 + 5 + 0 + 0 + 6 + 0 = 0x1b, and the sum byte itself
		// lies just beyond it.
		return cat({tuple(CISTPL_CHECKSUM, {uint8_t(off), uint8_t(off >> 8), 6, 0, sum}),
		    no_link, end_tuple});
	};
	struct Case {
		const char *name;
		Bytes cis;
		const char *verdict;
		bool failed;
	} cases[] = {
	    {"a matching sum", cis_with_sum(0x1b, 0), " ok\n", false},
	    {"a wrong sum", cis_with_sum(0x1c, 0), " failed sum=1b\n", true},
	    {"a region past the window is skipped", cis_with_sum(0x1b, 0xfff0),
		" skipped, too distant\n", false},
	    {"a short tuple", tuple(CISTPL_CHECKSUM, {0, 0, 6, 0}), "CISTPL_CHECKSUM too short 4\n",
		false},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		host_console_clear();
		pccard_cis_debug = 1;
		FakePccard f;
		f.attr = c.cis;
		Seen seen;
		EXPECT_EQ(pccard_scan_cis(&f.io, record, &seen), 0);
		// Cleared before the checks, so an assertion that leaves the test early cannot leave the
		// flag set.
		pccard_cis_debug = 0;
		EXPECT_NE(console().find(c.verdict), std::string::npos) << console();
		// A wrong sum is only reported: the scan still returns 0 and hands the tuple to the
		// callback.
		EXPECT_EQ(console().find("CIS checksum failed\n") != std::string::npos, c.failed);
		ASSERT_FALSE(seen.tuples.empty());
		EXPECT_EQ(seen.tuples[0].first, CISTPL_CHECKSUM);
	}
}

TEST_F(PccardCis, RawTupleCopy)
{
	// Tuples of 255-byte bodies (257 bytes each) filling the copy to n
	// bytes before the end tuple.
	auto tuples_of = [](size_t n) {
		// Whole 257-byte tuples come first, then one that takes up the rest with its two header
		// bytes included. For 2036 that is seven of them, 1799 bytes, and a last one of 237. The
		// rest must be zero or at least 2, or the body size would wrap.
		Bytes out;
		while (out.size() + 257 <= n)
			out = cat({out, tuple(0x40, Bytes(255, 0x11))});
		if (out.size() < n)
			out = cat({out, tuple(0x41, Bytes(n - out.size() - 2, 0x22))});
		return cat({out, no_link, end_tuple});
	};
	// In common memory, behind the attribute chain's end tuple: the copy
	// is that end tuple, then the common chain after its link target.
	struct Case {
		const char *name;
		Bytes common;
		// The copy holds 2040 bytes. A leading end tuple, 2036 bytes, two of no_link and the last
		// end tuple fill it exactly. With 2037 the last end tuple is left out and the copy still
		// succeeds; with 2038 a real tuple would be cut, which gives ENOSPC.
		int result;
		size_t len;
	} cases[] = {
	    {"a network card", cat({link_target, network_card}), 0, 1 + network_card.size()},
	    {"the end tuple fills the last byte", cat({link_target, tuples_of(2036)}), 0, 2040},
	    {"no room for the end tuple", cat({link_target, tuples_of(2037)}), 0, 2040},
	    {"one byte too many", cat({link_target, tuples_of(2038)}), ENOSPC, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		FakePccard f;
		f.attr = end_tuple;
		f.common = c.common;
		auto copy = std::make_unique<pccard_cis_copy>();
		EXPECT_EQ(pccard_build_cis_copy(&f.io, copy.get()), c.result);
		EXPECT_FALSE(f.mapped);
		if (c.result != 0)
			continue;
		ASSERT_EQ(copy->len, c.len);
		// Five bytes are skipped because the link target is not copied.
		Bytes want = cat({end_tuple, Bytes(c.common.begin() + 5, c.common.end())});
		// Cuts off the last end tuple in the case where there was no room for it.
		want.resize(c.len);
		EXPECT_EQ(Bytes(copy->buffer, copy->buffer + copy->len), want);
	}
}

TEST_F(PccardCis, RawTupleCopyReads)
{
	card_model.attr = network_card;
	auto copy = std::make_unique<pccard_cis_copy>();
	ASSERT_EQ(pccard_build_cis_copy(&card_model.io, copy.get()), 0);
	uint8_t buf[64];
	// A read that crosses the end is cut to what is left, and one that starts at or beyond it
	// gives 0. The offset 1 << 40 would become 0 if it were narrowed to 32 bits, and the read
	// would then return data.
	struct Case {
		uint64_t off;
		size_t n, got;
	} cases[] = {
	    {0, 10, 10}, {uint64_t(network_card.size()) - 4, 64, 4},
	    {uint64_t(network_card.size()), 8, 0}, {1ull << 40, 8, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.off);
		ASSERT_EQ(pccard_cis_copy_read(copy.get(), c.off, buf, c.n), c.got);
		if (c.got > 0)
			EXPECT_EQ(memcmp(buf, network_card.data() + c.off, c.got), 0);
	}
	card_model.map_fails = true;
	EXPECT_EQ(pccard_build_cis_copy(&card_model.io, copy.get()), ENXIO);
}

TEST_F(PccardCis, EntriesDroppedWithTheirFunctionAreNoDefault)
{
	// The default entry before the multi-function link goes with its
	// function; an entry in a function chain without its own
	// configuration tuple has no default to copy and is ignored.
	Bytes attr = cat({tuple(CISTPL_CONFIG, {0x00, 0x07, 0x00, 0x63}),
	    tuple(CISTPL_CFTABLE_ENTRY, {0x41, 0x10, 0x23}),
	    tuple(CISTPL_LONGLINK_MFC, {1, 0, 0x40, 0, 0, 0}), end_tuple});
	// Pads the first chain so that the function's chain starts at CIS byte 0x40, where the link
	// points.
	attr.resize(0x40, 0xff);
	Bytes f0 = cat({link_target, tuple(CISTPL_FUNCID, {PCCARD_FUNCTION_NETWORK}),
	    tuple(CISTPL_CFTABLE_ENTRY, {0x02, 0x00}), end_tuple});
	attr.insert(attr.end(), f0.begin(), f0.end());
	read(attr);
	auto pfs = functions();
	ASSERT_EQ(pfs.size(), 1u);
	EXPECT_EQ(pfs[0]->function, PCCARD_FUNCTION_NETWORK);
	// The function itself stays, as its ID tuple created it; only its entry, which has neither the
	// default flag nor a default to copy, is left out.
	EXPECT_TRUE(entries(pfs[0]).empty());
}
