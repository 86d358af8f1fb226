// Traffic-sampling messages, reports and records.

#include "netrtsock/rtsock_sample.h"

#include "idl/sample_idl.h"
#include "ifjournal/rtsock_ifstate.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "net/route/route.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_ifstate_stamped.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "netrtsock/rtsock_var.h"
#include "rtsmsg/rtsock_decoded.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/systm.h"

namespace kernel {

rts_reporter_slot rts_sample_reporters[RTS_MAX_REPORTERS];
uint32_t rts_samp_listeners;

namespace {

enum : uint8_t { SAMPLE_OP_DELETE = 3, SAMPLE_OP_GET = 4 };

// Fills the header and appends the message; the parameters come from fill.
template <typename Fill>
int
sample_put(int op, uint32_t seq, int sample_class, int proto, mbuf **list, Fill fill)
{
	mbuf *c = nullptr;
	auto *msg = rtsm_msg_alloc<sample_msg>(&c, int(RTS_SAMPLE_MSGLEN));
	if (msg == nullptr)
		return ENOBUFS;
	rtsm_hdr_init(&msg->smp_hdr, RTS_SAMPLE_VERSION, RTS_SAMPLE_TYPE, op, seq, RTS_SAMPLE_MSGLEN);
	msg->sample_class = uint16_t(sample_class);
	msg->proto = uint8_t(proto);
	fill(msg);
	msg->smp_hdr.rtm_msglen = RTS_SAMPLE_MSGLEN;
	rtsm_list_append(list, c);
	return 0;
}

rts_sample_ifstate *
rec_of(rts_ifstate *record)
{
	return reinterpret_cast<rts_sample_ifstate *>(record);
}

// The delete, from the parameters saved when the instance went.
int
rts_sample_asyncdelmsg(rts_ifstate_ident *ident, rtcb *cb, rts_ifstate *record)
{
	mbuf *msg = nullptr;
	return rts_ifs_deliver(rts_sample_delmput(record, &msg), msg, ident, cb);
}

int
rts_sample_asyncmsg(int op, rts_ifstate_ident *ident, void *owner, rts_ifstate *record)
{
	auto *cb = static_cast<rtcb *>(owner);
	if (op == IFS_OP_DEL)
		return rts_sample_asyncdelmsg(ident, cb, record);
	mbuf *msg = nullptr;
	pfe_sample_block *b = pfe_sample_block_of(record);
	if (b == nullptr)
		return EINVAL;
	return rts_ifs_deliver(rts_sample_mput(op, 0, b->params.sample_class, b->params.proto,
	    &msg), msg, ident, cb);
}

void
rts_sample_ifstate_free(rts_ifstate *record)
{
	free(rec_of(record)->del, M_IFSTATE);
	free(record, M_IFSTATE);
}

int
rts_sample_ifstate_info(rts_ifstate *record, rts_ifstate_ident *, void *buffer)
{
	if (buffer != nullptr) {
		memset(buffer, 0, sizeof(pfe_sample_params));
		if (pfe_sample_block *b = pfe_sample_block_of(record))
			memcpy(buffer, &b->params, sizeof(pfe_sample_params));
		else if (rec_of(record)->del != nullptr)
			memcpy(buffer, rec_of(record)->del, sizeof(pfe_sample_params));
	}
	return int(sizeof(pfe_sample_params));
}

void *
rts_sample_get_handle(rts_ifstate *record, int kind)
{
	return kind == IFS_HANDLE_ACKMASK ? &rec_of(record)->ackmask : nullptr;
}

void
rts_sample_log(rts_ifstate *, const char *prefix, char *buf, int size, int)
{
	snprintf(buf, size_t(size), "%s  SAMPLE: \n", prefix);
}

const rts_ifstate_methods rts_sample_methods = {rts_sample_asyncmsg, nullptr, nullptr,
    rts_sample_ifstate_free, rts_sample_ifstate_info, nullptr, rts_sample_get_handle,
    rts_sample_log, nullptr};

const rts_sample_ops rts_sample_ops_installed = {rts_samp_report, rts_sample_ifstate_attach,
    rts_sample_ifstate_change, rts_sample_ifstate_detach, rts_sample_mput, rts_sample_delmput,
    [] { rts_msg_lock(RTS_SAMPLE_TYPE); }, [] { rts_msg_unlock(RTS_SAMPLE_TYPE); }};

} // namespace

int
rts_samp_register(int flag, void *fn, void *arg)
{
	return rts_register(rts_sample_reporters, &rts_samp_listeners, flag, fn, arg);
}

void
rts_samp_report(int op, pfe_sample_block *block)
{
	for (uint32_t i = 0; i < rts_samp_listeners; i++)
		if (rts_sample_reporters[i].fn != nullptr)
			reinterpret_cast<rts_samp_reporter_t>(rts_sample_reporters[i].fn)(
			    rts_sample_reporters[i].arg, op, block);
}

void
rts_samp_reporter(void *arg, int op, pfe_sample_block *block)
{
	auto *list = static_cast<rts_list *>(arg);
	if (list == nullptr || block == nullptr || !rts_list_takes(list, RTS_SAMPLE_TYPE))
		return;
	mbuf *msg = nullptr;
	if (rts_sample_mput(op, 0, block->params.sample_class, block->params.proto, &msg) != 0) {
		rts_bumpseq(list, 0, RTS_SAMPLE_TYPE);
		return;
	}
	(void)rts_input_idl(msg, 0, list, LR_ID_UNSPEC, RTS_FILTER_NONE, nullptr);
}

uint32_t rts_sample_mlen() { return RTS_SAMPLE_MSGLEN; }
uint32_t rts_sample_delmlen() { return RTS_SAMPLE_MSGLEN; }

int
rts_sample_mput(int op, uint32_t seq, int sample_class, int proto, mbuf **list)
{
	return sample_put(op, seq, sample_class, proto, list, [](sample_msg *m) {
		if (pfe_sample_owner != nullptr)
			pfe_sample_owner->get_params(m);
	});
}

int
rts_sample_delmput(rts_ifstate *record, mbuf **list)
{
	const pfe_sample_params *saved = rec_of(record)->del;
	if (saved == nullptr)
		return EINVAL;
	return sample_put(SAMPLE_OP_DELETE, 0, saved->sample_class, saved->proto, list,
	    [saved](sample_msg *m) {
		if (pfe_sample_owner != nullptr)
			pfe_sample_owner->get_params_from_ident(m, saved);
	});
}

int
rts_samplemproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *msg = static_cast<sample_msg *>(message);
	int cls = msg->sample_class;
	if (cls != 1 && cls != 2 && cls != 5)
		return EINVAL;
	int op = msg->smp_hdr.rtm_op;
	rts_request_scope scope(cb, RTS_SAMPLE_TYPE, op, false);
	if (op < 1 || op > SAMPLE_OP_GET)
		return EOPNOTSUPP;
	if (pfe_sample_owner == nullptr)
		return EOPNOTSUPP;
	int error = pfe_sample_owner->request(msg);
	if (error != 0 || op != SAMPLE_OP_GET)
		return error;
	return rts_sample_mput(SAMPLE_OP_GET, msg->smp_hdr.rtm_seq, cls, msg->proto, reply);
}

void
rts_sample_ifstate_attach(pfe_sample_block *block)
{
	rts_ifstate_attach_stamped<rts_sample_ifstate>(IFS_TYPE_SAMPLE, &block->ifs);
}

void
rts_sample_ifstate_change(pfe_sample_block *block)
{
	rts_ifstate_change_stamped(block->ifs);
}

void
rts_sample_ifstate_detach(pfe_sample_block *block)
{
	rts_ifstate *record = block->ifs;
	if (record == nullptr)
		return;
	auto *saved = rts_ifstate_alloc<pfe_sample_params>();
	memcpy(saved, &block->params, sizeof(*saved));
	rec_of(record)->del = saved;
	rts_ifstate_delete_stamped(record);
}

void
rts_sample_ifstate_init(void *)
{
	if (rts_ifstate_register(IFS_TYPE_SAMPLE, &rts_sample_methods, 0) != 0)
		panic("ret == 0");
	rts_sample_hooks = &rts_sample_ops_installed;
}
SYSINIT(rts_sample_ifstate_init, SI_SUB_IFSTATE, SI_ORDER_SECOND, rts_sample_ifstate_init,
    nullptr);

} // namespace kernel
