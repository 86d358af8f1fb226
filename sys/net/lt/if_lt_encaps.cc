// The encapsulation classes of lt units and the 4-byte lt header that
// carries a frame from one unit to its peer through the engine.

#include "net/lt/if_lt.h"

#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

// FR_TCC and FR_TCC2 count as frame relay here, yet lt_ifl_encaps_to_ucode_encaps gives them code
// 0, not a code of their own.
bool
lt_encaps_is_fr(uint8_t e)
{
	switch (e) {
	case LT_ENC_FR:
	case LT_ENC_FR_FLEX:
	case LT_ENC_FR_CISCO:
	case LT_ENC_FR_CCC:
	case LT_ENC_FR_TCC:
	case LT_ENC_FR_TCC2:
		return true;
	default:
		return false;
	}
}

bool
lt_encaps_is_p2p_ether(uint8_t e)
{
	return e == LT_ENC_ETHER || e == LT_ENC_VLAN || e == LT_ENC_ETHER_TCC ||
	    e == LT_ENC_VLAN_TCC;
}

bool
lt_encaps_is_ccc_ether(uint8_t e)
{
	return e == LT_ENC_VLAN_CCC || e == LT_ENC_ETHER_CCC;
}

bool
lt_encaps_is_vpls(uint8_t e)
{
	return e == LT_ENC_ETHER_VPLS || e == LT_ENC_VLAN_VPLS;
}

bool
lt_encaps_is_instance(uint8_t e)
{
	return lt_encaps_is_ccc_ether(e) || lt_encaps_is_vpls(e);
}

bool
lt_encaps_is_ether(uint8_t e)
{
	return lt_encaps_is_p2p_ether(e) || lt_encaps_is_instance(e);
}

// False does not mean tagged: the frame-relay classes give false here too.
bool
lt_encaps_untagged(uint8_t e)
{
	return e == LT_ENC_ETHER || e == LT_ENC_ETHER_CCC || e == LT_ENC_ETHER_TCC ||
	    e == LT_ENC_ETHER_VPLS;
}

bool
lt_encaps_known(uint8_t e)
{
	return lt_encaps_is_fr(e) || lt_encaps_is_ether(e);
}

// The mapping is many to one (both CCC Ethernet classes give 5, both VPLS ones 6), so a code does
// not tell the encapsulation back. A new code must also be let through by the range check in
// lt_hdr_decode.
uint8_t
lt_ifl_encaps_to_ucode_encaps(uint8_t encaps)
{
	switch (encaps) {
	case LT_ENC_FR:
	case LT_ENC_FR_FLEX:
	case LT_ENC_FR_CISCO:
		return 1;
	case LT_ENC_FR_CCC:
		return 2;
	case LT_ENC_ETHER:
		return 3;
	case LT_ENC_ETHER_TCC:
		return 4;
	case LT_ENC_ETHER_CCC:
	case LT_ENC_VLAN_CCC:
		return 5;
	case LT_ENC_ETHER_VPLS:
	case LT_ENC_VLAN_VPLS:
		return 6;
	case LT_ENC_VLAN:
		return 11;
	case LT_ENC_VLAN_TCC:
		return 12;
	default:
		return 0;
	}
}

namespace {

// These are the codes of the four classes in lt_encaps_is_p2p_ether: 3 ETHER, 4 ETHER_TCC, 11
// VLAN, 12 VLAN_TCC. Encoder and decoder share the test, so they agree on which codes may carry
// the mark.
bool
known_unicast_code(uint8_t code)
{
	return code == 3 || code == 4 || code == 11 || code == 12;
}

} // namespace

// Writes the header the peer expects, then the optional MAC header, and returns the bytes written.
// The caller provides room for LT_HDR_LEN plus mac_length; nothing here checks it.
int
lt_ifl_l2hdr_compute(ifl *l, bool known_unicast, const uint8_t *mac_header, int mac_length,
    uint8_t *out)
{
	lt_ifl *u = lt_of(l);
	const uint16_t cookie = u->t.cookie.tc_encap_cookie;
	uint8_t code = lt_ifl_encaps_to_ucode_encaps(u->lt_peer_encaps);
	if (known_unicast && known_unicast_code(code))
		code = uint8_t(code + LT_HDR_KNOWN_UNICAST);
	// The cookie goes high byte first: 0x1234 is stored as 0x12, 0x34, and lt_hdr_decode puts it
	// together the same way.
	out[0] = uint8_t(cookie >> 8);
	out[1] = uint8_t(cookie);
	out[2] = LT_HDR_MARK;
	out[3] = code;
	if (mac_header == nullptr || mac_length <= 0)
		return LT_HDR_LEN;
	memcpy(out + LT_HDR_LEN, mac_header, size_t(mac_length));
	return LT_HDR_LEN + mac_length;
}

int
lt_hdr_decode(const uint8_t *p, uint32_t held, lt_hdr *out)
{
	// The length test comes before the read of p[2], so a short buffer is refused without being
	// read.
	if (p == nullptr || held < uint32_t(LT_HDR_LEN) || p[2] != LT_HDR_MARK)
		return EINVAL;
	uint8_t code = p[3];
	bool ku = false;
	// The mark is taken off only if what remains is a code the encoder could have marked;
	// otherwise the byte goes to the range check unchanged.
	if ((code & LT_HDR_KNOWN_UNICAST) != 0 &&
	    known_unicast_code(uint8_t(code - LT_HDR_KNOWN_UNICAST))) {
		code = uint8_t(code - LT_HDR_KNOWN_UNICAST);
		ku = true;
	}
	// The codes an lt unit's encapsulation maps to.
	if (code > 6 && code != 11 && code != 12)
		return EINVAL;
	// The result is written only after all checks, so on EINVAL the caller's lt_hdr is untouched.
	out->cookie = uint16_t(p[0] << 8 | p[1]);
	out->ucode = code;
	out->known_unicast = ku;
	return 0;
}

} // namespace kernel
