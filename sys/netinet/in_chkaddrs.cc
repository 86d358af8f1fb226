// The checks an IPv4 address combination must pass before a binding
// builds anything for it, and the broadcast and network addresses that
// follow from it.

#include "netinet/in_var.h"

#include "sys/errno.h"

namespace kernel {

namespace {

struct addr {
	bool present;
	uint32_t v;
};

addr
take(uint16_t len, const uint8_t *p)
{
	if (len == 0 || p == nullptr)
		return {false, 0};
	return {true, be32_get(p)};
}

void
put(uint8_t *out, uint32_t v)
{
	if (out != nullptr)
		be32_put(out, v);
}

// A record that already owns a subnet must keep its prefix length.
bool
owner_fits(const ifa *owner, uint16_t dlen)
{
	return owner == nullptr || owner->ifa_remote_nh == nullptr || owner->ifa_plen == dlen;
}

int
check_subnet(const ifa *owner, uint16_t cfglen, uint16_t dlen, addr d, addr l, addr b,
    uint8_t *ob, uint8_t *on)
{
	if (!d.present || !l.present)
		return EDESTADDRREQ;
	if (dlen >= 32 || (cfglen != 0 && dlen != cfglen))
		return EADDRNOTAVAIL;
	uint32_t m = in_mask(dlen), net = d.v & m, dbc = net | ~m;
	if ((l.v & m) != net)
		return EADDRNOTAVAIL;
	if (dlen != 31 && (l.v == net || l.v == dbc))
		return EADDRNOTAVAIL;
	if (dlen == 31 && b.present)
		return EADDRNOTAVAIL;
	if (!owner_fits(owner, dlen))
		return EADDRNOTAVAIL;
	if (!b.present) {
		put(ob, dbc);
		put(on, net);
		return 0;
	}
	if (b.v != net && b.v != dbc && b.v != 0xffffffff)
		return EADDRNOTAVAIL;
	put(ob, b.v);
	put(on, b.v ^ ~m);
	return 0;
}

int
check_local(const ifa *owner, uint16_t cfglen, uint16_t dlen, addr d, addr l, addr b,
    uint8_t *ob, uint8_t *on)
{
	uint32_t m = 0;
	if (d.present && dlen >= 1 && dlen <= 30) {
		uint32_t dm = in_mask(dlen);
		if (d.v & ~dm)
			return EADDRNOTAVAIL;
		if (l.present && (l.v == d.v || l.v == (d.v | ~dm) || (l.v & dm) != d.v))
			return EADDRNOTAVAIL;
	}
	if (!d.present && !l.present)
		return EDESTADDRREQ;
	if (cfglen != 0 && cfglen != 32 && d.present && l.present) {
		m = in_mask(cfglen);
		if ((l.v ^ d.v) & m)
			return EADDRNOTAVAIL;
	}
	if (d.present && !owner_fits(owner, dlen))
		return EADDRNOTAVAIL;
	if (!b.present) {
		put(ob, 0);
		put(on, 0);
		return 0;
	}
	if (!d.present || (b.v != d.v && b.v != (d.v | ~m)))
		return EADDRNOTAVAIL;
	put(ob, b.v);
	put(on, b.v ^ ~m);
	return 0;
}

int
check_host(uint16_t dlen, addr d, addr l, addr b, uint8_t *ob, uint8_t *on)
{
	if (b.present)
		return EADDRNOTAVAIL;
	if (!d.present && !l.present)
		return EDESTADDRREQ;
	if (d.present && (dlen != 32 || (l.present && d.v != l.v)))
		return EADDRNOTAVAIL;
	put(ob, 0);
	put(on, 0);
	return 0;
}

} // namespace

int
in_chkaddrs(int cls, const ifa *owner, uint16_t cfglen, uint16_t dlen, const uint8_t *dst,
    uint16_t llen, const uint8_t *local, uint16_t blen, const uint8_t *bcast,
    uint8_t *out_bcast, uint8_t *out_net)
{
	addr d = take(dlen, dst), l = take(llen, local), b = take(blen, bcast);
	if (l.present && (llen != 32 || l.v >> 24 >= 224))
		return EADDRNOTAVAIL;
	if (d.present && (dlen > 32 || d.v >> 24 >= 224))
		return EADDRNOTAVAIL;
	if (b.present && blen != 32)
		return EADDRNOTAVAIL;
	switch (cls) {
	case IN_CLASS_SUBNET:
		return check_subnet(owner, cfglen, dlen, d, l, b, out_bcast, out_net);
	case IN_CLASS_LOCAL:
		return check_local(owner, cfglen, dlen, d, l, b, out_bcast, out_net);
	case IN_CLASS_HOST:
		return check_host(dlen, d, l, b, out_bcast, out_net);
	}
	// A binding's own class is fixed, but refuse rather than stop.
	return EINVAL;
}

} // namespace kernel
