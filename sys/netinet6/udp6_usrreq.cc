// The user requests of IPv6 UDP sockets and their control input. A
// socket that is not IPv6 only hands its v4-mapped binds, connects and
// sends to the IPv4 side; locks as IPv4's: the table, then the block.

#include "netinet6/udp6_var.h"

#include "netinet/udp/udp_var.h"
#include "netinet6/in6_addr.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/in6_src.h"
#include "netinet6/ip6_exthdr.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/systm.h"

namespace kernel {

namespace {


// Serves the socket layer's calls on UDP sockets opened as IPv6 and decides, call by call, whether
// the IPv6 or the IPv4 code does the work. The decision rests on the address given or, without
// one, on the INP_IPV4 and INP_IPV6 bits of inp_vflag, which attach, bind and connect set and
// which send and disconnect read. udp6_locks holds the table lock and then the block's for the
// length of a scope; inp is null when the socket has no block, and callers must test it. Send
// takes no lock here, and udp6_ctlinput turns ICMP errors and redirects into notifications.
struct udp6_locks {
	inpcb *inp;
	explicit udp6_locks(socket *so)
	{
		mtx_lock(&udbinfo.ipi_mtx);
		// Read under the table lock, which attach and detach also hold, so the block cannot go
		// away before its own lock is taken.
		inp = sotoinpcb(so);
		if (inp != nullptr)
			mtx_lock(&inp->inp_mtx);
	}
	// To be called once the block is detached: the destructor then releases only the table lock
	// and does not touch the block.
	void forget() { inp = nullptr; }
	~udp6_locks()
	{
		if (inp != nullptr)
			mtx_unlock(&inp->inp_mtx);
		mtx_unlock(&udbinfo.ipi_mtx);
	}
	udp6_locks(const udp6_locks &) = delete;
	udp6_locks &operator=(const udp6_locks &) = delete;
};

ucred *
cred_of(socket *so, thread *td)
{
	// Without a calling thread the credentials stored in the socket are used.
	return td != nullptr ? td->td_ucred : so->so_cred;
}

bool
v6only(const inpcb *inp)
{
	return (inp->inp_flags & IN6P_IPV6_V6ONLY) != 0;
}

// A 28-byte IPv6 socket address's address bytes, or null for another size.
const uint8_t *
sin6_addr_of(const sockaddr *nam)
{
	if (nam == nullptr || nam->sa_len != sizeof(sockaddr_in6))
		return nullptr;
	return reinterpret_cast<const uint8_t *>(nam) + offsetof(sockaddr_in6, sin6_addr);
}

int
udp6_abort(socket *so)
{
	udp6_locks l(so);
	if (l.inp == nullptr)
		return EINVAL;
	soisdisconnected(so);
	in6_pcbdetach(l.inp);
	l.forget();
	return 0;
}

int
udp6_attach(socket *so, int proto, thread *)
{
	mtx_guard g(&udbinfo.ipi_mtx);
	if (sotoinpcb(so) != nullptr)
		return EINVAL;
	// Space is reserved only if one of the buffers has no limit yet, so sizes set earlier are
	// kept.
	if (so->so_snd.sb_hiwat == 0 || so->so_rcv.sb_hiwat == 0)
		if (int error = soreserve(so, udp_sendspace, udp_recvspace))
			return error;
	if (int error = in_pcballoc(so, &udbinfo, "udp6inp"))
		return error;
	inpcb *inp = sotoinpcb(so);
	inp->inp_vflag |= INP_IPV6;
	// A new block serves both families unless it is already marked IPv6 only.
	if (!v6only(inp))
		inp->inp_vflag |= INP_IPV4;
	inp->in6p_hops = -1;
	inp->in6p_cksum = -1;
	inp->inp_ip_p = uint8_t(proto);
	// The IPv4 TTL is set as well, since the block may later send through the IPv4 requests.
	inp->inp_ip_ttl = uint8_t(ip_defttl);
	return 0;
}

int
udp6_bind(socket *so, sockaddr *nam, thread *td)
{
	udp6_locks l(so);
	inpcb *inp = l.inp;
	if (inp == nullptr)
		return EINVAL;
	// Starts from IPv6 only and widens by address: the unspecified address gives both families, a
	// v4-mapped one IPv4 alone, any other leaves IPv6. An IPv6-only socket skips this, so a mapped
	// address goes to in6_pcbbind like any other.
	inp->inp_vflag &= uint8_t(~INP_IPV4);
	inp->inp_vflag |= INP_IPV6;
	const uint8_t *a = sin6_addr_of(nam);
	if (!v6only(inp) && a != nullptr) {
		if (in6_is_unspecified(a)) {
			inp->inp_vflag |= INP_IPV4;
		} else if (in6_is_v4mapped(a)) {
			// The IPv4 form is built in a local 16-byte buffer, which leaves the caller's address
			// unchanged.
			uint8_t sin[16];
			in6_sin6_2_sin(sin, reinterpret_cast<const uint8_t *>(nam));
			inp->inp_vflag |= INP_IPV4;
			inp->inp_vflag &= uint8_t(~INP_IPV6);
			return in_pcbbind(inp, reinterpret_cast<sockaddr *>(sin), cred_of(so, td));
		}
	}
	return in6_pcbbind(inp, nam, cred_of(so, td));
}

int
udp6_connect(socket *so, sockaddr *nam, thread *td)
{
	udp6_locks l(so);
	inpcb *inp = l.inp;
	if (inp == nullptr)
		return EINVAL;
	const uint8_t *a = sin6_addr_of(nam);
	if (!v6only(inp) && a != nullptr && in6_is_v4mapped(a)) {
		if (inp->inp_faddr.ia4 != 0)
			return EISCONN;
		uint8_t sin[16];
		in6_sin6_2_sin(sin, reinterpret_cast<const uint8_t *>(nam));
		int error = in_pcbconnect(inp, reinterpret_cast<sockaddr *>(sin), cred_of(so, td));
		// The family bits change only on success, so a failed connect leaves the block serving
		// what it served before.
		if (error == 0) {
			inp->inp_vflag |= INP_IPV4;
			inp->inp_vflag &= uint8_t(~INP_IPV6);
			soisconnected(so);
		}
		return error;
	}
	if (!in6_is_unspecified(in6p_faddr(inp)))
		return EISCONN;
	int error = in6_pcbconnect(inp, nam, cred_of(so, td));
	if (error == 0) {
		// With the IPv4 bit gone, a later send without an address goes to udp6_output and a
		// disconnect stays on the IPv6 path.
		if (!v6only(inp)) {
			inp->inp_vflag &= uint8_t(~INP_IPV4);
			inp->inp_vflag |= INP_IPV6;
		}
		soisconnected(so);
	}
	return error;
}

int
udp6_detach(socket *so)
{
	udp6_locks l(so);
	inpcb *inp = l.inp;
	if (inp == nullptr)
		return EINVAL;
	// A block with this flag is counted in its protocol's entry of ip6_recv_hopopts. The count is
	// given back once, never below zero, and the flag cleared before the block goes.
	if (inp->inp_flags & IN6P_HOPOPTS) {
		if (ip6_recv_hopopts[inp->inp_ip_p] > 0)
			ip6_recv_hopopts[inp->inp_ip_p]--;
		inp->inp_flags &= ~IN6P_HOPOPTS;
	}
	in6_pcbdetach(inp);
	l.forget();
	return 0;
}

int
udp6_disconnect(socket *so)
{
	{
		// The inner scope ends the locks before the IPv4 request at the bottom is called, because
		// that request takes the same ones.
		udp6_locks l(so);
		inpcb *inp = l.inp;
		if (inp == nullptr)
			return EINVAL;
		if (!(inp->inp_vflag & INP_IPV4)) {
			if (in6_is_unspecified(in6p_faddr(inp)))
				return ENOTCONN;
			in6_pcbdisconnect(inp);
			// A block whose socket lost its descriptor was detached with it.
			if (sotoinpcb(so) == nullptr) {
				l.forget();
			} else {
				// The local address is part of the hash key, so clearing it requires a rehash;
				// otherwise lookups would search the wrong chain.
				memset(in6p_laddr(inp), 0, 16);
				in_pcbrehash(inp);
			}
			// Only the connected bit is cleared. soisdisconnected would also shut both directions,
			// and a UDP socket must stay usable after a disconnect.
			so->so_state &= short(~SS_ISCONNECTED);
			return 0;
		}
	}
	return udp_usrreqs.pru_disconnect(so);
}

int
udp6_send(socket *so, int flags, mbuf *m, sockaddr *addr, mbuf *control, thread *td)
{
	inpcb *inp = sotoinpcb(so);
	// Send owns m and control even when it refuses, so both are freed on these paths.
	auto refuse = [&](int error) {
		m_freem(m);
		m_freem(control);
		return error;
	};
	if (inp == nullptr)
		return refuse(EINVAL);
	if (addr != nullptr) {
		if (addr->sa_len != sizeof(sockaddr_in6))
			return refuse(EINVAL);
		if (addr->sa_family != AF_INET6)
			return refuse(EAFNOSUPPORT);
	}
	if (!v6only(inp)) {
		const uint8_t *a = sin6_addr_of(addr);
		// A given destination decides the family; without one, the bit left by bind or connect
		// does.
		bool v4 = a != nullptr ? in6_is_v4mapped(a) : (inp->inp_vflag & INP_IPV4) != 0;
		if (v4) {
			// A socket bound to a real IPv6 address has no IPv4 source to offer, so a mapped
			// destination gets EINVAL.
			const uint8_t *la = in6p_laddr(inp);
			// An IPv4 block keeps its address in the last word only.
			if ((inp->inp_vflag & INP_IPV6) && !in6_is_unspecified(la) && !in6_is_v4mapped(la))
				return refuse(EINVAL);
			// Rewrites the address in place, so from here addr holds an IPv4 socket address, as
			// the IPv4 request expects.
			if (addr != nullptr)
				in6_sin6_2_sin_in_sock(reinterpret_cast<uint8_t *>(addr));
			return udp_usrreqs.pru_send(so, flags, m, addr, control, td);
		}
	}
	return udp6_output(inp, m, addr, control, td);
}

int
udp6_shutdown(socket *so)
{
	return udp_usrreqs.pru_shutdown(so);
}

} // namespace

// The address queries use the mapped variants because a block may hold an IPv4 address after a
// v4-mapped bind or connect.
pr_usrreqs udp6_usrreqs = {
	.__Break = {nullptr, nullptr},
	.pru_abort = udp6_abort,
	.pru_accept = pru_accept_notsupp,
	.pru_attach = udp6_attach,
	.pru_bind = udp6_bind,
	.pru_connect = udp6_connect,
	.pru_connect2 = pru_connect2_notsupp,
	.pru_control = nullptr,
	.pru_detach = udp6_detach,
	.pru_disconnect = udp6_disconnect,
	.pru_listen = pru_listen_notsupp,
	.pru_peeraddr = in6_mapped_peeraddr,
	.pru_rcvd = pru_rcvd_notsupp,
	.pru_rcvoob = pru_rcvoob_notsupp,
	.pru_send = udp6_send,
	.pru_sense = pru_sense_null,
	.pru_shutdown = udp6_shutdown,
	.pru_sockaddr = in6_mapped_sockaddr,
	.pru_sosend = sosend,
	.pru_soreceive = soreceive,
	.pru_sopoll = sopoll,
	.pru_sosetlabel = in_pcbsosetlabel,
};

void
udp6_ctlinput(int cmd, sockaddr *sa, void *param)
{
	if (sa == nullptr || sa->sa_family != AF_INET6 || sa->sa_len != sizeof(sockaddr_in6))
		return;
	// Keeps cmd inside inet6ctlerrmap, which it indexes below.
	if (cmd < 0 || cmd >= PRC_NCMDS6)
		return;
	// Redirects and a dead host concern the destination whatever the port, so param is dropped and
	// the notification carries zero ports. Other commands count only if they map to an errno.
	if ((cmd >= PRC_REDIRECT_NET && cmd <= PRC_REDIRECT_TOSHOST) || cmd == PRC_HOSTDEAD)
		param = nullptr;
	else if (inet6ctlerrmap[cmd] == 0)
		return;
	if (param == nullptr) {
		in6_pcbnotify(&udbinfo, sa, 0, nullptr, 0, cmd, nullptr, udp_notify);
		return;
	}
	const auto *p = static_cast<const ip6ctlparam *>(param);
	uint8_t ports[4];
	// Four bytes of ports must be present: with the UDP header at 40, the packet needs at least
	// 44.
	if (p->ip6c_m == nullptr || p->ip6c_off < 0 ||
	    m_pkthdr(p->ip6c_m).len < p->ip6c_off + int(sizeof ports))
		return;
	// Copied out because the bytes may span mbufs. The quoted packet is one this host sent, so its
	// destination port is the foreign one and goes with sa, and its source port is the local one.
	m_copydata(p->ip6c_m, p->ip6c_off, sizeof ports, ports);
	uint16_t sport, dport;
	memcpy(&sport, ports, 2);
	memcpy(&dport, ports + 2, 2);
	in6_pcbnotify(&udbinfo, sa, dport, reinterpret_cast<const sockaddr *>(p->ip6c_src), sport,
	    cmd, p->ip6c_cmdarg, udp_notify);
}

} // namespace kernel
