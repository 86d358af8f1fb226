// Logical-tunnel devices and units: the lt header, the checks of what a
// unit's configuration gives it, and pairs of units made through the
// device's methods (cookies exchanged, MACs given out, peer-down and
// protocol-down states as units and families come and go).

#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <vector>

#include "lt_world.h"
#include "tunnel_pic.h"
#include "machine/host_mbuf.h"
#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "net/if_fambind.h"
#include "net/lt/if_lt.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/pic.h"
#include "netinet/in_loop.h"
#include "netinet/in_lt.h"
#include "netinet/media/in_frame.h"
#include "netinet6/media/in6_fr.h"
#include "netpfe/if/if_lt.h"
#include "netpfe/if/if_pfe_tun_dev.h"
#include "netvpls/vpls_media.h"
#include "netvpls/vpls_var.h"
#include "rtsmsg/rtsock_decoded.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/module.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {
namespace {

using Bytes = std::vector<uint8_t>;

// Several encapsulations share a code (10, 11 and 12 all give 1), so a code cannot be turned back
// into one encapsulation. Code 0 is the answer for a value that has none, such as 36 or 255.
TEST(LtEncaps, EachUnitEncapsulationHasItsEngineCode)
{
	const struct {
		uint8_t encaps, code;
	} cases[] = {{10, 1}, {11, 1}, {12, 1}, {13, 2}, {36, 0}, {71, 0}, {14, 3}, {57, 11},
	    {45, 4}, {46, 12}, {39, 5}, {27, 5}, {49, 6}, {50, 6}, {0, 0}, {1, 0}, {255, 0}};
	for (auto c : cases)
		EXPECT_EQ(lt_ifl_encaps_to_ucode_encaps(c.encaps), c.code) << int(c.encaps);
}

// A unit with just the two fields the header is built from: the cookie it sends under and its
// peer's encapsulation. It belongs to no device, and the rest is zero.
lt_ifl
unit_with(uint16_t peer_cookie, uint8_t peer_encaps)
{
	lt_ifl u = {};
	u.t.cookie.tc_encap_cookie = peer_cookie;
	u.lt_peer_encaps = peer_encaps;
	return u;
}

// The header is four bytes: the cookie high byte first, the marker 0x80, then the code of the
// peer's encapsulation. Cookie 0x1234 with encapsulation 57 gives 12 34 80 0b, and the 14 MAC
// bytes behind it make the returned length 18.
TEST(LtHeader, CarriesThePeersCookieMarkerAndCodeThenTheMacHeader)
{
	lt_ifl u = unit_with(0x1234, 57);
	uint8_t out[32] = {};
	const uint8_t mac[14] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x08, 0x00};
	ASSERT_EQ(lt_ifl_l2hdr_compute(lt_base(&u), false, mac, 14, out), 18);
	const uint8_t head[4] = {0x12, 0x34, 0x80, 11};
	EXPECT_EQ(std::memcmp(out, head, 4), 0);
	EXPECT_EQ(std::memcmp(out + 4, mac, 14), 0);
	// Without a MAC header the length is 4. Bytes 0 to 3 of out are written the same way again,
	// which is what the decode below reads.
	EXPECT_EQ(lt_ifl_l2hdr_compute(lt_base(&u), false, nullptr, 0, out), 4);
	lt_hdr h;
	ASSERT_EQ(lt_hdr_decode(out, 4, &h), 0);
	EXPECT_EQ(h.cookie, 0x1234);
	EXPECT_EQ(h.ucode, 11);
	EXPECT_FALSE(h.known_unicast);
}

// Known-unicast next hops mark codes 3, 4, 11 and 12 only.
TEST(LtHeader, KnownUnicastMarksOnlyTheEthernetPointToPointCodes)
{
	// The mark is bit 0x10 of the last byte, beside the code: encapsulation 14 has code 3 and
	// gives 0x13, 57 has code 11 and gives 0x1b. Encapsulation 49 keeps its plain 6 although known
	// unicast was asked for.
	const struct {
		uint8_t peer_encaps, byte3;
	} cases[] = {{14, 0x13}, {45, 0x14}, {57, 0x1b}, {46, 0x1c}, {49, 6}, {39, 5}, {10, 1}};
	for (auto c : cases) {
		lt_ifl u = unit_with(7, c.peer_encaps);
		uint8_t out[4];
		ASSERT_EQ(lt_ifl_l2hdr_compute(lt_base(&u), true, nullptr, 0, out), 4);
		EXPECT_EQ(out[3], c.byte3) << int(c.peer_encaps);
		lt_hdr h;
		ASSERT_EQ(lt_hdr_decode(out, 4, &h), 0);
		EXPECT_EQ(h.ucode, lt_ifl_encaps_to_ucode_encaps(c.peer_encaps));
		// The byte differs from the decoded code just when the mark was added, so this comparison
		// yields the expected flag without a column of its own.
		EXPECT_EQ(h.known_unicast, c.byte3 != h.ucode);
	}
}

// The decoder is strict in each of its parts: four bytes at least, the marker exactly 0x80, and a
// code that the encapsulation table can give.
TEST(LtHeader, DecodeRefusesShortUnmarkedAndUnknownHeaders)
{
	lt_hdr h;
	const uint8_t ok[4] = {0, 1, 0x80, 3};
	EXPECT_EQ(lt_hdr_decode(ok, 3, &h), EINVAL);
	EXPECT_EQ(lt_hdr_decode(nullptr, 4, &h), EINVAL);
	for (uint8_t mark : {0x00, 0x81, 0x7f}) {
		const uint8_t b[4] = {0, 1, mark, 3};
		EXPECT_EQ(lt_hdr_decode(b, 4, &h), EINVAL) << int(mark);
	}
	// The plain values 7, 8, 10 and 13 are codes no encapsulation maps to. 0x15 and 0x16 are the
	// known codes 5 and 6 with the known-unicast bit, which those two may not carry; 0x10 and 0x1d
	// carry it on codes 0 and 13.
	for (uint8_t code : {7, 8, 10, 13, 0x10, 0x15, 0x16, 0x1d, 0xff}) {
		const uint8_t b[4] = {0, 1, 0x80, code};
		EXPECT_EQ(lt_hdr_decode(b, 4, &h), EINVAL) << int(code);
	}
}

using ltworld::tlv;

// Works on its own copy, so a test can shorten a block below what its length byte declares and
// keep the original whole.
Bytes
cut(Bytes a, size_t n)
{
	a.resize(n);
	return a;
}

// Puts b straight behind a. A walker has to find the second record from the length of the first.
Bytes
cat(Bytes a, const Bytes &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// The peer's TLV must have length 8, a 4-byte head and a 4-byte unit number; 12 and 6 are refused.
// Other types are stepped over by their length, so a length of 2, which does not even cover the
// head, and one of 64, past the end of the block, end the search with EINVAL.
TEST(LtConfig, ThePeerUnitComesFromItsTlvAmongOthers)
{
	const struct {
		const char *what;
		Bytes block;
		uint8_t state;
		int result;
		uint32_t peer;
	} cases[] = {
	    {"alone", tlv(114, 8, 5), IFINFO_TLVS, 0, 5},
	    {"after a padded one", cat(tlv(77, 6, 0), tlv(114, 8, 9)), IFINFO_TLVS, 0, 9},
	    {"long", tlv(114, 12, 5), IFINFO_TLVS, EINVAL, 0},
	    {"short", tlv(114, 6, 5), IFINFO_TLVS, EINVAL, 0},
	    {"absent", tlv(77, 8, 5), IFINFO_TLVS, EINVAL, 0},
	    {"overrunning", tlv(77, 64, 5), IFINFO_TLVS, EINVAL, 0},
	    {"head below 4", cat(tlv(77, 2, 0, 4), tlv(114, 8, 5)), IFINFO_TLVS, EINVAL, 0},
	    {"not TLVs", tlv(114, 8, 5), IFINFO_EMPTY, EINVAL, 0},
	    {"cut at its value", cut(tlv(114, 8, 5), 6),
		IFINFO_TLVS, EINVAL, 0},
	};
	for (const auto &c : cases) {
		Bytes b = c.block;
		if_info info = {b.data(), uint16_t(b.size()), c.state};
		// Set to 0 for each row, so the failing rows also show that no peer number comes out of a
		// refused block.
		uint32_t peer = 0;
		EXPECT_EQ(lt_ifl_ifinfo_process(&info, &peer), c.result) << c.what;
		EXPECT_EQ(peer, c.peer) << c.what;
	}
	uint32_t peer = 0;
	EXPECT_EQ(lt_ifl_ifinfo_process(nullptr, &peer), EINVAL);
}

// A DLCI block is six bytes whatever the address length: its own size 6, the count of address
// bytes, then up to four of them with zeros behind.
Bytes
fr_block(uint8_t len, uint8_t a0, uint8_t a1, uint8_t a2 = 0, uint8_t a3 = 0)
{
	return {6, len, a0, a1, a2, a3};
}

// Q.922: the extension bit (bit 0) ends the address; DLCI 0 of the
// two-byte form is refused.
TEST(LtConfig, DlciAddressesOfTwoThreeAndFourBytes)
{
	// A two-byte address holds six DLCI bits at the top of byte 0 and four at the top of byte 1:
	// 0x18, 0x41 is 6 and 4, so 6 * 16 + 4 = 100. In 0x1a, 0x4f just the flag bits differ, and it
	// is still 100. The ERANGE rows declare a count that disagrees with where the extension bit
	// ends the address: 0x41 ends it at byte 2, 0x40 does not.
	const struct {
		const char *what;
		Bytes block;
		int result;
	} cases[] = {
	    {"DLCI 100, 2 bytes", fr_block(2, 0x18, 0x41), 0},
	    {"2 bytes with C/R FECN BECN DE", fr_block(2, 0x1a, 0x4f), 0},
	    {"3 bytes", fr_block(3, 0x18, 0x40, 0x03), 0},
	    {"4 bytes", fr_block(4, 0x18, 0x40, 0x02, 0x01), 0},
	    {"DLCI 0", fr_block(2, 0x00, 0x01), EADDRINUSE},
	    {"DLCI 0 with DE", fr_block(2, 0x02, 0x0f), EADDRINUSE},
	    {"declared 3, is 2", fr_block(3, 0x18, 0x41), ERANGE},
	    {"declared 2, is 4", fr_block(2, 0x18, 0x40, 0x02, 0x00), ERANGE},
	    {"short block", Bytes{6, 2, 0x18}, EINVAL},
	    {"bad length byte", Bytes{5, 2, 0x18, 0x41, 0, 0}, EINVAL},
	};
	const uint8_t none[LT_ENCAPS_DATA_MAX] = {};
	for (const auto &c : cases) {
		uint8_t keep[LT_ENCAPS_DATA_MAX];
		uint32_t change = 0;
		EXPECT_EQ(lt_ifl_fr_dlci_config(c.block.data(), uint32_t(c.block.size()), true, none,
			      keep, &change),
		    c.result)
		    << c.what;
		if (c.result == 0) {
			EXPECT_EQ(change, 0x2u) << c.what;
			EXPECT_EQ(keep[1], c.block[1]) << c.what;
			// Nothing past the address is kept: the same address
			// again is no change.
			uint8_t again[LT_ENCAPS_DATA_MAX];
			uint32_t ch2 = 0;
			Bytes dirty = c.block;
			// The first byte past the address is at 2 plus its length. A two-byte address leaves
			// bytes 4 and 5 to be spoilt; a four-byte one leaves none. If such bytes were kept,
			// the comparison with the next request would report a change that is none.
			for (size_t i = 2 + dirty[1]; i < dirty.size(); i++)
				dirty[i] = 0xee;
			ASSERT_EQ(lt_ifl_fr_dlci_config(dirty.data(), uint32_t(dirty.size()), false,
				      keep, again, &ch2),
			    0);
			EXPECT_EQ(ch2, 0u) << c.what;
		}
	}
	uint8_t keep[LT_ENCAPS_DATA_MAX];
	uint32_t change = 0;
	// A missing block is judged by the third argument: with true there must be an address, so it
	// is refused, while with false the current one is carried over into keep and no change is
	// reported.
	EXPECT_EQ(lt_ifl_fr_dlci_config(nullptr, 0, true, none, keep, &change), EDESTADDRREQ);
	uint8_t cur[LT_ENCAPS_DATA_MAX] = {6, 2, 0x18, 0x41};
	EXPECT_EQ(lt_ifl_fr_dlci_config(nullptr, 0, false, cur, keep, &change), 0);
	EXPECT_EQ(std::memcmp(keep, cur, sizeof cur), 0);
	EXPECT_EQ(change, 0u);
}

// The 12-byte VLAN record: its size, a zero byte, the two tags, the two TPIDs (the second fixed at
// 0x88a8) and the selector, each 16-bit value high byte first. Tag 300 becomes 01 2c.
Bytes
vlan_block(uint16_t tag, uint16_t sel = 0, uint16_t tag2 = 0, uint16_t tpid = 0x8100)
{
	return {12, 0, uint8_t(tag >> 8), uint8_t(tag), uint8_t(tag2 >> 8), uint8_t(tag2),
	    uint8_t(tpid >> 8), uint8_t(tpid), 0x88, 0xa8, uint8_t(sel >> 8), uint8_t(sel)};
}

// VLAN ids end at 4094, since 4095 is reserved, and the selector may be 0 or 1. Whether the record
// may be left out depends on the encapsulation: the untagged Ethernet ones do without, the VLAN
// ones answer EDESTADDRREQ. An encapsulation that is not Ethernet is refused even with a good
// record.
TEST(LtConfig, VlanRecordsAndUntaggedClasses)
{
	const uint8_t none[LT_ENCAPS_DATA_MAX] = {};
	const struct {
		const char *what;
		uint8_t encaps;
		Bytes block;
		int result;
	} cases[] = {
	    {"tag 4094", 57, vlan_block(4094), 0},
	    {"tag 4095", 57, vlan_block(4095), EINVAL},
	    {"selector 1", 50, vlan_block(10, 1), 0},
	    {"selector 2", 50, vlan_block(10, 2), EINVAL},
	    {"short", 57, cut(vlan_block(10), 11), EINVAL},
	    {"untagged Ethernet without", 14, {}, 0},
	    {"Ethernet CCC without", 39, {}, 0},
	    {"Ethernet TCC without", 45, {}, 0},
	    {"Ethernet VPLS without", 49, {}, 0},
	    {"VLAN without", 57, {}, EDESTADDRREQ},
	    {"VLAN CCC without", 27, {}, EDESTADDRREQ},
	    {"VLAN TCC without", 46, {}, EDESTADDRREQ},
	    {"frame relay", 10, vlan_block(10), EINVAL},
	    {"unknown", 99, vlan_block(10), EINVAL},
	};
	for (const auto &c : cases) {
		uint8_t keep[LT_ENCAPS_DATA_MAX];
		uint32_t change = 0;
		EXPECT_EQ(lt_ifl_ether_vlan_id_config(c.encaps, c.block.empty() ? nullptr : c.block.data(),
			      uint32_t(c.block.size()), false, none, keep, &change),
		    c.result)
		    << c.what;
	}
	// A unit with families keeps its tags; the TPIDs may change.
	uint8_t cur[LT_ENCAPS_DATA_MAX];
	uint32_t change = 0;
	// The record that the calls below compare with: tag 100, selector 0, no second tag. It is
	// stored in cur by a call that sees no families yet.
	Bytes b = vlan_block(100);
	ASSERT_EQ(lt_ifl_ether_vlan_id_config(57, b.data(), 12, false, none, cur, &change), 0);
	EXPECT_EQ(change, 0x2u);
	uint8_t keep[LT_ENCAPS_DATA_MAX];
	// Each variant alters one field: the tag, the selector or the second tag. With the fifth
	// argument true, for a unit that has families, any of the three is refused; with false the
	// same bytes are taken and reported as change 0x2.
	for (Bytes other : {vlan_block(101), vlan_block(100, 1), vlan_block(100, 0, 7)}) {
		change = 0;
		EXPECT_EQ(lt_ifl_ether_vlan_id_config(57, other.data(), 12, true, cur, keep, &change),
		    EINVAL);
		EXPECT_EQ(lt_ifl_ether_vlan_id_config(57, other.data(), 12, false, cur, keep, &change),
		    0);
		EXPECT_EQ(change, 0x2u);
	}
	Bytes tpid = vlan_block(100, 0, 0, 0x9100);
	change = 0;
	EXPECT_EQ(lt_ifl_ether_vlan_id_config(57, tpid.data(), 12, true, cur, keep, &change), 0);
	EXPECT_EQ(change, 0x2u);
	// Cleared before the call so that the 0 expected below is this call's result and not left from
	// the TPID change. The same record again is accepted with families present, because nothing in
	// it differs.
	change = 0;
	EXPECT_EQ(lt_ifl_ether_vlan_id_config(57, b.data(), 12, true, cur, keep, &change), 0);
	EXPECT_EQ(change, 0u);
}

// ----- devices and units made through the device's methods

constexpr uint8_t DEV_MAC[6] = {0x00, 0x05, 0x85, 0x00, 0x00, 0xfe};
// The low bit of the first byte marks a group address, which a device may not have as its own; the
// other bytes are those of DEV_MAC.
constexpr uint8_t GROUP_MAC[6] = {0x01, 0x05, 0x85, 0x00, 0x00, 0xfe};

// Each case makes its own device and drives it through the methods in ifd_m, as the interface
// layer would: operation 1 adds, 3 deletes. The booted kernel, the loaded module and the index
// counter are shared by the whole suite, so a case must leave no device, unit or replaced hook
// behind for the next.
struct LtDevice : ::testing::Test {
	uint32_t saved_fpcs = vlx_router_max_fpc_slots;
	ifd *dev = nullptr;
	// Devices and units draw from the same counter, and it runs on from case to case, so no two
	// requests of the suite carry the same index.
	static inline uint16_t next_index = 500;
	// The message handed out by unit_msg is a copy that still points into this record: changes
	// made here after the copy reach the device. Making the next request destroys the record, so a
	// message has to be used before then.
	std::unique_ptr<ltworld::unit_rq> rq;	// the last unit request's record

	static void SetUpTestSuite()
	{
		tunnel_pic_boot(3, 1);
		// A fatal check inside tunnel_pic_boot returns from that function alone, so the failure
		// has to be looked for here before the module is loaded on a half-made set-up.
		if (HasFatalFailure())
			return;
		ASSERT_EQ(if_lt_modevent(MOD_LOAD), 0);
	}
	LtDevice() { vlx_router_max_fpc_slots = 8; }
	// Takes down whatever the case left, units before the device. The search starts from the
	// beginning each time because the unit just found is gone after its delete. A case that failed
	// before it had a device skips this and restores the slot limit alone.
	~LtDevice() override
	{
		if (dev != nullptr) {
			while (ifl *l = ifl_findnext(dev, nullptr))
				EXPECT_EQ(dev->ifd_m.iflconfig(dev, l, 3, nullptr, nullptr), 0);
			EXPECT_EQ(dev->ifd_m.ifdconfig(dev, 3, nullptr), 0);
		}
		vlx_router_max_fpc_slots = saved_fpcs;
	}

	// Returns the result instead of checking it, so that the refusal cases can use it; make_dev is
	// the variant for cases that need the device.
	int make(const char *name, uint8_t nmacs, const Bytes &lladdr, ifd **out)
	{
		return ltworld::make_dev(name, nmacs, lladdr, next_index++, out);
	}
	// The defaults describe a good Ethernet link address: 18 bytes in all, 6 of them the MAC, and
	// no name. A refusal case alters one of them and leaves the rest right, so the answer can be
	// laid to that field.
	static Bytes lladdr(const uint8_t mac[6], uint8_t len = 18, uint8_t family = 18,
	    uint8_t alen = 6, uint8_t nlen = 0)
	{
		return ltworld::lladdr(mac, len, family, alen, nlen);
	}
	void make_dev(uint8_t nmacs = 40)
	{
		ASSERT_EQ(make("lt-3/1/0", nmacs, lladdr(DEV_MAC), &dev), 0);
		ASSERT_NE(dev, nullptr);
	}
	ifl_msg unit_msg(uint32_t unit, uint32_t peer, uint8_t encaps, const Bytes &block,
	    uint32_t mtu = 0)
	{
		rq = std::make_unique<ltworld::unit_rq>(unit, next_index++, peer, encaps, block, mtu);
		return rq->msg;
	}
	// Adds a unit and checks the result against want. It gives the unit back just for an expected
	// success; after a refusal, expected or not, it is null. The check is not fatal, so callers
	// that go on to use the unit assert it first.
	lt_ifl *add(uint32_t unit, uint32_t peer, uint8_t encaps, const Bytes &block = {},
	    int want = 0, uint32_t mtu = 0)
	{
		ifl_msg m = unit_msg(unit, peer, encaps, block, mtu);
		ifl *l = nullptr;
		EXPECT_EQ(dev->ifd_m.iflconfig(dev, nullptr, 1, &m, &l), want) << unit;
		return want == 0 && l != nullptr ? lt_of(l) : nullptr;
	}
	void del(lt_ifl *u) { EXPECT_EQ(dev->ifd_m.iflconfig(dev, lt_base(u), 3, nullptr, nullptr), 0); }
	// Adds a family to a unit, with table as its routing table index, which for an instance family
	// also chooses the MAC pool. On a refusal the result stays null, since f starts so.
	iff *family(lt_ifl *u, uint8_t af, int want = 0, uint32_t mtu = 0, uint16_t table = 0)
	{
		iff_req r = {};
		r.af = af;
		r.mtu = mtu;
		r.rtbindex = table;
		iff *f = nullptr;
		EXPECT_EQ(dev->ifd_m.iffconfig(lt_base(u), nullptr, 1, &r, &f, nullptr), want)
		    << int(af);
		return f;
	}
	static uint32_t flags(lt_ifl *u) { return lt_base(u)->ifl_flags; }
};

TEST_F(LtDevice, DevicesNeedAMediaTypeAnEthernetLinkAddressAndAtMost64Macs)
{
	const struct {
		const char *what;
		uint8_t nmacs;
		Bytes ll;
		int result;
	} cases[] = {
	    {"65 MACs", 65, lladdr(DEV_MAC), ERANGE},
	    {"no address", 4, {}, EINVAL},
	    {"length 17", 4, lladdr(DEV_MAC, 17), EINVAL},
	    {"length past its name", 4, lladdr(DEV_MAC, 19), EINVAL},
	    {"family 2", 4, lladdr(DEV_MAC, 18, 2), EINVAL},
	    {"address length 8", 4, lladdr(DEV_MAC, 18, 18, 8), EINVAL},
	    {"a group address", 4, lladdr(GROUP_MAC), EINVAL},
	};
	for (const auto &c : cases) {
		ifd *d = nullptr;
		EXPECT_EQ(make("lt-3/1/0", c.nmacs, c.ll, &d), c.result) << c.what;
		// A refused device must not stay registered. The rows share one name, and so does the good
		// device made after them.
		EXPECT_EQ(ifd_find("lt-3/1/0", 8), nullptr) << c.what;
	}
	// 64 is the largest count accepted, against 65 in the first row.
	make_dev(64);
	EXPECT_EQ(ifd_find("lt-3/1/0", 8), dev);
	EXPECT_EQ(dev->ifd_speed, 800000000ull);
	EXPECT_EQ(dev->ifd_type, 131);
	EXPECT_EQ(dev->ifd_encaps, IFE_LOGICAL_TUNNEL);
	EXPECT_EQ(dev->ifd_ifflags & 0x11, 0x11u);
	EXPECT_EQ(dev->ifd_m.input, lt_input);
	EXPECT_EQ(dev->ifd_m.ifdupdate, lt_ifd_update);
	auto *sdl = static_cast<const sockaddr_dl *>(dev->ifd_lladdr);
	EXPECT_EQ(sdl->sdl_len, 18);
	EXPECT_EQ(std::memcmp(sdl->sdl_data, DEV_MAC, 6), 0);
	EXPECT_EQ(dev->ifd_m.ifdconfig(dev, 9, nullptr), EOPNOTSUPP);
	EXPECT_EQ(dev->ifd_m.ifdconfig(dev, 2, nullptr), EINVAL);
}

// Refusing the unload has to leave the module working, so the last check finds the lt- device type
// still registered.
TEST_F(LtDevice, ModuleRefusesToUnload)
{
	EXPECT_EQ(if_lt_modevent(MOD_UNLOAD), EINVAL);
	EXPECT_EQ(if_lt_modevent(MOD_SHUTDOWN), EOPNOTSUPP);
	EXPECT_NE(ifd_add_find(3, "lt-"), nullptr);
}

// A unit whose peer is not there yet is peer down; the peer's add pairs
// them: cookies exchanged, encapsulations copied, MACs device + 0 (lower
// unit number) and + 1, both up.
TEST_F(LtDevice, PointToPointEthernetPairTakesMacsZeroAndOne)
{
	make_dev();
	// Unit 5 names a peer that does not exist yet. The add succeeds all the same, and the unit
	// waits without a MAC, flagged down, until unit 2 arrives and names it back.
	lt_ifl *a = add(5, 2, LT_ENC_ETHER);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(flags(a) & (LT_IFL_PEER_DOWN | LT_IFL_DOWN), LT_IFL_PEER_DOWN | LT_IFL_DOWN);
	EXPECT_FALSE(lt_ifl_has_mac(a));
	lt_ifl *b = add(2, 5, LT_ENC_VLAN, vlan_block(300));
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(flags(a) & (LT_IFL_PEER_DOWN | LT_IFL_DOWN), 0u);
	EXPECT_EQ(flags(b) & (LT_IFL_PEER_DOWN | LT_IFL_DOWN), 0u);
	ASSERT_TRUE(lt_ifl_has_mac(a) && lt_ifl_has_mac(b));
	uint8_t plus1[6];
	// The device address ends in 0xfe, so adding 1 to the last byte is enough here; the carry into
	// higher bytes has its own case.
	std::memcpy(plus1, DEV_MAC, 6);
	plus1[5]++;
	EXPECT_EQ(std::memcmp(lt_ifl_mac(b), DEV_MAC, 6), 0) << "lower unit: + 0";
	EXPECT_EQ(std::memcmp(lt_ifl_mac(a), plus1, 6), 0);
	EXPECT_EQ(a->lt_mac_offset, 1);
	EXPECT_EQ(b->lt_mac_offset, 0);
	// The cookies cross: what one unit puts on its frames is what the other is recognized by. The
	// two decap cookies must differ, or a frame could not be told to be for one end or the other.
	EXPECT_EQ(a->t.cookie.tc_encap_cookie, b->t.cookie.tc_decap_cookie);
	EXPECT_EQ(b->t.cookie.tc_encap_cookie, a->t.cookie.tc_decap_cookie);
	EXPECT_NE(a->t.cookie.tc_decap_cookie, b->t.cookie.tc_decap_cookie);
	EXPECT_EQ(a->lt_peer_encaps, LT_ENC_VLAN);
	EXPECT_EQ(b->lt_peer_encaps, LT_ENC_ETHER);
	// What a sends is headed for b.
	uint8_t h[4];
	ASSERT_EQ(lt_ifl_l2hdr_compute(lt_base(a), false, nullptr, 0, h), 4);
	lt_hdr d;
	ASSERT_EQ(lt_hdr_decode(h, 4, &d), 0);
	EXPECT_EQ(d.cookie, b->t.cookie.tc_decap_cookie);
	// The code tells of the receiver's encapsulation, not the sender's: a is plain Ethernet, but
	// its header carries 11 for the VLAN unit b.
	EXPECT_EQ(d.ucode, 11);
	// The Ethernet header of b carries its tag.
	uint8_t eh[18];
	const uint8_t dst[6] = {1, 2, 3, 4, 5, 6};
	// The tagged header is two 6-byte addresses, the 0x8100 TPID, the tag and the type, 18 bytes
	// in all. The tag sits at bytes 14 and 15 as 01 2c, which is 300. A buffer of 17 gets 0 and no
	// partial header.
	ASSERT_EQ(lt_ether_hdr_build(eh, 18, lt_base(b), dst), 18);
	EXPECT_EQ(std::memcmp(eh + 6, DEV_MAC, 6), 0);
	EXPECT_EQ(eh[12], 0x81);
	EXPECT_EQ(eh[14] << 8 | eh[15], 300);
	EXPECT_EQ(lt_ether_hdr_build(eh, 17, lt_base(b), dst), 0);
	// Going leaves the survivor peer down, without MAC.
	del(b);
	EXPECT_EQ(flags(a) & (LT_IFL_PEER_DOWN | LT_IFL_DOWN), LT_IFL_PEER_DOWN | LT_IFL_DOWN);
	EXPECT_FALSE(lt_ifl_has_mac(a));
	EXPECT_EQ(a->lt_mac_offset, LT_NO_MAC_OFFSET);
	EXPECT_EQ(a->t.cookie.tc_encap_cookie, 0);
}

TEST_F(LtDevice, MacOffsetCarriesAcrossBytes)
{
	// Unit 1 has the higher number and so gets offset 1. Added to ff ff that carries through two
	// bytes: 00:05:85:00:ff:ff becomes 00:05:85:01:00:00.
	const uint8_t mac[6] = {0x00, 0x05, 0x85, 0x00, 0xff, 0xff};
	ASSERT_EQ(make("lt-3/1/0", 4, lladdr(mac), &dev), 0);
	lt_ifl *a = add(1, 0, LT_ENC_ETHER);
	lt_ifl *b = add(0, 1, LT_ENC_ETHER);
	ASSERT_TRUE(a != nullptr && b != nullptr);
	const uint8_t want[6] = {0x00, 0x05, 0x85, 0x01, 0x00, 0x00};
	EXPECT_EQ(std::memcmp(lt_ifl_mac(a), want, 6), 0);
}

// The refusals reuse unit number 1, so an add that left something behind would also upset the ones
// after it. The search for a first unit then shows the device still empty.
TEST_F(LtDevice, UnitAddsRefuseBadRequestsAndLeaveNothing)
{
	make_dev();
	add(1, 1, LT_ENC_ETHER, {}, EINVAL);		// its own peer
	add(1, 2, LT_ENC_VLAN, {}, EDESTADDRREQ);	// tagged without a record
	add(1, 2, LT_ENC_FR, {}, EDESTADDRREQ);		// no DLCI
	add(1, 2, LT_ENC_FR, fr_block(2, 0, 1), EADDRINUSE);
	add(1, 2, 99, {}, EINVAL);
	ifl_msg m = unit_msg(1, 2, LT_ENC_ETHER, {});
	// Replaces the request's info by a peer TLV of length 12. Message m was copied earlier but
	// points into the record, so the device sees the bad one.
	rq->info(tlv(114, 12, 2));
	ifl *l = nullptr;
	EXPECT_EQ(dev->ifd_m.iflconfig(dev, nullptr, 1, &m, &l), EINVAL);
	// With no info records the request names no peer at all, and that is refused as well.
	m.iflm_hdr.rtm_ninfo = 0;
	EXPECT_EQ(dev->ifd_m.iflconfig(dev, nullptr, 1, &m, &l), EINVAL);
	EXPECT_EQ(ifl_findnext(dev, nullptr), nullptr);
	EXPECT_EQ(dev->ifd_m.iflconfig(dev, nullptr, 7, &m, &l), EOPNOTSUPP);
	// A frame-relay unit takes its DLCI and flag 0x10.
	lt_ifl *f = add(1, 2, LT_ENC_FR, fr_block(2, 0x18, 0x41));
	ASSERT_NE(f, nullptr);
	EXPECT_NE(flags(f) & LT_IFL_FR, 0u);
	EXPECT_EQ(f->lt_encaps_data[1], 2);
	// A DLCI belongs to one unit of the device. Unit 1 holds this address now, so unit 3 may not
	// take it, though its number and peer are free.
	add(1, 3, LT_ENC_FR, fr_block(2, 0x18, 0x41), EEXIST);
}

// A device configured for 40 MACs gives offsets 0-39 per instance and
// refuses the 41st; another instance has a pool of its own; a freed
// offset is given again.
TEST_F(LtDevice, InstancePeersTakeOffsetsOfTheirInstancesPool)
{
	make_dev(40);
	std::vector<lt_ifl *> ccc;
	// Instance units (CCC Ethernet) with their CCC family in table 9.
	for (uint32_t i = 0; i < 41; i++) {
		// Instance units 100 to 140 name peers 1000 to 1040, which come later. The pool limit is
		// on the peers' MACs, so all 41 instance units and their families are accepted.
		lt_ifl *c = add(100 + i, 1000 + i, LT_ENC_ETHER_CCC);
		ASSERT_NE(c, nullptr);
		ASSERT_NE(family(c, LT_AF_CCC, 0, 0, 9), nullptr);
		ccc.push_back(c);
	}
	lt_ifl *other = add(200, 2000, LT_ENC_ETHER_CCC);
	ASSERT_NE(family(other, LT_AF_CCC, 0, 0, 10), nullptr);
	std::vector<lt_ifl *> p2p;
	for (uint32_t i = 0; i < 40; i++) {
		lt_ifl *u = add(1000 + i, 100 + i, LT_ENC_ETHER);
		ASSERT_NE(u, nullptr);
		EXPECT_EQ(u->lt_mac_offset, i);
		EXPECT_EQ(flags(u) & LT_IFL_DOWN, 0u);
		p2p.push_back(u);
	}
	// The pool is empty, yet the add itself succeeds: the unit exists and is paired, but stays
	// down for want of a MAC.
	lt_ifl *last = add(1040, 140, LT_ENC_ETHER);
	ASSERT_NE(last, nullptr);
	EXPECT_EQ(last->lt_mac_offset, LT_NO_MAC_OFFSET) << "41st of one instance";
	EXPECT_NE(flags(last) & LT_IFL_DOWN, 0u);
	lt_ifl *o = add(2000, 200, LT_ENC_ETHER);
	EXPECT_EQ(o->lt_mac_offset, 0) << "another instance starts at 0";
	EXPECT_EQ(lt_vpls_get_peer_mac_addr(other), nullptr) << "a CCC unit, not a VPLS one";
	lt_ifd *t = lt_dev_of(dev);
	// Pools are kept in a tree by the two bytes of the table index, high byte first, so table 9 is
	// 00 09.
	const uint8_t key9[2] = {0, 9};
	auto *pool = reinterpret_cast<lt_mac_pool *>(patricia_get(&t->lt_pools, 2, key9));
	ASSERT_NE(pool, nullptr);
	// Offset 0 is the top bit of the first word. Forty offsets fill that word and the top eight
	// bits of the second. Offset 7 is 0x80000000 >> 7 = 0x01000000, and giving it back leaves
	// 0xfeffffff.
	EXPECT_EQ(pool->bits[0], 0xffffffffu);
	EXPECT_EQ(pool->bits[1], 0xff000000u);
	del(p2p[7]);
	EXPECT_EQ(pool->bits[0], 0xfeffffffu);
	// Unit 1040 still has no MAC, but the freed offset was not passed on to it: the bit stayed
	// clear until this new pair asked.
	lt_ifl *again = add(1007, 107, LT_ENC_ETHER);
	EXPECT_EQ(again->lt_mac_offset, 7);
	// Emptied, the pool goes.
	del(o);
	const uint8_t key10[2] = {0, 10};
	EXPECT_EQ(patricia_get(&t->lt_pools, 2, key10), nullptr);
}

// The offset is held against the instance family: a peer paired before
// the family has no MAC until it comes, and gives it back when it goes.
TEST_F(LtDevice, InstanceFamilyGivesAndTakesThePeersMac)
{
	make_dev(8);
	// The pair is complete after the second add, but the instance unit has no family yet and so
	// there is no table to choose a pool by. Unit 2 therefore stays down without a MAC.
	lt_ifl *c = add(1, 2, LT_ENC_ETHER_CCC);
	lt_ifl *u = add(2, 1, LT_ENC_ETHER);
	ASSERT_TRUE(c != nullptr && u != nullptr);
	EXPECT_FALSE(lt_ifl_has_mac(u));
	EXPECT_NE(flags(u) & LT_IFL_DOWN, 0u);
	iff *f = family(c, LT_AF_CCC, 0, 0, 3);
	ASSERT_NE(f, nullptr);
	ASSERT_TRUE(lt_ifl_has_mac(u));
	EXPECT_EQ(u->lt_mac_offset, 0);
	EXPECT_EQ(flags(u) & LT_IFL_DOWN, 0u);
	EXPECT_EQ(dev->ifd_m.iffconfig(lt_base(c), f, 3, nullptr, nullptr, nullptr), 0);
	EXPECT_FALSE(lt_ifl_has_mac(u));
	EXPECT_NE(flags(u) & LT_IFL_DOWN, 0u);
	const uint8_t key[2] = {0, 3};
	// The one offset of table 3 came back with the family, so its pool is gone too. The unit's own
	// delete afterwards must cope with having neither offset nor pool.
	EXPECT_EQ(patricia_get(&lt_dev_of(dev)->lt_pools, 2, key), nullptr);
	del(u);	// nothing left to give back
}

// A replica takes the peer and the instance MAC offset from the master's
// unit info, not from its own pool.
TEST_F(LtDevice, AReplicaTakesTheMastersPeerAndOffset)
{
	make_dev(8);
	// The master's side: units 10, 11 and 12 all name instance unit 1 and take offsets 0, 1 and 2.
	// The last is kept because its 2 cannot be mistaken for what a fresh pool would give.
	lt_ifl *c = add(1, 9, LT_ENC_ETHER_CCC);
	ASSERT_NE(family(c, LT_AF_CCC, 0, 0, 3), nullptr);
	lt_ifl *x = nullptr;
	for (uint32_t n = 10; n < 13; n++)
		x = add(n, 1, LT_ENC_ETHER);
	ASSERT_NE(x, nullptr);
	ASSERT_EQ(x->lt_mac_offset, 2);
	// A null buffer asks for the size, the second call fills it. The info has to be taken before
	// the units are deleted below, for it stands for what a master sends.
	Bytes info(size_t(lt_iflinfo(lt_base(x), nullptr, 0)), 0);
	ASSERT_EQ(lt_iflinfo(lt_base(x), info.data(), 0), int(info.size()));
	while (ifl *l = ifl_findnext(dev, nullptr))
		ASSERT_EQ(dev->ifd_m.iflconfig(dev, l, 3, nullptr, nullptr), 0);

	vlx_kernel_caps caps = {};
	caps.is_state_replica = 1;
	vlx_kernel_caps *saved = vlx_cap_p;
	// The global points at a local from here on, so it has to be put back before the test returns;
	// the units are deleted first, while the replica role still holds.
	vlx_cap_p = &caps;
	// The instance unit as the master announced it: {4, 7, peer 9}.
	ifl_msg cm = unit_msg(1, 0, LT_ENC_ETHER_CCC, {});
	Bytes obj(16, 0);
	// The object is a 4-byte head (type 104, length 16) and one 12-byte entry. It replaces the
	// request's own info, so the peer 9 checked below can come from nowhere but the entry.
	const uint16_t type = 104, len = 16;
	const uint32_t entry[3] = {4, 7, 9};
	std::memcpy(&obj[0], &type, 2);
	std::memcpy(&obj[2], &len, 2);
	std::memcpy(&obj[4], entry, 12);
	rq->info(obj);
	ifl *cl = nullptr;
	ASSERT_EQ(dev->ifd_m.iflconfig(dev, nullptr, 1, &cm, &cl), 0);
	lt_ifl *rc = lt_of(cl);
	EXPECT_EQ(rc->lt_peer_unit, 9u);
	ASSERT_NE(family(rc, LT_AF_CCC, 0, 0, 3), nullptr);
	ifl_msg m = unit_msg(12, 0, LT_ENC_ETHER, {});
	rq->info(info);
	ifl *l = nullptr;
	EXPECT_EQ(dev->ifd_m.iflconfig(dev, nullptr, 1, &m, &l), 0);
	ASSERT_NE(l, nullptr);
	EXPECT_EQ(lt_of(l)->lt_peer_unit, 1u);
	// No other unit holds an offset of table 3 now, so the replica's own choice would have been 0.
	EXPECT_EQ(lt_of(l)->lt_mac_offset, 2) << "the master's, not the pool's first";
	// Without the master's peer a replica cannot pair the unit.
	ifl_msg bare = unit_msg(13, 1, LT_ENC_ETHER, {});
	EXPECT_EQ(dev->ifd_m.iflconfig(dev, nullptr, 1, &bare, &l), EINVAL);
	while (ifl *u = ifl_findnext(dev, nullptr))
		ASSERT_EQ(dev->ifd_m.iflconfig(dev, u, 3, nullptr, nullptr), 0);
	vlx_cap_p = saved;
}

int fr_frames;
int
fake_fr_input(ifd *, mbuf *m)
{
	fr_frames++;
	m_freem(m);
	return 0;
}

// Frames arrive with the unit the engine named: none (or one of another
// device) is dropped with 50; frame-relay units' frames take the
// frame-relay receive path, Ethernet units' the Ethernet layer's.
TEST_F(LtDevice, InputGoesByTheNamedUnitsClass)
{
	make_dev();
	ASSERT_NE(dev->ifd_ether, nullptr);
	lt_ifl *f = add(1, 2, LT_ENC_FR, fr_block(2, 0x18, 0x41));
	lt_ifl *e = add(3, 4, LT_ENC_ETHER);
	ASSERT_TRUE(f != nullptr && e != nullptr);
	auto saved = lt_fr_input;
	lt_fr_input = fake_fr_input;
	fr_frames = 0;
	char frame[64] = {};
	// Makes a zeroed 64-byte frame that carries the given unit index, which is how the engine
	// names the unit; index 0 names none.
	auto frame_for = [&](uint32_t index) {
		return m_devget(frame, sizeof frame, 0, index, nullptr);
	};
	mbuf *m = frame_for(0);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(dev->ifd_m.input(dev, m), ENETDOWN);
	EXPECT_EQ(dev->ifd_m.input(dev, frame_for(lt_base(f)->ifl_index)), 0);
	EXPECT_EQ(fr_frames, 1);
	// Peer down: the Ethernet layer drops it, the frame-relay path sees
	// nothing.
	(void)dev->ifd_m.input(dev, frame_for(lt_base(e)->ifl_index));
	EXPECT_EQ(fr_frames, 1);
	lt_fr_input = saved;
}

// The unit request's MTU record: the first type byte is the unit's link
// kind, the second its encapsulation.
TEST_F(LtDevice, RecordGivesLinkKindThenEncapsulation)
{
	make_dev();
	ifl_msg m = unit_msg(5, 2, LT_ENC_ETHER, {}, 1400);
	// Written after the message was copied, and still seen by the device, since the message points
	// at these parameters. 35 differs from the encapsulation, so the two bytes cannot be swapped
	// unnoticed.
	rq->params[4] = 35;
	ifl *l = nullptr;
	ASSERT_EQ(dev->ifd_m.iflconfig(dev, nullptr, 1, &m, &l), 0);
	ASSERT_NE(l, nullptr);
	EXPECT_EQ(l->ifl_linkkind, 35);
	EXPECT_EQ(l->ifl_encaps, LT_ENC_ETHER);
	EXPECT_EQ(lt_of(l)->lt_cfg_mtu, 1400u);
}

TEST_F(LtDevice, SmallDevicesOnlyUseTheFirstWord)
{
	// 32 addresses fit exactly one 32-bit word of the pool. Units 50 to 81 take offsets 0 to 31,
	// and unit 82 must get none rather than go on into the next word.
	make_dev(32);
	lt_ifl *c = add(1, 50, LT_ENC_VLAN_CCC, vlan_block(5));
	ASSERT_NE(family(c, LT_AF_CCC, 0, 0, 4), nullptr);
	for (uint32_t i = 0; i < 32; i++)
		EXPECT_EQ(add(50 + i, 1, LT_ENC_ETHER)->lt_mac_offset, i);
	EXPECT_EQ(add(82, 1, LT_ENC_ETHER)->lt_mac_offset, LT_NO_MAC_OFFSET);
}

TEST_F(LtDevice, CircuitDownOfThePeerMakesTheUnitPeerDown)
{
	make_dev();
	lt_ifl *a = add(1, 2, LT_ENC_FR_CCC, fr_block(2, 0x18, 0x41));
	lt_ifl *b = add(2, 1, LT_ENC_FR, fr_block(2, 0x18, 0x41));
	ASSERT_TRUE(a != nullptr && b != nullptr);
	EXPECT_EQ(flags(b) & LT_IFL_PEER_DOWN, 0u);
	// The state is kept on the side whose circuit failed and shown to the other: a gets the
	// circuit-down flag but not peer down, b gets peer down. Bringing the circuit back clears it
	// on b.
	lt_ifl_ccc_status_change(a, true);
	EXPECT_NE(flags(a) & LT_IFL_CCC_DOWN, 0u);
	EXPECT_NE(flags(b) & LT_IFL_PEER_DOWN, 0u);
	EXPECT_EQ(flags(a) & LT_IFL_PEER_DOWN, 0u);
	lt_ifl_ccc_status_change(a, false);
	EXPECT_EQ(flags(b) & LT_IFL_PEER_DOWN, 0u);
}

TEST_F(LtDevice, TheUnitInfoNamesCookiesPeerAndMacOffset)
{
	make_dev();
	lt_ifl *a = add(3, 4, LT_ENC_ETHER);
	lt_ifl *b = add(4, 3, LT_ENC_FR, fr_block(2, 0x18, 0x41));
	ASSERT_TRUE(a != nullptr && b != nullptr);
	// Called with no buffer first, to learn the size.
	const int need = lt_iflinfo(lt_base(a), nullptr, 0);
	ASSERT_GT(need, 0);
	Bytes buf(size_t(need), 0);
	ASSERT_EQ(lt_iflinfo(lt_base(a), buf.data(), 0), need);
	// The entries follow the TLV head; {4, 7, peer} and {4, 8, offset}.
	auto find = [&](const Bytes &b, uint32_t slot, uint32_t *value) {
		for (size_t at = 4; at + 12 <= b.size(); at += 12) {
			if_obj_entry e;
			std::memcpy(&e, &b[at], 12);
			if (e.kind == 4 && e.slot == slot) {
				*value = e.value;
				return true;
			}
		}
		return false;
	};
	uint32_t v = 0;
	ASSERT_TRUE(find(buf, 7, &v));
	EXPECT_EQ(v, 4u);
	ASSERT_TRUE(find(buf, 8, &v)) << "an Ethernet unit names its offset";
	// The entry is there even with no MAC given out, so its value, not its absence, says that
	// there is none. The frame-relay unit at the other end has no such entry at all.
	EXPECT_EQ(v, LT_NO_MAC_OFFSET) << "none against a frame-relay peer";
	Bytes fb(size_t(lt_iflinfo(lt_base(b), nullptr, 0)), 0);
	ASSERT_EQ(lt_iflinfo(lt_base(b), fb.data(), 0), int(fb.size()));
	ASSERT_TRUE(find(fb, 7, &v));
	EXPECT_EQ(v, 3u);
	EXPECT_FALSE(find(fb, 8, &v));
}

// Families: table by class, MTU from the unit less the overhead, and the
// protocol-down rule of the pair.
TEST_F(LtDevice, FamiliesFollowTheClassAndThePeersFamilies)
{
	make_dev();
	lt_ifl *a = add(1, 2, LT_ENC_ETHER, {}, 0, 1500);
	ASSERT_NE(a, nullptr);
	// IPv6 is refused on this Ethernet unit, though the frame-relay units of the later cases take
	// it.
	family(a, LT_AF_INET6, EPFNOSUPPORT);
	family(a, LT_AF_CCC, EINVAL);
	family(a, 99, EPROTONOSUPPORT);
	// IPv4 needs an MTU of at least 68, so 67 is one too few. The refusal must leave no family, or
	// the good add that follows would get EISCONN, as the repeated one does.
	family(a, LT_AF_INET, EINVAL, 67);
	iff *a4 = family(a, LT_AF_INET);
	ASSERT_NE(a4, nullptr);
	family(a, LT_AF_INET, EISCONN);
	// 1500 less the 14-byte Ethernet header. The ISO family further down loses three bytes more,
	// which gives 1483.
	EXPECT_EQ(a4->iff_mtu, 1486u);
	EXPECT_EQ(a4->iff_proc, &in_lt_ether_linkprocs.base);
	EXPECT_NE(a4->iff_flags & LT_IFF_PROTO_DOWN, 0u) << "no peer";
	// The peer's coming reports the family's address next hops again.
	rnh local = {};
	local.rnh_type = RNH_UNICAST;
	local.rnh_iff = a4;
	ifa addr = {};
	addr.ifa_iff = a4;
	addr.ifa_local_nh = &local;
	a4->iff_addrs = &addr;
	lt_ifl *b = add(2, 1, LT_ENC_ETHER, {}, 0, 1500);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(local.rnh_rtype, RNH_UNICAST) << "reported";
	// The address and next hop are locals of this test, while the family lives until the fixture
	// takes its unit down; the link must be cut before they go.
	a4->iff_addrs = nullptr;
	iff *b4 = family(b, LT_AF_INET);
	ASSERT_NE(b4, nullptr);
	// Now both ends have IPv4, so the protocol comes up on both, also on a, whose family was there
	// first.
	EXPECT_EQ(a4->iff_flags & LT_IFF_PROTO_DOWN, 0u);
	EXPECT_EQ(b4->iff_flags & LT_IFF_PROTO_DOWN, 0u);
	iff *biso = family(b, LT_AF_ISO);
	ASSERT_NE(biso, nullptr);
	EXPECT_EQ(biso->iff_mtu, 1483u);
	EXPECT_NE(biso->iff_flags & LT_IFF_PROTO_DOWN, 0u) << "peer has no ISO";
	// The family going makes the peer's protocol down.
	EXPECT_EQ(dev->ifd_m.iffconfig(lt_base(b), b4, 3, nullptr, nullptr, nullptr), 0);
	EXPECT_NE(a4->iff_flags & LT_IFF_PROTO_DOWN, 0u);
	// A unit MTU change reaches the families; all ones stays all ones.
	(void)lt_set_mtu(a, 9000);
	// 9000 - 14 = 8986. The value for no MTU must pass through untouched; taking 14 from it would
	// turn it into a huge but real MTU.
	EXPECT_EQ(a4->iff_mtu, 8986u);
	(void)lt_set_mtu(a, LT_NO_MTU);
	EXPECT_EQ(a4->iff_mtu, LT_NO_MTU);
}

TEST_F(LtDevice, AcrossEncapsulationsL3FamiliesAreNeverProtocolDown)
{
	make_dev();
	lt_ifl *a = add(1, 2, LT_ENC_ETHER);
	lt_ifl *b = add(2, 1, LT_ENC_FR, fr_block(3, 0x18, 0x40, 0x03), 0, 1500);
	ASSERT_TRUE(a != nullptr && b != nullptr);
	iff *b4 = family(b, LT_AF_INET);
	ASSERT_NE(b4, nullptr);
	// Unit a has no IPv4 family, which between two Ethernet units would hold the protocol down.
	// With different encapsulations at the two ends the families are not compared.
	EXPECT_EQ(b4->iff_flags & LT_IFF_PROTO_DOWN, 0u);
	EXPECT_EQ(b4->iff_mtu, 1494u) << "3-byte DLCI: 6 bytes";
	EXPECT_EQ(b4->iff_proc, &in_lt_fr_procs);
	iff *b6 = family(b, LT_AF_INET6);
	ASSERT_NE(b6, nullptr);
	EXPECT_EQ(b6->iff_flags & LT_IFF_PROTO_DOWN, 0u);
}

// IPv4 and IPv6 on a frame-relay unit are the frame-relay bindings': a family
// takes the header of the unit's DLCI, its next hop leaves behind it, and
// the family's delete lets the next hop go; the engines' rewrite still
// carries both ends' lt headers.
TEST_F(LtDevice, FrameRelayInetFamiliesTakeTheFrameRelayMembers)
{
	make_dev();
	lt_ifl *a = add(1, 2, LT_ENC_FR, fr_block(3, 0x18, 0x40, 0x03), 0, 1500);
	lt_ifl *b = add(2, 1, LT_ENC_FR, fr_block(2, 0x18, 0x41), 0, 1500);
	ASSERT_TRUE(a != nullptr && b != nullptr);
	iff *f = family(a, LT_AF_INET);
	ASSERT_NE(f, nullptr);
	const fr_rewrite &rw = in_frame_of(f)->fi_rw;
	// Three address bytes, control 0x03, a zero pad and NLPID 0xcc for IPv4. The pad makes the
	// length an even 6; the two-byte address of unit b needs none and comes to 4.
	const Bytes hdr = {0x18, 0x40, 0x03, 0x03, 0x00, 0xcc};
	EXPECT_EQ(Bytes(rw.hdr, rw.hdr + rw.len), hdr) << "3-byte DLCI, pad, NLPID";
	EXPECT_EQ(in_frame_of(f)->fi_six, 1u);
	const iff_procs *p = f->iff_proc;
	ASSERT_TRUE(p->nh_request != nullptr && p->rt_proc != nullptr && p->ifa_proc != nullptr &&
	    p->moutput != nullptr && p->nh_free != nullptr);
	// The count is taken before the request and compared again after the family's delete, so a
	// next hop that something still held would show.
	const uint32_t before = inframe_nh_count();
	rnh *nh = nullptr;
	ASSERT_EQ(p->nh_request(f, 0, RNH_UNICAST, 0, nullptr, nullptr, &nh), 0);
	ASSERT_NE(nh, nullptr);
	EXPECT_EQ(Bytes(inframe_of(nh)->fn_rw.hdr, inframe_of(nh)->fn_rw.hdr + 6), hdr);
	EXPECT_EQ(inframe_nh_count(), before + 1);
	const uint8_t *engine = nullptr;
	// 4 + 4 + 3 = 11: the engine gets the bare address and not the control, pad and NLPID bytes of
	// the header.
	EXPECT_EQ(p->getrewrite(nh, 2, &engine), 11) << "two lt headers and the 3-byte DLCI";
	rnh_unref(nh);
	EXPECT_EQ(dev->ifd_m.iffconfig(lt_base(a), f, 3, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(inframe_nh_count(), before);
	// IPv6 likewise, behind NLPID 0x8e.
	iff *f6 = family(b, LT_AF_INET6);
	ASSERT_NE(f6, nullptr);
	const in6frame_hdr_area &h6 = in6_fr_iff_of(f6)->fi_hdr;
	const Bytes hdr6 = {0x18, 0x41, 0x03, 0x8e};
	EXPECT_EQ(Bytes(h6.fh_hdr, h6.fh_hdr + h6.fh_len), hdr6);
	const iff_procs *p6 = f6->iff_proc;
	ASSERT_TRUE(p6->nh_request != nullptr && p6->rt_proc != nullptr && p6->ifa_proc != nullptr);
	rnh *nh6 = nullptr;
	ASSERT_EQ(p6->nh_request(f6, 1, RNH_UNICAST, 0, nullptr, nullptr, &nh6), 0);
	ASSERT_NE(nh6, nullptr);
	// Without this second hold the next hop could be freed with the family, and the check of its
	// family pointer would read freed memory. The unref at the end gives it back.
	rnh_ref(nh6);	// held, as a route would, across the family's delete
	const in6frame_hdr_area &n6 = in6_fr_nh_of(nh6)->fn_hdr;
	EXPECT_EQ(Bytes(n6.fh_hdr, n6.fh_hdr + n6.fh_len), hdr6);
	EXPECT_EQ(p6->getrewrite(nh6, 2, &engine), 10) << "two lt headers and the 2-byte DLCI";
	EXPECT_EQ(dev->ifd_m.iffconfig(lt_base(b), f6, 3, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(nh6->rnh_iff, nullptr) << "the family let its next hop go";
	rnh_unref(nh6);
}

// The kind-2 rewrite of a frame-relay unit: both ends' lt headers, then
// the DLCI address (10 bytes with a 2-byte one).
TEST_F(LtDevice, FrameRelayRewriteCarriesBothHeadersAndTheDlci)
{
	make_dev();
	lt_ifl *a = add(1, 2, LT_ENC_FR, fr_block(2, 0x18, 0x41), 0, 1500);
	lt_ifl *b = add(2, 1, LT_ENC_FR_CCC, fr_block(4, 0x18, 0x40, 0x02, 0x01));
	ASSERT_TRUE(a != nullptr && b != nullptr);
	iff *a4 = family(a, LT_AF_INET);
	ASSERT_NE(a4, nullptr);
	// The rewrite is worked out from the next hop's type and family, so a local with those two set
	// will do.
	rnh nh = {};
	nh.rnh_iff = a4;
	nh.rnh_type = RNH_UNICAST;
	const uint8_t *rw = nullptr;
	ASSERT_EQ(lt_iff_fr_getrewrite(&nh, 2, &rw), 10);
	ASSERT_NE(rw, nullptr);
	const uint16_t own = a->t.cookie.tc_decap_cookie, peer = b->t.cookie.tc_decap_cookie;
	// Each half is a cookie, the marker 0x80 and a code: the unit's own with 1 for frame relay,
	// then the peer's with 2 for frame-relay CCC. The address at the end is that of a, not the
	// four-byte one of b.
	const uint8_t want[10] = {uint8_t(own >> 8), uint8_t(own), 0x80, 1, uint8_t(peer >> 8),
	    uint8_t(peer), 0x80, 2, 0x18, 0x41};
	EXPECT_EQ(std::memcmp(rw, want, 10), 0);
	EXPECT_EQ(lt_iff_fr_getrewrite(&nh, 2, nullptr), 10) << "the length alone";
	// Kinds 1 and 0 have no rewrite: the length is 0 and the pointer is reset to null, so the
	// bytes of the earlier call cannot be taken for theirs.
	EXPECT_EQ(lt_iff_fr_getrewrite(&nh, 1, &rw), 0);
	EXPECT_EQ(rw, nullptr);
	EXPECT_EQ(lt_iff_fr_getrewrite(&nh, 0, &rw), 0);
	uint8_t buf[LT_FR_REWRITE_MAX];
	// Seen from b, whose address has four bytes: 8 + 4 = 12.
	EXPECT_EQ(lt_fr_rewrite(lt_base(b), buf), 12);
}

// IPv4 over frame relay costs the address plus two bytes, 4 or 6, and with no address stored it
// counts as the two-byte form. Ethernet costs 14, or 18 with a tag; ISO adds 3 and MPLS 12. With a
// configured MTU the 12 for MPLS is left out, so the tagged row falls from 30 to 18. CCC and VPLS
// cost nothing.
TEST(LtOverhead, LinkOverheadByEncapsulationAndFamily)
{
	const struct {
		uint8_t encaps;
		Bytes block;
		uint8_t af;
		uint64_t flags;
		uint32_t overhead;
	} cases[] = {
	    {10, fr_block(2, 0x18, 0x41), LT_AF_INET, 0, 4},
	    {10, {}, LT_AF_INET6, 0, 4},
	    {11, fr_block(4, 0x18, 0x40, 0x02, 0x01), LT_AF_INET, 0, 6},
	    {12, fr_block(2, 0x18, 0x41), LT_AF_INET, 0, 6},
	    {10, fr_block(4, 0x18, 0x40, 0x02, 0x01), LT_AF_ISO, 0, 6},
	    {10, fr_block(3, 0x18, 0x40, 0x03), LT_AF_ISO, 0, 4},
	    {12, fr_block(3, 0x18, 0x40, 0x03), LT_AF_ISO, 0, 6},
	    {10, fr_block(2, 0x18, 0x41), LT_AF_MPLS, LT_IFF_MTU_CONFIGURED, 10},
	    {10, fr_block(4, 0x18, 0x40, 0x02, 0x01), LT_AF_MPLS, LT_IFF_MTU_CONFIGURED, 12},
	    {10, fr_block(3, 0x18, 0x40, 0x03), LT_AF_MPLS, 0, 23},
	    {14, {}, LT_AF_INET, 0, 14},
	    {57, vlan_block(5), LT_AF_INET6, 0, 18},
	    {14, {}, LT_AF_ISO, 0, 17},
	    {57, vlan_block(5), LT_AF_ISO, 0, 21},
	    {14, {}, LT_AF_MPLS, 0, 26},
	    {57, vlan_block(5), LT_AF_MPLS, 0, 30},
	    {57, vlan_block(5), LT_AF_MPLS, LT_IFF_MTU_CONFIGURED, 18},
	    {39, {}, LT_AF_CCC, 0, 0},
	    {49, {}, LT_AF_VPLS, 0, 0},
	};
	for (const auto &c : cases) {
		lt_ifl u = {};
		// The overhead is read from the encapsulation and the stored address alone, so a unit
		// without a device serves. An empty block leaves the address zero.
		lt_base(&u)->ifl_encaps = c.encaps;
		if (!c.block.empty())
			std::memcpy(u.lt_encaps_data, c.block.data(), c.block.size());
		EXPECT_EQ(lt_iff_l2hdr_len(lt_base(&u), c.af, c.flags), c.overhead)
		    << int(c.encaps) << "/" << int(c.af);
	}
}


// A VPLS-class unit takes the VPLS family only once the VPLS layer is
// there, and a family whose instance is missing leaves nothing behind.
TEST_F(LtDevice, VplsFamilyNeedsTheVplsLayerAndItsInstance)
{
	make_dev(8);
	lt_ifl *u = add(1, 2, LT_ENC_ETHER_VPLS);
	ASSERT_NE(u, nullptr);
	const lt_vpls_ops *saved = lt_vpls_hooks;
	// Without hooks the VPLS layer counts as absent, and the family is refused before its table is
	// looked at.
	lt_vpls_hooks = nullptr;
	EXPECT_EQ(family(u, LT_AF_VPLS, EINVAL, 0, 5), nullptr);
	vpls_iff_aux_init();
	vpls_rtb_aux_init();
	vpls_lt_register();
	EXPECT_EQ(family(u, LT_AF_VPLS, EINVAL, 0, 0), nullptr);	// no table index
	// The layer is registered now, so the error changes with the table: index 0 is invalid in
	// itself, 0x7ffe is well formed but has no instance.
	EXPECT_EQ(family(u, LT_AF_VPLS, ENOENT, 0, 0x7ffe), nullptr);	// no such instance
	EXPECT_EQ(iff_find(lt_base(u), LT_AF_VPLS), nullptr);
	// The VPLS layer keeps a record of its own by unit index; it must be undone along with the
	// family when the instance is not found.
	EXPECT_EQ(vpls_iff_aux_get(lt_base(u)->ifl_index), nullptr);
	// Puts back the hooks found at the start, so the registration made here does not reach the
	// cases that follow.
	lt_vpls_hooks = saved;
	del(u);
}

} // namespace
} // namespace kernel
