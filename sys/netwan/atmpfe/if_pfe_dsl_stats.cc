// The PIC's DSL info replies into the line and statistics records. The
// replies are the engine's bytes: their length is checked before any field
// is read, and a reply naming no waiting request changes nothing.

#include "netwan/atmpfe/if_pfe_dsl.h"
#include "netwan/if_tdm_reply.h"

#include "net/if_var.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t ID_AT = 4;

void
adsl_fill(const uint8_t *p, dsl_info *li, dsl_stats *st)
{
	li->di_word280 = be32_get(p + 280);
	memcpy(li->di_parm, p + 284, sizeof(li->di_parm));
	li->di_b260 = p[260];
	li->di_b261 = p[261];
	li->di_w256 = be16_get(p + 256);
	li->di_w258 = be16_get(p + 258);
	memcpy(li->di_b262, p + 262, sizeof(li->di_b262));
	for (uint32_t i = 0; i < 4; i++)
		li->di_w268[i] = be16_get(p + 268 + 2 * i);
	memcpy(li->di_line, p + 294, sizeof(li->di_line));
	memcpy(li->di_b396, p + 396, sizeof(li->di_b396));
	li->di_w400 = be16_get(p + 400);

	for (uint32_t i = 0; i < 22; i++)
		st->ds_c32[i] = be32_get(p + 8 + 4 * i);
	for (uint32_t i = 0; i < 4; i++) {
		st->ds_c64a[i] = be64_get(p + 96 + 8 * i);
		st->ds_low[i] = uint32_t(be64_get(p + 128 + 8 * i));
	}
	for (uint32_t i = 0; i < 6; i++) {
		st->ds_even[i] = be64_get(p + 160 + 16 * i);
		st->ds_odd[i] = be64_get(p + 168 + 16 * i);
	}
	st->ds_w276 = be32_get(p + 276);
}

void
shdsl_fill(const uint8_t *p, shdsl_info *li, shdsl_stats *st)
{
	memcpy(li->si_b186, p + 186, sizeof(li->si_b186));
	for (uint32_t i = 0; i < 31; i++)
		li->si_w98[i] = be16_get(p + 98 + 2 * i);
	for (uint32_t i = 0; i < 6; i++) {
		li->si_w160[i] = be16_get(p + 160 + 2 * i);
		li->si_w174[i] = be16_get(p + 174 + 2 * i);
	}
	li->si_w172 = be16_get(p + 172);
	li->si_w96 = be16_get(p + 96);
	li->si_b200 = p[200];
	li->si_b201 = p[201];
	li->si_b203 = p[203];
	memcpy(li->si_b204, p + 204, sizeof(li->si_b204));
	li->si_b211 = p[211];
	for (uint32_t i = 0; i < 4; i++)
		li->si_w212[i] = be16_get(p + 212 + 2 * i);
	for (uint32_t i = 0; i < 3; i++)
		li->si_w220[i] = be16_get(p + 220 + 2 * i);
	li->si_w226 = be16_get(p + 226);

	for (uint32_t i = 0; i < 14; i++)
		st->ss_c32[i] = be32_get(p + 8 + 4 * i);
	st->ss_c64[0] = be64_get(p + 72);
	st->ss_c64[1] = be64_get(p + 80);
	st->ss_w88 = be32_get(p + 88);
	st->ss_w92 = be32_get(p + 92);
	st->ss_w64 = be32_get(p + 64);
	st->ss_w68 = be32_get(p + 68);
	st->ss_w228 = be32_get(p + 228);
}

// The common steps: length, request, trace, fill unless relayed, receive.
template <typename Fill>
int
reply(ifd *d, ipc_msg_hdr *msg, int index, uint32_t len, const char *fn, const char *what,
    Fill fill)
{
	if (!if_tdm_reply_long_enough(msg, len))
		return 0;
	auto *p = reinterpret_cast<uint8_t *>(msg + 1);
	pfestat_req *req = if_tdm_reply_request(d, msg, p + ID_AT, uint32_t(index), fn);
	if (req == nullptr)
		return 0;
	if (if_pfe_atm_traced(d, ATM_TR_IPC))
		kern_log(LOG_DEBUG, "%s:(%s #%d) - reply\n", what, d->ifd_name, int(d->ifd_index));
	if (!(req->cflags & PFESTAT_CF_RELAY))
		fill(p);
	(void)pfestat_req_receive(req, 0, msg, index);
	return 0;
}

} // namespace

int
if_pfe_dsl_ifdstat_ipc(ifd *d, dsl_stats *stats, dsl_info *info, ipc_msg_hdr *msg, int index)
{
	if (d == nullptr || stats == nullptr || info == nullptr || msg == nullptr ||
	    msg->subtype != IF_MSG_ADSL_GET_INFO)
		return 0;
	return reply(d, msg, index, IF_MSG_ADSL_INFO_LEN, "if_pfe_dsl_ifdstat_ipc",
	    "if_msg_dsl_get_info", [&](const uint8_t *p) { adsl_fill(p, info, stats); });
}

int
if_pfe_shdsl_ifdstat_ipc(ifd *d, shdsl_stats *stats, shdsl_info *info, ipc_msg_hdr *msg,
    int index)
{
	if (d == nullptr || stats == nullptr || info == nullptr || msg == nullptr ||
	    msg->subtype != IF_MSG_SHDSL_GET_INFO)
		return 0;
	return reply(d, msg, index, IF_MSG_SHDSL_INFO_LEN, "if_pfe_shdsl_ifdstat_ipc",
	    "if_msg_shdsl_get_info", [&](const uint8_t *p) { shdsl_fill(p, info, stats); });
}

} // namespace kernel
