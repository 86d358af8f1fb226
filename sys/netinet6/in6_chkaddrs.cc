// The checks an IPv6 address combination must pass before a binding
// builds anything for it, by interface class. The class comes from the
// binding; one it does not know is refused, not a stop, since the
// request that carries it comes from outside.

#include "netinet6/in6_var.h"

#include "netinet6/in6_addr.h"
#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// No bit of a is set beyond its first bits bits.
bool
clean_beyond(const uint8_t *a, unsigned bits)
{
	for (unsigned i = bits; i < 128; i++)
		if (a[i / 8] & (0x80 >> (i % 8)))
			return false;
	return true;
}

bool
owner_fits(const ifa *owner, uint16_t dstlen)
{
	return owner == nullptr || owner->ifa_remote_nh == nullptr || owner->ifa_plen == dstlen;
}

} // namespace

int
in6_chkaddrs(int ifclass, const ifa *owner, uint16_t subnetlen, uint16_t dstlen,
    const uint8_t *dst, uint16_t locallen, const uint8_t *local, bool loopback_ok)
{
	if (locallen != 0 && (local == nullptr || locallen != 128 || in6_is_unspecified(local) ||
	    local[0] == 0xff || (in6_is_loopback(local) && !loopback_ok)))
		return EADDRNOTAVAIL;
	if (dstlen != 0 && (dst == nullptr || dstlen > 128 || dst[0] == 0xff ||
	    (dstlen == 128 && (in6_is_unspecified(dst) || in6_is_loopback(dst)))))
		return EADDRNOTAVAIL;
	switch (ifclass) {
	case IN6_IFCLASS_MULTI:
		if (dstlen == 0 || locallen == 0)
			return EDESTADDRREQ;
		if (dstlen == 128 || (subnetlen != 0 && subnetlen != dstlen))
			return EADDRNOTAVAIL;
		if (!in6_same_prefix(local, dst, dstlen) || !owner_fits(owner, dstlen))
			return EADDRNOTAVAIL;
		return 0;
	case IN6_IFCLASS_P2P:
		if (dstlen >= 1 && dstlen <= 127 && (!clean_beyond(dst, dstlen) ||
		    (locallen != 0 && !in6_same_prefix(local, dst, dstlen))))
			return EADDRNOTAVAIL;
		if (dstlen == 0 && locallen == 0)
			return EDESTADDRREQ;
		if (subnetlen != 0 && subnetlen != 128 && dstlen != 0 && locallen != 0 &&
		    (subnetlen > 128 || !in6_same_prefix(local, dst, subnetlen)))
			return EADDRNOTAVAIL;
		if (dstlen != 0 && !owner_fits(owner, dstlen))
			return EADDRNOTAVAIL;
		return 0;
	case IN6_IFCLASS_LOOPBACK:
		if (dstlen != 0 && dstlen != 128)
			return EADDRNOTAVAIL;
		if (dstlen == 0 && locallen == 0)
			return EDESTADDRREQ;
		if (dstlen != 0 && locallen != 0 && memcmp(local, dst, 16) != 0)
			return EADDRNOTAVAIL;
		return 0;
	default:
		kern_log(LOG_ERR, "in6_chkaddrs bad ifclass %d\n", ifclass);
		return EINVAL;
	}
}

bool
in6_addr_scope_check(const uint8_t *addr, const iff *f)
{
	if (f == nullptr || addr == nullptr)
		return false;
	for (const ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next)
		if (a->ifa_local_nh != nullptr && memcmp(a->ifa_addr, addr, 16) == 0)
			return true;
	return false;
}

} // namespace kernel
