// The collector PICs' side of the collector's statistics and events: the
// statistics question (IPC type 25, subtype 14) whose answer a slot of
// the query table carries back to the asking socket, the file-statistics
// question (16) answered by reports, and the PICs' unsolicited events.

#include "netpfe/families/pfe_flow_aggr.h"
#include "netpfe/families/pfe_flow_cp.h"

#include "ifjournal/ifs_flow_stats.h"
#include "net/if_var.h"
#include "netpfe/families/if_pfe_rx_families.h"
#include "netpfe/families/pfe_query.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "netpfe/peer/pfe_type_set.h"
#include "rtsmsg/rtsock_msg.h"
#include "sys/callout.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_COLLECTOR_QUERY, "Collector", "flow collector statistics queries");

namespace {

constexpr int CP_QUERY_TICKS = 100;
constexpr uint32_t CP_FILE_STATS_REPLY_LEN = 76, CP_FILE_STATS_DONE_LEN = 12;
// Five words and a byte.
constexpr uint32_t CP_OVLOAD_WIRE_LEN = 21;

const pfe_query_kind cp_query_kind = {"cp_query_alloc", M_COLLECTOR_QUERY, CP_QUERY_TICKS,
    ENOMEM, false, false};

void
event(uint8_t type, const uint8_t *record)
{
	if (rts_flow_stats->event != nullptr)
		rts_flow_stats->event(type, record);
}

// An event record of len bytes, its words at the offsets in host order.
int
pic_event(uint8_t type, const uint8_t *payload, uint32_t plen, uint32_t len,
    std::initializer_list<uint32_t> words)
{
	if (plen < len)
		return EINVAL;
	uint8_t rec[CP_FILE_FAIL_REC_LEN] = {};
	memcpy(rec, payload, len);
	for (uint32_t off : words)
		pfe_query_host32(rec, off, 1);
	event(type, rec);
	return 0;
}

int
stats_reply(pfe_peer *peer, const uint8_t *payload, uint32_t plen)
{
	if (plen < CP_STATS_BLOCK_LEN)
		return EINVAL;
	uint8_t block[CP_STATS_BLOCK_LEN];
	memcpy(block, payload, sizeof block);
	pfe_query_host64(block, 0, 48);
	pfe_query_host32(block, 384, 35);
	const uint32_t slot = flow_u32(block, CP_STATS_SLOT) & 0xffff;
	const uint16_t seq = uint16_t(flow_u32(block, CP_STATS_SEQ));
	pfe_query *q = pfe_query_answer_slot(&cp_queries, slot, seq, peer, "COLLECTOR");
	if (q == nullptr)
		return ENOENT;
	if (rts_flow_stats->stats_reply != nullptr)
		rts_flow_stats->stats_reply(q->so, q->request, q->request_len, block);
	cp_pfe_wakeup(q);
	return 0;
}

int
file_stats(const uint8_t *payload, uint32_t plen, bool done)
{
	uint8_t block[CP_FILE_STATS_BLOCK_LEN] = {};
	if (done) {
		if (plen < CP_FILE_STATS_DONE_LEN)
			return EINVAL;
		flow_put_u32(block, CP_FILE_STATS_END, 1);
		flow_put_u32(block, CP_FILE_STATS_IFD, be32_get(payload + 8));
	} else {
		if (plen < CP_FILE_STATS_REPLY_LEN)
			return EINVAL;
		memcpy(block, payload, CP_FILE_STATS_REPLY_LEN);
		pfe_query_host64(block, 0, 3);
		pfe_query_host32(block, 24, 13);
	}
	event(RTS_CP_FILE_STATS_TYPE, block);
	return 0;
}

// The question to the collector PICs that host the device; the PICs
// asked in *sent.
template <typename Fill>
int
ask(uint16_t subtype, uint32_t len, const char *fn, ifd *d, uint64_t *sent, Fill fill)
{
	uint16_t at;
	if (int e = pfe_query_peers(IPC_TYPE_COLLECTOR, subtype, d, false, LOG_ERR, fn, &at, sent))
		return e;
	return pfe_query_ask(IPC_TYPE_COLLECTOR, subtype, len, at, sent, fill);
}

int
request_op(const uint8_t *req)
{
	return req[offsetof(rts_msghdr, rtm_op)];
}

const pfe_flow_stats_ops flow_stats_ops = {cp_query_proc, aggr_inst_stats_query_proc};

} // namespace

pfe_query_table cp_queries = {&cp_query_kind, nullptr, 0, 0};

const char *
cp_ipc_get_subtype_string(uint16_t subtype)
{
	static const char *const names[] = {"Unknown", "Config add", "Config change",
	    "Config delete", "File spec update", "Input intf to file map add",
	    "Input intf to file map delete", "Unknown", "Unknown", "SNMP dest unavailable",
	    "SNMP file transfer fail", "SNMP generic overload", "SNMP mem overload", "Unknown",
	    "Query PIC stats", "Reply PIC stats", "Query file stats", "Reply file stats"};
	return subtype < sizeof names / sizeof names[0] ? names[subtype] : "Unknown";
}

int
send_pfe_cp_stats_query_msg(const uint8_t *req, ifd *d, uint16_t slot, uint16_t seq,
    uint64_t *sent)
{
	if (d == nullptr)
		return ENOENT;
	if (request_op(req) != 4)
		return EINVAL;
	return ask(CP_IPC_QUERY_STATS, CP_STATS_BLOCK_LEN, "send_pfe_cp_stats_query_msg", d, sent,
	    [&](uint8_t *p) {
		be32_put(p + CP_STATS_IFD, d->ifd_index);
		be32_put(p + CP_STATS_SLOT, slot);
		be32_put(p + CP_STATS_SEQ, seq);
	});
}

int
send_pfe_cp_file_stats_query_msg(const uint8_t *req, ifd *d, uint16_t a, uint16_t b)
{
	if (d == nullptr)
		return ENOENT;
	if (request_op(req) != 4)
		return EINVAL;
	uint64_t sent;
	return ask(CP_IPC_QUERY_FILE_STATS, CP_FILE_STATS_BLOCK_LEN,
	    "send_pfe_cp_file_stats_query_msg", d, &sent, [&](uint8_t *p) {
		be32_put(p + 24, a);
		be32_put(p + 72, b);
	});
}

int
cp_query_proc(uint8_t rts_type, ifd *d, socket *so, const uint8_t *req, uint32_t len,
    bool wait)
{
	if (rts_type == RTS_CP_FILE_STATS_TYPE)
		return send_pfe_cp_file_stats_query_msg(req, d, 0, 0);
	if (rts_type != RTS_CP_STATS_TYPE)
		return EINVAL;
	uint32_t index;
	pfe_query *q;
	if (int e = pfe_query_start(&cp_queries, so, req, len, &index, &q))
		return e;
	if (send_pfe_cp_stats_query_msg(req, d, uint16_t(index), q->seq, &q->sendmask) != 0) {
		cp_query_free(q);
		return ENOENT;
	}
	// An asker that does not wait leaves the slot to the answer.
	return wait ? cp_pfe_tsleep(q, d, "get-collector-stats", CP_QUERY_TICKS) : 0;
}

int
cp_pfe_msg_handler(pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *payload, uint32_t plen)
{
	if (!pfe_query_msg_usable(h, IPC_TYPE_COLLECTOR, "COLLECTOR",
	    cp_ipc_get_subtype_string(h->subtype)))
		return 0;
	if (rts_flow_stats == nullptr && pfe_type_in(h->subtype, {CP_IPC_DST_UNAVAIL,
	    CP_IPC_FILE_FAIL, CP_IPC_OVLOAD, CP_IPC_MEM_OVLOAD, CP_IPC_REPLY_STATS,
	    CP_IPC_REPLY_FILE_STATS, CP_IPC_FILE_STATS_DONE}))
		return if_pfe_family_dropped("cp_pfe_msg_handler", "flow-collector", h);
	switch (h->subtype) {
	case CP_IPC_DST_UNAVAIL:	// the word at 8 stays as the PIC sent it
		return pic_event(RTS_CP_DST_UNAVAIL_TYPE, payload, plen, CP_DST_UNAVAIL_REC_LEN,
		    {0, 4});
	case CP_IPC_FILE_FAIL:		// so does the word at 4
		return pic_event(RTS_CP_FILE_FAIL_TYPE, payload, plen, CP_FILE_FAIL_REC_LEN,
		    {0, 8, 12});
	case CP_IPC_OVLOAD:
	case CP_IPC_MEM_OVLOAD:
		return pic_event(h->subtype == CP_IPC_OVLOAD ? RTS_CP_OVLOAD_TYPE :
		    RTS_CP_MEM_OVLOAD_TYPE, payload, plen, CP_OVLOAD_WIRE_LEN, {0, 4, 8, 12, 16});
	case CP_IPC_REPLY_STATS:
		return stats_reply(peer, payload, plen);
	case CP_IPC_REPLY_FILE_STATS:
		return file_stats(payload, plen, false);
	case CP_IPC_FILE_STATS_DONE:
		return file_stats(payload, plen, true);
	default:
		return EOPNOTSUPP;
	}
}

void
pfe_flow_stats_install(void *)
{
	pfe_flow_stats = &flow_stats_ops;
}
SYSINIT(pfe_flow_stats_install, SI_SUB_IFSTATE, SI_ORDER_ANY, pfe_flow_stats_install, nullptr);

} // namespace kernel
