// Firewall programs to an engine: numbered blocks of at most 1000 bytes,
// only the last inside the ifstate session markers; a transfer cut short
// resumes at the next block, a new generation starts again; a peer whose
// type takes none of the program's flavour gets neither add nor delete.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "../dfw/dfw_fixture.h"
#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "net/dfw/dfw_store.h"
#include "netpfe/peer/pfe_ctrl.h"
#include "netpfe/cos/pfe_dfw.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_listener.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "../idl/idl_test_util.h"
#include "idl/dfw_idl.h"
#include "idl/envelope_idl.h"
#include "ifjournal/rtsock_ifstate_cookie.h"
#include "ifjournal/ifs_dfw_records.h"
#include "ifjournal/ifs_rtsock_report.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "pfe_suite_boot.h"
#include "pfe_wire.h"

namespace kernel {
namespace {

constexpr int K_EAGAIN = 35;	// the kernel's number (the host's differs)

using pfetest::fake_socket;
using pfetest::rd16;
using pfetest::rd32;
using pfetest::sent;
using pfetest::wire_msg;

// A block as the engine reads it, or a session marker (seq = marker).
struct seen {
	char kind;	// 'b' block, 'm' marker, 'd' delete
	uint32_t seq, total, offset, len;
	uint16_t index;
};

struct PfeDfw : ::testing::Test {
	pfe_peer *p = nullptr;
	socket *so = reinterpret_cast<socket *>(fake_socket);

	static void SetUpTestSuite()
	{
		pfe_suite_boot([] {
			dfw_store_init();
		});
	}
	void SetUp() override
	{
		ASSERT_TRUE(pfetest::fresh_engines());
		memset(fake_socket, 0, sizeof(fake_socket));
		so->so_state = SS_ISCONNECTED;
		so->so_snd.sb_hiwat = so->so_snd.sb_mbmax = 1 << 20;
		p = pfetest::online_engine(0, 0);
		ASSERT_NE(p, nullptr);
		p->pfe_ack_capable = 1;
		for (int st = 0; st < 14; st++)
			p->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_PFEMAN].stype_mode[st] = 4;
	}
	void TearDown() override
	{
		pfe_peer_free(p);
		pfe_listener_init();
		for (uint32_t i = ift_getnext_index(&dfw_tables, 0); i != 0;
		     i = ift_getnext_index(&dfw_tables, 0))
			EXPECT_EQ(dfw_request(3, 2, uint16_t(i), nullptr, nullptr, nullptr, nullptr), 0);
		sent.clear();
	}

	// Installs a program of at least `size` bytes at the index.
	dfw_t *install(uint16_t index, uint32_t counters, uint8_t flavor = 1)
	{
		dfwt::image im;
		im.flavor = flavor;
		im.policers = {dfwt::policer{1000, 10000, 0, 0}};
		for (uint32_t c = 0; c < counters; c++) {
			im.counters.push_back("c" + std::to_string(c));
			im.terms.push_back(dfwt::term{0, 0, DFW_TF_COUNT, 0, c, 0, 0, c});
			im.text.push_back(dfwt::term_end(c));
		}
		if (im.text.empty())
			im.text.push_back(dfwt::nomatch);
		EXPECT_EQ(dfw_request(1, 2, index, kimage(im), nullptr, nullptr, nullptr), 0);
		return static_cast<dfw_t *>(ift_lookup(&dfw_tables, index));
	}

	std::vector<seen> wire()
	{
		EXPECT_EQ(peer_flush(p), 0);
		std::vector<seen> out;
		for (const wire_msg &w : sent) {
			const uint8_t *q = w.payload.data();
			if (w.type == IPC_MSG_TYPE_PFEMAN && w.subtype == PFE_MSG_IFSTATE_RECORD)
				out.push_back({'m', rd32(q), 0, 0, 0, 0});
			else if (w.type == IPC_MSG_TYPE_DFW && w.subtype == DFW_PFE_DELETE)
				out.push_back({'d', 0, 0, 0, 0, rd16(q)});
			else if (w.type == IPC_MSG_TYPE_DFW)
				out.push_back({'b', rd32(q), rd32(q + 4), rd32(q + 8), rd16(q + 12),
				    rd16(q + 14)});
		}
		sent.clear();
		return out;
	}
	std::vector<uint8_t> joined_blocks()
	{
		EXPECT_EQ(peer_flush(p), 0);
		std::vector<uint8_t> out;
		for (const wire_msg &w : sent)
			if (w.type == IPC_MSG_TYPE_DFW && w.subtype != DFW_PFE_DELETE)
				out.insert(out.end(), w.payload.begin() + 16, w.payload.end());
		sent.clear();
		return out;
	}
};

TEST_F(PfeDfw, AProgramGoesInNumberedBlocksOnlyTheLastInsideTheMarkers)
{
	dfw_t *e = install(5, 40);
	const uint32_t total = dfw_image_size(e->dfw_dph);
	ASSERT_GT(total, 2000u);
	ASSERT_EQ(dfw_pfe_program_send(p, DFW_PFE_ADD, 2, 5, e->dfw_dph, e->dfw_gen), 0);
	std::vector<seen> w = wire();
	const uint32_t blocks = (total + 999) / 1000;
	ASSERT_EQ(w.size(), blocks + 2);
	for (uint32_t i = 0; i + 1 < blocks; i++) {
		EXPECT_EQ(w[i].kind, 'b');
		EXPECT_EQ(w[i].seq, i);
		EXPECT_EQ(w[i].offset, i * 1000);
		EXPECT_EQ(w[i].len, 1000u);
		EXPECT_EQ(w[i].total, total);
		EXPECT_EQ(w[i].index, 5);
	}
	EXPECT_EQ(w[blocks - 1].kind, 'm');
	EXPECT_EQ(w[blocks - 1].seq, 1u);
	EXPECT_EQ(w[blocks].kind, 'b');
	EXPECT_EQ(w[blocks].seq, blocks - 1);
	EXPECT_EQ(w[blocks].len, total - (blocks - 1) * 1000);
	EXPECT_EQ(w[blocks + 1].kind, 'm');
	EXPECT_EQ(w[blocks + 1].seq, 2u);
	EXPECT_FALSE(dfwpc_get(p)->valid) << "a finished transfer leaves no progress";

	// The engine's reassembly is the stored program, byte for byte, but
	// for the kernel's policer state address, which goes out as zero.
	ASSERT_EQ(dfw_pfe_program_send(p, DFW_PFE_CHANGE, 2, 5, e->dfw_dph, e->dfw_gen), 0);
	std::vector<uint8_t> got = joined_blocks();
	ASSERT_EQ(got.size(), total);
	ASSERT_NE(e->dfw_dph->dph_police_state, nullptr);
	std::vector<uint8_t> want(total);
	memcpy(want.data(), e->dfw_dph, total);
	memset(want.data() + 340, 0, 4);
	EXPECT_EQ(got, want);
}

TEST_F(PfeDfw, ATransferCutShortResumesAndANewGenerationStartsAgain)
{
	dfw_t *e = install(6, 40);
	// A full socket: nothing goes, the progress stays.
	so->so_snd.sb_lowat = so->so_snd.sb_hiwat + 1;
	EXPECT_EQ(dfw_pfe_program_send(p, DFW_PFE_ADD, 2, 6, e->dfw_dph, e->dfw_gen), K_EAGAIN);
	EXPECT_TRUE(wire().empty());
	so->so_snd.sb_lowat = 0;

	// Two blocks out before the cut: the next call goes on at block 2.
	dfwpc_write(dfwpc_get(p), 2, 6, e->dfw_gen, 2, 2000);
	ASSERT_EQ(dfw_pfe_program_send(p, DFW_PFE_ADD, 2, 6, e->dfw_dph, e->dfw_gen), 0);
	std::vector<seen> w = wire();
	ASSERT_FALSE(w.empty());
	EXPECT_EQ(w[0].kind, 'b');
	EXPECT_EQ(w[0].seq, 2u);
	EXPECT_EQ(w[0].offset, 2000u);

	// Progress of another generation is not resumed.
	dfwpc_write(dfwpc_get(p), 2, 6, e->dfw_gen + 1, 2, 2000);
	ASSERT_EQ(dfw_pfe_program_send(p, DFW_PFE_ADD, 2, 6, e->dfw_dph, e->dfw_gen), 0);
	w = wire();
	ASSERT_FALSE(w.empty());
	EXPECT_EQ(w[0].seq, 0u);
	EXPECT_EQ(w[0].offset, 0u);
}

TEST_F(PfeDfw, APeerThatTakesNoneOfTheFlavourGetsNothing)
{
	dfw_t *e = install(7, 1, DFW_FLAVOR_RELAY);
	EXPECT_EQ(dfw_pfe_program_send(p, DFW_PFE_ADD, 2, 7, e->dfw_dph, e->dfw_gen), 0);
	EXPECT_EQ(dfw_pfe_delete(p, 2, 7, DFW_FLAVOR_RELAY), 0);
	EXPECT_TRUE(wire().empty());

	EXPECT_EQ(dfw_pfe_delete(p, 2, 7, 1), 0);
	std::vector<seen> w = wire();
	ASSERT_EQ(w.size(), 3u);
	EXPECT_EQ(w[0].kind, 'm');
	EXPECT_EQ(w[1].kind, 'd');
	EXPECT_EQ(w[1].index, 7);
	EXPECT_EQ(w[2].kind, 'm');
	EXPECT_EQ(dfw_pfe_program_send(nullptr, DFW_PFE_ADD, 2, 7, e->dfw_dph, 0), EINVAL);
	EXPECT_EQ(dfw_pfe_program_send(p, DFW_PFE_ADD, 2, 7, nullptr, 0), EINVAL);
}


// The firewall message a routing-engine peer was sent, decoded from the
// IDR form behind the message's shim (fragments joined first).
struct re_filter_msg {
	uint8_t op;
	uint32_t cookie, total, offset;
	std::vector<uint8_t> data;
};

std::vector<re_filter_msg>
re_messages()
{
	std::vector<re_filter_msg> out;
	std::vector<uint8_t> joined;
	for (const wire_msg &w : sent) {
		if (w.type != IPC_MSG_TYPE_DFW || w.payload.size() < sizeof(ipc_re_shim))
			continue;
		ipc_re_shim shim;
		memcpy(&shim, w.payload.data(), sizeof shim);
		const uint16_t more = uint16_t(rd16(w.payload.data() + 2));
		joined.insert(joined.end(), w.payload.begin() + sizeof shim, w.payload.end());
		if (more != 0)
			continue;
		idltest::bytes b(joined.begin(), joined.end());
		joined.clear();
		uint32_t total = 0;
		memcpy(&total, b.data() + 4, 4);
		b.resize(total + 12);
		mbuf *m = idltest::chain(b);
		rts_msg env = {};
		idltest::counting_alloc a;
		EXPECT_GT(idr_decode_rts_msg_0(&env, m, 0, int32_t(b.size()),
		    idltest::counting_alloc::alloc, &a), 0);
		if (env.rmsg_body != nullptr) {
			auto *d = reinterpret_cast<const dfw_msg *>(env.rmsg_body);
			out.push_back({d->hdr.rtm_op, d->dfw_spare, d->dfw_total_len, d->dfw_offset,
			    std::vector<uint8_t>(d->dfw_program, d->dfw_program + d->dfw_program_len)});
		}
		idr_release_rts_msg_0(&env, idltest::counting_alloc::release, &a);
		idltest::drop(m);
	}
	sent.clear();
	return out;
}

TEST_F(PfeDfw, TheBackupGetsTheProgramInChunksOfOneMessageWithTheCookie)
{
	rts_msg_builders_install();
	ASSERT_EQ(peertype_register(7, pfetest::pfe_init, &pfetest::pfe_attr), 7);
	pfe_peer *re = pfetest::online_peer(PFE_PEER_CLASS_RE, 7, 1, 1);
	ASSERT_NE(re, nullptr);
	for (int st = 0; st < 41; st++)
		re->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_DFW].stype_mode[st] = 4;
	dfw_t *e = install(3, 210);
	const uint32_t total = dfw_image_size(e->dfw_dph);
	ASSERT_GT(total, 2 * 16304u);
	ASSERT_LT(total, 3 * 16304u);
	rts_dfw_ifstate rec{};
	rts_ifstate *owner = &rec.ifs;
	rec.ifs.rts_ifs_ptr = &e->dfw_ifstate;
	e->dfw_ifstate = &rec.ifs;
	ASSERT_EQ(dfw_re_update(re, 1, &rec.ifs, &e->dfw_ifstate), 1);
	ASSERT_EQ(peer_flush(re), 0);
	std::vector<re_filter_msg> got = re_messages();
	ASSERT_EQ(got.size(), 3u);
	std::vector<uint8_t> program;
	const uint32_t sizes[] = {16304, 16304, total - 2 * 16304};
	for (size_t i = 0; i < got.size(); i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(got[i].op, 1);
		EXPECT_EQ(rts_ifstate_cookie_lookup(got[i].cookie), owner) << "the record's cookie";
		EXPECT_EQ(got[i].total, total);
		EXPECT_EQ(got[i].offset, program.size());
		EXPECT_EQ(got[i].data.size(), sizes[i]);
		program.insert(program.end(), got[i].data.begin(), got[i].data.end());
	}
	std::vector<uint8_t> want(total);
	dfw_image_copy_out(want.data(), e->dfw_dph, 0, total);
	EXPECT_EQ(program, want) << "the program, byte for byte";

	// A delete is the deletion form, with the record as cookie.
	rec.index = 3;
	rec.af = 2;
	ASSERT_EQ(dfw_re_update(re, 3, &rec.ifs, nullptr), 1);
	ASSERT_EQ(peer_flush(re), 0);
	got = re_messages();
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].op, 3);
	EXPECT_EQ(rts_ifstate_cookie_lookup(got[0].cookie), owner);
	EXPECT_TRUE(got[0].data.empty());
	e->dfw_ifstate = nullptr;
	pfe_listeners[1] = nullptr;
	pfe_peer_free(re);
}

} // namespace
} // namespace kernel
