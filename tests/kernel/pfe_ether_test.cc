// "selftest=pfe,pfeether": an interface daemon makes the Ethernet port
// ge-11/0/0 and its VLAN units while one engine is online. Each phase of
// the preloaded program (the port, its units, statistics, a unit's
// source-MAC filter, the port's CFM groups, a unit replaced by another,
// the deletes) runs once every
// online engine has been handed everything before it, and is followed by
// "selftest: pfeether PHASE delivered N" for the engine outside to compare
// what it was sent with. "selftest=pfe,pfeetherre" configures the port, its
// units and a filter, waits for the engine to leave and come back, and
// reports once the returned engine was handed everything again.
// "selftest=pfe,pfeetherack" has the platform want the engines'
// acknowledgements: the port and its units, then unit 10 replaced by unit
// 12 while the engine holds its acknowledgements back; once it was told to
// answer and the port's record holds no acknowledgement outstanding, unit
// 13 comes, then every unit and the port go.
// "selftest=pfe,pfeetherttp" makes the port with units 10 (VLAN 10) and 20
// (VLANs 20 and 30) for an engine that relays its port's frames as TTP:
// it waits until both units counted the frames the test (or the Linux
// guest behind the engine's port) sends, then sends one untagged frame
// out of each unit through the TTP output for the engine to put on its
// port with the unit's tags.
// "selftest=pfe,pfeetherping" makes the same port and units with IPv4 on
// units 10 (10.10.0.1/24) and 20 (10.20.0.1/24), and IPv6 (fd10::1/64,
// fd20::1/64) for the guest to ping; once both units counted
// frames of the Linux guest behind the engine's port (ARP requests for
// an address not ours), it pings the guest's 10.10.0.2, 10.20.0.2, fd10::2
// and fd20::2 from a user program, and then says what ARP and IPv4
// counted.
// "selftest=pfe,pfeethervlans" (the benchmark's) makes a port with 4000
// VLAN units, says how long until the engines were handed them all, then
// counts the frames unit 4000 takes and over what span of time.

#include "selftest.h"
#include "pfe_engines.h"
#include "uprog.h"
#include "devfs_root.h"
#include "ifjournal/rtsock_ifstate.h"
#include "net/if_var.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "net/if_stats.h"
#include "net/ether/if_ether.h"
#include "netinet/in_arp.h"
#include "netinet/ip/ip_var.h"
#include "sys/mbuf.h"
#include "sys/libkern.h"
#include "nettnp/tnp_var.h"
#include "sys/clock.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

int pfe_ether_wait;

bool
wait_online(bool online)
{
	for (int i = 0; i < 1200 && pfe_engine_up() != online; i++)
		(void)tsleep(&pfe_ether_wait, PWAIT, "pfeeth", hz / 10);
	return pfe_engine_up() == online;
}

// Whether the port's record waits for no engine's acknowledgement.
bool
port_acked()
{
	ifd *d = ifd_find("ge-11/0/0", 9);
	uint64_t *mask = d != nullptr && d->ifd_ifstate != nullptr ?
	    rts_ifstate_ack_mask(d->ifd_ifstate) : nullptr;
	return mask != nullptr && *mask == 0;
}

bool
wait_acked()
{
	for (int i = 0; i < 1200 && !port_acked(); i++)
		(void)tsleep(&pfe_ether_wait, PWAIT, "pfeeth", hz / 10);
	return port_acked();
}

int
run_phases(const char *const *phases, int n)
{
	int status = 0;
	for (int i = 0; i < n; i++) {
		const char *const argv[] = {"uvlan", "ge-11/0/0", phases[i], nullptr};
		status |= uprog_run("pfeether", "/bin/uvlan", argv);
		printf("selftest: pfeether %s delivered %d\n", phases[i],
		    pfe_wait_caught_up(&pfe_ether_wait, "pfeeth"));
	}
	return status;
}

// Frames unit U of the port counted in.
uint64_t
unit_in(uint32_t u)
{
	ifd *d = ifd_find("ge-11/0/0", 9);
	ifl *l = d != nullptr ? ifl_find(d, u) : nullptr;
	return l != nullptr && l->ifl_counters != nullptr ?
	    static_cast<if_traffic *>(l->ifl_counters)->iftr_ipackets : 0;
}

// One frame out of unit U through the TTP output: broadcast, from the
// port's MAC, untagged, an experimental type and "relay U" behind. The
// packet names U as the unit it leaves by; the unit's cookie behind the
// TTP header tells the engine the tags to put on it.
int
send_out(uint32_t u)
{
	ifd *d = ifd_find("ge-11/0/0", 9);
	ifl *l = d != nullptr ? ifl_find(d, u) : nullptr;
	if (l == nullptr)
		return ENXIO;
	mbuf *m = m_gethdr(M_NOWAIT, MT_DATA);
	if (m == nullptr)
		return ENOBUFS;
	uint8_t *p = mtod<uint8_t *>(m);
	memset(p, 0xff, 6);
	static const uint8_t src[6] = {0x00, 0x05, 0x85, 0x7f, 0x00, 0x01};
	memcpy(p + 6, src, 6);
	int off = 12;
	p[off] = 0x88, p[off + 1] = 0xb5;
	off += 2;
	off += snprintf(reinterpret_cast<char *>(p + off), 32, "relay %u", unsigned(u));
	while (off < 60)
		p[off++] = 0;
	m->len = off;
	m_pkthdr(m).len = off;
	m_pkthdr(m).lookup_ifl_index = l->ifl_index;
	return if_pfe_ttp_output(d, m);
}

void
relay_phase()
{
	const uint64_t dev0 = if_pfe_ttp_stats[TTPS_IN_DEVICE];
	printf("selftest: pfeether relay ready\n");
	for (int i = 0; i < 1200 && (unit_in(10) < 4 || unit_in(20) < 4); i++)
		(void)tsleep(&pfe_ether_wait, PWAIT, "pfeeth", hz / 10);
	printf("selftest: pfeether relay unit 10 in %u unit 20 in %u device frames %u\n",
	    unsigned(unit_in(10)), unsigned(unit_in(20)),
	    unsigned(if_pfe_ttp_stats[TTPS_IN_DEVICE] - dev0));
	const int e10 = send_out(10), e20 = send_out(20);
	printf("selftest: pfeether relay out %d %d\n", e10, e20);
}

void
ping_phase()
{
	printf("selftest: pfeether relay ready\n");
	for (int i = 0; i < 1800 && (unit_in(10) < 3 || unit_in(20) < 3); i++)
		(void)tsleep(&pfe_ether_wait, PWAIT, "pfeeth", hz / 10);
	printf("selftest: pfeether relay unit 10 in %u unit 20 in %u\n", unsigned(unit_in(10)),
	    unsigned(unit_in(20)));
	static const char *const pings[] = {"ping10", "ping20", "ping6_10", "ping6_20"};
	const int status = run_phases(pings, 4);
	printf("selftest: pfeether pings status %#x\n", status);
	// What the stacks made of the guest's frames, for a failure's report.
	ifd *d = ifd_find("ge-11/0/0", 9);
	const ether_ifd *e = d != nullptr ? d->ifd_ether : nullptr;
	printf("selftest: pfeether arp in %u requests out %u replies in %u replies out %u "
	    "no family %u ignored %u; ip in %u delivered %u badsum %u; ether unknown %u "
	    "badtag %u\n",
	    unsigned(arp_stats.ars_received), unsigned(arp_stats.ars_requests_out),
	    unsigned(arp_stats.ars_replies_in),
	    unsigned(arp_stats.ars_replies_out), unsigned(arp_stats.ars_no_family),
	    unsigned(arp_stats.ars_ignored), unsigned(ipstat.ips_total),
	    unsigned(ipstat.ips_delivered), unsigned(ipstat.ips_badsum),
	    e != nullptr ? unsigned(e->ed_unknown) : 0u, e != nullptr ? unsigned(e->ed_badtag) : 0u);
}

// Microseconds of the uptime clock.
uint64_t
uptime_us()
{
	timeval tv;
	getmicrouptime(&tv);
	return uint64_t(tv.tv_sec) * 1000000 + uint64_t(tv.tv_usec);
}

void
vlans_phase()
{
	// No daemon pats the watchdog the PC's bridge armed at boot, and the
	// benchmark outlasts it.
	wdog_countdown = 0;
	const char *const port[] = {"bigport"};
	int status = run_phases(port, 1);
	const uint64_t t0 = uptime_us();
	const char *const argv[] = {"uvlan", "ge-11/0/0", "many", nullptr};
	status |= uprog_run("pfeether", "/bin/uvlan", argv);
	bool handed = false;
	for (int i = 0; i < 6000 && !(handed = pfe_engines_caught_up()); i++)
		(void)tsleep(&pfe_ether_wait, PWAIT, "pfeeth", hz / 100);
	printf("selftest: pfeether vlans handed %d in %u us\n", handed,
	    unsigned(uptime_us() - t0));
	printf("selftest: pfeether relay ready\n");
	// The frames unit 4000 counts: from the first to the last, and over
	// what span; done once a second passed without one.
	uint64_t first = 0, last = 0, n0 = unit_in(4000), n = n0;
	for (int i = 0; i < 60000; i++) {
		(void)tsleep(&pfe_ether_wait, PWAIT, "pfeeth", 1);
		const uint64_t now = uptime_us(), c = unit_in(4000);
		if (c != n) {
			if (n == n0)
				first = now;
			last = now;
			n = c;
		} else if (n != n0 && now - last > 1000000) {
			break;
		}
	}
	printf("selftest: pfeether vlans unit 4000 in %u over %u us\n", unsigned(n - n0),
	    unsigned(last - first));
	printf("selftest: pfeether program status %#x\n", status);
}

void
pfe_ether_runner(void *arg)
{
	const int mode = arg != nullptr ? *static_cast<int *>(arg) : 0;
	const bool replay = mode == 1;
	while (!pfe_engine_up())
		(void)tsleep(&pfe_ether_wait, PWAIT, "pfeeth", hz / 4);
	printf("selftest: pfeether engine online\n");
	const uprog_bytes prog = uprog_preloaded_on_devfs_or_fail("pfeether");
	uprog_image("/bin/uvlan", prog.data, prog.size);
	(void)pfe_wait_caught_up(&pfe_ether_wait, "pfeeth");
	int status = 0;
	if (mode == 4) {
		vlans_phase();
		kthread_exit(0);
	}
	if (mode == 3) {
		static const char *const before[] = {"port", "units"};
		status = run_phases(before, 2);
		relay_phase();
	} else if (mode == 5) {
		static const char *const before[] = {"port", "units", "inet", "inet6"};
		status = run_phases(before, 4);
		ping_phase();
	} else if (mode == 2) {
		static const char *const before[] = {"port", "units", "move"};
		static const char *const after[] = {"again", "deleteall"};
		status = run_phases(before, 3);
		printf("selftest: pfeether answer acks\n");
		printf("selftest: pfeether acked %d\n", wait_acked());
		status |= run_phases(after, 2);
	} else if (!replay) {
		static const char *const phases[] = {"port", "units", "stats", "stored", "mac",
		    "filters", "unfilter", "cfm", "cfmoff", "move", "delete"};
		status = run_phases(phases, 11);
	} else {
		// The engine leaves and comes back while the port, its units and a
		// filter are configured: it is to be handed them all again.
		static const char *const before[] = {"port", "units", "filters"};
		static const char *const after[] = {"move", "delete"};
		status = run_phases(before, 3);
		printf("selftest: pfeether hold\n");
		printf("selftest: pfeether engine gone %d\n", wait_online(false));
		const bool back = wait_online(true);
		printf("selftest: pfeether replayed %d\n", back && pfe_wait_caught_up(&pfe_ether_wait, "pfeeth"));
		status |= run_phases(after, 2);
	}
	uprog_thread_end("pfeether", status);
}

void
pfe_ether_selftest(void *)
{
	static int mode;
	mode = selftest_enabled("pfeetherre") ? 1 : selftest_enabled("pfeetherack") ? 2 :
	    selftest_enabled("pfeetherttp") ? 3 : selftest_enabled("pfeethervlans") ? 4 :
	    selftest_enabled("pfeetherping") ? 5 : 0;
	if (!selftest_enabled("pfeether") && mode == 0)
		return;
	if (mode == 2) {
		// The master engine proposes the commit points the engines answer.
		pfe_platform_ack_required = 1;
		tnp_set_master_re(1);
	} else if (mode >= 3) {
		// The master owns the TTP path; its output goes to the engine.
		tnp_set_master_re(1);
		ttp_outputaddr = 0x10;
	}
	proc *p;
	if (kthread_create(pfe_ether_runner, mode != 0 ? &mode : nullptr, &p, 0, 0,
		"stpfeeth") != 0) {
		printf("selftest: pfeether no thread\n");
		selftest_exit(false);
	}
}

} // namespace

SYSINIT(pfe_ether_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_FIRST, pfe_ether_selftest, nullptr);

} // namespace kernel
