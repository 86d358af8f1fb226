// Fuzz target for what an lt unit reads from outside: the 4-byte lt
// header of a frame, the unit's info block (its peer TLV), its
// encapsulation data (Q.922 address or VLAN record) and the device's
// link-level address record. The first byte picks the reader, the rest is
// its input, copied to a block of exactly its size so that any read past
// it is caught. What a reader accepts must be what it promises: a decoded
// header encodes back to the same bytes, kept encapsulation data is well
// formed, a device MAC is the record's.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_once.h"
#include "net/lt/if_lt.h"
#include "netpfe/if/if_lt.h"

using namespace kernel;

namespace {

[[noreturn]] void
fault(const char *what)
{
	__builtin_printf("lt_config_fuzz: %s\n", what);
	abort();
}

// A unit encapsulation for each engine code a header may carry.
uint8_t
encaps_of(uint8_t code)
{
	switch (code) {
	case 0: return LT_ENC_FR_TCC;
	case 1: return LT_ENC_FR;
	case 2: return LT_ENC_FR_CCC;
	case 3: return LT_ENC_ETHER;
	case 4: return LT_ENC_ETHER_TCC;
	case 5: return LT_ENC_ETHER_CCC;
	case 6: return LT_ENC_ETHER_VPLS;
	case 11: return LT_ENC_VLAN;
	case 12: return LT_ENC_VLAN_TCC;
	default: fault("decoded a code no unit sends");
	}
}

void
header(const uint8_t *p, uint32_t n)
{
	lt_hdr h;
	if (lt_hdr_decode(p, n, &h) != 0)
		return;
	lt_ifl u = {};
	u.t.cookie.tc_encap_cookie = h.cookie;
	u.lt_peer_encaps = encaps_of(h.ucode);
	uint8_t out[LT_HDR_LEN];
	if (lt_ifl_l2hdr_compute(lt_base(&u), h.known_unicast, nullptr, 0, out) != LT_HDR_LEN ||
	    std::memcmp(out, p, LT_HDR_LEN) != 0)
		fault("a decoded header does not encode back");
}

void
info(const uint8_t *p, uint32_t n)
{
	if (n < 1)
		return;
	if_info in = {const_cast<uint8_t *>(p + 1), uint16_t(n - 1 > 0xffff ? 0xffff : n - 1),
	    uint8_t(p[0] & 1 ? IFINFO_TLVS : p[0])};
	if (n - 1 == 0)
		in.data = nullptr;
	uint32_t peer = 0xdeadbeef;
	if (lt_ifl_ifinfo_process(&in, &peer) != 0 && peer != 0xdeadbeef)
		fault("a refused block changed the peer");
}

constexpr uint8_t ENCAPS[] = {10, 11, 12, 13, 14, 27, 36, 39, 45, 46, 49, 50, 57, 71, 0, 99};

void
encaps(const uint8_t *p, uint32_t n)
{
	if (n < 2 + LT_ENCAPS_DATA_MAX)
		return;
	const uint8_t e = ENCAPS[p[0] % sizeof ENCAPS];
	const bool adding = p[1] & 1, families = p[1] & 2, none = p[1] & 4;
	uint8_t cur[LT_ENCAPS_DATA_MAX];
	std::memcpy(cur, p + 2, sizeof cur);
	const uint32_t held = n - 2 - LT_ENCAPS_DATA_MAX;
	std::vector<uint8_t> block(p + 2 + LT_ENCAPS_DATA_MAX, p + n);
	uint8_t *b = none || held == 0 ? nullptr : static_cast<uint8_t *>(std::malloc(held));
	if (b != nullptr)
		std::memcpy(b, block.data(), held);
	uint8_t keep[LT_ENCAPS_DATA_MAX];
	std::memset(keep, 0xa5, sizeof keep);
	uint32_t change = 0;
	const int r = lt_ifl_link_encaps_update(e, b, b != nullptr ? held : 0, adding, families, cur,
	    keep, &change);
	std::free(b);
	if (r != 0)
		return;
	if (lt_encaps_is_fr(e) && !adding && b == nullptr) {
		// A change without a block keeps what the unit has.
		if (std::memcmp(keep, cur, sizeof cur) != 0 || change != 0)
			fault("a change without a DLCI changed it");
		return;
	}
	if ((change & ~0x2u) != 0)
		fault("a change bit other than 0x2");
	if (keep[0] == sizeof(lt_fr_encaps)) {
		if (!lt_encaps_is_fr(e))
			fault("a DLCI kept on an Ethernet unit");
		lt_fr_encaps f;
		std::memcpy(&f, keep, sizeof f);
		if (f.addr_len != lt_q922_addr_len(f.addr))
			fault("a kept DLCI of the wrong length");
		if (f.addr_len == 2 && (f.addr[0] >> 2) == 0 && (f.addr[1] >> 4) == 0)
			fault("DLCI 0 kept");
	} else if (keep[0] == sizeof(lt_vlan_encaps)) {
		if (!lt_encaps_is_ether(e))
			fault("a VLAN record kept on a frame-relay unit");
		lt_vlan_encaps v;
		std::memcpy(&v, keep, sizeof v);
		if ((v.first_tag[0] << 8 | v.first_tag[1]) > 4094 || v.selector[0] != 0 ||
		    v.selector[1] > 1)
			fault("a bad VLAN record kept");
		if (families && cur[0] == sizeof(lt_vlan_encaps) &&
		    (std::memcmp(cur + 2, keep + 2, 4) != 0 || std::memcmp(cur + 10, keep + 10, 2) != 0))
			fault("tags changed under families");
	} else if (keep[0] == 0) {
		if (lt_encaps_is_fr(e))
			fault("a frame-relay unit kept no DLCI");
		if (lt_encaps_is_ether(e) && !lt_encaps_untagged(e))
			fault("a tagged unit kept no VLAN record");
	} else {
		fault("kept data of no known form");
	}
}

void
lladdr(const uint8_t *p, uint32_t n)
{
	uint8_t *b = n != 0 ? static_cast<uint8_t *>(std::malloc(n)) : nullptr;
	if (b != nullptr)
		std::memcpy(b, p, n);
	sockaddr_dl sdl;
	const int r = lt_lladdr_parse(b, n, &sdl);
	if (r == 0 && (sdl.sdl_len != 18 || sdl.sdl_alen != 6 || n < 18 ||
			  std::memcmp(sdl.sdl_data, p + 12, 6) != 0))
		fault("a device MAC not the record's");
	std::free(b);
}

} // namespace

FUZZ_TARGET(nullptr, 1, 4096)
{
	const uint8_t *p = data + 1;
	const uint32_t n = uint32_t(size - 1);
	std::vector<uint8_t> exact(p, p + n);
	switch (data[0] % 4) {
	case 0:
		header(n != 0 ? exact.data() : nullptr, n);
		break;
	case 1:
		info(exact.data(), n);
		break;
	case 2:
		encaps(exact.data(), n);
		break;
	default:
		lladdr(exact.data(), n);
		break;
	}
}
