// Routing-engine mastership: the hw.re.mastership node, the move of the
// chassis-server TNP address, the refresh and relinquish timers and the
// work the return to user mode runs for them, and the hand-back at
// shutdown and panic.

#include "vlx/vlx_mastership.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/userret_work.h"
#include "vlx/vlx_bootdev.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_prodinfo.h"
#include "vlx/vlx_re.h"
#include "vlx/vlx_tnp.h"

namespace kernel {

int refresh_timeout = 21;
int mastership_keepalive = 2;
int mastership_debug;
int vlx_rebooting;
timeval mastership_refresh_time;
int mastership_relinquished;
int mastership_acquired;
int mtoggle_reason_code;
char mtoggle_timestamp[26];
callout mastership_refresh_callout;
callout mastership_relinquish_callout;
void (*mastership_cleanup_peers)(uint8_t);
void (*chassis_switchover_nh_cleanup)();
void (*chassis_switchover_vpls)();
void (*mastership_trace)(const char *line);
void (*mastership_tcp_clones_cleanup)();

namespace {

constexpr int REFRESH_PERIOD = 5;	// seconds

void
timers_init()
{
	static bool done;
	if (done)
		return;
	done = true;
	callout_init(&mastership_refresh_callout, 0);
	callout_init(&mastership_relinquish_callout, 0);
}

void
relinquish_timeout(void *)
{
	mastership_relinquish(RLNQ_KEEPALIVE);
}

// Holds mastership for t more seconds: the refresh runs now and every
// 5 seconds, and silence from the daemon for t seconds gives it up.
void
keep_mastership(int t)
{
	mastership_refresh_work(0);
	long n = long(t) * hz;
	callout_reset(&mastership_relinquish_callout, n > 0 ? int(n) : 1, relinquish_timeout,
	    nullptr);
}

// The forwarding-engine peers' clean-up, through the hook their layer
// installs (it defines cleanup_peers itself).
void
cleanup_peers(uint8_t keep)
{
	if (mastership_cleanup_peers != nullptr)
		mastership_cleanup_peers(keep);
}

void
trace(const char *line)
{
	if (mastership_trace != nullptr)
		mastership_trace(line);
}

int
becoming_master(int old, int t)
{
	if (vlx_rebooting || vlx_switchover_on_failure)
		return 1;
	if (vlx_tnp_local_addr() == 1) {
		tnp_set_master_re(1);
		return 0;
	}
	kern_log(LOG_NOTICE, "mastership: routing engine %d becoming master\n", int(vlx_re_slotid));
	if (int error = platform_become_master(vlx_product_type))
		return error;
	trace("mastership: \t\trouting engine became master\n");
	tnp_set_master_re(1);
	if (mastership_tcp_clones_cleanup != nullptr)
		mastership_tcp_clones_cleanup();
	if (kvr_switchover_callback != nullptr && old == 0)
		kvr_switchover_callback(1);
	if (set_server_tnp_address((tnp_chassis_id << 24) | 1) == 0)
		return 0;
	if (vlx_cap_p->is_primary_master || vlx_cap_p->is_primary_backup)
		do_global_chassis_switchover_cleanup();
	cleanup_peers(1);
	keep_mastership(t);
	return 0;
}

int
sysctl_mastership(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int v = tnp_master_re;
	int error = sysctl_handle_int(oidp, &v, 0, req);
	if (error || req->newptr == nullptr)
		return error;
	return mastership_set(v);
}

int
sysctl_master_alive_interval(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int v = refresh_timeout;
	int error = sysctl_handle_int(oidp, &v, 0, req);
	if (error || req->newptr == nullptr)
		return error;
	if (refresh_timeout != 0 && v == 0)
		v = 21;
	if (v != refresh_timeout) {
		refresh_timeout = v;
		platform_master_alive_interval(vlx_product_type, v);
	}
	return 0;
}

int
mastership_keepalive_change(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int v = mastership_keepalive;
	int error = sysctl_handle_int(oidp, &v, 0, req);
	if (error || req->newptr == nullptr)
		return error;
	mastership_keepalive = v;
	if (mastership_debug)
		kern_log(LOG_DEBUG, "mastership: keepalive %d secs\n", v);
	return 0;
}

void
boot_mastership_relinquish_event(void *, int)
{
	boot_mastership_relinquish();
}

} // namespace

SYSCTL_DECL(_hw_re);
SYSCTL_PROC(_hw_re, OID_AUTO, mastership, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_mastership, "I", "");
SYSCTL_PROC(_hw_re, OID_AUTO, master_alive_interval, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_master_alive_interval, "I", "");
SYSCTL_PROC(_hw_re, OID_AUTO, mastership_keepalive, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    mastership_keepalive_change, "I", "Mastership keepalive interval");
SYSCTL_INT(_hw_re, OID_AUTO, mastership_debug, CTLFLAG_RW, &mastership_debug, 0,
    "Mastership debug level");
SYSCTL_INT(_hw_re, OID_AUTO, vlx_rebooting, CTLFLAG_RW, &vlx_rebooting, 0, "");
SYSCTL_INT(_hw_re, OID_AUTO, mastership_relinquished, CTLFLAG_RW, &mastership_relinquished, 0,
    "Mastership Toggle Counter");
SYSCTL_INT(_hw_re, OID_AUTO, mastership_acquired, CTLFLAG_RW, &mastership_acquired, 0,
    "Mastership Toggle Counter");
SYSCTL_INT(_hw_re, OID_AUTO, mtoggle_reason_code, CTLFLAG_RW, &mtoggle_reason_code, 0,
    "Mastership Toggle Reason");
SYSCTL_STRING(_hw_re, OID_AUTO, mtoggle_timestamp, CTLFLAG_RW, mtoggle_timestamp,
    sizeof(mtoggle_timestamp), "Timestamp of last switch");

// The texts of the relinquish reasons, by code; code 2 reads as a
// component failure after a disk failure asked for the switchover.
const char *const rlnq_str[] = {"unknown reason", "keepalive timer expired",
	"voluntarily requested", "Shutdown"};

const char *
mastership_relinquish_reason_text(int reason)
{
	if (reason == RLNQ_VOLUNTARY && vlx_switchover_on_failure)
		return "RE component failure";
	if (reason < RLNQ_KEEPALIVE || reason > RLNQ_SHUTDOWN)
		return rlnq_str[0];
	return rlnq_str[reason];
}

int
set_server_tnp_address(uint32_t addr)
{
	// The compact chassis have no alternate internal port.
	return vlx_tnp != nullptr ? vlx_tnp->move_server(addr, vlx_product_type != 15) : 0;
}

int
mastership_set(int v)
{
	int old = tnp_master_re;
	int t = 0;
	if (v > 1) {
		t = v;
		v = 1;
	}
	if (panicstr != nullptr)
		return 1;
	if (v == old && t == 0)
		return 0;
	if (vlx_tnp_local_addr() == 0) {
		if (vlx_product_type == 1 || vlx_product_simulation) {
			tnp_set_master_re(v);
			return 0;
		}
		return EINVAL;
	}
	timers_init();
	callout_stop(&mastership_relinquish_callout);
	vlx_timo_master_relinquish = 0;
	vlx_timo_master_relinquish_reason = 0;
	if (v == 1 && old != 1)
		return becoming_master(old, t);
	if (old == 1 && v != 1) {
		tnp_set_master_re(0);
		if (vlx_tnp_local_addr() != vlx_tnp_server_addr() && set_server_tnp_address(0)) {
			trace("mastership: \t\trouting engine becoming backup\n");
			mastership_relinquish_work(RLNQ_VOLUNTARY);
			cleanup_peers(0);
		}
		return 0;
	}
	if (old != v && v == 0) {
		tnp_set_master_re(0);
		if (set_server_tnp_address(0) && mastership_debug)
			kern_log(LOG_DEBUG, "mastership: becoming backup\n");
		return 0;
	}
	tnp_set_master_re(v);
	if (v == 1)
		keep_mastership(t);
	return 0;
}

void
do_global_chassis_switchover_cleanup()
{
	if (chassis_switchover_nh_cleanup != nullptr)
		chassis_switchover_nh_cleanup();
	if (chassis_switchover_vpls != nullptr)
		chassis_switchover_vpls();
}

void
mastership_refresh(void *)
{
	if (vlx_product_type == 15) {
		vlx_timo_master_refresh = 1;
		return;
	}
	mastership_refresh_work(0);
}

void
mastership_refresh_work(int)
{
	timers_init();
	callout_stop(&mastership_refresh_callout);
	vlx_timo_master_refresh = 0;
	timeval now;
	microuptime(&now);
	platform_mastership_refresh_work(vlx_product_type, now, mastership_refresh_time);
	mastership_refresh_time = now;
	callout_reset(&mastership_refresh_callout, REFRESH_PERIOD * hz, mastership_refresh, nullptr);
}

void
mastership_relinquish(int reason)
{
	vlx_timo_master_relinquish = 1;
	if (vlx_timo_master_relinquish_reason == 0)
		vlx_timo_master_relinquish_reason = reason;
}

void
mastership_relinquish_work(int reason)
{
	timers_init();
	callout_stop(&mastership_relinquish_callout);
	vlx_timo_master_relinquish = 0;
	vlx_timo_master_relinquish_reason = 0;
	callout_stop(&mastership_refresh_callout);
	vlx_timo_master_refresh = 0;
	kern_log(LOG_NOTICE, "mastership: routing engine %d relinquishing as master: %s\n",
	    int(vlx_re_slotid), mastership_relinquish_reason_text(reason));
	platform_relinquish_master(vlx_product_type);
	tnp_set_master_re(0);
	if (kvr_switchover_callback != nullptr)
		kvr_switchover_callback(0);
	if (set_server_tnp_address(0) == 0)
		kern_log(LOG_ERR, "failed to set the server tnp address");
}

void
boot_mastership_relinquish()
{
	if (mastership_debug)
		kern_log(LOG_DEBUG, "%s", "boot_mastership_relinquish");
	if (vlx_cap_p->is_master)
		mastership_relinquish_work(RLNQ_SHUTDOWN);
	platform_boot_mastership_relinquish(vlx_product_type);
}

void
mastership_init(void *)
{
	timers_init();
	platform_mastership_init(vlx_product_type);
}

void
mastership_register_shutdown_handover()
{
	static bool registered;
	if (registered)
		return;
	registered = true;
	(void)EVENTHANDLER_REGISTER(shutdown_pre_sync, boot_mastership_relinquish_event,
	    static_cast<void *>(nullptr), SHUTDOWN_PRI_DEFAULT);
}
SYSINIT(mastership_init, SI_SUB_CONFIGURE, SI_ORDER_ANY, mastership_init, nullptr);

} // namespace kernel
