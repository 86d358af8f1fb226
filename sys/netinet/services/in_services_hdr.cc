// The services header in front of every packet for a services card, by
// the rules of the port and the next hop's service cookie.

#include "netinet/services/in_services.h"

#include "net/rnh/rnh_kinds.h"
#include "net/route/route_families.h"
#include "sys/endian.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

int svcs_mac_selector;
SYSCTL_DECL(_net_inet);
SYSCTL_INT(_net_inet, OID_AUTO, svcs_mac_selector, CTLFLAG_RW, &svcs_mac_selector, 0,
    "services header MAC selector override");

namespace {

// Control byte: always-set bit, MAC selector, internal traffic, bit 3,
// length code.
constexpr uint8_t C_VALID = 0x80, C_SEL = 0x60, C_INTERNAL = 0x10, C_BIT3 = 0x08, C_LEN8 = 0x02,
		  C_LEN12 = 0x03;
enum : uint8_t {
	CODE_PLAIN = 0x40, CODE_K1 = 0x41, CODE_K2 = 0x42, CODE_L2TP = 0x44, CODE_GGSN = 0x48,
	CODE_K4 = 0x49, CODE_OPTIONS = 0x4a, CODE_K5 = 0x4b,
};
constexpr uint32_t W1_INTERNAL = 0x30000000;

bool
card_family(uint16_t card)
{
	return card >= 678 && card <= 680;
}

void
set_selector(uint8_t *hdr, uint8_t sel)
{
	hdr[1] = uint8_t((hdr[1] & ~C_SEL) | sel);
}

// Direction code from the cookie's flags byte.
uint32_t
direction(uint8_t flags)
{
	return (flags & 1) ? 1 : (flags & 2) ? 2 : 0;
}

bool
has_cookie(const svc_hdr_in &in)
{
	return in.cookie != nullptr && in.cookie->cookie != 0;
}

void
report_flags(const svc_hdr_in &in, uint8_t *flags)
{
	if (flags != nullptr)
		*flags = in.cookie != nullptr ? in.cookie->flags : 0;
}

// Selector of a unit without a cookie, by the unit's encapsulation.
uint8_t
nocookie_selector(const svc_hdr_in &in, uint8_t sel)
{
	switch (in.encaps) {
	case SVC_ENC_COLLECTOR:
	case SVC_ENC_AGGREGATOR:
		return in.unit <= 1 ? 0x20 : 0x40;
	case SVC_ENC_DFC:
		return in.unit == 0 ? 0x20 : 0x40;
	default:
		return sel;
	}
}

// A cookie present: its tag, selector, direction and the no-cookie mark
// cleared; the code is the caller's.
void
cookie_fields(const svc_hdr_in &in, uint8_t *hdr, uint8_t sel)
{
	be16_put(hdr + 2, in.cookie->cookie);
	set_selector(hdr, sel);
	svc_hdr_set_direction(hdr, direction(in.cookie->flags));
	be32_put(hdr + 4, be32_get(hdr + 4) & ~SVC_W1_NOCOOKIE);
}

void
nocookie_fields(const svc_hdr_in &in, uint8_t *hdr, uint8_t sel)
{
	be32_put(hdr + 4, be32_get(hdr + 4) | SVC_W1_NOCOOKIE);
	be16_put(hdr + 2, in.unit);
	set_selector(hdr, nocookie_selector(in, sel));
}

// DFC ports: always 12 bytes, no cookie; byte 8 tells the internal unit
// (1), unit 0 (0) and the others (2), whose selector differs by family.
int
dfc(const svc_hdr_in &in, uint8_t *hdr, uint8_t other_sel)
{
	__builtin_memset(hdr, 0, SVC_HDR_MAX);
	hdr[1] = C_LEN12;
	if (in.unit == SVC_UNIT_INTERNAL) {
		hdr[1] = 0x33;
		hdr[8] = 1;
	} else {
		be32_put(hdr + 4, SVC_W1_NOCOOKIE);
		be16_put(hdr + 2, in.unit);
		if (in.unit == 0) {
			set_selector(hdr, 0x20);
		} else {
			set_selector(hdr, other_sel);
			hdr[8] = 2;
		}
	}
	hdr[0] = CODE_PLAIN;
	hdr[1] |= C_VALID;
	return 12;
}

// The selector of a plain port's header by its device and card.
uint8_t
plain_selector(const svc_hdr_in &in)
{
	if (in.port_type == SVC_PT_PLAIN3)
		return 0x20;
	return card_family(in.card_type) ? 0x00 : 0x60;
}

int
ipv4(const svc_hdr_in &in, uint8_t *hdr, uint8_t *flags)
{
	int len = 8;
	hdr[1] = C_LEN8;
	if (in.unit == SVC_UNIT_INTERNAL || in.unit == SVC_UNIT_INTERNAL2) {
		hdr[1] |= 0x30;
		be16_put(hdr + 2, in.unit == SVC_UNIT_INTERNAL ? 0 : 1);
		be32_put(hdr + 4, W1_INTERNAL);
		hdr[0] = CODE_PLAIN;
		if (card_family(in.card_type))
			hdr[1] |= C_BIT3;
		hdr[1] |= C_VALID;
		return len;
	}
	uint8_t sel = plain_selector(in);
	if (svcs_mac_selector != 0) {
		kern_log(LOG_ERR, "%s: MAC selector, sysctl override %d, orig %d\n",
		    "in_services_setrewrite", svcs_mac_selector, int(sel));
		sel = uint8_t(svcs_mac_selector);
	}
	report_flags(in, flags);
	if (has_cookie(in)) {
		cookie_fields(in, hdr, sel);
		switch (in.cookie->kind) {
		case 1:
			hdr[0] = CODE_K1;
			break;
		case 2:
			hdr[0] = CODE_K2;
			break;
		case 4:
			hdr[0] = CODE_K4;
			break;
		case 3:
			hdr[0] = CODE_L2TP;
			if (in.cookie->data != nullptr) {
				be16_put(hdr + 8, in.cookie->data->k3[0]);
				be16_put(hdr + 10, in.cookie->data->k3[1]);
				hdr[1] |= C_LEN12;
				len = 12;
			} else {
				kern_log(LOG_WARNING,
				    "tunnel-session info not availablein l2tp service nexthop\n");
			}
			break;
		case 5:
			hdr[0] = CODE_K5;
			be16_put(hdr + 2, in.unit);
			if (const rnh_service_data *d = in.cookie->data; d != nullptr) {
				if (d->k5[1] != 0)
					hdr[1] |= C_BIT3;
				if (d->k5[2] != 0) {
					// The value as stored.
					__builtin_memcpy(hdr + 8, &d->k5_word, 4);
					hdr[1] |= C_LEN12;
					len = 12;
				}
			}
			break;
		default:
			hdr[0] = CODE_PLAIN;
			break;
		}
	} else {
		nocookie_fields(in, hdr, sel);
		if ((in.ifl_flags & SVC_IFL_L2TP) || in.l2tp_nh) {
			hdr[0] = CODE_L2TP;
		} else if (in.options != 0) {
			hdr[0] = CODE_OPTIONS;
			svc_hdr_set_direction(hdr, in.options == 1 ? 1 : 3);
		} else if (in.port_type == SVC_PT_TESCA) {
			hdr[0] = CODE_K5;
			hdr[1] = C_LEN12;
			if (!in.nh)
				hdr[1] |= 0x38;
			len = 12;
		} else {
			hdr[0] = CODE_PLAIN;
		}
	}
	hdr[1] |= C_VALID;
	return len;
}

int
ipv6(const svc_hdr_in &in, uint8_t *hdr, uint8_t *flags)
{
	hdr[1] = C_LEN8;
	hdr[0] = CODE_PLAIN;
	if (in.unit == SVC_UNIT_INTERNAL) {
		hdr[1] = 0x30 | C_VALID;
		return 8;
	}
	const uint8_t sel = in.port_type == SVC_PT_PLAIN3 ? 0x20 : 0x60;
	report_flags(in, flags);
	if (has_cookie(in)) {
		cookie_fields(in, hdr, sel);
		if (in.cookie->kind == 1)
			hdr[0] = CODE_K1;
		else if (in.cookie->kind == 2)
			hdr[0] = CODE_K2;
	} else {
		nocookie_fields(in, hdr, sel);
	}
	hdr[1] |= C_VALID;
	return 8;
}

// MPLS: only unit 0's next hops without a cookie of their own have one,
// never marked valid.
int
mpls(const svc_hdr_in &in, uint8_t *hdr, uint8_t *flags)
{
	if (flags != nullptr)
		*flags = 0;
	if (has_cookie(in) || in.unit != 0)
		return 0;
	hdr[0] = CODE_PLAIN;
	hdr[1] = C_LEN8 | plain_selector(in);
	be32_put(hdr + 4, SVC_W1_NOCOOKIE);
	return 8;
}

} // namespace

// GGSN ports: code 0x48 on every unit; the internal unit's selector by
// the card.
int
in_ggsni_setrewrite(const svc_hdr_in &in, uint8_t *hdr, uint8_t *flags)
{
	__builtin_memset(hdr, 0, SVC_HDR_MAX);
	hdr[1] = C_LEN8;
	if (in.unit == SVC_UNIT_INTERNAL) {
		hdr[1] |= (in.card_type == 659 || in.card_type == 665) ? 0x70 : 0x30;
	} else {
		report_flags(in, flags);
		if (has_cookie(in)) {
			cookie_fields(in, hdr, C_SEL);
		} else {
			be32_put(hdr + 4, SVC_W1_NOCOOKIE);
			be16_put(hdr + 2, in.unit);
		}
	}
	hdr[0] = CODE_GGSN;
	hdr[1] |= C_VALID;
	return 8;
}

int
in_dfc_setrewrite(const svc_hdr_in &in, uint8_t *hdr)
{
	return dfc(in, hdr, 0x40);
}

int
in6_dfc_setrewrite(const svc_hdr_in &in, uint8_t *hdr)
{
	return dfc(in, hdr, 0x20);
}

void
svc_hdr_set_index(uint8_t *hdr, uint32_t index)
{
	be32_put(hdr + 4, (be32_get(hdr + 4) & ~SVC_W1_INDEX) | (index & SVC_W1_INDEX));
}

void
svc_hdr_set_direction(uint8_t *hdr, uint32_t code)
{
	be32_put(hdr + 4, (be32_get(hdr + 4) & ~(3u << 24)) | (code & 3) << 24);
}

int
svc_hdr_build(const svc_hdr_in &in, uint8_t *hdr, uint8_t *flags)
{
	__builtin_memset(hdr, 0, SVC_HDR_MAX);
	if (in.af == AF_TAG_RT)
		return mpls(in, hdr, flags);
	if (in.af == AF_INET6_RT)
		return in.port_type == SVC_PT_DFC ? in6_dfc_setrewrite(in, hdr) : ipv6(in, hdr, flags);
	if (in.port_type == SVC_PT_GGSN)
		return in_ggsni_setrewrite(in, hdr, flags);
	if (in.port_type == SVC_PT_DFC)
		return in_dfc_setrewrite(in, hdr);
	return ipv4(in, hdr, flags);
}

} // namespace kernel
