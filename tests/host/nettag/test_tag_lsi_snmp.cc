// An lsi unit's SNMP index leaves the index tree with the unit.

#include <gtest/gtest.h>

#include "tag_fixture.h"

#include "idl/ifl_idl.h"
#include "net/if_var.h"
#include "nettag/tag_lsi.h"
#include "sys/patricia.h"

namespace lsi_snmp_t {

using namespace kernel;

ifl *
add_unit(ifd *d, uint32_t unit, uint8_t label)
{
	uint8_t ll[6] = {6, 4, 0, 0, 0, label};
	ifl_msg msg = {};
	msg.iflm_unit = unit;
	msg.iflm_lladdr = ll;
	msg.iflm_lladdr_len = sizeof ll;
	msg.iflm_snmp_index.iflx_index = 500 + unit;
	ifl *l = nullptr;
	EXPECT_EQ(lsi_iflconfig(d, nullptr, 1, &msg, &l), 0);
	return l;
}

TEST(LsiSnmp, DeletedUnitsLeaveTheTree)
{
	lsi_initialize(nullptr);
	ifd *d = get_lsi_ifd();
	ASSERT_NE(ifl_snmp_patroot, nullptr);
	ifl *a = add_unit(d, 1, 100);
	ifl *b = add_unit(d, 2, 101);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	uint32_t ia = a->ifl_snmp, ib = b->ifl_snmp;
	// a's index is in the tree as the interface core enters it; b's is not.
	patricia_node_init_length(&a->ifl_snmp_node, 4);
	ASSERT_TRUE(patricia_add(ifl_snmp_patroot, &a->ifl_snmp_node));
	ASSERT_EQ(lsi_iflconfig(d, a, 3, nullptr, nullptr), 0);
	EXPECT_EQ(patricia_get(ifl_snmp_patroot, 4, &ia), nullptr);
	snmp_ifl_delete(nullptr);
	// A missing node is only logged, and all units go at once (op 7).
	ASSERT_EQ(lsi_iflconfig(d, nullptr, 7, nullptr, nullptr), 0);
	EXPECT_EQ(patricia_get(ifl_snmp_patroot, 4, &ib), nullptr);
}

} // namespace lsi_snmp_t
