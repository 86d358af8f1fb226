// Firewall filters' records in the ordered change queue.

#include "netrtsock/rtsock_dfw_ifstate.h"

#include "idl/dfw_idl.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "net/dfw/dfw_store.h"
#include "netrtsock/rtsock_dfw_msg.h"
#include "netrtsock/rtsock_dfw_report.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_ifstate_stamped.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Keeps a change-queue record for a firewall filter and turns it into socket messages, info bytes
// and log text. The hooks attach, change and detach the record, and the queue works on it through
// the method table. Info and log prefer the live filter and fall back on the index, family and
// flavour that detach saved in the record; deletion messages use the saved index and family alone.
rts_dfw_ifstate *
rec_of(rts_ifstate *record)
{
	return reinterpret_cast<rts_dfw_ifstate *>(record);
}

int
rts_dfwasyncdelmsg(rts_ifstate_ident *ident, rtcb *cb, rts_ifstate *record)
{
	mbuf *msg = nullptr;
	return rts_ifs_deliver(rts_dfwdelmput(record, &msg), msg, ident, cb);
}

int
rts_dfwasyncmsg(int op, rts_ifstate_ident *ident, void *owner, rts_ifstate *record)
{
	auto *cb = static_cast<rtcb *>(owner);
	// Deletions branch off before the filter lookup, since their message needs only the record;
	// other operations without a filter end in EINVAL.
	if (op == IFS_OP_DEL)
		return rts_dfwasyncdelmsg(ident, cb, record);
	dfw_filter *e = rts_dfw_filter_of(record);
	if (e == nullptr)
		return EINVAL;
	mbuf *msg = nullptr;
	// Data flag 0 sends just the program's header, while the total length still gives the whole
	// program's size.
	return rts_ifs_deliver(rts_dfwmput(op, 0, e->dfw_af, e->dfw_index,
	    dfw_image_size(e->dfw_dph), 0, 0, e->dfw_dph, 0, &msg), msg, ident, cb);
}

void
rts_dfw_ifstate_free(rts_ifstate *record)
{
	free(record, M_IFSTATE);
}

// Index, family and (once deleted) flavour, then eight zero bytes.
int
rts_dfw_ifstate_info(rts_ifstate *record, rts_ifstate_ident *, void *buffer)
{
	constexpr int size = 12;
	// A null buffer only asks for the size. Filter 5 of family 2 fills bytes 0-1 with 5 in host
	// order, byte 2 with 2 and byte 3 with 0 while the filter is live.
	if (buffer != nullptr) {
		auto *b = static_cast<uint8_t *>(buffer);
		memset(b, 0, size);
		uint16_t index = rec_of(record)->index;
		uint8_t af = rec_of(record)->af, flavor = rec_of(record)->flavor;
		if (dfw_filter *e = rts_dfw_filter_of(record)) {
			index = e->dfw_index;
			af = e->dfw_af;
			flavor = 0;
		}
		memcpy(b, &index, 2);
		b[2] = af;
		b[3] = flavor;
	}
	return size;
}

void *
rts_dfw_get_handle(rts_ifstate *record, int kind)
{
	// The pointer leads into the record itself, so it must not be used after the record is freed.
	return kind == IFS_HANDLE_ACKMASK ? &rec_of(record)->ackmask : nullptr;
}

void
rts_dfw_log(rts_ifstate *record, const char *prefix, char *buf, int size, int)
{
	int index = rec_of(record)->index, af = rec_of(record)->af, flavor = rec_of(record)->flavor;
	if (dfw_filter *e = rts_dfw_filter_of(record)) {
		index = e->dfw_index;
		af = e->dfw_af;
		flavor = e->dfw_dph->dph_flavor;
	}
	snprintf(buf, size_t(size), "%s  DFW: af %d fil %d flav %d\n", prefix, af, index, flavor);
}

void *
rts_dfw_filter_object(rts_ifstate *record, int *kind)
{
	dfw_filter *e = rts_dfw_filter_of(record);
	// The kind is written only when a filter is found, so callers must test the returned pointer
	// first.
	if (e != nullptr && kind != nullptr)
		*kind = RTS_DFW_FILTER_OBJECT;
	return e;
}

const rts_ifstate_methods rts_dfw_methods = {rts_dfwasyncmsg, nullptr, nullptr,
    rts_dfw_ifstate_free, rts_dfw_ifstate_info, nullptr, rts_dfw_get_handle, rts_dfw_log,
    rts_dfw_filter_object};

const dfw_report_hooks rts_dfw_hooks = {rts_dfwmreport, rts_dfw_ifstate_attach,
    rts_dfw_ifstate_change, rts_dfw_ifstate_detach};

} // namespace

void
rts_dfw_ifstate_attach(dfw_filter *e)
{
	// The filter's own slot is handed over by address; change and detach later find the record
	// there.
	rts_ifstate_attach_stamped<rts_dfw_ifstate>(IFS_TYPE_DFW, &e->dfw_ifstate);
}

void
rts_dfw_ifstate_change(dfw_filter *e)
{
	rts_ifstate_change_stamped(e->dfw_ifstate);
}

void
rts_dfw_ifstate_detach(dfw_filter *e)
{
	rts_ifstate *record = e->dfw_ifstate;
	if (record == nullptr)
		return;
	// Saved before the delete is queued, because the deletion message takes its family and index
	// from these copies.
	rec_of(record)->index = e->dfw_index;
	rec_of(record)->af = e->dfw_af;
	rec_of(record)->flavor = e->dfw_dph != nullptr ? e->dfw_dph->dph_flavor : 0;
	rts_ifstate_delete_stamped(record);
}

uint32_t
rts_dfwdelmlen()
{
	return RTS_DFW_FIXLEN;
}

int
rts_dfwdelmput(rts_ifstate *record, mbuf **list)
{
	if (record == nullptr)
		return EINVAL;
	// A null program adds no data, so the message is exactly the fixed length rts_dfwdelmlen
	// gives.
	return rts_dfwmput(3, 0, rec_of(record)->af, rec_of(record)->index, 0, 0, 0, nullptr, 0,
	    list);
}

void
rts_dfw_ifstate_init(void *)
{
	// Registration comes before the hooks are installed, so no filter change can queue a record of
	// an unregistered type.
	if (rts_ifstate_register(IFS_TYPE_DFW, &rts_dfw_methods, 0) != 0)
		panic("ret == 0");
	dfw_reports = &rts_dfw_hooks;
}
SYSINIT(rts_dfw_ifstate_init, SI_SUB_IFSTATE, SI_ORDER_SECOND, rts_dfw_ifstate_init, nullptr);

} // namespace kernel
