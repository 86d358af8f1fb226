// Attach points on host: the link types of media classes, the TLV area's
// limit, and taps of mbuf chains through a point into a descriptor's
// buffers (extension header, rotation, drops, the encapsulation-44 trim).

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/mman.h>
#include <vector>

#include "machine/early_alloc.h"
#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "net/bpf/bpfdesc.h"
#include "net/ether/if_ether.h"
#include "net/if_var.h"
#include "sys/conf.h"
#include "sys/event.h"
#include "sys/kthread.h"
#include "sys/mbuf.h"
#include "sys/sysctl.h"
#include "sys/uio.h"

using namespace kernel;

namespace {

constexpr int K_EOPNOTSUPP = 45;	// the kernel's numbers (the host's differ)
constexpr int K_ENXIO = 6;

struct BpfEnv : ::testing::Environment {
	void SetUp() override
	{
		host_kernel_init();
		host_mbuf_boot();
		sysctl_register_all(nullptr);
		ifinit(nullptr);
	}
};
const auto *env = ::testing::AddGlobalTestEnvironment(new BpfEnv);

TEST(BpfPoint, LinkTypesOfMediaClasses)
{
	const struct {
		uint8_t mclass, enc;
		uint16_t type;
		bool none;
		uint32_t dlt;
	} cases[] = {
		{1, 0, 0, false, 0}, {3, 0, 0, false, 178}, {4, 0, 0, false, 10},
		{6, 4, 0, false, 179}, {6, 6, 0, false, 181}, {6, 48, 0, false, 180},
		{6, 7, 0, true, 0}, {7, 0, 0, false, 179}, {7, 6, 0, true, 0},
		{8, 0, 0, false, 8}, {9, 0, 608, false, 135}, {9, 0, 609, false, 137},
		{15, 19, 0, false, 130}, {15, 18, 0, true, 0}, {20, 39, 0, false, 134},
		{22, 0, 0, false, 136}, {27, 40, 0, false, 130}, {28, 0, 1596, false, 194},
		{28, 0, 1, false, 174}, {31, 0, 0, false, 200},
		{0, 0, 0, true, 0}, {5, 0, 0, true, 0}, {29, 0, 0, true, 0}, {32, 0, 0, true, 0},
	};
	for (const auto &c : cases) {
		ifd d{};
		d.ifd_media[0] = c.mclass;
		d.ifd_media[1] = c.enc;
		d.ifd_type = c.type;
		bool none = false;
		uint32_t dlt = bpf_media_dlt(&d, nullptr, &none);
		EXPECT_EQ(none, c.none) << int(c.mclass) << "/" << int(c.enc);
		if (!c.none)
			EXPECT_EQ(dlt, c.dlt) << int(c.mclass) << "/" << int(c.enc);
	}
	// A logical interface whose type byte is 16 on class 15 gets 131.
	ifd d{};
	d.ifd_media[0] = 15;
	d.ifd_media[1] = 19;
	ifl l{};
	l.ifl_enctype = 16;
	bool none;
	EXPECT_EQ(bpf_media_dlt(&d, &l, &none), 131u);
}

TEST(BpfPoint, TlvAreaStopsAt64Bytes)
{
	uint8_t area[64] = {};
	uint32_t pos = 0, v = 0x01020304;
	for (int i = 0; i < 12; i++)
		pos = gen_vbe_tlv(4, 4, &v, area, pos);	// 6 bytes each: ten fit
	EXPECT_EQ(pos, 60u);
	EXPECT_EQ(gen_vbe_tlv(3, 1, &v, area, pos), 63u);	// 3 more still fit
	EXPECT_EQ(gen_vbe_tlv(3, 1, &v, area, 63), 63u);	// 66 would not
	EXPECT_EQ(area[2], 0x04);	// least significant byte first
	EXPECT_EQ(area[5], 0x01);
	uint8_t b[3];
	write_vbe_le(0xaabbcc, b, 3);	// other lengths are copied as they are
	EXPECT_EQ(b[0], 0xcc);
}

struct tap_dev {
	ifd d{};
	explicit tap_dev(const char *name, uint8_t enc = 0, uint8_t mclass = 3)
	{
		strncpy(d.ifd_name, name, sizeof(d.ifd_name) - 1);
		d.ifd_media[0] = mclass;
		d.ifd_media[1] = enc;
		d.ifd_media[2] = 14;
		EXPECT_EQ(ifd_attach(&d), 0);
	}
	~tap_dev() { ifd_detach(&d); }
};

bpf_d *
new_d(int bufsize)
{
	auto *d = static_cast<bpf_d *>(malloc(sizeof(bpf_d), M_BPF, M_WAITOK | M_ZERO));
	d->bd_bufsize = bufsize;
	mtx_init(&d->bd_mtx, "bpf test", "bpf cdev lock", MTX_DEF);
	callout_init_mtx(&d->bd_callout, &d->bd_mtx, 0);
	knlist_init(&d->bd_sel.si_note, &d->bd_mtx, nullptr, nullptr, nullptr);
	return d;
}

void
drop_d(bpf_d *d)
{
	{
		mtx_guard g(&bpf_mtx);
		bpf_detachd(d);
	}
	knlist_destroy(&d->bd_sel.si_note);
	bpf_freed(d);
	free(d, M_BPF);
}

mbuf *
chain(int n, int cut)
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA), *t = m_get(M_DONTWAIT, MT_DATA);
	for (int i = 0; i < n; i++)
		(i < cut ? m->data[i] : t->data[i - cut]) = char(i);
	m->len = cut;
	t->len = n - cut;
	m->next = t;
	m_pkthdr(m).len = n;
	return m;
}

std::vector<std::vector<uint8_t>>
records(const caddr_t buf, int len)
{
	std::vector<std::vector<uint8_t>> out;
	for (int off = 0; off < len;) {
		const auto *h = reinterpret_cast<const bpf_hdr *>(buf + off);
		const auto *p = reinterpret_cast<const uint8_t *>(buf + off + h->bh_hdrlen);
		out.emplace_back(p, p + h->bh_caplen);
		off += int(BPF_WORDALIGN(h->bh_hdrlen + h->bh_caplen));
	}
	return out;
}

TEST(BpfTap, ChainsBehindTheExtensionHeader)
{
	tap_dev dev("hst0");
	ASSERT_NE(bpf_find_point(&dev.d), nullptr);
	EXPECT_EQ(dev.d.ifd_bpf, nullptr);	// nobody listens yet
	bpf_d *d = new_d(512);
	ASSERT_EQ(bpf_setif(d, "hst0"), 0);
	EXPECT_EQ(dev.d.ifd_bpf, bpf_find_point(&dev.d));
	EXPECT_EQ(d->bd_bif->bif_hdrlen, 62u);

	mbuf *m = chain(100, 30);
	bpf_ifdmtap(&dev.d, m, 1);
	auto r = records(d->bd_sbuf, d->bd_slen);
	ASSERT_EQ(r.size(), 1u);
	// "MGC", received + TLVs, 7 bytes of TLVs (encapsulation, index).
	ASSERT_EQ(r[0].size(), 6u + 7 + 100);
	EXPECT_EQ(std::string(r[0].begin(), r[0].begin() + 3), "MGC");
	EXPECT_EQ(r[0][3], 0x81);
	EXPECT_EQ(r[0][5], 7);
	EXPECT_EQ(r[0][6], 3);
	EXPECT_EQ(r[0][9], 1);
	EXPECT_EQ(r[0][11] | r[0][12] << 8, dev.d.ifd_index);
	for (int i = 0; i < 100; i++)
		ASSERT_EQ(r[0][13 + i], uint8_t(i)) << i;
	// 62 + 113 = 175 bytes a record, 176 aligned: two fit in 512; the
	// third rotates into the hold buffer, the fifth and sixth find no
	// free buffer and are dropped.
	for (int i = 0; i < 5; i++)
		bpf_ifdmtap(&dev.d, m, 1);
	EXPECT_NE(d->bd_hbuf, nullptr);
	EXPECT_EQ(d->bd_rcount, 6u);
	EXPECT_EQ(d->bd_dcount, 2u);
	EXPECT_EQ(d->bd_fcount, 6u);
	m_freem(m);
	drop_d(d);
	EXPECT_EQ(dev.d.ifd_bpf, nullptr);
}

// Without immediate mode, a read time-out that fires with packets stored
// leaves the descriptor timed out, so the poll or kevent it wakes reports
// it readable; a packet that arrives while the time-out is still pending
// cancels it.
TEST(BpfTap, FiredTimeoutStaysFiredForThePollItWakes)
{
	tap_dev dev("hst4");
	bpf_d *d = new_d(4096);
	ASSERT_EQ(bpf_setif(d, "hst4"), 0);
	d->bd_rtout = 10;
	mbuf *m = chain(60, 20);
	bpf_ifdmtap(&dev.d, m, 1);
	ASSERT_NE(d->bd_slen, 0);
	d->bd_state = BPF_WAITING;	// armed by a poll that found nothing
	bpf_timed_out(d);
	EXPECT_EQ(d->bd_state, BPF_TIMED_OUT);
	{
		mtx_guard g(&d->bd_mtx);
		bpf_wakeup(d);		// a later wake-up leaves it fired too
	}
	EXPECT_EQ(d->bd_state, BPF_TIMED_OUT);
	d->bd_state = BPF_WAITING;
	{
		mtx_guard g(&d->bd_mtx);
		bpf_wakeup(d);
	}
	EXPECT_EQ(d->bd_state, BPF_IDLE);
	m_freem(m);
	drop_d(d);
}

TEST(BpfTap, Encapsulation44)
{
	tap_dev dev("hst1", 44);
	bpf_d *d = new_d(4096);
	EXPECT_EQ(bpf_setif(d, "hst1"), K_EOPNOTSUPP);	// needs a logical interface
	ASSERT_EQ(d->bd_bif, bpf_find_point(&dev.d));	// attached all the same
	mbuf *m = chain(40, 10);
	bpf_ifdmtap(&dev.d, m, 0);	// sent: tapped without its first 4 bytes
	bpf_ifdmtap(&dev.d, m, 1);	// received: whole
	auto r = records(d->bd_sbuf, d->bd_slen);
	ASSERT_EQ(r.size(), 2u);
	EXPECT_EQ(r[0].size(), 6u + 7 + 36);
	EXPECT_EQ(r[0][13], 4);
	EXPECT_EQ(r[1].size(), 6u + 7 + 40);
	EXPECT_EQ(m_pkthdr(m).len, 40);	// the caller's chain is untouched
	m_freem(m);
	drop_d(d);
}

TEST(BpfTap, NoPointNoAttach)
{
	tap_dev dev("hst2", 0, 5);	// media class 5: never captured
	EXPECT_EQ(bpf_find_point(&dev.d), nullptr);
	bpf_d *d = new_d(4096);
	EXPECT_EQ(bpf_setif(d, "hst2"), K_ENXIO);
	EXPECT_EQ(bpf_setif(d, "nosuch9"), K_ENXIO);
	drop_d(d);
}

// An attach point that cannot be allocated is an error for the device's
// attach to report, never a panic: the device stays uncapturable and a
// later attach gives it its point.
TEST(BpfPoint, AllocationFailureIsReturned)
{
	tap_dev dev("hst3");
	bpfifpremove(&dev.d);
	ASSERT_EQ(bpf_find_point(&dev.d), nullptr);
	host_malloc_fail_after(0);
	const int failed = bpfifdattach(&dev.d);
	host_malloc_fail_after(-1);
	EXPECT_EQ(failed, 12);	// ENOMEM
	EXPECT_EQ(bpf_find_point(&dev.d), nullptr);
	EXPECT_EQ(dev.d.ifd_bpf, nullptr);
	bpf_d *d = new_d(4096);
	EXPECT_EQ(bpf_setif(d, "hst3"), K_ENXIO);
	ASSERT_EQ(bpfifdattach(&dev.d), 0);
	EXPECT_NE(bpf_find_point(&dev.d), nullptr);
	EXPECT_EQ(bpf_setif(d, "hst3"), 0);
	drop_d(d);
}

} // namespace

namespace {

struct IfaddrCase {
	const char *what;
	uint8_t len, nlen, alen;
	uint32_t want;		// address bytes copied
	uint32_t from;		// offset of the first copied byte in the record
};

} // namespace

TEST(BpfIfaddr, CopiesTheAddressBehindTheTwelveByteHead)
{
	const IfaddrCase cases[] = {
		{"Ethernet record, no name", 18, 0, 6, 6, 12},
		{"named record", 22, 4, 6, 6, 16},
		{"address cut by the record length", 20, 4, 6, 4, 16},
		{"name fills the record", 16, 4, 6, 0, 0},
		{"name runs past the record", 14, 4, 6, 0, 0},
		{"no address", 12, 0, 0, 0, 0},
		{"address longer than a request", 255, 0, 200, 76, 12},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		uint8_t rec[256];
		for (int i = 0; i < 256; i++)
			rec[i] = uint8_t(0xa0 + i);
		rec[0] = c.len;
		rec[1] = 18;
		rec[9] = c.nlen;
		rec[10] = c.alen;
		rec[11] = 0;
		uint8_t out[80];
		memset(out, 0xee, sizeof(out));
		EXPECT_EQ(kernel::bpf_copy_ifaddr(rec, out), c.want);
		for (uint32_t i = 0; i < c.want; i++)
			EXPECT_EQ(out[i], rec[c.from + i]) << "byte " << i;
		EXPECT_EQ(out[c.want], 0xee);
	}
}

TEST(BpfIfaddr, EthernetRecordOfTheModel)
{
	const uint8_t mac[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
	kernel::sockaddr_dl sdl;
	kernel::ether_sdl_init(&sdl, mac);
	uint8_t out[76] = {};
	ASSERT_EQ(kernel::bpf_copy_ifaddr(&sdl, out), 6u);
	EXPECT_EQ(memcmp(out, mac, 6), 0);
	EXPECT_EQ(kernel::bpf_copy_ifaddr(nullptr, out), 0u);
}

// Writes. The copy of the writer's bytes may sleep (a page fault stands
// for it here: the handler runs what another thread would while the
// writer waits), and meanwhile BIOCSETIF or a detach may move the
// descriptor: the frame goes out only on the interface the descriptor is
// still attached to, read under its lock.
namespace kernel {
extern cdevsw bpf_cdevsw;
}

namespace bpf_write {

int sent;
kernel::ifd *sent_on;
int
output(kernel::ifd *d, kernel::mbuf *m)
{
	sent++;
	sent_on = d;
	kernel::m_freem(m);
	return 0;
}

char *page;
kernel::bpf_d *racing;
void (*during_copy)(kernel::bpf_d *);

void
on_fault(int, siginfo_t *si, void *)
{
	char *at = static_cast<char *>(si->si_addr);
	if (page == nullptr || at < page || at >= page + 4096) {
		signal(SIGSEGV, SIG_DFL);
		return;
	}
	mprotect(page, 4096, PROT_READ | PROT_WRITE);
	during_copy(racing);
}

} // namespace bpf_write

TEST(BpfWrite, SendsOnlyWhereTheDescriptorStillIs)
{
	using namespace bpf_write;
	tap_dev a("hst7"), b("hst8");
	a.d.ifd_m.output = output;
	b.d.ifd_m.output = output;
	bpf_d *d = new_d(4096);
	cdev dev{};
	dev.si_drv1 = d;
	page = static_cast<char *>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
	    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
	ASSERT_NE(page, MAP_FAILED);
	struct sigaction sa = {}, old = {};
	sa.sa_sigaction = on_fault;
	sa.sa_flags = SA_SIGINFO;
	ASSERT_EQ(sigaction(SIGSEGV, &sa, &old), 0);
	struct row {
		const char *what;
		void (*during)(bpf_d *);
		int want;
		ifd *on;
	} rows[] = {
		{"nothing moves", [](bpf_d *) {}, 0, &a.d},
		{"the descriptor is detached", [](bpf_d *x) {
			mtx_guard g(&bpf_mtx);
			bpf_detachd(x);
		}, K_ENXIO, nullptr},
		{"the descriptor moves to another interface",
		    [](bpf_d *x) { EXPECT_EQ(bpf_setif(x, "hst8"), 0); }, K_ENXIO, nullptr},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		ASSERT_EQ(bpf_setif(d, "hst7"), 0);
		for (int i = 0; i < 20; i++)
			page[i] = char(i);
		mprotect(page, 4096, PROT_NONE);
		racing = d;
		during_copy = c.during;
		sent = 0;
		sent_on = nullptr;
		kernel::iovec iov = {page, 20};
		kernel::uio u = {};
		u.uio_iov = &iov;
		u.uio_iovcnt = 1;
		u.uio_resid = 20;
		u.uio_segflg = kernel::UIO_SYSSPACE;
		u.uio_rw = kernel::UIO_WRITE;
		EXPECT_EQ(bpf_cdevsw.d_write(&dev, &u, 0), c.want);
		EXPECT_EQ(sent, c.on != nullptr ? 1 : 0);
		EXPECT_EQ(sent_on, c.on);
		mprotect(page, 4096, PROT_READ | PROT_WRITE);
	}
	sigaction(SIGSEGV, &old, nullptr);
	munmap(page, 4096);
	page = nullptr;
	drop_d(d);
}

// The device's output runs without the descriptor's lock: a detach of the
// device meanwhile (another thread here) waits until the output is done,
// so the device the write hands the frame to is still in the model.
namespace bpf_write {

kernel::ifd *leaving;
bool detached, detached_in_output;

void
detach_body(void *)
{
	kernel::ifd_detach(leaving);
	detached = true;
	kernel::kthread_exit(0);
}

int
detach_meanwhile(kernel::ifd *d, kernel::mbuf *m)
{
	sent++;
	sent_on = d;
	kernel::proc *p;
	EXPECT_EQ(kernel::kthread_create(detach_body, nullptr, &p, 0, 0, "bpfdetach"), 0);
	kernel::host_run_threads();
	detached_in_output = detached;
	kernel::m_freem(m);
	return 0;
}

} // namespace bpf_write

TEST(BpfWrite, ADetachWaitsForTheOutputInFlight)
{
	using namespace bpf_write;
	static ifd dev_model;
	strncpy(dev_model.ifd_name, "hst6", sizeof(dev_model.ifd_name) - 1);
	dev_model.ifd_media[0] = 3;
	dev_model.ifd_media[2] = 14;
	dev_model.ifd_m.output = detach_meanwhile;
	ASSERT_EQ(ifd_attach(&dev_model), 0);
	leaving = &dev_model;
	detached = detached_in_output = false;
	sent = 0;
	bpf_d *d = new_d(4096);
	cdev dev{};
	dev.si_drv1 = d;
	ASSERT_EQ(bpf_setif(d, "hst6"), 0);
	uint8_t frame[20] = {};
	kernel::iovec iov = {frame, sizeof frame};
	kernel::uio u = {};
	u.uio_iov = &iov;
	u.uio_iovcnt = 1;
	u.uio_resid = sizeof frame;
	u.uio_segflg = kernel::UIO_SYSSPACE;
	u.uio_rw = kernel::UIO_WRITE;
	EXPECT_EQ(bpf_cdevsw.d_write(&dev, &u, 0), 0);
	EXPECT_EQ(sent, 1);
	EXPECT_EQ(sent_on, &dev_model);
	EXPECT_FALSE(detached_in_output) << "the device left while its output ran";
	host_run_threads();
	EXPECT_TRUE(detached) << "the detach goes on once the output is done";
	EXPECT_EQ(d->bd_bif, nullptr);
	drop_d(d);
}

// A written frame is one mbuf (plain up to 204 bytes, a cluster beyond)
// holding the writer's bytes, with room in front of them, where the mbuf
// has it, for the 50 bytes of headers an engine-backed port adds.
namespace bpf_write {

struct seen {
	int len, pktlen, lead, tail;
	bool cluster, single, same;
};
seen last;
const uint8_t *expect_bytes;

int
keep(kernel::ifd *, kernel::mbuf *m)
{
	last.len = m->len;
	last.pktlen = kernel::m_pkthdr(m).len;
	last.lead = kernel::m_leadingspace(m);
	last.tail = kernel::m_trailingspace(m);
	last.cluster = (m->flags & kernel::M_EXT) != 0;
	last.single = m->next == nullptr;
	last.same = memcmp(m->data, expect_bytes, size_t(m->len)) == 0;
	kernel::m_freem(m);
	return 0;
}

} // namespace bpf_write

TEST(BpfWrite, FrameKeepsRoomInFrontWhereItFits)
{
	using namespace bpf_write;
	tap_dev a("hst9");
	a.d.ifd_m.output = keep;
	bpf_d *d = new_d(4096);
	cdev dev{};
	dev.si_drv1 = d;
	ASSERT_EQ(bpf_setif(d, "hst9"), 0);
	static uint8_t bytes[1500];
	for (int i = 0; i < int(sizeof bytes); i++)
		bytes[i] = uint8_t(i * 7);
	expect_bytes = bytes;
	struct row {
		int len;
		bool cluster;
		int lead;	// room in front: 64, or what the mbuf has left
	} rows[] = {
		{14, false, 64}, {64, false, 64}, {140, false, 64}, {141, false, 60},
		{200, false, 4}, {204, false, 0}, {205, true, 64}, {1464, true, 64},
		{1500, true, 64},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.len);
		last = {};
		kernel::iovec iov = {bytes, size_t(c.len)};
		kernel::uio u = {};
		u.uio_iov = &iov;
		u.uio_iovcnt = 1;
		u.uio_resid = c.len;
		u.uio_segflg = kernel::UIO_SYSSPACE;
		u.uio_rw = kernel::UIO_WRITE;
		ASSERT_EQ(bpf_cdevsw.d_write(&dev, &u, 0), 0);
		EXPECT_EQ(last.len, c.len);
		EXPECT_EQ(last.pktlen, c.len);
		EXPECT_TRUE(last.single);
		EXPECT_TRUE(last.same);
		EXPECT_EQ(last.cluster, c.cluster);
		EXPECT_EQ(last.lead, c.lead);
		EXPECT_GE(last.tail, 0);
	}
	drop_d(d);
}
