// The queue's text log, its trace records, the identity of the request
// that causes a change, and the kernel-dump listener that holds the queue
// still while an ifstate-sensitive dump is taken.

#include "ifjournal/rtsock_ifstate_log.h"
#include "ifjournal/rtsock_ifstate.h"
#include "sys/callout.h"
#include "sys/kernel.h"
#include "sys/synch.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_mastership.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

constinit rts_ifstate_trace_list rts_ifstate_traces = {};
constinit rts_ifstate_trace_list rts_ifstate_dump_traces = {};
constinit int rts_ifstate_trace_enabled = 0;
constinit int rts_ifstate_tracerec_max = 100000;
constinit int rts_ifstate_log_consumer_id = -1;
constinit int rts_ifstate_log_producer_id = -1;
constinit int rts_ifstate_log_level = 0;
constinit int rts_ifstate_log_suppress_type = 0;
constinit int rts_ifs_dump_wait_time = 50;
constinit int rts_ifs_dump_in_progress = 0;
constinit char rts_ifstate_error_log[200] = {};
bool (*rts_ifstate_current_request)(rts_ifstate_request *) = nullptr;

static void
free_list(rts_ifstate_trace_list *l)
{
	while (rts_ifstate_trace *t = l->first) {
		l->first = t->next;
		free(t, M_IFSTATE);
	}
	*l = {};
}

static bool
current_request(rts_ifstate_request *r)
{
	return rts_ifstate_current_request != nullptr && rts_ifstate_current_request(r);
}

uint32_t
rts_ifstate_sender_pid()
{
	rts_ifstate_request r;
	if (!current_request(&r) || r.rtsid == 1)
		return 0;
	return r.pid;
}

uint32_t
rts_ifstate_sender_global()
{
	rts_ifstate_request r;
	return current_request(&r) ? r.serial : 0;
}

uint8_t
rts_ifstate_sender_rtsid()
{
	rts_ifstate_request r;
	if (!current_request(&r))
		return 1;
	return vlx_cap_p->is_state_replica ? r.origin : r.rtsid;
}

void
rts_ifstate_trace_init()
{
	rts_ifstate_traces = {};
	rts_ifstate_dump_traces = {};
}

void
rts_ifstate_trace_flush()
{
	free_list(&rts_ifstate_traces);
	free_list(&rts_ifstate_dump_traces);
}

static void
append(rts_ifstate_trace_list *l, rts_ifstate_trace *t)
{
	if (l->last != nullptr)
		l->last->next = t;
	else
		l->first = t;
	l->last = t;
	l->count++;
}

static void
trace_add(int event, rts_ifstate_ident *ident, const char *text)
{
	rts_ifstate *rec = ident != nullptr ? rts_ifstate_from_ident(ident) : nullptr;
	int len = event == IFS_EV_ERROR ? (int)strlen(text) + 1 :
	    rec != nullptr ? rts_ifstate_info(rec, nullptr) : 0;
	if (len < 0 || len > 0xffff)
		len = 0;
	auto *t = static_cast<rts_ifstate_trace *>(
	    malloc(sizeof(rts_ifstate_trace) + len, M_IFSTATE, M_NOWAIT | M_ZERO));
	if (t == nullptr)
		return;	// tracing never holds the queue up
	t->time = hz > 0 ? static_cast<uint32_t>(ticks) / hz : 0;
	t->event = static_cast<uint8_t>(event);
	if (ident != nullptr && event != IFS_EV_ERROR)
		t->type = ident->type;
	rts_ifstate_request req = {};
	bool have = rts_ifstate_current_request != nullptr && rts_ifstate_current_request(&req);
	t->rtsid = rts_ifstate_sender_rtsid();
	t->serial = rts_ifstate_sender_global();
	if (have) {
		t->msgtype = req.msgtype;
		t->op = req.op;
	}
	t->context = t->rtsid != 1 ? 2 : 0;
	t->len = static_cast<uint16_t>(len);
	if (event == IFS_EV_ERROR)
		bcopy(text, t->info, len);
	else if (len > 0 && rts_ifstate_info(rec, t->info) != len)
		panic("%s: info length mismatch\n", __func__);
	if (rts_ifs_dump_in_progress) {
		append(&rts_ifstate_dump_traces, t);
		return;
	}
	if (rts_ifstate_dump_traces.first != nullptr) {
		// Records of the dump join the main list in order, untrimmed.
		if (rts_ifstate_traces.last != nullptr)
			rts_ifstate_traces.last->next = rts_ifstate_dump_traces.first;
		else
			rts_ifstate_traces.first = rts_ifstate_dump_traces.first;
		rts_ifstate_traces.last = rts_ifstate_dump_traces.last;
		rts_ifstate_traces.count += rts_ifstate_dump_traces.count;
		rts_ifstate_dump_traces = {};
		append(&rts_ifstate_traces, t);
		return;
	}
	append(&rts_ifstate_traces, t);
	while (rts_ifstate_traces.count > rts_ifstate_tracerec_max) {
		rts_ifstate_trace *old = rts_ifstate_traces.first;
		rts_ifstate_traces.first = old->next;
		if (rts_ifstate_traces.first == nullptr)
			rts_ifstate_traces.last = nullptr;
		rts_ifstate_traces.count--;
		free(old, M_IFSTATE);
	}
}

void
rts_ifstate_trace_error(const char *text)
{
	trace_add(IFS_EV_ERROR, nullptr, text);
}

static void
rts_ifstate_log(const char *tag, int id, rts_ifstate_ident *ident, bool dump_producer,
    const char *fmt, va_list ap)
{
	if (ident != nullptr && ((rts_ifstate_log_suppress_type >> (ident->type % 32)) & 1))
		return;
	char msg[100];
	vsnprintf(msg, sizeof(msg), fmt, ap);
	rts_ifstate *rec = ident != nullptr ? rts_ifstate_from_ident(ident) : nullptr;
	if (dump_producer) {
		kern_log(LOG_DEBUG, "%s:%d:%s:%p\n", tag, id, msg, rec);
		return;
	}
	kern_log(LOG_DEBUG, "%s:%d:%s\n", tag, id, msg);
	if (rec == nullptr)
		return;
	const rts_ifstate_methods *m = rts_ifstate_type_methods(ident->type);
	if (m != nullptr && m->log != nullptr) {
		char desc[200];
		desc[0] = '\0';
		m->log(rec, tag, desc, sizeof(desc), 0);
		desc[sizeof(desc) - 1] = '\0';
		kern_log(LOG_DEBUG, "%s", desc);
	}
	char masks[120];
	int n = snprintf(masks, sizeof(masks), "%s %p ", tag, rec);
	const rts_ifsops &o = rec->rts_ifs_ops;
	if (o.add != 0 && n < (int)sizeof(masks))
		n += snprintf(masks + n, sizeof(masks) - n, "add %#qx ", (unsigned long long)o.add);
	if (o.chg != 0 && n < (int)sizeof(masks))
		n += snprintf(masks + n, sizeof(masks) - n, "chg %#qx ", (unsigned long long)o.chg);
	if (o.del != 0 && n < (int)sizeof(masks))
		snprintf(masks + n, sizeof(masks) - n, "del %#qx", (unsigned long long)o.del);
	kern_log(LOG_DEBUG, "%s\n", masks);
}

void
rts_ifstate_log_producer(int event, rts_ifstate_ident *ident, const char *fmt, ...)
{
	if (!rts_ifstate_producer_logged())
		return;
	bool dump = rts_ifs_dump_in_progress != 0;
	uint32_t pid = ident != nullptr ? ident->pid : rts_ifstate_sender_pid();
	if (rts_ifstate_log_producer_id != -1 &&
	    pid != static_cast<uint32_t>(rts_ifstate_log_producer_id))
		return;
	if (rts_ifstate_log_level & IFS_LOG_TRACE)
		trace_add(event, ident, nullptr);
	if (event != IFS_EV_ERROR && (dump || (rts_ifstate_log_level & IFS_LOG_PRODUCER))) {
		va_list ap;
		va_start(ap, fmt);
		rts_ifstate_log("IFS_P", static_cast<int>(pid), ident, dump, fmt, ap);
		va_end(ap);
	}
}

void
rts_ifstate_log_consumer(int client_id, rts_ifstate_ident *ident, const char *fmt, ...)
{
	if (!rts_ifstate_consumer_logged())
		return;
	if (rts_ifstate_log_consumer_id != -1 && client_id != rts_ifstate_log_consumer_id)
		return;
	va_list ap;
	va_start(ap, fmt);
	rts_ifstate_log("IFS_C", client_id, ident, false, fmt, ap);
	va_end(ap);
}

void
rts_ifstate_log_set(int level)
{
	rts_ifstate_log_level = level & 7;
}

void
rts_ifstate_dump_listener(int event, int flags)
{
	if (!(flags & 0x1))
		return;
	if (event == 1) {
		kern_log(LOG_DEBUG, "%s: Ifstate sensitive kernel dump starting..\n", __func__);
		rts_ifs_dump_in_progress = 1;
		rts_ifsds_stats = {};
		return;
	}
	kern_log(LOG_DEBUG, "%s: Ifstate sensitive kernel dump ending..\n", __func__);
	kern_log(LOG_DEBUG, "%s:during dump open=0x%x, close=0x%x, getnext=0x%x, enq=0x%x, vetoed=0x%x\n",
	    __func__, rts_ifsds_stats.opened, rts_ifsds_stats.closed, rts_ifsds_stats.getnext,
	    rts_ifsds_stats.enqueued, rts_ifsds_stats.vetoed);
	rts_ifs_dump_in_progress = 0;
	wakeup(&rts_ifs_dump_in_progress);
}

void
rts_ifstate_wait_dump_end()
{
	while (rts_ifs_dump_in_progress)
		(void)tsleep(&rts_ifs_dump_in_progress, 0, "ifstate_dump_end", rts_ifs_dump_wait_time);
}

namespace {

void
mastership_line(const char *line)
{
	rts_ifstate_log_producer(IFS_EV_ERROR, nullptr, "%s", line);
}

void
trace_from_boot()
{
	rts_ifstate_log_set(IFS_LOG_TRACE);
}

} // namespace

void
rts_ifstate_board_install(void *)
{
	mastership_trace = mastership_line;
	prodinfo_trace_ifstate = trace_from_boot;
}
// Before product identification and the first mastership change.
SYSINIT(rts_ifstate_board, SI_SUB_CONFIGURE, SI_ORDER_FIRST, rts_ifstate_board_install, nullptr);

} // namespace kernel
