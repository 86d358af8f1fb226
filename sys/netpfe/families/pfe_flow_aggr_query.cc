// The aggregator PICs' side of the instance statistics: the question
// (IPC type 28, subtype 6) to the PIC of a device, or to every listed
// aggregator device's PIC, held in a slot of the query table until every
// PIC asked has answered (subtype 7); their answers summed into the one
// the asking socket gets.

#include "netpfe/families/pfe_flow_aggr.h"

#include "ifjournal/ifs_flow_stats.h"
#include "ifjournal/ifs_if_watch.h"
#include "net/if_var.h"
#include "netpfe/families/if_pfe_rx_families.h"
#include "netpfe/families/ifd_services_kind.h"
#include "netpfe/families/pfe_query.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "rtsmsg/rtsock_msg.h"
#include "sys/callout.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_AGGREGATOR_PFE, "Aggregator PFE", "flow aggregator devices and queries");

namespace {

constexpr int AGGR_QUERY_TICKS = 400;
constexpr uint32_t AGGR_STATS_QUERY_LEN = 16;
// The answer: 38 counters, then 45 words (the query id at 336, the cookie
// at 348), then bytes carried as they are.
constexpr uint32_t AGGR_STATS_COUNTERS = sizeof(aggr_inst_stats_block::counters) / 8,
	AGGR_STATS_WORDS_AT = offsetof(aggr_inst_stats_block, words),
	AGGR_STATS_WORDS = sizeof(aggr_inst_stats_block::words) / 4,
	AGGR_STATS_ID = AGGR_STATS_WORDS_AT + 32, AGGR_STATS_COOKIE = AGGR_STATS_WORDS_AT + 44;
static_assert(AGGR_STATS_COUNTERS == 38 && AGGR_STATS_WORDS_AT == 304 && AGGR_STATS_WORDS == 45 &&
    AGGR_STATS_ID == 336 && AGGR_STATS_COOKIE == 348);

// A client's queried flag once its PIC has answered.
constexpr uint8_t AGGR_CLIENT_ANSWERED = 2;

const pfe_query_kind aggr_query_kind = {"aggr_query_alloc", M_AGGREGATOR_PFE, AGGR_QUERY_TICKS,
    ENOMEM, false, false};

struct agp_entry {
	agp_entry *next, *prev;
	char name[60];
};

// The answer: a device's PIC's as it is; several PICs' counters summed,
// their other fields those of the first answer.
uint8_t *
aggr_stats_sum(pfe_query *q, const uint8_t *only)
{
	auto *sum = static_cast<uint8_t *>(malloc(AGGR_INST_STATS_LEN, M_AGGREGATOR_PFE,
	    M_NOWAIT | M_ZERO));
	if (sum == nullptr)
		return nullptr;
	if (q->clients == nullptr) {
		memcpy(sum, only, AGGR_INST_STATS_LEN);
		return sum;
	}
	bool first = true;
	for (uint16_t i = 0; i < q->nclients; i++) {
		const uint8_t *s = q->clients[i].stats;
		if (!q->clients[i].queried || s == nullptr)
			continue;
		if (first)
			memcpy(sum, s, AGGR_INST_STATS_LEN);
		else
			for (uint32_t c = 0; c < AGGR_STATS_COUNTERS; c++) {
				uint64_t a, b;
				memcpy(&a, sum + 8 * c, 8);
				memcpy(&b, s + 8 * c, 8);
				a += b;
				memcpy(sum + 8 * c, &a, 8);
			}
		first = false;
	}
	return sum;
}

} // namespace

pfe_query_table aggr_queries = {&aggr_query_kind, nullptr, 0, 0};
agp_entry *agp_list_hd;
uint32_t agp_num_entries;

const char *
aggr_ipc_get_subtype_string(uint16_t subtype)
{
	static const char *const names[] = {"Unknown", "Aggr. histogram", "Aggr. instance",
	    "Aggr. filter", "Aggr. filter fast", "Aggr. config", "Aggr. instance stats query",
	    "Aggr. instance stats reply"};
	return subtype < sizeof names / sizeof names[0] ? names[subtype] : "Unknown";
}

namespace {

agp_entry *
agp_find(const ifd *d)
{
	for (agp_entry *e = agp_list_hd; e != nullptr; e = e->next)
		if (strncmp(e->name, d->ifd_name, sizeof e->name) == 0)
			return e;
	return nullptr;
}

} // namespace

// A device is listed once however many changes it reports: a second
// entry would ask its PIC twice, and the answer waits for both.
void
pfe_agp_ifd_add(const ifd *d)
{
	if (agp_find(d) != nullptr)
		return;
	auto *e = static_cast<agp_entry *>(malloc(sizeof(agp_entry), M_AGGREGATOR_PFE,
	    M_NOWAIT | M_ZERO));
	if (e == nullptr)
		return;
	strlcpy(e->name, d->ifd_name, sizeof e->name);
	e->next = agp_list_hd;
	if (agp_list_hd != nullptr)
		agp_list_hd->prev = e;
	agp_list_hd = e;
	agp_num_entries++;
}

void
pfe_agp_ifd_remove(const ifd *d)
{
	agp_entry *e = agp_find(d);
	if (e == nullptr)
		return;
	if (e->prev != nullptr)
		e->prev->next = e->next;
	else
		agp_list_hd = e->next;
	if (e->next != nullptr)
		e->next->prev = e->prev;
	free(e, M_AGGREGATOR_PFE);
	agp_num_entries--;
}

void
pfe_aggr_ifd_watcher(void *, int op, ifd *d, uint32_t change_flags)
{
	constexpr uint32_t IFD_CHANGE_FLAGS = 0x02;
	if (d == nullptr || op != 2 || !(change_flags & IFD_CHANGE_FLAGS))
		return;
	switch (ifd_services_kind(d)) {
	case IFD_SVC_MONITOR:
	case IFD_SVC_SERVICES:
	case IFD_SVC_AGGREGATOR:
		break;
	default:
		return;
	}
	if (ifd_going_away(d))
		pfe_agp_ifd_remove(d);
	else
		pfe_agp_ifd_add(d);
}

void
pfe_aggr_init()
{
	if (!ifd_watcher_register(pfe_aggr_ifd_watcher, nullptr))
		kern_log(LOG_CRIT, "couldn't register callback for IFD changes");
	while (agp_entry *e = agp_list_hd) {
		agp_list_hd = e->next;
		free(e, M_AGGREGATOR_PFE);
	}
	agp_num_entries = 0;
}

int
send_pfe_aggr_stats_query_msg(const uint8_t *req, ifd *d, uint16_t id, uint16_t cookie,
    uint64_t *sent)
{
	if (d == nullptr)
		return ENOENT;
	if (req[offsetof(rts_msghdr, rtm_op)] != 4)
		return EINVAL;
	uint16_t at;
	uint64_t mask;
	if (int e = pfe_query_peers(IPC_TYPE_AGGR, AGGR_IPC_STATS_QUERY, d, false, LOG_ERR,
	    "send_pfe_aggr_stats_query_msg", &at, &mask))
		return e;
	const int error = pfe_query_ask(IPC_TYPE_AGGR, AGGR_IPC_STATS_QUERY, AGGR_STATS_QUERY_LEN,
	    at, &mask, [&](uint8_t *p) {
		be32_put(p + 4, id);
		be32_put(p + 8, cookie);
	});
	*sent |= mask;
	return error;
}

int
aggr_inst_stats_query_proc(ifd *d, socket *so, const uint8_t *req, uint32_t len, bool wait)
{
	uint32_t index;
	pfe_query *q;
	if (int e = pfe_query_start(&aggr_queries, so, req, len, &index, &q))
		return e;
	// The question stands once any PIC was asked: the sends that failed
	// are not waited for. Only a question no PIC got fails, with the
	// last send's error (ENOENT when no listed device exists).
	int error = ENOENT;
	if (d == nullptr && agp_num_entries != 0) {
		q->clients = static_cast<pfe_query_client *>(malloc(sizeof(pfe_query_client) *
		    agp_num_entries, M_AGGREGATOR_PFE, M_NOWAIT | M_ZERO));
		if (q->clients == nullptr) {
			aggr_query_free(q);
			return ENOMEM;
		}
		for (agp_entry *e = agp_list_hd; e != nullptr; e = e->next) {
			pfe_query_client &c = q->clients[q->nclients++];
			strlcpy(c.name, e->name, sizeof c.name);
			c.stats = static_cast<uint8_t *>(malloc(AGGR_INST_STATS_LEN, M_AGGREGATOR_PFE,
			    M_NOWAIT | M_ZERO));
			if (c.stats == nullptr) {
				aggr_query_free(q);
				return ENOMEM;
			}
		}
	}
	if (d != nullptr) {
		error = send_pfe_aggr_stats_query_msg(req, d, uint16_t(index), q->seq, &q->sendmask);
		if (error == 0)
			q->nsent++;
	}
	for (uint16_t i = 0; i < q->nclients; i++) {
		pfe_query_client &c = q->clients[i];
		ifd *dev = ifd_find(c.name, int(strnlen(c.name, sizeof c.name)));
		if (dev == nullptr)
			continue;
		error = send_pfe_aggr_stats_query_msg(req, dev, uint16_t(index), q->seq,
		    &q->sendmask);
		if (error == 0) {
			q->nsent++;
			c.queried = 1;
		}
	}
	if (q->nsent == 0) {
		aggr_query_free(q);
		return error;
	}
	return wait ? aggr_pfe_tsleep(q, d, "get-aggregator-stats", AGGR_QUERY_TICKS) : 0;
}

int
aggr_pfe_msg_handler(pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *payload,
    uint32_t plen)
{
	if (!pfe_query_msg_usable(h, IPC_TYPE_AGGR, "AGGREGATOR",
	    aggr_ipc_get_subtype_string(h->subtype)))
		return 0;
	if (h->subtype != AGGR_IPC_STATS_REPLY)
		return EOPNOTSUPP;
	if (rts_flow_stats == nullptr)
		return if_pfe_family_dropped("aggr_pfe_msg_handler", "flow-aggregator", h);
	if (plen < AGGR_INST_STATS_LEN)
		return EINVAL;
	uint8_t block[AGGR_INST_STATS_LEN];
	memcpy(block, payload, sizeof block);
	pfe_query_host64(block, 0, AGGR_STATS_COUNTERS);
	pfe_query_host32(block, AGGR_STATS_WORDS_AT, AGGR_STATS_WORDS);
	block[AGGR_STATS_IF_NAME + AGGR_STATS_IF_NAME_LEN - 1] = '\0';
	block[AGGR_STATS_INST_NAME + AGGR_STATS_INST_NAME_LEN - 1] = '\0';
	const uint32_t id = flow_u32(block, AGGR_STATS_ID) & 0xffff;
	pfe_query *q = pfe_query_answer_slot(&aggr_queries, id,
	    uint16_t(flow_u32(block, AGGR_STATS_COOKIE)), peer, "AGGREGATOR");
	if (q == nullptr)
		return ENOENT;
	if (q->clients != nullptr) {
		const char *name = reinterpret_cast<const char *>(block + AGGR_STATS_IF_NAME);
		pfe_query_client *c = nullptr;
		for (uint16_t i = 0; i < q->nclients && c == nullptr; i++)
			if (q->clients[i].queried && strncmp(q->clients[i].name, name, 60) == 0)
				c = &q->clients[i];
		if (c == nullptr) {
			if (pfe_query_stray())
				kern_log(LOG_ERR, "Unable to find matching client (%.60s)\n", name);
			return 0;
		}
		// A PIC answers once: a second answer would stand for another's.
		if (c->queried == AGGR_CLIENT_ANSWERED)
			return 0;
		c->queried = AGGR_CLIENT_ANSWERED;
		memcpy(c->stats, block, sizeof block);
	}
	if (++q->nreceived < q->nsent)
		return 0;
	uint8_t *sum = aggr_stats_sum(q, block);
	if (sum != nullptr && rts_flow_stats->inst_stats_reply != nullptr)
		rts_flow_stats->inst_stats_reply(q->so, q->request, q->request_len, sum);
	if (sum != nullptr)
		free(sum, M_AGGREGATOR_PFE);
	aggr_pfe_wakeup(q);
	return 0;
}

} // namespace kernel
