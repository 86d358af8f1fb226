// Circuit, device-alarm and device-creator messages: the plain checks,
// the requests handed to the circuit layer, the alarm scan and the
// creator table, their replies and the circuit and alarm reports.

#include "netrtsock/rtsock_ifvc.h"

#include "net/if_gen.h"
#include "net/if_stats.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_if_ifstate.h"
#include "netrtsock/rtsock_ifvc_ifstate.h"
#include "netrtsock/rtsock_service_registry.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

const char *
vc_devname(const ifvc *vc)
{
	return vc->ifvc_ifl != nullptr && vc->ifvc_ifl->ifl_ifd != nullptr
	    ? vc->ifvc_ifl->ifl_ifd->ifd_name : "";
}

ifd *
vc_dev(const ifvc *vc)
{
	return vc->ifvc_ifl != nullptr ? vc->ifvc_ifl->ifl_ifd : nullptr;
}

// The media module's reply items: their size in words (no area), or the
// bytes written into the area.
int
vc_items(ifvc *vc, int flag, rts_ifvc_area *area)
{
	ifd *d = vc_dev(vc);
	if (d == nullptr || d->ifd_m.vcinfo == nullptr)
		return 0;
	int n = d->ifd_m.vcinfo(vc, uint8_t(flag), area, nullptr, nullptr, 0, nullptr);
	return n > 0 ? n : 0;
}

// Hands a built message to every listener of a family: nothing is built
// when no socket listens.
template <typename Report>
void
report_plain(uint32_t listeners, rts_reporter_slot *slots, int type, uint32_t len,
    Report build, void (*deliver)(mbuf *, int))
{
	if (listeners == 0)
		return;
	mbuf *m = rts_getbuf(int(len), nullptr, M_DONTWAIT);
	if (m == nullptr) {
		for (uint32_t i = 0; i < listeners; i++)
			if (slots[i].fn != nullptr)
				rts_bumpseq(static_cast<rts_list *>(slots[i].arg), 0, type);
		return;
	}
	uint8_t *buf = mtod<uint8_t *>(m);
	memset(buf, 0, len);
	build(buf);
	m_pkthdr(m).len = int32_t(len);
	deliver(m, 0);
}

} // namespace

// ----- circuits

uint32_t
rts_ifvcmlen(ifvc *vc, int flag)
{
	return sizeof(rts_ifvcm) + 4 * (rts_name_words(vc_devname(vc)) +
	    uint32_t(vc_items(vc, flag, nullptr)));
}

uint32_t
rts_ifvcmput(int op, uint32_t seq, int flag, ifvc *vc, uint8_t *buf)
{
	auto *msg = reinterpret_cast<rts_ifvcm *>(buf);
	memset(msg, 0, sizeof(*msg));
	const char *name = vc_devname(vc);
	const ifl *l = vc->ifvc_ifl;
	const ifd *d = vc_dev(vc);
	msg->unit = l != nullptr ? l->ifl_unit : 0;
	msg->ifd_index = d != nullptr ? d->ifd_index : 0;
	msg->ifl_index = l != nullptr ? l->ifl_index : 0;
	msg->rqflag = uint8_t(flag);
	msg->vcflags = vc->ifvc_flags;
	msg->vpci = vc->ifvc_num;
	msg->ipdest = vc->ifvc_ipdest;
	msg->vcdlci = vc->ifvc_vcdlci;
	msg->statword = vc->ifvc_statword;
	msg->flaps = vc->ifvc_flaps;
	msg->name_len = rts_name_len(name);
	rts_plain_writer w(buf + sizeof(*msg));
	w.name(name);
	uint32_t len = sizeof(*msg) + w.written();
	rts_ifvc_area area = {buf, uint16_t(w.written()), 0};
	len += rts_pad4(uint32_t(vc_items(vc, flag, &area)));
	rts_plain_hdr(&msg->hdr, RTS_IFVC_VERSION, RTS_IFVC_TYPE, op, seq,
	    l != nullptr && (l->ifl_kflags & IFLKF_PRIVATE), len, sizeof(*msg));
	return len;
}

int
rts_ifvcmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	rts_ifvcm rq;
	if (int error = rts_plain_copy(m, &rq, sizeof(rq)))
		return error;
	const rts_msghdr &h = rq.hdr;
	// The name and the fourteen further parts, each padded; the info
	// items follow all of them.
	uint32_t var = rts_pad4(rq.name_len);
	for (uint8_t v : rq.len8)
		var += rts_pad4(v);
	for (uint16_t v : rq.len16)
		var += rts_pad4(v);
	for (uint8_t v : rq.len8b)
		var += rts_pad4(v);
	if (int error = rts_plain_check(h, uint32_t(m_pkthdr(m).len), RTS_IFVC_VERSION,
	    sizeof(rts_ifvcm), var))
		return error;
	int op = h.rtm_op;
	if (op != RTM_ADD && op != RTM_CHANGE && op != RTM_GET && op != RTM_GETNEXT &&
	    op != RTM_CLEAR)
		return EOPNOTSUPP;
	char name[IFNAMSIZ_IFD + 1];
	if (int error = rts_plain_name(m, h.rtm_fixlen, rq.name_len, name))
		return error;
	// The items behind the variable parts, copied out of the chain.
	rts_ifvc_rq vrq = {rq.vcflags, rq.ninfo, 0, nullptr, 0};
	uint8_t *items = nullptr;
	uint32_t at = uint32_t(h.rtm_fixlen) + var;
	if (rq.ninfo != 0 && at < h.rtm_msglen) {
		vrq.info_len = h.rtm_msglen - at;
		// The info area's length is a 16-bit field.
		if (vrq.info_len > UINT16_MAX)
			return EINVAL;
		items = static_cast<uint8_t *>(malloc(vrq.info_len, M_TEMP, M_NOWAIT));
		if (items == nullptr)
			return ENOBUFS;
		m_copydata(m, int(at), int(vrq.info_len), items);
		vrq.info = items;
		vrq.info_flag = 1;
	}
	rts_request_scope scope(cb, RTS_IFVC_TYPE, op, false);
	rts_pfestat_ctx ctx = {rq.rq_flags, rq.rq_count, RTS_IFVC_TYPE};
	rts_pfestat_scope stat(cb, &ctx);
	// The items are the request's info area: TLVs, the master's entry of
	// the circuit among them.
	const if_info info = {items, uint16_t(vrq.info_len), IFINFO_TLVS};
	ifvc *vc = nullptr;
	int error = ifvc_request(op, rq.ifl_index, rq.ifd_index, int(strnlen(name, IFNAMSIZ_IFD)),
	    name, rq.unit, rq.vpci, rq.rqflag, &vrq, &vc, rts_request_of(current_rtcb),
	    items != nullptr ? &info : nullptr);
	if (items != nullptr)
		free(items, M_TEMP);
	if (error == EAGAIN)
		return 0;
	if (error != 0 || (op != RTM_GET && op != RTM_GETNEXT) || vc == nullptr)
		return error;
	// The module writes its items into the flat message: one buffer.
	uint32_t len = rts_ifvcmlen(vc, rq.rqflag);
	if (len > RTS_ONE_BUFFER)
		return ENOBUFS;
	return rts_plain_reply(len, reply, [&](rts_plain_writer &w) {
		return rts_ifvcmput(op, h.rtm_seq, rq.rqflag, vc, w.flat());
	}, "rts_ifvcmproc length mismatch");
}

void
rts_ifvcreport(int op, ifvc *vc, int flag)
{
	if (vc == nullptr)
		return;
	report_plain(rts_ifvclisteners, rts_ifvcreporters, RTS_IFVC_TYPE, rts_ifvcmlen(vc, 1),
	    [&](uint8_t *buf) {
		if (rts_ifvcmput(op, 0, flag, vc, buf) != rts_ifvcmlen(vc, 1))
			panic("rts_ifvcreporter length mismatch");
	}, rts_ifvcreport);
}

// ----- device alarms

uint32_t
rts_ifdalmlen(const ifd *d)
{
	return sizeof(rts_ifdalmm) + RTS_IFDALM_MEDIA_LEN + 4 * rts_name_words(d->ifd_name);
}

uint32_t
rts_ifdalmput(int op, uint32_t seq, const ifd *d, uint8_t kind, uint32_t alarms,
    uint32_t changed, uint8_t *buf)
{
	uint32_t len = rts_ifdalmlen(d);
	rts_ifdalmm msg;
	memset(&msg, 0, sizeof(msg));
	rts_plain_hdr(&msg.hdr, RTS_IFDALM_VERSION, RTS_IFDALM_TYPE, op, seq,
	    (d->ifd_kflags & IFDKF_PRIVATE) != 0, len, sizeof(msg));
	msg.ifd_index = d->ifd_index;
	msg.kind = kind;
	msg.alarms = alarms;
	msg.changed = changed;
	msg.name_len = rts_name_len(d->ifd_name);
	msg.media_len = RTS_IFDALM_MEDIA_LEN;
	msg.devflags = d->ifd_devflags;
	msg.ifflags = uint16_t(d->ifd_ifflags);
	rts_plain_writer w(buf);
	w.put(&msg, sizeof(msg));
	w.name(d->ifd_name);
	if (d->ifd_media_rec != nullptr)
		w.put(d->ifd_media_rec, RTS_IFDALM_MEDIA_LEN);
	else
		w.zero(RTS_IFDALM_MEDIA_LEN);
	return w.written();
}

int
rts_ifdalmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	rts_ifdalmm rq;
	if (int error = rts_plain_copy(m, &rq, sizeof(rq)))
		return error;
	const rts_msghdr &h = rq.hdr;
	uint32_t var = rts_pad4(rq.name_len) + 4 * ((uint32_t(rq.media_len) + 31) / 32);
	if (int error = rts_plain_check(h, uint32_t(m_pkthdr(m).len), RTS_IFDALM_VERSION,
	    sizeof(rts_ifdalmm), var))
		return error;
	int op = h.rtm_op;
	if (op != RTM_GET && op != RTM_GETNEXT)
		return EOPNOTSUPP;
	char name[IFNAMSIZ_IFD + 1];
	if (int error = rts_plain_name(m, h.rtm_fixlen, rq.name_len, name))
		return error;
	rts_request_scope scope(cb, RTS_IFDALM_TYPE, op, false);
	uint8_t kind = 0;
	uint32_t alarms = 0;
	ifd *d = nullptr;
	const net_request *req = rts_request_of(current_rtcb);
	if (int error = ifdalarm_request(req, op, rq.ifd_index, int(strnlen(name, IFNAMSIZ_IFD)),
	    name, &kind, &alarms, &d))
		return error;
	return rts_plain_reply(rts_ifdalmlen(d), reply, [&](rts_plain_writer &w) {
		return rts_ifdalmput(op, h.rtm_seq, d, kind, alarms, 0, w.flat());
	}, "rts_ifdalmproc length mismatch");
}

void
rts_ifdalmreport(int op, const ifd *d, uint8_t kind, uint32_t alarms, uint32_t changed)
{
	if (op != RTM_CHANGE)
		return;
	report_plain(rts_ifdalmlisteners, rts_ifdalmreporters, RTS_IFDALM_TYPE, rts_ifdalmlen(d),
	    [&](uint8_t *buf) {
		if (rts_ifdalmput(op, 0, d, kind, alarms, changed, buf) != rts_ifdalmlen(d))
			panic("rts_ifdalmreporter length mismatch");
	}, rts_ifdalmreport);
}

void
rts_ifd_alarm_hook(ifd *d, uint8_t kind, uint32_t alarms, uint32_t changed)
{
	rts_ifdalmreport(RTM_CHANGE, d, kind, alarms, changed);
	rts_ifd_alarm a = {kind, alarms};
	rts_ifd_ifstate_change(d, RTS_IFD_CHG_ALARM, &a);
}

// ----- device creators

uint32_t
rts_ifdamlen(const ifd_creator *c)
{
	return sizeof(rts_msghdr) + rts_pad4(uint32_t(strnlen(c->ifc_name, IFNAMSIZ_IFD)) + 1);
}

uint32_t
rts_ifdamput(int op, uint32_t seq, const ifd_creator *c, uint8_t *buf)
{
	uint32_t len = rts_ifdamlen(c);
	uint32_t n = uint32_t(strnlen(c->ifc_name, IFNAMSIZ_IFD));
	rts_msghdr h;
	memset(&h, 0, sizeof(h));
	rts_plain_hdr(&h, RTS_IFDA_VERSION, RTS_IFDA_TYPE, op, seq, false, len, sizeof(h));
	h.rtm_aux = uint8_t(n + 1);
	rts_plain_writer w(buf);
	w.put(&h, sizeof(h));
	w.put(c->ifc_name, n);
	w.zero(rts_pad4(n + 1) - n);
	return w.written();
}

int
rts_ifdamproc(void *message, mbuf **reply, rtcb *)
{
	auto *m = static_cast<mbuf *>(message);
	rts_msghdr h;
	if (int error = rts_plain_copy(m, &h, sizeof(h)))
		return error;
	uint8_t namelen = h.rtm_aux;
	if (int error = rts_plain_check(h, uint32_t(m_pkthdr(m).len), RTS_IFDA_VERSION,
	    sizeof(rts_msghdr), rts_pad4(namelen)))
		return error;
	int op = h.rtm_op;
	if (op != RTM_GET && op != RTM_GETNEXT)
		return EOPNOTSUPP;
	char name[IFNAMSIZ_IFD + 1];
	if (int error = rts_plain_name(m, h.rtm_fixlen, namelen, name))
		return error;
	ifd_creator *c = nullptr;
	if (int error = ifd_add_request(op, int(strnlen(name, IFNAMSIZ_IFD)), name, &c))
		return error;
	return rts_plain_reply(rts_ifdamlen(c), reply, [&](rts_plain_writer &w) {
		return rts_ifdamput(op, h.rtm_seq, c, w.flat());
	}, "rts_ifdamproc length mismatch");
}

// ----- the circuit layer's reports

namespace {

void
vc_report_hook(int op, ifvc *vc, int flag)
{
	rts_ifvcreport(op, vc, flag);
}

void
vp_report_hook(int op, ifvp *vp, int flag)
{
	rts_ifvpreport(op, vp, flag);
}

const ifvc_report_hooks rts_ifvc_hooks = {vc_report_hook, rts_ifvc_ifstate_change,
    rts_ifvc_ifstate_detach, vp_report_hook, rts_ifvp_ifstate_change, rts_ifvc_ifstate_attach,
    rts_ifvp_ifstate_attach, rts_ifvp_ifstate_detach};

} // namespace

void
rts_ifvc_reports_install()
{
	ifvc_reports = &rts_ifvc_hooks;
}

} // namespace kernel
