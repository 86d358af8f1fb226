// MAC statistics and the learned-address database of Ethernet-like
// devices: the requests (one pending per device, in the media module's
// own slot), the questions to the engines bound to the device's slot, the
// clears, and the replies kept in the request for the waiting reader.

#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/if_pfe_stat_send.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_rx.h"
#include "sys/endian.h"

namespace kernel {

namespace {

// Where the fields of a big-endian record sit: count fields of width
// bytes from offset at. Bytes not listed are reserved and stay as sent.
struct be_span {
	uint16_t at;
	uint8_t width;
	uint8_t count;
};
constexpr be_span macstats_fields[] = {
	{0, 8, 1}, {10, 2, 1}, {12, 4, 1}, {16, 8, 4}, {48, 4, 2}, {56, 8, 2}, {72, 4, 2},
	{80, 8, 14}, {192, 4, 2}, {200, 8, 2}, {216, 4, 2}, {224, 8, 10},
};
constexpr be_span macdb_part_fields[] = {{0, 8, 5}, {40, 4, 1}, {44, 2, 1}};

template <size_t N>
void
to_host(uint8_t *rec, const be_span (&fields)[N])
{
	for (const be_span &f : fields)
		for (uint32_t i = 0; i < f.count; i++) {
			uint8_t *p = rec + f.at + f.width * i;
			if (f.width == 8) {
				uint64_t v = be64_get(p);
				memcpy(p, &v, 8);
			} else if (f.width == 4) {
				uint32_t v = be32_get(p);
				memcpy(p, &v, 4);
			} else {
				uint16_t v = be16_get(p);
				memcpy(p, &v, 2);
			}
		}
}

constexpr uint32_t MACSTATS_REC_AT = 8, MACDB_COUNT_AT = 8, MACDB_WORD_AT = 10;
constexpr uint32_t MACDB_PART_A_AT = 16, MACDB_PART_B_AT = 592;
static_assert(MACSTATS_REC_AT + IF_MACSTATS_REC_LEN == IF_MSG_MACSTATS_LEN);
static_assert(MACDB_PART_B_AT + IF_MACDB_ENTRIES * IF_MACDB_PART_LEN == IF_MSG_MACDB_LEN);

bool
kind_served(int kind)
{
	return kind == 0 || kind == 2 || kind == 3;
}

// The object a clear names: the device, or the unit.
int
clear_index(ifd *d, ifl *l, int whole_device, uint32_t *index)
{
	if (whole_device) {
		*index = d->ifd_index;
		return 0;
	}
	if (l == nullptr)
		return EINVAL;
	*index = l->ifl_index;
	return 0;
}

// A device request of record R: room for R at least, keyed by the
// device and its generation. No hooks: the waiter reads the reply.
template <typename R>
int
device_req_alloc(pfestat_req **out, size_t size, ifd *d)
{
	*out = nullptr;
	if (d == nullptr || size < IFD_PFESTAT_REQ_MIN)
		return EINVAL;
	if (size < sizeof(R))
		size = sizeof(R);
	static const pfestat_hooks no_hooks = {};
	R *rq = nullptr;
	if (int e = if_pfestat_create(out, size, &no_hooks, &rq))
		return e;
	rq->ifd_index = d->ifd_index;
	rq->ifd_gen = d->ifd_gen;
	return 0;
}

// The wait of a device request, standing in the slot meanwhile when one
// is given. ENOENT: the device went (taking the slot with it).
template <typename R>
int
device_req_wait(ifd *d, const char *name, pfestat_req *req, pfestat_req **slot)
{
	auto *rq = reinterpret_cast<R *>(req);
	if (req->cflags & PFESTAT_CF_NONBLOCKING)
		return pfestat_req_wait(req);
	if (slot != nullptr)
		*slot = req;
	pfestat_req_ref(req);
	int error = pfestat_req_wait(req);
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "%s: req id %d wait %d\n", name, int(req->id), error);
	ifd *now = ifd_by_index(rq->ifd_index);
	bool same = now != nullptr && now->ifd_gen == rq->ifd_gen;
	if (slot != nullptr && same && *slot == req)
		*slot = nullptr;
	pfestat_req_unref(req);
	return same ? error : ENOENT;
}

// A message to the engines of the device's slot: the object's index and
// the request's id, then what fill adds.
template <typename Fill>
int
send_to_slot(ifd *d, uint16_t subtype, uint32_t len, uint32_t index, pfestat_req *req,
    if_pfestat_road road, Fill fill)
{
	uint16_t id = req != nullptr ? req->id : 0;
	return if_pfestat_send(subtype, len, get_peer_index_by_pic_type(d),
	    get_peer_class_mask(d, nullptr), d->ifd_ifstate, nullptr, 0, req, [&](uint8_t *p) {
		    be32_put(p, index);
		    be16_put(p + 4, id);
		    fill(p);
	    }, nullptr, road);
}

// A clear of the device or of one unit; no reply is awaited.
template <typename Fill>
int
clear_on_slot(const char *who, ifd *d, ifl *l, int whole_device, uint16_t subtype, uint32_t len,
    pfestat_req *req, Fill fill)
{
	if (if_pfe_msg_ifd_present(d) != 0)
		return 0;
	uint32_t index;
	if (int e = clear_index(d, l, whole_device, &index))
		return e;
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "%s(%s %d)\n", who, d->ifd_name, int(index));
	return send_to_slot(d, subtype, len, index, req, if_pfestat_road::SLOT_SYNC_NO_REPLY, fill);
}

// The start of a method: a fresh request of the device, none pending.
// -1: not a device this method serves.
int
method_begin(ifd *d, int kind, pfestat_req **req, pfestat_req *const *slot)
{
	*req = nullptr;
	if (!kind_served(kind) || d == nullptr || if_pfe_ctx(d) == nullptr)
		return -1;
	if (ifd_macstat_req_pending(d, req, slot))
		return EBUSY;
	return ifd_macstat_req_alloc(req, IFD_PFESTAT_REQ_MIN, d);
}

// The end of a method: the wait (a timeout keeps what came), what arrived
// copied out for a read, also from a late or silent engine's partner.
template <typename Copy>
int
method_wait(ifd *d, const char *name, const char *timed_out, int op, pfestat_req *req,
    pfestat_req **slot, Copy copy)
{
	auto *rq = reinterpret_cast<ifd_macstat_req_t *>(req);
	pfestat_req_ref(req);	// the reply is read after the wait
	int error = ifd_macstat_req_wait(d, name, req, slot);
	if (error == ETIMEDOUT) {
		if (if_pfe_traced(d))
			kern_log(LOG_DEBUG, "%s", timed_out);
		error = 0;
	}
	if (error == 0 && (op == 4 || op == 5) && rq->replies != 0)
		copy(*rq);
	pfestat_req_unref(req);
	return error;
}

} // namespace

int
ifd_macstat_req_pending(ifd *d, pfestat_req **out, pfestat_req *const *slot)
{
	*out = d != nullptr && slot != nullptr ? *slot : nullptr;
	if (*out != nullptr && ((*out)->cflags & PFESTAT_CF_RELAY))
		*out = nullptr;
	return *out != nullptr;
}

int
ifd_macstat_req_alloc(pfestat_req **out, size_t size, ifd *d)
{
	return device_req_alloc<ifd_macstat_req_t>(out, size, d);
}

int
ifd_macstat_req_wait(ifd *d, const char *name, pfestat_req *req, pfestat_req **slot)
{
	return device_req_wait<ifd_macstat_req_t>(d, name, req, slot);
}

void
ifd_macstat_req_free(pfestat_req *req, ifd *)
{
	if (req != nullptr)
		pfestat_req_destroy(req);
}

// ----- the questions

int
if_msg_get_ifdmacstats(ifd *d, const uint8_t *rec, pfestat_req *req)
{
	if (if_pfe_msg_ifd_present(d) != 0)
		return 0;
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_msg_get_ifdmacstats(%s #%d)\n", d->ifd_name,
		    int(d->ifd_index));
	uint64_t selector;
	uint16_t channel;
	memcpy(&selector, rec, 8);
	memcpy(&channel, rec + 10, 2);
	return send_to_slot(d, IF_MSG_IFD_MAC_STATS, IF_MSG_MACSTATS_LEN, d->ifd_index, req,
	    if_pfestat_road::SLOT_SYNC, [&](uint8_t *p) {
		    be64_put(p + MACSTATS_REC_AT, selector);
		    be16_put(p + MACSTATS_REC_AT + 10, channel);
	    });
}

int
if_msg_get_ifdmacdb(ifd *d, const if_macdb_page *page, pfestat_req *req)
{
	if (if_pfe_msg_ifd_present(d) != 0)
		return 0;
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_msg_get_ifdmacdb(%s #%d)\n", d->ifd_name, int(d->ifd_index));
	uint16_t word = page->word;
	return send_to_slot(d, IF_MSG_IFD_MACDB_STATS, IF_MSG_MACDB_LEN, d->ifd_index, req,
	    if_pfestat_road::SLOT_SYNC, [&](uint8_t *p) { be16_put(p + MACDB_WORD_AT, word); });
}

int
if_msg_clear_ifdmacdb(ifd *d, ifl *l, uint64_t selector, uint8_t byte_c, int whole_device,
    pfestat_req *req)
{
	return clear_on_slot("if_msg_clear_ifdmacdb", d, l, whole_device, IF_MSG_CLEAR_IFDMACDB,
	    IF_MSG_CLEAR_MACDB_LEN, req, [&](uint8_t *p) {
		    p[8] = byte_c;
		    p[9] = whole_device ? 1 : 0;
		    be64_put(p + 16, selector);
	    });
}

int
if_msg_clear_ifdmacstats(ifd *d, ifl *l, int whole_device, pfestat_req *req)
{
	return clear_on_slot("if_msg_clear_ifdmacstats", d, l, whole_device,
	    IF_MSG_CLEAR_IFDMACSTATS, IF_MSG_CLEAR_MACSTATS_LEN, req,
	    [&](uint8_t *p) { p[8] = whole_device ? 1 : 0; });
}

// ----- the replies

int
if_pfe_msg_ifd_mac_reply(ifd *d, ipc_msg_hdr *msg, uint32_t listener_index)
{
	uint32_t st = msg->subtype;
	if (st != IF_MSG_IFD_MAC_STATS && st != IF_MSG_IFD_MACDB_STATS)
		return 0;
	uint32_t need = st == IF_MSG_IFD_MAC_STATS ? IF_MSG_MACSTATS_LEN : IF_MSG_MACDB_LEN;
	if (msg->length < need) {
		if_pfestat_drops.bad_length++;
		kern_log(LOG_WARNING, "if_pfe_msg: %s reply of %u bytes, %u expected\n",
		    if_pfe_msg_name(st), unsigned(msg->length), unsigned(need));
		return EINVAL;
	}
	auto *p = reinterpret_cast<uint8_t *>(msg + 1);
	const char *fn = st == IF_MSG_IFD_MAC_STATS ? "if_msg_ge_get_mac_stats" :
	    "if_msg_ge_get_mac_db";
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "%s:(%s #%d) - reply\n", fn, d->ifd_name, int(d->ifd_index));
	pfestat_req *req = nullptr;
	int error = if_pfestat_ntoh_get_and_relay(p + 4, p + 6, listener_index, msg, &req);
	if (error != 0 || req == nullptr) {
		if_pfestat_drops.no_request++;
		if (if_pfe_traced(d))
			kern_log(LOG_DEBUG, "%s: Could not get req for id=%d ifdname=%s "
			    "ifd_index=%d\n", fn, int(be16_get(p + 4)), d->ifd_name,
			    int(d->ifd_index));
		return 0;
	}
	// Only a MAC question expects this subtype, so the request is one.
	if (!if_pfestat_expected(req, msg, 0, listener_index))
		return 0;
	auto *rq = reinterpret_cast<ifd_macstat_req_t *>(req);
	if (rq->ifd_index != d->ifd_index)
		return EINVAL;
	bool relayed = (req->cflags & PFESTAT_CF_RELAY) != 0;
	if (st == IF_MSG_IFD_MAC_STATS) {
		to_host(p + MACSTATS_REC_AT, macstats_fields);
		if (!relayed) {
			memcpy(rq->rec, p + MACSTATS_REC_AT, IF_MACSTATS_REC_LEN);
			rq->replies++;
		}
	} else if (!relayed) {
		uint16_t count = be16_get(p + MACDB_COUNT_AT);
		if (count > IF_MACDB_ENTRIES) {
			// Left to time out: the page cannot hold it.
			if (if_pfe_traced(d))
				kern_log(LOG_DEBUG, "%s:(%s #%d)handle mismatch:exp 0x%04x recv "
				    "0x%04x\n", fn, d->ifd_name, int(d->ifd_index),
				    unsigned(rq->page.first), unsigned(count));
			return EINVAL;
		}
		for (uint32_t i = 0; i < IF_MACDB_ENTRIES; i++) {
			uint8_t *a = p + MACDB_PART_A_AT + i * IF_MACDB_PART_LEN;
			uint8_t *b = p + MACDB_PART_B_AT + i * IF_MACDB_PART_LEN;
			to_host(a, macdb_part_fields);
			to_host(b, macdb_part_fields);
			if (i < count) {
				memcpy(rq->page.part_a[i], a, IF_MACDB_PART_LEN);
				memcpy(rq->page.part_b[i], b, IF_MACDB_PART_LEN);
			}
		}
		rq->page.ifd_index = uint16_t(d->ifd_index);
		rq->page.word = be16_get(p + MACDB_WORD_AT);
		rq->page.count = count;
		rq->replies++;
	}
	(void)pfestat_req_receive(req, 0, msg, listener_index);
	return 0;
}

// ----- the methods

int
if_pfe_ifd_macstats(ifd *d, int op, ifl *l, int kind, void *rec, pfestat_req **slot)
{
	pfestat_req *req;
	if (int e = method_begin(d, kind, &req, slot))
		return e;
	if (l == nullptr) {
		kern_log(LOG_ERR, "No ifl passed. It is mandatory\n");
		ifd_macstat_req_free(req, d);
		return -1;
	}
	if (int e = if_msg_get_ifdmacstats(d, static_cast<const uint8_t *>(rec), req)) {
		ifd_macstat_req_free(req, d);
		return e;
	}
	return method_wait(d, "ifdmacstats", "if_pfe_ge_mac_stats: timed out\n", op, req, slot,
	    [&](const ifd_macstat_req_t &rq) { memcpy(rec, rq.rec, IF_MACSTATS_REC_LEN); });
}

int
if_pfe_ifd_macdb(ifd *d, int op, ifl *, int kind, void *page, pfestat_req **slot)
{
	pfestat_req *req;
	if (int e = method_begin(d, kind, &req, slot))
		return e;
	auto *pg = static_cast<if_macdb_page *>(page);
	reinterpret_cast<ifd_macstat_req_t *>(req)->page.first = pg->first;
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "%s %d, handle 0x%04x seq=%d\n", "if_pfe_ge_mac_db",
		    int(d->ifd_index), unsigned(pg->word), int(pg->first));
	if (int e = if_msg_get_ifdmacdb(d, pg, req)) {
		if (if_pfe_traced(d))
			kern_log(LOG_DEBUG, "%s: %s error (%d)\n", "if_pfe_ge_mac_db",
			    "if_msg_get_ifdmacdb", e);
		ifd_macstat_req_free(req, d);
		return e;
	}
	return method_wait(d, "ifdmacdb", "if_pfe_ge_mac_db: timed out, mask=0x0 error=60\n", op,
	    req, slot, [&](const ifd_macstat_req_t &rq) {
		    uint16_t first = pg->first;
		    memcpy(pg, &rq.page, sizeof(*pg));
		    pg->first = first;
	    });
}

int
if_pfe_ifd_clear_macdb(ifd *d, ifl *l, const uint32_t words[3], int devonly)
{
	uint64_t selector = uint64_t(words[1]) << 32 | words[0];
	return if_msg_clear_ifdmacdb(d, l, selector, uint8_t(words[2]), devonly, nullptr);
}

int
if_pfe_ifd_clear_macstats(ifd *d, ifl *l, int devonly)
{
	return if_msg_clear_ifdmacstats(d, l, devonly, nullptr);
}

// ----- virtual paths

int
ifvp_pfestat_req_alloc(pfestat_req **out, size_t size, ifd *d)
{
	return device_req_alloc<ifd_pfestat_req_t>(out, size, d);
}

int
ifvp_pfestat_req_wait(ifd *d, const char *name, pfestat_req *req)
{
	return device_req_wait<ifd_pfestat_req_t>(d, name, req, nullptr);
}

} // namespace kernel
