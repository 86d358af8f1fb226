// "selftest=pfe,pfettp": TTP between the routing engine and a test engine
// outside. Once the "pfe" self-test has em0's TNP family up, a small
// engine-backed device "xt-0/0/0" (a PFE context with four rewrite bytes,
// unit 0) is made, TTP output is pointed at the engine's address 0x10
// and the preloaded capture program runs. The product type, from the
// board model of the boot variable "model", is printed with what the
// platform hooks chose by it: it reads unit 0 and the "tap"
// device through the capture devices and writes a frame out of unit 0.
// Then, once an engine is online and has been handed everything queued,
// the tap unit is deleted, which changes the discard-sample mode the
// engines are sent.

#include "selftest.h"
#include "uprog.h"
#include "devfs_root.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_platform.h"
#include "netpfe/if/if_pfe_tap.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "netpfe/peer/pfe_peer.h"
#include "ifjournal/rtsock_ifstate.h"
#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "nettnp/tnp_var.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

int pfe_ttp_wait;
ifd xt;
ifl xt_unit;
uint8_t xt_media[92];

bool
engine_online()
{
	for (pfe_peer *p : pfe_listeners)
		if (p != nullptr && p->pfe_mgmt_state == PFE_STATE_ONLINE && p->pfe_so != nullptr &&
		    p->pfe_ifs_client != nullptr && rts_ifstate_get_next(p->pfe_ifs_client) == nullptr)
			return true;
	return false;
}

int
pfe_ttp_device()
{
	strlcpy(xt.ifd_name, "xt-0/0/0", sizeof(xt.ifd_name));
	uint64_t speed = 1000000000ull;
	uint32_t mtu = 1500;
	memcpy(xt_media, &speed, 8);
	memcpy(xt_media + 8, &mtu, 4);
	xt.ifd_media_rec = xt_media;
	xt.ifd_media[0] = 1;	// captured with a 4-byte family header
	xt.ifd_type = 1;
	xt.ifd_fpc = 0;
	xt.ifd_hwstate = IFD_HW_PRESENT;
	xt.ifd_m.output = if_pfe_ttp_output;
	if (int e = if_pfe_context_alloc(&xt, nullptr, 0); e != 0)
		return e;
	if_pfe_ttp_params *tp = if_pfe_ttp_params_of(if_pfe_ctx(&xt));
	tp->tp_destmask = 0x0003;
	tp->tp_a = 0x5a;
	tp->tp_rewrite_len = 4;
	if (int e = ifd_attach(&xt); e != 0)
		return e;
	return ifl_attach(&xt, &xt_unit, 0);
}

void
pfe_ttp_runner(void *)
{
	for (int i = 0; i < 600 && tnp_local_addr != 4; i++)
		(void)tsleep(&pfe_ttp_wait, PWAIT, "pfettp", hz / 10);
	// This routing engine is the master, as the mastership code would
	// have made it: only the master owns TTP.
	tnp_set_master_re(1);
	int made = pfe_ttp_device();
	ttp_outputaddr = 0x10;
	printf("selftest: pfettp product %d map %u stats peers %u type %u transit %d\n",
	    vlx_product_type, current_ttp_map[0], nstats_peers, stats_peer_type,
	    rt_pfe_transit_host);
	printf("selftest: pfettp device %d index %u unit index %u owner %d\n", made,
	    xt.ifd_index, xt_unit.ifl_index, vlx_cap_p->ttp_owner);
	// The routing engine's own port, which no engine holds.
	const ifl *port = ifunit("em0.0", 5);
	printf("selftest: pfettp port unit index %u\n", port != nullptr ? port->ifl_index : 0);
	// The tap device up and its unit 0 made, as the interface daemon
	// configures them.
	ifd *tap = ifd_find("tap", 3);
	static ifdev_msg dm;
	static ifl_msg lm;
	ifl *tap_unit = nullptr;
	int tap_up = tap != nullptr ? tap->ifd_m.ifdconfig(tap, 2, &dm) : ENXIO;
	int tap_made = tap != nullptr ? ifl_request(nullptr, 1, tap, 0, &lm, &tap_unit) : ENXIO;
	printf("selftest: pfettp tap up %d unit %d mode %u\n", tap_up, tap_made,
	    if_pfe_tap_discard_sample_mode());
	const char *data;
	size_t size;
	if (made != 0 || !uprog_preloaded(&data, &size) || selftest_devfs_root(curthread) != 0) {
		printf("selftest: pfettp no program\n");
		selftest_exit(false);
	}
	uprog_image("/bin/uttpbpf", data, size);
	const char *const argv[] = {"uttpbpf", "xt-0/0/0.0", "tap", nullptr};
	int status = uprog_run("pfettp", "/bin/uttpbpf", argv);
	printf("selftest: pfettp program status %#x sent %u tap %u not peer %u not held %u\n",
	    status, unsigned(if_pfe_ttp_stats[TTPS_SENT]),
	    unsigned(if_pfe_ttp_stats[TTPS_IN_TAP]),
	    unsigned(if_pfe_ttp_stats[TTPS_IN_NOT_PEER]),
	    unsigned(if_pfe_ttp_stats[TTPS_IN_NOT_HELD]));
	int i = 0;
	for (; i < 2400 && !engine_online(); i++)
		(void)tsleep(&pfe_ttp_wait, PWAIT, "pfettp", hz / 10);
	int deleted = tap != nullptr && i < 2400 ? ifl_request(nullptr, 3, tap, 0, &lm,
	    nullptr) : ENXIO;
	printf("selftest: pfettp tap unit deleted %d mode %u\n", deleted,
	    if_pfe_tap_discard_sample_mode());
	kthread_exit(0);
}

void
pfe_ttp_selftest(void *)
{
	if (!selftest_enabled("pfettp"))
		return;
	selftest_thread("pfettp", pfe_ttp_runner, "stpfettp");
}

} // namespace

SYSINIT(pfe_ttp_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_FIRST, pfe_ttp_selftest, nullptr);

} // namespace kernel
