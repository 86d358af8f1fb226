// Fuzz target of the routing socket's options and its filter-program
// installer: each input is a short run of option requests, set or get, on
// up to two routing sockets of one sender (privileged or not), with the
// option values and the filter programs the installer copies in taken
// from the input as user memory. Whatever the requests, the sockets'
// programs stay within their bounds, and once the sockets are closed
// every byte they took is given back.
//
// Input: byte 0 picks the sender (bit 0: unprivileged, uid 1000), tight
// program bounds (bit 1) and a second socket (bit 2); byte 1 & 15 is the
// number of requests, each 6 bytes: flags (bit 0 the second socket, bit 1
// a get, bit 2 a level other than the routing socket's), the option
// name, the value's length and its user address (both little endian).
// The rest of the input is user memory, from user address 0.
#include "fuzz_once.h"
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "ifjournal/rtsock_ifstate.h"
#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "machine/host_uaccess.h"
#include "net/if_var.h"
#include "netinet/in_rtable.h"
#include "netrtsock/rtsock_filter.h"
#include "netrtsock/rtsock_if_ifstate.h"
#include "netrtsock/rtsock_ntbl.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "netrtsock/rtsock_var.h"
#include "rtsmsg/rtsock_msg.h"
#include "sys/domain.h"
#include "sys/kuackmem.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/resource.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"
#include "vm/kuackmem_region.h"
#include "rtsock_fuzz_boot.h"

using namespace kernel;

namespace kernel {
extern u_int rts_filter_max_bytes, rts_filter_max_bytes_unpriv, rts_filter_user_max_bytes;
}

namespace {

// Bytes of programs a socket holds.
u_int
held(socket *so)
{
	u_int n = 0;
	for (int b = 0; b < RTS_FILTER_BITS; b++)
		if (rts_filter_prog *p = rts_filter_of(sotortcb(so), b))
			n += sizeof(rts_filter_prog) + p->rfp_len;
	return n;
}

alignas(8) uint8_t user_mem[0x10000];

} // namespace

FUZZ_TARGET(rtsock_fuzz::boot_kernel, 2, SIZE_MAX)
{
	const uint8_t pick = data[0];
	const int nreq = data[1] & 15;
	data += 2;
	size -= 2;
	if (size < size_t(nreq) * 6)
		return;
	const uint8_t *reqs = data;
	data += nreq * 6;
	size -= nreq * 6;
	if (size > sizeof user_mem)
		size = sizeof user_mem;
	std::memcpy(user_mem, data, size);
	host_set_user_window(user_mem, size);

	const u_int saved[3] = {rts_filter_max_bytes, rts_filter_max_bytes_unpriv,
	    rts_filter_user_max_bytes};
	if (pick & 2) {
		rts_filter_max_bytes = 1024;
		rts_filter_max_bytes_unpriv = 512;
		rts_filter_user_max_bytes = 768;
	}
	const u_int pcb_before = malloc_type_mem_used(M_PCB);
	const bool unpriv = (pick & 1) != 0;
	const uid_t uid = unpriv ? 1000 : 0;
	socket *socks[2] = {rtsock_fuzz::open_as(uid), (pick & 4) ? rtsock_fuzz::open_as(uid) : nullptr};
	uid_t saved_uid = thread0.td_ucred->cr_uid;
	thread0.td_ucred->cr_uid = uid;
	for (int i = 0; i < nreq; i++) {
		const uint8_t *r = reqs + 6 * i;
		socket *so = socks[r[0] & 1] != nullptr ? socks[r[0] & 1] : socks[0];
		sockopt sopt = {};
		sopt.sopt_dir = (r[0] & 2) ? SOPT_GET : SOPT_SET;
		sopt.sopt_level = (r[0] & 4) ? SOL_SOCKET : SOL_ROUTE;
		sopt.sopt_name = r[1];
		sopt.sopt_valsize = size_t(r[2] | r[3] << 8);
		sopt.sopt_val = reinterpret_cast<void *>(uintptr_t(r[4] | r[5] << 8));
		sopt.sopt_td = &thread0;
		if (sopt.sopt_dir == SOPT_SET)
			(void)sosetopt(so, &sopt);
		else
			(void)sogetopt(so, &sopt);
		// The bounds hold after every request.
		u_int total = 0;
		for (socket *s : socks) {
			if (s == nullptr)
				continue;
			u_int h = held(s);
			if (h > (unpriv ? rts_filter_max_bytes_unpriv : rts_filter_max_bytes))
				__builtin_trap();
			total += h;
		}
		if (unpriv && total > rts_filter_user_max_bytes)
			__builtin_trap();
	}
	thread0.td_ucred->cr_uid = saved_uid;
	for (socket *s : socks)
		if (s != nullptr)
			(void)soclose(s);
	host_clear_user_window();
	rts_filter_max_bytes = saved[0];
	rts_filter_max_bytes_unpriv = saved[1];
	rts_filter_user_max_bytes = saved[2];
	if (malloc_type_mem_used(M_PCB) != pcb_before)
		__builtin_trap();
}
