// Boot self-test of the capture devices: a test device (media class 3,
// Ethernet's 14 bytes of link header) with a logical interface joins the
// interface model and gets its attach points; capture devices made through
// the clone path attach to it, filter and read tapped mbuf chains behind
// the extension header, time out, drop into full buffers, write frames to
// the device, refuse what a locked descriptor may not do, and see their
// point go when the device leaves the model.

#include "selftest.h"
#include "dev/em/if_em.h"
#include "net/bpf/bpfdesc.h"
#include "net/ether/if_ether.h"
#include "net/if_var.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/filio.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uio.h"

namespace kernel {

extern cdevsw bpf_cdevsw;

namespace {

bool bpf_ok = true;
int written_len = -1;

void
expect(bool cond, const char *what)
{
	if (!cond) {
		printf("selftest: bpf check failed: %s\n", what);
		bpf_ok = false;
	}
}

int
tst_output(ifd *, mbuf *m)
{
	written_len = m_pkthdr(m).len;
	m_freem(m);
	return 0;
}

cdev *
clone(const char *name)
{
	char buf[16];
	strlcpy(buf, name, sizeof(buf));
	cdev *dev = nullptr;
	EVENTHANDLER_INVOKE(dev_clone, curthread->td_ucred, buf, int(strlen(buf)), &dev);
	return dev;
}

int
ioctl(cdev *dev, u_long cmd, void *arg)
{
	return bpf_cdevsw.d_ioctl(dev, cmd, static_cast<caddr_t>(arg), 0, curthread);
}

int
ioctl_int(cdev *dev, u_long cmd, int v)
{
	return ioctl(dev, cmd, &v);
}

int
xfer(cdev *dev, uio_rw rw, void *buf, int len, int *moved, int ioflag = 0)
{
	iovec iov{buf, size_t(len)};
	uio u{};
	u.uio_iov = &iov;
	u.uio_iovcnt = 1;
	u.uio_resid = len;
	u.uio_segflg = UIO_SYSSPACE;
	u.uio_rw = rw;
	u.uio_td = curthread;
	int error = rw == UIO_READ ? bpf_cdevsw.d_read(dev, &u, ioflag) :
	    bpf_cdevsw.d_write(dev, &u, ioflag);
	if (moved != nullptr)
		*moved = len - u.uio_resid;
	return error;
}

// A frame of n bytes (bytes counting up), split into two mbufs at cut.
mbuf *
frame(int n, int cut)
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	mbuf *t = cut > 0 && cut < n ? m_get(M_DONTWAIT, MT_DATA) : nullptr;
	int first = t != nullptr ? cut : n;
	for (int i = 0; i < n; i++) {
		if (i < first)
			m->data[i] = char(i);
		else
			t->data[i - first] = char(i);
	}
	m->len = first;
	if (t != nullptr) {
		t->len = n - first;
		m->next = t;
	}
	m_pkthdr(m).len = n;
	return m;
}

void
tap(ifd *d, int n, int cut)
{
	mbuf *m = frame(n, cut);
	if (d->ifd_bpf != nullptr)
		bpf_ifdmtap(d, m, 1);
	m_freem(m);
}

// The test's device and unit: their index TLVs print as "dev" and
// "unit" when they hold the indexes these got at attach (which depend on
// how many devices the kernel made before), else as their bytes.
const ifd *rec_dev;
const ifl *rec_unit;

bool
names_index(uint8_t type, const uint8_t *v, int len)
{
	uint32_t x = 0;
	for (int b = len - 1; b >= 0; b--)
		x = x << 8 | v[b];
	if (type == 1 && rec_dev != nullptr && len == 2 && x == rec_dev->ifd_index) {
		printf("dev");
		return true;
	}
	if (type == 4 && rec_unit != nullptr && len == 4 && x == rec_unit->ifl_index) {
		printf("unit");
		return true;
	}
	return false;
}

// Walks the records of a read; prints the first and checks the extension
// header and the frame bytes behind it.
int
records(const uint8_t *buf, int len, bool print)
{
	int n = 0;
	for (int off = 0; off < len;) {
		const auto *h = reinterpret_cast<const bpf_hdr *>(buf + off);
		const uint8_t *p = buf + off + h->bh_hdrlen;
		if (print && n == 0) {
			const int tlv = p[4] << 8 | p[5];
			printf("selftest: bpf record hdrlen %u caplen %u datalen %u ext %c%c%c "
			    "flags %#x tlvs %d:", h->bh_hdrlen, h->bh_caplen, h->bh_datalen, p[0],
			    p[1], p[2], p[3], tlv);
			for (int t = 0; t < tlv; t += 2 + p[6 + t + 1]) {
				printf(" %u/", p[6 + t]);
				if (names_index(p[6 + t], p + 6 + t + 2, p[6 + t + 1]))
					continue;
				for (int b = 0; b < p[6 + t + 1]; b++)
					printf("%02x", p[6 + t + 2 + b]);
			}
			printf("\n");
			// The frame follows the header intact, across the mbuf cut.
			const uint8_t *f = p + 6 + tlv;
			bool same = true;
			for (uint32_t i = 0; i < h->bh_caplen - 6 - uint32_t(tlv); i++)
				same = same && f[i] == uint8_t(i);
			expect(same, "frame bytes after the extension header");
		}
		n++;
		off += int(BPF_WORDALIGN(h->bh_hdrlen + h->bh_caplen));
	}
	return n;
}

void
bpf_selftest(void *)
{
	if (!selftest_enabled("bpf"))
		return;
	// The test device and its logical interface 5.
	static ifd dev;
	static ifl lif;
	strlcpy(dev.ifd_name, "tst0", sizeof(dev.ifd_name));
	dev.ifd_media[0] = 3;
	dev.ifd_media[2] = 14;
	dev.ifd_m.output = tst_output;
	int e = ifd_attach(&dev);
	lif.ifl_unit = 5;
	lif.ifl_encaps = 2;
	int e2 = ifl_attach(&dev, &lif, 0);
	rec_dev = &dev;
	rec_unit = &lif;
	printf("selftest: bpf device %d %d points %d %d\n", e, e2,
	    bpf_find_point(&dev) != nullptr, bpf_find_point(&lif) != nullptr);

	cdev *b0 = clone("bpf0");
	expect(b0 != nullptr, "bpf0 from the clone path");
	if (b0 == nullptr) {
		selftest_exit(false);
	}
	int o1 = bpf_cdevsw.d_open(b0, 0, 0, curthread);
	int o2 = bpf_cdevsw.d_open(b0, 0, 0, curthread);
	printf("selftest: bpf open %s %d again %d\n", devtoname(b0), o1, o2);

	// Unattached: poll bits 6, reads ENXIO, buffer size clamps.
	int poll = bpf_cdevsw.d_poll(b0, POLLIN | POLLRDNORM, curthread);
	int blen = 0;
	(void)ioctl(b0, BIOCGBLEN, &blen);
	uint8_t *buf = static_cast<uint8_t *>(malloc(4096, M_TEMP, M_WAITOK | M_ZERO));
	int moved = 0;
	int r0 = xfer(b0, UIO_READ, buf, blen, &moved);
	int s16 = 16, s1m = 1 << 20, s4k = 4096;
	(void)ioctl(b0, BIOCSBLEN, &s16);
	(void)ioctl(b0, BIOCSBLEN, &s1m);
	(void)ioctl(b0, BIOCSBLEN, &s4k);
	printf("selftest: bpf unattached poll %d read %d blen %d clamp %d %d\n", poll, r0, blen,
	    s16, s1m);

	// Attach by name; the point's link type and name.
	bpf_ifreq rq{};
	strlcpy(rq.ifr_name, "tst0", sizeof(rq.ifr_name));
	int si = ioctl(b0, BIOCSETIF, &rq);
	int after = ioctl(b0, BIOCSBLEN, &s4k);
	uint32_t dlt = 0;
	(void)ioctl(b0, BIOCGDLT, &dlt);
	bpf_ifreq got{};
	(void)ioctl(b0, BIOCGETIF, &got);
	bpf_ifreq none{};
	strlcpy(none.ifr_name, "nosuch0", sizeof(none.ifr_name));
	printf("selftest: bpf setif %d blen-after %d dlt %u name %s unknown %d\n", si, after, dlt,
	    got.ifr_name, ioctl(b0, BIOCSETIF, &none));

	// Filters: the user's program is copied in (a kernel address fails the
	// copy), the length is bounded, and a valid one filters by length.
	static bpf_insn big[513];
	for (auto &i : big)
		i = {BPF_RET | BPF_K, 0, 0, 0xffff};
	bpf_program p513{513, big}, p512{512, big};
	int f513 = ioctl(b0, BIOCSETF, &p513);
	int f512 = ioctl(b0, BIOCSETF, &p512);
	const bpf_insn longer[] = {
		{BPF_LD | BPF_W | BPF_LEN, 0, 0, 0},
		{BPF_JMP | BPF_JGE | BPF_K, 0, 1, 64},
		{BPF_RET | BPF_K, 0, 0, 0xffff},
		{BPF_RET | BPF_K, 0, 0, 0},
	};
	int fk = bpf_setf_insns(static_cast<bpf_d *>(b0->si_drv1), longer, 4, BIOCSETF);
	printf("selftest: bpf setf 513 %d 512 %d copyin %s kernel %d\n", f513, f512,
	    f512 == EFAULT ? "refused" : "taken", fk);

	// Immediate reads: two frames pass the filter, a short one does not.
	(void)ioctl_int(b0, BIOCIMMEDIATE, 1);
	tap(&dev, 60, 0);
	tap(&dev, 100, 37);
	tap(&dev, 20, 0);
	int ready = bpf_cdevsw.d_poll(b0, POLLIN | POLLRDNORM, curthread);
	int nread = 0;
	(void)ioctl(b0, FIONREAD, &nread);
	int r1 = xfer(b0, UIO_READ, buf, 4096, &moved);
	int nrec = records(buf, moved, true);
	bpf_stat st{};
	(void)ioctl(b0, BIOCGSTATS, &st);
	printf("selftest: bpf immediate poll %#x fionread %d read %d bytes %d records %d "
	    "recv %u drop %u\n", ready, nread, r1, moved, nrec, st.bs_recv, st.bs_drop);

	// A read time-out of one tick still waits; 200 ms returns what is
	// stored once it passes.
	(void)ioctl_int(b0, BIOCIMMEDIATE, 0);
	timeval one{0, 1000000 / hz}, back{};
	(void)ioctl(b0, BIOCSRTIMEOUT, &one);
	(void)ioctl(b0, BIOCGRTIMEOUT, &back);
	const bool one_tick = back.tv_sec == 0 && back.tv_usec == 1000000 / hz;
	timeval t200{0, 200000};
	(void)ioctl(b0, BIOCSRTIMEOUT, &t200);
	tap(&dev, 80, 0);
	int rt = xfer(b0, UIO_READ, buf, 4096, &moved);
	printf("selftest: bpf timeout one-tick %d read %d records %d\n", one_tick, rt,
	    records(buf, moved, false));

	// Nobody reads: store and hold fill, then packets are dropped.
	for (int i = 0; i < 40; i++)
		tap(&dev, 200, 0);
	(void)ioctl(b0, BIOCGSTATS, &st);
	printf("selftest: bpf full recv %u drop %u\n", st.bs_recv, st.bs_drop);
	(void)ioctl(b0, BIOCFLUSH, nullptr);

	// Writes go to the device's output method as written.
	uint8_t wb[15] = {};
	int w15 = xfer(b0, UIO_WRITE, wb, 15, nullptr);
	int len15 = written_len;
	int w13 = xfer(b0, UIO_WRITE, wb, 13, nullptr);
	printf("selftest: bpf write %d len %d short %d\n", w15, len15, w13);

	// The logical interface's point, from a second device.
	cdev *b1 = clone("bpf1");
	(void)bpf_cdevsw.d_open(b1, 0, 0, curthread);
	strlcpy(rq.ifr_name, "tst0.5", sizeof(rq.ifr_name));
	int si5 = ioctl(b1, BIOCSETIF, &rq);
	(void)ioctl(b1, BIOCGETIF, &got);
	bpf_dltlist dl{0, nullptr};
	int gl = ioctl(b1, BIOCGDLTLIST, &dl);
	printf("selftest: bpf logical setif %d name %s dlts %d count %u\n", si5, got.ifr_name, gl,
	    dl.bfl_len);

	// Locked: only the marked requests.
	(void)ioctl(b0, BIOCLOCK, nullptr);
	bpf_program off{0, nullptr};
	int lf = ioctl(b0, BIOCSETF, &off);
	int lb = ioctl(b0, BIOCGBLEN, &blen);
	printf("selftest: bpf locked setf %d getblen %d\n", lf, lb);

	// The device leaves the model: its listeners are closed first.
	ifl_detach(&lif);
	int gone1 = xfer(b1, UIO_READ, buf, 4096, &moved);
	(void)bpf_cdevsw.d_close(b0, 0, 0, curthread);
	(void)bpf_cdevsw.d_close(b1, 0, 0, curthread);
	ifd_detach(&dev);
	printf("selftest: bpf removed read %d points %d %d descriptors %d\n", gone1,
	    bpf_find_point(&dev) != nullptr, bpf_find_point(&lif) != nullptr, bpf_bpfd_cnt);
	free(buf, M_TEMP);
	printf("selftest: bpf %s\n", bpf_ok ? "passed" : "FAILED");
}

} // namespace

SYSINIT(bpf_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, bpf_selftest, nullptr);

// "bpf.port_up=1" (no self-test): the gigabit ports are configured up, as
// the interface daemon would, before process 1 runs, so that a user
// program can capture on them (a port that is down refuses attachment).
void
bpf_port_up(void *)
{
	int up = 0;
	if (getenv_int("bpf.port_up", &up) == 0 || up == 0)
		return;
	for (adapter *a = em_adapter_list; a != nullptr; a = a->next) {
		ifd_config_req rq{};
		printf("bpf: %s configured up, error %d\n", a->ifd.ifd_name, em_ifdconfig(a, 2, &rq));
	}
}
SYSINIT(bpf_port_up, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, bpf_port_up, nullptr);

} // namespace kernel
