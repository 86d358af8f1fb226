// The destination filter of a Yukon-2 port: the multicast table rebuilt
// from the interface's 802 filter and loaded into the kit, the
// promiscuous switch, and the management port's address set by the
// platform.

#include "dev/yukon/port/if_yk_port.h"
#include "net/ether/if_ether.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "sys/malloc.h"
#include "vlx/vlx_yk_mgmt.h"

namespace kernel {

MALLOC_DEFINE(M_YKMEM, "yk_mem", "Yukon-2 port tables");

yk_port *yk_port_list;

namespace {

constexpr int I802_FULL = 48;

bool
is_group(const i802_entry *e)
{
	return !(e->flags & I802FF_BCAST) && e->len == I802_FULL && (e->addr[0] & 1);
}

// The kit's port that a port's settings go to: its own, or in
// single-network mode the other MAC while the ports are swapped.
int
kit_port(const yk_context *c, int port)
{
	return !c->dual && c->port_swap ? 1 - port : port;
}

} // namespace

void
yk_port_list_append(yk_port *pt)
{
	pt->next = nullptr;
	yk_port **tail = &yk_port_list;
	while (*tail != nullptr)
		tail = &(*tail)->next;
	*tail = pt;
}

void
yk_port_list_remove(yk_port *pt)
{
	for (yk_port **pp = &yk_port_list; *pp != nullptr; pp = &(*pp)->next) {
		if (*pp == pt) {
			*pp = pt->next;
			pt->next = nullptr;
			return;
		}
	}
}

void
YkLoadMulticast(yk_context *c, int port)
{
	int kp = kit_port(c, port);
	(void)SkAddrMcClear(c, kp);
	for (int i = 0; i < c->mc_count[port]; i++)
		(void)SkAddrMcAdd(c, kp, c->mc_table[port] + 6 * i, 0);
}

void
vlx_yk_addr_filter(em_ifd *ifdp)
{
	auto *pt = static_cast<yk_port *>(ifdp->ifd_softc);
	yk_context *c = pt->ctx;
	int port = pt->index;
	ifdp->ifd_flags &= uint16_t(~(IFD_ALLMULTI_NEEDED | IFD_PROMISC_NEEDED));
	i802_filter *f = ifd_i802_filter_list(&pt->ifd_model, nullptr);
	int n = 0;
	if (f != nullptr) {
		f->flags &= uint16_t(~I802F_SOFTWARE);
		for (const i802_entry *e = f->root; e != nullptr; e = e->next)
			n += is_group(e);
	}
	free(c->mc_table[port], M_YKMEM);
	c->mc_table[port] = nullptr;
	c->mc_count[port] = 0;
	if (n > 0) {
		c->mc_table[port] = static_cast<uint8_t *>(malloc(size_t(n) * 6, M_YKMEM, M_NOWAIT));
		if (c->mc_table[port] == nullptr)
			n = 0;
	}
	int i = 0;
	for (const i802_entry *e = f != nullptr ? f->root : nullptr; e != nullptr && i < n; e = e->next) {
		if (is_group(e))
			bcopy(e->addr, c->mc_table[port] + 6 * i++, 6);
	}
	c->mc_count[port] = i;
	YkLoadMulticast(c, port);
}

int
vlx_yk_mfilter(em_ifd *ifdp)
{
	auto *pt = static_cast<yk_port *>(ifdp->ifd_softc);
	yk_context *c = pt->ctx;
	mtx_lock(&c->lock);
	vlx_yk_addr_filter(ifdp);
	(void)SkAddrMcUpdate(c, kit_port(c, pt->index));
	mtx_unlock(&c->lock);
	return 0;
}

void
yk_free_mc_tables(yk_context *c)
{
	for (int p = 0; p < 2; p++) {
		free(c->mc_table[p], M_YKMEM);
		c->mc_table[p] = nullptr;
		c->mc_count[p] = 0;
	}
}

void
SetPromisc(yk_port *pt, bool on, uint8_t mode)
{
	yk_context *c = pt->ctx;
	int first = c->dual ? pt->index : 0;
	int last = c->dual ? pt->index : c->nports - 1;
	bool &flag = c->promisc_on[pt->index];
	if (on == flag)
		return;
	for (int p = first; p <= last; p++)
		(void)SkAddrPromiscuousChange(c, p, on ? mode : 0);
	flag = on;
}

int
vlx_set_yukon_fxp_mac_addr(const vlx_fxp_mac_req *req)
{
	if (yk_port_list == nullptr)
		return ENXIO;
	yk_port *pt = yk_port_list;
	while (pt != nullptr && pt->ifd.ifd_index != req->index)
		pt = pt->next;
	if (pt == nullptr)
		return EINVAL;
	yk_context *c = pt->ctx;
	int kp = c->dual ? pt->index : 0;
	mtx_lock(&c->lock);
	bcopy(req->addr, pt->ifd.ifd_lladdr, 6);
	bcopy(req->addr, pt->ifd.ifd_hwaddr, 6);
	(void)SkAddrOverride(c, kp, req->addr, YK_ADDR_PHYSICAL);
	(void)SkAddrOverride(c, kp, req->addr, YK_ADDR_LOGICAL);
	mtx_unlock(&c->lock);
	i802_filter *f = ifd_i802_filter_list(&pt->ifd_model, nullptr);
	if (f == nullptr)
		return 0;
	int uncovered = 0;
	return i802_filter_add(f, I802_FULL, req->addr, I802FF_DEVICE, M_NOWAIT, &uncovered, nullptr);
}

void
vlx_yk_stats_update(yk_context *c)
{
	// Each MAC's counters go to the interface of its slot; in
	// single-network mode both slots name the one port.
	for (int p = 0; p < 2; p++) {
		yk_port *pt = c->ports[p];
		if (pt == nullptr || (pt->ifd.ifd_down_reason & IFD_DOWN_ADMIN))
			continue;
		em_ifd *i = &pt->ifd;
		i->ifd_collisions += SkGmMacStatistic(c, p, YK_CNT_COLLISIONS);
		i->ifd_oerrors += SkGmMacStatistic(c, p, YK_CNT_TX_ERRORS);
		i->ifd_ierrors += SkGmMacStatistic(c, p, YK_CNT_RX_FCS) +
		    SkGmMacStatistic(c, p, YK_CNT_RX_SHORT) + SkGmMacStatistic(c, p, YK_CNT_RX_LONG);
		SkGmResetCounter(c, p);
	}
}

} // namespace kernel
