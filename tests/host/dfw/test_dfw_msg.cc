// The routing socket's firewall-filter requests (type 14): a program
// written in pieces is joined in the writer's socket, validated and
// installed by the store; pieces out of order, short totals and bad
// programs are refused without leaving a partial program or a filter;
// a get answers with the header or the whole program, in pieces.

#include "dfw_fixture.h"
#include "idl/dfw_idl.h"
#include "machine/host_mbuf.h"
#include "net/dfw/dfw_store.h"
#include "netrtsock/rtsock_dfw_ifstate.h"
#include "netrtsock/rtsock_dfw_msg.h"
#include "ifjournal/rtsock_ifstate.h"
#include "sys/malloc.h"
#include "netrtsock/rtsock_var.h"
#include "sys/mbuf.h"

#include <cstdlib>

using namespace kernel;
using namespace dfwt;

namespace {

// The kernel's numbers (the host's differ).
constexpr int K_EMSGSIZE = 40, K_ENETRESET = 52;

struct DfwMsg : ::testing::Test {
	rtcb *cb = nullptr;

	static void SetUpTestSuite()
	{
		host_mbuf_boot();
		dfw_store_init();
	}
	void SetUp() override { cb = static_cast<rtcb *>(std::calloc(1, sizeof(rtcb))); }
	void TearDown() override
	{
		rts_dfw_partial_drop(cb);
		std::free(cb);
		for (uint32_t i = ift_getnext_index(&dfw_tables, 0); i != 0;
		     i = ift_getnext_index(&dfw_tables, 0))
			EXPECT_EQ(dfw_request(3, 2, uint16_t(i), nullptr, nullptr, nullptr, nullptr), 0);
	}

	// One request; its replies, flattened to (message, bytes).
	int write(int op, uint16_t index, uint32_t total, uint32_t offset,
	    const std::vector<uint8_t> &piece, uint8_t whole = 0, mbuf **reply = nullptr)
	{
		dfw_msg m{};
		m.hdr.rtm_op = uint8_t(op);
		m.hdr.rtm_seq = 77;
		m.dfw_af = 2;
		m.dfw_total_len = total;
		m.dfw_offset = offset;
		m.dfw_filter_index = index;
		m.dfw_whole_program = whole;
		m.dfw_program = piece.empty() ? nullptr : const_cast<uint8_t *>(piece.data());
		m.dfw_program_len = uint32_t(piece.size());
		mbuf *r = nullptr;
		int error = rts_dfwmproc(&m, reply != nullptr ? reply : &r, cb);
		rts_free_mbuf_pktlist(r);
		return error;
	}

	// Writes the program in pieces of the given sizes; the last result.
	int write_in_pieces(int op, uint16_t index, const std::vector<uint8_t> &prog,
	    const std::vector<uint32_t> &sizes)
	{
		uint32_t off = 0;
		int error = 0;
		for (uint32_t n : sizes) {
			std::vector<uint8_t> piece(prog.begin() + off, prog.begin() + off + n);
			error = write(op, index, uint32_t(prog.size()), off, piece);
			off += n;
		}
		return error;
	}
};

dfw_t *
installed(uint16_t index)
{
	return static_cast<dfw_t *>(ift_lookup(&dfw_tables, index));
}

// A program of that many counters and one policer (so that the kernel
// hangs a policer state array on the installed copy).
std::vector<uint8_t>
program(uint32_t counters)
{
	image im;
	im.policers = {policer{1000, 10000, 0, 0}};
	for (uint32_t c = 0; c < counters; c++) {
		im.counters.push_back("c" + std::to_string(c));
		im.terms.push_back(term{0, 0, DFW_TF_COUNT, 0, c, 0, 0, c});
		im.text.push_back(term_end(c));
	}
	if (im.text.empty())
		im.text.push_back(nomatch);
	return im.bytes();
}

// The program a get reply list carries, joined by offset.
std::vector<uint8_t>
joined(mbuf *reply, uint32_t *total, int *pieces)
{
	std::vector<uint8_t> out;
	*pieces = 0;
	for (mbuf *r = reply; r != nullptr; r = r->nextpkt, (*pieces)++) {
		const auto *m = reinterpret_cast<const dfw_msg *>(r->data);
		EXPECT_EQ(m->hdr.rtm_type, RTS_DFW_TYPE);
		EXPECT_EQ(m->hdr.rtm_seq, 77u);
		EXPECT_EQ(m->dfw_offset, out.size());
		EXPECT_LE(m->dfw_program_len, RTS_DFW_REPLY_PIECE);
		*total = m->dfw_total_len;
		out.insert(out.end(), m->dfw_program, m->dfw_program + m->dfw_program_len);
	}
	return out;
}

TEST_F(DfwMsg, AProgramInPiecesInstallsOnItsLastPiece)
{
	std::vector<uint8_t> prog = program(3);
	const uint32_t third = uint32_t(prog.size()) / 3;
	EXPECT_EQ(write_in_pieces(1, 9, prog, {third, third}), 0);
	EXPECT_EQ(installed(9), nullptr) << "nothing is installed before the last piece";
	EXPECT_EQ(cb->rtcb_dfwrcvd, 2 * third);
	EXPECT_EQ(write(1, 9, uint32_t(prog.size()), 2 * third,
	    std::vector<uint8_t>(prog.begin() + 2 * third, prog.end())), 0);
	ASSERT_NE(installed(9), nullptr);
	EXPECT_EQ(cb->rtcb_dfwbuf, nullptr) << "the program left the socket";
	EXPECT_EQ(dfw_image_size(installed(9)->dfw_dph), prog.size());

	// A get without the data flag: the header, with the whole length.
	mbuf *reply = nullptr;
	ASSERT_EQ(write(4, 9, 0, 0, {}, 0, &reply), 0);
	uint32_t total = 0;
	int pieces = 0;
	std::vector<uint8_t> got = joined(reply, &total, &pieces);
	rts_free_mbuf_pktlist(reply);
	EXPECT_EQ(pieces, 1);
	EXPECT_EQ(total, prog.size());
	ASSERT_EQ(got.size(), RTS_DFW_HEADER_LEN);
	// The header as written, the policer state word zero.
	EXPECT_TRUE(std::equal(got.begin(), got.begin() + 340, prog.begin()));
	EXPECT_EQ(std::vector<uint8_t>(got.begin() + 340, got.end()), std::vector<uint8_t>(4, 0));
}

TEST_F(DfwMsg, AWholeProgramGetComesBackInPiecesByteForByte)
{
	std::vector<uint8_t> prog = program(400);
	ASSERT_GT(prog.size(), 2 * RTS_DFW_REPLY_PIECE);
	// Pieces of 1000 bytes, the last shorter.
	std::vector<uint32_t> sizes;
	for (uint32_t off = 0; off < prog.size(); off += 1000)
		sizes.push_back(std::min<uint32_t>(1000, uint32_t(prog.size()) - off));
	ASSERT_EQ(write_in_pieces(2, 12, prog, sizes), 0);
	ASSERT_NE(installed(12), nullptr);

	mbuf *reply = nullptr;
	ASSERT_EQ(write(4, 12, 0, 0, {}, 1, &reply), 0);
	uint32_t total = 0;
	int pieces = 0;
	std::vector<uint8_t> got = joined(reply, &total, &pieces);
	rts_free_mbuf_pktlist(reply);
	EXPECT_EQ(total, prog.size());
	EXPECT_EQ(pieces, int((prog.size() + RTS_DFW_REPLY_PIECE - 1) / RTS_DFW_REPLY_PIECE));
	ASSERT_EQ(got.size(), prog.size());
	// As written, but for the policer state word and the stale counts
	// the store clears in each counter.
	std::vector<uint8_t> want = prog;
	dfw_layout L;
	dfw_layout_of(reinterpret_cast<const dfw_program_header *>(prog.data()), &L);
	for (uint32_t c = 0; c < 400; c++)
		std::fill_n(want.begin() + L.counters + c * DFW_COUNTER_LEN + 132, 12, 0);
	EXPECT_TRUE(std::equal(got.begin(), got.begin() + 340, want.begin()));
	EXPECT_TRUE(std::equal(got.begin() + RTS_DFW_HEADER_LEN, got.end(),
	    want.begin() + RTS_DFW_HEADER_LEN));
	ASSERT_NE(installed(12)->dfw_dph->dph_police_state, nullptr);
	EXPECT_EQ(std::vector<uint8_t>(got.begin() + 340, got.begin() + 344),
	    std::vector<uint8_t>(4, 0)) << "the kernel's policer state address stays inside";
}

TEST_F(DfwMsg, BadPiecesAreRefusedAndLeaveNothingBehind)
{
	std::vector<uint8_t> prog = program(2);
	const uint32_t size = uint32_t(prog.size());
	std::vector<uint8_t> first(prog.begin(), prog.begin() + 400);
	std::vector<uint8_t> rest(prog.begin() + 400, prog.end());
	struct row {
		const char *what;
		uint32_t total, offset;
		bool after_first;	// a first piece of 400 bytes went before
		std::vector<uint8_t> piece;
		int want;
	};
	const row rows[] = {
	    {"a total shorter than a header", 343, 0, false, {}, K_EMSGSIZE},
	    {"a first piece longer than its program", 400, 0, false,
	        std::vector<uint8_t>(401), K_EMSGSIZE},
	    {"a total the kernel will not hold", RTS_DFW_PROGRAM_MAX + 1, 0, false, first, ENOMEM},
	    {"a continuation without a first piece", size, 400, false, rest, EINVAL},
	    {"a piece that skips bytes", size, 300, true, rest, K_ENETRESET},
	    {"a piece for another total", size + 4, 400, true, rest, K_ENETRESET},
	    {"a piece past the program's end", size, 400, true,
	        std::vector<uint8_t>(size - 399), K_ENETRESET},
	};
	for (const row &r : rows) {
		if (r.after_first)
			ASSERT_EQ(write(1, 5, size, 0, first), 0) << r.what;
		EXPECT_EQ(write(1, 5, r.total, r.offset, r.piece), r.want) << r.what;
		EXPECT_EQ(cb->rtcb_dfwbuf, nullptr) << r.what << ": no partial program is kept";
		EXPECT_EQ(installed(5), nullptr) << r.what;
		// The rest alone can never complete what was dropped.
		EXPECT_EQ(write(1, 5, size, 400, rest), EINVAL) << r.what;
	}
}

TEST_F(DfwMsg, AnInvalidProgramIsNotInstalledAndOtherRequestsDropAPartialOne)
{
	std::vector<uint8_t> bad = program(2);
	bad[0] ^= 0xff;	// not a program's magic
	EXPECT_NE(write(1, 6, uint32_t(bad.size()), 0, bad), 0);
	EXPECT_EQ(installed(6), nullptr);
	EXPECT_EQ(cb->rtcb_dfwbuf, nullptr);

	std::vector<uint8_t> prog = program(2);
	ASSERT_EQ(write(1, 6, uint32_t(prog.size()), 0,
	    std::vector<uint8_t>(prog.begin(), prog.begin() + 500)), 0);
	EXPECT_NE(cb->rtcb_dfwbuf, nullptr);
	EXPECT_EQ(write(4, 6, 0, 0, {}), ENOENT);
	EXPECT_EQ(cb->rtcb_dfwbuf, nullptr) << "a get drops the partial program";
	EXPECT_EQ(write(4, 6, 0, 0, std::vector<uint8_t>(100)), EINVAL)
	    << "data shorter than a header";

	// Installed in one piece, then deleted twice.
	ASSERT_EQ(write(1, 6, uint32_t(prog.size()), 0, prog), 0);
	ASSERT_NE(installed(6), nullptr);
	EXPECT_EQ(write(3, 6, 0, 0, {}), 0);
	EXPECT_EQ(installed(6), nullptr);
	EXPECT_EQ(write(3, 6, 0, 0, {}), ENOENT);
}

TEST_F(DfwMsg, GetNextWalksTheFiltersInIndexOrder)
{
	std::vector<uint8_t> prog = program(1);
	for (uint16_t i : {30, 10, 20})
		ASSERT_EQ(write(1, i, uint32_t(prog.size()), 0, prog), 0);
	std::vector<uint16_t> seen;
	for (uint16_t at = 0;;) {
		mbuf *reply = nullptr;
		int error = write(5, at, 0, 0, {}, 0, &reply);
		if (error != 0) {
			EXPECT_EQ(error, ENOENT);
			break;
		}
		ASSERT_NE(reply, nullptr);
		at = reinterpret_cast<const dfw_msg *>(reply->data)->dfw_filter_index;
		seen.push_back(at);
		rts_free_mbuf_pktlist(reply);
	}
	EXPECT_EQ(seen, (std::vector<uint16_t>{10, 20, 30}));
}

// The filters' records in the change queue: one per filter, attached at
// the install, changed by a replacement, detached by the delete with
// what a reader of the deletion needs.
struct DfwRecords : DfwMsg {
	void SetUp() override
	{
		DfwMsg::SetUp();
		malloc_init(M_IFSTATE);
		rts_ifstate_init(44, 4);
		rts_dfw_ifstate_init(nullptr);
	}
	void TearDown() override
	{
		DfwMsg::TearDown();
		EXPECT_EQ(rts_ifstate_head, nullptr) << "records left on the queue";
		dfw_reports = nullptr;
		rts_ifstate_fini();
	}
	static std::vector<rts_ifstate *> records()
	{
		std::vector<rts_ifstate *> out;
		for (rts_ifstate *r = rts_ifstate_head; r != nullptr; r = r->next)
			if (r->ifs_ident.type == IFS_TYPE_DFW)
				out.push_back(r);
		return out;
	}
};

TEST_F(DfwRecords, EachFilterHasOneRecordFromItsInstallToItsDelete)
{
	std::vector<uint8_t> prog = program(2);
	ASSERT_EQ(write(1, 9, uint32_t(prog.size()), 0, prog), 0);
	ASSERT_EQ(records().size(), 1u);
	rts_ifstate *rec = records()[0];
	EXPECT_EQ(rts_dfw_filter_of(rec), installed(9));
	EXPECT_EQ(installed(9)->dfw_ifstate, rec);

	// A new program at the same index changes the same record.
	std::vector<uint8_t> other = program(3);
	other[139] ^= 1;	// another program identity
	ASSERT_EQ(write(2, 9, uint32_t(other.size()), 0, other), 0);
	ASSERT_EQ(records().size(), 1u);
	EXPECT_EQ(records()[0], rec);
	EXPECT_EQ(rts_dfw_filter_of(rec), installed(9));

	// The delete detaches it, keeping the index and family for the
	// deletion message.
	rts_ifstate_ref(rec);
	ASSERT_EQ(write(3, 9, 0, 0, {}), 0);
	EXPECT_EQ(rts_dfw_filter_of(rec), nullptr);
	EXPECT_EQ(reinterpret_cast<rts_dfw_ifstate *>(rec)->index, 9);
	EXPECT_EQ(reinterpret_cast<rts_dfw_ifstate *>(rec)->af, 2);
	mbuf *del = nullptr;
	ASSERT_EQ(rts_dfwdelmput(rec, &del), 0);
	ASSERT_NE(del, nullptr);
	const auto *m = reinterpret_cast<const dfw_msg *>(del->data);
	EXPECT_EQ(m->hdr.rtm_op, 3);
	EXPECT_EQ(m->hdr.rtm_msglen, RTS_DFW_FIXLEN);
	EXPECT_EQ(m->dfw_filter_index, 9);
	EXPECT_EQ(m->dfw_program_len, 0u);
	rts_free_mbuf_pktlist(del);
	rts_ifstate_unref(rec);
	EXPECT_TRUE(records().empty());
}

} // namespace
