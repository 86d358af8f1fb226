// Self-test of the routing socket's message families in the real image: a
// routing socket of the boot process adds a route table and a next hop with
// IDR-encoded add-and-get requests, reads a logical interface and a device
// of the local device back, and deletes what it added; every reply is
// decoded as a daemon would.

#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "idl/idl_kernel.h"
#include "idl/rnh_idl.h"
#include "idl/rtb_idl.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "selftest.h"
#include "sys/errno.h"
#include "sys/filedesc.h"
#include "sys/generic_io.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/socket.h"
#include "sys/socket_syscalls.h"
#include "sys/syscall.h"
#include "sys/sysent.h"
#include "sys/systm.h"
#include "sys/uio.h"

namespace kernel {

namespace {

constexpr int RTS_BUF = 2048;
char rts_out[RTS_BUF];
char rts_in[RTS_BUF];

// Sends one request; returns the write's error.
int
rts_send(thread *td, int fd, uint32_t type, void *body)
{
	rts_msg env = {type, body};
	int32_t n = idr_encode_rts_msg_0(&env, rts_out, sizeof(rts_out));
	if (n <= 0)
		return EINVAL;
	iovec iov{rts_out, size_t(n)};
	uio u{&iov, 1, -1, n, UIO_SYSSPACE, UIO_WRITE, td};
	return kern_writev(td, fd, &u);
}

// Reads one reply and decodes it into env; the length or -error.
int
rts_recv(thread *td, int fd, rts_msg *env)
{
	iovec iov{rts_in, sizeof(rts_in)};
	uio u{&iov, 1, -1, int(sizeof(rts_in)), UIO_SYSSPACE, UIO_READ, td};
	int error = kern_readv(td, fd, &u);
	if (error)
		return -error;
	int n = int(td->td_retval[0]);
	mbuf *m = m_getcl(M_WAITOK, MT_DATA, M_PKTHDR);
	memcpy(m->data, rts_in, size_t(n));
	m->len = n;
	m_pkthdr(m).len = n;
	int32_t r = idr_decode_rts_msg_0(env, m, 0, n, kernel_idl_alloc, nullptr);
	m_freem(m);
	return r == n ? n : -EINVAL;
}

void
rts_release(rts_msg *env)
{
	idr_release_rts_msg_0(env, kernel_idl_free, nullptr);
}

char selftest_table[] = "selftest-blue";

void
rtsock_msgs_selftest(void *)
{
	if (!selftest_enabled("rtsock_msgs"))
		return;
	thread *td = curthread;
	proc *p = td->td_proc;
	filedesc *oldfd = p->p_fd;
	p->p_fd = fdinit(nullptr);
	int fd = -1;
	int error = kern_socket(td, AF_ROUTE, SOCK_SEQPACKET, 0, &fd);
	printf("selftest: rtsmsg socket %d\n", error);
	if (error)
		selftest_exit(false);

	// A route table, added and read back in one request.
	rtb_msg tb = {};
	tb.rtbm_hdr.rtm_version = 88;
	tb.rtbm_hdr.rtm_type = 1;
	tb.rtbm_hdr.rtm_op = 8;
	tb.rtbm_hdr.rtm_seq = 101;
	tb.rtbm_table_idx = RTB_INDEX_ANY;
	tb.rtbm_family = 2;
	tb.rtbm_table_type = 4;
	tb.rtbm_family_flags = 1;
	tb.rtbm_def_nh_type = RNH_REJECT;
	tb.rtbm_name = reinterpret_cast<uint8_t *>(selftest_table);
	tb.rtbm_name_len = sizeof(selftest_table);
	error = rts_send(td, fd, 1, &tb);
	rts_msg env = {};
	int n = error ? -error : rts_recv(td, fd, &env);
	uint16_t tindex = 0;
	if (n > 0 && env.rmsg_type == 1) {
		auto *r = static_cast<rtb_msg *>(env.rmsg_body);
		tindex = r->rtbm_table_idx;
		printf("selftest: rtsmsg table add %d reply op %u seq %u name %s found %d\n", error,
		    r->rtbm_hdr.rtm_op, r->rtbm_hdr.rtm_seq, reinterpret_cast<char *>(r->rtbm_name),
		    rt_table_find(2, tindex) != nullptr);
		rts_release(&env);
	} else {
		printf("selftest: rtsmsg table add %d reply %d\n", error, n);
	}

	// A unicast next hop on the first local unit.
	rnh_msg nh = {};
	nh.rnhm_hdr.rtm_version = 96;
	nh.rnhm_hdr.rtm_type = 10;
	nh.rnhm_hdr.rtm_op = 8;
	nh.rnhm_hdr.rtm_seq = 102;
	nh.rnhm_family = 2;
	nh.rnhm_type = RNH_UNICAST;
	nh.rnhm_ifl_idx.iflx_index = 1;
	error = rts_send(td, fd, 10, &nh);
	n = error ? -error : rts_recv(td, fd, &env);
	uint32_t nhindex = 0;
	if (n > 0 && env.rmsg_type == 10) {
		auto *r = static_cast<rnh_msg *>(env.rmsg_body);
		nhindex = r->rnhm_nh_idx.nhx_index;
		printf("selftest: rtsmsg nexthop add %d reply op %u type %u ifl %u found %d\n", error,
		    r->rnhm_hdr.rtm_op, r->rnhm_type, r->rnhm_ifl_idx.iflx_index,
		    rnh_lookup(nhindex) != nullptr);
		rts_release(&env);
	} else {
		printf("selftest: rtsmsg nexthop add %d reply %d\n", error, n);
	}

	// The local device and its first unit, read by name.
	static char local[] = ".local.";
	ifdev_msg dm = {};
	dm.ifdm_hdr.rtm_version = 93;
	dm.ifdm_hdr.rtm_type = 5;
	dm.ifdm_hdr.rtm_op = 4;
	dm.ifdm_name = reinterpret_cast<uint8_t *>(local);
	dm.ifdm_name_len = sizeof(local);
	error = rts_send(td, fd, 5, &dm);
	n = error ? -error : rts_recv(td, fd, &env);
	if (n > 0 && env.rmsg_type == 5) {
		auto *r = static_cast<ifdev_msg *>(env.rmsg_body);
		printf("selftest: rtsmsg device get %d name %s index %u\n", error,
		    reinterpret_cast<char *>(r->ifdm_name), r->ifdm_index);
		rts_release(&env);
	} else {
		printf("selftest: rtsmsg device get %d reply %d\n", error, n);
	}
	ifl_msg lm = {};
	lm.iflm_hdr.rtm_version = 95;
	lm.iflm_hdr.rtm_type = 6;
	lm.iflm_hdr.rtm_op = 4;
	lm.iflm_unit = 1;
	lm.iflm_name = reinterpret_cast<uint8_t *>(local);
	lm.iflm_name_len = sizeof(local);
	error = rts_send(td, fd, 6, &lm);
	n = error ? -error : rts_recv(td, fd, &env);
	if (n > 0 && env.rmsg_type == 6) {
		auto *r = static_cast<ifl_msg *>(env.rmsg_body);
		printf("selftest: rtsmsg unit get %d unit %u index %u\n", error, r->iflm_unit,
		    r->iflm_index.iflx_index);
		rts_release(&env);
	} else {
		printf("selftest: rtsmsg unit get %d reply %d\n", error, n);
	}

	// Deletes: no replies; a second delete of the table is refused.
	nh.rnhm_hdr.rtm_op = 3;
	nh.rnhm_nh_idx.nhx_index = nhindex;
	int d1 = rts_send(td, fd, 10, &nh);
	tb.rtbm_hdr.rtm_op = 3;
	tb.rtbm_table_idx = tindex;
	int d2 = rts_send(td, fd, 1, &tb);
	int d3 = rts_send(td, fd, 1, &tb);
	printf("selftest: rtsmsg delete %d %d again %d found %d %d\n", d1, d2, d3,
	    rnh_lookup(nhindex) != nullptr, rt_table_find(2, tindex) != nullptr);
	curthread->td_retval[0] = 0;
	close_args ca{fd};
	(void)sysent[SYS_close].sy_call(td, &ca);
	fdfree(td);
	p->p_fd = oldfd;
}

} // namespace

SYSINIT(rtsock_msgs_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, rtsock_msgs_selftest, nullptr);

} // namespace kernel
