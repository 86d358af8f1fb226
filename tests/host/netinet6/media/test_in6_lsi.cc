// IPv6 on label-switched interfaces: a family with no procedures, only
// its MTU rule (the request, or the device's when none or too large) and
// the refusal of MTUs of a few bytes.

#include "media6_fixture.h"

#include "netinet6/media/in6_lsi.h"

namespace in6_lsi_test {

using namespace media6test;

TEST(In6Lsi, FamilyMtuTableAndNoProcedures)
{
	constexpr uint32_t DEV = 0xffffffff;
	struct {
		uint32_t add, want, change, changed;
		int error;
	} rows[] = {{0, DEV, 1500, 1500, 0}, {9000, 9000, 0, DEV, 0}, {64, 64, DEV, DEV, 0},
	    {1, 0, 0, 0, EINVAL}, {63, 0, 0, 0, EINVAL}};
	wan_link link("lsi", 170, 0, in6_wan_unit{});
	for (const auto &r : rows) {
		SCOPED_TRACE(r.add);
		iff_config_req rq = link.req(r.add);
		iff *f = nullptr;
		ASSERT_EQ(in6_lsi_iffconfig(&link.unit, nullptr, 1, &rq, &f, nullptr), r.error);
		if (r.error != 0) {
			EXPECT_EQ(f, nullptr);
			EXPECT_EQ(link.unit.ifl_families, nullptr);
			continue;
		}
		EXPECT_EQ(f->iff_mtu, r.want);
		const iff_procs none = {};
		EXPECT_EQ(std::memcmp(f->iff_proc, &none, sizeof none), 0);
		rq.mtu = r.change;
		ASSERT_EQ(in6_lsi_iffconfig(&link.unit, f, 2, &rq, nullptr, nullptr), 0);
		EXPECT_EQ(f->iff_mtu, r.changed);
		rq.mtu = 8;
		EXPECT_EQ(in6_lsi_iffconfig(&link.unit, f, 2, &rq, nullptr, nullptr), EINVAL);
		EXPECT_EQ(f->iff_mtu, r.changed);
		EXPECT_EQ(in6_lsi_iffconfig(&link.unit, f, 3, nullptr, nullptr, nullptr), 0);
	}
	EXPECT_EQ(in6_lsi_iffconfig(&link.unit, nullptr, 9, nullptr, nullptr, nullptr), EOPNOTSUPP);
}

} // namespace in6_lsi_test
