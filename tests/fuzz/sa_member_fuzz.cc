// Fuzz target for the family-46 record that makes a SONET link's unit a
// member of an "as" bundle, as a family request of the routing socket
// brings it: the input's first byte chooses whether the bundle unit
// exists when the member comes (bit 0) and a replicating engine for the
// delete (bit 1); the rest is the link-level address record. A refused
// record leaves the unit without a family; an accepted one names at most
// 13 bytes, and its member is in the bundle exactly when the bundle unit
// exists. The delete always takes the member out again.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agg_member_fuzz.h"
#include "ge_fuzz_world.h"

#include "idl/ifl_idl.h"
#include "net/agg/if_agg_ae.h"
#include "net/if_fambind.h"
#include "netl2/if_agg_bundle.h"
#include "netl2/if_agg_sa.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/rt/rt_pfe_agg_member.h"
#include "vlx/vlx_caps.h"

using namespace gefuzz;

namespace {

ifd *bundle;
ifd link_dev;
ifl link_unit;

void
boot()
{
	boot_interfaces();
	if (sa_initialize() != 0)
		abort();
	static uint8_t media[IF_PFE_MEDIA_REC_LEN];
	reinterpret_cast<if_pfe_media *>(media)->pm_porttype = AGG_TYPE_AS;
	reinterpret_cast<if_pfe_media *>(media)->pm_link = 4;
	ifdev_msg msg = {};
	msg.ifdm_media = media;
	msg.ifdm_media_len = sizeof(media);
	msg.ifdm_state = 1;
	if (sa_ifd_add(nullptr, 1, 3, "as0", &msg, &bundle) != 0)
		abort();
	strcpy(link_dev.ifd_name, "so-0/0/0");
	link_dev.ifd_speed = 1000000000;
	if (ifd_attach(&link_dev) != 0 || ifl_attach(&link_dev, &link_unit, 0) != 0)
		abort();
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!fuzz_input(boot, size, 1, 512))
		return 0;
	ifl *unit = aggfuzz::bundle_unit(sa_iflconfig, bundle, data[0] & 1);
	aggfuzz::member_offer offer(sa_iffconfig, AF_SA_MEMBER, &link_unit, data, size);
	if (offer.add()) {
		agg_member_family *m = agg_member_family_of(offer.f);
		if (m == nullptr || m->amf_namelen > AGG_BUNDLE_NAME_LEN ||
		    m->amf_name.amf_bundle[sizeof(m->amf_name.amf_bundle) - 1] != 0)
			abort();
		// Joined exactly when it names the unit that exists.
		const bool names_unit = unit != nullptr && m->amf_namelen == 5 &&
		    memcmp(m->amf_name.amf_bundle, "as0.0", 5) == 0;
		if ((m->amf_bundle != nullptr) != names_unit || (link_dev.ifd_bundle != nullptr) != names_unit)
			abort();
		offer.remove(data[0] & 2);
	}
	if (unit != nullptr) {
		if (agg_bundle_ifl_of(unit)->abl_count != 0)
			abort();
		if (sa_iflconfig(bundle, unit, 3, nullptr, nullptr) != 0)
			abort();
	}
	agg_bnodes_reset();
	return 0;
}
