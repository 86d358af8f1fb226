// "fxp.port_up=1" (no self-test): the 8255x ports are configured up, as
// the interface daemon would, before process 1 runs, so that a user
// program can capture on them and run their diagnostics device.

#include "dev/fxp/if_fxpvar.h"
#include "net/ether/if_ether.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/systm.h"

namespace kernel {

namespace {

void
fxp_port_up(void *)
{
	int up = 0;
	if (getenv_int("fxp.port_up", &up) == 0 || up == 0)
		return;
	for (fxp_softc *sc = fxp_adapter_list; sc != nullptr; sc = sc->fxp_next) {
		if (!sc->in_model)
			continue;	// the slot map left it out
		ifd_config_req rq{};
		int error = fxp_ifdconfig(sc, 2, &rq);
		printf("fxp: %s configured up, error %d index %u\n", sc->ifd.ifd_name, error,
		    sc->ifd_model.ifd_index);
		printf("fxp: %s revision %d flags %#x frame area %d phy %d/%d\n", sc->ifd.ifd_name,
		    sc->revision, sc->flags, sc->rfa_size, sc->phy_primary_device,
		    sc->phy_primary_addr);
	}
}

} // namespace

SYSINIT(fxp_port_up, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, fxp_port_up, nullptr);

} // namespace kernel
