// "selftest=pfe,pfeping": an engine-backed Ethernet port whose frames travel
// as TTP to and from a test engine outside. Once the "pfe" self-test has
// em0's TNP family up, the port "xe-0/0/0" (a PFE context without rewrite
// bytes, Ethernet input for the device frames the engine hands up) is made
// and TTP output is pointed at the engine's address 0x10; the preloaded
// address program (uifaddr, with the argument of the boot variable
// "pfeping.port") then gives it unit 0 and an IPv4 address through the
// routing socket. The boot variable "pfeping.program" names another
// program to run instead with the same argument (the TTP echo benchmark's).
// When the unit has its family the port's indexes are printed for the
// engine:
//   selftest: pfeping device INDEX unit UNITINDEX mac MAC

#include "selftest.h"
#include "uprog.h"
#include "devfs_root.h"
#include "net/if_var.h"
#include "net/ether/if_ether.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "nettnp/tnp_var.h"
#include "sys/errno.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

int pfe_ping_wait;
ifd xe;
uint8_t xe_media[92];
const uint8_t xe_mac[6] = {0x02, 0x00, 0x5e, 0x10, 0x00, 0x01};

// Only the presence of the port is configurable: the routing socket's
// change of it is taken as it comes.
int
xe_ifdconfig(ifd *, int op, const void *)
{
	return op == 2 ? 0 : EOPNOTSUPP;
}

int
pfe_ping_device()
{
	strlcpy(xe.ifd_name, "xe-0/0/0", sizeof(xe.ifd_name));
	uint64_t speed = 1000000000ull;
	uint32_t mtu = 1514;
	memcpy(xe_media, &speed, 8);
	memcpy(xe_media + 8, &mtu, 4);
	xe.ifd_media_rec = xe_media;
	xe.ifd_type = 1;
	xe.ifd_fpc = 0;
	xe.ifd_hwstate = IFD_HW_PRESENT;
	xe.ifd_m.output = if_pfe_ttp_output;
	xe.ifd_m.input = ether_input;
	xe.ifd_m.ifdconfig = xe_ifdconfig;
	if (int e = if_pfe_context_alloc(&xe, nullptr, 0); e != 0)
		return e;
	if_pfe_ttp_params *tp = if_pfe_ttp_params_of(if_pfe_ctx(&xe));
	tp->tp_destmask = 0x0003;
	tp->tp_rewrite_len = 0;
	return ether_ifattach(&xe, xe_mac, nullptr);
}

// Prints the unit's index once the address program has given it a family.
void
pfe_ping_watcher(void *)
{
	for (int i = 0; i < 3000; i++) {
		ifl *l = ifl_find(&xe, 0);
		if (l != nullptr && l->ifl_families != nullptr) {
			printf("selftest: pfeping device %u unit %u mac "
			    "%02x:%02x:%02x:%02x:%02x:%02x\n", xe.ifd_index, l->ifl_index,
			    xe_mac[0], xe_mac[1], xe_mac[2], xe_mac[3], xe_mac[4], xe_mac[5]);
			kthread_exit(0);
		}
		(void)tsleep(&pfe_ping_wait, PWAIT, "pfepgw", hz / 10);
	}
	printf("selftest: pfeping no unit\n");
	kthread_exit(0);
}

void
pfe_ping_runner(void *)
{
	for (int i = 0; i < 600 && tnp_local_addr != 4; i++)
		(void)tsleep(&pfe_ping_wait, PWAIT, "pfeping", hz / 10);
	// The master routing engine owns TTP.
	tnp_set_master_re(1);
	int made = pfe_ping_device();
	ttp_outputaddr = 0x10;
	printf("selftest: pfeping port %d\n", made);
	static char port[96], path[64] = "/bin/uifaddr";
	const char *data;
	size_t size;
	proc *p;
	if (made != 0 || getenv_string("pfeping.port", port, sizeof port) == 0 ||
	    !uprog_preloaded(&data, &size) || selftest_devfs_root(curthread) != 0 ||
	    kthread_create(pfe_ping_watcher, nullptr, &p, 0, 0, "stpfepgw") != 0) {
		printf("selftest: pfeping no program\n");
		selftest_exit(false);
	}
	(void)getenv_string("pfeping.program", path, sizeof path);
	uprog_image(path, data, size);
	const char *const argv[] = {path, port, nullptr};
	uprog_thread_end("pfeping", uprog_run("pfeping", path, argv));
}

void
pfe_ping_selftest(void *)
{
	if (!selftest_enabled("pfeping"))
		return;
	selftest_thread("pfeping", pfe_ping_runner, "stpfeping");
}

} // namespace

SYSINIT(pfe_ping_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_FIRST, pfe_ping_selftest, nullptr);

} // namespace kernel
