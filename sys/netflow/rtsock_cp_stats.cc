// The collector's statistics requests (types 66 and 67), which the PICs
// answer later, and the events and answers the PICs send, as messages to
// the collector PIC listeners or to the socket that asked.

#include "netflow/rtsock_flow_stats.h"

#include "ifjournal/ifs_cp_records.h"
#include "net/if_var.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_service_registry.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"

namespace kernel {

namespace {

enum : int { OP_GET = 4, OP_GET_NEXT = 5 };
constexpr uint32_t NAME_LEN = 60;

void
word(uint8_t *buf, uint32_t at, const uint8_t *rec, uint32_t from)
{
	flow_put_u32(buf, at, flow_u32(rec, from));
}

// A text of the record, at most width - 1 characters of it.
void
text(uint8_t *buf, uint32_t at, const uint8_t *rec, uint32_t from, uint32_t width)
{
	const char *s = reinterpret_cast<const char *>(rec + from);
	memcpy(buf + at, s, strnlen(s, width - 1));
}

// The request's device name, NUL within its field.
bool
request_name(const uint8_t *b, uint32_t at, char *name)
{
	if (strnlen(reinterpret_cast<const char *>(b + at), NAME_LEN) >= NAME_LEN)
		return false;
	memcpy(name, b + at, NAME_LEN);
	return true;
}

// The request (fixed bytes, copied into b) after the common checks, its
// operation one of the two allowed.
int
load(mbuf *m, uint32_t fixed, uint8_t *b, rts_msghdr *h)
{
	if (int e = flow_request_hdr(m, RTS_FLOW_STATS_VERSION, fixed, h))
		return e;
	return rts_plain_copy(m, b, fixed);
}

// The PICs asked for the request: a blocking socket waits for the answer.
int
ask(uint8_t type, ifd *d, rtcb *cb, const uint8_t *b, uint32_t len)
{
	if (pfe_flow_stats == nullptr || pfe_flow_stats->cp_query == nullptr)
		return ENOENT;
	socket *so = cb != nullptr ? cb->rtcb_socket : nullptr;
	const bool wait = so != nullptr && !(so->so_state & SS_NBIO) && cb->rtcb_async == 0;
	return pfe_flow_stats->cp_query(type, d, so, b, len, wait);
}

const rts_flow_stats_ops flow_stats_ops = {rts_cp_event_report, cp_stats_reply,
    aggr_inst_stats_reply};

} // namespace

uint32_t
rts_cp_statsmlen(uint8_t type)
{
	switch (type) {
	case RTS_CP_DST_UNAVAIL_TYPE: return RTS_CP_DST_UNAVAIL_LEN;
	case RTS_CP_FILE_FAIL_TYPE: return RTS_CP_FILE_FAIL_LEN;
	case RTS_CP_OVLOAD_TYPE:
	case RTS_CP_MEM_OVLOAD_TYPE: return RTS_CP_OVLOAD_LEN;
	case RTS_CP_STATS_TYPE: return RTS_CP_STATS_LEN;
	case RTS_CP_FILE_STATS_TYPE: return RTS_CP_FILE_STATS_LEN;
	default: return 0;
	}
}

namespace {

uint32_t
event_hdr(uint8_t *buf, uint8_t type, int op, uint32_t seq)
{
	const uint32_t len = rts_cp_statsmlen(type);
	return flow_hdr(buf, RTS_FLOW_STATS_VERSION, type, op, seq, len, len);
}

// Overload and memory overload differ only in the order of their first
// two words.
uint32_t
ovload_put(uint8_t type, int op, uint32_t seq, const uint8_t *r, uint8_t *buf)
{
	const bool swap = type == RTS_CP_OVLOAD_TYPE;
	word(buf, 28, r, swap ? 4 : 0);
	word(buf, 32, r, swap ? 0 : 4);
	word(buf, 36, r, 8);
	word(buf, 40, r, 12);
	word(buf, 44, r, 16);
	flow_put_u32(buf, 48, r[20]);
	return event_hdr(buf, type, op, seq);
}

} // namespace

uint32_t
rts_cp_dst_unavailmput(int op, uint32_t seq, const uint8_t *r, uint8_t *buf)
{
	word(buf, 28, r, 0);
	word(buf, 32, r, 8);
	word(buf, 36, r, 4);
	text(buf, 40, r, 16, 256);
	buf[296] = r[12];
	return event_hdr(buf, RTS_CP_DST_UNAVAIL_TYPE, op, seq);
}

uint32_t
rts_cp_file_failmput(int op, uint32_t seq, const uint8_t *r, uint8_t *buf)
{
	word(buf, 28, r, 0);
	word(buf, 32, r, 12);
	word(buf, 36, r, 8);
	word(buf, 40, r, 4);
	text(buf, 44, r, 272, 116);
	text(buf, 160, r, 644, 256);
	text(buf, 416, r, 16, 256);
	text(buf, 672, r, 388, 256);
	return event_hdr(buf, RTS_CP_FILE_FAIL_TYPE, op, seq);
}

uint32_t
rts_cp_ovloadmput(int op, uint32_t seq, const uint8_t *r, uint8_t *buf)
{
	return ovload_put(RTS_CP_OVLOAD_TYPE, op, seq, r, buf);
}

uint32_t
rts_cp_mem_ovloadmput(int op, uint32_t seq, const uint8_t *r, uint8_t *buf)
{
	return ovload_put(RTS_CP_MEM_OVLOAD_TYPE, op, seq, r, buf);
}

uint32_t
rts_cp_file_statsmput(int op, uint32_t seq, const uint8_t *block, uint8_t *buf)
{
	return rts_cp_statsmput(RTS_CP_FILE_STATS_TYPE, op, seq, block, "", buf);
}

uint32_t
rts_cp_eventmput(uint8_t type, int op, uint32_t seq, const uint8_t *r, uint8_t *buf)
{
	switch (type) {
	case RTS_CP_DST_UNAVAIL_TYPE: return rts_cp_dst_unavailmput(op, seq, r, buf);
	case RTS_CP_FILE_FAIL_TYPE: return rts_cp_file_failmput(op, seq, r, buf);
	case RTS_CP_OVLOAD_TYPE: return rts_cp_ovloadmput(op, seq, r, buf);
	case RTS_CP_MEM_OVLOAD_TYPE: return rts_cp_mem_ovloadmput(op, seq, r, buf);
	case RTS_CP_FILE_STATS_TYPE: return rts_cp_file_statsmput(op, seq, r, buf);
	default: return 0;
	}
}

uint32_t
rts_cp_statsmput(uint8_t type, int op, uint32_t seq, const uint8_t *block, const char *name,
    uint8_t *buf)
{
	const uint32_t n = type == RTS_CP_STATS_TYPE ? CP_STATS_BLOCK_LEN : CP_FILE_STATS_BLOCK_LEN;
	memcpy(buf + RTS_CP_BLOCK_AT, block, n);
	flow_put_str(buf, RTS_CP_BLOCK_AT + n, name, NAME_LEN);
	const uint32_t len = rts_cp_statsmlen(type);
	return flow_hdr(buf, RTS_FLOW_STATS_VERSION, type, op, seq, len, len);
}

ifd *
rts_get_cp_ifd(const char *name, uint32_t index, bool next)
{
	if (index != 0)
		return ifd_by_index(index);
	const char *prefix = name[0] != '\0' ? name : "cp-";
	ifd *d = ifd_match(prefix, int(strlen(prefix)));
	if (d != nullptr && next)
		d = ifd_match_next(d, 3);
	return d;
}

namespace {

// Either request: statistics (get and get-next, an index alone or a
// name) or file statistics (get; an index before a name); only a
// statistics question may be waited for.
int
cp_stats_request(void *message, rtcb *cb, uint8_t type)
{
	const bool file = type == RTS_CP_FILE_STATS_TYPE;
	const uint32_t len = rts_cp_statsmlen(type);
	const uint32_t block = file ? CP_FILE_STATS_BLOCK_LEN : CP_STATS_BLOCK_LEN;
	uint8_t b[RTS_CP_STATS_LEN];
	rts_msghdr h;
	if (int e = load(static_cast<mbuf *>(message), len, b, &h))
		return e;
	rts_request_scope scope(cb, type, h.rtm_op, false);
	const bool next = h.rtm_op == OP_GET_NEXT;
	if (h.rtm_op != OP_GET && (file || !next))
		return EOPNOTSUPP;
	char name[NAME_LEN];
	if (!request_name(b, RTS_CP_BLOCK_AT + block, name))
		return EINVAL;
	const uint32_t index_at = file ? uint32_t(CP_FILE_STATS_IFD) : uint32_t(CP_STATS_IFD);
	const uint32_t index = flow_u32(b, RTS_CP_BLOCK_AT + index_at);
	if (!file && index != 0 && (next || name[0] != '\0'))
		return EINVAL;
	ifd *d = rts_get_cp_ifd(name, index, next);
	if (d == nullptr)
		return ENOENT;
	return ask(type, d, file ? nullptr : cb, b, len);
}

} // namespace

int
rts_cp_statsmproc(void *message, mbuf **, rtcb *cb)
{
	return cp_stats_request(message, cb, RTS_CP_STATS_TYPE);
}

int
rts_cp_file_statsmproc(void *message, mbuf **, rtcb *cb)
{
	return cp_stats_request(message, cb, RTS_CP_FILE_STATS_TYPE);
}

namespace {

int
event_report(const rts_msg_family &family, uint8_t type, int op, const uint8_t *record,
    const char *reporter)
{
	return flow_report(family, type, rts_cp_statsmlen(type), [&](uint8_t *b) {
		return rts_cp_eventmput(type, op, 0, record, b);
	}, reporter);
}

} // namespace

int
rts_cp_dst_unavail_report(int op, const uint8_t *record)
{
	return event_report(rts_cp_dst_unavail_family, RTS_CP_DST_UNAVAIL_TYPE, op, record,
	    "rts_cp_dst_unavail_reporter");
}

int
rts_cp_file_fail_report(int op, const uint8_t *record)
{
	return event_report(rts_cp_file_fail_family, RTS_CP_FILE_FAIL_TYPE, op, record,
	    "rts_cp_file_fail_reporter");
}

int
rts_cp_ovload_report(int op, const uint8_t *record)
{
	return event_report(rts_cp_ovload_family, RTS_CP_OVLOAD_TYPE, op, record,
	    "rts_cp_ovload_reporter");
}

int
rts_cp_mem_ovload_report(int op, const uint8_t *record)
{
	return event_report(rts_cp_mem_ovload_family, RTS_CP_MEM_OVLOAD_TYPE, op, record,
	    "rts_cp_mem_ovload_reporter");
}

int
rts_cp_file_stats_report(int op, const uint8_t *block)
{
	return event_report(rts_cp_file_stats_family, RTS_CP_FILE_STATS_TYPE, op, block,
	    "rts_cp_file_stats_reporter");
}

int
rts_cp_stats_report(int op, const uint8_t *block)
{
	const ifd *d = ifd_by_index(flow_u32(block, CP_STATS_IFD));
	const char *name = d != nullptr ? d->ifd_name : "";
	return flow_report(rts_cp_stats_family, RTS_CP_STATS_TYPE, RTS_CP_STATS_LEN,
	    [&](uint8_t *b) {
		return rts_cp_statsmput(RTS_CP_STATS_TYPE, op, 0, block, name, b);
	}, "rts_cp_stats_reporter");
}

void
rts_cp_event_report(uint8_t type, const uint8_t *record)
{
	switch (type) {
	case RTS_CP_DST_UNAVAIL_TYPE: (void)rts_cp_dst_unavail_report(1, record); return;
	case RTS_CP_FILE_FAIL_TYPE: (void)rts_cp_file_fail_report(1, record); return;
	case RTS_CP_OVLOAD_TYPE: (void)rts_cp_ovload_report(1, record); return;
	case RTS_CP_MEM_OVLOAD_TYPE: (void)rts_cp_mem_ovload_report(1, record); return;
	case RTS_CP_FILE_STATS_TYPE: (void)rts_cp_file_stats_report(1, record); return;
	default: return;
	}
}

void
cp_stats_reply(socket *so, const uint8_t *request, uint32_t len, const uint8_t *block)
{
	rts_msghdr h;
	if (!flow_answerable(so, request, len, RTS_CP_STATS_LEN, &h))
		return;
	char name[NAME_LEN];
	memcpy(name, request + RTS_CP_BLOCK_AT + CP_STATS_BLOCK_LEN, NAME_LEN);
	name[NAME_LEN - 1] = '\0';
	flow_answer_later(so, RTS_CP_STATS_LEN, [&](uint8_t *b) {
		return rts_cp_statsmput(RTS_CP_STATS_TYPE, h.rtm_op, h.rtm_seq, block, name, b);
	}, "cp_stats_reply");
}

void
rts_flow_stats_install(void *)
{
	rts_flow_stats = &flow_stats_ops;
}
SYSINIT(rts_flow_stats_install, SI_SUB_IFSTATE, SI_ORDER_ANY, rts_flow_stats_install, nullptr);

} // namespace kernel
