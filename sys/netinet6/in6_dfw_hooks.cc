// The executor's IPv6 hooks: policing on the total length, the firewall
// log line and the dial-on-demand trigger, and the log line's names.

#include "netinet6/in6_dfw.h"

#include "net/dfw/dfw.h"
#include "net/if_dialer.h"
#include "net/if_var.h"
#include "net/route/route_families.h"
#include "netinet/in_pending.h"
#include "sys/endian.h"
#include "sys/itable.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Supplies the filter executor's callbacks for policing, logging and dial-on-demand; the first two
// read the 56-byte filter key, not the packet. in6_dfw_alert finds the interface name from the
// key's index, picks two numbers by protocol, lets the two formatters fill its stack buffers and
// writes one log line. The formatters rely on the caller's buffers holding 16 and 40 bytes.
constexpr int LOG_LOCAL3_INFO = (19 << 3) | LOG_INFO;

} // namespace

int
in6_dfw_police(const uint8_t *policer, dfw_police_state *st, const uint8_t *K, uint32_t bw_lo,
    uint32_t bw_hi)
{
	// The total length stands at bytes 4-5, as in IPv4's record.
	return dfw_police_hook_std(policer, st, K, bw_lo, bw_hi);
}

void
ip6_next_header_to_string(uint8_t nxt, char *buf)
{
	static const struct {
		uint8_t nxt;
		const char *name;
	} names[] = {
		{1, "ICMP"}, {2, "IGMP"}, {4, "IPIP"}, {6, "TCP"}, {8, "EGP"}, {17, "UDP"},
		{41, "IPv6"}, {46, "RSVP"}, {47, "GRE"}, {58, "ICMPv6"}, {89, "OSPF"},
		{103, "PIM"}, {112, "VRRP"},
	};
	for (const auto &n : names)
		if (n.nxt == nxt) {
			snprintf(buf, 16, "%s", n.name);
			return;
		}
	snprintf(buf, 16, "%u", nxt);
}

void
inet6_ntoa(char *buf, const uint8_t *a)
{
	char *p = buf;
	// Eight groups of up to four hex digits, seven colons and the terminator need at most 32 + 7 +
	// 1 = 40 bytes, so the longest address just fits.
	for (int i = 0; i < 8; i++)
		p += snprintf(p, size_t(40 - (p - buf)), i < 7 ? "%x:" : "%x",
		    unsigned(be16_get(a + 2 * i)));
}

void
in6_dfw_alert(const uint8_t *K, int action)
{
	char intf[40], proto[16], dst[40], src[40];
	const uint32_t index = be32_get(K + IN6_DFW_K_IFL);
	auto *f = static_cast<iff *>(itable32_lookup(iftable[AF_INET6_RT], index));
	const ifl *l = f != nullptr ? f->iff_ifl : nullptr;
	if (l != nullptr && l->ifl_ifd != nullptr)
		snprintf(intf, sizeof intf, "%s.%u", l->ifl_ifd->ifd_name, l->ifl_unit);
	else
		snprintf(intf, sizeof intf, "iif %u", index);
	const char letter = action == 0 ? 'A' : action == 1 ? 'D' : action == 2 ? 'R' : ' ';
	const uint8_t nxt = K[IN6_DFW_K_NXT];
	const uint8_t *t = K + IN6_DFW_K_TRANSPORT;
	int a = 0, b = 0;
	// TCP and UDP log their ports, ICMPv6 its type and code: bytes 01 bb 00 50 give 443 and 80 for
	// TCP, 80 00 gives 128 and 0 for ICMPv6. Other protocols log two zeros.
	if (nxt == 6 || nxt == 17) {
		a = be16_get(t);
		b = be16_get(t + 2);
	} else if (nxt == 58) {
		a = t[0];
		b = t[1];
	}
	ip6_next_header_to_string(nxt, proto);
	inet6_ntoa(dst, K + IN6_DFW_K_DST);
	inet6_ntoa(src, K + IN6_DFW_K_SRC);
	kern_log(LOG_LOCAL3_INFO, "FW: %-12s %c %4s %s %s %d %d\n ", intf, letter, proto, dst,
	    src, a, b);
}

void
in6_dfw_dialer(ifl *l)
{
	dflt_process_interesting_pkt_trigger(l, AF_INET6_RT);
}

} // namespace kernel
