// PIC messages, requests, reports and records.

#include "netrtsock/rtsock_pic.h"

#include "idl/pic_idl.h"
#include "ifjournal/rtsock_ifstate.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "net/pic.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_ifstate_stamped.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

rts_reporter_slot rts_pic_reporters[RTS_MAX_REPORTERS];
uint32_t rts_pic_listeners;

namespace {

enum : int { PIC_OP_ADD = 1, PIC_OP_CHANGE = 2, PIC_OP_DELETE = 3, PIC_OP_GET = 4,
	PIC_OP_GET_NEXT = 5 };
constexpr int PIC_INFO_LEN = 6;
constexpr uint32_t PIC_MAX_ITEMS = 32;

static_assert(sizeof(pic_msg) == RTS_PIC_MSGLEN);
static_assert(offsetof(pic_msg, pm_reserved1) == RTS_PIC_HANDLE_OFF);

rts_pic_ifstate *
rec_of(rts_ifstate *record)
{
	return reinterpret_cast<rts_pic_ifstate *>(record);
}

// A zeroed message with its header, appended once filled; fill may fail
// with its own error, leaving the list as it was.
template <typename Fill>
int
pic_put(int op, uint32_t seq, mbuf **list, Fill fill)
{
	mbuf *c = nullptr;
	auto *msg = rtsm_msg_alloc<pic_msg>(&c, int(RTS_PIC_MSGLEN));
	if (msg == nullptr)
		return ENOBUFS;
	rtsm_hdr_init(&msg->pm_hdr, RTS_PIC_VERSION, RTS_PIC_TYPE, op, seq, RTS_PIC_MSGLEN);
	msg->pm_hdr.rtm_msglen = RTS_PIC_MSGLEN;
	if (int e = fill(msg, &c)) {
		m_freem(c);
		return e;
	}
	rtsm_list_append(list, c);
	return 0;
}

// The identity a record names: the live PIC's, or the one kept at its
// delete, with flags 0.
pic_del_ident
ident_of(rts_ifstate *record, uint16_t *flags)
{
	*flags = 0;
	if (pic *p = pic_of_ifstate(record)) {
		*flags = p->pic_flags;
		return {p->pic_fpc, p->pic_slot, p->pic_type};
	}
	const pic_del_ident *del = rec_of(record)->del;
	return del != nullptr ? *del : pic_del_ident{};
}

void
report(pic *p, int op)
{
	rts_pic_report(op, p);
	switch (op) {
	case 1:
		rts_pic_ifstate_attach(p);
		break;
	case 2:
		rts_pic_ifstate_change(p);
		break;
	case 3:
		rts_pic_ifstate_detach(p);
		break;
	}
}

const rts_pic_ops rts_pic_ops_installed = {rts_picmput, rts_picdelmput};

int
rts_picasyncmsg(int op, rts_ifstate_ident *ident, void *owner, rts_ifstate *record)
{
	auto *cb = static_cast<rtcb *>(owner);
	mbuf *msg = nullptr;
	if (op == IFS_OP_DEL) {
		int e = rts_picdelmput(record, &msg);
		if (e != 0)
			kern_log(LOG_ERR, "In rts_picasyncdelmsg, rts_picdelmput returned error code %d\n", e);
		return rts_ifs_deliver(e, msg, ident, cb);
	}
	pic *p = pic_of_ifstate(record);
	if (p == nullptr)
		return EINVAL;
	int e = rts_picmput(op, 0, p, &msg);
	if (e != 0)
		kern_log(LOG_ERR, "In rts_picasyncmsg, rts_picmput returned error code %d\n", e);
	return rts_ifs_deliver(e, msg, ident, cb);
}

void
rts_pic_ifstate_free(rts_ifstate *record)
{
	free(rec_of(record)->del, M_IFSTATE);
	free(record, M_IFSTATE);
}

int
rts_pic_ifstate_info(rts_ifstate *record, rts_ifstate_ident *, void *buffer)
{
	if (buffer != nullptr) {
		uint16_t flags;
		const pic_del_ident id = ident_of(record, &flags);
		const uint16_t words[3] = {pic_index_of(id.fpc, id.slot), id.type, flags};
		memcpy(buffer, words, PIC_INFO_LEN);
	}
	return PIC_INFO_LEN;
}

void *
rts_pic_get_handle(rts_ifstate *record, int kind)
{
	return kind == IFS_HANDLE_ACKMASK ? &rec_of(record)->ackmask : nullptr;
}

void
rts_pic_log(rts_ifstate *record, const char *prefix, char *buf, int size, int)
{
	uint16_t flags;
	const pic_del_ident id = ident_of(record, &flags);
	snprintf(buf, size_t(size), "%s  PIC: idx 0x%x i2c id 0x%x flags 0x%x\n", prefix,
	    unsigned(pic_index_of(id.fpc, id.slot)), unsigned(id.type), unsigned(flags));
}

const rts_ifstate_methods rts_pic_methods = {rts_picasyncmsg, nullptr, nullptr,
    rts_pic_ifstate_free, rts_pic_ifstate_info, nullptr, rts_pic_get_handle, rts_pic_log,
    nullptr};

// A card's variable data as the PIC layer reads it.
uint8_t
items_of(const rts_hdr &h, pic_item (&out)[PIC_MAX_ITEMS])
{
	uint8_t n = 0;
	for (uint32_t i = 0; i < h.rtm_ninfo && h.rtm_info != nullptr && n < PIC_MAX_ITEMS; i++) {
		const rts_msg_info *it = h.rtm_info[i];
		if (it == nullptr)
			continue;
		uint32_t v;
		switch (it->rmi_kind) {
		case PIC_ITEM_MODE:
			v = it->rmi_u.rmi_app_mode.app_mode;
			break;
		case PIC_ITEM_UP:
			v = it->rmi_u.rmi_presence.presence;
			break;
		case PIC_ITEM_CORES:
			v = it->rmi_u.rmi_tesca_options.sdk_cores_a |
			    uint32_t(it->rmi_u.rmi_tesca_options.sdk_cores_b) << 8;
			break;
		case PIC_ITEM_PRESENT:
			v = it->rmi_u.rmi_pic_bounce.pic_bounce;
			break;
		default:
			continue;
		}
		out[n++] = {it->rmi_kind, v};
	}
	return n;
}

} // namespace

int
rts_pic_register(int flag, void *fn, void *arg)
{
	return rts_register(rts_pic_reporters, &rts_pic_listeners, flag, fn, arg);
}

void
rts_pic_report(int op, pic *p)
{
	if (op < 1 || op > 3)
		return;
	for (uint32_t i = 0; i < rts_pic_listeners; i++)
		if (rts_pic_reporters[i].fn != nullptr)
			reinterpret_cast<rts_pic_reporter_t>(rts_pic_reporters[i].fn)(
			    rts_pic_reporters[i].arg, op, p);
}

void
rts_pic_reporter(void *arg, int op, pic *p)
{
	auto *list = static_cast<rts_list *>(arg);
	if (list == nullptr || p == nullptr || !rts_list_takes(list, RTS_PIC_TYPE))
		return;
	mbuf *msg = nullptr;
	if (rts_picmput(op, 0, p, &msg) != 0) {
		// The listeners learn of the lost report by the sequence gap.
		rts_bumpseq(list, 0, RTS_PIC_TYPE);
		return;
	}
	(void)rts_input_idl(msg, 0, list, LR_ID_UNSPEC, RTS_FILTER_NONE, nullptr);
}

uint32_t rts_picmlen() { return RTS_PIC_MSGLEN; }
uint32_t rts_picdelmlen() { return RTS_PIC_MSGLEN; }

int
rts_picmput(int op, uint32_t seq, pic *p, mbuf **list)
{
	return pic_put(op, seq, list, [&](pic_msg *m, mbuf **chain) -> int {
		m->pm_index = pic_index_of(p->pic_fpc, p->pic_slot);
		m->pm_type = p->pic_type;
		m->pm_flags = p->pic_flags;
		m->pm_attr = p->pic_info;
		m->pm_ndevs = p->pic_busy;
		m->pm_ntop = p->pic_ntop;
		m->pm_class = p->pic_mode;
		// A services card's options are its two core counts.
		const auto *cores = static_cast<const uint8_t *>(p->pic_serv_options);
		if (m->pm_class != RTS_PIC_CLASS_SERVICES || cores == nullptr)
			return 0;
		auto *item = static_cast<rts_msg_info *>(rtsm_mbuf_alloc(chain,
		    int(sizeof(rts_msg_info)), 0));
		if (item == nullptr)
			return ENOMEM;
		memset(item, 0, sizeof(*item));
		item->rmi_kind = PIC_ITEM_CORES;
		item->rmi_u.rmi_tesca_options = {cores[0], cores[1]};
		m->pm_has_info = 1;
		return rtsm_info_add(&m->pm_hdr, item, chain) != 0 ? ENOMEM : 0;
	});
}

int
rts_picdelmput(rts_ifstate *record, mbuf **list)
{
	uint16_t flags;
	const pic_del_ident id = ident_of(record, &flags);
	return pic_put(PIC_OP_DELETE, 0, list, [&](pic_msg *m, mbuf **) -> int {
		m->pm_index = pic_index_of(id.fpc, id.slot);
		m->pm_type = id.type;
		return 0;
	});
}

int
rts_picmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *msg = static_cast<pic_msg *>(message);
	const int op = msg->pm_hdr.rtm_op;
	rts_request_scope scope(cb, RTS_PIC_TYPE, op, false);
	if (op < PIC_OP_ADD || op > PIC_OP_GET_NEXT)
		return EOPNOTSUPP;
	pic_item items[PIC_MAX_ITEMS];
	pic_req req = {};
	req.fpc = uint16_t(msg->pm_index >> 2);
	req.slot = uint16_t(msg->pm_index & 3);
	req.type = msg->pm_type;
	req.flags = msg->pm_flags;
	req.info = msg->pm_attr;
	req.mode = msg->pm_class;
	req.req_flags = (msg->pm_change & RTS_PIC_CHANGE_PRESENCE) ? PIC_REQ_POINTCHANGE : 0;
	if (msg->pm_has_info == 1) {
		req.item_count = items_of(msg->pm_hdr, items);
		req.items = items;
	}
	if (pic_request_hook == nullptr)
		return ENXIO;
	pic *p = nullptr;
	if (int error = pic_request_hook(op, &req, &p))
		return error;
	if (op != PIC_OP_GET && op != PIC_OP_GET_NEXT)
		return 0;
	return rts_picmput(op, msg->pm_hdr.rtm_seq, p, reply);
}

void
rts_pic_ifstate_attach(pic *p)
{
	rts_ifstate_attach_stamped<rts_pic_ifstate>(IFS_TYPE_PIC, &p->pic_ifs);
}

void
rts_pic_ifstate_change(pic *p)
{
	rts_ifstate *record = p->pic_ifs;
	if (record != nullptr && rts_ifstate_changed(record))
		rts_ifstate_stamp_sender(record);
}

void
rts_pic_ifstate_detach(pic *p)
{
	rts_ifstate *record = p->pic_ifs;
	if (record == nullptr)
		return;
	auto *del = static_cast<pic_del_ident *>(malloc(sizeof(pic_del_ident), M_IFSTATE, M_WAITOK));
	*del = {p->pic_fpc, p->pic_slot, p->pic_type};
	rec_of(record)->del = del;
	rts_ifstate_delete_stamped(record);
}

void
rts_pic_ifstate_init(void *)
{
	if (rts_ifstate_register(IFS_TYPE_PIC, &rts_pic_methods, 0) != 0)
		panic("ret == 0");
	rts_pic_hooks = &rts_pic_ops_installed;
	pic_pfe_report_hook = report;
}
SYSINIT(rts_pic_ifstate_init, SI_SUB_IFSTATE, SI_ORDER_SECOND, rts_pic_ifstate_init, nullptr);

} // namespace kernel
