// Session-replication requests (type 80) and the replication layer's
// events delivered to the sockets that selected them.

#include "netrtsock/rtsock_kvr.h"

#include "net/route/route.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

rts_kvr_event_rtcb *rts_kvr_event_rtcbl[KVR_EV_COUNT];
rts_reporter_slot rts_kvrreporters[RTS_MAX_REPORTERS];
uint32_t rts_kvrlisteners;

namespace {

// Which handle of the record an event converts to big-endian.
enum class converts : uint8_t { none, primary, secondary };
constexpr converts kvr_event_converts[KVR_EV_COUNT] = {
    converts::primary, converts::primary, converts::primary, converts::primary,
    converts::primary, converts::primary, converts::primary, converts::primary,
    converts::secondary, converts::secondary, converts::secondary, converts::secondary,
    converts::none, converts::none, converts::none, converts::none};

// Refused reports are logged at most once a second: a replication layer
// gone wrong must not flood the log.
rts_log_limit kvr_bad_report_limit;

bool
kvr_event_valid(int event)
{
	return event >= 0 && event < KVR_EV_COUNT;
}

} // namespace

int
rts_kvrregister(int flag, void *fn, void *arg)
{
	return rts_register(rts_kvrreporters, &rts_kvrlisteners, flag, fn, arg);
}

int
rts_kvrreport(int event, kvr_event *rec)
{
	for (uint32_t i = 0; i < rts_kvrlisteners; i++)
		if (rts_kvrreporters[i].fn != nullptr)
			reinterpret_cast<rts_kvr_reporter_t>(rts_kvrreporters[i].fn)(
			    rts_kvrreporters[i].arg, event, rec);
	return 0;
}

uint32_t
rts_kvrmput(int op, uint32_t seq, uint32_t code, uint32_t event, const kvr_event *rec,
    uint32_t status, uint8_t *buffer)
{
	rts_kvrm m{};
	rts_plain_hdr(&m.hdr, RTS_KVR_VERSION, RTS_KVR_TYPE, op, seq, true,
	    RTS_KVR_MSGLEN + rec->kvr_data_len, RTS_KVR_MSGLEN);
	m.kvr_code = code;
	m.kvr_event = event;
	m.kvr_pid = rec->kvr_pid;
	m.kvr_arg1 = uint32_t(rec->kvr_arg1);
	m.kvr_arg2 = uint32_t(rec->kvr_arg2);
	timeval now;
	microtime(&now);
	m.kvr_time[0] = uint32_t(now.tv_sec);
	m.kvr_time[1] = uint32_t(now.tv_usec);
	m.kvr_pri_handle = rec->kvr_pri_handle;
	m.kvr_sec_handle = rec->kvr_sec_handle;
	m.kvr_sock_id = rec->kvr_sock_id;
	m.kvr_status = status;
	m.kvr_ipc_type = rec->kvr_ipc_type;
	m.kvr_ipc_subtype = rec->kvr_ipc_subtype;
	__builtin_memcpy(buffer, &m, sizeof m);
	if (rec->kvr_data_len != 0)
		__builtin_memcpy(buffer + sizeof m, rec->kvr_data, rec->kvr_data_len);
	return RTS_KVR_MSGLEN + rec->kvr_data_len;
}

int
rts_kvr_request(const rts_kvrm *msg, kvr_event *rec, pid_t requester)
{
	if (msg->kvr_code >= uint32_t(KVR_N_ACTIONS))
		return EINVAL;
	kvr_action_fn action = kvr_action_funcs[msg->kvr_code];
	if (action == nullptr)
		return EOPNOTSUPP;
	*rec = kvr_event{};
	rec->kvr_pri_handle = msg->kvr_pri_handle;
	rec->kvr_sec_handle = msg->kvr_sec_handle;
	rec->kvr_arg1 = int32_t(msg->kvr_arg1);
	rec->kvr_arg2 = int32_t(msg->kvr_arg2);
	rec->kvr_pid = uint32_t(requester);
	return action(msg->hdr.rtm_op, rec);
}

int
rts_kvrmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	const auto *h = mtod<const rts_msghdr *>(m);
	if (h->rtm_version > 87 && h->rtm_msglen < RTS_KVR_MSGLEN)
		return EMSGSIZE;
	if (h->rtm_msglen < h->rtm_fixlen)
		return EMSGSIZE;
	if (h->rtm_version > 87 ? h->rtm_fixlen < RTS_KVR_MSGLEN : h->rtm_fixlen < 24)
		return EINVAL;
	// An older message shorter than the fixed part has nothing to act on.
	if (h->rtm_msglen < RTS_KVR_MSGLEN)
		return EINVAL;
	// The dispatcher's permission test is skipped for this type; the
	// actions reach other processes' replicated sockets, so every request,
	// reading ones too, needs the superuser's socket.
	if (!rtcb_privileged(cb))
		return EPERM;
	rts_kvrm req;
	__builtin_memcpy(&req, h, sizeof req);
	int op = req.hdr.rtm_op;
	rts_request_scope scope(cb, RTS_KVR_TYPE, op, false);
	if (!(op >= RTM_ADD && op <= RTM_GET) && op != RTM_ADD_AND_GET && op != RTM_CHANGE_AND_GET)
		return EOPNOTSUPP;
	kvr_event rec;
	int error = rts_kvr_request(&req, &rec, curproc != nullptr ? curproc->p_pid : 0);
	if (error != 0)
		return error;
	if (op != RTM_GET && op != RTM_ADD_AND_GET && op != RTM_CHANGE_AND_GET)
		return 0;
	uint32_t len = RTS_KVR_MSGLEN + rec.kvr_data_len;
	mbuf *r = rts_getbuf(int(len), m, 1);
	if (r == nullptr)
		return ENOBUFS;
	auto *flat = static_cast<uint8_t *>(malloc(len, M_TEMP, M_NOWAIT));
	if (flat == nullptr) {
		if (r != m)
			m_freem(r);
		return ENOBUFS;
	}
	uint32_t put = rts_kvrmput(op, req.hdr.rtm_seq, req.kvr_code, RTS_KVR_EVENT_REPLY, &rec, 0,
	    flat);
	if (put != len)
		panic("%s: rts_kvrmput() length mismatch \n", "rts_kvrmproc");
	m_copyback(r, 0, int(len), flat);
	free(flat, M_TEMP);
	m_pkthdr(r).len = int32_t(len);
	*reply = r;
	return -1;
}

void
rts_kvrreporter(void *list, int event, kvr_event *rec)
{
	if (!kvr_event_valid(event)) {
		if (rts_log_allowed(&kvr_bad_report_limit))
			kern_log(LOG_ERR, "%s: invalid event %d \n", "rts_kvrreporter", event);
		return;
	}
	if (rts_kvr_event_rtcbl[event] == nullptr)
		return;
	if (rec->kvr_pri_handle == 0 || rec->kvr_sec_handle == 0) {
		if (rts_log_allowed(&kvr_bad_report_limit))
			kern_log(LOG_ERR, "%s: One of Pri=%llx or Sec=%llx handle is NULL, event %d\n",
			    "rts_kvrreporter", (unsigned long long)rec->kvr_pri_handle,
			    (unsigned long long)rec->kvr_sec_handle, event);
		return;
	}
	if ((event == KVR_EV_PRI_UNREPLICATE || event == KVR_EV_SEC_UNREPLICATE) &&
	    !kkcm_clients_initialized)
		return;
	auto *l = static_cast<rts_list *>(list);
	uint32_t len = RTS_KVR_MSGLEN + rec->kvr_data_len;
	if (len < rec->kvr_data_len) {
		rts_bumpseq(l, 0, RTS_KVR_TYPE);
		return;
	}
	mbuf *m = rts_getbuf(int(len), nullptr, M_DONTWAIT);
	auto *flat = m != nullptr ? static_cast<uint8_t *>(malloc(len, M_TEMP, M_NOWAIT)) : nullptr;
	if (flat == nullptr) {
		if (m != nullptr)
			m_freem(m);
		rts_bumpseq(l, 0, RTS_KVR_TYPE);
		return;
	}
	kvr_event conv = *rec;
	if (kvr_event_converts[event] == converts::primary)
		be64_put(&conv.kvr_pri_handle, rec->kvr_pri_handle);
	else if (kvr_event_converts[event] == converts::secondary)
		be64_put(&conv.kvr_sec_handle, rec->kvr_sec_handle);
	uint32_t put = rts_kvrmput(RTM_ADD, 0, RTS_KVR_CODE_EVENT, uint32_t(event), &conv,
	    rec->kvr_status, flat);
	if (put != len)
		panic("%s: rts_kvrmput() length mismatch \n", "rts_kvrreporter");
	m_copyback(m, 0, int(len), flat);
	free(flat, M_TEMP);
	m_pkthdr(m).len = int32_t(len);

	auto takes = [&](const rts_kvr_event_rtcb *n) {
		switch (n->mode) {
		case RTS_KVR_MODE_ALL:
			return true;
		case RTS_KVR_MODE_OWN:
			if (event <= KVR_EV_HANDLE_FREE)
				return false;
			return event == KVR_EV_ACTIVE || event == KVR_EV_CLEANUP ||
			    pid_t(rec->kvr_pid) == n->entry->rl_rtcb->rtcb_pid;
		default:
			return false;	// modes are checked when the selection is set
		}
	};
	int taken = 0;
	for (rts_kvr_event_rtcb *n = rts_kvr_event_rtcbl[event]; n != nullptr; n = n->next)
		taken += takes(n);
	for (rts_kvr_event_rtcb *n = rts_kvr_event_rtcbl[event]; n != nullptr && taken > 0;
	    n = n->next) {
		if (!takes(n))
			continue;
		mbuf *msg = m;
		if (--taken > 0) {
			msg = m_copypacket(m, M_DONTWAIT);
			if (msg != nullptr && msg->len < int(sizeof(rts_msghdr)))
				msg = m_pullup(msg, sizeof(rts_msghdr));
			if (msg == nullptr) {
				n->entry->rl_rtcb->rtcb_seq++;
				continue;
			}
		}
		// A list of one: a copy of the socket's entry.
		rts_listener one = *n->entry;
		rts_list single{};
		single.head.init();
		single.head.insert_tail(&one);
		single.count = 1;
		(void)rts_input(msg, &single, 0, LR_ID_UNSPEC, RTS_FILTER_NONE, nullptr);
		if (msg == m)
			return;
	}
	m_freem(m);
}

int
rts_kvr_event_rtcbl_add(int type, rts_kvr_event_rtcb *node, rts_listener *entry, uint32_t mode)
{
	if (!kvr_event_valid(type)) {
		kern_log(LOG_ERR, "%s: Invalid KVR event type %d \n", "rts_kvr_event_rtcbl_add", type);
		return EINVAL;
	}
	node->entry = entry;
	node->mode = mode;
	node->next = rts_kvr_event_rtcbl[type];
	rts_kvr_event_rtcbl[type] = node;
	return 0;
}

rts_kvr_event_rtcb *
rts_kvr_event_rtcbl_delete(int type, rts_listener *entry)
{
	if (!kvr_event_valid(type)) {
		kern_log(LOG_ERR, "%s: Invalid KVR event type %d \n", "rts_kvr_event_rtcbl_delete",
		    type);
		return nullptr;
	}
	for (rts_kvr_event_rtcb **p = &rts_kvr_event_rtcbl[type]; *p != nullptr; p = &(*p)->next)
		if ((*p)->entry == entry) {
			rts_kvr_event_rtcb *n = *p;
			*p = n->next;
			n->next = nullptr;
			return n;
		}
	return nullptr;
}

int
rts_kvrsetevents(uint64_t subtypes, rts_listener *entry, bool removing)
{
	if (entry->rl_bit != RTS_BIT_KVR)
		panic("%s: called for non RTSOL_KVR async type listener\n", "rts_kvrsetevents");
	uint64_t want = removing ? 0 : subtypes;
	uint32_t events = uint32_t(want);
	uint32_t mode = rts_kvr_mode_of(want);
	// Events past 15 have no list; a mode past "all" has no meaning.
	if ((events >> KVR_EV_COUNT) != 0 || mode > RTS_KVR_MODE_ALL)
		return EINVAL;
	uint32_t had = uint32_t(entry->rl_subtypes);
	rts_kvr_event_rtcb *spare = nullptr;
	for (int ev = 0; ev < KVR_EV_COUNT; ev++) {
		if (!((had >> ev) & 1) || ((events >> ev) & 1))
			continue;
		rts_kvr_event_rtcb *n = rts_kvr_event_rtcbl_delete(ev, entry);
		if (n == nullptr)
			panic("%s: Found no KVR event rtcbl entry for event %d \n", "rts_kvrsetevents",
			    ev);
		n->next = spare;
		spare = n;
	}
	for (int ev = 0; ev < KVR_EV_COUNT; ev++) {
		if ((had >> ev) & 1 || !((events >> ev) & 1))
			continue;
		rts_kvr_event_rtcb *n = spare;
		if (n != nullptr)
			spare = n->next;
		else
			n = static_cast<rts_kvr_event_rtcb *>(
			    malloc(sizeof *n, M_KVR, M_WAITOK | M_ZERO));
		(void)rts_kvr_event_rtcbl_add(ev, n, entry, mode);
	}
	// The events kept take the new mode too: a listener gone from "all"
	// to "own" must stop hearing every process's events.
	for (int ev = 0; ev < KVR_EV_COUNT; ev++) {
		if (!((had >> ev) & 1) || !((events >> ev) & 1))
			continue;
		for (rts_kvr_event_rtcb *n = rts_kvr_event_rtcbl[ev]; n != nullptr; n = n->next)
			if (n->entry == entry)
				n->mode = mode;
	}
	while (spare != nullptr) {
		rts_kvr_event_rtcb *n = spare;
		spare = n->next;
		free(n, M_KVR);
	}
	entry->rl_subtypes = want;
	return 0;
}

namespace {

bool
rts_kvr_listening(int event)
{
	return kvr_event_valid(event) && rts_kvr_event_rtcbl[event] != nullptr;
}

} // namespace

void
rts_kvr_init(void *)
{
	kvr_rts.report = rts_kvrreport;
	kvr_rts.listening = rts_kvr_listening;
}

SYSINIT(rts_kvr_init, SI_SUB_IFSTATE, SI_ORDER_ANY, rts_kvr_init, nullptr);

} // namespace kernel
