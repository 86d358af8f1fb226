// The IPv4 and IPv6 families' prefix readers for resolve next hops: the
// destination address of a packet, cut to the length asked for.

#include "net/rnh/rnh_resolve.h"
#include "netinet/in_rtable.h"
#include "netinet/in_rtb.h"
#include "netinet/ip/ip_lookup.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int IP_DST_OFF = 16;		// IPv4 header: destination address
constexpr int IP_MIN_HLEN = 20;
constexpr int IP6_DST_OFF = 24;		// IPv6 header: destination address
constexpr int IP6_HLEN = 40;

// Copies plen bits of the destination at off; a packet too short for its
// header, or a length beyond the address, is refused.
int
in_extract(mbuf *m, int hlen, int off, int addrlen, uint16_t plen, uint8_t *addr)
{
	if (m == nullptr || plen > 8 * addrlen || m_pkthdr(m).len < hlen)
		return EINVAL;
	int bytes = (plen + 7) / 8;
	if (m_copydata_nopanic(m, off, bytes, addr) != 0)
		return EINVAL;
	if (plen % 8 != 0)
		addr[bytes - 1] &= uint8_t(0xff << (8 - plen % 8));
	return 0;
}

int
in6_rtr_extract(rtb *, mbuf *m, uint16_t plen, uint8_t *addr)
{
	return in_extract(m, IP6_HLEN, IP6_DST_OFF, 16, plen, addr);
}

} // namespace

int
ip_prefix(rtb *, mbuf *m, uint16_t plen, uint8_t *addr)
{
	return in_extract(m, IP_MIN_HLEN, IP_DST_OFF, 4, plen, addr);
}

int
ip_snoop_prefix(rtb *, mbuf *m, uint16_t, uint8_t *key)
{
	if (m == nullptr)
		return EINVAL;
	if (int e = ip_prefix_extract(uint32_t(m->len), mtod<const uint8_t *>(m), 64, key); e != 0)
		return e;
	// The VLAN identifier sits at byte 8 of the tag's data; a tag too
	// short to hold it adds nothing.
	m_tag *tag = m_tag_find(m, MTAG_L2_INTERCEPT, nullptr);
	if (tag != nullptr && tag->len >= 10)
		memcpy(key + 8, reinterpret_cast<const uint8_t *>(tag + 1) + 8, 2);
	return 0;
}

void
in_rtr_register()
{
	rtr_prefix_extract[AF_INET_RT] = ip_prefix;
	rtr_prefix_extract[AF_INET6_RT] = in6_rtr_extract;
}

} // namespace kernel
