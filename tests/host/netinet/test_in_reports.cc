// The routing socket's request as the core hands it down: the object
// indexes an address request carries reach the IPv4 layer on a replica.

#include "inet_fixture.h"

#include "net/if_gen.h"
#include "netinet/in_special.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "vlx/vlx_caps.h"

namespace {

using namespace kernel;
using namespace inettest;

TEST(InReports, AddressRequestIndexesReachTheIPv4Layer)
{
	rtb *t = make_ipv4_table(96, "inrep");
	ASSERT_NE(t, nullptr);
	nettest::ipv4_unit unit{"inrep0", &ipnull_procs};
	unit.fam.iff_rtbindex = 96;
	vlx_kernel_caps *saved_caps = vlx_cap_p;
	static vlx_kernel_caps caps;
	caps.is_state_replica = 1;
	vlx_cap_p = &caps;

	rtcb cb{};
	const net_request *req = rts_request_of(&cb);
	const uint8_t a[4] = {10, 96, 0, 1};
	uint32_t idx = 77;
	// An address request whose additional data holds the master's index in
	// its second next-hop entry.
	cb.rtcb_type = IF_OBJ_IFA;
	if_obj_entry addi[IF_OBJ_IFA_SLOTS] = {};
	addi[1] = {IF_OBJ_IFA, 1, 5151};
	net_req_set_addi(rts_request_of(&cb), addi);
	EXPECT_EQ(in_nhlocal_getnhidx(req, a, &unit.fam, &idx, t), 0);
	EXPECT_EQ(idx, 5151u);
	// Flagged as carrying data with nothing installed: refused, not a panic.
	cb.rtcb_addi = nullptr;
	EXPECT_EQ(in_nhlocal_getnhidx(req, a, &unit.fam, &idx, t), EINVAL);
	// Data on a request of another type: refused.
	cb.rtcb_type = 5;
	net_req_set_addi(rts_request_of(&cb), addi);
	EXPECT_EQ(in_nhlocal_getnhidx(req, a, &unit.fam, &idx, t), EINVAL);
	// A request without additional data, and no request at all: any index.
	net_req_set_addi(rts_request_of(&cb), nullptr);
	EXPECT_EQ(in_nhlocal_getnhidx(req, a, &unit.fam, &idx, t), 0);
	EXPECT_EQ(idx, 0u);
	EXPECT_EQ(in_nhlocal_getnhidx(nullptr, a, &unit.fam, &idx, t), 0);
	EXPECT_EQ(idx, 0u);

	vlx_cap_p = saved_caps;
	EXPECT_EQ(nettest::drop_table(t), 0);
}

} // namespace
