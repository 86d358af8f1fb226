// The IPv6 link headers of the WAN media, byte for byte, and the MTU
// rules that count them.

#include <cstring>
#include <vector>
#include <gtest/gtest.h>

#include "netinet6/media/in6_wan_hdr.h"
#include "ppp6_headers.h"
#include "sys/errno.h"

namespace {

using namespace kernel;
using bytes = std::vector<uint8_t>;

TEST(In6WanHdr, AtmRewritePerEncapsulationAndGeneration)
{
	// First word in host order, as the card's cookie is kept.
	const uint32_t w0 = 0x12345678, w1 = 0x9abcdef0;
	uint8_t c1[4], c2[8];
	memcpy(c1, &w0, 4);
	memcpy(c2, &w0, 4);
	memcpy(c2 + 4, &w1, 4);
	struct {
		uint8_t code;
		bytes hdr;
	} cases[] = {
	    {ATM_ENC_LLCSNAP, {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00, 0x86, 0xdd}},
	    {ATM_ENC_NLPID, {0xfe, 0xfe, 0x03, 0x8e}},
	    {ATM_ENC_VCMUX, {}},
	    {ATM_ENC_PPP_VCMUX, {0x00, 0x57}},
	    {ATM_ENC_PPP_LLC, {0xfe, 0xfe, 0x03, 0xcf, 0x00, 0x57}},
	    {ATM_ENC_NLPID_NOLLC, {0x03, 0x8e}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(int(c.code));
		uint8_t area[IN6_ATM_RW_BYTES] = {};
		atm_cookie g1 = {{w0, 0}, ATM_COOKIE_GEN1, false};
		ASSERT_EQ(in6_atm_rewrite(g1, c.code, area), int(4 + c.hdr.size()));
		EXPECT_EQ(bytes(area, area + 4), bytes(c1, c1 + 4));
		EXPECT_EQ(bytes(area + 4, area + 4 + c.hdr.size()), c.hdr);
		EXPECT_EQ(in6_atm_rewrite_len(4, c.code), int(4 + c.hdr.size()));
		atm_cookie g2 = {{w0, w1}, ATM_COOKIE_GEN2, false};
		ASSERT_EQ(in6_atm_rewrite(g2, c.code, area), int(8 + c.hdr.size()));
		EXPECT_EQ(bytes(area, area + 8), bytes(c2, c2 + 8));
		EXPECT_EQ(bytes(area + 8, area + 8 + c.hdr.size()), c.hdr);
	}
	// Without the full-cookie mark the first word keeps its low half.
	uint8_t area[IN6_ATM_RW_BYTES];
	atm_cookie trimmed = {{w0, w1}, ATM_COOKIE_GEN2, true};
	ASSERT_EQ(in6_atm_rewrite(trimmed, ATM_ENC_VCMUX, area), 8);
	uint32_t first;
	memcpy(&first, area, 4);
	EXPECT_EQ(first, 0x5678u);
	// Codes IPv6 does not run over: no header, the length query counts
	// the cookie.
	EXPECT_EQ(in6_atm_rewrite(trimmed, ATM_ENC_ETHER_LLC, area), -1);
	EXPECT_EQ(in6_atm_rewrite_len(8, ATM_ENC_ETHER_LLC), 8);
	EXPECT_TRUE(atm_enc_is_ppp(ATM_ENC_PPP_VCMUX) && atm_enc_is_ppp(ATM_ENC_PPP_LLC) &&
	    atm_enc_is_ppp(ATM_ENC_PPPOE_LLC));
	EXPECT_FALSE(atm_enc_is_ppp(ATM_ENC_LLCSNAP));
}

TEST(In6WanHdr, AtmFamilyMtuRule)
{
	const uint64_t EXPLICIT = 0x800;
	struct {
		uint32_t ifd_mtu;
		uint16_t port_type;
		bool gen2;
		uint8_t encaps;
		uint32_t req;
		uint64_t flags;
		int error;
		uint32_t mtu;
	} cases[] = {
	    // Default: device MTU less the header past the cookie's first word.
	    {9192, 0, false, ATM_ENC_LLCSNAP, 0, 0, 0, 9180},
	    {9192, 0, true, ATM_ENC_LLCSNAP, 0, 0, 0, 9180},
	    {9192, 0, false, ATM_ENC_VCMUX, 0, 0, 0, 9188},
	    // A 4482-byte device: 4470, or 1500 for the Ethernet codes.
	    {4482, 0, false, ATM_ENC_LLCSNAP, 0, 0, 0, 4470},
	    {4482, 0, false, ATM_ENC_LLCSNAP, 2000, 0, 0, 4470},
	    {4482, 0, false, ATM_ENC_ETHER_VCMUX, 0, 0, 0, 1500},
	    {4482, 0, false, ATM_ENC_ETHER_LLC, 0, 0, 0, 1500},
	    // A request is lowered to what fits unless it is explicit.
	    {9192, 0, false, ATM_ENC_LLCSNAP, 1500, 0, 0, 1500},
	    {9192, 0, false, ATM_ENC_LLCSNAP, 9190, 0, 0, 9180},
	    {9192, 0, false, ATM_ENC_LLCSNAP, 9180, EXPLICIT, 0, 9180},
	    {9192, 0, false, ATM_ENC_LLCSNAP, 9181, EXPLICIT, E2BIG, 0},
	    // DSL ports count 40 bytes.
	    {1540, 63, false, ATM_ENC_LLCSNAP, 0, 0, 0, 1500},
	    {1540, 76, true, ATM_ENC_VCMUX, 1501, EXPLICIT, E2BIG, 0},
	    // Ethernet over ATM on the second generation counts 28.
	    {9192, 0, true, ATM_ENC_ETHER_LLC, 0, 0, 0, 9164},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.ifd_mtu << " " << int(c.encaps) << " " << c.req);
		atm_mtu_unit u = {c.ifd_mtu, c.port_type, c.gen2, c.encaps, "at-0/0/0"};
		uint32_t mtu = 7;
		EXPECT_EQ(atm_check_inet_mtu(u, c.req, c.flags, &mtu), c.error);
		EXPECT_EQ(mtu, c.error == 0 ? c.mtu : 7u);
	}
}

TEST(In6WanHdr, Q922AddressForms)
{
	// DLCI 100 in the 2-byte form: 0x18 0x41 (EA set in the second byte).
	struct {
		uint32_t w;
		int len;
		uint32_t clean;
	} cases[] = {
	    {0x4118, 2, 0x4118},
	    {0x4f1a, 2, 0x4118},		// C/R, FECN, BECN, DE cleared
	    {0x010018, 3, 0x010018},
	    {0x01fe1a, 3, 0x01f01a & 0xfff1fd},
	    {0x00e0001a, 4, 0x00e0001a & ~0xe02u},
	    {0x01000e1a, 4, 0x01000018 & ~0xe02u},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.w);
		EXPECT_EQ(q922_addr_len(c.w), c.len);
		EXPECT_EQ(q922_addr_clean(c.w), c.clean);
		EXPECT_EQ(q922_addr_len(q922_addr_clean(c.w)), c.len);
	}
}

TEST(In6WanHdr, FrameRelayHeaders)
{
	struct {
		uint32_t w;
		uint8_t encaps;
		bytes hdr;
		uint32_t mtu_hdrlen;
	} cases[] = {
	    {0x4118, 0, {0x18, 0x41, 0x03, 0x8e}, 4},
	    {0x4118, FR_ENC_ETHERTYPE, {0x18, 0x41, 0x86, 0xdd}, 4},
	    {0x4118, FR_ENC_PPP, {0x18, 0x41, 0x03, 0xcf, 0x00, 0x57}, 6},
	    {0x010018, 0, {0x18, 0x00, 0x01, 0x03, 0x00, 0x8e}, 6},
	    {0x010018, FR_ENC_ETHERTYPE, {0x18, 0x00, 0x01, 0x86, 0xdd}, 6},
	    {0x01000018, 0, {0x18, 0x00, 0x00, 0x01, 0x03, 0x8e}, 6},
	    {0x01000018, FR_ENC_PPP, {0x18, 0x00, 0x00, 0x01, 0x03, 0xcf, 0x00, 0x57}, 8},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.w << " " << int(c.encaps));
		uint8_t out[IN6_FR_HDR_BYTES];
		ASSERT_EQ(in6frame_hdr(c.w, c.encaps, out), int(c.hdr.size()));
		EXPECT_EQ(bytes(out, out + c.hdr.size()), c.hdr);
		EXPECT_EQ(in6frame_mtu_hdrlen(c.w, c.encaps), c.mtu_hdrlen);
	}
	EXPECT_EQ(in6frame_mtu_hdrlen(0, 0), 4u);
}

TEST(In6WanHdr, PppAndCiscoHeaders)
{
	for (const auto &c : media6test::ppp6_headers) {
		const uint8_t *h = nullptr;
		int n = in6_ppp_hdr(c.acfc, c.pfc, &h);
		EXPECT_EQ(bytes(h, h + n), c.hdr);
	}
	EXPECT_EQ(bytes(in6_cisco_hdr, in6_cisco_hdr + 4), (bytes{0x0f, 0x00, 0x86, 0xdd}));
	EXPECT_EQ(bytes(in6_cisco_mcast_hdr, in6_cisco_mcast_hdr + 4),
	    (bytes{0x8f, 0x00, 0x86, 0xdd}));
}

} // namespace
