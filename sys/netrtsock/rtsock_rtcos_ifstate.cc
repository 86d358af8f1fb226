// Route class-of-service records in the ifstate queue (type 20). Routing
// sockets do not receive them; the forwarding engines do. A deleted
// record's index stays taken until the queue frees the record.

#include "netrtsock/rtsock_rtcos_ifstate.h"

#include "ifjournal/rtsock_ifstate.h"
#include "net/route/rt_cos.h"
#include "sys/itable.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

namespace {

struct rts_rtcos_ifstate {
	rts_ifstate ifs;
	uint64_t ackmask;
	uint16_t index;		// the identity
};
static_assert(sizeof(rts_rtcos_ifstate) == 72);

rts_rtcos_ifstate *
rec_of(rts_ifstate *record)
{
	return reinterpret_cast<rts_rtcos_ifstate *>(record);
}

void
rts_rtcos_ifstate_free(rts_ifstate *record)
{
	itable32_remove(rt_cos_data_iftable, rec_of(record)->index);
	free(rec_of(record), M_IFSTATE);
}

// The index first.
struct rts_rtcos_info {
	uint16_t index;
	uint16_t pad;
	uint32_t word[2];
};
static_assert(sizeof(rts_rtcos_info) == 12);

int
rts_rtcos_ifstate_info(rts_ifstate *record, rts_ifstate_ident *, void *buf)
{
	if (buf != nullptr) {
		rts_rtcos_info in = {};
		in.index = rec_of(record)->index;
		__builtin_memcpy(buf, &in, sizeof in);
	}
	return sizeof(rts_rtcos_info);
}

void *
rts_rtcos_get_handle(rts_ifstate *record, int which)
{
	return which == IFS_HANDLE_ACKMASK ? &rec_of(record)->ackmask : nullptr;
}

void
rts_rtcos_log(rts_ifstate *record, const char *tag, char *buf, int size, int)
{
	snprintf(buf, size_t(size), "%s  RTCOS: index %d \n", tag, int(rec_of(record)->index));
}

const rts_ifstate_methods rts_rtcos_methods = {nullptr, nullptr, nullptr,
    rts_rtcos_ifstate_free, rts_rtcos_ifstate_info, nullptr, rts_rtcos_get_handle,
    rts_rtcos_log, nullptr};

const rt_cos_report_hooks rts_rtcos_hooks = {rts_rtcos_ifstate_attach,
    rts_rtcos_ifstate_detach};

} // namespace

void
rts_rtcos_ifstate_attach(rt_cos_data *d)
{
	if (d->ifstate != nullptr)
		return;
	auto *rec = rts_ifstate_alloc<rts_rtcos_ifstate>();
	rec->index = d->index;
	rts_ifstate_new(&rec->ifs, IFS_TYPE_RTCOS, &d->ifstate, nullptr, 0, IFS_MODE_TAIL);
}

void
rts_rtcos_ifstate_detach(rt_cos_data *d)
{
	rts_ifstate *record = d->ifstate;
	if (record == nullptr) {
		// Never published: nobody holds the index.
		itable32_remove(rt_cos_data_iftable, d->index);
		return;
	}
	rec_of(record)->index = d->index;
	(void)rts_ifstate_selective_del(record, ifstate_all_clients_mask, 1);
}

void
rts_rtcos_ifstate_init(void *)
{
	if (rts_ifstate_register(IFS_TYPE_RTCOS, &rts_rtcos_methods, 0) != 0)
		panic("ret == 0");
	rt_cos_reports = &rts_rtcos_hooks;
}
SYSINIT(rts_rtcos_ifstate_init, SI_SUB_IFSTATE, SI_ORDER_SECOND, rts_rtcos_ifstate_init,
    nullptr);

} // namespace kernel
