// Fuzz target for the family-45 record that makes an Ethernet port's unit
// a member of an aggregated Ethernet bundle, as a family request of the
// routing socket brings it: the input's first byte chooses whether the
// bundle unit ae0.0 exists when the member comes (bit 0) and a replicating
// engine for the delete (bit 1); the rest is the link-level address record
// with the member's LACP options. A refused record leaves the unit without
// a family; an accepted one keeps a NUL-terminated name of at most 13
// bytes, and its port is in the bundle exactly when it names the unit that
// exists. The delete always takes the member out again.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agg_member_fuzz.h"
#include "ge_fuzz_world.h"

#include "net/agg/if_agg_member.h"
#include "netl2/if_agg_ae_ifd.h"
#include "netpfe/rt/rt_pfe_agg_member.h"

using namespace gefuzz;

namespace {

ifd *bundle;
ifd *port;
ifl port_unit;

void
boot()
{
	bundle = boot_ae_bundle();
	port = make_port("ge-0/2/0", 7, 0x41);
	if (ifl_attach(port, &port_unit, 0) != 0)
		abort();
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!fuzz_input(boot, size, 1, 512))
		return 0;
	ifl *unit = aggfuzz::bundle_unit(ae_iflconfig, bundle, data[0] & 1);
	aggfuzz::member_offer m(ae_ether_iffconfig, AF_AE_MEMBER, &port_unit, data, size);
	if (m.add()) {
		const auto *x = static_cast<const ae_member_ext *>(m.f->iff_ext);
		if (x == nullptr || m.f->iff_af != AF_AE_MEMBER ||
		    strnlen(x->amf_bundle, sizeof(x->amf_bundle)) > size_t(AGG_NAME_MAX))
			abort();
		// In the bundle exactly when it names the unit that exists.
		const bool names_unit = unit != nullptr && strcmp(x->amf_bundle, "ae0.0") == 0;
		if ((port->ifd_bundle != nullptr) != names_unit || (x->in_bundle != 0) != names_unit ||
		    ae_member_of_bundle(&port_unit, unit) != names_unit)
			abort();
		m.remove(data[0] & 2);
	}
	if (unit != nullptr) {
		if (ae_bundle_members(unit) != 0)
			abort();
		if (ae_iflconfig(bundle, unit, 3, nullptr, nullptr) != 0)
			abort();
	}
	agg_bnodes_reset();
	return 0;
}
