// Socket options: the socket level, with the router's own options, and the
// copy helpers the protocols use for option values.

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/uaccess.h"

namespace kernel {

// Sets and reads socket options and moves their values between the caller's buffer and the kernel.
// sosetopt and sogetopt handle SOL_SOCKET here and pass other levels to the protocol's
// pr_ctloutput. One sockopt record travels the whole path: a null sopt_td means sopt_val is kernel
// memory, otherwise it is a user address. sooptcopyin refuses a value shorter than minlen and cuts
// a longer one to len; sooptcopyout cuts to the caller's size and leaves the copied length in
// sopt_valsize. For mbuf chains, soopt_getm sizes a chain, soopt_mcopyin fills it and
// soopt_mcopyout writes one back.
int
sooptcopyin(sockopt *sopt, void *buf, size_t len, size_t minlen)
{
	size_t valsize = sopt->sopt_valsize;
	if (valsize < minlen)
		return EINVAL;
	if (valsize > len)
		sopt->sopt_valsize = valsize = len;
	// A request with a thread carries the user's buffer.
	if (sopt->sopt_td != nullptr)
		return copyin(user_ptr<const void>::from_raw(sopt->sopt_val), buf, valsize);
	memcpy(buf, sopt->sopt_val, valsize);
	return 0;
}

int
sooptcopyout(sockopt *sopt, const void *buf, size_t len)
{
	size_t valsize = sopt->sopt_valsize < len ? sopt->sopt_valsize : len;
	sopt->sopt_valsize = valsize;
	// Nothing to copy: an empty value may come without a buffer.
	if (sopt->sopt_val == nullptr || valsize == 0)
		return 0;
	if (sopt->sopt_td != nullptr)
		return copyout(buf, user_ptr<void>::from_raw(sopt->sopt_val), valsize);
	memcpy(sopt->sopt_val, buf, valsize);
	return 0;
}

int
so_setsockopt(socket *so, int level, int optname, void *optval, size_t optlen)
{
	// The null thread marks optval as kernel memory, so the copy helpers use memcpy on it.
	sockopt sopt{SOPT_SET, level, optname, optval, optlen, nullptr};
	return sosetopt(so, &sopt);
}

namespace {

// Turns a timeval into clock ticks and stores it only when it is valid. With hz 1000 and tick
// 1000, 1.5 seconds gives 1000 + 500 = 1500.
int
set_timeo(sockopt *sopt, int *timeo)
{
	timeval tv;
	int error = sooptcopyin(sopt, &tv, sizeof tv, sizeof tv);
	if (error)
		return error;
	// Bounding tv_sec first keeps the multiplication by hz in range; the sum is checked again
	// below because the microseconds can still push it over.
	if (tv.tv_sec < 0 || tv.tv_sec > INT32_MAX / hz || tv.tv_usec < 0 ||
	    tv.tv_usec >= 1000000)
		return EDOM;
	int64_t val = int64_t(tv.tv_sec) * hz + tv.tv_usec / tick;
	if (val < 0 || val > INT32_MAX)
		return EDOM;
	// A wait shorter than one tick would round down to 0, which means no timeout at all, so it
	// becomes one tick.
	if (val == 0 && tv.tv_usec != 0)
		val = 1;
	*timeo = int(val);
	return 0;
}

constexpr int flag_options = SO_DEBUG | SO_KEEPALIVE | SO_DONTROUTE | SO_USELOOPBACK |
    SO_BROADCAST | SO_REUSEADDR | SO_REUSEPORT | SO_OOBINLINE | SO_TIMESTAMP | SO_BINTIME |
    SO_NOSIGPIPE | SO_SRCADDR_RTB;

// True for exactly one bit that is in flag_options. name & (name - 1) clears the lowest set bit,
// so 8 gives 0 and passes, while 12 gives 8 and is refused; a caller can't change two flags in one
// call.
bool is_flag_option(int name)
{
	return name > 0 && (name & (name - 1)) == 0 && (name & flag_options);
}

int
sosetopt_socket(socket *so, sockopt *sopt)
{
	int error, optval;
	int name = sopt->sopt_name;
	if (is_flag_option(name)) {
		error = sooptcopyin(sopt, &optval, sizeof optval, sizeof optval);
		if (error)
			return error;
		SOCK_LOCK(so);
		if (optval)
			so->so_options |= name;
		else
			so->so_options &= ~name;
		SOCK_UNLOCK(so);
		return 0;
	}
	switch (name) {
	case SO_ACCEPTFILTER:
		return do_setopt_accept_filter(so, sopt);
	case SO_LINGER: {
		linger l;
		error = sooptcopyin(sopt, &l, sizeof l, sizeof l);
		if (error)
			return error;
		SOCK_LOCK(so);
		so->so_linger = short(l.l_linger);
		if (l.l_onoff)
			so->so_options |= SO_LINGER;
		else
			so->so_options &= ~SO_LINGER;
		SOCK_UNLOCK(so);
		return 0;
	}
	case SO_SNDBUF:
	case SO_RCVBUF:
	case SO_SNDLOWAT:
	case SO_RCVLOWAT: {
		error = sooptcopyin(sopt, &optval, sizeof optval, sizeof optval);
		if (error)
			return error;
		if (optval < 1)
			return EINVAL;
		sockbuf *sb = (name == SO_SNDBUF || name == SO_SNDLOWAT) ? &so->so_snd : &so->so_rcv;
		// The buffer sizes go through sbreserve, which can refuse them; only the low-water marks
		// are stored directly.
		if (name == SO_SNDBUF || name == SO_RCVBUF) {
			if (sbreserve(sb, u_long(optval), so, curthread) == 0)
				return ENOBUFS;
			return 0;
		}
		SOCKBUF_LOCK(sb);
		// A mark above the buffer's size could never be reached, so it is lowered to sb_hiwat:
		// asking for 5000 with sb_hiwat 4096 stores 4096.
		sb->sb_lowat = u_int(optval) > sb->sb_hiwat ? int(sb->sb_hiwat) : optval;
		SOCKBUF_UNLOCK(sb);
		return 0;
	}
	case SO_SNDTIMEO:
		return set_timeo(sopt, &so->so_snd.sb_timeo);
	case SO_RCVTIMEO:
		return set_timeo(sopt, &so->so_rcv.sb_timeo);
	case SO_LABEL:
		return EOPNOTSUPP;
	case SO_PKTMARK:
		error = sooptcopyin(sopt, &optval, sizeof optval, sizeof optval);
		if (error)
			return error;
		if (optval < 0 || optval > 3)
			return EINVAL;
		so->so_pktmark = optval;
		return 0;
	case SO_IPSEC_SAINFO: {
		uint8_t rec[IPSEC_SAINFO_RECLEN];
		error = sooptcopyin(sopt, rec, sizeof rec, sizeof rec);
		if (error)
			return error;
		return ipsec_set_sainfo_in_sock(so, rec);
	}
	case SO_SNDBUF_PKTFLAG:
		error = sooptcopyin(sopt, &optval, sizeof optval, sizeof optval);
		if (error)
			return error;
		SOCKBUF_LOCK(&so->so_snd);
		if (optval)
			so->so_snd.sb_flags |= SB_PKTFLAG;
		else
			so->so_snd.sb_flags &= ~SB_PKTFLAG;
		SOCKBUF_UNLOCK(&so->so_snd);
		return 0;
	case SO_CLOSE_ON_DISCONNECT:
		error = sooptcopyin(sopt, &optval, sizeof optval, sizeof optval);
		if (error)
			return error;
		SOCK_LOCK(so);
		// The flag tells whether the socket is on the list, so setting it twice or clearing it
		// twice changes nothing. so_cod_prev holds the address of the pointer that names this
		// socket, either the list head or the previous socket's so_cod_next, so removal needs no
		// walk and no special case for the first entry.
		if (optval && !(so->so_options & SO_CLOSE_ON_DISCONNECT)) {
			so->so_options |= SO_CLOSE_ON_DISCONNECT;
			so->so_cod_next = close_on_disconnect_list;
			if (so->so_cod_next != nullptr)
				so->so_cod_next->so_cod_prev = &so->so_cod_next;
			close_on_disconnect_list = so;
			so->so_cod_prev = &close_on_disconnect_list;
		} else if (!optval && (so->so_options & SO_CLOSE_ON_DISCONNECT)) {
			if (so->so_cod_next != nullptr)
				so->so_cod_next->so_cod_prev = so->so_cod_prev;
			*so->so_cod_prev = so->so_cod_next;
			so->so_cod_next = nullptr;
			so->so_cod_prev = nullptr;
			so->so_options &= ~SO_CLOSE_ON_DISCONNECT;
		}
		SOCK_UNLOCK(so);
		return 0;
	case SO_RTBLINDEX:
		error = sooptcopyin(sopt, &optval, sizeof optval, sizeof optval);
		if (error)
			return error;
		if (optval < 0 || optval >= RTBLINDEX_NONE)
			return EINVAL;
		// The index can be set once: after it has left RTBLINDEX_NONE, another attempt fails even
		// with the same value.
		if (so->so_rtblindex != RTBLINDEX_NONE)
			return EADDRINUSE;
		so->so_rtblindex = uint16_t(optval);
		return 0;
	default:
		return ENOPROTOOPT;
	}
}

int
get_int(sockopt *sopt, int v)
{
	return sooptcopyout(sopt, &v, sizeof v);
}

int
get_timeo(sockopt *sopt, int ticks)
{
	// The reverse of set_timeo: 1500 ticks with hz 1000 and tick 1000 give 1 second and 500000
	// microseconds. A time that was rounded on the way in comes back rounded.
	timeval tv{ticks / hz, (ticks % hz) * tick};
	return sooptcopyout(sopt, &tv, sizeof tv);
}

} // namespace

int
sosetopt(socket *so, sockopt *sopt)
{
	auto ctloutput = so->so_proto->pr_ctloutput;
	if (sopt->sopt_level != SOL_SOCKET)
		return ctloutput != nullptr ? ctloutput(so, sopt) : ENOPROTOOPT;
	int error;
	// These options can be read but not set.
	if (sopt->sopt_name == SO_ACCEPTCONN || sopt->sopt_name == SO_ERROR ||
	    sopt->sopt_name == SO_TYPE || sopt->sopt_name == SO_PEERLABEL ||
	    sopt->sopt_name == SO_LISTENQLIMIT || sopt->sopt_name == SO_LISTENQLEN ||
	    sopt->sopt_name == SO_LISTENINCQLEN || sopt->sopt_name == SO_PCBHANDLE)
		error = ENOPROTOOPT;
	else
		error = sosetopt_socket(so, sopt);
	// The protocol also sees a socket-level option once it has been applied here. Its result is
	// dropped, since it may not know the option.
	if (error == 0 && ctloutput != nullptr)
		(void)ctloutput(so, sopt);
	return error;
}

int
sogetopt(socket *so, sockopt *sopt)
{
	auto ctloutput = so->so_proto->pr_ctloutput;
	if (sopt->sopt_level != SOL_SOCKET)
		return ctloutput != nullptr ? ctloutput(so, sopt) : ENOPROTOOPT;
	int name = sopt->sopt_name;
	// The answer is the option's own bit when set, not 1, so callers should test for nonzero.
	if (is_flag_option(name) || name == SO_ACCEPTCONN)
		return get_int(sopt, so->so_options & name);
	switch (name) {
	case SO_ACCEPTFILTER:
		return do_getopt_accept_filter(so, sopt);
	case SO_LINGER: {
		linger l{so->so_options & SO_LINGER, so->so_linger};
		return sooptcopyout(sopt, &l, sizeof l);
	}
	case SO_SNDBUF: return get_int(sopt, int(so->so_snd.sb_hiwat));
	case SO_RCVBUF: return get_int(sopt, int(so->so_rcv.sb_hiwat));
	case SO_SNDLOWAT: return get_int(sopt, so->so_snd.sb_lowat);
	case SO_RCVLOWAT: return get_int(sopt, so->so_rcv.sb_lowat);
	case SO_SNDTIMEO: return get_timeo(sopt, so->so_snd.sb_timeo);
	case SO_RCVTIMEO: return get_timeo(sopt, so->so_rcv.sb_timeo);
	case SO_ERROR: {
		// Reading the pending error also clears it, so it is reported once.
		int e = so->so_error;
		so->so_error = 0;
		return get_int(sopt, e);
	}
	case SO_TYPE: return get_int(sopt, so->so_type);
	case SO_LABEL:
	case SO_PEERLABEL:
		return EOPNOTSUPP;
	case SO_LISTENQLIMIT: return get_int(sopt, so->so_qlimit);
	case SO_LISTENQLEN: return get_int(sopt, so->so_qlen);
	case SO_LISTENINCQLEN: return get_int(sopt, so->so_incqlen);
	case SO_PKTMARK: return get_int(sopt, so->so_pktmark);
	case SO_PCBHANDLE: return get_int(sopt, int(uintptr_t(so->so_pcb)));
	case SO_SNDBUF_PKTFLAG: return get_int(sopt, so->so_snd.sb_flags & SB_PKTFLAG);
	case SO_RTBLINDEX: return get_int(sopt, so->so_rtblindex);
	default:
		return ENOPROTOOPT;
	}
}

// Builds an mbuf chain whose lengths add up to sopt_valsize. A size of MCLBYTES + 10 gives a full
// cluster and then a plain mbuf of 10 bytes. The first flag makes an empty value still yield one
// mbuf of length 0. On failure the partial chain is freed and *mp is left untouched.
int
soopt_getm(sockopt *sopt, mbuf **mp)
{
	int how = sopt->sopt_td != nullptr ? M_TRYWAIT : M_DONTWAIT;
	long left = long(sopt->sopt_valsize);
	mbuf *top = nullptr, **tail = &top;
	bool first = true;
	while (left > 0 || first) {
		mbuf *m = m_get(how, MT_DATA);
		if (m == nullptr) {
			m_freem(top);
			return ENOBUFS;
		}
		if (left > MLEN) {
			m_clget(m, how);
			if (!(m->flags & M_EXT)) {
				m_free(m);
				m_freem(top);
				return ENOBUFS;
			}
			m->len = int(left < MCLBYTES ? left : MCLBYTES);
		} else {
			m->len = int(left);
		}
		left -= m->len;
		*tail = m;
		tail = &m->next;
		first = false;
	}
	*mp = top;
	return 0;
}

int
soopt_mcopyin(sockopt *sopt, mbuf *m)
{
	if (sopt->sopt_val == nullptr)
		return 0;
	auto *val = static_cast<char *>(sopt->sopt_val);
	size_t left = sopt->sopt_valsize;
	for (; m != nullptr && left > 0; m = m->next) {
		size_t n = size_t(m->len) < left ? size_t(m->len) : left;
		if (sopt->sopt_td != nullptr) {
			int error = copyin(user_ptr<const char>::from_raw(val), mtod<void *>(m), n);
			if (error) {
				m_freem(m);
				return error;
			}
		} else {
			memcpy(mtod<void *>(m), val, n);
		}
		val += n;
		left -= n;
	}
	// Empty mbufs at the end are no mismatch: soopt_getm makes one for a value of size 0. Any
	// other mbuf left over means the chain is longer than the value, which breaks the pairing with
	// soopt_getm.
	while (m != nullptr && m->len == 0)
		m = m->next;
	if (m != nullptr)
		panic("ip6_sooptmcopyin");
	return 0;
}

// Writes a chain to the caller's buffer. The chain is freed on an error but stays with the caller
// on success, so it must not be used or freed again after a failure.
int
soopt_mcopyout(sockopt *sopt, mbuf *m)
{
	mbuf *m0 = m;
	if (sopt->sopt_val == nullptr)
		return 0;
	auto *val = static_cast<char *>(sopt->sopt_val);
	size_t valsize = 0;
	for (; m != nullptr; m = m->next) {
		// The check is made per mbuf, before its copy: with room for 100 bytes and two mbufs of
		// 60, the first is written and the second returns EINVAL.
		if (valsize + size_t(m->len) > sopt->sopt_valsize) {
			m_freem(m0);
			return EINVAL;
		}
		if (sopt->sopt_td != nullptr) {
			int error = copyout(mtod<void *>(m),
			    user_ptr<char>::from_raw(val) + valsize,
			    size_t(m->len));
			if (error) {
				m_freem(m0);
				return error;
			}
		} else {
			memcpy(val + valsize, mtod<void *>(m), size_t(m->len));
		}
		valsize += size_t(m->len);
	}
	sopt->sopt_valsize = valsize;
	return 0;
}

} // namespace kernel
