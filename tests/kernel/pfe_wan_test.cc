// "selftest=pfe,pfewan": WAN ports of a test engine outside. Once the
// "pfe" self-test has em0's TNP family up, TTP output is pointed at the
// engine's address 0x10 and, the engine online, the preloaded program
// (boot variable "pfewan.program", /bin/uping by default) is run with the
// ';'-separated words of the boot variable "pfewan.ports" as its
// arguments: each makes a WAN port, its unit, the IPv4 family and the
// address through the routing socket.
// Each named port whose unit has a family is printed for the engine:
//   selftest: pfewan NAME device INDEX unit UNITINDEX
// With the boot variable "pfewan.ack" set the platform asks its engines
// for acknowledgements, so that what waits for every peer's (a released
// channel, for one) waits for the engine outside.

#include "selftest.h"
#include "uprog.h"
#include "devfs_root.h"
#include "net/if_var.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_proxy.h"
#include "nettnp/tnp_var.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int MAX_PORTS = 8;
constexpr uint32_t PFE_FPC_TYPE = 11;
int pfe_wan_wait;
char ports[512];
char *words[MAX_PORTS + 2];
int nwords;

// The device name of a port word: after a "wan:PT:ENC:LL:FLAGS:"
// prefix, up to the first comma.
void
port_name(const char *w, char *out, size_t size)
{
	if (strncmp(w, "wan:", 4) == 0)
		for (int colons = 0; *w != 0 && colons < 5; w++)
			colons += *w == ':';
	size_t n = 0;
	while (w[n] != 0 && w[n] != ',' && n + 1 < size) {
		out[n] = w[n];
		n++;
	}
	out[n] = 0;
}

void
pfe_wan_watcher(void *)
{
	bool shown[MAX_PORTS] = {};
	int left = nwords;
	for (int i = 0; i < 3000 && left > 0; i++) {
		for (int k = 0; k < nwords; k++) {
			char name[60];
			port_name(words[k + 1], name, sizeof name);
			ifd *d = shown[k] ? nullptr : ifd_find(name, int(strlen(name)));
			ifl *l = d != nullptr ? ifl_findnext(d, nullptr) : nullptr;
			if (l != nullptr && l->ifl_families != nullptr) {
				printf("selftest: pfewan %s device %u unit %u\n", name, d->ifd_index,
				    l->ifl_index);
				shown[k] = true;
				left--;
			}
		}
		(void)tsleep(&pfe_wan_wait, PWAIT, "pfewnw", hz / 10);
	}
	if (left > 0)
		printf("selftest: pfewan %d ports without a family\n", left);
	kthread_exit(0);
}

void
pfe_wan_runner(void *)
{
	char ack[4];
	if (getenv_string("pfewan.ack", ack, sizeof ack) != 0)
		pfe_platform_ack_required = 1;
	for (int i = 0; i < 600 && tnp_local_addr != 4; i++)
		(void)tsleep(&pfe_wan_wait, PWAIT, "pfewan", hz / 10);
	tnp_set_master_re(1);
	ttp_outputaddr = 0x10;
	// The ports are made once the engine (the FPC of slot 0) is online, so
	// that it hears of them and carries their first packets.
	for (int i = 0; i < 3000; i++) {
		pfe_peer *peer = pfe_peer_lookup(PFE_FPC_TYPE, 0);
		if (peer != nullptr && peer->pfe_mgmt_state == PFE_STATE_ONLINE)
			break;
		(void)tsleep(&pfe_wan_wait, PWAIT, "pfewane", hz / 10);
	}
	printf("selftest: pfewan engine %s\n",
	    pfe_peer_lookup(PFE_FPC_TYPE, 0) != nullptr ? "online" : "absent");
	static char path[64] = "/bin/uping";
	const char *data;
	size_t size;
	proc *p;
	(void)getenv_string("pfewan.program", path, sizeof path);
	words[0] = path;
	if (getenv_string("pfewan.ports", ports, sizeof ports) != 0)
		for (char *s = ports; *s != 0 && nwords < MAX_PORTS;) {
			while (*s == ';')
				*s++ = 0;
			if (*s == 0)
				break;
			words[++nwords] = s;
			while (*s != 0 && *s != ';')
				s++;
		}
	printf("selftest: pfewan ports %d\n", nwords);
	if (nwords == 0 || !uprog_preloaded(&data, &size) || selftest_devfs_root(curthread) != 0 ||
	    kthread_create(pfe_wan_watcher, nullptr, &p, 0, 0, "stpfewnw") != 0) {
		printf("selftest: pfewan no program\n");
		selftest_exit(false);
	}
	uprog_image(path, data, size);
	uprog_thread_end("pfewan", uprog_run("pfewan", path, words));
}

void
pfe_wan_selftest(void *)
{
	if (!selftest_enabled("pfewan"))
		return;
	selftest_thread("pfewan", pfe_wan_runner, "stpfewan");
}

} // namespace

SYSINIT(pfe_wan_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_FIRST, pfe_wan_selftest, nullptr);

} // namespace kernel
