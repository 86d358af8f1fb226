// TCP's socket options (level IPPROTO_TCP) and the connection summary of
// TCP_INFO. User memory is copied with no lock held; the block is changed
// under its own lock only.

#include "netinet/tcp/tcp_usrreq.h"

#include "netinet/ip/ip_control.h"
#include "netinet/tcp/tcp_mss_table.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The per-table MSS record's bounds.
constexpr size_t MSSREC_MIN = sizeof(tcp_mss_record), MSSREC_MAX = 232;
// No MSS below this ever reaches output, whatever TCP_MAXSEG was given
// before the connection had its own.
constexpr uint32_t TCP_MAXSEG_FLOOR = 64;

bool
is_connected(const socket *so)
{
	return so->so_state & SS_ISCONNECTED;
}

// Any non-zero v sets the flag. The result is always 0, so set_int can return it directly as
// success. Changing t_flags is a read-modify-write, so the block's lock must be held.
int
set_flag(tcpcb *tp, uint32_t flag, int v)
{
	if (v != 0)
		tp->t_flags |= flag;
	else
		tp->t_flags &= ~flag;
	return 0;
}

// The record checked against its own kind and length.
bool
mssrec_ok(const tcp_mss_record *rec, size_t len)
{
	// A record of exactly MSSREC_MIN bytes must be of the connection kind. A longer one names a
	// table, and tmr_namelen must account for every byte past the fixed part: with MSSREC_MIN + 5
	// bytes only a tmr_namelen of 5 passes.
	if (len == MSSREC_MIN)
		return rec->tmr_kind == TCPMSS_KIND_CONN;
	return rec->tmr_kind == TCPMSS_KIND_TABLE && rec->tmr_namelen == len - MSSREC_MIN;
}

int
set_mss_table(socket *so, sockopt *sopt)
{
	size_t len = sopt->sopt_valsize;
	if (len < MSSREC_MIN || len > MSSREC_MAX)
		return EMSGSIZE;
	alignas(tcp_mss_record) uint8_t small[MSSREC_MIN];
	mbuf *m = nullptr;
	uint8_t *rec = small;
	if (len > MSSREC_MIN) {
		static_assert(MSSREC_MAX <= MLEN);
		m = m_get(M_DONTWAIT, MT_DATA);
		if (m == nullptr)
			return ENOBUFS;
		rec = mtod<uint8_t *>(m);
	}
	// The copy can fault and wait on user memory, so it comes before the locks. The block is
	// looked up only afterwards, and a connection gone by then gives ECONNRESET.
	int error = sooptcopyin(sopt, rec, len, len);
	auto *r = reinterpret_cast<const tcp_mss_record *>(rec);
	if (error == 0 && !mssrec_ok(r, len))
		error = EMSGSIZE;
	if (error == 0) {
		tcp_locks l(so, true);
		error = l.tp == nullptr ? ECONNRESET : tcpmss_set_mssinfo(l.tp, r, int(len));
	}
	m_freem(m);
	return error;
}

int
set_int(socket *so, int name, int v)
{
	tcp_locks l(so, true);
	tcpcb *tp = l.tp;
	if (tp == nullptr)
		return ECONNRESET;
	switch (name) {
	case TCP_NODELAY:
		return set_flag(tp, TF_NODELAY, v);
	case TCP_NOOPT:
		return set_flag(tp, TF_NOOPT, v);
	case TCP_NOPUSH:
		set_flag(tp, TF_NOPUSH, v);
		// Clearing the flag may release data it was holding back, so output runs at once and its
		// error becomes the option's result.
		return v == 0 ? tcp_output(tp) : 0;
	case TCP_MAXSEG:
		if (v < 0)
			return EINVAL;
		tp->t_maxseg = uint32_t(v);
		// A connected socket has its segment size evaluated again from the new value. Before that
		// only the floor applies: 10 becomes 64, and 500 stays.
		if (is_connected(so))
			tcp_msseval(tp);
		else if (tp->t_maxseg < TCP_MAXSEG_FLOOR)
			tp->t_maxseg = TCP_MAXSEG_FLOOR;
		return 0;
	case TCP_PMTU_DISCOVERY: {
		uint32_t before = tp->t_flags & TF_PMTUD;
		set_flag(tp, TF_PMTUD, v);
		if ((tp->t_flags & TF_PMTUD) != before && is_connected(so))
			tcp_msseval(tp);
		return 0;
	}
	case TCP_USE_RCV_IFL:
		if (v < 0)
			return EINVAL;
		tp->use_rcv_ifl = uint8_t(v);
		return 0;
	}
	return ENOPROTOOPT;
}

// The value of an integer option, or the error.
int
get_int(tcpcb *tp, int name, int *v)
{
	// Flag options yield the raw bit rather than 1, so a caller has to test for non-zero.
	switch (name) {
	case TCP_NODELAY:
		*v = int(tp->t_flags & TF_NODELAY);
		return 0;
	// This reads send_mss while set_int writes t_maxseg, so the value read need not be the one
	// last set.
	case TCP_MAXSEG:
		*v = int(tp->send_mss);
		return 0;
	case TCP_NOPUSH:
		*v = int(tp->t_flags & TF_NOPUSH);
		return 0;
	case TCP_NOOPT:
		*v = int(tp->t_flags & TF_NOOPT);
		return 0;
	case TCP_PMTU_DISCOVERY:
		*v = int(tp->t_flags & TF_PMTUD);
		return 0;
	case TCP_RCV_IFL:
		*v = int(tp->rcv_ifl);
		return 0;
	case TCP_USE_RCV_IFL:
		*v = tp->use_rcv_ifl;
		return 0;
	case TCP_CONN_STATE:
		*v = tp->t_state;
		return 0;
	}
	return ENOPROTOOPT;
}

int
tcp_set(socket *so, sockopt *sopt)
{
	switch (sopt->sopt_name) {
	case TCP_INFO:
		return EINVAL;
	case TCP_MSS_TABLE:
		return set_mss_table(so, sopt);
	case TCP_NODELAY:
	case TCP_MAXSEG:
	case TCP_NOPUSH:
	case TCP_NOOPT:
	case TCP_PMTU_DISCOVERY:
	case TCP_USE_RCV_IFL: {
		int v;
		if (int error = sooptcopyin(sopt, &v, sizeof v, sizeof v))
			return error;
		return set_int(so, sopt->sopt_name, v);
	}
	}
	return ENOPROTOOPT;
}

int
tcp_get(socket *so, sockopt *sopt)
{
	// Both results are snapshots on the stack, so the inner block can let go of the locks before
	// the copy to user memory.
	tcp_info ti;
	int v = 0, error;
	{
		tcp_locks l(so, true);
		if (l.tp == nullptr)
			return ECONNRESET;
		if (sopt->sopt_name == TCP_INFO) {
			tcp_fill_info(l.tp, &ti);
			error = 0;
		} else {
			error = get_int(l.tp, sopt->sopt_name, &v);
		}
	}
	if (error != 0)
		return error;
	if (sopt->sopt_name == TCP_INFO)
		return sooptcopyout(sopt, &ti, sizeof ti);
	return sooptcopyout(sopt, &v, sizeof v);
}

} // namespace

void
tcp_fill_info(tcpcb *tp, tcp_info *ti)
{
	// The whole structure goes out to user memory, so fields and padding not set below must not
	// carry old stack contents.
	memset(ti, 0, sizeof *ti);
	ti->tcpi_state = uint8_t(tp->t_state);
	constexpr uint32_t both_ts = TF_REQ_TSTMP | TF_RCVD_TSTMP;
	constexpr uint32_t both_scale = TF_REQ_SCALE | TF_RCVD_SCALE;
	// An option is reported only when this side requested it and the peer sent it too.
	if ((tp->t_flags & both_ts) == both_ts)
		ti->tcpi_options |= 0x1;
	if (tp->sack_enable)
		ti->tcpi_options |= 0x2;
	if ((tp->t_flags & both_scale) == both_scale) {
		ti->tcpi_options |= 0x4;
		// The send shift takes the low four bits and the receive shift the high four: shifts of 7
		// and 3 give 0x37.
		ti->tcpi_scales = uint8_t((tp->snd_scale & 0xf) | (tp->rcv_scale & 0xf) << 4);
	}
	ti->tcpi_snd_ssthresh = tp->snd_ssthresh;
	ti->tcpi_snd_cwnd = tp->snd_cwnd;
	ti->tcpi_rcv_space = tp->rcv_wnd;
	ti->tcpi_snd_wnd = tp->snd_wnd;
	ti->tcpi_snd_bwnd = tp->snd_bwnd;
}

int
tcp_ctloutput(socket *so, sockopt *sopt)
{
	if (sopt->sopt_level != IPPROTO_TCP) {
		{
			// This only checks that the socket still has a PCB; the braces end the lock before
			// ip_ctloutput runs.
			tcp_locks l(so, true);
			if (l.inp == nullptr)
				return ECONNRESET;
		}
		// No IPv6 option layer yet: every socket's other levels are IPv4's.
		return ip_ctloutput(so, sopt);
	}
	return sopt->sopt_dir == SOPT_SET ? tcp_set(so, sopt) : tcp_get(so, sopt);
}

} // namespace kernel
