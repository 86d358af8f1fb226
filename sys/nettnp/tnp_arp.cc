// Host routes towards neighbouring routing engines: when a routing engine
// is heard (or moves, or every fifth hello), the host routes of its
// internal IPv4 and IPv6 addresses in the internal routing instance get
// its MAC; when it goes, they are deleted. The route lookups, clones,
// rewrites and deletes are the IPv4 and IPv6 families' own, and the
// internal addresses the platform's: they reach this code through
// tnp_arp. Without them nothing is done.

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_resolve.h"
#include "net/route/route.h"
#include "nettnp/tnp_var.h"
#include "sys/errno.h"
#include "sys/socket.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

tnp_arp_services tnp_arp;
int disable_iri_tnp_arp;
int disable_iri_tnp_arp_master = 1;

SYSCTL_INT(_debug, OID_AUTO, disable_iri_tnp_arp, CTLFLAG_RW, &disable_iri_tnp_arp, 0,
    "no host routes for neighbouring routing engines");
SYSCTL_INT(_debug, OID_AUTO, disable_iri_tnp_arp_master, CTLFLAG_RW,
    &disable_iri_tnp_arp_master, 0, "no host route for the master address");

namespace {

constexpr const char *IRI_INSTANCE = "__velorin_private1__";

struct family {
	int af;
	int alen;
	int plen;
	const tnp_arp_family_ops *ops;
};

const char *
addr_text(const family &f, const uint8_t *a, char *buf, size_t len)
{
	if (f.af == AF_INET)
		snprintf(buf, len, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
	else
		snprintf(buf, len, "%x:%x:%x:%x:%x:%x:%x:%x", a[0] << 8 | a[1], a[2] << 8 | a[3],
		    a[4] << 8 | a[5], a[6] << 8 | a[7], a[8] << 8 | a[9], a[10] << 8 | a[11],
		    a[12] << 8 | a[13], a[14] << 8 | a[15]);
	return buf;
}

const char *
instance(const rtb *t)
{
	return t != nullptr && t->rtb_name[0] != '\0' ? t->rtb_name : IRI_INSTANCE;
}

// One family's host route of the neighbour; true when a new one was
// cloned.
bool
update_one(const family &f, uint32_t address, const uint8_t *mac, ifl *ifp)
{
	uint8_t a[16] = {};
	if (!tnp_arp_addr_interesting(address, a, f.af))
		return false;
	rtb *t = nullptr;
	rt *r = tnp_arp_rt_match(a, ifp, f.af, &t);
	if (r == nullptr)
		return false;
	char text[48];
	if (r->rt_nh == nullptr) {
		kern_log(LOG_ERR, "%s: Error: Found no next hop against route entry for %s in %s\n",
		    "tnp_arp_rt_update", addr_text(f, a, text, sizeof(text)), instance(t));
		return false;
	}
	uint8_t rtype = r->rt_type, ntype = r->rt_nh->rnh_type;
	if ((rtype == 9 || rtype == 12) && ntype == 2) {
		if (f.ops->rewrite != nullptr)
			(void)f.ops->rewrite(r->rt_nh, mac);
		return false;
	}
	if ((rtype == 7 || rtype == 10) && ntype == 7) {
		if (f.ops->rtclone == nullptr || f.ops->rtclone(r, a, mac, ifp) != 0) {
			kern_log(LOG_ERR, "%s: Failed to add unicast nh for %s in %s\n",
			    "tnp_arp_rt_update", addr_text(f, a, text, sizeof(text)), instance(t));
			return false;
		}
		return true;
	}
	kern_log(LOG_ERR, "%s: Error: Found rtentry type=0x%x rnh_type=0x%x, expecting rtentry "
	    "type=0x%x rnh_type=0x%x, for %s(%s)\n", "tnp_arp_rt_update", unsigned(rtype),
	    unsigned(ntype), 7u, 7u, instance(t), addr_text(f, a, text, sizeof(text)));
	return false;
}

void
delete_one(const family &f, uint32_t address, ifl *ifp)
{
	uint8_t a[16] = {};
	if (!tnp_arp_addr_interesting(address, a, f.af) || f.ops->rtrequest == nullptr)
		return;
	int error = f.ops->rtrequest(3, a, f.plen, 9, 2, ifp->ifl_index);
	char text[48];
	if (error == ENOENT)
		kern_log(LOG_DEBUG, "%s: Could not find route entry for %s in %s\n",
		    "tnp_arp_rt_delete", addr_text(f, a, text, sizeof(text)), IRI_INSTANCE);
	else if (error != 0)
		kern_log(LOG_ERR, "%s: Could not delete nh route entry for %s in %s : %s\n",
		    "tnp_arp_rt_delete", addr_text(f, a, text, sizeof(text)), IRI_INSTANCE,
		    tnp_errtext(error));
}

} // namespace

bool
tnp_arp_addr_interesting(uint32_t address, uint8_t *result, int af)
{
	if (enable_iri_arp || disable_iri_tnp_arp || tnp_arp.iri_ipaddr_from_tnp == nullptr)
		return false;
	uint32_t board = tnp_addr_board(address);
	if (!(board == TNP_ADDR_RE0 || board == TNP_ADDR_RE1 ||
	    (board == TNP_ADDR_MASTER && !disable_iri_tnp_arp_master)))
		return false;
	return tnp_arp.iri_ipaddr_from_tnp(tnp_addr_chassis(address), board, af, result) != 0;
}

rt *
tnp_arp_rt_match(const uint8_t *iaddr, ifl *ifp, int af, rtb **table)
{
	const tnp_arp_family_ops &ops = af == AF_INET ? tnp_arp.inet : tnp_arp.inet6;
	*table = nullptr;
	return ops.rt_match != nullptr && ifp != nullptr ? ops.rt_match(iaddr, ifp->ifl_index, table)
						      : nullptr;
}

void
tnp_arp_rt_update(uint32_t address, const uint8_t *mac, ifl *ifp)
{
	if (ifp == nullptr || mac == nullptr)
		return;
	// IPv6 follows only a host route that IPv4 had to clone.
	if (update_one({AF_INET, 4, 32, &tnp_arp.inet}, address, mac, ifp))
		(void)update_one({AF_INET6, 16, 128, &tnp_arp.inet6}, address, mac, ifp);
}

void
tnp_arp_rt_delete(uint32_t address, ifl *ifp)
{
	if (ifp == nullptr)
		return;
	delete_one({AF_INET, 4, 32, &tnp_arp.inet}, address, ifp);
	delete_one({AF_INET6, 16, 128, &tnp_arp.inet6}, address, ifp);
}

} // namespace kernel
