// The WAN units' link addresses as requests carry them, the ATM VC
// headers of both card generations, and the link headers of the frames
// the engines hand up, each medium's form and its malformed cousins.

#include <gtest/gtest.h>

#include <vector>

#include "netwan/if_wan.h"
#include "sys/errno.h"

using namespace kernel;

namespace {

std::vector<uint8_t>
sdl(uint8_t type, std::vector<uint8_t> addr, std::string name = "")
{
	std::vector<uint8_t> r = {uint8_t(12 + name.size() + addr.size()), 18, 0, 0, 0, 0, 0, 0,
	    type, uint8_t(name.size()), uint8_t(addr.size()), 0};
	r.insert(r.end(), name.begin(), name.end());
	r.insert(r.end(), addr.begin(), addr.end());
	return r;
}

TEST(WanLladdr, EachMediumAndItsRefusals)
{
	struct {
		const char *what;
		uint8_t kind;
		std::vector<uint8_t> rec;
		int error;
		uint32_t addr;
	} cases[] = {
	    {"2-byte DLCI 100", WAN_FR, sdl(32, {0x18, 0x41}), 0, 0x4118},
	    {"3-byte DLCI", WAN_FR, sdl(32, {0x00, 0x10, 0x91}), 0, 0x911000},
	    {"4-byte DLCI", WAN_FR, sdl(32, {0x00, 0x00, 0x02, 0x91}), 0, 0x91020000},
	    {"address length 1", WAN_FR, sdl(32, {0x19}), EINVAL, 0},
	    {"address length 5", WAN_FR, sdl(32, {0, 0, 0, 0, 1}), EINVAL, 0},
	    {"EA ends early", WAN_FR, sdl(32, {0x18, 0x41, 0x00}), EINVAL, 0},
	    {"EA never set", WAN_FR, sdl(32, {0x18, 0x40}), EINVAL, 0},
	    {"ATM type for FR", WAN_FR, sdl(37, {0x18, 0x41}), EINVAL, 0},
	    {"VPI 1 VCI 32", WAN_ATM1, sdl(37, {0, 1, 0, 32}), 0, 0x10020},
	    {"VPI 4096", WAN_ATM2, sdl(37, {0x10, 0, 0, 32}), EINVAL, 0},
	    {"ATM 3 bytes", WAN_ATM2, sdl(37, {0, 1, 0}), EINVAL, 0},
	    {"PPPoE session", WAN_PPPOE, sdl(23, {0, 7, 2, 0, 0, 0, 0, 9}, "ge-0/0/0.1"), 0, 0},
	    {"PPPoE no underlying name", WAN_PPPOE, sdl(23, {0, 7, 2, 0, 0, 0, 0, 9}), EINVAL, 0},
	    {"PPPoE session 0", WAN_PPPOE, sdl(23, {0, 0, 2, 0, 0, 0, 0, 9}, "x"), EINVAL, 0},
	    {"PPP has none", WAN_PPP, sdl(32, {0x18, 0x41}), EINVAL, 0},
	};
	for (auto &c : cases) {
		wan_lladdr a;
		EXPECT_EQ(wan_lladdr_parse(c.kind, c.rec.data(), uint32_t(c.rec.size()), &a), c.error)
		    << c.what;
		if (c.error == 0 && c.kind != WAN_PPPOE)
			EXPECT_EQ(a.addr, c.addr) << c.what;
	}
	wan_lladdr a;
	auto ok = sdl(23, {0, 7, 2, 0, 0, 0, 0, 9}, "ge-0/0/0.1");
	ASSERT_EQ(wan_lladdr_parse(WAN_PPPOE, ok.data(), uint32_t(ok.size()), &a), 0);
	EXPECT_EQ(a.session, 7);
	EXPECT_EQ(std::string(a.name, a.namelen), "ge-0/0/0.1");
	EXPECT_EQ(a.peer[5], 9);
	// The record's own length may not claim more than the request holds,
	// nor less than its name and address.
	auto rec = sdl(32, {0x18, 0x41});
	EXPECT_EQ(wan_lladdr_parse(WAN_FR, rec.data(), uint32_t(rec.size() - 1), &a), EINVAL);
	rec[0] = 13;
	EXPECT_EQ(wan_lladdr_parse(WAN_FR, rec.data(), uint32_t(rec.size()), &a), EINVAL);
	EXPECT_EQ(wan_lladdr_parse(WAN_FR, nullptr, 0, &a), EINVAL);
}

TEST(WanLladdr, Q922LengthFromTheExtensionBits)
{
	EXPECT_EQ(wan_q922_len(0x4118), 2);
	EXPECT_EQ(wan_q922_len(0x911000), 3);
	EXPECT_EQ(wan_q922_len(0x91020000), 4);
}

TEST(WanAtmHeader, EachGeneration)
{
	uint8_t h[8];
	ASSERT_EQ(wan_atm_header(WAN_ATM1, 0x10020, h), 4);
	EXPECT_EQ(std::vector<uint8_t>(h, h + 4), (std::vector<uint8_t>{0x00, 0x10, 0x02, 0x00}));
	ASSERT_EQ(wan_atm_header(WAN_ATM2, 0x10020, h), 8);
	EXPECT_EQ(std::vector<uint8_t>(h, h + 8),
	    (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x20, 0x00, 0x10, 0x02, 0x00}));
}

TEST(WanFrameDecode, EachMediumsHeader)
{
	const uint8_t ip[] = {0x45, 0, 0, 20};
	auto with = [&](std::vector<uint8_t> h) {
		h.insert(h.end(), ip, ip + sizeof ip);
		return h;
	};
	const std::vector<uint8_t> eth = {2, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 2, 0x88, 0x64};
	auto pppoe = [&](uint16_t session, uint16_t len, uint16_t proto) {
		auto h = eth;
		const uint8_t s[] = {0x11, 0, uint8_t(session >> 8), uint8_t(session),
		    uint8_t(len >> 8), uint8_t(len), uint8_t(proto >> 8), uint8_t(proto)};
		h.insert(h.end(), s, s + 8);
		return with(h);
	};
	struct {
		const char *what;
		wan_frame_unit u;
		std::vector<uint8_t> frame;
		int af;
		uint32_t hdrlen;
	} cases[] = {
	    {"FR NLPID", {WAN_FR, 5}, with({0x18, 0x41, 0x03, 0xcc}), 2, 4},
	    {"FR 3-byte with pad", {WAN_FR, 5}, with({0x00, 0x10, 0x91, 0x03, 0x00, 0xcc}), 2, 6},
	    {"FR IPv6", {WAN_FR, 5}, with({0x18, 0x41, 0x03, 0x8e}), 28, 4},
	    {"FR PPP", {WAN_FR, 12}, with({0x18, 0x41, 0x03, 0xcf, 0x00, 0x21}), 2, 6},
	    {"FR ethertype", {WAN_FR, 70}, with({0x18, 0x41, 0x08, 0x00}), 2, 4},
	    {"FR bad control", {WAN_FR, 5}, with({0x18, 0x41, 0x13, 0xcc}), 0, 0},
	    {"FR unknown NLPID", {WAN_FR, 5}, with({0x18, 0x41, 0x03, 0x81}), 0, 0},
	    {"FR cut short", {WAN_FR, 5}, {0x18, 0x41, 0x03}, 0, 0},
	    {"ATM1 LLC/SNAP", {WAN_ATM1, 2, 4},
		with({0, 0x10, 2, 0, 0xaa, 0xaa, 3, 0, 0, 0, 8, 0}), 2, 12},
	    {"ATM2 LLC/SNAP", {WAN_ATM2, 2, 8},
		with({0, 1, 0, 0x20, 0, 0x10, 2, 0, 0xaa, 0xaa, 3, 0, 0, 0, 8, 0}), 2, 16},
	    {"ATM LLC NLPID", {WAN_ATM1, 3, 4}, with({0, 0x10, 2, 0, 0xfe, 0xfe, 3, 0xcc}), 2, 8},
	    {"ATM null", {WAN_ATM1, 4, 4}, with({0, 0x10, 2, 0}), 2, 4},
	    {"ATM shorter than its VC header", {WAN_ATM2, 2, 8}, {0, 1, 0}, 0, 0},
	    {"PPP", {WAN_PPP, 4}, with({0xff, 0x03, 0x00, 0x21}), 2, 4},
	    {"PPP compressed", {WAN_PPP, 4}, with({0x21}), 2, 1},
	    {"PPP IPv6", {WAN_PPP, 4}, with({0xff, 0x03, 0x00, 0x57}), 28, 4},
	    {"PPP LCP", {WAN_PPP, 4}, with({0xff, 0x03, 0xc0, 0x21}), 0, 0},
	    {"Cisco HDLC", {WAN_CHDLC, 6}, with({0x0f, 0x00, 0x08, 0x00}), 2, 4},
	    {"Cisco HDLC multicast", {WAN_CHDLC, 6}, with({0x8f, 0x00, 0x08, 0x00}), 2, 4},
	    {"Cisco HDLC keepalive", {WAN_CHDLC, 6}, with({0x8f, 0x00, 0x80, 0x35}), 0, 0},
	    {"PPPoE", {WAN_PPPOE, 63, 0, 7}, pppoe(7, 6, 0x21), 2, 22},
	    {"PPPoE other session", {WAN_PPPOE, 63, 0, 7}, pppoe(8, 6, 0x21), 0, 0},
	    {"PPPoE length past the frame", {WAN_PPPOE, 63, 0, 7}, pppoe(7, 7, 0x21), 0, 0},
	    // Multilink bundles have their own input (the PIC's bundle id).
	    {"multilink bundle", {WAN_ML, 28, 0, 0, 70}, with({5, 0, 0x00, 0x21}), 0, 0},
	    {"vp", {WAN_VP, 0}, with({}), 2, 0},
	    {"no medium", {WAN_NONE, 0}, with({}), 0, 0},
	};
	for (auto &c : cases) {
		uint32_t hdrlen = 99;
		EXPECT_EQ(wan_frame_decode(c.u, c.frame.data(), uint32_t(c.frame.size()), &hdrlen), c.af)
		    << c.what;
		EXPECT_EQ(hdrlen, c.hdrlen) << c.what;
	}
}

} // namespace
