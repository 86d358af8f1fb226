// Every IPv6 WAN binding refuses MTUs from 1 to 63 on add and on change
// and leaves nothing behind.

#include "media6_fixture.h"

#include "netinet6/media/in6_atm.h"
#include "netinet6/media/in6_fr.h"
#include "netinet6/media/in6_sppp.h"

namespace in6_media_iff_test {

using namespace media6test;

// Passes one unit description to three config functions through a shared signature, so its fields
// must satisfy every binding in the list; operations 1, 2 and 3 are add, change and delete.
TEST(In6MediaIff, TinyMtusAreRefusedOnEveryBinding)
{
	in6_wan_unit u = {};
	u.ifd_mtu = 4474;
	u.fr_addr = 0x4118;
	u.encaps = 2;
	const iff_config_fn bindings[] = {in6_atm_iffconfig, in6_fr_iffconfig, in6_sppp_iffconfig};
	for (iff_config_fn fn : bindings) {
		wan_link w("wan6-tiny", 150, P2P, u);
		for (uint32_t mtu : {1u, 8u, 56u, 63u}) {
			iff_config_req rq = w.req(mtu);
			// Starts as a non-null junk pointer, so the null check below proves that a refused add
			// wrote to the output.
			iff *f = reinterpret_cast<iff *>(1);
			EXPECT_EQ(fn(&w.unit, nullptr, 1, &rq, &f, nullptr), EINVAL);
			EXPECT_EQ(f, nullptr);
			EXPECT_EQ(w.unit.ifl_families, nullptr);
		}
		iff_config_req rq = w.req(1280);
		iff *f = nullptr;
		ASSERT_EQ(fn(&w.unit, nullptr, 1, &rq, &f, nullptr), 0);
		rq.mtu = 63;
		// The values 63 and 64 straddle the limit: the first leaves 1280 in force, the second is
		// stored.
		EXPECT_EQ(fn(&w.unit, f, 2, &rq, nullptr, nullptr), EINVAL);
		EXPECT_EQ(f->iff_mtu, 1280u);
		rq.mtu = 64;
		EXPECT_EQ(fn(&w.unit, f, 2, &rq, nullptr, nullptr), 0);
		EXPECT_EQ(f->iff_mtu, 64u);
		EXPECT_EQ(fn(&w.unit, f, 3, &rq, nullptr, nullptr), 0);
	}
}

} // namespace in6_media_iff_test
