// Policers (a credit bucket in fixed-point time, one second = 2^20 units)
// and the firewall log ring. Both run in the packet path under the network
// stack's serialisation, without locks of their own.

#include "net/dfw/dfw.h"

#include "sys/endian.h"
#include "sys/systm.h"

namespace kernel {

const timeval zero_time = {0, 0};

dfw_log_entry dfw_log_entries[DFW_LOG_ENTRIES];
int dfw_log_last_entry;
int dfw_log_n_entries;

bool
dfw_police_at(const uint8_t *pol, dfw_police_state *st, uint32_t len, uint64_t bw,
    const timeval &now)
{
	if (st->ps_last.tv_sec == zero_time.tv_sec && st->ps_last.tv_usec == zero_time.tv_usec) {
		st->ps_last = now;
		return false;
	}
	timeval d = now;
	timevalsub(&d, &st->ps_last);
	const uint64_t elapsed =
	    d.tv_sec < 0 ? 0 : (uint64_t(d.tv_sec) << 20) + uint64_t(d.tv_usec);
	uint64_t rate = host64_get(pol + DFW_P_RATE);
	if (pol[DFW_P_FLAGS] & DFW_PF_PERCENT)
		rate = (bw / 100) * rate;
	const uint64_t burst = host64_get(pol + DFW_P_BURST);
	// elapsed × rate in 64 bits, saturating at the burst it is cut to.
	uint64_t credit;
	if (rate != 0 && elapsed > ~uint64_t(0) / rate)
		credit = burst;
	else
		credit = st->ps_credit + ((elapsed * rate) >> 20);
	if (credit > burst)
		credit = burst;
	// The remainder in 64 bits: a credit above 2^32 is not a small one.
	const bool out = credit <= len;
	uint64_t left = out ? credit : credit - len;
	st->ps_credit = left > 0xffffffffu ? 0xffffffffu : uint32_t(left);
	if (out)
		st->ps_oop++;
	st->ps_last = now;
	return out;
}

bool
dfw_police(const uint8_t *pol, dfw_police_state *st, uint32_t len, uint64_t bw)
{
	timeval now;
	microtime(&now);
	return dfw_police_at(pol, st, len, bw, now);
}

int
dfw_police_hook_std(const uint8_t *pol, dfw_police_state *st, const uint8_t *logbuf,
    uint32_t bw_lo, uint32_t bw_hi)
{
	const uint32_t len = be16_get(logbuf + 4);
	return dfw_police(pol, st, len, uint64_t(bw_hi) << 32 | bw_lo);
}

uint8_t
dfw_proto_to_proto(uint8_t keykind)
{
	return keykind == 2 ? 2 : keykind == 3 ? 6 : 0;
}

void
dfw_log_at(uint16_t index, const void *program, uint32_t len, const uint8_t *logbuf,
    const uint8_t *term, const timeval &up)
{
	const auto *h = static_cast<const dfw_program_header *>(program);
	if (dfw_log_last_entry <= 0 || dfw_log_last_entry > DFW_LOG_ENTRIES)
		dfw_log_last_entry = DFW_LOG_ENTRIES;
	dfw_log_last_entry--;
	if (dfw_log_n_entries < DFW_LOG_ENTRIES)
		dfw_log_n_entries++;
	dfw_log_entry *e = &dfw_log_entries[dfw_log_last_entry];
	*e = dfw_log_entry{};
	if (len > sizeof(e->record))
		len = sizeof(e->record);
	if (h->dph_keykind == 3) {
		// The IPv6 record keeps bytes 0-5, 8-48 and 50-51.
		for (uint32_t i = 0; i < len; i++)
			if (i != 6 && i != 7 && i != 49)
				e->record[i] = logbuf[i];
	} else {
		__builtin_memcpy(e->record, logbuf, len);
	}
	e->proto = dfw_proto_to_proto(h->dph_keykind);
	e->action = term[DFW_T_ACTION];
	e->index_be[0] = uint8_t(index >> 8);
	e->index_be[1] = uint8_t(index);
	const uint64_t ms = uint64_t(up.tv_sec) * 1000 + uint64_t(up.tv_usec) / 1000;
	host64_put(e->uptime_ms, ms);
	e->record[0] = term[DFW_T_CLASS];
}

void
dfw_log(uint16_t index, const void *program, uint32_t len, const uint8_t *logbuf,
    const uint8_t *term)
{
	timeval up;
	microuptime(&up);
	dfw_log_at(index, program, len, logbuf, term, up);
}

} // namespace kernel
