// Where the transport's listener can bind: its socket lives in route
// table 1 (the internal table), so its bind to this engine's internal
// address succeeds only when a unit of table 1 holds that address; the
// same address on a unit of table 0 alone is not local to table 1. This
// tells a set-up without the internal unit in table 1 from a fault of the
// route layer.

#include "../netinet/pcb_fixture.h"

#include "sys/errno.h"

namespace kvr_listen_t {

using namespace kernel;
using namespace pcbtest;

TEST(KvrListenTable, TheInternalAddressBindsOnlyInTheTableOfItsUnit)
{
	const uint32_t internal = ip4(10, 0, 0, 4);
	struct {
		const char *what;
		uint16_t unit_table;
		int want;
	} cases[] = {
	    {"held by a unit of table 1", 1, 0},
	    {"held by a unit of table 0 only", 0, EADDRNOTAVAIL},
	};
	for (const auto &c : cases) {
		pcb_table t;
		local_addr a{"kvrl0", c.unit_table, internal};
		sock s(t, tcp);
		s.inp->inp_vflag |= INP_IPV4;
		s.inp->inp_rtbl_idx = 1;
		sockaddr_in n = sin4(internal, 15001);
		EXPECT_EQ(in_pcbbind(s.inp, sa(n), &s.cred), c.want) << c.what;
	}
}

} // namespace kvr_listen_t
