#pragma once
// The connection manager over a pair of connected stream sockets per
// connection standing in for the TCP connections between the engines:
// the test reads and writes the other engine's ends, and a recording
// client stands in for the replication layers.

#include "../socket/socket_fixture.h"
#include "kvr_fixture.h"
#include "netkvr/kvr_kkcm.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/protosw.h"
#include "sys/uio.h"
#include "sys/uio.h"

namespace kernel {
namespace {

struct got_msg {
	uint8_t type, subtype;
	uint32_t len;
	std::vector<uint8_t> bytes;
	int pktlen;	// the chain's packet-header length, -1 without one
};
std::vector<got_msg> handled;
std::vector<int> cleanups;

int
record_msg(mbuf *m, uint8_t type, uint8_t subtype, uint32_t len)
{
	got_msg g{type, subtype, len, std::vector<uint8_t>(len),
	    (m->flags & M_PKTHDR) ? m_pkthdr(m).len : -1};
	m_copydata(m, 0, int(len), g.bytes.data());
	handled.push_back(g);
	m_freem(m);
	return 0;
}

void
record_cleanup(int reason)
{
	cleanups.push_back(reason);
}

kkcm_client_info recorder = {record_msg, nullptr, record_cleanup};

// A message of len bytes: the header, then bytes counting from 1.
std::vector<uint8_t>
message(uint8_t type, uint8_t subtype, uint32_t len, uint32_t next = 0)
{
	std::vector<uint8_t> b(len < 12 ? 12 : len);
	kkcm_hdr h;
	kkcm_hdr_set(&h, type, subtype, type == KVR_IPC_IHA ? 2 : 1, len);
	kkcm_hdr_set_next(&h, next);
	memcpy(b.data(), &h, sizeof h);
	for (size_t i = sizeof h; i < b.size(); i++)
		b[i] = uint8_t(i);
	return b;
}

mbuf *
chain_of(const std::vector<uint8_t> &b)
{
	mbuf *m = m_gethdr(M_WAITOK, MT_DATA);
	m_copyback(m, 0, int(b.size()), b.data());
	m_pkthdr(m).len = int(b.size());
	return m;
}

struct KvrConnTest : SocketTest {
	kvr_env env;
	struct socket *peer[2] = {};	// the other engine's ends

	void SetUp() override
	{
		SocketTest::SetUp();
		env.setup();
		kvr_kkcm_queues_init();
		handled.clear();
		cleanups.clear();
		for (int c = 0; c < 2; c++) {
			struct socket *a, *b;
			ASSERT_EQ(socreate(AF_LOCAL, &a, SOCK_STREAM, 0, td->td_ucred, td), 0);
			ASSERT_EQ(socreate(AF_LOCAL, &b, SOCK_STREAM, 0, td->td_ucred, td), 0);
			ASSERT_EQ(soconnect2(a, b), 0);
			kvr_kkcm_sockets[c] = a;
			peer[c] = b;
		}
		kkcm_conn_established = true;
		kkcm_clients_initialized = 1;
	}
	void TearDown() override
	{
		kkcm_cleanup_pending = 0;
		kvr_kkcm_cleanup(KKCM_CLEANUP_DISABLED);
		for (struct socket *p : peer)
			if (p != nullptr)
				(void)soclose(p);
		for (int c = 1; c < KKCM_NCLIENTS; c++)
			kvr_kkcm_client_unregister(c);
		kkcm_clients_initialized = 0;
		env.teardown();
		SocketTest::TearDown();
	}
	void peer_write(int conn, const std::vector<uint8_t> &b)
	{
		ASSERT_EQ(sosend(peer[conn], nullptr, nullptr, chain_of(b), nullptr, MSG_DONTWAIT, td),
		    0);
	}
	std::vector<uint8_t> peer_read(int conn)
	{
		std::vector<uint8_t> out(65536);
		iovec iov = {out.data(), out.size()};
		uio u = kernel_uio(&iov, 0, UIO_READ, td);
		int flags = MSG_DONTWAIT;
		int error = soreceive(peer[conn], nullptr, &u, nullptr, nullptr, &flags);
		out.resize(error == 0 ? out.size() - size_t(u.uio_resid) : 0);
		return out;
	}
	int send(uint8_t type, uint8_t subtype, uint32_t len)
	{
		return kvr_ipc_msg_send(chain_of(message(type, subtype, len)), type, subtype, len, 1);
	}
};

using KvrKkcmTest = KvrConnTest;

} // namespace
} // namespace kernel
