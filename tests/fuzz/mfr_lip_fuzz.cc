// Fuzz target for the MFR link integrity protocol's receive side: the
// input is a selector byte, then a run of frames from the peer (after the
// two header octets), each a length byte and that many bytes, fed to one
// member link, with a timer expiry or a device or bundle event between
// them as the selector says. Checks: every frame the link sends is whole
// (its header, a known type, elements in ascending order that add up to
// its length); the stored timestamp fits its echo buffer; the received
// identifications are terminated; the state stays one of the eight; read
// as a member's frame with its MFR header, an LMI sequence has 12 bits.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "netwan/fr/mfr_bundle.h"
#include "netwan/fr/mfr_lip.h"

using namespace kernel;

namespace {

uint32_t dev_flags, ifl_flags, debug_flags, clock_us;
bool ready, standby_re;
const uint8_t name_opt[17] = {'m', 'f', 'r', '0'};

void
check_frame(const uint8_t *p, uint32_t len)
{
	if (len < 3 || len > 256 || p[0] != MFRLIP_HDR0 || p[1] != MFRLIP_HDR1 || p[2] < 1 ||
	    p[2] > MFRLIP_REMOVE_LINK_ACK)
		abort();
	uint32_t at = 3;
	uint8_t prev = 0;
	while (at < len) {
		if (at + 2 > len || p[at] <= prev || p[at + 1] < 2 || at + p[at + 1] > len)
			abort();
		prev = p[at];
		at += p[at + 1];
	}
}

const mfrlip_env env = {
    [](mfr_bl *) { return "t1-0/0/0"; },
    [](mfr_bl *) { return dev_flags; },
    [](mfr_bl *, uint32_t f, bool on) { dev_flags = on ? dev_flags | f : dev_flags & ~f; },
    [](mfr_bl *) { return true; },
    [](mfr_bl *) { return ifl_flags; },
    [](mfr_bl *, uint32_t f) { ifl_flags = f; },
    [](mfr_bl *) {},
    [](mfr_bl *) { return ready; },
    [](mfr_bl *, const char *bid) { return strlen(bid) < 50; },
    [](mfr_bl *) { return true; },
    [](mfr_bl *, uint8_t c) {
	    if (c >= MFRC_N)
		    abort();
    },
    [](mfr_bl *bl, bool add) {
	    // A bundle that is ready takes the link; leaving clears both marks.
	    if (add && ready)
		    bl->bl_lflags |= MFR_BL_JOINED;
	    else if (!add)
		    bl->bl_lflags &= uint8_t(~(MFR_BL_JOINED | MFR_BL_UP));
    },
    [](mfr_bl *, bool) {},
    [](mfr_bl *, uint32_t) {},
    [](mfr_bl *, const uint8_t *p, uint32_t len) {
	    check_frame(p, len);
	    return 0;
    },
    [](mfr_bl *, uint32_t) {},
    [](mfr_bl *) {},
    [](uint32_t *s, uint32_t *u) {
	    *s = clock_us / 1000000;
	    *u = clock_us % 1000000;
    },
    [](uint32_t m) { return int(m & 1); },
    [] { return standby_re; },
    [] { return debug_flags; },
};

} // namespace

FUZZ_TARGET(nullptr, 1, 4096)
{
	const uint8_t sel = data[0];
	dev_flags = 0;
	ifl_flags = sel & 0x1 ? MFR_IFL_DOWN : 0;
	debug_flags = sel & 0x2 ? MFR_DBG_HWSTAMP : 0;
	ready = !(sel & 0x4);
	standby_re = (sel & 0x70) == 0x70;
	clock_us = 1000000;
	mfr_bl bl;
	mfr_bl_init(&bl, &env, nullptr);
	bl.bundle_name = name_opt;
	strcpy(bl.bid, "mfr0");
	strcpy(bl.lid, "t1-0/0/0");
	mfrlip_start(&bl);
	size_t at = 1;
	int step = 0;
	while (at < size) {
		const size_t len = data[at++];
		const size_t take = len < size - at ? len : size - at;
		static uint8_t frame[256];
		memcpy(frame, data + at, take);
		// The same bytes as a member link's frame with its MFR header.
		uint16_t seq = 0;
		if (mfr_mb_lmi_classify(frame, uint32_t(take), &seq) == 1 && seq > 4095)
			abort();
		clock_us += 1234;
		mfrlip_input(&bl, frame, uint32_t(take), clock_us / 1000000, clock_us % 1000000);
		at += take;
		if (bl.rx_ts_len > MFRLIP_TS_MAX || !memchr(bl.rx_bid, 0, sizeof(bl.rx_bid)) ||
		    !memchr(bl.rx_lid, 0, sizeof(bl.rx_lid)) || bl.vendor.len > sizeof(bl.vendor.data) ||
		    bl.state < MFRLIP_ADD_SENT || bl.state > MFRLIP_DOWN_IDLE)
			abort();
		switch ((sel >> 4) + step++ & 0x7) {
		case 0:
		case 1:
		case 2:
			mfrlip_timeout(&bl);
			break;
		case 3:
			dev_flags ^= MFR_IFD_HARDDOWN;
			if (dev_flags & MFR_IFD_HARDDOWN)
				mfrlip_ev_phy_deact(&bl);
			else
				mfrlip_ev_phy_act(&bl);
			break;
		case 4:
			mfrlip_ev_bl_deact(&bl, step & 1);
			break;
		case 5:
			mfrlip_ev_bl_act(&bl);
			break;
		default:
			break;
		}
	}
}
