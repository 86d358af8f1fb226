// Scheduler policies and drop profiles as the engines installed them:
// the question to the engines and the line-card chassis, the wait, and
// the routing-socket reply built from the answer kept.

#include "netrtsock/rtsock_cos_remote.h"

#include "net/cos/cos_engines.h"
#include "net/cos/cos_store.h"
#include "netrtsock/rtsock_cos_msg.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t POLICY_HEAD = 144, POLICY_QUEUE = 56;
constexpr uint32_t RED_HEAD = 16;

// Whether the engines' side is installed with the entries of one kind
// of question.
bool
engines_answer(const void *create, const void *to_pfe, const void *to_lcc)
{
	const cos_engine_ops *e = cos_engines;
	return e != nullptr && create != nullptr && to_pfe != nullptr && to_lcc != nullptr &&
	    e->wait != nullptr && e->saved != nullptr && e->destroy != nullptr;
}

// The request being served: its message as written, relayed to the
// line-card chassis.
const mbuf *
raw_request()
{
	return current_rtcb != nullptr ? current_rtcb->rtcb_curmsg : nullptr;
}

// A reply of len bytes built in a zeroed buffer, into the reply slot.
template <typename Build>
int
reply_in_slot(uint32_t len, mbuf **reply, Build build)
{
	auto *flat = static_cast<uint8_t *>(malloc(len, M_TEMP, M_NOWAIT | M_ZERO));
	if (flat == nullptr)
		return ENOMEM;
	build(flat);
	mbuf *m = rts_plain_chain_of(flat, len);
	if (m == nullptr)
		return ENOMEM;
	*reply = m;
	return 0;
}

} // namespace

int
cos_msg_policy_format_mput(const uint8_t *answer, uint32_t len, int32_t ifd_index, uint32_t seq,
    uint8_t op, mbuf **reply)
{
	const char *who = "cos_msg_policy_format_mput";
	if (answer == nullptr || len < POLICY_HEAD) {
		kern_log(LOG_INFO, "%s: no policy msg for ifd %d\n", who, int(ifd_index));
		return ENOENT;
	}
	const uint32_t queues = be32_get(answer + 24);
	if (POLICY_HEAD + POLICY_QUEUE * uint64_t(queues) > len || queues > 0xffff) {
		kern_log(LOG_INFO, "%s: no policy msg for ifd %d\n", who, int(ifd_index));
		return ENOENT;
	}
	// The answer's policy without its adaptive shapers, and with policy
	// and shaper ids and the shaping-rate words left zero.
	cos_policy_table t = {};
	t.rem_sh_type = answer[4];
	t.rem_dbr_type = answer[5];
	t.ifd_index = int32_t(be32_get(answer + 8));
	t.ifl_index = int32_t(be32_get(answer + 12));
	t.vc_index = int32_t(be32_get(answer + 16));
	t.type = be32_get(answer + 20);
	t.num_queues = queues;
	t.srvc = be32_get(answer + 48);
	t.srvc_instance = be32_get(answer + 52);
	t.cos_flags = be16_get(answer + 62);
	t.guaranteed_rate = be64_get(answer + 72);
	t.delay_buffer_rate = be64_get(answer + 80);
	t.exc_bw_type = be32_get(answer + 88);
	t.exc_bw_rate = be64_get(answer + 96);
	t.delay_buffer_time = be64_get(answer + 104);
	t.rem_shaping_rate = be64_get(answer + 112);
	t.rem_guaranteed_rate = be64_get(answer + 120);
	t.rem_delay_buffer_rate = be64_get(answer + 128);
	t.kind = be32_get(answer + 136);
	t.kind_value = be16_get(answer + 140);
	auto *q = static_cast<cos_policy_queue *>(
	    malloc(sizeof(cos_policy_queue) * (queues + 1), M_TEMP, M_NOWAIT | M_ZERO));
	if (q == nullptr) {
		kern_log(LOG_INFO, "%s m NULL, ifd %d\n", who, int(ifd_index));
		return ENOMEM;
	}
	for (uint32_t i = 0; i < queues; i++) {
		const uint8_t *at = answer + POLICY_HEAD + POLICY_QUEUE * i;
		for (int k = 0; k < 4; k++)
			q[i].p12[k] = be32_get(at + 8 + 4 * k);
		q[i].p28 = be16_get(at + 24);
		q[i].p30 = be16_get(at + 26);
		q[i].p32 = be16_get(at + 28);
		q[i].p50 = be16_get(at + 30);
		q[i].p52 = be16_get(at + 32);
		q[i].p54 = 1;
		for (int r = 0; r < 4; r++)
			for (int c = 0; c < 2; c++)
				q[i].drop[r][c] = be16_get(at + 40 + 4 * r + 2 * c);
	}
	t.queues = q;
	const uint32_t mlen = rts_cospolicymlen(queues, 0);
	int error = reply_in_slot(mlen, reply, [&](uint8_t *b) {
		(void)rts_cospolicymput(op, seq, &t, b);
		host16_put(b + 124, t.cos_flags);
	});
	free(q, M_TEMP);
	if (error != 0)
		kern_log(LOG_INFO, "%s m NULL, ifd %d\n", who, int(ifd_index));
	return error;
}

int
cos_msg_red_drop_format_mput(const uint8_t *answer, uint32_t len, uint16_t profile, uint32_t seq,
    uint8_t op, mbuf **reply)
{
	const char *who = "cos_msg_red_drop_format_mput";
	if (answer == nullptr || len < RED_HEAD ||
	    RED_HEAD + 2 * uint32_t(host16_get(answer + 4)) > len) {
		kern_log(LOG_DEBUG, "%s: no red drop msg for profile %d\n", who, int(profile));
		return ENOENT;
	}
	cos_red_table t = {};
	t.number = host16_get(answer);
	t.count = host16_get(answer + 4);
	t.entries = reinterpret_cast<cos_red_entry *>(const_cast<uint8_t *>(answer) + RED_HEAD);
	int error = reply_in_slot(rts_cosredmlen(t.count), reply,
	    [&](uint8_t *b) { (void)rts_cosredmput(op, seq, &t, b); });
	if (error != 0) {
		kern_log(LOG_DEBUG, "%s m NULL, profile %d\n", who, int(profile));
		return ENOBUFS;
	}
	return 0;
}

int
rts_cos_policy_req_wait_and_reply(pfestat_req *req, int32_t ifd_index, uint32_t seq, uint8_t op,
    mbuf **reply)
{
	const char *who = "rts_cos_policy_req_wait_and_reply";
	int error = cos_engines->wait(req);
	if (error == EWOULDBLOCK)
		return error;
	if (error != 0) {
		kern_log(LOG_INFO, "%s: after wait err 0x%x, ifd %d\n", who, unsigned(error),
		    int(ifd_index));
		return error;
	}
	uint32_t len = 0;
	const uint8_t *answer = cos_engines->saved(req, &len);
	if (answer == nullptr) {
		kern_log(LOG_DEBUG, "%s policy_msg NULL for ifd %d\n", who, int(ifd_index));
		error = ENOMEM;
	} else {
		error = cos_msg_policy_format_mput(answer, len, ifd_index, seq, op, reply);
	}
	if (error != 0)
		kern_log(LOG_ERR, "%s: format mput error 0x%x for ifd %d\n", who, unsigned(error),
		    int(ifd_index));
	return error;
}

int
rts_cos_policy_get_from_remote(int32_t ifd_index, uint32_t seq, uint8_t op, mbuf **reply)
{
	const char *who = "rts_cos_policy_get_from_remote";
	if (cos_engines == nullptr ||
	    !engines_answer(reinterpret_cast<const void *>(cos_engines->policy_req_create),
	        reinterpret_cast<const void *>(cos_engines->policy_to_pfe),
	        reinterpret_cast<const void *>(cos_engines->policy_to_lcc)))
		return EOPNOTSUPP;
	const rts_pfestat_ctx *ctx = rts_current_pfestat();
	pfestat_req *req = nullptr;
	if (ctx == nullptr)
		kern_log(LOG_ERR, "%s: pfestati NULL\n", "cos_policy_pfestat_req_create");
	else
		req = cos_engines->policy_req_create(ctx->flags, ctx->count);
	if (req == nullptr) {
		kern_log(LOG_ERR, "%s: failed to request pfestat for ifd %d\n", who, int(ifd_index));
		return ENOMEM;
	}
	int error = cos_engines->policy_to_pfe(req, uint16_t(ifd_index));
	if (error != 0) {
		cos_engines->destroy(req);
		kern_log(LOG_ERR, "%s: msg to PFE failed for ifd %d\n", who, int(ifd_index));
		return error;
	}
	error = cos_engines->policy_to_lcc(req, uint16_t(ifd_index), raw_request());
	if (error != 0) {
		cos_engines->destroy(req);
		kern_log(LOG_ERR, "%s: msg relay to LCC failed for ifd %d\n", who, int(ifd_index));
		return error;
	}
	error = rts_cos_policy_req_wait_and_reply(req, ifd_index, seq, op, reply);
	if (error != EWOULDBLOCK)
		cos_engines->destroy(req);
	return error;
}

int
rts_cos_red_drop_req_wait_and_reply(pfestat_req *req, uint16_t profile, uint32_t seq,
    uint8_t op, mbuf **reply)
{
	const char *who = "rts_cos_red_drop_req_wait_and_reply";
	int error = cos_engines->wait(req);
	if (error == EWOULDBLOCK)
		return error;
	if (error != 0) {
		kern_log(LOG_INFO, "%s: after wait err 0x%x, profile %d\n", who, unsigned(error),
		    int(profile));
		return error;
	}
	uint32_t len = 0;
	const uint8_t *answer = cos_engines->saved(req, &len);
	if (answer == nullptr) {
		kern_log(LOG_DEBUG, "%s red_drop_msg NULL to %s profile %d\n", who,
		    op == RTS_COS_GET ? "GET" : "GETNEXT", int(profile));
		return EEXIST;
	}
	// A next profile not past the number asked would walk in a circle.
	if (op != RTS_COS_GET && host16_get(answer) <= profile)
		return ENOENT;
	return cos_msg_red_drop_format_mput(answer, len, profile, seq, op, reply);
}

int
rts_cos_red_drop_get_from_remote(uint16_t profile, uint32_t seq, uint8_t op, mbuf **reply)
{
	const char *who = "rts_cos_red_drop_get_from_remote";
	if (cos_engines == nullptr ||
	    !engines_answer(reinterpret_cast<const void *>(cos_engines->red_req_create),
	        reinterpret_cast<const void *>(cos_engines->red_to_pfe),
	        reinterpret_cast<const void *>(cos_engines->red_to_lcc)))
		return EOPNOTSUPP;
	const rts_pfestat_ctx *ctx = rts_current_pfestat();
	pfestat_req *req = nullptr;
	if (ctx == nullptr)
		kern_log(LOG_ERR, "%s: pfestati NULL\n", "cos_red_drop_pfestat_req_create");
	else
		req = cos_engines->red_req_create(ctx->flags, ctx->count);
	if (req == nullptr) {
		kern_log(LOG_ERR, "%s: failed to request pfestat for profile %d\n", who, int(profile));
		return ENOMEM;
	}
	int error = cos_engines->red_to_pfe(req, profile, op);
	if (error != 0) {
		cos_engines->destroy(req);
		kern_log(LOG_ERR, "%s: msg to PFE failed for profile %d\n", who, int(profile));
		return error;
	}
	error = cos_engines->red_to_lcc(req, raw_request());
	if (error != 0) {
		cos_engines->destroy(req);
		kern_log(LOG_ERR, "%s: msg relay to LCC failed for profile %d\n", who, int(profile));
		return error;
	}
	error = rts_cos_red_drop_req_wait_and_reply(req, profile, seq, op, reply);
	if (error != EWOULDBLOCK)
		cos_engines->destroy(req);
	return error;
}

} // namespace kernel
