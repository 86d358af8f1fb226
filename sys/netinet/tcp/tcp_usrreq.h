#pragma once
// What the TCP user requests, the active open and the socket options
// share: the lock pair every request takes and the caller's credential.

#include "netinet/tcp/tcp_var.h"

namespace kernel {

// Linger time given to SO_LINGER with time 0, seconds.
constexpr short TCP_LINGERTIME = 120;
// Send window assumed for data queued by an implied connect.
constexpr uint32_t TTCP_CLIENT_SND_WND = 4096;

// tcbinfo's lock, then the block's; both released in reverse order. A
// request that closed the connection says so with settle(), and the gone
// block's lock is then left alone.
struct tcp_locks {
	inpcb *inp = nullptr;
	tcpcb *tp = nullptr;
	bool info_held = false;
	// info_only_to_lookup: tcbinfo goes as soon as the block is held.
	explicit tcp_locks(socket *so, bool info_only_to_lookup = false);
	void drop_info();
	// The block after a call that may free it (none: freed, PCB gone).
	void settle(tcpcb *survivor);
	~tcp_locks();
	tcp_locks(const tcp_locks &) = delete;
	tcp_locks &operator=(const tcp_locks &) = delete;
};

// The credential a request acts with: the thread's, else the socket's.
ucred *tcp_cred(socket *so, thread *td);

// Attach's half: buffers, PCB and control block (state CLOSED).
[[nodiscard]] int tcp_attach(socket *so);

} // namespace kernel
