// The quirk table: which cards it matches, and the functions and entries
// it puts in place of the parsed ones.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dev/pccard/card_if.h"
#include "dev/pccard/pccardvar.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "sys/cons.h"
#include "sys/malloc.h"

#include "../support/console_test.h"

using namespace kernel;

namespace {

// A flat copy of one function on the card's list, so a whole card can be compared in one
// EXPECT_EQ. The defaulted operator== takes in entries too, so the order of functions and of
// entries counts.
struct Fn {
	int number, function, last, ccr_base, ccr_mask;
	std::vector<int> entries;	// entry numbers
	bool operator==(const Fn &) const = default;
};

class PccardQuirks : public ConsoleTest {
protected:
	pccard_card card{};
	void SetUp() override
	{
		// The base fixture goes first. The function list then has to be initialised before
		// anything inserts into it or frees it, and TearDown does the latter even for a test that
		// added nothing.
		ConsoleTest::SetUp();
		card.pf_head.init();
		card.manufacturer = card.product = -1;
	}
	void TearDown() override { pccard_free_functions(&card); }
	void set_strings(const char *a, const char *b)
	{
		// Both strings lie back to back in the card's own buffer, each with its NUL: "SVEC" takes
		// 5 bytes, so the second string starts at offset 5. Nothing checks the length here.
		char *p = card.cis1_info_buf;
		strcpy(p, a);
		card.cis1_info[0] = p;
		p += strlen(a) + 1;
		strcpy(p, b);
		card.cis1_info[1] = p;
	}
	// A parsed function the quirk must throw away.
	void add_parsed_function()
	{
		auto *pf = static_cast<pccard_function *>(
		    kernel::malloc(sizeof(pccard_function), M_DEVBUF, M_NOWAIT | M_ZERO));
		// The wanted functions are numbered 0 and 1, so a 9 in the result can only be this one.
		pf->number = 9;
		pf->cfe_head.init();
		card.pf_head.insert_tail(pf);
	}
	std::vector<Fn> functions()
	{
		std::vector<Fn> v;
		for (auto *pf = card.pf_head.first(); pf; pf = pccard_function_list::next(pf)) {
			// Brace initialisation refuses narrowing, hence the casts of the CCR values to int.
			Fn f{pf->number, pf->function, pf->last_config_index, int(pf->ccr_base),
			    int(pf->ccr_mask), {}};
			for (auto *e = pf->cfe_head.first(); e; e = pccard_cfe_list::next(e))
				f.entries.push_back(e->number);
			v.push_back(f);
		}
		return v;
	}
};

} // namespace

TEST_F(PccardQuirks, Table)
{
	// The last index and the entry numbers are compared separately because they may differ: the
	// NDC row has last index 35 but a single entry numbered 32.
	struct Case {
		const char *name;
		int32_t manufacturer, product;
		const char *s0, *s1;
		std::vector<Fn> want;	// empty: the parsed function stays
	} cases[] = {
	    {"first combo card", 0x101, 0x35, "x", "y",
		{{0, PCCARD_FUNCTION_NETWORK, 7, 0x800, 0x63, {7}},
		    {1, PCCARD_FUNCTION_SERIAL, 39, 0x900, 0x63, {39}}}},
	    {"second combo id", 0x101, 0x3d, "x", "y",
		{{0, PCCARD_FUNCTION_NETWORK, 7, 0x800, 0x63, {7}},
		    {1, PCCARD_FUNCTION_SERIAL, 39, 0x900, 0x63, {39}}}},
	    {"compact-flash combo", 0x101, 0x556, "x", "y",
		{{0, PCCARD_FUNCTION_NETWORK, 7, 0x1000, 0x267, {7}},
		    {1, PCCARD_FUNCTION_SERIAL, 39, 0x1100, 0x277, {39}}}},
	    {"matched by its strings", -1, -1, "SVEC", "FD605 PCMCIA EtherNet Card",
		{{0, PCCARD_FUNCTION_NETWORK, 1, 0x100, 0x1, {1}}}},
	    {"strings of the second card", 0x149, 0x1, "NDC", "Ethernet",
		{{0, PCCARD_FUNCTION_NETWORK, 35, 0x3f8, 0x3, {32}}}},
	    {"same maker, other product", 0x101, 0x36, "x", "y", {}},
	    {"strings differ", -1, -1, "NDC", "Ethernet2", {}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// A matching row leaves its functions on the list, so they are dropped before the next row
		// adds its parsed one.
		pccard_free_functions(&card);
		card.manufacturer = c.manufacturer;
		card.product = c.product;
		set_strings(c.s0, c.s1);
		add_parsed_function();
		host_console_clear();
		pccard_check_cis_quirks(&card, true);
		auto got = functions();
		if (c.want.empty()) {
			// Without a match the list must be untouched and the console silent, although the call
			// asked for the message.
			ASSERT_EQ(got.size(), 1u);
			EXPECT_EQ(got[0].number, 9);
			EXPECT_EQ(std::string(host_console_text()), "");
		} else {
			EXPECT_EQ(got, c.want);
			EXPECT_EQ(std::string(host_console_text()),
			    std::string("using CIS quirks for ") + c.s0 + ", " + c.s1 + "\n");
		}
	}
}

TEST_F(PccardQuirks, EntryTemplates)
{
	card.manufacturer = 0x101;
	card.product = 0x556;
	// With false the same replacement happens but no line is printed.
	pccard_check_cis_quirks(&card, false);
	EXPECT_EQ(std::string(host_console_text()), "");
	pccard_function *pf = card.pf_head.first();
	ASSERT_NE(pf, nullptr);
	pccard_config_entry *e = pf->cfe_head.first();
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->flags, 0x130u);
	EXPECT_EQ(e->iftype, PCCARD_IFTYPE_IO);
	ASSERT_EQ(e->num_iospace, 1);
	EXPECT_EQ(e->iospace[0].length, 32u);
	// A start of 0 names no fixed port. The iomask agrees with the length: 5 address lines give 32
	// ports here, and 3 give the 8 ports of the serial function below.
	EXPECT_EQ(e->iospace[0].start, 0u);
	EXPECT_EQ(e->iomask, 5u);
	EXPECT_EQ(e->irqmask, 0xffff);
	pf = pccard_function_list::next(pf);
	ASSERT_NE(pf, nullptr);
	e = pf->cfe_head.first();
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->flags, 0x110u);
	EXPECT_EQ(e->iospace[0].length, 8u);
	EXPECT_EQ(e->iomask, 3u);
}
