#pragma once
// Shared pieces of the VPLS host tests: family-50 tables with their VPLS
// tail, and units carrying a VPLS family.

#include <cstdio>
#include <cstring>
#include <vector>
#include <gtest/gtest.h>

#include "../netinet/inet_fixture.h"
#include "net/if_var.h"
#include "../net/table_def.h"
#include "netvpls/vpls_rttable.h"
#include "netvpls/vpls_var.h"
#include "sys/itable.h"
#include "sys/malloc.h"

namespace vplstest {

using namespace kernel;

// The tables made in the running case. A table's record stays in the
// family's list for the binary's life (a case may leave pointers to it),
// but the local unit each holds takes one of the few private interface
// indexes: the case's end gives those back, so that any number of cases
// can run in one process.
struct made_tables : ::testing::EmptyTestEventListener {
	std::vector<uint16_t> indexes;
	static made_tables &
	get()
	{
		static made_tables *m = [] {
			auto *l = new made_tables;	// the listener list owns it
			::testing::UnitTest::GetInstance()->listeners().Append(l);
			return l;
		}();
		return *m;
	}
	void
	OnTestEnd(const ::testing::TestInfo &) override
	{
		for (uint16_t index : indexes) {
			ifl *l = iflocal_find(index);
			if (l == nullptr)
				continue;
			if (iff *f = iff_find(l, VPLS_AF))
				EXPECT_EQ(local_iffconfig(l, f, 3, nullptr, nullptr, nullptr), 0);
			if (l->ifl_families == nullptr)
				EXPECT_EQ(local_iflconfig(&ifd_local, l, 3, nullptr, nullptr, 0), 0);
		}
		indexes.clear();
	}
};

// A family-50 table by a name of its own (names pick the index).
inline vrtb *
make_vrtb(uint16_t options = 0)
{
	static int serial;
	char name[32];
	std::snprintf(name, sizeof name, "vpls-%d", ++serial);
	auto *t = static_cast<vrtb *>(malloc(sizeof(vrtb), M_RTABLE, M_NOWAIT | M_ZERO));
	EXPECT_NE(t, nullptr);
	uint16_t index = RTB_INDEX_ANY;
	EXPECT_EQ(rt_table_init(VPLS_AF, &index, 0, 0, int(std::strlen(name) + 1), name, options,
	    &t->vrtb_rtb, 0, 0), 0);
	made_tables::get().indexes.push_back(index);
	return t;
}

// The family's table operations, as start-up registers them.
inline void
vpls_table_ops_register()
{
	rt_table_register(VPLS_AF, vpls_rttable_alloc, vpls_rttable_op, vpls_rts_rtb_ifstate_detach,
	    vpls_rts_rtb_ifstate_free);
}

// An instance added and removed through the route-table requests, with
// an IPv4 table of the same index when asked.
struct added_instance {
	rtb *t = nullptr;
	rtb *inet = nullptr;
	explicit added_instance(const char *name, bool with_inet = false)
	{
		int error = 0;
		t = nettest::add_table({VPLS_AF, RTB_INDEX_ANY, name, 0, 0, RNH_DISCARD}, &error);
		EXPECT_NE(t, nullptr) << name << " error " << error;
		if (t != nullptr && with_inet) {
			inet = nettest::add_table({AF_INET_RT, t->rtb_index, name, 4});
			EXPECT_NE(inet, nullptr) << name;
		}
	}
	~added_instance()
	{
		if (inet != nullptr)
			EXPECT_EQ(nettest::drop_table(inet), 0);
		if (t != nullptr)
			EXPECT_EQ(nettest::drop_table(t), 0);
	}
	vrtb *v() const { return vrtb_of(t); }
	uint16_t index() const { return t->rtb_index; }
	added_instance(const added_instance &) = delete;
	added_instance &operator=(const added_instance &) = delete;
};

// A device with one unit carrying a VPLS family bound to a table.
struct vpls_unit {
	ifd dev = {};
	ifl unit = {};
	iff fam = {};
	vpls_unit(const char *name, uint16_t table)
	{
		std::strcpy(dev.ifd_name, name);
		EXPECT_EQ(ifd_attach(&dev), 0);
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
		fam.iff_ifl = &unit;
		fam.iff_af = VPLS_AF;
		fam.iff_rtbindex = table;
		unit.ifl_families = &fam;
		EXPECT_EQ(itable32_insert(iftable[VPLS_AF], &fam, unit.ifl_index), 0);
	}
	~vpls_unit()
	{
		unit.ifl_families = nullptr;
		itable32_remove(iftable[VPLS_AF], unit.ifl_index);
		ifl_detach(&unit);
		ifd_detach(&dev);
	}
	uint32_t index() const { return unit.ifl_index; }
	vpls_unit(const vpls_unit &) = delete;
	vpls_unit &operator=(const vpls_unit &) = delete;
};

} // namespace vplstest
