// "selftest=tnp": gives the test image a TNP interface of its own, a
// stand-in logical interface with the TNP address of this engine's slot
// (4 in slot 0), so that user programs
// can run TNP sockets over the loopback path. Frames for other boards
// have no device here and are dropped.

#include "net/ether/if_ether.h"
#include "net/if_var.h"
#include "nettnp/tnp_var.h"
#include "selftest.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/systm.h"
#include "vlx/vlx_iri.h"

namespace kernel {

namespace {

ifd tnp_test_dev;
ifl tnp_test_ifl;
const uint8_t tnp_test_mac[6] = {0x02, 0, 0, 0, 0, 0x04};

int
tnp_test_drop(uint32_t, mbuf *m)
{
	m_freem(m);
	return 0;
}

void
tnp_selftest(void *)
{
	if (!selftest_enabled("tnp"))
		return;
	strcpy(tnp_test_dev.ifd_name, "tnptest0");
	static sockaddr_dl sdl;
	ether_sdl_init(&sdl, tnp_test_mac);
	tnp_test_dev.ifd_lladdr = &sdl;
	tnp_test_ifl.ifl_index = 4000;
	tnp_test_ifl.ifl_ifd = &tnp_test_dev;
	iff *f = nullptr;
	int error = tnp_ether_iffconfig(&tnp_test_ifl, nullptr, 1, 1500, 0, 0, 0, &f);
	if (error == 0)
		error = tnp_ifarequest(f, 1, iri_tnp_addr_my_re(), 32, 0);
	if (tnp_link_send == nullptr)
		tnp_link_send = tnp_test_drop;
	printf("selftest: tnp interface %s address %u error %d\n", tnp_test_dev.ifd_name,
	    tnp_local_addr, error);
}

} // namespace

SYSINIT(tnp_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_FIRST, tnp_selftest, nullptr);

} // namespace kernel
