// Passing a statistics request on to the routing engines of the other
// chassis: the routing-socket message being served is copied whole into
// an IF-management message, with the request's id and the relay marker
// written into the copy, and the close of the relayed request expected
// from every engine it went to.

#include "net/if_var.h"
#include "net/if_vc.h"
#include "net/net_request.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/if_pfe_stat_send.h"
#include "sys/endian.h"
#include "sys/mbuf.h"

namespace kernel {

namespace {

// Where the relay fields sit in the copy of each form, and its subtype.
// The MAC forms pass a clear on as it is and then expect no close; the
// database form's marker is a 32-bit word.
// A circuit's request is relayed only for a device that is not in this
// chassis.
struct relay_form {
	uint16_t subtype;
	uint16_t id_at;
	bool mac;
	bool mark32;
	bool remote_only;
};
constexpr relay_form ifd_form = {136, 46, false, false, false};
constexpr relay_form ifl_form = {137, 52, false, false, false};
constexpr relay_form macdb_form = {IF_MSG_IFD_MACDB_LCC, 46, true, true, false};
constexpr relay_form macstats_form = {IF_MSG_IFD_MACSTATS_LCC, 348, true, false, false};
constexpr relay_form ifvc_form = {140, 96, false, false, true};
constexpr uint8_t RELAY_MARK = 3;
constexpr uint8_t RTM_OP_AT = 6, RTM_CLEAR_OP = 6, RTM_GET_OP = 4;
constexpr uint16_t PFESTAT_CLOSE_TYPE = 20, PFESTAT_CLOSE_SUBTYPE = 7;

int
relay(const char *fn, ifd *d, void *ifstate, pfestat_req *req, mbuf **mp, relay_form form)
{
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "%s(%s #%d)\n", fn, d->ifd_name, int(d->ifd_index));
	if ((if_pfe_msg_ifd_present(d) == 0) == form.remote_only)
		return 0;
	// Without the request or its message there is nothing to pass on.
	if (req == nullptr || mp == nullptr || *mp == nullptr)
		return EINVAL;
	if (int e = if_pfestat_msg_contig(mp))
		return e;
	mbuf *m = *mp;
	uint32_t len = uint32_t(m->len);
	if (len < uint32_t(form.id_at) + (form.mark32 ? 6u : 4u))
		return EMSGSIZE;
	uint64_t mask = 0;
	if (int e = peer_get_multi_stats_ifs_mask(IPC_MSG_TYPE_IFM, form.subtype, 255, 0, &mask,
	    ifstate))
		return e;
	if (mask == 0)
		return 0;
	auto *p = static_cast<uint8_t *>(peer_build_ipc_stats_msg(IPC_MSG_TYPE_IFM, form.subtype,
	    len, 255, &mask));
	if (p == nullptr)
		return ENOMEM;
	memset(p, 0, ipc_round4(len));
	memcpy(p, mtod<const uint8_t *>(m), len);
	// The relay fields are in the message's own (host) order.
	uint16_t id = req->id, mark = RELAY_MARK;
	uint32_t mark32 = RELAY_MARK;
	memcpy(p + form.id_at, &id, 2);
	if (form.mark32)
		memcpy(p + form.id_at + 2, &mark32, 4);
	else
		memcpy(p + form.id_at + 2, &mark, 2);
	bool clear = p[RTM_OP_AT] == RTM_CLEAR_OP;
	// A clear there would lose the counters this chassis sums: it reads.
	if (clear && !form.mac)
		p[RTM_OP_AT] = RTM_GET_OP;
	uint32_t lo = uint32_t(mask), hi = uint32_t(mask >> 32);
	if (int e = peer_send_multi(lo, hi, p))
		return e;
	if (int e = peer_flush_multi(lo, hi))
		return e;
	if (clear && form.mac)
		return 0;
	return pfestat_req_expect(req, PFESTAT_CLOSE_TYPE, PFESTAT_CLOSE_SUBTYPE, 0, mask);
}

} // namespace

int
if_pfestat_msg_contig(mbuf **mp)
{
	mbuf *m = *mp;
	int32_t total = m_pkthdr(m).len;
	if (m->len == total)
		return 0;
	// One cluster is the most a single buffer holds.
	if (total > MCLBYTES)
		return EMSGSIZE;
	m = m_pullup(m, total);
	*mp = m;	// null when the pull-up failed and freed the chain
	return m != nullptr ? 0 : EMSGSIZE;
}

int
if_msg_ifd_lcc_stats(ifd *d, pfestat_req *req, mbuf **mp)
{
	return relay("if_msg_ifd_lcc_stats", d, d->ifd_ifstate, req, mp, ifd_form);
}

int
if_msg_ifd_lcc_stats(ifd *d, pfestat_req *req)
{
	mbuf *const *mp = net_req_msg(net_serving);
	if (mp == nullptr || *mp == nullptr || if_pfe_msg_ifd_present(d) != 0)
		return 0;
	// The message stays the routing socket's: it is passed on only as
	// the one buffer it came in, never pulled up into another.
	mbuf *m = *mp;
	if (m->len != m_pkthdr(m).len)
		return EMSGSIZE;
	return if_msg_ifd_lcc_stats(d, req, &m);
}

int
if_msg_ifl_lcc_stats(ifl *l, pfestat_req *req, mbuf **mp)
{
	if (l->ifl_ifd == nullptr)
		return 0;
	return relay("if_msg_ifl_lcc_stats", l->ifl_ifd, l->ifl_ifstate, req, mp, ifl_form);
}

int
if_msg_macdb_lcc_stats(ifd *d, pfestat_req *req, mbuf **mp)
{
	return relay("if_msg_macdb_lcc_stats", d, d->ifd_ifstate, req, mp, macdb_form);
}

int
if_msg_macstats_lcc_stats(ifd *d, pfestat_req *req, mbuf **mp)
{
	return relay("if_msg_macstats_lcc_stats", d, d->ifd_ifstate, req, mp, macstats_form);
}

int
if_msg_ifvc_lcc_stats(ifl *l, ifvc *vc, pfestat_req *req, mbuf **mp)
{
	if (l->ifl_ifd == nullptr || vc == nullptr)
		return 0;
	return relay("if_msg_ifvc_lcc_stats", l->ifl_ifd, vc->ifvc_ifstate, req, mp, ifvc_form);
}

} // namespace kernel
