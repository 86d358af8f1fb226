#pragma once
// A controller attached on the register and DMA model the way the bus
// attach does it: the kit's modules, the chip table, memory and the
// driver's initialisation, with its ports joined as their children
// would, set up as the late attach does and started by their first
// initialisation.

#include "yk_fixture.h"

#include "dev/yukon/port/if_yk_attach.h"
#include "machine/host_console.h"
#include "net/ether/if_ether.h"

namespace yktest {

inline const uint8_t chip_mac[6] = {0x00, 0x00, 0x5a, 0x44, 0x55, 0x60};

class YkChipTest : public ::testing::Test {
protected:
	FakeYukon fake;
	kernel::yk_context c{};
	kernel::yk_port pt[2]{};
	kernel::ether_ifd ed[2]{};
	int nports = 0;
	bool set_up = false;

	void SetUp() override
	{
		yk_case_boot();
		kernel::host_console_clear();
		c.csr_model = &fake;
	}

	// The controller's attach: 0 or its error.
	int attach(uint8_t chip_id = 0xB4, int ports = 2)
	{
		using namespace kernel;
		fake.chip(chip_id, ports, chip_mac);
		if (int error = yk_controller_setup(&c); error != 0)
			return error;
		set_up = true;
		nports = c.nports;
		for (int p = 0; p < nports; p++) {
			yk_port_attach(&pt[p], &c, uint8_t(p), p);
			vlx_yk_setup_interface(&pt[p]);
			bcopy(c.phys_addr[p], pt[p].ifd.ifd_lladdr, 6);
			pt[p].ifd.ifd_mtu = 1500;
			pt[p].ifd_model.ifd_ether = &ed[p];
			EXPECT_EQ(i802_filter_init(&ed[p].ed_filter, pt[p].ifd.ifd_lladdr, M_NOWAIT), 0);
		}
		return c.drv_init(&c);
	}
	// The first initialisation of the ports, which starts the chip, and
	// the frames accepted captured.
	void start()
	{
		using namespace kernel;
		for (int p = 0; p < nports; p++) {
			YkInit(&pt[p]);
			pt[p].ifd.ifd_down_reason &= ~IFD_DOWN_ADMIN;
		}
		c.input = capture;
	}
	void TearDown() override
	{
		using namespace kernel;
		if (!set_up)
			return;
		yk_controller_quiesce(&c);
		EXPECT_EQ(yk_controller_teardown(&c), 0);
		yk_free_mc_tables(&c);
		for (int p = 0; p < nports; p++) {
			yk_port_list_remove(&pt[p]);
			ifd_sndq_flush(&pt[p].ifd.ifd_snd);
			mtx_destroy(&pt[p].ifd.ifd_snd.ifq_mtx);
			i802_filter_free(&ed[p].ed_filter);
		}
	}
	// One interrupt; a PHY that interrupted meanwhile keeps its cause
	// raised for the next.
	void interrupt()
	{
		using namespace kernel;
		Yk2IntServiceRoutine(&c);
		fake.main_src &= YK_IS_PHY1 | YK_IS_PHY2;
		fake.int_src = fake.main_src != 0 ? 1 : 0;
	}
	// A packet through the port's output method.
	int output(int port, const std::vector<uint8_t> &bytes, uint32_t csum_flags = 0,
	    uint16_t csum_data = 0)
	{
		using namespace kernel;
		mbuf *m = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
		std::memcpy(mtod<uint8_t *>(m), bytes.data(), bytes.size());
		m->len = m->M_dat.mh.hdr.len = int(bytes.size());
		if (csum_flags != 0) {
			yk_csum_info *ci = yk_csum_of(m, true);
			ci->flags = csum_flags;
			ci->data = csum_data;
		}
		return vlx_yk_devoutput(&pt[port].ifd, m);
	}
	std::string console() { return kernel::host_console_text(); }
	int count(const kernel::yk_queue &q)
	{
		int n = 0;
		for (const kernel::yk_rec *r = q.head; r != nullptr; r = r->next)
			n++;
		return n;
	}
};

// RFC 1071 sum, taken here independently of the driver's.
inline uint16_t
inet_sum(const uint8_t *p, size_t n, uint32_t sum = 0)
{
	for (size_t i = 0; i + 1 < n; i += 2)
		sum += uint32_t(p[i]) << 8 | p[i + 1];
	if (n & 1)
		sum += uint32_t(p[n - 1]) << 8;
	while (sum >> 16)
		sum = (sum & 0xFFFF) + (sum >> 16);
	return uint16_t(sum);
}

// An Ethernet frame carrying IPv4 with the given protocol (6 or 17),
// IP options of opt_words 32-bit words and payload bytes, its checksums
// right, with pad bytes after the IP datagram.
inline std::vector<uint8_t>
ipv4_frame(uint8_t proto, size_t payload, int opt_words = 0, size_t pad = 0)
{
	const uint8_t dst[6] = {0x00, 0x00, 0x5a, 0x44, 0x55, 0x60};
	std::vector<uint8_t> f(dst, dst + 6);
	const uint8_t src[6] = {0x02, 0, 0, 0, 0, 0x42};
	f.insert(f.end(), src, src + 6);
	f.push_back(0x08);
	f.push_back(0x00);
	size_t ihl = 20 + 4 * size_t(opt_words), th = proto == 6 ? 20 : 8;
	size_t total = ihl + th + payload;
	std::vector<uint8_t> ip(ihl, 0);
	ip[0] = uint8_t(0x40 | ihl / 4);
	ip[2] = uint8_t(total >> 8);
	ip[3] = uint8_t(total);
	ip[8] = 64;
	ip[9] = proto;
	const uint8_t a[8] = {10, 0, 0, 1, 10, 0, 0, 2};
	std::memcpy(&ip[12], a, 8);
	for (size_t i = 20; i < ihl; i++)
		ip[i] = 1;	// no-operation options
	uint16_t hs = uint16_t(~inet_sum(ip.data(), ihl));
	ip[10] = uint8_t(hs >> 8);
	ip[11] = uint8_t(hs);
	std::vector<uint8_t> t(th + payload, 0);
	t[0] = 0x12, t[1] = 0x34, t[2] = 0x00, t[3] = 0x50;
	if (proto == 6)
		t[12] = 0x50;
	else
		t[4] = uint8_t((th + payload) >> 8), t[5] = uint8_t(th + payload);
	for (size_t i = th; i < t.size(); i++)
		t[i] = uint8_t(i * 7);
	uint32_t pseudo = (10u << 8) + 1 + (10u << 8) + 2 + proto + uint32_t(t.size());
	uint16_t ts = uint16_t(~inet_sum(t.data(), t.size(), pseudo));
	size_t at = proto == 6 ? 16 : 6;
	t[at] = uint8_t(ts >> 8);
	t[at + 1] = uint8_t(ts);
	f.insert(f.end(), ip.begin(), ip.end());
	f.insert(f.end(), t.begin(), t.end());
	f.insert(f.end(), pad, 0);
	return f;
}

} // namespace yktest
