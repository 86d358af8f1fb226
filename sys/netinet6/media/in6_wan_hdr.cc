// IPv6 link headers of the WAN media and the MTU rules built on them.

#include "netinet6/media/in6_wan_hdr.h"

#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "net/route/route_families.h"

namespace kernel {

namespace {

// Builds the link headers that precede IPv6 packets on ATM, frame relay, PPP and Cisco HDLC units,
// and derives family MTUs from their lengths. The ATM functions share one table of encapsulation
// headers, so the rewrite, its length and the MTU overhead agree. The frame-relay functions all
// take the address length from q922_addr_len.
struct atm_encap {
	uint8_t code;
	uint8_t len;
	uint8_t bytes[8];
};
constexpr atm_encap atm_encaps[] = {
    {ATM_ENC_LLCSNAP, 8, {0xaa, 0xaa, 0x03, 0x00, 0x00, 0x00, 0x86, 0xdd}},
    {ATM_ENC_NLPID, 4, {0xfe, 0xfe, 0x03, 0x8e}},
    {ATM_ENC_VCMUX, 0, {}},
    {ATM_ENC_PPP_VCMUX, 2, {0x00, 0x57}},
    {ATM_ENC_PPP_LLC, 6, {0xfe, 0xfe, 0x03, 0xcf, 0x00, 0x57}},
    {ATM_ENC_NLPID_NOLLC, 2, {0x03, 0x8e}},
};

const atm_encap *
atm_encap_of(uint8_t code)
{
	for (const atm_encap &e : atm_encaps)
		if (e.code == code)
			return &e;
	return nullptr;
}

// ATM port types whose header overhead is fixed.
bool
atm_dsl_port(uint16_t type)
{
	return type == 63 || type == 75 || type == 76;
}

constexpr uint64_t IFFF_MTU_EXPLICIT = 0x800;
constexpr uint32_t ATM_BIG_IFD_MTU = 4482;

} // namespace

bool
atm_enc_is_ppp(uint8_t code)
{
	return code == ATM_ENC_PPP_VCMUX || code == ATM_ENC_PPP_LLC || code == ATM_ENC_PPPOE_LLC;
}

// A result of 0 is valid: ATM_ENC_VCMUX has a row with no bytes, unlike an unknown code, which
// gives -1.
int
in6_atm_encap_hdr(uint8_t code, uint8_t *out)
{
	const atm_encap *e = atm_encap_of(code);
	if (e == nullptr)
		return -1;
	memcpy(out, e->bytes, e->len);
	return e->len;
}

int
in6_atm_rewrite(const atm_cookie &c, uint8_t code, uint8_t *area)
{
	uint32_t w[2] = {c.word[0], c.word[1]};
	if (c.trim)
		w[0] &= 0xffff;
	int clen = c.len == ATM_COOKIE_GEN2 ? ATM_COOKIE_GEN2 : ATM_COOKIE_GEN1;
	memcpy(area, w, size_t(clen));
	int h = in6_atm_encap_hdr(code, area + clen);
	return h < 0 ? -1 : clen + h;
}

int
in6_atm_rewrite_len(int cookielen, uint8_t code)
{
	const atm_encap *e = atm_encap_of(code);
	return cookielen + (e != nullptr ? e->len : 0);
}

int
atm_check_inet_mtu(const atm_mtu_unit &u, uint32_t req, uint64_t flags, uint32_t *out)
{
	int clen = u.gen2 ? ATM_COOKIE_GEN2 : ATM_COOKIE_GEN1;
	uint32_t overhead = uint32_t(in6_atm_rewrite_len(clen, u.encaps));
	// Only 4 of the 8 cookie bytes count, so LLC/SNAP costs 16 - 4 = 12 here, the same as 4 + 8 on
	// a first-generation card.
	if (u.gen2)
		overhead -= 4;
	if (atm_dsl_port(u.port_type))
		overhead = 40;
	uint32_t mtu;
	if (req != 0 && (flags & IFFF_MTU_EXPLICIT)) {
		mtu = req;
	} else {
		if (u.ifd_mtu == ATM_BIG_IFD_MTU) {
			// 4470 plus the 12 bytes of LLC/SNAP fills 4482 exactly. With the fixed overhead of 40
			// it does not fit, and the check below lowers it to 4442.
			mtu = u.encaps == ATM_ENC_ETHER_LLC || u.encaps == ATM_ENC_ETHER_VCMUX ? 1500 :
			    4470;
		} else if (req != 0) {
			mtu = req;
		} else {
			if (u.encaps == ATM_ENC_ETHER_LLC && u.gen2)
				overhead = 28;
			mtu = u.ifd_mtu > overhead ? u.ifd_mtu - overhead : 0;
		}
		if (uint64_t(mtu) + overhead > u.ifd_mtu)
			mtu = u.ifd_mtu > overhead ? u.ifd_mtu - overhead : 0;
	}
	// The sum is 64 bits wide so that a huge explicit MTU cannot wrap past the test. A computed
	// MTU fails here only when the device MTU is smaller than the overhead alone.
	if (uint64_t(mtu) + overhead > u.ifd_mtu) {
		kern_log(LOG_DEBUG, "%s: E2BIG (%s) MTU: ifd=%d ifr=(%d + %d)\n",
		    "atm_check_inet_mtu", u.ifd_name != nullptr ? u.ifd_name : "", int(u.ifd_mtu),
		    int(mtu), int(overhead));
		return E2BIG;
	}
	*out = mtu;
	return 0;
}

int
q922_addr_len(uint32_t w)
{
	if (w & 0x100)
		return 2;
	if (w & 0x10000)
		return 3;
	return 4;
}

uint32_t
q922_addr_clean(uint32_t w)
{
	switch (q922_addr_len(w)) {
	case 2:
		// Each mask clears 0x02 of the first byte and 0x0e of the second, so 0x0f06 becomes
		// 0x0104.
		return w & 0xf1fd;
	case 3:
		return w & 0xfff1fd;
	}
	return w & ~uint32_t(0xe02);
}

int
in6frame_hdr(uint32_t w, uint8_t encaps, uint8_t *out)
{
	int alen = q922_addr_len(w);
	for (int i = 0; i < alen; i++)
		out[i] = uint8_t(w >> (8 * i));
	int n = alen;
	if (encaps == FR_ENC_ETHERTYPE) {
		out[n++] = 0x86;
		out[n++] = 0xdd;
		return n;
	}
	out[n++] = 0x03;
	// The pad byte makes the length even: 3 address bytes, control, pad and one protocol byte give
	// 6.
	if (alen == 3)
		out[n++] = 0x00;
	if (encaps == FR_ENC_PPP) {
		out[n++] = 0xcf;
		out[n++] = 0x00;
		out[n++] = 0x57;
	} else {
		out[n++] = 0x8e;
	}
	return n;
}

uint32_t
in6frame_mtu_hdrlen(uint32_t w, uint8_t encaps)
{
	// A zero word has no extension bit set and would read as four bytes, so it is counted as a
	// two-byte address instead.
	uint32_t len = w == 0 || q922_addr_len(w) == 2 ? 4 : 6;
	return encaps == FR_ENC_PPP ? len + 2 : len;
}

const uint8_t in6_ppp_full_hdr[4] = {0xff, 0x03, 0x00, 0x57};
const uint8_t in6_cisco_hdr[4] = {0x0f, 0x00, 0x86, 0xdd};
const uint8_t in6_cisco_mcast_hdr[4] = {0x8f, 0x00, 0x86, 0xdd};

// Address and control compression drops ff 03, and protocol compression drops the leading 00 of 00
// 57. The bytes returned are static, so the caller neither frees nor changes them.
int
in6_ppp_hdr(bool acfc, bool pfc, const uint8_t **hdr)
{
	static const uint8_t acfc_hdr[2] = {0x00, 0x57};
	static const uint8_t pfc_hdr[3] = {0xff, 0x03, 0x57};
	static const uint8_t both_hdr[1] = {0x57};
	if (acfc && pfc) {
		*hdr = both_hdr;
		return 1;
	}
	if (acfc) {
		*hdr = acfc_hdr;
		return 2;
	}
	if (pfc) {
		*hdr = pfc_hdr;
		return 3;
	}
	*hdr = in6_ppp_full_hdr;
	return 4;
}

} // namespace kernel
