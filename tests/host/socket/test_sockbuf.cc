// Socket buffers: appending with compression and record boundaries,
// control and address records, dropping, the out-of-band mark, control
// message creation, reservation limits and the per-user accounting.

#include "socket_fixture.h"
#include "sys/filio.h"
#include "sys/resource.h"
#include "sys/sysctl.h"

namespace kernel {
namespace {

// A plain (or cluster) data mbuf of len bytes of fill.
mbuf *
data(int len, uint16_t type = MT_DATA, int32_t flags = 0)
{
	// Up to MLEN bytes fit the mbuf's own storage; more takes a cluster, so 100 stays plain and
	// 2000 does not. The length is not checked against the cluster size, which callers must
	// respect.
	mbuf *m = len > MLEN ? m_getcl(M_TRYWAIT, type, 0) : m_get(M_TRYWAIT, type);
	memset(mtod<char *>(m), 'a', size_t(len));
	m->len = len;
	// The new flags are merged with the old ones, since plain assignment would lose the M_EXT of a
	// cluster.
	m_setflags(m, m->flags | flags);
	return m;
}

// Works on a bare sockbuf that belongs to no socket, so no user is charged for it. The limits are
// far above what the tests append; a test that wants a refusal lowers sb_hiwat itself.
struct SockbufTest : SocketTest {
	sockbuf sb{};
	void SetUp() override
	{
		SocketTest::SetUp();
		mtx_init(&sb.sb_mtx, "so_rcv", nullptr, MTX_DEF);
		sb.sb_hiwat = 1 << 20;
		sb.sb_mbmax = 1 << 22;
	}
	void TearDown() override
	{
		// Whatever a test left queued is freed while the buffer's mutex still exists.
		sbflush(&sb);
		mtx_destroy(&sb.sb_mtx);
		SocketTest::TearDown();
	}
	// Records are linked through nextpkt, and the mbufs within one record through next.
	int records()
	{
		int n = 0;
		for (mbuf *m = sb.sb_mb; m != nullptr; m = m->nextpkt)
			n++;
		return n;
	}
	int mbufs_in(mbuf *rec)
	{
		int n = 0;
		for (mbuf *m = rec; m != nullptr; m = m->next)
			n++;
		return n;
	}
	// Follows the last record to its final mbuf and expects sb_mbtail to point there. In an empty
	// buffer both must be null. A stale tail would make a later append link onto the wrong mbuf or
	// a freed one.
	void check_pointers()
	{
		sblastrecordchk(&sb);
		mbuf *m = sb.sb_lastrecord;
		while (m != nullptr && m->next != nullptr)
			m = m->next;
		EXPECT_EQ(m, sb.sb_mbtail);
	}
};

// How each way of appending treats what is already there.
struct append_case {
	const char *what;
	int first_len;
	int32_t first_flags;
	int second_len;
	int op;	// 0 sbappend, 1 sbappendrecord, 2 sbappendstream
	// Expected state after the second append; the mbuf count covers the first record only.
	int records, first_record_mbufs;
	// cc counts bytes held, while mbcnt counts the storage behind them: MSIZE for each mbuf plus
	// MCLBYTES for each cluster.
	u_int cc, mbcnt;
};

// In the first row the second 100 bytes are copied into the first mbuf, so 200 bytes cost one
// MSIZE. In the second row 2000 bytes stay in their cluster, giving 2100 bytes in two mbufs and
// one cluster.
const append_case append_cases[] = {
	{"small data compresses into the mbuf before", 100, 0, 100, 0, 1, 1, 200, MSIZE},
	{"data above the compression limit is linked", 100, 0, 2000, 0, 1, 2, 2100,
	    MSIZE + MSIZE + MCLBYTES},
	{"after an end of record a new record starts", 100, M_EOR, 100, 0, 2, 1, 200, 2 * MSIZE},
	{"a record append always starts a record", 100, 0, 100, 1, 2, 1, 200, 2 * MSIZE},
	{"a stream append compresses onto the only record", 100, 0, 50, 2, 1, 1, 150, MSIZE},
};

class SockbufAppend : public SockbufTest, public ::testing::WithParamInterface<append_case> {};

TEST_P(SockbufAppend, Counts)
{
	const append_case &c = GetParam();
	// The first append meets an empty buffer, so only its flags matter to the second: M_EOR closes
	// the record and keeps later data out of it.
	sbappend(&sb, data(c.first_len, MT_DATA, c.first_flags));
	mbuf *second = data(c.second_len);
	switch (c.op) {
	case 0: sbappend(&sb, second); break;
	case 1: sbappendrecord(&sb, second); break;
	case 2: sbappendstream(&sb, second); break;
	}
	EXPECT_EQ(records(), c.records);
	EXPECT_EQ(mbufs_in(sb.sb_mb), c.first_record_mbufs);
	EXPECT_EQ(sb.sb_cc, c.cc);
	EXPECT_EQ(sb.sb_mbcnt, c.mbcnt);
	EXPECT_EQ(sb.sb_ctl, 0u);
	check_pointers();
}

// Cases are named by index because test names may not contain the spaces found in the
// descriptions.
INSTANTIATE_TEST_SUITE_P(Table, SockbufAppend, ::testing::ValuesIn(append_cases),
    [](const auto &info) { return "case" + std::to_string(info.index); });

// Dropping bytes from the front across records.
struct drop_case {
	std::vector<int> records;	// one mbuf per record, these lengths
	int drop;
	u_int cc_after;
	int records_after;
};

// In the last row, dropping 31 takes the records of 10 and 20 whole and one byte of the third,
// leaving 29 bytes in one record. In the second row a drop that ends exactly on a boundary must
// not leave an empty record behind.
const drop_case drop_cases[] = {
	{{100, 100}, 50, 150, 2},
	{{100, 100}, 100, 100, 1},
	{{100, 100}, 150, 50, 1},
	{{100, 100, 100}, 300, 0, 0},
	{{10, 20, 30}, 31, 29, 1},
};

class SockbufDrop : public SockbufTest, public ::testing::WithParamInterface<drop_case> {};

TEST_P(SockbufDrop, AcrossRecords)
{
	const drop_case &c = GetParam();
	// A record append keeps each length in a record of its own; sbappend would merge these small
	// mbufs.
	for (int len : c.records)
		sbappendrecord(&sb, data(len));
	sbdrop(&sb, c.drop);
	EXPECT_EQ(sb.sb_cc, c.cc_after);
	EXPECT_EQ(records(), c.records_after);
	// A buffer drained to nothing must also forget its last record, or the next append would
	// follow a pointer to freed memory.
	if (c.records_after == 0) {
		EXPECT_EQ(sb.sb_mb, nullptr);
		EXPECT_EQ(sb.sb_mbcnt, 0u);
		EXPECT_EQ(sb.sb_lastrecord, nullptr);
	}
	check_pointers();
}

INSTANTIATE_TEST_SUITE_P(Table, SockbufDrop, ::testing::ValuesIn(drop_cases),
    [](const auto &info) { return "case" + std::to_string(info.index); });

// A record's end mark ends up on its last mbuf, and the storage counted
// for it (the ext word sits elsewhere in a packet-header mbuf) is given
// back whole when it is received.
struct record_case {
	const char *what;
	bool pkthdr;
	std::vector<int> lens;	// the record's mbufs
	int mbufs;		// after compression
	u_int mbcnt;
};

// In the fifth row the 20 bytes are copied into the head and their mbuf is freed, so one MSIZE
// remains. In the last row 1000 bytes keep their cluster, so the record costs two mbufs and one
// cluster.
const record_case record_cases[] = {
	{"one small mbuf", false, {100}, 1, MSIZE},
	{"one packet-header mbuf", true, {100}, 1, MSIZE},
	{"a packet-header cluster", true, {1000}, 1, MSIZE + MCLBYTES},
	{"a plain cluster", false, {1000}, 1, MSIZE + MCLBYTES},
	{"a small tail compresses into the head", true, {50, 20}, 1, MSIZE},
	{"a cluster tail is linked", false, {50, 1000}, 2, 2 * MSIZE + MCLBYTES},
};

class SockbufRecord : public SockbufTest, public ::testing::WithParamInterface<record_case> {};

TEST_P(SockbufRecord, EndMarkAndStorage)
{
	const record_case &c = GetParam();
	// tail is the address of the link to fill next, first head and then each mbuf's next, so the
	// first mbuf needs no special case.
	mbuf *head = nullptr, **tail = &head;
	int total = 0;
	for (size_t i = 0; i < c.lens.size(); i++) {
		int len = c.lens[i];
		mbuf *m;
		// Only the first mbuf can carry the packet header, which takes room from the data area;
		// hence the smaller limit MHLEN instead of MLEN.
		if (i == 0 && c.pkthdr)
			m = len > MHLEN ? m_getcl(M_TRYWAIT, MT_DATA, M_PKTHDR) : m_gethdr(M_TRYWAIT, MT_DATA);
		else
			m = len > MLEN ? m_getcl(M_TRYWAIT, MT_DATA, 0) : m_get(M_TRYWAIT, MT_DATA);
		ASSERT_NE(m, nullptr);
		memset(mtod<char *>(m), 'r', size_t(len));
		m->len = len;
		total += len;
		*tail = m;
		tail = &m->next;
	}
	if (c.pkthdr)
		m_pkthdr(head).len = total;
	// The mark is put on the head even when more mbufs follow, so the append has to move it to the
	// last one.
	m_setflags(head, head->flags | M_EOR);
	// This 10-byte record goes in front, which is why the record under test is found through
	// nextpkt and one extra MSIZE is expected below.
	sbappendrecord(&sb, data(10));
	sbappendrecord(&sb, head);
	ASSERT_EQ(records(), 2);
	mbuf *rec = sb.sb_mb->nextpkt;
	EXPECT_EQ(mbufs_in(rec), c.mbufs);
	mbuf *last = rec;
	while (last->next != nullptr) {
		EXPECT_FALSE(last->flags & M_EOR);
		last = last->next;
	}
	EXPECT_TRUE(last->flags & M_EOR);
	EXPECT_EQ(sb.sb_cc, u_int(10 + total));
	EXPECT_EQ(sb.sb_mbcnt, MSIZE + c.mbcnt);
	check_pointers();
	// Both counters must return to exactly zero. If release subtracted a different amount of
	// storage from what the append added, the difference would remain in sb_mbcnt.
	sbdroprecord(&sb);
	sbdroprecord(&sb);
	EXPECT_EQ(sb.sb_cc, 0u);
	EXPECT_EQ(sb.sb_mbcnt, 0u);
	EXPECT_EQ(sb.sb_mb, nullptr);
	EXPECT_EQ(sb.sb_lastrecord, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, SockbufRecord, ::testing::ValuesIn(record_cases),
    [](const auto &info) { return "case" + std::to_string(info.index); });

TEST_F(SockbufTest, IoLockHeldRefusesWithoutWaiting)
{
	// SB_LOCK is a flag kept under the buffer's mutex, not the mutex itself, so the mutex stays
	// held across all these calls.
	SOCKBUF_LOCK(&sb);
	ASSERT_EQ(sblock(&sb, SBL_WAIT), 0);
	EXPECT_TRUE(sb.sb_flags & SB_LOCK);
	// Without SBL_WAIT the call must return at once. Waiting here would hang the test, since this
	// same thread holds the lock.
	EXPECT_EQ(sblock(&sb, 0), EWOULDBLOCK);
	sbunlock(&sb);
	EXPECT_FALSE(sb.sb_flags & SB_LOCK);
	EXPECT_EQ(sblock(&sb, 0), 0);
	sbunlock(&sb);
	SOCKBUF_UNLOCK(&sb);
}

TEST_F(SockbufTest, DropRecordReleasesTheWholeFirstRecord)
{
	// Two mbufs chained by hand into one record. Dropping it must free both, leaving 30 bytes and
	// one MSIZE from the second record.
	mbuf *rec = data(100);
	rec->next = data(2000);
	sbappendrecord(&sb, rec);
	sbappendrecord(&sb, data(30));
	sbdroprecord(&sb);
	EXPECT_EQ(records(), 1);
	EXPECT_EQ(sb.sb_cc, 30u);
	EXPECT_EQ(sb.sb_mbcnt, u_int(MSIZE));
	check_pointers();
}

TEST_F(SockbufTest, ControlBytesAreCountedApart)
{
	mbuf *ctl = sbcreatecontrol("abcd", 4, SCM_CREDS, SOL_SOCKET);
	ASSERT_NE(ctl, nullptr);
	ASSERT_EQ(sbappendcontrol(&sb, data(10), ctl), 1);
	// The control message takes 16 bytes, a 12-byte header and 4 of content. sb_cc includes it,
	// giving 26, and sb_ctl holds the 16 alone.
	EXPECT_EQ(sb.sb_cc, 10u + CMSG_SPACE(4));
	EXPECT_EQ(sb.sb_ctl, CMSG_SPACE(4));
	EXPECT_EQ(mtod<cmsghdr *>(sb.sb_mb)->cmsg_len, CMSG_LEN(4));
	// Data of the send path's own type is data, not control.
	sbappendrecord(&sb, data(7, MT_SODATA));
	EXPECT_EQ(sb.sb_ctl, CMSG_SPACE(4));
	EXPECT_EQ(sb.sb_cc, 17u + CMSG_SPACE(4));
	check_pointers();
}

TEST_F(SockbufTest, ControlThatDoesNotFitIsRefused)
{
	sb.sb_hiwat = 20;
	mbuf *ctl = sbcreatecontrol("abcd", 4, SCM_CREDS, SOL_SOCKET);
	mbuf *m = data(10);
	EXPECT_EQ(sbappendcontrol(&sb, m, ctl), 0);	// 16 + 10 > 20
	EXPECT_EQ(sb.sb_mb, nullptr);
	// A refused append takes neither chain, so both still belong to the caller.
	m_freem(ctl);
	m_freem(m);
}

TEST_F(SockbufTest, AddressRecords)
{
	sockaddr_un sun = path_addr("/peer");
	mbuf *m = m_gethdr(M_TRYWAIT, MT_DATA);
	m->len = 5;
	m_pkthdr(m).len = 5;
	ASSERT_EQ(sbappendaddr(&sb, reinterpret_cast<sockaddr *>(&sun), m, nullptr), 1);
	// The sender's address goes into an mbuf of its own ahead of the data, and its sun_len bytes
	// count towards sb_cc.
	EXPECT_EQ(sb.sb_mb->type, MT_SONAME);
	EXPECT_EQ(sb.sb_mb->next, m);
	EXPECT_EQ(sb.sb_cc, u_int(sun.sun_len) + 5);
	check_pointers();

	// An address longer than an mbuf holds is refused.
	uint8_t big[240] = {240, AF_LOCAL};
	mbuf *m2 = m_gethdr(M_TRYWAIT, MT_DATA);
	EXPECT_EQ(sbappendaddr(&sb, reinterpret_cast<sockaddr *>(big), m2, nullptr), 0);
	// As with control records, the refused data remains the caller's to free.
	m_freem(m2);
	EXPECT_EQ(records(), 1);
}

TEST_F(SockbufTest, OutOfBandRecordsGoBeforeOrdinaryOnes)
{
	sbappendrecord(&sb, data(10));
	sbappendrecord(&sb, data(20));
	sbinsertoob(&sb, data(1, MT_OOBDATA));
	sbinsertoob(&sb, data(2, MT_OOBDATA));
	ASSERT_EQ(records(), 4);
	// The second urgent record goes behind the first, not in front of it, so the lengths read 1,
	// 2, 10, 20 and add up to 33.
	EXPECT_EQ(sb.sb_mb->type, MT_OOBDATA);
	EXPECT_EQ(sb.sb_mb->len, 1);
	EXPECT_EQ(sb.sb_mb->nextpkt->len, 2);
	EXPECT_EQ(sb.sb_mb->nextpkt->nextpkt->len, 10);
	EXPECT_EQ(sb.sb_cc, 33u);
	check_pointers();
}

struct control_case {
	int size;
	bool made;
	bool cluster;
	int len;
};

TEST_F(SockbufTest, ControlMessageSizes)
{
	// The 12-byte header decides the limit: 2036 + 12 fills a 2048-byte cluster exactly, and 300 +
	// 12 no longer fits a plain mbuf.
	const control_case cases[] = {
		{4, true, false, 16},
		{300, true, true, 312},
		{2036, true, true, 2048},
		{2040, false, false, 0},	// 2052 > 2048
	};
	std::vector<char> buf(4096, 'x');
	for (const auto &c : cases) {
		mbuf *m = sbcreatecontrol(buf.data(), c.size, SCM_RIGHTS, SOL_SOCKET);
		EXPECT_EQ(m != nullptr, c.made) << c.size;
		if (m == nullptr)
			continue;
		EXPECT_EQ((m->flags & M_EXT) != 0, c.cluster) << c.size;
		EXPECT_EQ(m->len, c.len) << c.size;
		EXPECT_EQ(m->type, MT_CONTROL);
		EXPECT_EQ(mtod<cmsghdr *>(m)->cmsg_len, u_int(c.size + 12));
		m_free(m);
	}
}

// Reservation through a real socket, so that the owner is charged.
TEST_F(SocketTest, ReserveChargesTheOwnerAndReleaseGivesBack)
{
	uidinfo *ui = td->td_ucred->cr_uidinfo;
	// Checks are made against this starting value, since the user may already be charged for other
	// buffers.
	rlim_t before = ui->ui_sbsize;
	int s = sock(AF_LOCAL, SOCK_STREAM);
	ASSERT_GE(s, 0);
	struct socket *so = so_of(s);
	EXPECT_EQ(ui->ui_sbsize, before + rlim_t(unpst_sendspace + unpst_recvspace));
	EXPECT_EQ(so->so_snd.sb_mbmax, unpst_sendspace * u_long(sb_efficiency));
	int v = 65536;
	EXPECT_EQ(setopt(s, SOL_SOCKET, SO_RCVBUF, &v, sizeof v), 0);
	// The new receive size replaces the old charge instead of adding to it.
	EXPECT_EQ(ui->ui_sbsize, before + rlim_t(unpst_sendspace + 65536));
	// Past the system maximum: refused, and nothing more is charged.
	v = int(sb_max_adj + 1);
	EXPECT_EQ(setopt(s, SOL_SOCKET, SO_SNDBUF, &v, sizeof v), ENOBUFS);
	// The refused request leaves the previous reservation in force.
	EXPECT_EQ(so->so_snd.sb_hiwat, unpst_sendspace);
	// Past the per-user limit: refused.
	plimit *lim = proc0.p_limit;
	rlimit saved = lim->pl_rlimit[RLIMIT_SBSIZE];
	// Leaves room for 100 more bytes. Growing the send buffer by 200 is over the limit, while
	// growing it by 50 still fits.
	lim->pl_rlimit[RLIMIT_SBSIZE] = {rlim_t(ui->ui_sbsize + 100), rlim_t(ui->ui_sbsize + 100)};
	v = int(unpst_sendspace + 200);
	EXPECT_EQ(setopt(s, SOL_SOCKET, SO_SNDBUF, &v, sizeof v), ENOBUFS);
	v = int(unpst_sendspace + 50);
	EXPECT_EQ(setopt(s, SOL_SOCKET, SO_SNDBUF, &v, sizeof v), 0);
	// The limits belong to proc0, which other tests use too, so they are put back.
	lim->pl_rlimit[RLIMIT_SBSIZE] = saved;
	EXPECT_EQ(do_close(s), 0);
	EXPECT_EQ(ui->ui_sbsize, before);
}

TEST_F(SocketTest, SoreserveFailureLeavesBothBuffersUnreserved)
{
	struct socket *so = soalloc(M_WAITOK);
	// The reservation is charged to the socket's owner, so the credential must be set before
	// soreserve is called.
	so->so_cred = crhold(td->td_ucred);
	EXPECT_EQ(soreserve(so, sb_max_adj + 1, 4096), ENOBUFS);
	EXPECT_EQ(so->so_snd.sb_hiwat, 0u);
	EXPECT_EQ(so->so_rcv.sb_hiwat, 0u);
	// Here the send size is acceptable and the receive size is not, so a send reservation must not
	// survive the failure.
	EXPECT_EQ(soreserve(so, 4096, sb_max_adj + 1), ENOBUFS);
	EXPECT_EQ(so->so_snd.sb_hiwat, 0u);
	EXPECT_EQ(so->so_rcv.sb_hiwat, 0u);
	ASSERT_EQ(soreserve(so, 4096, 4096), 0);
	EXPECT_EQ(so->so_rcv.sb_lowat, 1);
	EXPECT_EQ(so->so_snd.sb_lowat, MCLBYTES);
	sodealloc(so);
}

TEST_F(SocketTest, MaxsockbufHasAFloor)
{
	u_long saved = sb_max;
	u_long v = 2303;
	EXPECT_EQ(kernel_sysctlbyname(td, "kern.ipc.maxsockbuf", nullptr, nullptr, &v, sizeof v,
	    nullptr, 0), EINVAL);
	EXPECT_EQ(sb_max, saved);
	v = 2304;
	EXPECT_EQ(kernel_sysctlbyname(td, "kern.ipc.maxsockbuf", nullptr, nullptr, &v, sizeof v,
	    nullptr, 0), 0);
	// The adjusted maximum is the share of sb_max left for data when each 2048-byte cluster also
	// costs a 256-byte mbuf: 2304 * 2048 / 2304 = 2048.
	EXPECT_EQ(sb_max_adj, 2048u);
	// Restored through the sysctl because that also recomputes sb_max_adj; assigning sb_max
	// directly would leave the adjusted value stale.
	v = saved;
	EXPECT_EQ(kernel_sysctlbyname(td, "kern.ipc.maxsockbuf", nullptr, nullptr, &v, sizeof v,
	    nullptr, 0), 0);
	// Holds for a saved maximum of 1048576: 1048576 * 2048 / 2304 is 932067 after rounding down.
	EXPECT_EQ(sb_max_adj, 932067u);
}

// A read stops at the out-of-band mark and the buffer says it is there.
TEST_F(SocketTest, ReceiveStopsAtTheOutOfBandMark)
{
	auto [a, b] = pair(SOCK_STREAM);
	ASSERT_EQ(send_bytes(a, "0123456789", 10), 10);
	struct socket *so = so_of(b);
	// The mark is set by hand as a count of bytes from the front of the buffer, with no urgent
	// data sent.
	so->so_oobmark = 4;
	char buf[16] = {};
	// Ten bytes are queued and sixteen asked for, yet the read ends after the four before the
	// mark.
	EXPECT_EQ(recv_bytes(b, buf, sizeof buf), 4);
	EXPECT_EQ(memcmp(buf, "0123", 4), 0);
	file *fp = fp_of(b);
	int at = 0;
	EXPECT_EQ(fo_ioctl(fp, 0x40047307, &at, td->td_ucred, td), 0);	// SIOCATMARK
	EXPECT_EQ(at, 1);
	// The next read goes past the mark and returns the remaining six bytes, after which the ioctl
	// must answer 0.
	EXPECT_EQ(recv_bytes(b, buf, sizeof buf), 6);
	EXPECT_EQ(fo_ioctl(fp, 0x40047307, &at, td->td_ucred, td), 0);
	EXPECT_EQ(at, 0);
	EXPECT_EQ(do_close(a), 0);
	EXPECT_EQ(do_close(b), 0);
}

TEST_F(SocketTest, DatagramReaderCountedBehindOnceUntilItReads)
{
	// The input path ends its run when a reader falls behind: once per
	// episode of a reader that reads, once only for one that never does.
	auto [a, b] = pair(SOCK_DGRAM);
	sockbuf &rcv = so_of(b)->so_rcv;
	char rec[200] = {};
	// Sends at least one record more than the first, so the reader crosses the half-full line
	// during the run. A fatal assertion in here leaves only the lambda, not the test.
	auto send_until_half = [&] {
		int sent = 0;
		while (rcv.sb_cc < rcv.sb_hiwat / 2) {
			ASSERT_EQ(send_bytes(a, rec, sizeof rec), int(sizeof rec));
			sent++;
		}
		ASSERT_GT(sent, 1);
	};
	// The counter is shared by all buffers, so the test compares differences and not absolute
	// values.
	const u_int gen = sb_behind_gen;
	send_until_half();
	EXPECT_EQ(sb_behind_gen, gen + 1) << "counted at half full";
	ASSERT_EQ(send_bytes(a, rec, sizeof rec), int(sizeof rec));
	EXPECT_EQ(sb_behind_gen, gen + 1) << "not again before a read";
	char buf[sizeof rec];
	EXPECT_EQ(recv_bytes(b, buf, sizeof buf), int(sizeof rec));
	// The read clears the flag that suppressed further counting. One record was added and one
	// taken since half full, so the next send finds the buffer at half or above and counts again.
	EXPECT_EQ(rcv.sb_flags & SB_BEHIND, 0);
	ASSERT_EQ(send_bytes(a, rec, sizeof rec), int(sizeof rec));
	EXPECT_EQ(sb_behind_gen, gen + 2) << "a reader that reads is counted again";
	// Drained to a quarter, once; a wait for a drain that came already
	// does not sleep.
	const u_int drained = sb_drained_gen;
	u_int reads = sb_draining_reads;
	while (rcv.sb_cc > rcv.sb_hiwat / 4) {
		// Checked before each read: the generation may not move until the read that brings the
		// buffer down to a quarter.
		EXPECT_EQ(sb_drained_gen, drained);
		ASSERT_EQ(recv_bytes(b, buf, sizeof buf), int(sizeof rec));
		EXPECT_EQ(sb_draining_reads, ++reads) << "each read on the way down counts";
	}
	EXPECT_EQ(sb_drained_gen, drained + 1);
	// One more read below a quarter must change neither counter.
	ASSERT_EQ(recv_bytes(b, buf, sizeof buf), int(sizeof rec));
	EXPECT_EQ(sb_drained_gen, drained + 1);
	EXPECT_EQ(sb_draining_reads, reads) << "drained: reads no longer count";
	// drained was sampled before the buffer emptied, so the generation has already moved on and
	// the wait has nothing to wait for.
	EXPECT_EQ(sb_wait_drain(nullptr, drained, 1), 0);
	// A stream buffer is never counted.
	auto [c, d] = pair(SOCK_STREAM);
	sockbuf &srcv = so_of(d)->so_rcv;
	// Fills to three quarters, well past the half at which the datagram buffer was counted.
	while (srcv.sb_cc < srcv.sb_hiwat * 3 / 4)
		ASSERT_EQ(send_bytes(c, rec, sizeof rec), int(sizeof rec));
	EXPECT_EQ(sb_behind_gen, gen + 2);
	for (int s : {a, b, c, d})
		EXPECT_EQ(do_close(s), 0);
}

} // namespace
} // namespace kernel
