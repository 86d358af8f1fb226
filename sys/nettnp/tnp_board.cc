// TNP's share of the board's mastership and cluster moves: the
// chassis-server address and its neighbour entries, installed in the
// board's record at start-up.

#include "net/if_var.h"
#include "nettnp/tnp_var.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_tnp.h"

namespace kernel {

namespace {

constexpr uint16_t CLUSTER_VTNP_MTU = 1500;
constexpr uint32_t LO0_TNP_UNIT = 0x8000;

uint32_t local_addr() { return tnp_local_addr; }
uint32_t server_addr() { return tnp_addr_chassis_server; }

// Every neighbour entry of a (0: none).
void
delete_neighbours_of(uint32_t a)
{
	if (a == 0)
		return;
	for (tnp_neighbor &nb : tnp_neighbor_table)
		if (nb.address == a)
			tnp_neighbor_delete(&nb);
}

// The server's local entry beside own, on own's interface, whose TNP
// family is f.
void
add_server_entry(uint32_t addr, const tnp_neighbor *own, iff *f)
{
	if (addr == 0)
		return;
	tnp_hello_rec rec{own->mtu, uint8_t((f->iff_flags & 1) == 0 ? 1 : 0), addr};
	(void)tnp_neighbor_add(&rec, 0, tnp_ifl_lladdr(own->interface), 0, own->interface, 1);
}

// Unit u of the device called name, or null.
ifl *
unit_of(const char *name, uint32_t u)
{
	ifd *d = ifd_find(name, int(strlen(name)));
	return d != nullptr ? ifl_find(d, u) : nullptr;
}

const char *
ifl_name(const ifl *l)
{
	return l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "?";
}

int
move_server(uint32_t addr, bool alternate)
{
	tnp_neighbor *own = tnp_neighbor_lookup(tnp_local_addr, nullptr);
	if (own == nullptr)
		return 0;
	delete_neighbours_of(tnp_addr_chassis_server);
	kern_log(LOG_INFO, "setting server address to %u\n", addr);
	tnp_addr_chassis_server = addr;
	delete_neighbours_of(addr);
	ifl *l = own->interface;
	iff *f = tnp_iff_of(l);
	if (f == nullptr) {
		kern_log(LOG_CRIT, "tnp family not configured for ifl %s.%d\n", ifl_name(l),
		    int(l->ifl_unit));
		return 0;
	}
	add_server_entry(addr, own, f);
	if (!alternate)
		return 1;
	tnp_neighbor *alt = tnp_neighbor_lookup_alternate(tnp_local_addr, l);
	if (alt == nullptr)
		return 0;
	iff *af = tnp_iff_of(alt->interface);
	if (af == nullptr)
		kern_log(LOG_ERR, "tnp family not configured for ifl %s.%d\n",
		    ifl_name(alt->interface), int(alt->interface->ifl_unit));
	else
		add_server_entry(addr, alt, af);
	return 1;
}

int
cluster_server(uint32_t v, int is_primary)
{
	ifl *l = unit_of("fxp1", 0);
	if (l == nullptr)
		return ENOENT;
	tnp_neighbor *nb = tnp_neighbor_lookup(v, nullptr);
	if (is_primary) {
		if (nb != nullptr && nb->preference != 0) {
			tnp_neighbor_delete(nb);
			nb = nullptr;
		}
		// A primary that stays primary keeps its entry instead of
		// filling the table with copies.
		if (nb == nullptr) {
			tnp_hello_rec rec{CLUSTER_VTNP_MTU, 0, v};
			(void)tnp_neighbor_add(&rec, 0, tnp_ifl_lladdr(l), 0, l, 1);
		}
		tnp_addr_chassis_server = v;
	} else {
		if (nb != nullptr && nb->preference == 0)
			tnp_neighbor_delete(nb);
		tnp_addr_chassis_server = tnp_local_addr;
	}
	return 0;
}

int
lo0_server(uint32_t addr)
{
	ifl *unit = unit_of("lo0", LO0_TNP_UNIT);
	if (unit == nullptr)
		return ENOENT;
	if (addr != 0) {
		tnp_addr_chassis_server = addr;
		if (tnp_neighbor_lookup(addr, nullptr) != nullptr)
			return EEXIST;
		static const uint8_t no_lladdr[6] = {};
		tnp_hello_rec rec{1500, 0, addr};
		(void)tnp_neighbor_add(&rec, 0, no_lladdr, 0, unit, 1);
		tnp_local_addr = addr;
	} else {
		if (tnp_neighbor *nb = tnp_neighbor_lookup(tnp_addr_chassis_server, nullptr))
			tnp_neighbor_delete(nb);
		tnp_local_addr = 0;
	}
	return 0;
}

} // namespace

void
tnp_board_install(void *)
{
	static const vlx_tnp_ops ops = {local_addr, server_addr, move_server, cluster_server,
		lo0_server};
	vlx_tnp = &ops;
}
// Before product identification and mastership first look at TNP.
SYSINIT(tnp_board, SI_SUB_CONFIGURE, SI_ORDER_FIRST, tnp_board_install, nullptr);

} // namespace kernel
