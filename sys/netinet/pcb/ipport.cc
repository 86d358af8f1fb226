// Ephemeral port ranges (net.inet.ip.portrange), the once-a-second switch
// that turns random port choice off while TCP allocates in bursts, and
// the IPv4 defaults a new control block takes.

#include "netinet/pcb/in_pcb.h"

#include "sys/callout.h"
#include "sys/kernel.h"
#include "sys/sysctl.h"

namespace kernel {

int ip_defmttl = 1;
int ip_deftos = 0;

int ipport_lowfirstauto = 1023;
int ipport_lowlastauto = 600;
int ipport_firstauto = 49160;
int ipport_lastauto = 65535;
int ipport_hifirstauto = 49160;
int ipport_hilastauto = 65535;
int ipport_reservedhigh = 1023;
int ipport_reservedlow = 0;
int ipport_randomized = 1;
int ipport_randomcps = 10;
int ipport_randomtime = 45;
int ipport_stoprandom;
int ipport_tcpallocs;
int ipport_tcplastcount;
callout ipport_tick_callout;

namespace {

void
clamp(int &v, int lo, int hi)
{
	if (v < lo)
		v = lo;
	else if (v > hi)
		v = hi;
}

} // namespace

// Every write of one range bound clamps all six.
int
sysctl_net_ipport_check(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req)
{
	int error = sysctl_handle_int(oidp, arg1, arg2, req);
	if (error == 0) {
		clamp(ipport_lowfirstauto, 1, 1023);
		clamp(ipport_lowlastauto, 1, 1023);
		clamp(ipport_firstauto, 1024, 65535);
		clamp(ipport_lastauto, 1024, 65535);
		clamp(ipport_hifirstauto, 1024, 65535);
		clamp(ipport_hilastauto, 1024, 65535);
	}
	return error;
}

void
ipport_tick(void *)
{
	if (ipport_tcpallocs > ipport_tcplastcount + ipport_randomcps)
		ipport_stoprandom = ipport_randomtime;
	else if (ipport_stoprandom > 0)
		ipport_stoprandom--;
	ipport_tcplastcount = ipport_tcpallocs;
	(void)callout_reset(&ipport_tick_callout, hz, ipport_tick, nullptr);
}

void
ipport_tick_init()
{
	callout_init(&ipport_tick_callout, CALLOUT_MPSAFE);
	(void)callout_reset(&ipport_tick_callout, hz, ipport_tick, nullptr);
}

SYSCTL_DECL(_net_inet_ip);
SYSCTL_INT(_net_inet_ip, OID_AUTO, mcast_ttl, CTLFLAG_RW, &ip_defmttl, 0, "");
SYSCTL_INT(_net_inet_ip, OID_AUTO, tos, CTLFLAG_RW, &ip_deftos, 0, "");

SYSCTL_NODE(_net_inet_ip, OID_AUTO, portrange, CTLFLAG_RW, nullptr, "IP Ports");
SYSCTL_PROC(_net_inet_ip_portrange, OID_AUTO, lowfirst, CTLTYPE_INT | CTLFLAG_RW,
    &ipport_lowfirstauto, 0, sysctl_net_ipport_check, "I", "");
SYSCTL_PROC(_net_inet_ip_portrange, OID_AUTO, lowlast, CTLTYPE_INT | CTLFLAG_RW,
    &ipport_lowlastauto, 0, sysctl_net_ipport_check, "I", "");
SYSCTL_PROC(_net_inet_ip_portrange, OID_AUTO, first, CTLTYPE_INT | CTLFLAG_RW,
    &ipport_firstauto, 0, sysctl_net_ipport_check, "I", "");
SYSCTL_PROC(_net_inet_ip_portrange, OID_AUTO, last, CTLTYPE_INT | CTLFLAG_RW,
    &ipport_lastauto, 0, sysctl_net_ipport_check, "I", "");
SYSCTL_PROC(_net_inet_ip_portrange, OID_AUTO, hifirst, CTLTYPE_INT | CTLFLAG_RW,
    &ipport_hifirstauto, 0, sysctl_net_ipport_check, "I", "");
SYSCTL_PROC(_net_inet_ip_portrange, OID_AUTO, hilast, CTLTYPE_INT | CTLFLAG_RW,
    &ipport_hilastauto, 0, sysctl_net_ipport_check, "I", "");
SYSCTL_INT(_net_inet_ip_portrange, OID_AUTO, reservedhigh, CTLFLAG_RW | CTLFLAG_SECURE,
    &ipport_reservedhigh, 0, "");
SYSCTL_INT(_net_inet_ip_portrange, OID_AUTO, reservedlow, CTLFLAG_RW | CTLFLAG_SECURE,
    &ipport_reservedlow, 0, "");
SYSCTL_INT(_net_inet_ip_portrange, OID_AUTO, randomized, CTLFLAG_RW,
    &ipport_randomized, 0, "Enable random port allocation");
SYSCTL_INT(_net_inet_ip_portrange, OID_AUTO, randomcps, CTLFLAG_RW,
    &ipport_randomcps, 0,
    "Maximum number of random port allocations before switching to a sequental one");
SYSCTL_INT(_net_inet_ip_portrange, OID_AUTO, randomtime, CTLFLAG_RW,
    &ipport_randomtime, 0,
    "Minimum time to keep sequental port allocation before switching to a random one");

} // namespace kernel
