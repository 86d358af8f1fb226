// The flow listen kinds bind a listener list to several message types at
// once, each type with its own list of at most eight: a full type refuses
// the list and the types after it are left as they were.

#include <gtest/gtest.h>

#include "netrtsock/rtsock_service_registry.h"

namespace kernel {

namespace {

struct kind_row {
	const char *what;
	int (*reg)(int flag, void *fn, void *list);
	std::vector<const rts_msg_family *> families;	// in registration order
};

std::vector<kind_row>
kinds()
{
	return {
	    {"collector configuration", rts_cp_config_register,
		{&rts_cp_params_family, &rts_cp_fspec_family, &rts_iif_cp_map_family,
		    &rts_iif_fspec_map_family}},
	    {"collector events", rts_cp_pic_register,
		{&rts_cp_dst_unavail_family, &rts_cp_file_fail_family, &rts_cp_ovload_family,
		    &rts_cp_mem_ovload_family, &rts_cp_stats_family, &rts_cp_file_stats_family}},
	    {"aggregator configuration", rts_aggr_config_register,
		{&rts_aggr_hist_family, &rts_aggr_inst_family, &rts_aggr_flt_family,
		    &rts_aggr_flft_family, &rts_aggr_cfg_family}},
	};
}

std::vector<uint32_t>
counts(const kind_row &k)
{
	std::vector<uint32_t> out;
	for (const rts_msg_family *f : k.families)
		out.push_back(*f->listeners);
	return out;
}

} // namespace

TEST(FlowReportFamilies, AListIsBoundToEveryTypeOfItsKindOrToNoneAfterTheFirstFullOne)
{
	int lists[10];
	for (const kind_row &k : kinds()) {
		SCOPED_TRACE(k.what);
		const size_t n = k.families.size();
		ASSERT_EQ(counts(k), std::vector<uint32_t>(n, 0));
		// Each type gets the list with its own reporter.
		ASSERT_EQ(k.reg(0, nullptr, &lists[0]), 1);
		for (const rts_msg_family *f : k.families) {
			ASSERT_EQ(*f->listeners, 1u);
			EXPECT_EQ(f->reporters[0].arg, &lists[0]);
			EXPECT_EQ(f->reporters[0].fn, reinterpret_cast<void *>(f->reporter));
		}
		EXPECT_EQ(k.reg(1, nullptr, &lists[1]), 0) << "a list never bound";
		ASSERT_EQ(k.reg(1, nullptr, &lists[0]), 1);
		ASSERT_EQ(counts(k), std::vector<uint32_t>(n, 0));

		// The first type full: a further list is refused and the other
		// types keep what they had.
		const rts_msg_family &first = *k.families[0];
		for (int i = 0; i < RTS_MAX_REPORTERS; i++)
			ASSERT_EQ(rts_register(first.reporters, first.listeners, 0,
			    reinterpret_cast<void *>(first.reporter), &lists[i]), 1);
		EXPECT_EQ(k.reg(0, nullptr, &lists[9]), 0);
		std::vector<uint32_t> want(n, 0);
		want[0] = RTS_MAX_REPORTERS;
		EXPECT_EQ(counts(k), want);
		// A removal of a list that only the first type holds goes no
		// further, and closes the gap in order.
		EXPECT_EQ(k.reg(1, nullptr, &lists[3]), 0) << "the second type does not hold it";
		EXPECT_EQ(*first.listeners, uint32_t(RTS_MAX_REPORTERS - 1));
		EXPECT_EQ(first.reporters[3].arg, &lists[4]);
		for (int i = 0; i < RTS_MAX_REPORTERS; i++)
			(void)rts_register(first.reporters, first.listeners, 1,
			    reinterpret_cast<void *>(first.reporter), &lists[i]);
		EXPECT_EQ(counts(k), std::vector<uint32_t>(n, 0));
	}
}

} // namespace kernel
