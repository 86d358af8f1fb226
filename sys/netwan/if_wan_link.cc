// The WAN units' link addresses as requests carry them, and the link
// headers the engines put in front of the frames they hand up: both are
// bytes from outside, every length checked before it is read.

#include "netwan/if_wan.h"

#include "netwan/if_pppoe.h"

#include "net/ether/if_ether.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The address word of a Q.922 address (first byte in the low bits), or
// 0 when the extension bits do not end it within n bytes (RFC 2427: the
// last address octet has EA set, the others clear).
uint32_t
q922_word(const uint8_t *p, uint32_t n)
{
	uint32_t w = 0;
	for (uint32_t i = 0; i < n && i < 4; i++) {
		w |= uint32_t(p[i]) << (8 * i);
		if (p[i] & 0x01)
			return i >= 1 ? w : 0;
	}
	return 0;
}

} // namespace

int
wan_lladdr_parse(uint8_t kind, const uint8_t *rec, uint32_t len, wan_lladdr *out)
{
	*out = {};
	if (rec == nullptr || len < SDL_HEAD_LEN)
		return EINVAL;
	const uint32_t reclen = rec[0], nlen = rec[9], alen = rec[10];
	if (rec[1] != AF_LINK_SDL || reclen > len || reclen < SDL_HEAD_LEN + nlen + alen)
		return EINVAL;
	const uint8_t *a = rec + SDL_HEAD_LEN + nlen;
	out->name = reinterpret_cast<const char *>(rec + SDL_HEAD_LEN);
	out->namelen = uint8_t(nlen);
	out->alen = uint8_t(alen);
	switch (kind) {
	case WAN_FR:
		if (rec[8] != WAN_SDL_FR || alen < 2 || alen > 4)
			return EINVAL;
		out->addr = q922_word(a, alen);
		return out->addr != 0 && uint32_t(wan_q922_len(out->addr)) == alen ? 0 : EINVAL;
	case WAN_ATM1:
	case WAN_ATM2:
		if (rec[8] != WAN_SDL_ATM || alen != 4 || be16_get(a) > 0xfff)
			return EINVAL;
		out->addr = uint32_t(be16_get(a)) << 16 | be16_get(a + 2);
		return 0;
	case WAN_PPPOE:
		if (rec[8] != WAN_SDL_PPPOE || alen != 8 || nlen == 0)
			return EINVAL;
		out->session = be16_get(a);
		memcpy(out->peer, a + 2, 6);
		return out->session != 0 && out->session != 0xffff ? 0 : EINVAL;
	default:
		return EINVAL;
	}
}

int
wan_frame_decode(const wan_frame_unit &c, const uint8_t *p, uint32_t len, uint32_t *hdrlen)
{
	*hdrlen = 0;
	if (p == nullptr)
		return 0;
	auto by_type = [](uint16_t t) { return t == 0x0800 ? 2 : t == 0x86dd ? 28 : 0; };
	auto by_nlpid = [](uint8_t n) { return n == 0xcc ? 2 : n == 0x8e ? 28 : 0; };
	auto by_ppp = [](uint16_t pr) { return pr == 0x0021 ? 2 : pr == 0x0057 ? 28 : 0; };
	uint32_t at = 0;
	int af = 0;
	switch (c.kind) {
	case WAN_FR: {
		// Q.922 address, then an ethertype (encapsulation 70) or the
		// control byte, a pad after a 3-byte address, the NLPID; PPP
		// frames (0xCF) carry the PPP protocol after it.
		const uint32_t w = q922_word(p, len);
		if (w == 0)
			return 0;
		at = uint32_t(wan_q922_len(w));
		if (c.encaps == WAN_IFLE_FR_ETHER) {
			if (len < at + 2)
				return 0;
			af = by_type(be16_get(p + at));
			at += 2;
			break;
		}
		if (len < at + 2 || p[at] != 0x03)
			return 0;
		at += (at == 3) ? 2 : 1;
		if (len < at + 1)
			return 0;
		if (p[at] == 0xcf) {
			if (len < at + 3)
				return 0;
			af = by_ppp(be16_get(p + at + 1));
			at += 3;
		} else {
			af = by_nlpid(p[at]);
			at += 1;
		}
		break;
	}
	case WAN_ATM1:
	case WAN_ATM2: {
		// The VC header, then LLC/SNAP, LLC with an NLPID, a bare NLPID,
		// PPP, or nothing (VC multiplexed).
		at = c.vchdr;
		if (len < at)
			return 0;
		const uint8_t *q = p + at;
		const uint32_t n = len - at;
		static constexpr uint8_t snap[6] = {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00};
		if (n >= 8 && memcmp(q, snap, 6) == 0) {
			af = by_type(be16_get(q + 6));
			at += 8;
		} else if (n >= 6 && q[0] == 0xfe && q[1] == 0xfe && q[2] == 0x03 && q[3] == 0xcf) {
			af = by_ppp(be16_get(q + 4));
			at += 6;
		} else if (n >= 4 && q[0] == 0xfe && q[1] == 0xfe && q[2] == 0x03) {
			af = by_nlpid(q[3]);
			at += 4;
		} else if (n >= 2 && q[0] == 0x03) {
			af = by_nlpid(q[1]);
			at += 2;
		} else if (n >= 1) {
			af = (q[0] >> 4) == 4 ? 2 : (q[0] >> 4) == 6 ? 28 : 0;
		}
		break;
	}
	case WAN_PPP: {
		// RFC 1662 address and control (may be compressed away), then the
		// protocol, one byte when its low bit says so (RFC 1661 PFC).
		if (len >= 2 && p[0] == 0xff && p[1] == 0x03)
			at = 2;
		if (len < at + 1)
			return 0;
		if (p[at] & 0x01) {
			af = by_ppp(p[at]);
			at += 1;
		} else {
			if (len < at + 2)
				return 0;
			af = by_ppp(be16_get(p + at));
			at += 2;
		}
		break;
	}
	case WAN_CHDLC:
		if (len < 4 || (p[0] != 0x0f && p[0] != 0x8f) || p[1] != 0x00)
			return 0;
		af = by_type(be16_get(p + 2));
		at = 4;
		break;
	case WAN_PPPOE: {
		// RFC 2516 session stage on an Ethernet carrier.
		pppoe_frame f;
		if (pppoe_session_decode({false, 0, c.session}, p, len, &f) != PPPOE_OK)
			return 0;
		af = by_ppp(be16_get(p + f.hdrlen));
		at = f.hdrlen + 2;
		break;
	}
	case WAN_VP:
		if (len >= 1)
			af = (p[0] >> 4) == 4 ? 2 : (p[0] >> 4) == 6 ? 28 : 0;
		break;
	default:
		return 0;
	}
	if (af == 0 || at > len)
		return 0;
	*hdrlen = at;
	return af;
}

} // namespace kernel
