// The replication message header, the client of each type, and the trace
// events of messages sent and received.

#include "netkvr/kvr_event.h"
#include "netkvr/kvr_kkcm.h"
#include "netkvr/kvr_log.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"

namespace kernel {

// Fills, reads and checks the header that starts a replication message, and reports messages to a
// listener of the trace events. The total and next lengths are kept big-endian and go through the
// accessors, so callers deal in host order. The trace path copies a fixed number of leading bytes,
// chosen by type and subtype, and leaves the message as it was.
const uint8_t kvr_ipc_msg_to_client[5] = {KKCM_CLIENT_IHA, KKCM_CLIENT_SDRL, KKCM_CLIENT_PSRM,
    KKCM_CLIENT_PRL, KKCM_CLIENT_NONE};

uint32_t
kkcm_hdr_total(const kkcm_hdr *h)
{
	return be32_get(h->total_len);
}

uint32_t
kkcm_hdr_next(const kkcm_hdr *h)
{
	return be32_get(h->next_len);
}

void
kkcm_hdr_set(kkcm_hdr *h, uint8_t type, uint8_t subtype, uint8_t version, uint32_t total)
{
	h->type = type;
	h->subtype = subtype;
	h->version = version;
	h->reserved = 0;
	be32_put(h->total_len, total);
	be32_put(h->next_len, 0);
}

void
kkcm_hdr_set_next(kkcm_hdr *h, uint32_t next)
{
	be32_put(h->next_len, next);
}

int
kkcm_hdr_check(const kkcm_hdr *h, uint32_t rcv_hiwat)
{
	if (h->type > KVR_IPC_NONE) {
		kvr_log(LOG_ERR, "%s: invalid KVR IPC type %d\n", "kvr_kkcm_input_pending", h->type);
		return EINVAL;
	}
	uint32_t len = kkcm_hdr_total(h);
	// The total counts the header itself, so a bare header passes, while a total one byte short of
	// it or above rcv_hiwat is refused.
	if (len <= sizeof(kkcm_hdr) - 1 || len > rcv_hiwat) {
		kvr_log(LOG_ERR, "%s: invalid KVR IPC length %d\n", "kvr_kkcm_input_pending", int(len));
		return EINVAL;
	}
	return 0;
}

// Gives how many leading bytes of a message are traced, or -1 for an unknown pair. A PRL message
// of subtype 0 gives 60, its header alone, so the packet behind it stays out of the event.
int
kvr_trace_ipc_size(uint8_t type, uint8_t subtype)
{
	switch (type) {
	case KVR_IPC_IHA:
		return subtype == 1 ? 29 : subtype <= 4 ? 28 : -1;
	case KVR_IPC_SDRL:
		return subtype >= 1 && subtype <= 3 ? 40 : subtype == 4 ? 44 : subtype == 5 ? 52 : -1;
	case KVR_IPC_PSRM: {
		static constexpr int sizes[5] = {220, 28, 28, 16, 24};
		return subtype < 5 ? sizes[subtype] : -1;
	}
	case KVR_IPC_PRL:
		return subtype == 0 ? 60 : subtype == 1 ? 56 : -1;
	default:
		return -1;
	}
}

int
kvr_trace_ipc_event(int event, const mbuf *m)
{
	if (kvr_rts.listening == nullptr || !kvr_rts.listening(event))
		return 0;
	kkcm_hdr h;
	if (m_pkthdr(const_cast<mbuf *>(m)).len < int(sizeof h))
		return -1;
	m_copydata(m, 0, sizeof h, &h);
	int size = kvr_trace_ipc_size(h.type, h.subtype);
	if (size < 0) {
		if (h.type <= KVR_IPC_PRL)
			kvr_log(LOG_ERR, "Unsupported subtype %d for type %d \n", h.subtype, h.type);
		else
			kvr_log(LOG_ERR, "Unknown ipc type %d\n", h.type);
		return 0;
	}
	if (m_pkthdr(const_cast<mbuf *>(m)).len < size) {
		kvr_log(LOG_ERR, "%s: m_pullup failed\n", "kvr_trace_ipc_event");
		return -1;
	}
	// Sized for the largest value kvr_trace_ipc_size returns; a larger entry there needs a larger
	// buffer here.
	uint8_t head[220];
	m_copydata(m, 0, size, head);
	kvr_event e = kvr_event_blank();
	e.kvr_ipc_type = h.type;
	e.kvr_ipc_subtype = h.subtype;
	e.kvr_data = head;
	e.kvr_data_len = uint32_t(size);
	kvr_report(event, &e);
	return 0;
}

} // namespace kernel
