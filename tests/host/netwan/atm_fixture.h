#pragma once
// ATM devices and units for the ATM layer's tests: a device of either card
// generation with a fake card (its circuit-action hook hands out cookies,
// answers at once or late, or refuses), captured output, and a fake clock
// under the OAM lists and the retry queue.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "netwan/atm/atm_oam.h"
#include "netwan/atm/atm_var.h"

#include "net/if_stats.h"
#include "net/if_var.h"
#include "sys/mbuf.h"

namespace atmtest {

using namespace kernel;
using bytes = std::vector<uint8_t>;

// The card: what it was asked and what it answers.
struct fake_card {
	struct call {
		int op;
		uint32_t vpci;
		uint32_t unit;
	};
	std::vector<call> calls;
	int add_result = 0;	// 0, 9999 or an error
	int change_result = 0;	// the answer to ATM_CHANGE_VC
	uint32_t next_cookie = 0x00010000;
	uint16_t next_index = 1;
};
extern fake_card card;
int card_action(ifl *l, ifd *d, uint32_t vpci, uint32_t *cookie, const uint8_t *params,
    vpci_node *n, int op);

extern std::vector<bytes> sent;
int capture(ifd *d, mbuf *m);

// The fake clock of the OAM lists and the retry queue.
extern uint32_t now;
extern uint32_t rnd;
extern std::vector<uint32_t> oam_armed, pend_armed;
void use_fake_clock();

struct atm_dev {
	ifd dev = {};
	aifd *a = nullptr;
	atm_dev(const char *name, uint8_t gen, bool hook = true)
	{
		std::strcpy(dev.ifd_name, name);
		EXPECT_EQ(ifd_attach(&dev), 0);
		a = atm_ifd_attach(&dev, gen);
		a->aifd_caps = ATM_CAP_OAM;
		a->aifd_availbw = 100000000;
		if (hook)
			a->aifd_vpci_action = card_action;
		dev.ifd_m.output = capture;
	}
	~atm_dev()
	{
		atm_ifd_detach(&dev);
		ifd_detach(&dev);
	}
	atm_dev(const atm_dev &) = delete;
	atm_dev &operator=(const atm_dev &) = delete;
};

struct atm_unit {
	ifl unit = {};
	aifl *u = nullptr;
	atm_unit(atm_dev &d, uint32_t unitno, uint8_t encaps)
	{
		unit.ifl_encaps = encaps;
		unit.ifl_unit = unitno;
		EXPECT_EQ(ifl_attach(&d.dev, &unit, 0), 0);
		u = atm_ifl_attach(&unit);
	}
	~atm_unit()
	{
		atm_ifl_detach(&unit);
		ifl_detach(&unit);
	}
	atm_unit(const atm_unit &) = delete;
	atm_unit &operator=(const atm_unit &) = delete;
};

// VPI/VCI as configuration gives it: network byte order.
inline uint32_t
vpci_net(uint32_t vpi, uint32_t vci)
{
	return __builtin_bswap32(vpi << 16 | vci);
}

// A 148-byte parameter block.
struct vinfo {
	uint8_t b[VINFO_LEN] = {};
	vinfo &flags(uint16_t f) { return put16(VINFO_FLAGS, f); }
	vinfo &shaping(uint8_t cls, uint32_t peak, uint32_t sustain, uint32_t burst)
	{
		b[VINFO_CLASS] = cls;
		put32(VINFO_PEAK, peak);
		put32(VINFO_SUSTAIN, sustain);
		return put32(VINFO_BURST, burst);
	}
	vinfo &oam(uint16_t period, uint8_t up, uint8_t down)
	{
		b[VINFO_OAM_UP] = up;
		b[VINFO_OAM_DOWN] = down;
		return put16(VINFO_OAM_PERIOD, period);
	}
	vinfo &put16(uint32_t off, uint16_t v)
	{
		std::memcpy(b + off, &v, 2);
		return *this;
	}
	vinfo &put32(uint32_t off, uint32_t v)
	{
		std::memcpy(b + off, &v, 4);
		return *this;
	}
};

// A packet of the bytes, with room in front.
mbuf *packet(const bytes &b, uint32_t rcv_index = 0);
bytes contents(mbuf *m);

} // namespace atmtest
