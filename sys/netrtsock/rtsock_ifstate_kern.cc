// Kernel glue of the ifstate queue: its start-up registration, the routing
// sockets' client type and the sysctl controls.

#include "ifjournal/rtsock_ifstate.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "ifjournal/ifs_stp_records.h"
#include "net/if_stp.h"
#include "netrtsock/rtsock_ifstate_kern.h"
#include "netrtsock/rtsock_var.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

void
rts_ifstate_kern_init(void *)
{
	rts_ifstate_init(44, 4);
}
SYSINIT(rts_ifstate_kern_init, SI_SUB_IFSTATE, SI_ORDER_FIRST, rts_ifstate_kern_init, nullptr);

// Client methods of routing sockets in ifstate mode; the routing socket
// registers them as client type 0 when it starts.
void
rts_ifstate_wakeup(rts_ifstate_client **owner)
{
	if (rts_ifstate_sock == nullptr || rts_ifstate_sock->wakeup == nullptr || *owner == nullptr)
		return;
	if (void *cb = rts_ifstate_sock->rtcb(*owner))
		rts_ifstate_sock->wakeup(cb);
}

namespace {

// The layer-2 daemon names itself by its routing-socket id.
constexpr uint8_t RTS_RTM_ID_L2_DAEMON = 36;

bool
l2_daemon(rts_ifstate_client *c)
{
	if (c == nullptr || rts_ifstate_sock == nullptr || rts_ifstate_sock->rtcb == nullptr)
		return false;
	auto *cb = static_cast<const rtcb *>(rts_ifstate_sock->rtcb(c));
	return cb != nullptr && cb->rtcb_rtmid == RTS_RTM_ID_L2_DAEMON;
}

} // namespace

void
rts_ifstate_handle_client_open(rts_ifstate_client **owner, uint64_t *interests)
{
	// The daemon's own client owes no epoch of the STP records it writes.
	if (l2_daemon(*owner))
		vessd_rts_ifcl_client_num = int((*owner)->id);
	stp_handle_client_open(*owner, interests);
}

void
rts_ifstate_handle_client_close(rts_ifstate_client **owner)
{
	// A later client given the same number is not the daemon.
	if (*owner != nullptr && vessd_rts_ifcl_client_num == int((*owner)->id))
		vessd_rts_ifcl_client_num = -1;
	stp_handle_client_close(*owner);
}

constinit const rts_ifstate_client_methods rtsock_client_methods = {
    rts_ifstate_wakeup, rts_ifstate_handle_client_open, rts_ifstate_handle_client_close};

SYSCTL_INT(_net, OID_AUTO, rts_ifstate_trace_enable, CTLFLAG_RW, &rts_ifstate_trace_enabled, 0,
    "Enable debug tracing of ifstate");
SYSCTL_INT(_net, OID_AUTO, rts_ifstate_tracerec_max, CTLFLAG_RW, &rts_ifstate_tracerec_max, 0,
    "Max ifstate trace records");
SYSCTL_INT(_net, OID_AUTO, rts_ifstate_log_consumer_id, CTLFLAG_RW,
    &rts_ifstate_log_consumer_id, 0, "ifstate consumer id to log");
SYSCTL_INT(_net, OID_AUTO, rts_ifstate_log_producer_id, CTLFLAG_RW,
    &rts_ifstate_log_producer_id, 0, "ifstate producer id to log");
SYSCTL_INT(_net, OID_AUTO, rts_ifstate_log_suppress_type, CTLFLAG_RW,
    &rts_ifstate_log_suppress_type, 0, "ifstate logging suppress types");
SYSCTL_INT(_net, OID_AUTO, rts_ifs_dump_wait_time, CTLFLAG_RW, &rts_ifs_dump_wait_time, 0,
    "Time to poll for dump to finish");

static int
sysctl_log_level(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int level = rts_ifstate_log_level;
	int error = sysctl_handle_int(oidp, &level, 0, req);
	if (error == 0 && req->newptr != nullptr)
		rts_ifstate_log_set(level);
	return error;
}
SYSCTL_PROC(_net, OID_AUTO, rts_ifstate_log_level, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_log_level, "I", "ifstate logging level");

static int
sysctl_log_error(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	if (req->newptr == nullptr)
		return EPERM;
	int error = sysctl_handle_string(oidp, rts_ifstate_error_log,
	    sizeof(rts_ifstate_error_log), req);
	if (error != 0)
		return error;
	rts_ifstate_error_log[sizeof(rts_ifstate_error_log) - 1] = '\0';
	mtx_guard g(&Giant);
	rts_ifstate_trace_error(rts_ifstate_error_log);
	return 0;
}
SYSCTL_PROC(_net, OID_AUTO, rts_ifstate_log_error, CTLTYPE_STRING | CTLFLAG_WR, nullptr, 0,
    sysctl_log_error, "A", "Log error on replication error");

static int
sysctl_ifstate_clients(sysctl_oid *, void *, int, sysctl_req *req)
{
	int error = 0;
	{
	mtx_guard g(&Giant);
	for (rts_ifstate_client *c = rts_ifstate_clients; c != nullptr && error == 0; c = c->next) {
		char name[sizeof(c->name) + 1];
		bcopy(c->name, name, sizeof(c->name));
		name[sizeof(c->name)] = '\0';
		char line[128];
		int n = snprintf(line, sizeof(line),
		    "client num %d type %d name %s del %d resync %d interests 0x%llx\n", c->id,
		    c->rts_ifcl_type, name, c->del, c->resync, (unsigned long long)c->interest);
		if (n >= (int)sizeof(line))
			n = sizeof(line) - 1;
		error = SYSCTL_OUT(req, line, n);
	}
	}
	if (error == 0)
		error = SYSCTL_OUT(req, "", 1);
	return error;
}
SYSCTL_PROC(_net, OID_AUTO, ifstate_clients, CTLTYPE_STRING | CTLFLAG_RD, nullptr, 0,
    sysctl_ifstate_clients, "A", "ifstate clients");

} // namespace kernel
