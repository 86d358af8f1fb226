// The PPPoE session's link header (RFC 2516 section 4: the carrier's
// framing, destination, ethertype 0x8864, then VER/TYPE 0x11, CODE 0,
// the session id and the payload length) and the family MTU it leaves.
// The length field is written per frame by the sender.

#include "netinet/media/in_pppoe.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

const in_pppoe_module_ops *in_pppoe_module;

namespace {

constexpr int MAC = 6;
constexpr int SESSION_HDR = 6;

bool
unit_of(const ifl *l, in_pppoe_unit *u)
{
	*u = {};
	return l != nullptr && in_pppoe_module != nullptr && in_pppoe_module->unit != nullptr &&
	    in_pppoe_module->unit(l, u);
}

} // namespace

bool
pppoe_unit_known(const ifl *l)
{
	in_pppoe_unit u;
	return unit_of(l, &u);
}

int
pppoe_rewrite_len(const in_pppoe_unit *u)
{
	if (!u->configured || u->devmtu == 0)
		return 0;
	// The source MAC only where the header carries one.
	return u->prefixlen + (u->src_mac ? 2 : 1) * MAC + 2 + SESSION_HDR + 2;
}

int
pppoe_rewrite_build(const in_pppoe_unit *u, uint8_t *area, const uint8_t *proto, int protolen)
{
	if (area == nullptr)
		return EINVAL;
	__builtin_memset(area, 0, PPPOE_RW_AREA);
	if (!u->configured)
		return 0;
	if (!u->session || u->devmtu == 0)
		return ENOENT;
	const int n = u->prefixlen + MAC + 2 + SESSION_HDR + protolen;
	static_assert(sizeof(in_pppoe_unit::prefix) + MAC + 2 + SESSION_HDR + 2 <= PPPOE_RW_MAX);
	if (protolen < 0 || protolen > 2 || u->prefixlen > sizeof u->prefix)
		return EINVAL;
	uint8_t *p = area;
	__builtin_memcpy(p, u->prefix, u->prefixlen);
	p += u->prefixlen;
	__builtin_memcpy(p, u->peer, MAC);
	p += MAC;
	*p++ = 0x88;
	*p++ = 0x64;
	*p++ = 0x11;
	*p++ = 0x00;
	*p++ = uint8_t(u->session_id >> 8);
	*p++ = uint8_t(u->session_id);
	*p++ = 0;
	*p++ = 0;
	if (protolen > 0)	// no protocol bytes: proto may be null
		__builtin_memcpy(p, proto, size_t(protolen));
	area[PPPOE_RW_LEN] = uint8_t(n);
	return 0;
}

int
pppoe_rewrite_add_src(const in_pppoe_unit *u, const uint8_t *area, uint8_t *out)
{
	__builtin_memset(out, 0, PPPOE_RW_AREA);
	const int len = area[PPPOE_RW_LEN];
	if (!u->session)
		return ENOENT;
	if (u->src == nullptr)
		return ENOMEM;
	if (len <= 6 || len + MAC > PPPOE_RW_MAX)
		return EINVAL;
	const int at = u->prefixlen + MAC;
	__builtin_memcpy(out, area, size_t(at));
	__builtin_memcpy(out + at, u->src, MAC);
	__builtin_memcpy(out + at + MAC, area + at, size_t(len - at));
	out[PPPOE_RW_LEN] = uint8_t(len + MAC);
	return 0;
}

int
pppoe_mtu_check(const in_pppoe_unit *u, const char *name, uint32_t *mtu, int hdrlen,
    uint64_t flags)
{
	const uint32_t want = *mtu;
	const uint32_t room = u->devmtu > uint32_t(hdrlen) ? u->devmtu - uint32_t(hdrlen) : 0;
	if (want != 0 && (flags & IFFF_MTU_SET)) {
		if (room < want) {
			*mtu = room;
			return 0;
		}
		if (want > PPPOE_MAX_MTU) {
			kern_log(LOG_DEBUG, "%s: E2BIG (%s) MTU being set: %d\n", "pppoe_check_inet_mtu",
			    name, int(want));
			return E2BIG;
		}
		return 0;
	}
	if (hdrlen == 0 || !u->session || u->devmtu == 0) {
		*mtu = PPPOE_MAX_MTU;
		return 0;
	}
	uint32_t m = u->unit_mtu != 0 && u->unit_mtu < u->devmtu ? u->unit_mtu : room;
	*mtu = m < PPPOE_MAX_MTU ? m : PPPOE_MAX_MTU;
	return 0;
}

int
pppoe_getrewrite_len(ifl *l)
{
	in_pppoe_unit u;
	if (!unit_of(l, &u) || pppoe_rewrite_len(&u) == 0) {
		kern_log(LOG_WARNING, "%s: no underlying unit for %s.%u\n", "pppoe_getrewrite_len",
		    l != nullptr && l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "",
		    l != nullptr ? unsigned(l->ifl_unit) : 0u);
		return 0;
	}
	return pppoe_rewrite_len(&u);
}

int
pppoe_setrewrite(ifl *l, uint8_t *area, const uint8_t *proto, int protolen, int)
{
	in_pppoe_unit u;
	(void)unit_of(l, &u);
	return pppoe_rewrite_build(&u, area, proto, protolen);
}

int
pppoe_setrewrite_with_src_mac(ifl *l, const uint8_t *area, uint8_t *out)
{
	in_pppoe_unit u;
	(void)unit_of(l, &u);
	int e = pppoe_rewrite_add_src(&u, area, out);
	if (e == EINVAL && u.configured)
		kern_log(LOG_ERR, "%s: Invalid rewrite length (%d) for ifl %s.%d\n",
		    "pppoe_setrewrite_with_src_mac", area[PPPOE_RW_LEN], l->ifl_ifd->ifd_name,
		    int(l->ifl_unit));
	return e;
}

const uint8_t *
pppoe_send_header(ifl *l, const uint8_t *rw, uint8_t local[PPPOE_RW_AREA], int *len)
{
	in_pppoe_unit u;
	if (unit_of(l, &u) && u.src_mac) {
		if (int e = pppoe_setrewrite_with_src_mac(l, rw, local))
			kern_log(LOG_ERR, "failed to add src mac to rewrite string for %s.%d (%d)\n",
			    l->ifl_ifd->ifd_name, int(l->ifl_unit), e);
		rw = local;
	}
	*len = rw[PPPOE_RW_LEN];
	return rw;
}

int
pppoe_length_offset(const ifl *l, int hdrlen)
{
	in_pppoe_unit u;
	if (!unit_of(l, &u))
		return -1;
	const int off = hdrlen - 2 - 2;	// the length field, then the PPP protocol
	return off > u.prefixlen ? off : -1;
}

int
pppoe_rewrite_query(rnh *nh, int kind, void *out, const uint8_t *(*area_of)(rnh *nh),
    const char *who)
{
	auto **o = static_cast<const uint8_t **>(out);
	if (o != nullptr)
		*o = nullptr;
	if (kind == IFFP_GETREPLICATION) {
		kern_log(LOG_ERR, "%s IFFP_GETREPLICATION not implemented!\n", who);
		return 0;
	}
	if ((kind != 0 && kind != 2) || nh == nullptr || nh->rnh_type != RNH_UNICAST ||
	    nh->rnh_iff == nullptr)
		return 0;
	const uint8_t *rw = area_of(nh);
	if (o != nullptr)
		*o = rw;
	return rw[PPPOE_RW_LEN];
}

int
pppoe_check_inet_mtu(ifl *l, uint32_t *mtu, int hdrlen, uint32_t flags, uint32_t, int)
{
	in_pppoe_unit u;
	(void)unit_of(l, &u);
	return pppoe_mtu_check(&u, l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "", mtu, hdrlen,
	    flags);
}

} // namespace kernel
