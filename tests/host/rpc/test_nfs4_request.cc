// A version 4 mount's request entry over a real stream: the COMPOUND
// status and what becomes of the request and the reply. Only an RPC error
// leaves the request to the caller; a COMPOUND status takes it and the
// reply, so the caller must free neither.
#include <gtest/gtest.h>

#include "rpc_peer_fixture.h"

namespace kernel {
namespace {

struct request_case {
	const char *what;
	std::vector<uint32_t> reply;	// after the xid: the RPC reply and the COMPOUND head
	int error;
	bool consumed;
	bool has_reply;
};

const request_case cases[] = {
	{ "status 0", { 1, 0, 0, 0, 0, 0, 0, 0 }, 0, true, true },
	{ "client id in use", { 1, 0, 0, 0, 0, 10017 }, 10017, true, false },
	{ "no such file", { 1, 0, 0, 0, 0, 2 }, ENOENT, true, false },
	{ "bad XDR", { 1, 0, 0, 0, 0, 10036 }, EBADRPC, true, false },
	{ "no status word", { 1, 0, 0, 0, 0 }, EBADRPC, false, false },	// the RPC layer's
	{ "garbage arguments", { 1, 0, 0, 0, 4 }, EPROTONOSUPPORT, false, false },
};
constexpr int NCASES = int(sizeof cases / sizeof cases[0]);

struct mount_run {
	nfsmount nm = {};
	int error[NCASES];
	bool consumed[NCASES];
	bool has_reply[NCASES];
	bool done = false;
};

void
mount_body(void *arg)
{
	auto *run = static_cast<mount_run *>(arg);
	int error = nfs4_connect(&run->nm);
	for (int i = 0; i < NCASES && error == 0; i++) {
		mbuf *body = chain_of(wire({ 0, 0, 0 }));	// empty tag, minor 0, no operations
		mbuf *mrep = nullptr, *md = nullptr;
		caddr_t dpos = nullptr;
		run->error[i] = nfs4_request_mnt_consumed(&run->nm, body, 1, curthread,
		    curthread->td_ucred, &mrep, &md, &dpos, &run->consumed[i]);
		run->has_reply[i] = mrep != nullptr;
		if (!run->consumed[i])
			m_freem(body);
		m_freem(mrep);
	}
	nfs4_disconnect(&run->nm);
	run->done = true;
	kthread_exit(0);
}

using Nfs4RequestTest = RpcPeerTest;

TEST_F(Nfs4RequestTest, CompoundStatusTakesTheRequestAndTheReply)
{
	mount_run run;
	run.nm.server_addr = reinterpret_cast<sockaddr *>(&sun);
	run.nm.sock_type = SOCK_STREAM;
	run.nm.sock_proto = 0;
	run.nm.rsize = run.nm.wsize = run.nm.readdir_size = 8192;
	run.nm.timeo = 100000;
	run.nm.retry = 10;
	start(mount_body, &run);
	int c = do_accept(lfd);
	ASSERT_GE(c, 0);
	for (const request_case &k : cases) {
		std::vector<uint32_t> call = read_call(c);
		ASSERT_GE(call.size(), 6u) << k.what;
		EXPECT_EQ(call[3], 100003u);
		EXPECT_EQ(call[4], 4u);
		EXPECT_EQ(call[5], 1u) << "COMPOUND";
		std::vector<uint32_t> r = { call[0] };
		r.insert(r.end(), k.reply.begin(), k.reply.end());
		send_words(c, r);
	}
	finish(&run.done);
	for (int i = 0; i < NCASES; i++) {
		EXPECT_EQ(run.error[i], cases[i].error) << cases[i].what;
		EXPECT_EQ(run.consumed[i], cases[i].consumed) << cases[i].what;
		EXPECT_EQ(run.has_reply[i], cases[i].has_reply) << cases[i].what;
	}
	do_close(c);
}

} // namespace
} // namespace kernel
