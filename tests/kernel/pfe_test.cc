// "selftest=pfe": the routing engine on the internal Ethernet. em0 is
// brought up, gets unit 0 and a TNP family with the TNP address its slot
// gives (4, or 5 in slot 1), so that it sends hellos every second and learns the boards
// whose hellos it hears; every second the learned neighbours are listed
// on the console for the test engine outside.

#include "selftest.h"
#include "dev/em/if_em.h"
#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "net/ether/if_ether.h"
#include "net/if_var.h"
#include "netpfe/peer/pfe_listener.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_proxy.h"
#include "nettnp/tnp_var.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "vlx/vlx_iri.h"

namespace kernel {

namespace {

int pfe_test_wait;

void
pfe_test_sleep(int ticks)
{
	(void)tsleep(&pfe_test_wait, PWAIT, "pfetest", ticks > 0 ? ticks : 1);
}

adapter *
pfe_test_adapter(const char *name)
{
	for (adapter *a = em_adapter_list; a != nullptr; a = a->next)
		if (strcmp(a->ifd.ifd_name, name) == 0)
			return a;
	return nullptr;
}

// Brings the device up as the routing socket's device message does.
int
pfe_test_up(adapter *a)
{
	static ifdev_msg msg;
	static uint8_t media[92];
	static sockaddr_dl sdl;
	memset(&msg, 0, sizeof(msg));
	auto *mr = reinterpret_cast<ifd_media_req *>(media);
	mr->im_speed = 1000000000ull;
	mr->im_duplex = 2;
	mr->im_flags = 0x4;
	msg.ifdm_media = media;
	msg.ifdm_media_len = sizeof(media);
	ether_sdl_init(&sdl, a->ifd.ifd_lladdr);
	msg.ifdm_lladdr = reinterpret_cast<uint8_t *>(&sdl);
	msg.ifdm_lladdr_len = sizeof(sdl);
	return ifd_request(nullptr, 2, a->ifd_model.ifd_index, 0, nullptr, &msg, nullptr);
}

void
pfe_selftest(void *)
{
	if (!selftest_enabled("pfe"))
		return;
	adapter *a = pfe_test_adapter("em0");
	if (a == nullptr || !a->in_model) {
		printf("selftest: pfe no em0\n");
		selftest_exit(false);
	}
	for (int i = 0; i < 100 && !a->link_active; i++)
		pfe_test_sleep(hz / 10);
	int up = pfe_test_up(a);
	static ifl_msg unit_msg;
	ifl *unit0 = nullptr;
	int unit = ifl_request(nullptr, 1, &a->ifd_model, 0, &unit_msg, &unit0);
	iff *f = nullptr;
	int fam = unit0 != nullptr ? tnp_ether_iffconfig(unit0, nullptr, 1, 1500, 0, 0, 0, &f)
				   : ENXIO;
	int addr = f != nullptr ? tnp_ifarequest(f, 1, iri_tnp_addr_my_re(), 32, 0) : ENXIO;
	printf("selftest: pfe em0 up %d unit %d family %d address %d local %u\n", up, unit, fam,
	    addr, tnp_local_addr);
	printf("selftest: pfe listener %s\n", pfe_mgmt_bind != nullptr ? "open" : "closed");
	printf("selftest: pfe ready\n");
	uint32_t last_errors = 0, last_rejected = 0;
	uint32_t last_state[16];
	for (uint32_t &st : last_state)
		st = ~0u;
	for (;;) {
		pfe_test_sleep(hz / 4);
		static int quarter;
		if (++quarter % 4 == 0)
			for (const tnp_neighbor &nb : tnp_neighbor_table)
				if (nb.address != 0 && !nb.local)
					printf("selftest: pfe neighbor %#x version %u mtu %u\n",
					    nb.address, nb.version, nb.mtu);
		// Peer records and the listener's counters, whenever they change.
		for (int i = 0; i < 16; i++) {
			pfe_peer *peer = pfe_listeners[i];
			uint32_t st = peer == nullptr ? ~0u :
			    (peer->pfe_mgmt_state | (peer->pfe_so != nullptr ? 0x100u : 0u) |
			    (peer->pfe_attach_count & 0xff) << 12 | (peer->pfe_resync_count & 0xff) << 20);
			if (st == last_state[i])
				continue;
			last_state[i] = st;
			if (peer == nullptr)
				continue;
			printf("selftest: pfe peer %d type %u index %u state %s socket %d "
			    "attach %u resyncs %u\n", i, peer->pfe_type, peer->pfe_index,
			    pfe_mgmt_state_strings[peer->pfe_mgmt_state & 7],
			    peer->pfe_so != nullptr, peer->pfe_attach_count, peer->pfe_resync_count);
		}
		if (if_pfe_listener_stats[PFE_LSTAT_CONN_ERRORS] != last_errors ||
		    if_pfe_listener_stats[PFE_LSTAT_REJECTED] != last_rejected) {
			last_errors = if_pfe_listener_stats[PFE_LSTAT_CONN_ERRORS];
			last_rejected = if_pfe_listener_stats[PFE_LSTAT_REJECTED];
			printf("selftest: pfe listener errors %u rejected %u\n", last_errors,
			    last_rejected);
		}
	}
}

} // namespace

SYSINIT(pfe_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, pfe_selftest, nullptr);

} // namespace kernel
