// The interrupt routing table: refused tables, link building and masks,
// the choice by weight, and routing requests.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "i386/pci/pci_pir.h"

using namespace kernel;

namespace {

struct Pin {
	uint8_t link;
	uint16_t irqs;
};

// A BIOS area of 64 KB holding one table at offset 0x100.
struct Bios {
	std::vector<uint8_t> area = std::vector<uint8_t>(0x10000, 0);

	void put(const std::vector<std::pair<int, std::vector<Pin>>> &entries, bool good_sum = true,
	    int length_override = -1) {
		PIR_header h = {};
		std::memcpy(h.ph_signature, "$PIR", 4);
		h.ph_version = 0x0100;
		h.ph_length = uint16_t(length_override >= 0 ? length_override :
		    32 + 16 * int(entries.size()));
		uint8_t *p = &area[0x100];
		std::memcpy(p, &h, sizeof(h));
		for (size_t i = 0; i < entries.size(); i++) {
			PIR_entry e = {};
			e.pe_bus = 0;
			e.pe_device = uint8_t(entries[i].first << 3);
			for (size_t k = 0; k < entries[i].second.size() && k < 4; k++) {
				e.pe_intpin[k].link = entries[i].second[k].link;
				e.pe_intpin[k].irqs = entries[i].second[k].irqs;
			}
			std::memcpy(p + 32 + 16 * i, &e, sizeof(e));
		}
		size_t n = length_override >= 0 && length_override > 32 ? size_t(length_override) :
		    32 + 16 * entries.size();
		if (n > area.size() - 0x100)
			n = area.size() - 0x100;
		p[31] = 0;
		p[31] = uint8_t(-pir_checksum(p, n));
		if (!good_sum)
			p[31] ^= 1;
		pir_bios_area = area.data();
		pir_bios_area_size = area.size();
	}
};

class Pir : public ::testing::Test {
protected:
	Bios bios;
	void SetUp() override { pci_pir_reset(); }
	void TearDown() override {
		pci_pir_reset();
		pir_bios_area = nullptr;
		pir_bios_area_size = 0;
	}
};

TEST_F(Pir, BadChecksumIsRefused)
{
	bios.put({{3, {{0x60, 0x0c00}}}}, false);
	pci_pir_open();
	EXPECT_EQ(pci_route_table, nullptr);
	EXPECT_EQ(pci_pir_route_interrupt(0, 3, 0, 1), 255);
}

TEST_F(Pir, TableWithoutEntriesIsRefused)
{
	bios.put({}, true, 32);
	pci_pir_open();
	EXPECT_EQ(pci_route_table, nullptr);
}

TEST_F(Pir, CountPastTheBiosAreaIsRefused)
{
	// The size says 4093 entries: they would run past the area's end.
	bios.put({{3, {{0x60, 0x0c00}}}}, true, 0xfff0);
	pci_pir_open();
	EXPECT_EQ(pci_route_table, nullptr);
}

TEST_F(Pir, LinksMergeMasksAndCountReferences)
{
	bios.put({{3, {{0x60, 0xdeb8}}}, {4, {{0x60, 0x0c00}, {0x61, 0x0800}}}});
	pci_pir_open();
	ASSERT_NE(pci_route_table, nullptr);
	EXPECT_EQ(pci_route_count, 2);
	pci_pir_parse();
	pir_link *l60 = pci_links.first;
	ASSERT_NE(l60, nullptr);
	EXPECT_EQ(l60->id, 0x60);
	EXPECT_EQ(l60->irqmask, 0x0c00);
	EXPECT_EQ(l60->references, 2);
	pir_link *l61 = l60->next;
	ASSERT_NE(l61, nullptr);
	EXPECT_EQ(l61->irq, 11);	// one allowed IRQ is taken at parse time
	EXPECT_TRUE(pci_pir_probe(0, 1));
	EXPECT_FALSE(pci_pir_probe(1, 0));
}

TEST_F(Pir, ChoiceGoesToLightestThenLowestIrq)
{
	bios.put({{3, {{0x60, 0x0c00}}}});
	pci_pir_open();
	pci_pir_parse();
	pir_link *l = pci_links.first;
	pir_interrupt_weight[10] = 2;
	pir_interrupt_weight[11] = 2;
	EXPECT_EQ(pci_pir_choose_irq(l, 0x0c00), 10);
	pir_interrupt_weight[10] = 3;
	EXPECT_EQ(pci_pir_choose_irq(l, 0x0c00), 11);
	EXPECT_EQ(pci_pir_choose_irq(l, 0x0200), 255);
}

TEST_F(Pir, RoutingWithoutBiosCallUsesSingleAllowedIrq)
{
	bios.put({{3, {{0x61, 0x0800}}}, {5, {{0x62, 0x0c00}}}});
	pci_pir_open();
	pci_pir_parse();
	// One allowed IRQ: the failing router call is ignored.
	EXPECT_EQ(pci_pir_route_interrupt(0, 3, 0, 1), 11);
	// Several allowed: the router must be programmed, and cannot be here.
	EXPECT_EQ(pci_pir_route_interrupt(0, 5, 0, 1), 255);
	// A device the table does not list.
	EXPECT_EQ(pci_pir_route_interrupt(0, 9, 0, 1), 255);
}

} // namespace
