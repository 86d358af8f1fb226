// Finding Plug and Play ISA cards against a model of the configuration
// ports: the initiation key, isolation of several cards at once, card
// numbers, resource data, one child per logical device, and the switch
// the bus programs a configuration through.

#include "../bus/bus_fixture.h"
#include "pnp_card_model.h"
#include "sys/malloc.h"

#include <map>
#include <string>
#include <vector>

using namespace kernel;
using namespace pnp_model;

namespace kernel {
extern long host_delay_total_us;
}

namespace {


// Resource data: an optional card name, logical devices each with a port
// range and an interrupt, and the end tag.
std::vector<uint8_t>
resources(const std::string &name, const std::vector<uint32_t> &logical, uint16_t port = 0x220)
{
	std::vector<uint8_t> r = {0x0a, 0x10, 0x10};	// version
	if (!name.empty()) {
		r.push_back(0x82);
		r.push_back(uint8_t(name.size()));
		r.push_back(0);
		r.insert(r.end(), name.begin(), name.end());
	}
	for (uint32_t id : logical) {
		r.insert(r.end(), {0x15, uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16),
		    uint8_t(id >> 24), 0});
		r.insert(r.end(), {0x47, 0x01, uint8_t(port), uint8_t(port >> 8), uint8_t(port),
		    uint8_t(port >> 8), 0x01, 0x10});
		r.insert(r.end(), {0x22, 0x20, 0x00});	// interrupt 5
	}
	r.insert(r.end(), {0x79, 0x00});
	return r;
}

class PnpIsolation : public BusTest {
protected:
	device_t isa = nullptr;
	Model m;

	void SetUp() override
	{
		BusTest::SetUp();
		ASSERT_EQ(devclass_add_driver(busclass, &isa_driver), 0);
		isa = device_add_child(bus, "isa", -1);
		ASSERT_EQ(device_probe_and_attach(isa), 0);
		attach(&m);
	}
	void TearDown() override
	{
		for (device_t c : children()) {
			free(static_cast<isa_child_info *>(device_get_ivars(c))->config_argument,
			    M_DEVBUF);
			EXPECT_EQ(isa_delete_child(isa, c), 0);
		}
		attach(nullptr);
		bootverbose = 0;
		BusTest::TearDown();
	}
	std::vector<device_t> children()
	{
		std::vector<device_t> v;
		for (device_t c = isa->children.first(); c != nullptr; c = device_list_t::next(c))
			v.push_back(c);
		return v;
	}
	uintptr_t ivar(device_t c, int index)
	{
		uintptr_t v = 0;
		EXPECT_EQ(BUS_READ_IVAR(isa, c, index, &v), 0);
		return v;
	}
	isa_child_info *info(device_t c)
	{
		return static_cast<isa_child_info *>(device_get_ivars(c));
	}
	size_t count(const std::string &what)
	{
		std::string text = console();
		size_t n = 0;
		for (size_t at = text.find(what); at != std::string::npos;
		    at = text.find(what, at + 1))
			n++;
		return n;
	}
};

TEST_F(PnpIsolation, WithoutCardsEveryReadPortIsTriedAndNothingAdded)
{
	bootverbose = 1;
	pnp_identify(&pnp_driver, isa);
	std::string text = console();
	size_t at = 0;
	for (u_int port = 0x203; port <= 0x3c3; port += 0x40) {
		char line[64];
		snprintf(line, sizeof(line), "pnp_identify: Trying Read_Port at %x\n", port);
		at = text.find(line, at);
		ASSERT_NE(at, std::string::npos) << line;
	}
	EXPECT_EQ(count("Trying Read_Port"), 8u);
	EXPECT_NE(text.find("PNP Identify complete\n", at), std::string::npos);
	EXPECT_TRUE(children().empty());
}

// With no card on the bus each port's isolation ends after the first
// byte of the identifier: eight bit reads, not seventy-two.
TEST_F(PnpIsolation, WithoutCardsEachPortReadsOneByteOfTheIdentifier)
{
	long before = host_delay_total_us;
	pnp_identify(&pnp_driver, isa);
	long per_port = (host_delay_total_us - before) / 8;
	EXPECT_GE(per_port, 8 * 500);
	EXPECT_LT(per_port, 72 * 500);
	EXPECT_TRUE(children().empty());
}

TEST_F(PnpIsolation, CardsAreNumberedAndEachLogicalDeviceBecomesAChild)
{
	const uint32_t sound = pnp_eisa_id("CTL0042"), grv = pnp_eisa_id("GRV0001");
	const uint32_t audio = pnp_eisa_id("CTL0021"), game = pnp_eisa_id("CTL7005");
	m.cards.push_back({sound, 0x1234, resources("Sound Card   ", {audio, game})});
	m.cards.push_back({grv, 0x1235, resources("", {pnp_eisa_id("GRV0000")}, 0x300)});
	// The cards answer only from the third read port on.
	m.accept_from = 0xa0;
	bootverbose = 1;
	pnp_identify(&pnp_driver, isa);
	EXPECT_EQ(count("Trying Read_Port"), 3u);

	// Both cards got distinct numbers and went back to waiting for the key.
	ASSERT_NE(m.cards[0].csn, 0);
	ASSERT_NE(m.cards[1].csn, 0);
	EXPECT_NE(m.cards[0].csn, m.cards[1].csn);
	for (const Card &c : m.cards)
		EXPECT_EQ(c.state, Card::WAIT_FOR_KEY);
	// The register quirk of the second card ran on its logical device 0.
	EXPECT_EQ(m.cards[1].regs[0][0xf2], 0xff);

	std::vector<device_t> kids = children();
	ASSERT_EQ(kids.size(), 3u);
	struct Want {
		uint32_t vendor, serial, logical;
		const char *desc;
		size_t nport;	// the sound card's audio device has the quirk's two copies
	};
	std::map<uint32_t, Want> want = {
		{audio, {sound, 0x1234, audio, "Sound Card", 3}},
		{game, {sound, 0x1234, game, "Sound Card", 1}},
		{pnp_eisa_id("GRV0000"), {grv, 0x1235, pnp_eisa_id("GRV0000"), "GRV0000", 1}},
	};
	for (device_t c : kids) {
		uint32_t logical = uint32_t(ivar(c, ISA_IVAR_LOGICALID));
		ASSERT_EQ(want.count(logical), 1u) << pnp_eisaformat(logical);
		const Want &w = want[logical];
		EXPECT_EQ(ivar(c, ISA_IVAR_VENDORID), w.vendor);
		EXPECT_EQ(ivar(c, ISA_IVAR_SERIAL), w.serial);
		EXPECT_EQ(ivar(c, ISA_IVAR_CONFIGATTR) & 0x3, 0x3u);
		EXPECT_STREQ(device_get_desc(c), w.desc);
		EXPECT_EQ(c->order, ISA_ORDER_PNP);
		ASSERT_FALSE(info(c)->configs.empty());
		const isa_configuration &cfg = info(c)->configs.first()->ice_config;
		EXPECT_EQ(size_t(cfg.ic_nport), w.nport);
		EXPECT_EQ(cfg.ic_irqmask[0], 1u << 5);
		EXPECT_EQ(info(c)->config_callback, &pnp_set_config);
	}

	// The switch of the game device reaches its own card and device.
	device_t gamedev = nullptr;
	for (device_t c : kids)
		if (ivar(c, ISA_IVAR_LOGICALID) == game)
			gamedev = c;
	ASSERT_NE(gamedev, nullptr);
	isa_configuration cfg{};
	cfg.ic_nport = 1;
	cfg.ic_port[0] = {0x201, 0x201, 1, 1};
	cfg.ic_nirq = 1;
	cfg.ic_irqmask[0] = 1u << 9 | 1u << 11;
	cfg.ic_nmem = 1;
	cfg.ic_mem[0] = {0xd0000, 0xd3fff, 0x4000, 0x100};
	info(gamedev)->config_callback(info(gamedev)->config_argument, &cfg, 1);
	std::map<int, int> &r = m.cards[0].regs[1];
	EXPECT_EQ(r[PNP_IO_BASE_HIGH], 0x02);
	EXPECT_EQ(r[PNP_IO_BASE_LOW], 0x01);
	EXPECT_EQ(r[PNP_IO_BASE_HIGH + 2], 0);
	EXPECT_EQ(r[PNP_IRQ_LEVEL], 9);
	EXPECT_EQ(r[PNP_IRQ_TYPE], 2);
	EXPECT_EQ(r[PNP_IRQ_LEVEL + 2], 0);
	EXPECT_EQ(r[PNP_DMA_CHANNEL], 4);
	EXPECT_EQ(r[PNP_MEM_BASE_HIGH], 0x0d);
	EXPECT_EQ(r[PNP_MEM_BASE_LOW], 0x00);
	EXPECT_EQ(r[PNP_MEM_RANGE_LOW], 0x40);
	EXPECT_EQ(r[PNP_ACTIVATE], 1);
	EXPECT_TRUE(m.cards[0].regs[0].find(PNP_ACTIVATE) == m.cards[0].regs[0].end());
	EXPECT_TRUE(m.cards[1].regs[0].find(PNP_ACTIVATE) == m.cards[1].regs[0].end());
	EXPECT_EQ(m.cards[0].state, Card::WAIT_FOR_KEY);
	// Switching it off clears the activate register.
	isa_configuration off{};
	info(gamedev)->config_callback(info(gamedev)->config_argument, &off, 0);
	EXPECT_EQ(r[PNP_ACTIVATE], 0);
	EXPECT_EQ(r[PNP_IO_BASE_LOW], 0);
}

TEST_F(PnpIsolation, TooManyRangesAndLinesAreCutToWhatTheCardHolds)
{
	m.cards.push_back({pnp_eisa_id("ABC1234"), 7, resources("", {pnp_eisa_id("ABC0001")})});
	pnp_identify(&pnp_driver, isa);
	ASSERT_EQ(children().size(), 1u);
	device_t c = children()[0];
	isa_configuration cfg{};
	cfg.ic_nirq = 3;
	cfg.ic_irqmask[0] = 1u << 3;
	cfg.ic_irqmask[1] = 1u << 4;
	cfg.ic_irqmask[2] = 1u << 7;
	cfg.ic_ndrq = 3;
	cfg.ic_drqmask[0] = 1u << 1;
	cfg.ic_drqmask[1] = 1u << 3;
	cfg.ic_drqmask[2] = 1u << 5;
	cfg.ic_nport = 9;
	for (int i = 0; i < 9; i++)
		cfg.ic_port[i] = {0x100u + 0x10u * i, 0x10fu + 0x10u * i, 0x10, 1};
	cfg.ic_nmem = 5;
	for (int i = 0; i < 5; i++)
		cfg.ic_mem[i] = {0xc0000u + 0x1000u * i, 0xc0fffu + 0x1000u * i, 0x1000, 0x1000};
	info(c)->config_callback(info(c)->config_argument, &cfg, 1);
	for (const char *line : {"too many ISA IRQs (3 > 2)\n", "too many ISA DRQs (3 > 2)\n",
	    "too many ISA I/O ranges (9 > 8)\n", "too many ISA memory ranges (5 > 4)\n"})
		EXPECT_EQ(count(line), 1u) << line;
	std::map<int, int> &r = m.cards[0].regs[0];
	EXPECT_EQ(r[PNP_IRQ_LEVEL], 3);
	EXPECT_EQ(r[PNP_IRQ_LEVEL + 2], 4);
	EXPECT_EQ(r[PNP_DMA_CHANNEL], 1);
	EXPECT_EQ(r[PNP_DMA_CHANNEL + 1], 3);
	EXPECT_EQ(r[PNP_IO_BASE_LOW + 14], 0x70);
	EXPECT_EQ(r[PNP_IO_BASE_HIGH + 14], 0x01);
	EXPECT_EQ(r[PNP_MEM_BASE_LOW + 24], 0x30);
	EXPECT_EQ(r[PNP_MEM_BASE_HIGH + 24], 0x0c);
	// Nothing was written past the card's last channel.
	EXPECT_EQ(r.count(PNP_DMA_CHANNEL + 2), 0u);
}

TEST_F(PnpIsolation, CardsThatAnswerBadlyAddNothing)
{
	struct Case {
		const char *name;
		bool never_ready, bad_checksum;
		std::vector<uint8_t> res;
		const char *message;
	} cases[] = {
		// The status bit never comes: a short read ends the card's isolation.
		{"never ready", true, false, resources("", {pnp_eisa_id("ABC0001")}),
		    "PnP device failed to report resource data\n"},
		// A checksum that does not match: no card.
		{"bad checksum", false, true, resources("", {pnp_eisa_id("ABC0001")}), nullptr},
		// Resource data naming no logical device before its end tag.
		{"no device", false, false, {0x0a, 0x10, 0x10, 0x79, 0x00},
		    "ABC1234: malformed resources\n"},
		// Resource data that never ends (the card answers zeros past it):
		// the read gives up instead of growing without bound.
		{"no end", false, false, {0x0a, 0x10, 0x10, 0x15, 0x04, 0x43, 0x00, 0x01, 0x00},
		    nullptr},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(k.name);
		m = Model();
		Card card{pnp_eisa_id("ABC1234"), 9, k.res};
		card.never_ready = k.never_ready;
		card.bad_checksum = k.bad_checksum;
		m.cards.push_back(card);
		host_console_clear();
		pnp_identify(&pnp_driver, isa);
		EXPECT_TRUE(children().empty());
		if (k.message != nullptr)
			EXPECT_GE(count(k.message), 1u);
		EXPECT_EQ(m.cards[0].csn != 0, !k.bad_checksum);
		EXPECT_EQ(m.cards[0].state, Card::WAIT_FOR_KEY);
	}
}

} // namespace
