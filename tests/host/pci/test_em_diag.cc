// The shared Ethernet diagnostics engine with a port whose transmit start
// loops the queued frames back (or loses, corrupts or redirects them), and
// the em diagnostics device's command checks.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dev/em/if_em.h"
#include "dev/fxp/fxp_diag.h"
#include "machine/host_mbuf.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/rman.h"
#include "fake_em_regs.h"

using namespace kernel;

namespace {

const uint8_t OWN[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
const uint8_t OTHER[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// What the fake port does with each frame it sends.
enum class Wire { loop, lose_second, foreign_source, none };

// One fake interface, the diagnostics state under test, and a record of what was sent. fake_start
// fills sent_lengths and sent_dest before it pads or drops a frame, so they show what the engine
// queued.
struct DiagPort {
	em_ifd ifd = {};
	mtx lock = {};
	fxp_diag_state d = {};
	int mode_flags = 0;	// bit 0 loopback, bit 1 promiscuous
	Wire wire = Wire::loop;
	std::vector<int> sent_lengths;
	std::vector<std::vector<uint8_t>> sent_dest;
};
// The tests pass null as the callbacks' first argument, so the fakes find their port here. SetUp
// points it at the fixture's member and TearDown clears it.
DiagPort *port;
const fxp_diag_callbacks *callbacks;	// what the fake controller's receive path uses

int
fake_is_mode(void *, int kind)
{
	switch (kind) {
	case 1: return port->mode_flags & 1;
	case 2: return (port->mode_flags >> 1) & 1;
	// Kind 3 asks whether either mode is on; it is a query and has no bit of its own.
	case 3: return port->mode_flags != 0;
	default: return 0;
	}
}

void
fake_set_mode(void *, int kind, int on)
{
	int bit = kind == 1 ? 1 : 2;
	port->mode_flags = on ? (port->mode_flags | bit) : (port->mode_flags & ~bit);
}

// The controller: takes the queue, pads short frames to 60 bytes as the
// wire does, and hands them to the receive hook (the lock is held here).
void
fake_start(em_ifd *ifdp)
{
	ifd_sndq *q = &ifdp->ifd_snd;
	int n = 0;
	while (mbuf *m = q->ifq_head) {
		// The frame is unlinked and the queue counters lowered first, since the frame is either
		// freed or given to the receive hook further down and can't be touched after that.
		q->ifq_head = m->nextpkt;
		m->nextpkt = nullptr;
		q->ifq_packets--;
		q->ifq_len -= uint32_t(m->M_dat.mh.hdr.len);
		port->sent_lengths.push_back(m->M_dat.mh.hdr.len);
		uint8_t *p = mtod<uint8_t *>(m);
		port->sent_dest.emplace_back(p, p + 6);
		if (m->len < 60) {
			memset(p + m->len, 0, size_t(60 - m->len));
			m->len = m->M_dat.mh.hdr.len = 60;
		}
		n++;
		if (port->wire == Wire::none || (port->wire == Wire::lose_second && n == 2)) {
			m_freem(m);
			continue;
		}
		// Bytes 6 to 11 are the Ethernet source address; changing them makes the frame look like
		// one from another station.
		if (port->wire == Wire::foreign_source)
			memcpy(p + 6, OTHER, 6);
		// While a mode is on the hook has to take each frame and return 1. Nothing here frees a
		// refused frame, so it would leak.
		EXPECT_EQ(fxp_diag_recv_locked(nullptr, &port->d, callbacks, m), 1);
	}
	q->ifq_tail = nullptr;
}

const fxp_diag_callbacks fake_callbacks = {fake_is_mode, fake_set_mode, fake_start};

class Diag : public ::testing::Test {
protected:
	DiagPort p;
	std::vector<uint8_t> tx, rx;

	void SetUp() override
	{
		host_mbuf_boot();
		port = &p;
		memcpy(p.ifd.ifd_lladdr, OWN, 6);
		mtx_init(&p.lock, "diag test", nullptr, MTX_DEF);
		mtx_init(&p.ifd.ifd_snd.ifq_mtx, "fxp_snd_q", nullptr, MTX_DEF);
		fxp_diag_init(&p.d, &p.lock, &p.ifd);
		callbacks = &fake_callbacks;
	}
	void TearDown() override
	{
		// Runs after each test, so failed and timed-out sends must also empty the queue and
		// release whatever frames they had already received.
		EXPECT_EQ(p.ifd.ifd_snd.ifq_head, nullptr);
		for (mbuf *m : p.d.recv)
			EXPECT_EQ(m, nullptr);
		port = nullptr;
	}
	int send(int kind, uint32_t len)
	{
		tx.resize(len);
		// The i / 251 term keeps the pattern from repeating every 256 bytes, so data copied to the
		// wrong offset shows up in the comparison.
		for (uint32_t i = 0; i < len; i++)
			tx[i] = uint8_t(i * 7 + i / 251);
		// The 16 extra bytes are a guard: a receive copy that runs too far overwrites the 0xee at
		// rx[len].
		rx.assign(len + 16, 0xee);
		// The request carries buffer addresses as 32-bit numbers, so the vectors' storage must lie
		// in the low 4 GB for the casts to keep the whole address.
		fxp_diag_send_req rq = {uint32_t(reinterpret_cast<uintptr_t>(tx.data())),
		    uint32_t(reinterpret_cast<uintptr_t>(rx.data())), len};
		// The receive hook called from fake_start is the locked variant, so the port's lock must
		// be held on entry to the send.
		mtx_lock(&p.lock);
		int error = fxp_diag_send(nullptr, &p.d, &fake_callbacks, kind, &rq);
		mtx_unlock(&p.lock);
		return error;
	}
};

}  // namespace

TEST_F(Diag, TrainsOfFramesComeBackInOrderIntoTheReceiveBuffer)
{
	ASSERT_EQ(fxp_diag_set_mode(nullptr, &p.d, &fake_callbacks, FXP_DIAG_LOOPBACK, 1), 0);
	// Each frame carries up to 1500 data bytes behind a 14-byte header: 3001 bytes become 1500 +
	// 1500 + 1, thus lengths 1514, 1514 and 15. The last one is padded to 60 on the wire, and the
	// padding must not reach the receive buffer. An empty list means only the number of frames is
	// checked: 350 for 524288 bytes.
	const struct { uint32_t len; std::vector<int> frames; } cases[] = {
		{46, {60}},
		{3001, {1514, 1514, 15}},
		{1500, {1514}},
		{524288, {}},
	};
	for (const auto &c : cases) {
		p.sent_lengths.clear();
		p.sent_dest.clear();
		ASSERT_EQ(send(FXP_DIAG_LOOPBACK, c.len), 0) << c.len;
		if (!c.frames.empty())
			EXPECT_EQ(p.sent_lengths, c.frames) << c.len;
		else
			EXPECT_EQ(p.sent_lengths.size(), (c.len + 1499) / 1500);
		EXPECT_EQ(memcmp(rx.data(), tx.data(), c.len), 0) << c.len;
		EXPECT_EQ(rx[c.len], 0xee) << c.len << ": wrote past what was sent";
		for (const auto &dst : p.sent_dest)
			EXPECT_EQ(memcmp(dst.data(), OWN, 6), 0);	// mode 1: to itself
		EXPECT_EQ(p.d.busy, 0u);
	}
}

TEST_F(Diag, BadRequestsAndLostFramesFailAndLeaveNothingQueued)
{
	EXPECT_EQ(send(FXP_DIAG_LOOPBACK, 100), EINVAL);	// mode not active
	ASSERT_EQ(fxp_diag_set_mode(nullptr, &p.d, &fake_callbacks, FXP_DIAG_LOOPBACK, 1), 0);
	// 46 and 524288 are the smallest and largest lengths accepted above, so these are one below
	// and one above. Both must be refused before anything reaches the wire, which the empty
	// sent_lengths confirms.
	EXPECT_EQ(send(FXP_DIAG_LOOPBACK, 45), EINVAL);
	EXPECT_EQ(send(FXP_DIAG_LOOPBACK, 524289), EINVAL);
	EXPECT_TRUE(p.sent_lengths.empty());
	EXPECT_EQ(send(FXP_DIAG_PROMISC, 100), EINVAL);		// the other mode
	p.wire = Wire::lose_second;	// the wait for the missing frame times out
	// 4000 bytes make three frames (1500, 1500, 1000). The second is dropped, so two come back and
	// the send has to release them when it gives up.
	EXPECT_EQ(send(FXP_DIAG_LOOPBACK, 4000), EWOULDBLOCK);
	// Setting busy by hand imitates a send in progress without needing a second thread.
	p.d.busy = 1;
	EXPECT_EQ(send(FXP_DIAG_LOOPBACK, 100), EBUSY);
	p.d.busy = 0;
	// A null source address must give EFAULT. The send() helper always passes valid buffers, so
	// the request is built and the lock taken here.
	fxp_diag_send_req bad = {0, uint32_t(reinterpret_cast<uintptr_t>(rx.data())), 100};
	mtx_lock(&p.lock);
	EXPECT_EQ(fxp_diag_send(nullptr, &p.d, &fake_callbacks, 1, &bad), EFAULT);
	mtx_unlock(&p.lock);
	EXPECT_EQ(p.ifd.ifd_snd.ifq_packets, 0u);
}

TEST_F(Diag, ModesExcludeEachOtherAndSwitchingOnFlushesTheQueue)
{
	// A packet left over from normal traffic, with the transmitter marked as stalled. Switching a
	// mode on has to free the packet and clear the flag, or test frames would queue behind it.
	mbuf *stale = m_gethdr(M_DONTWAIT, MT_DATA);
	ASSERT_NE(stale, nullptr);
	p.ifd.ifd_snd.ifq_head = p.ifd.ifd_snd.ifq_tail = stale;
	p.ifd.ifd_snd.ifq_packets = 1;
	p.ifd.ifd_flags = IFD_OACTIVE;
	// Kind 3 can be queried but not set.
	EXPECT_EQ(fxp_diag_set_mode(nullptr, &p.d, &fake_callbacks, 3, 1), EINVAL);
	ASSERT_EQ(fxp_diag_set_mode(nullptr, &p.d, &fake_callbacks, FXP_DIAG_LOOPBACK, 1), 0);
	EXPECT_EQ(p.ifd.ifd_snd.ifq_head, nullptr);
	EXPECT_EQ(p.ifd.ifd_flags & IFD_OACTIVE, 0);
	EXPECT_EQ(fxp_diag_set_mode(nullptr, &p.d, &fake_callbacks, FXP_DIAG_PROMISC, 1), EBUSY);
	// A mode can't be switched off under a running send either; once busy is clear the same call
	// succeeds, and the other mode becomes available.
	p.d.busy = 1;
	EXPECT_EQ(fxp_diag_set_mode(nullptr, &p.d, &fake_callbacks, FXP_DIAG_LOOPBACK, 0), EBUSY);
	p.d.busy = 0;
	EXPECT_EQ(fxp_diag_set_mode(nullptr, &p.d, &fake_callbacks, FXP_DIAG_LOOPBACK, 0), 0);
	EXPECT_EQ(p.mode_flags, 0);
	EXPECT_EQ(fxp_diag_set_mode(nullptr, &p.d, &fake_callbacks, FXP_DIAG_PROMISC, 1), 0);
}

TEST_F(Diag, PromiscuousSendGoesToTheSetDestination)
{
	EXPECT_EQ(fxp_diag_set_dest_addr(&p.d, nullptr), EINVAL);
	EXPECT_EQ(fxp_diag_set_dest_addr(nullptr, OTHER), EINVAL);
	// The destination that fxp_diag_init leaves in place until one is set.
	const uint8_t first[6] = {0x02, 0, 0, 0, 0xff, 0x01};
	EXPECT_EQ(memcmp(p.d.dest_addr, first, 6), 0);
	ASSERT_EQ(fxp_diag_set_dest_addr(&p.d, OTHER), 0);
	ASSERT_EQ(fxp_diag_set_mode(nullptr, &p.d, &fake_callbacks, FXP_DIAG_PROMISC, 1), 0);
	ASSERT_EQ(send(FXP_DIAG_PROMISC, 2000), 0);
	// 2000 data bytes need two frames, 1500 and 500.
	ASSERT_EQ(p.sent_dest.size(), 2u);
	EXPECT_EQ(memcmp(p.sent_dest[0].data(), OTHER, 6), 0);
	// Frames from another station are taken (never delivered) but are not
	// the test's: the send waits for its own until the time-out.
	p.wire = Wire::foreign_source;
	EXPECT_EQ(send(FXP_DIAG_PROMISC, 100), EWOULDBLOCK);
}

TEST_F(Diag, OutsideTheModesTheReceiveHookTakesNothing)
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	ASSERT_NE(m, nullptr);
	m->len = m->M_dat.mh.hdr.len = 60;
	// This is the variant called without the lock held. A return of 0 leaves the mbuf with the
	// caller, so the test frees it.
	EXPECT_EQ(fxp_diag_recv(nullptr, &p.d, &fake_callbacks, m), 0);
	m_freem(m);
}

// The em device's command checks, on an adapter with a register window.
TEST(EmDiagDevice, CommandsCheckOffsetsAndInitialisation)
{
	host_mbuf_boot();
	auto *a = new adapter{};
	FakeEmRegs regs;
	a->hw = regs.hw;
	a->hw.back = &regs.os;
	resource bar = {};
	bar.r_start = 0xfebc0000;
	// r_end is inclusive, so the BAR spans 0x20000 bytes and 0x1ffff is its last valid offset.
	bar.r_end = bar.r_start + 0x20000 - 1;
	a->res_memory = &bar;
	mtx_init(&a->mtx, "em test", "network driver", MTX_DEF);
	cdev dev = {};
	dev.si_drv1 = a;
	thread *td = reinterpret_cast<thread *>(&dev);	// only its presence is checked
	struct { uint32_t offset, value; } rw = {0x8, 0};
	constexpr u_long REG_READ = 0xc0087a03, MEM_READ = 0xc0087a05, PCI_READ = 0xc0087a01;
	// The offset is a good one; the command fails only because hw_init_done is still 0.
	EXPECT_EQ(em_ioctl(&dev, REG_READ, reinterpret_cast<caddr_t>(&rw), 0, td), ENXIO);
	a->hw_init_done = 1;
	// Offsets 0x0006 and 0x2 are not multiples of four, 0x20000 is the first one past the BAR, and
	// 256 is the first past the configuration space. The last row is a command the device does not
	// know.
	const struct { u_long cmd; uint32_t offset; int error; } cases[] = {
		{REG_READ, 0x0008, 0}, {REG_READ, 0x0006, EINVAL}, {REG_READ, 0x20000, EINVAL},
		{MEM_READ, 0x30000, EINVAL}, {MEM_READ, 0x80000, EINVAL},	// past the BAR
		{MEM_READ, 0x1000, 0}, {PCI_READ, 256, EINVAL}, {PCI_READ, 0x2, EINVAL},
		{0x20007a0f, 0, EOPNOTSUPP},
	};
	regs.regs[0x8 / 4] = 0x80080783;
	for (auto c : cases) {
		rw = {c.offset, 0};
		EXPECT_EQ(em_ioctl(&dev, c.cmd, reinterpret_cast<caddr_t>(&rw), 0, td), c.error)
		    << std::hex << c.cmd << " " << c.offset;
	}
	rw = {0x8, 0};
	ASSERT_EQ(em_ioctl(&dev, REG_READ, reinterpret_cast<caddr_t>(&rw), 0, td), 0);
	EXPECT_EQ(rw.value, 0x80080783u);
	EXPECT_EQ(em_ioctl(nullptr, REG_READ, reinterpret_cast<caddr_t>(&rw), 0, td), EINVAL);
	EXPECT_EQ(em_ioctl(&dev, REG_READ, reinterpret_cast<caddr_t>(&rw), 0, nullptr), EINVAL);
	// This pair of commands sets and clears the global em_in_diags, so the test leaves it at 0 for
	// whatever runs next.
	EXPECT_EQ(em_ioctl(&dev, 0x20007a0d, nullptr, 0, td), 0);
	EXPECT_EQ(em_in_diags, 1);
	EXPECT_EQ(em_ioctl(&dev, 0x20007a0e, nullptr, 0, td), 0);
	EXPECT_EQ(em_in_diags, 0);
	delete a;
}
