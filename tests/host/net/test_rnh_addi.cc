// The master's next-hop index a replica takes from the request it runs:
// only on a mirrored kernel, only from a request of the asked message
// type with its entries installed, and only from an entry whose kind and
// slot match.

#include <gtest/gtest.h>

#include "net/if_gen.h"
#include "net/rnh/rnh_addi.h"
#include "vlx/vlx_caps.h"

namespace rnhaddi {

using namespace kernel;

struct request {
	uint8_t type = 0, flags = 0;
	void *addi = nullptr;
	net_request req = {nullptr, nullptr, nullptr, false, &type, &flags, &addi, nullptr};
};

TEST(RnhAddiGetNhindex, OnlyTheMatchingEntryOfAReplicatedRequest)
{
	constexpr uint8_t NH = 8, ROUTE = 2;
	if_obj_entry entries[4] = {{NH, 0, 11}, {NH, 1, 4242}, {ROUTE, 2, 77}, {NH, 9, 5}};
	struct {
		const char *what;
		bool replica, installed;
		uint8_t reqtype, asked;
		uint32_t item, want;
	} rows[] = {
	    {"the entry of the slot", true, true, NH, NH, 1, 4242},
	    {"slot 0", true, true, NH, NH, 0, 11},
	    {"on the master", false, true, NH, NH, 1, 0},
	    {"no entries installed", true, false, NH, NH, 1, 0},
	    {"a request of another type", true, true, ROUTE, NH, 1, 0},
	    {"an entry of another kind", true, true, NH, NH, 2, 0},
	    {"an entry of another slot", true, true, NH, NH, 3, 0},
	};
	static vlx_kernel_caps caps;
	vlx_kernel_caps *old = vlx_cap_p;
	vlx_cap_p = &caps;
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		caps.is_state_replica = r.replica;
		request q;
		q.type = r.reqtype;
		if (r.installed)
			net_req_set_addi(&q.req, entries);
		uint32_t index = 99;
		rnh_addi_get_nhindex(&index, &q.req, r.asked, r.item);
		EXPECT_EQ(index, r.want);
	}
	// The kernel acting on its own (no request) allocates.
	caps.is_state_replica = 1;
	uint32_t index = 99;
	rnh_addi_get_nhindex(&index, nullptr, NH, 1);
	EXPECT_EQ(index, 0u);
	vlx_cap_p = old;
}

} // namespace rnhaddi
