// The executor's IPv4 hooks: policing on the packet length, the firewall
// log line and the dial-on-demand trigger.

#include "netinet/in_dfw.h"

#include "net/dfw/dfw.h"
#include "net/if_dialer.h"
#include "net/if_var.h"
#include "netinet/in_pending.h"
#include "netinet/in_rtable.h"
#include "sys/endian.h"
#include "sys/itable.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int LOG_LOCAL3_INFO = (19 << 3) | LOG_INFO;

void
format_addr(const uint8_t *a, char *buf, size_t size)
{
	snprintf(buf, size, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
}

} // namespace

int
in_dfw_police(const uint8_t *policer, dfw_police_state *st, const uint8_t *F, uint32_t bw_lo,
    uint32_t bw_hi)
{
	return dfw_police(policer, st, be16_get(F + IN_DFW_F_LEN),
	    uint64_t(bw_hi) << 32 | bw_lo) ? 1 : 0;
}

void
in_dfw_alert(const uint8_t *F, int action)
{
	char intf[40], src[16], dst[16];
	const uint32_t index = be32_get(F + IN_DFW_F_IFL);
	auto *f = static_cast<iff *>(itable32_lookup(iftable[AF_INET_RT], index));
	const ifl *l = f != nullptr ? f->iff_ifl : nullptr;
	if (l != nullptr && l->ifl_ifd != nullptr)
		snprintf(intf, sizeof intf, "%s.%u", l->ifl_ifd->ifd_name, l->ifl_unit);
	else
		snprintf(intf, sizeof intf, "iif %u", index);
	const char letter = action == 0 ? 'A' : action == 1 ? 'D' : action == 2 ? 'R' : ' ';
	const uint8_t proto = F[IN_DFW_F_PROTO];
	const uint8_t *t = F + IN_DFW_F_TRANSPORT;
	unsigned a = 0, b = 0;
	if (proto == 1) {
		a = t[0];
		b = t[1];
	} else if (proto == 6 || proto == 17) {
		a = be16_get(t);
		b = be16_get(t + 2);
	}
	format_addr(F + IN_DFW_F_SRC, src, sizeof src);
	format_addr(F + IN_DFW_F_DST, dst, sizeof dst);
	kern_log(LOG_LOCAL3_INFO, "FW: %-12s %c %4s %s ", intf, letter, ip_proto_to_string(proto),
	    src);
	kern_log(LOG_LOCAL3_INFO, "%s %5u %5u\n", dst, a, b);
}

void
in_dfw_dialer(ifl *l)
{
	dflt_process_interesting_pkt_trigger(l, AF_INET_RT);
}

} // namespace kernel
