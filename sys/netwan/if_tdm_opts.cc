// The time-division media's option records, by their medium's table.

#include "netwan/if_tdm_opts.h"
#include "netwan/if_ctlr_media.h"
#include "netwan/if_media_set.h"
#include "netwan/if_pfe_sonet.h"

#include "net/if_stats.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_subs.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

const tdm_opt *
find(const tdm_medium &m, uint32_t code)
{
	for (uint8_t i = 0; i < m.nopts; i++)
		if (m.opts[i].code == code)
			return &m.opts[i];
	return nullptr;
}

bool
stored(tdm_opt_kind k)
{
	return k == tdm_opt_kind::boolean || k == tdm_opt_kind::byte || k == tdm_opt_kind::u16;
}

uint16_t
value_of(const tdm_opt &o, const uint8_t *rec)
{
	if (o.kind != tdm_opt_kind::u16)
		return rec[o.at];
	uint16_t v;
	memcpy(&v, rec + o.at, 2);
	return v;
}

// The same state bit the SONET options clear with their option 17.
void
down_cleared(ifd *d)
{
	d->ifd_linkflags &= uint16_t(~IFD_LF_SONET_17);
	ifd_change(d, 2);
}

int
option_list(const tdm_medium &m, ifd *d, uint8_t *rec, const uint8_t *v, uint32_t len)
{
	int result = 0;
	bool down = false;
	for (uint32_t i = 0; i + 4 <= len; i += 4) {
		uint16_t code, value;
		memcpy(&code, v + i, 2);
		memcpy(&value, v + i + 2, 2);
		const tdm_opt *o = find(m, code);
		if (o == nullptr) {
			kern_log(LOG_WARNING, "%s: Unknown %s TLV opcode %u (%s)\n", m.prefix, m.name,
			    unsigned(code), d->ifd_name);
			continue;
		}
		switch (o->kind) {
		case tdm_opt_kind::ignored:
			break;
		case tdm_opt_kind::pass_bool:
			result = if_msg_set_pass_thru(d, code, uint8_t(value), m.sub_bool);
			break;
		case tdm_opt_kind::pass_byte:
			result = if_msg_set_pass_thru(d, code, uint8_t(value), m.sub_byte);
			break;
		case tdm_opt_kind::u16:
			memcpy(rec + o->at, &value, 2);
			break;
		default:
			if (code == m.down_code && rec[o->at] != 0 && uint8_t(value) == 0)
				down = true;
			rec[o->at] = uint8_t(value);
			break;
		}
	}
	if (down)
		down_cleared(d);
	return result;
}

} // namespace

uint8_t *
tdm_opt_field(const tdm_medium &m, uint8_t *rec, uint32_t code)
{
	const tdm_opt *o = find(m, code);
	return o != nullptr && rec != nullptr && stored(o->kind) ? rec + o->at : nullptr;
}

int
tdm_opts_config(const tdm_medium &m, ifd *d, uint8_t *rec, const if_tlv *tlv, bool *handled)
{
	*handled = true;
	const auto *v = reinterpret_cast<const uint8_t *>(tlv + 1);
	const uint32_t len = tlv->it_len >= sizeof(*tlv) ? tlv->it_len - uint32_t(sizeof(*tlv)) : 0;
	uint8_t was[UINT8_MAX];
	if (m.changed != nullptr)
		memcpy(was, rec, m.record_len);
	if (tlv->it_type == m.list_tlv) {
		const int e = option_list(m, d, rec, v, len);
		if (m.changed != nullptr)
			m.changed(d, was, rec);
		return e;
	}
	if (tlv->it_type != m.record_tlv) {
		*handled = false;
		return 0;
	}
	if (len != m.record_len) {
		kern_log(LOG_WARNING, "%s: tlv type %d: invalid len %d, expected %zu (%s)\n", m.module,
		    int(tlv->it_type), int(len), size_t(m.record_len), d->ifd_name);
		return m.bad_record_refused ? EINVAL : 0;
	}
	const uint8_t *down = tdm_opt_field(m, rec, m.down_code);
	const bool cleared = down != nullptr && *down != 0 && v[down - rec] == 0;
	memcpy(rec, v, m.record_len);
	if (cleared)
		down_cleared(d);
	if (m.changed != nullptr)
		m.changed(d, was, rec);
	return 0;
}

int
tdm_opts_config_tlv(const tdm_medium &m, ifd *d, uint8_t *rec, const if_tlv *tlv)
{
	bool handled = false;
	const int e = tdm_opts_config(m, d, rec, tlv, &handled);
	if (!handled)
		kern_log(LOG_WARNING, "%s: Unknown TLV type %u (%s)\n", m.type_prefix,
		    unsigned(tlv->it_type), d->ifd_name);
	return e;
}

int
tdm_record_tlv(const char *module, ifd *d, uint8_t *dst, uint32_t len, const if_tlv *tlv,
    uint8_t op)
{
	const uint32_t have = tlv->it_len >= sizeof(*tlv) ? tlv->it_len - uint32_t(sizeof(*tlv)) : 0;
	if (have != len || len == 0) {
		kern_log(LOG_WARNING, "%s: tlv type %d: invalid len %d, expected %zu (%s)\n", module,
		    int(tlv->it_type), int(have), size_t(len), d->ifd_name);
		return EINVAL;
	}
	const auto *v = reinterpret_cast<const uint8_t *>(tlv + 1);
	// A count past the record is the record: nothing beyond it is sent.
	const uint32_t meaningful = v[len - 1] < len ? v[len - 1] : len;
	if (int e = if_msg_input_if_ioctl_request(d, op, v, meaningful))
		return e;
	memcpy(dst, v, len);
	return 0;
}

int
tdm_send(const char *msg_fn, uint16_t subtype, tdm_opt_kind kind, ifd *d, uint32_t code,
    uint16_t value, pfe_peer *peer)
{
	uint32_t width = 1;
	const char *fmt = "%s_set_byte: %s #%d %u = %d\n";
	if (kind == tdm_opt_kind::boolean || kind == tdm_opt_kind::pass_bool) {
		fmt = "%s_set_boolean: %s, #%d %u = %d\n";
	} else if (kind == tdm_opt_kind::u16) {
		width = 2;
		fmt = "%s_set_short: %s #%d %u = %d\n";
	}
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, fmt, msg_fn, d->ifd_name, int(d->ifd_index), unsigned(code),
		    int(value));
	return if_msg_media_set(d, subtype, code, value, width, peer);
}

int
tdm_set(const tdm_medium &m, ifd *d, tdm_opt_kind kind, uint32_t code, uint16_t value,
    pfe_peer *peer)
{
	if (m.takes_opts != nullptr && !m.takes_opts(d))
		return 0;
	uint16_t subtype = m.sub_byte;
	if (kind == tdm_opt_kind::boolean || kind == tdm_opt_kind::pass_bool)
		subtype = m.sub_bool;
	else if (kind == tdm_opt_kind::u16)
		subtype = m.sub_u16;
	return tdm_send(m.msg_fn, subtype, kind, d, code, value, peer);
}

int
tdm_opt_send(const tdm_medium &m, ifd *d, const uint8_t *rec, uint32_t code, pfe_peer *peer)
{
	const tdm_opt *o = find(m, code);
	if (o == nullptr || !stored(o->kind)) {
		kern_log(LOG_WARNING, "%s: Invalid %s TLV for ifd %s, ignored %d\n", m.update_fn,
		    m.update_name, d->ifd_name, int(code));
		return EINVAL;
	}
	return tdm_set(m, d, o->kind, code, value_of(*o, rec), peer);
}

int
tdm_opts_send(const tdm_medium &m, ifd *d, const uint8_t *rec, const uint16_t *codes, size_t n,
    pfe_peer *peer)
{
	for (size_t i = 0; i < n; i++)
		if (int e = tdm_opt_send(m, d, rec, codes[i], peer))
			return e;
	return 0;
}

void
tdm_adjust_alarms(ifd *d, uint32_t *word, uint32_t bits, uint32_t mask, bool assert,
    const char *module, uint8_t report)
{
	const uint32_t old = *word, b = bits & mask;
	const uint32_t now = assert ? old | b : old & ~b;
	if (if_pfe_traced(d, 2))
		kern_log(LOG_DEBUG, "%s: Alarm %s %s #%d:%x (%x => %x)\n", module,
		    assert ? "Assert" : "Clear", d->ifd_name, int(d->ifd_index), unsigned(b),
		    unsigned(old), unsigned(now));
	*word = now;
	if (now != old)
		ifdalarm_change(d, report, now, now ^ old);
}

bool
tdm_update_due(const ifd *d, const pfe_peer *peer, const void *block)
{
	kassert(d != nullptr && peer != nullptr && block != nullptr);
	return (d->ifd_ifflags & IFD_MEDIA_OPTS_SENT) != 0;
}

} // namespace kernel
