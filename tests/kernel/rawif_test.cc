// "selftest=rawif": a logical interface for raw interface sockets, index
// 900 on device "rawiftest0", whose device output hands every packet back
// up as received on the same interface for its protocol, so that a user
// program run by "uprog" sees its own sends arrive.

#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/raw_if.h"
#include "selftest.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t RAWIF_TEST_IFL = 900;
ifd rawif_test_dev;
ifl rawif_test_ifl;
if_traffic rawif_test_counters;

// The first data byte names the protocol to hand the packet up as.
int
rawif_test_output(ifd *, mbuf *m)
{
	uint8_t proto = 0;
	if (m->len > 0)
		proto = mtod<uint8_t *>(m)[0];
	m_pkthdr(m).rcv_ifl_index = RAWIF_TEST_IFL;
	raw_if_input(m, proto);
	return 0;
}

void
rawif_selftest(void *)
{
	if (!selftest_enabled("rawif"))
		return;
	strlcpy(rawif_test_dev.ifd_name, "rawiftest0", sizeof(rawif_test_dev.ifd_name));
	rawif_test_dev.ifd_m.output = rawif_test_output;
	int e = ifd_attach(&rawif_test_dev);
	rawif_test_ifl.ifl_unit = 0;
	rawif_test_ifl.ifl_counters = &rawif_test_counters;
	int e2 = e == 0 ? ifl_attach(&rawif_test_dev, &rawif_test_ifl, RAWIF_TEST_IFL) : e;
	printf("selftest: rawif interface %s.%u index %u error %d %d\n",
	    rawif_test_dev.ifd_name, rawif_test_ifl.ifl_unit, rawif_test_ifl.ifl_index, e, e2);
}

} // namespace

SYSINIT(rawif_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_FIRST, rawif_selftest, nullptr);

} // namespace kernel
