// The init/handshake agent.

#include "netkvr/kvr_iha.h"

#include "netkvr/kvr_event.h"
#include "netkvr/kvr_handle.h"
#include "netkvr/kvr_log.h"
#include "netkvr/kvr_stats.h"
#include "sys/callout.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Pairs a primary socket with its secondary twin and takes the pair apart again. The primary sends
// INIT and starts a timer; the secondary checks the message against the peer handle it already
// holds and answers with INIT_ACK. Each side then brings up SDRL, PSRM and PRL in that order,
// where the completion callback of one layer starts the next and the PRL callback starts
// replication. A layer failure, a timeout or an application request ends in kvr_unreplicate, which
// forgets the twin and informs the layers. Progress is kept in the kvsock's kvr_iha_state and
// kvs_peer_handle.
const char *const kvr_init_st_str[8] = {"KVR_IHA_ST_PRI_UNINITIALIZED", "KVR_IHA_ST_PRI_INIT",
    "KVR_IHA_ST_PRI_INIT_ACK", "KVR_IHA_ST_PRI_INITIALIZED", "KVR_IHA_ST_SEC_UNINITIALIZED",
    "KVR_IHA_ST_SEC_INIT", "KVR_IHA_ST_SEC_INITIALIZED", "KVR_IHA_ST_SEC_UNREPLICATED"};

// Handed to callout_reset when an INIT goes out, so a change affects later handshakes and not
// timers already running.
int kvr_iha_timeout_value = 1000;
// Nonzero leaves the primary in state PRI_INIT_ACK: the ack handler returns before any layer is
// started.
int kvr_iha_sdrl_init_dis;

namespace {

bool kvr_iha_started;

// A received message in host byte order. The len here is the total from the message's own header,
// not the length the transport reported.
struct iha_msg_view {
	kvr_handle rcv, snd;
	uint8_t version, error;
	uint32_t len;
};

using iha_handler = int (*)(const iha_msg_view &v, uint8_t subtype);

int kvr_iha_sec_init_msg_func(const iha_msg_view &v, uint8_t subtype);
int kvr_iha_pri_ack_msg_func(const iha_msg_view &v, uint8_t subtype);
int kvr_iha_sec_unrepl_msg_func(const iha_msg_view &v, uint8_t subtype);
int kvr_iha_pri_unrepl_msg_func(const iha_msg_view &v, uint8_t subtype);

struct iha_subtype {
	const char *name;
	uint32_t len;
	iha_handler handler;
};
// Indexed by the subtype byte, so the rows must keep the order of the KVR_IHA_IPC_SUBTYPE values.
// The two unreplicate messages to a secondary share one handler, which tells them apart by
// subtype.
const iha_subtype kvr_iha_ipc_subtypes[KVR_IHA_N_SUBTYPES] = {
    {"KVR_IHA_IPC_SUBTYPE_INIT", KVR_IHA_MSGLEN, kvr_iha_sec_init_msg_func},
    {"KVR_IHA_IPC_SUBTYPE_INIT_ACK", KVR_IHA_ACKLEN, kvr_iha_pri_ack_msg_func},
    {"KVR_IHA_IPC_SUBTYPE_UNREPLICATE_SEC", KVR_IHA_MSGLEN, kvr_iha_sec_unrepl_msg_func},
    {"KVR_IHA_IPC_SUBTYPE_UNREPLICATE_PRI", KVR_IHA_MSGLEN, kvr_iha_pri_unrepl_msg_func},
    {"KVR_IHA_IPC_SUBTYPE_UNREPLICATE_AM_SEC", KVR_IHA_MSGLEN, kvr_iha_sec_unrepl_msg_func},
};

// The periodic callback is what drives delayed freeing in the handle table.
kkcm_client_info kvr_iha_client_info = {kvr_iha_msg_handler, kvr_iha_periodic,
    kvr_iha_cleanup};

uint32_t &
kstat(int word)
{
	return kvr_stats.w[word];
}

unsigned long long
ull(kvr_handle h)
{
	return (unsigned long long)h;
}

// Builds and queues one message: the send's result, or 55 without an mbuf.
int
iha_send(uint8_t subtype, kvr_handle rcv, kvr_handle snd, int error_code, const char *fn)
{
	uint32_t len = subtype == KVR_IHA_IPC_SUBTYPE_INIT_ACK ? KVR_IHA_ACKLEN : KVR_IHA_MSGLEN;
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr) {
		kvr_log(LOG_ERR, "%s: Error: Could not allocated mbuf \n", fn);
		return ENOBUFS;
	}
	// Zeroed first, so that bytes not set below do not carry stack contents to the peer.
	kvr_iha_msg msg = {};
	kkcm_hdr_set(&msg.hdr, KVR_IPC_IHA, subtype, KVR_IHA_VERSION, len);
	be64_put(msg.rcv_handle, rcv);
	be64_put(msg.snd_handle, snd);
	// Read by the INIT_ACK handler alone; senders of the other subtypes pass 0.
	msg.error = uint8_t(error_code);
	__builtin_memcpy(m->data, &msg, len);
	m->len = int(len);
	m_pkthdr(m).len = int(len);
	// The mbuf is not touched after this call, not even to free it when the send fails.
	return kvr_ipc_msg_send(m, KVR_IPC_IHA, subtype, len, 0);
}

// Puts the reporting socket's own handle in kvr_pri_handle and its twin's in kvr_sec_handle, on a
// secondary as well. A caller about to clear kvs_peer_handle must report first, or the event loses
// the twin.
void
iha_event(int event, kvsock *k, int error)
{
	kvr_event e = kvr_event_blank();
	e.kvr_pri_handle = k->kvs_entry.handle;
	e.kvr_sec_handle = k->kvs_peer_handle;
	e.kvr_arg1 = kvsock_type(k);
	e.kvr_arg2 = kvsock_family(k);
	e.kvr_pid = k->kvs_app_value;
	e.kvr_sock_id = k->kvs_id;
	e.kvr_status = uint32_t(error);
	kvr_report(event, &e);
}

// Looks the receiver's handle up for a handler: 0 and the record, or the
// lookup's error, logged (quietly for a delayed-free handle).
int
iha_lookup(kvr_handle h, kvsock **k, const char *fn, const char *which)
{
	int error = kvr_sys_handle_lookup(&h, k);
	if (error == EIDRM)
		kvr_log(LOG_DEBUG, "%s: Invalid %s handle in msg 0x%llx, error=%d, delayed free \n", fn,
		    which, ull(h), error);
	else if (error != 0 && kvr_log_refusal_allowed())
		kvr_log(LOG_ERR, "%s: Error: Invalid %s handle in msg 0x%llx, error=%d \n", fn, which,
		    ull(h), error);
	return error;
}

// Checks the length and version that the message states about itself; kvr_iha_msg_handler has
// compared the transport's length before. The INIT handler does without this function, because it
// answers such errors with an ack code.
bool
iha_checks(const iha_msg_view &v, uint8_t subtype, const char *fn)
{
	const iha_subtype &t = kvr_iha_ipc_subtypes[subtype];
	if (v.len != t.len) {
		kstat(KVRSTAT_IHA_BAD_LEN)++;
		if (kvr_log_refusal_allowed())
			kvr_log(LOG_ERR, "%s: Error: Expected len %zu, got %u, for %s msg\n", fn,
			    size_t(t.len), v.len, t.name);
		return false;
	}
	if (v.version != KVR_IHA_VERSION) {
		kstat(KVRSTAT_IHA_BAD_VERSION)++;
		if (kvr_log_refusal_allowed())
			kvr_log(LOG_ERR, "%s: Error: Expected version %d, got %d, for %s msg\n", fn,
			    KVR_IHA_VERSION, v.version, t.name);
		return false;
	}
	return true;
}

// Starts a layer's per-socket start; a layer not installed is done at once.
int
layer_start(const kvr_layer_ops *ops, int (*kvr_layer_ops::*fn)(kvsock *), kvsock *k,
    void (*done)(kvsock *))
{
	// With a layer absent, done runs inside this call and may go through the whole chain: with no
	// layers at all, a socket gets from the first start to the initialized state before
	// layer_start returns. The result is then 0 even if a later step has unreplicated the socket,
	// so it says nothing about the socket's state.
	if (ops == nullptr || ops->*fn == nullptr) {
		if (done != nullptr)
			done(k);
		return 0;
	}
	// The callback is not passed on. With the layer present, the chain goes on when the matching
	// kvr_iha_*_initialized function is called.
	return (ops->*fn)(k);
}

void
wake_socket(kvsock *k)
{
	socket *so = k->kvs_so;
	if (so == nullptr)
		return;
	// The _locked wakeups are entered with the buffer's lock held and release it themselves, so
	// there is no unlock here.
	SOCKBUF_LOCK(&so->so_rcv);
	sorwakeup_locked(so);
	SOCKBUF_LOCK(&so->so_snd);
	sowwakeup_locked(so);
}

int
kvr_iha_sec_init_msg_func(const iha_msg_view &v, uint8_t)
{
	const char *fn = "kvr_iha_sec_init_msg_func";
	// Stays null when the message is refused before or by the lookup. After the checks, k is used
	// just where code is KVR_IHA_ACK_OK.
	kvsock *k = nullptr;
	int code = KVR_IHA_ACK_OK;
	if (v.len != KVR_IHA_MSGLEN)
		code = KVR_IHA_ACK_BAD_LEN;
	else if (v.version != KVR_IHA_VERSION)
		code = KVR_IHA_ACK_BAD_VERSION;
	else if (iha_lookup(v.rcv, &k, fn, "secondary") != 0)
		code = KVR_IHA_ACK_BAD_RCV_HANDLE;
	else if (v.snd == kvr_handle_unknown_glob)
		code = KVR_IHA_ACK_UNKNOWN_SND_HANDLE;
	else if (!kvs_is_secondary(k))
		code = KVR_IHA_ACK_NOT_SEC;
	else if (k->kvs_sv.kvr_iha_state != KVR_IHA_ST_SEC_UNINITIALIZED) {
		// A repeated INIT lands here, since the first one has moved the state on from
		// SEC_UNINITIALIZED.
		code = KVR_IHA_ACK_BAD_STATE;
		kvr_log(LOG_ERR, "%s: Error: Expected socket state %s, found %s, handle:0x%llx \n", fn,
		    kvr_init_st_str[KVR_IHA_ST_SEC_UNINITIALIZED],
		    kvr_init_st_str[k->kvs_sv.kvr_iha_state & 7], ull(v.rcv));
	} else {
		// The primary's handle must be stored in the secondary before an INIT for it can arrive.
		if (k->kvs_peer_handle == kvr_handle_unknown_glob)
			panic("%s: secondary 0x%llx without the primary's handle\n", fn, ull(v.rcv));
		if (v.snd != k->kvs_peer_handle)
			code = KVR_IHA_ACK_HANDLE_MISMATCH;
	}
	// A refusal changes nothing, even when its answer cannot be sent: a
	// stray INIT must not end a twin that is already pairing.
	if (code == KVR_IHA_ACK_OK)
		kvr_log(LOG_INFO, "%s: Received KVR_IHA_IPC_SUBTYPE_INIT message for pri handle 0x%llx sec handle 0x%llx\n",
		    fn, ull(v.snd), ull(v.rcv));
	// The handles change places, as the sender of the INIT is the receiver of the ack. Refusals
	// are answered too, so that the primary need not wait for its timer.
	int error = iha_send(KVR_IHA_IPC_SUBTYPE_INIT_ACK, v.snd, v.rcv, code, fn);
	if (error == ENOBUFS) {
		// Without an ack the primary will not go on, so a secondary that had accepted gives up as
		// well. With 42, as with 43 below, kvr_unreplicate also tries to tell the primary.
		if (code == KVR_IHA_ACK_OK)
			(void)kvr_unreplicate(k, 42, "Could not allocate init ack\n");
		return ENOBUFS;
	}
	if (error != 0) {
		kvr_log(LOG_ERR, "%s: Error: Error sending init ack msg to primary: %d\n", fn, error);
		if (code == KVR_IHA_ACK_OK)
			(void)kvr_unreplicate(k, 43, "Error sending init ack\n");
		return error;
	}
	// The counters for sent messages lie in subtype order from KVRSTAT_IHA_SENT on, so the subtype
	// is the offset.
	kstat(int(KVRSTAT_IHA_SENT) + KVR_IHA_IPC_SUBTYPE_INIT_ACK)++;
	if (code != KVR_IHA_ACK_OK)
		return 0;
	// Must come before layer_start: with the layers absent, the callbacks set SEC_INITIALIZED
	// inside that call, and an assignment after it would turn the state back.
	k->kvs_sv.kvr_iha_state = KVR_IHA_ST_SEC_INIT;
	error = layer_start(kvr_sdrl_ops, &kvr_layer_ops::sec_initialize, k,
	    kvr_iha_sdrl_sec_initialized);
	if (error != 0) {
		kvr_log(LOG_ERR, "%s: Error: kvr_sdrl_sec_initialize failed: %d\n", fn, error);
		(void)kvr_unreplicate(k, 66, "kvr_iha_sec_init_msg_func failed\n");
	}
	// A layer failure has been dealt with by unreplicating, so the message itself counts as
	// handled.
	return 0;
}

int
kvr_iha_pri_ack_msg_func(const iha_msg_view &v, uint8_t subtype)
{
	const char *fn = "kvr_iha_pri_ack_msg_func";
	if (!iha_checks(v, subtype, fn))
		return EINVAL;
	kvsock *k;
	if (iha_lookup(v.rcv, &k, fn, "primary") != 0) {
		kstat(KVRSTAT_IHA_BAD_RCV_HANDLE)++;
		return EINVAL;
	}
	if (v.snd == kvr_handle_unknown_glob) {
		kstat(KVRSTAT_IHA_UNKNOWN_SEC)++;
		kvr_log(LOG_ERR, "%s: Error: Unknown secondary handle in msg 0x%llx\n", fn, ull(v.rcv));
		return EINVAL;
	}
	if (!kvs_is_primary(k)) {
		kstat(KVRSTAT_IHA_NOT_PRI)++;
		kvr_log(LOG_ERR, "%s: Error: Socket is not primary ! handle:0x%llx", fn, ull(v.rcv));
		return EINVAL;
	}
	// Turns away a duplicate ack, and one that comes after the timeout has put the state back to
	// PRI_UNINITIALIZED.
	if (k->kvs_sv.kvr_iha_state != KVR_IHA_ST_PRI_INIT) {
		kstat(KVRSTAT_IHA_BAD_STATE)++;
		return EINVAL;
	}
	// A primary that gave up one pairing and began another can still get the first secondary's ack
	// in state PRI_INIT; the handle tells the two apart.
	if (v.snd != k->kvs_peer_handle) {
		kstat(KVRSTAT_IHA_MISMATCH)++;
		kvr_log(LOG_ERR,
		    "%s: Error: Socket (handle 0x%llx), incoming sec_handle 0x%llx does not match socket's ORE handle 0x%llx\n",
		    fn, ull(v.rcv), ull(v.snd), ull(k->kvs_peer_handle));
		return EINVAL;
	}
	// Reason 2 is neither 0 nor 3, so kvr_unreplicate sends UNREPLICATE_AM_SEC to the secondary.
	// It also stops the init timer, which is still armed on this path.
	if (v.error != KVR_IHA_ACK_OK) {
		kvr_log(LOG_ERR, "%s: Error: For kvsock (handle 0x%llx) got INIT ACK with error ack %d\n",
		    fn, ull(v.rcv), v.error);
		(void)kvr_unreplicate(k, 2, "got error ack for init msg\n");
		return 0;
	}
	// The state moves first, so a timeout that callout_stop comes too late for finds something
	// other than PRI_INIT and returns.
	k->kvs_sv.kvr_iha_state = KVR_IHA_ST_PRI_INIT_ACK;
	(void)callout_stop(&k->kvs_init_timer);
	kvr_log(LOG_INFO, "%s: got valid KVR_IHA_IPC_SUBTYPE_INIT_ACK mesg for pri handle 0x%llx sec handle 0x%llx\n",
	    fn, ull(v.rcv), ull(v.snd));
	if (kvr_iha_sdrl_init_dis)
		return 0;
	int error = layer_start(kvr_sdrl_ops, &kvr_layer_ops::pri_initialize, k,
	    kvr_iha_sdrl_pri_initialized);
	if (error != 0) {
		kvr_log(LOG_ERR, "%s: Error: kvr_sdrl_pri_initialize failed: %d\n", fn, error);
		(void)kvr_unreplicate(k, EINVAL, "kvr_sdrl_pri_initialize failed\n");
	}
	return 0;
}

// The receive side of both unreplicate messages.
int
iha_unrepl_common(const iha_msg_view &v, uint8_t subtype, bool primary, kvsock **out)
{
	// The result is 0 with *out null when there is nothing left to do, so callers must test both.
	const char *fn = primary ? "kvr_iha_pri_unrepl_msg_func" : "kvr_iha_sec_unrepl_msg_func";
	*out = nullptr;
	if (!iha_checks(v, subtype, fn))
		return EINVAL;
	kvsock *k;
	if (iha_lookup(v.rcv, &k, fn, primary ? "primary" : "secondary") != 0)
		return EINVAL;
	if (v.snd == kvr_handle_unknown_glob) {
		kvr_log(LOG_ERR, "%s: Error: Unknown primary handle in msg 0x%llx\n", fn, ull(v.rcv));
		return EINVAL;
	}
	if (primary ? !kvs_is_primary(k) : !kvs_is_secondary(k))
		return EINVAL;
	uint8_t done = primary ? KVR_IHA_ST_PRI_UNINITIALIZED : KVR_IHA_ST_SEC_UNREPLICATED;
	// Both sides may unreplicate at about the same time, and their messages then cross. The twin's
	// handle is already cleared in that case, so this test has to come before the comparison with
	// kvs_peer_handle.
	if (k->kvs_sv.kvr_iha_state == done) {
		if (k->kvs_peer_handle != kvr_handle_unknown_glob)
			panic("%s: unreplicated socket 0x%llx still knows its twin\n", fn, ull(v.rcv));
		kvr_log(LOG_DEBUG, primary ? "%s: Primary socket already in uninitialized state 0x%llx\n" :
		    "%s: Secondary socket already in unreplicated state 0x%llx\n", fn, ull(v.rcv));
		return 0;
	}
	if (v.snd != k->kvs_peer_handle)
		return EINVAL;
	*out = k;
	return 0;
}

int
kvr_iha_pri_unrepl_msg_func(const iha_msg_view &v, uint8_t subtype)
{
	kvsock *k;
	int error = iha_unrepl_common(v, subtype, true, &k);
	if (error != 0 || k == nullptr)
		return error;
	// Reason 3 keeps kvr_unreplicate from sending a message back to the secondary that has just
	// sent this one.
	kvr_log(LOG_INFO, "%s: Received KVR_IHA_IPC_SUBTYPE_UNREPLICATE_PRI message for pri handle 0x%llx sec handle 0x%llx\n",
	    "kvr_iha_pri_unrepl_msg_func", ull(v.rcv), ull(v.snd));
	(void)kvr_unreplicate(k, 3, "Received unreplicate msg from secondary\n");
	return 0;
}

int
kvr_iha_sec_unrepl_msg_func(const iha_msg_view &v, uint8_t subtype)
{
	kvsock *k;
	int error = iha_unrepl_common(v, subtype, false, &k);
	if (error != 0 || k == nullptr)
		return error;
	kvr_log(LOG_INFO, "%s: Received %s message for pri handle 0x%llx sec handle 0x%llx\n",
	    "kvr_iha_sec_unrepl_msg_func", kvr_iha_ipc_subtypes[subtype].name, ull(v.snd),
	    ull(v.rcv));
	// UNREPLICATE_SEC ends this side too, with 44 to suppress an answer. UNREPLICATE_AM_SEC leaves
	// the state as it is and notes that the primary is gone, so that a later unreplication here
	// sends it nothing.
	if (subtype == KVR_IHA_IPC_SUBTYPE_UNREPLICATE_SEC)
		(void)kvr_unreplicate(k, 44, "Received unreplicate msg from primary\n");
	else
		k->kvs_sv.kvr_flags |= KVS_PEER_UNREPLICATED;
	return 0;
}

// The layer's own result, error, goes to the log, while unrepl_error is the fixed code of the
// failed step and goes to kvr_unreplicate. The format must take a string, an unsigned long long
// handle and an int, in that order.
void
layer_failed(kvsock *k, const char *fmt, int error, int unrepl_error, const char *text)
{
	kvr_log(LOG_ERR, fmt, "kvr_iha", (unsigned long long)k->kvs_entry.handle, error);
	(void)kvr_unreplicate(k, unrepl_error, text);
}

} // namespace

int
kvr_iha_init()
{
	kvr_log(LOG_INFO, "%s: KVR IHA initialization invoked\n", "kvr_iha_init");
	if (kvr_iha_started)
		panic("%s: called twice !!\n", "kvr_iha_init");
	// The table must exist before registration, because the message handlers look handles up in
	// it. If registration fails the table is given back.
	if (kvr_sys_handle_init() != 0)
		return 1;
	if (kvr_kkcm_client_register(KKCM_CLIENT_IHA, &kvr_iha_client_info) != 0) {
		(void)kvr_sys_handle_uninit();
		return 1;
	}
	kvr_iha_started = true;
	kvr_log(LOG_INFO, "%s: KVR IHA initialization completed successfully\n", "kvr_iha_init");
	return 0;
}

void
kvr_iha_periodic()
{
	kvr_sys_handle_periodic();
}

void
kvr_iha_cleanup(int reason)
{
	if (!kvr_iha_started) {
		kvr_log(LOG_INFO, "%s: called without an earlier init, reason %d\n", "kvr_iha_cleanup",
		    reason);
		return;
	}
	(void)kvr_sys_handle_uninit();
	// A table with live handles outlasts this function and goes with the last of them. A
	// kvr_iha_init before that takes it over again.
	kvr_kkcm_client_unregister(KKCM_CLIENT_IHA);
	kvr_iha_started = false;
	kvr_log(LOG_INFO, "%s: KVR IHA uninitialization completed successfully\n", "kvr_iha_cleanup");
}

// Takes over the mbuf: it is gone on each return, whether or not a handler ran. The handler's
// result is passed up, and a message refused here yields EINVAL.
int
kvr_iha_msg_handler(mbuf *m, uint8_t type, uint8_t subtype, uint32_t len)
{
	const char *fn = "kvr_iha_msg_handler";
	if (type != KVR_IPC_IHA)
		panic("%s: KKCM invoked IHA handler for non-IHA message type %d\n", fn, type);
	int error = EINVAL;
	// The subtype serves as an index into the counters and the table below, so its bound is tested
	// first.
	if (subtype >= KVR_IHA_N_SUBTYPES) {
		kstat(KVRSTAT_IHA_BAD_SUBTYPE)++;
		if (kvr_log_refusal_allowed())
			kvr_log(LOG_ERR, "%s: Error: Received IHA message with invalid subtype %d\n", fn,
			    subtype);
	} else {
		kstat(int(KVRSTAT_IHA_RECEIVED) + subtype)++;
		const iha_subtype &t = kvr_iha_ipc_subtypes[subtype];
		if (len != t.len) {
			kstat(KVRSTAT_IHA_BAD_LEN)++;
			if (kvr_log_refusal_allowed())
				kvr_log(LOG_ERR, "%s: Error: Expected len %zu, got %u, for %s msg\n", fn,
				    size_t(t.len), len, t.name);
		} else if (m_pkthdr(m).len < int(len) || (m->len < int(len) &&
		    (m = m_pullup(m, int(len))) == nullptr)) {
			// Reached when the packet holds fewer than len bytes or they could not be made
			// contiguous. A failing m_pullup frees the chain and returns null, which is why m is
			// tested before the m_freem below.
			kstat(KVRSTAT_IHA_PULLUP)++;
		} else {
			// Copied into a local, so that alignment in the mbuf does not matter and any bytes
			// past len read as zero.
			kvr_iha_msg msg = {};
			__builtin_memcpy(&msg, m->data, len);
			iha_msg_view v;
			v.rcv = be64_get(msg.rcv_handle);
			v.snd = be64_get(msg.snd_handle);
			v.version = msg.hdr.version;
			v.error = msg.error;
			v.len = kkcm_hdr_total(&msg.hdr);
			error = t.handler(v, subtype);
		}
	}
	if (m != nullptr)
		m_freem(m);
	return error;
}

// Opens the handshake from the primary's side. The socket must be in PRI_UNINITIALIZED, where its
// peer handle is unknown; while an earlier pairing lasts the result is EBUSY.
int
kvr_iha_pri_sock_init(kvsock *k, const kvr_handle *sec)
{
	const char *fn = "kvr_iha_pri_sock_init";
	if (k == nullptr || sec == nullptr)
		panic("%s: null argument\n", fn);
	if (!kvs_is_primary(k)) {
		kvr_log(LOG_ERR, "%s: Error: Socket is not primary, handle 0x%llx\n", fn,
		    ull(k->kvs_entry.handle));
		return EOPNOTSUPP;
	}
	if (k->kvs_sv.kvr_iha_state != KVR_IHA_ST_PRI_UNINITIALIZED) {
		kvr_log(LOG_INFO, "%s: ERR: invoked for socket in uninitialized state, pri handle 0x%llx sec handle 0x%llx \n",
		    fn, ull(k->kvs_entry.handle), ull(*sec));
		return EBUSY;
	}
	if (k->kvs_peer_handle != kvr_handle_unknown_glob)
		panic("%s: primary 0x%llx already has a twin\n", fn, ull(k->kvs_entry.handle));
	// Sent before anything is recorded: on failure the socket is still unpaired, and the call can
	// be repeated.
	int error = iha_send(KVR_IHA_IPC_SUBTYPE_INIT, *sec, k->kvs_entry.handle, 0, fn);
	if (error != 0) {
		if (error != ENOBUFS)
			kvr_log(LOG_ERR, "%s: Error: sending init msg: %d\n", fn, error);
		return error;
	}
	k->kvs_peer_handle = *sec;
	k->kvs_sv.kvr_iha_state = KVR_IHA_ST_PRI_INIT;
	(void)callout_reset(&k->kvs_init_timer, kvr_iha_timeout_value, kvr_iha_pri_initm_timeout, k);
	kstat(int(KVRSTAT_IHA_SENT) + KVR_IHA_IPC_SUBTYPE_INIT)++;
	kvr_log(LOG_INFO, "%s: Sent KVR_IHA_IPC_SUBTYPE_INIT message for pri handle 0x%llx sec handle 0x%llx \n",
	    fn, ull(k->kvs_entry.handle), ull(*sec));
	return 0;
}

int
kvr_iha_pri_sock_uninit(kvsock *k)
{
	if (!kvs_is_primary(k))
		return EOPNOTSUPP;
	// Any other state counts as paired, so a handshake still waiting for its ack is broken off
	// here as well.
	if (k->kvs_sv.kvr_iha_state != KVR_IHA_ST_PRI_UNINITIALIZED)
		(void)kvr_unreplicate(k, 0, "Application asked for unreplication\n");
	return 0;
}

void
kvr_iha_pri_initm_timeout(void *arg)
{
	auto *k = static_cast<kvsock *>(arg);
	const char *fn = "kvr_iha_pri_initm_timeout";
	// kvr_unreplicate stops this timer, but a run already under way can still get here.
	if (k->kvs_sv.kvr_iha_state == KVR_IHA_ST_PRI_UNINITIALIZED) {
		kvr_log(LOG_INFO, "%s: Socket has already been unreplicated\n", fn);
		return;
	}
	if (k->kvs_sv.kvr_iha_state != KVR_IHA_ST_PRI_INIT) {
		// The acknowledgement stopped the timer; a late run has nothing to do.
		return;
	}
	if (!kvs_is_primary(k))
		panic("%s: Expected init state %s, found %s\n", fn,
		    kvr_init_st_str[KVR_IHA_ST_PRI_INIT], kvr_init_st_str[k->kvs_sv.kvr_iha_state & 7]);
	kstat(KVRSTAT_IHA_TIMEOUTS)++;
	kvr_log(LOG_INFO, "%s: Timeout waiting for KVR_IHA_IPC_SUBTYPE_INIT_ACK message from secondary for pri handle 0x%llx sec handle 0x%llx\n",
	    fn, ull(k->kvs_entry.handle), ull(k->kvs_peer_handle));
	kvr_log(LOG_INFO, "%s: Timeout waiting for IHA_INIT_ACK, primary handle 0x%llx\n", fn,
	    ull(k->kvs_entry.handle));
	(void)kvr_unreplicate(k, 1, "Timeout waiting for init ack message\n");
}

// Second step on the primary, run by layer_start itself when SDRL is absent. A failure is passed
// to kvr_unreplicate as a code that depends on the layer: EINVAL for SDRL, 15 for PSRM and 4 for
// PRL. None of these is 3, so the secondary gets a message.
void
kvr_iha_sdrl_pri_initialized(kvsock *k)
{
	if (!kvs_is_primary(k))
		panic("%s: not a primary\n", "kvr_iha_sdrl_pri_initialized");
	kvr_log(LOG_INFO, "%s: SDRL finished initialization: pri handle 0x%llx\n",
	    "kvr_iha_sdrl_pri_initialized", ull(k->kvs_entry.handle));
	if (int e = layer_start(kvr_psrm_ops, &kvr_layer_ops::pri_initialize, k,
	    kvr_iha_psrm_pri_initialized); e != 0)
		layer_failed(k, "%s: Error: kvr_psrm_pri_initialize() failed on handle 0x%llx, error=%d\n",
		    e, 15, "kvr_iha_sdrl_pri_initialized failed\n");
}

void
kvr_iha_psrm_pri_initialized(kvsock *k)
{
	if (!kvs_is_primary(k))
		panic("%s: not a primary\n", "kvr_iha_psrm_pri_initialized");
	kvr_log(LOG_INFO, "%s: PSRM finished initialization: pri handle 0x%llx\n",
	    "kvr_iha_psrm_pri_initialized", ull(k->kvs_entry.handle));
	if (int e = layer_start(kvr_prl_ops, &kvr_layer_ops::pri_initialize, k,
	    kvr_iha_prl_pri_initialized); e != 0)
		layer_failed(k, "%s: Error: kvr_prl_pri_initialize() failed on handle 0x%llx, error=%d\n",
		    e, 4, "kvr_iha_psrm_pri_initialized failed\n");
}

void
kvr_iha_prl_pri_initialized(kvsock *k)
{
	if (!kvs_is_primary(k))
		panic("%s: not a primary\n", "kvr_iha_prl_pri_initialized");
	kvr_log(LOG_INFO, "%s: PRL finished initialization: pri handle 0x%llx\n",
	    "kvr_iha_prl_pri_initialized", ull(k->kvs_entry.handle));
	const char *text = "kvr_iha_prl_pri_initialized failed\n";
	// Replication starts in the order in which the layers were initialized. These calls simply
	// follow one another, so there is no callback to pass, and an absent layer counts as started.
	if (int e = layer_start(kvr_sdrl_ops, &kvr_layer_ops::pri_replication_start, k, nullptr)) {
		layer_failed(k, "%s: Error: kvr_sdrl_pri_replication_start() failed on handle 0x%llx, error=%d\n",
		    e, EINVAL, text);
		return;
	}
	if (int e = layer_start(kvr_psrm_ops, &kvr_layer_ops::pri_replication_start, k, nullptr)) {
		layer_failed(k, "%s: Error: kvr_psrm_pri_replication_start() failed on handle 0x%llx, error=%d\n",
		    e, 15, text);
		return;
	}
	if (int e = layer_start(kvr_prl_ops, &kvr_layer_ops::pri_replication_start, k, nullptr)) {
		layer_failed(k, "%s: Error: kvr_prl_pri_replication_start() failed on handle 0x%llx, error=%d\n",
		    e, 4, text);
		return;
	}
	// Set before the wakeup, so that threads woken by it find the new state.
	k->kvs_sv.kvr_iha_state = KVR_IHA_ST_PRI_INITIALIZED;
	wake_socket(k);
	iha_event(KVR_EV_PRI_INIT_DONE, k, 0);
}

// The secondary's chain mirrors the primary's, but it begins as soon as the INIT_ACK has been sent
// and does not wait for the primary's layers.
void
kvr_iha_sdrl_sec_initialized(kvsock *k)
{
	if (!kvs_is_secondary(k))
		panic("%s: not a secondary\n", "kvr_iha_sdrl_sec_initialized");
	kvr_log(LOG_INFO, "%s: SDRL finished initialization: sec handle 0x%llx\n",
	    "kvr_iha_sdrl_sec_initialized", ull(k->kvs_entry.handle));
	// On the secondary the codes are 66 for SDRL, ENOBUFS for PSRM and EOPNOTSUPP for PRL. None of
	// these is 44, so the primary is told unless it has already left the pair.
	if (int e = layer_start(kvr_psrm_ops, &kvr_layer_ops::sec_initialize, k,
	    kvr_iha_psrm_sec_initialized); e != 0)
		layer_failed(k, "%s: Error: kvr_psrm_sec_initialize() failed on handle 0x%llx, error=%d\n",
		    e, ENOBUFS, "kvr_iha_sdrl_sec_initialized failed\n");
}

void
kvr_iha_psrm_sec_initialized(kvsock *k)
{
	if (!kvs_is_secondary(k))
		panic("%s: not a secondary\n", "kvr_iha_psrm_sec_initialized");
	kvr_log(LOG_INFO, "%s: PSRM finished initialization: sec handle 0x%llx\n",
	    "kvr_iha_psrm_sec_initialized", ull(k->kvs_entry.handle));
	if (int e = layer_start(kvr_prl_ops, &kvr_layer_ops::sec_initialize, k,
	    kvr_iha_prl_sec_initialized); e != 0)
		layer_failed(k, "%s: Error: kvr_prl_sec_initialize() failed on handle 0x%llx, error=%d\n",
		    e, EOPNOTSUPP, "kvr_iha_psrm_sec_initialized failed\n");
}

void
kvr_iha_prl_sec_initialized(kvsock *k)
{
	if (!kvs_is_secondary(k))
		panic("%s: not a secondary\n", "kvr_iha_prl_sec_initialized");
	kvr_log(LOG_INFO, "%s: PRL finished initialization: sec handle 0x%llx\n",
	    "kvr_iha_prl_sec_initialized", ull(k->kvs_entry.handle));
	const char *text = "kvr_iha_prl_sec_initialized failed\n";
	// The return after each failure matters: layer_failed has left the state at SEC_UNREPLICATED,
	// and running on would overwrite it with SEC_INITIALIZED.
	if (int e = layer_start(kvr_sdrl_ops, &kvr_layer_ops::sec_replication_start, k, nullptr)) {
		layer_failed(k, "%s: Error: kvr_sdrl_sec_replication_start() failed on handle 0x%llx, error=%d\n",
		    e, 66, text);
		return;
	}
	if (int e = layer_start(kvr_psrm_ops, &kvr_layer_ops::sec_replication_start, k, nullptr)) {
		layer_failed(k, "%s: Error: kvr_psrm_sec_replication_start() failed on handle 0x%llx, error=%d\n",
		    e, ENOBUFS, text);
		return;
	}
	if (int e = layer_start(kvr_prl_ops, &kvr_layer_ops::sec_replication_start, k, nullptr)) {
		layer_failed(k, "%s: Error: kvr_prl_sec_replication_start() failed on handle 0x%llx, error=%d\n",
		    e, EOPNOTSUPP, text);
		return;
	}
	k->kvs_sv.kvr_iha_state = KVR_IHA_ST_SEC_INITIALIZED;
	wake_socket(k);
	iha_event(KVR_EV_SEC_INIT_DONE, k, 0);
}

// Takes a socket out of its pair. Besides being logged and reported, error steers the messages: 3
// on a primary and 44 on a secondary mean that the twin asked for this and needs no word back.
// Returns 0 once the work is done, even if a layer reported an error, and -1 when there was
// nothing to undo.
int
kvr_unreplicate(kvsock *k, int error, const char *text)
{
	const char *fn = "kvr_unreplicate";
	bool pri = kvs_is_primary(k), sec = kvs_is_secondary(k);
	if (!pri && !sec)
		panic("%s: socket 0x%llx is neither primary nor secondary\n", fn,
		    ull(k->kvs_entry.handle));
	// A repeated call ends here. In these two states the twin's handle must be unknown, which the
	// handlers for unreplicate messages rely on too.
	if ((pri && k->kvs_sv.kvr_iha_state == KVR_IHA_ST_PRI_UNINITIALIZED) ||
	    (sec && k->kvs_sv.kvr_iha_state == KVR_IHA_ST_SEC_UNREPLICATED)) {
		if (k->kvs_peer_handle != kvr_handle_unknown_glob)
			panic("%s: Error: ORE Handle is not \"unknown\" for kvsock with handle 0x%llx \n",
			    fn, ull(k->kvs_entry.handle));
		return -1;
	}
	kstat(KVRSTAT_IHA_UNREPLICATED)++;
	kvr_log(error != 0 ? LOG_INFO : LOG_DEBUG, "%s unreplicating handle 0x%llx, due to error %d, msg %s\n",
	    fn, ull(k->kvs_entry.handle), error, text);
	// The message has to go out before the peer handle is cleared, since that handle is its
	// address. The result is ignored: this side unreplicates even if the twin cannot be told.
	if (k->kvs_peer_handle != kvr_handle_unknown_glob) {
		if (pri && error != 3)
			(void)kvr_iha_pri_send_unrepl_msg(k, error);
		else if (sec && error != 44)
			(void)kvr_iha_sec_send_unrepl_msg(k);
	}
	// Also ahead of the clearing, because iha_event reads kvs_peer_handle.
	iha_event(pri ? KVR_EV_PRI_UNREPLICATE : KVR_EV_SEC_UNREPLICATE, k, error);
	// IHA's own part, then the layers'.
	if (pri) {
		(void)callout_stop(&k->kvs_init_timer);
		k->kvs_peer_handle = kvr_handle_unknown_glob;
		// This is the state kvr_iha_pri_sock_init starts from, so a primary can be paired anew. A
		// secondary ends in SEC_UNREPLICATED instead, which the INIT handler refuses.
		k->kvs_sv.kvr_iha_state = KVR_IHA_ST_PRI_UNINITIALIZED;
	} else {
		if (k->kvs_peer_handle == kvr_handle_unknown_glob)
			panic("%s: secondary 0x%llx never knew its primary\n", fn,
			    ull(k->kvs_entry.handle));
		k->kvs_peer_handle = kvr_handle_unknown_glob;
		k->kvs_sv.kvr_iha_state = KVR_IHA_ST_SEC_UNREPLICATED;
	}
	struct {
		const kvr_layer_ops *ops;
		const char *name;
	} layers[] = {{kvr_sdrl_ops, "sdrl"}, {kvr_psrm_ops, "psrm"}, {kvr_prl_ops, "prl"}};
	// The state is final by now, so a layer that calls kvr_unreplicate from here gets -1 and
	// starts no second round. An error in one layer is logged and the others still get their call.
	for (auto &l : layers)
		if (l.ops != nullptr && l.ops->unreplicate != nullptr)
			if (int e = l.ops->unreplicate(k, error); e != 0)
				kvr_log(LOG_ERR, "%s: Error: kvr_%s_unreplicate failed: %d\n", fn, l.name, e);
	return 0;
}

int
kvr_iha_pri_send_unrepl_msg(kvsock *k, int failed)
{
	const char *fn = "kvr_iha_pri_send_unrepl_msg";
	if (!kvs_is_primary(k) || k->kvs_peer_handle == kvr_handle_unknown_glob)
		return EOPNOTSUPP;
	// A timeout (1) sends UNREPLICATE_AM_SEC, which the secondary notes while keeping its state.
	// An application's request (0) sends UNREPLICATE_SEC, which unreplicates the secondary too.
	uint8_t subtype = failed != 0 ? KVR_IHA_IPC_SUBTYPE_UNREPLICATE_AM_SEC :
	    KVR_IHA_IPC_SUBTYPE_UNREPLICATE_SEC;
	int error = iha_send(subtype, k->kvs_peer_handle, k->kvs_entry.handle, 0, fn);
	// ENOBUFS is passed up; other send errors are logged and turned into 0, without raising the
	// sent counter.
	if (error == ENOBUFS)
		return ENOBUFS;
	if (error != 0) {
		kvr_log(LOG_ERR, "%s: Error: Error sending unreplicate msg to secondary: %d\n", fn, error);
		return 0;
	}
	kstat(int(KVRSTAT_IHA_SENT) + subtype)++;
	kvr_log(LOG_INFO, "%s: Sent %s message for pri handle 0x%llx sec handle 0x%llx \n", fn,
	    kvr_iha_ipc_subtypes[subtype].name, ull(k->kvs_entry.handle), ull(k->kvs_peer_handle));
	return 0;
}

int
kvr_iha_sec_send_unrepl_msg(kvsock *k)
{
	const char *fn = "kvr_iha_sec_send_unrepl_msg";
	if (!kvs_is_secondary(k))
		return EOPNOTSUPP;
	// Set on receipt of UNREPLICATE_AM_SEC: the primary has already left the pair, so it needs no
	// message.
	if (k->kvs_sv.kvr_flags & KVS_PEER_UNREPLICATED) {
		kvr_log(LOG_DEBUG, "%s: Other RE sock already unreplicated, handle 0x%llx\n", fn,
		    ull(k->kvs_entry.handle));
		return 0;
	}
	if (k->kvs_peer_handle == kvr_handle_unknown_glob)
		panic("%s: secondary 0x%llx never knew its primary\n", fn, ull(k->kvs_entry.handle));
	// The receiver's handle comes first, then this socket's own, which the primary compares with
	// its kvs_peer_handle before it acts.
	int error = iha_send(KVR_IHA_IPC_SUBTYPE_UNREPLICATE_PRI, k->kvs_peer_handle,
	    k->kvs_entry.handle, 0, fn);
	if (error == ENOBUFS)
		return ENOBUFS;
	if (error != 0) {
		kvr_log(LOG_ERR, "%s: Error: Error sending unreplicate msg to primary: %d\n", fn, error);
		return 0;
	}
	kstat(int(KVRSTAT_IHA_SENT) + KVR_IHA_IPC_SUBTYPE_UNREPLICATE_PRI)++;
	kvr_log(LOG_INFO, "%s: Sent KVR_IHA_IPC_SUBTYPE_UNREPLICATE_PRI message for sec handle 0x%llx pri handle 0x%llx \n",
	    fn, ull(k->kvs_entry.handle), ull(k->kvs_peer_handle));
	return 0;
}

namespace {

int
sysctl_kvr_iha_timeout(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int v = kvr_iha_timeout_value;
	int error = sysctl_handle_int(oidp, &v, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	// Zero and negative values are refused before the store, so the old timeout stays in force.
	if (v <= 0)
		return EINVAL;
	kvr_iha_timeout_value = v;
	return 0;
}

} // namespace

SYSCTL_PROC(_net_kvr_iha, OID_AUTO, timeout_value, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_kvr_iha_timeout, "I", "IHA message timeout, in seconds");
// Exported without a handler, so any integer is stored as it is; the ack handler just tests for
// nonzero.
SYSCTL_INT(_net_kvr, OID_AUTO, iha_sdrl_init_dis, CTLFLAG_RW, &kvr_iha_sdrl_init_dis, 0,
    "Disable Per Socket SDRL Initialization");

} // namespace kernel
