// Fuzz target for the ILMI/F4 unit of a second-generation "at-" port: a
// unit 32767 request (flags, encapsulation and the link-level address
// record with the ILMI circuit's VPCI and parameter block, as the routing
// socket hands them) added beside the port's virtual paths, changed by a
// second record and deleted. Byte 0 picks which paths exist (bit i: VPI
// i + 1, bit 7 the special path 4096) and whether the paths ask for no F4
// circuit (bit 6). An added unit gives every other path but the special
// one its F4 circuit on the unit (unless its ILMI circuit holds that
// VPCI); after the delete no path keeps one and the port has no circuit
// left.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ge_fuzz_world.h"

#include "idl/ifl_idl.h"
#include "netwan/atm/atm_bt.h"
#include "netwan/atm/atm_var.h"
#include "netwan/atm/atm_vp.h"
#include "netwan/atmpfe/if_pfe_atm.h"

using namespace gefuzz;

namespace {

ifd *port;

void
boot()
{
	boot_interfaces();
	if (if_pfe_atm_attach() != 0)
		abort();
	port = make_port("at-0/1/0", ATM_PT_OC3, 2, if_pfe_atm_ifd_add, 549);
}

size_t
circuits()
{
	size_t n = 0;
	atmbt::walk(atm_ifd(port)->aifd_tree, [&](vpci_node *) { n++; });
	return n;
}

// A unit request from the bytes: u32 flags, encapsulation, the address
// record's length, then its bytes.
struct request {
	uint8_t params[8] = {};
	uint8_t ll[255] = {};
	ifl_msg msg = {};
	size_t take(const uint8_t *p, size_t size)
	{
		msg.iflm_unit = ATM_ILMI_UNIT;
		if (size < 6)
			return size;
		memcpy(&msg.iflm_flags, p, 4);
		params[5] = p[4];
		msg.iflm_link_params = params;
		msg.iflm_link_params_len = sizeof params;
		size_t n = p[5] < size - 6 ? p[5] : size - 6;
		memcpy(ll, p + 6, n);
		if (n != 0) {
			msg.iflm_lladdr = ll;
			msg.iflm_lladdr_len = uint32_t(n);
		}
		return 6 + n;
	}
};

void
path(int op, uint16_t vpi, uint16_t flags)
{
	static const uint8_t oam[ATMVP_OAM_LEN] = {10, 0, 3, 5};
	ifvp_rq rq = {flags, nullptr, oam};
	ifvp *vp = nullptr;
	uint8_t result = 0;
	int e = -1;
	(void)port->ifd_m.vpinfo(port, &vp, 0, &rq, op, vpi, &result, &e, 0);
	if (e != 0)
		abort();
}

} // namespace

FUZZ_TARGET(boot, 2, 1024)
{
	const uint8_t pick = data[0];
	const uint16_t vflags = (pick & 0x40) ? ATMVP_NOF4 : ATMVP_OAM;
	uint16_t vpis[7];
	int nvp = 0;
	for (int i = 0; i < 6; i++)
		if (pick & (1 << i))
			vpis[nvp++] = uint16_t(i + 1);
	if (pick & 0x80)
		vpis[nvp++] = ATMVP_SPECIAL;
	for (int i = 0; i < nvp; i++)
		path(1, vpis[i], vflags);
	const size_t before = circuits();
	request add;
	const size_t used = add.take(data + 1, size - 1);
	ifl *l = nullptr;
	const int e = port->ifd_m.iflconfig(port, nullptr, 1, &add.msg, &l);
	if (e != 0) {
		if (l != nullptr || ifl_find(port, ATM_ILMI_UNIT) != nullptr || circuits() != before)
			abort();
	} else {
		if (l == nullptr || ifl_find(port, ATM_ILMI_UNIT) != l)
			abort();
		for (int i = 0; i < nvp; i++) {
			const atmvp *vp = atmvp_get(port, vpis[i]);
			const bool want = vpis[i] != ATMVP_SPECIAL && !(vflags & ATMVP_NOF4) &&
			    !(l->ifl_flags & 0x7);
			// The unit's ILMI circuit may hold the path's VCI 4 already.
			const bool held = atmvp_findvci(port, uint32_t(vpis[i]) << 16 | ATM_F4_VCI);
			if ((vp->vp_f4 == nullptr && want && !held) || (vp->vp_f4 != nullptr && !want) ||
			    (vp->vp_f4 != nullptr && vp->vp_f4->dn_ifl != l))
				abort();
		}
		request chg;
		(void)chg.take(data + 1 + used, size - 1 - used);
		(void)port->ifd_m.iflconfig(port, l, 2, &chg.msg, nullptr);
		if (port->ifd_m.iflconfig(port, l, 3, nullptr, nullptr) != 0)
			abort();
		if (ifl_find(port, ATM_ILMI_UNIT) != nullptr)
			abort();
		for (int i = 0; i < nvp; i++)
			if (atmvp_get(port, vpis[i])->vp_f4 != nullptr)
				abort();
	}
	if (circuits() != before)
		abort();
	for (int i = 0; i < nvp; i++)
		path(3, vpis[i], 0);
	if (circuits() != 0)
		abort();
}
