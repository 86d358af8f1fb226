// The 802.3ad settings (see if_802_3ad.h and if_lacp.h).

#include "net/agg/if_802_3ad.h"

#include "net/agg/if_lacp.h"
#include "net/if_stp.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

int lacp_in_userspace = 1;
int lacp_max_intr_pkts = 50;

int
lacp_mark_local_frame(mbuf *m)
{
	m_tag *t = m_tag_alloc(0, LACP_TAG_OUTPUT, 0, M_DONTWAIT);
	if (t == nullptr)
		return ENOMEM;
	m_tag_prepend(m, t);
	m->flags |= M_LINKCTL;
	return 0;
}

namespace {


int
sysctl_system_priority(sysctl_oid *, void *, int, sysctl_req *req)
{
	int v = lacp_system_vars.priority;
	int error = sysctl_handle_int(nullptr, &v, 0, req);
	if (error == 0 && req->newptr != nullptr)
		lacp_system_vars.priority = uint16_t(v);
	return error;
}

} // namespace

int
sysctl_system_mac_address(sysctl_oid *, void *, int, sysctl_req *req)
{
	char text[sizeof(lacp_system_vars.text)];
	memcpy(text, lacp_system_vars.text, sizeof(text));
	int error = sysctl_handle_string(nullptr, text, sizeof(text), req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	text[sizeof(text) - 1] = '\0';
	memcpy(lacp_system_vars.text, text, sizeof(text));
	uint8_t mac[6];
	if (ether_aton(text, mac))
		memcpy(lacp_system_vars.mac, mac, sizeof(mac));
	else
		kern_log(LOG_ERR, "%s Invalid LACP system mac address %s", "sysctl_system_mac_address", text);
	return 0;
}

SYSCTL_DECL(_net_link_ether);
SYSCTL_NODE(_net_link_ether, OID_AUTO, lacp, CTLFLAG_RW, nullptr, "lacp");
SYSCTL_INT(_net_link_ether_lacp, OID_AUTO, enable_userspace, CTLFLAG_RW, &lacp_in_userspace, 0,
    "LACP runs in the daemon");
SYSCTL_INT(_net_link_ether_lacp, OID_AUTO, lacp_max_intr_pkts, CTLFLAG_RW, &lacp_max_intr_pkts, 0,
    "LACPDUs per run of the LACP software interrupt");
SYSCTL_PROC(_net_link_ether_lacp, OID_AUTO, system_priority, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_system_priority, "I", "LACP System Priorty");
SYSCTL_PROC(_net_link_ether_lacp, OID_AUTO, system_mac_address, CTLTYPE_STRING | CTLFLAG_RW,
    nullptr, 0, sysctl_system_mac_address, "A", "LACP system MAC address");

} // namespace kernel
