// Fuzz target for the 8255x receive path as the controller's writes land:
// each input is a run of frame-area writes (which descriptor, status,
// actual-size word, the frame bytes) and interrupt causes, against an
// adapter on the register and DMA model. Whatever the device writes, a
// frame handed up lies inside its frame area, the ring keeps every
// descriptor with a buffer, and the counters add up.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../host/fxp/fake_fxp.h"
#include "fuzz_once.h"
#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "net/ether/if_ether.h"
#include "sys/bus.h"
#include "sys/cons.h"
#include "sys/mbuf.h"
#include "sys/module.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define FXP_FUZZ_LSAN 1
#endif
#endif

using namespace kernel;

namespace {

FakeFxp *fake;
fxp_softc *sc;
uint64_t handed, handed_bytes;

int
count_input(ifd *, mbuf *m)
{
	if (m->M_dat.mh.hdr.len < ETHER_HDR_LEN || m->M_dat.mh.hdr.len > FXP_RFA_BUF - sc->rfa_size)
		abort();
	handed++;
	handed_bytes += uint64_t(m->M_dat.mh.hdr.len);
	m_freem(m);
	return 0;
}

void
build()
{
#ifdef FXP_FUZZ_LSAN
	// The adapter built here lives as long as the process; the bounce
	// pages its maps reserve are held through the kernel's own allocator,
	// which the leak checker does not scan, and would read as lost at exit.
	__lsan::ScopedDisabler keep;
#endif
	host_kernel_init();
	host_mbuf_boot();
	cninit();
	if (root_bus == nullptr && root_bus_module_handler(nullptr, MOD_LOAD, nullptr) != 0)
		abort();
	static const uint8_t mac[6] = {0x00, 0xa0, 0xc9, 0x12, 0x34, 0x56};
	fake = new FakeFxp(6, mac);
	sc = new fxp_softc{};
	sc->dev = device_add_child(root_bus, nullptr, -1);
	sc->csr_model = fake;
	mtx_init(&sc->sc_mtx, "fxp fuzz", "network driver", MTX_DEF);
	callout_init_mtx(&sc->stat_ch, &sc->sc_mtx, 0);
	fxp_autosize_eeprom(sc);
	sc->revision = 8;
	fxp_chip_facts(sc, 0x1229, false, 0);
	if (fxp_alloc_dma(sc) != 0)
		abort();
	sc->phy_primary_addr = 1;
	sc->phy_primary_device = FXP_PHY_82555;
	fxp_setup_interface(sc, 5);
	mtx_lock(&sc->sc_mtx);
	fxp_late_attach(sc, 5);
	mtx_unlock(&sc->sc_mtx);
	if (!sc->in_model)
		abort();
	sc->ifd_model.ifd_input = count_input;
	ifd_config_req rq{};
	if (fxp_ifdconfig(sc, 2, &rq) != 0)
		abort();
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_once(build);
	size_t off = 0;
	uint64_t before = sc->ifd.ifd_ipackets;
	handed = 0;
	while (off + 6 <= size) {
		// One write: descriptor (0: the head, k: k descriptors after it),
		// status, actual size, causes, then up to 64 frame bytes.
		int which = data[off] & 0x7;
		uint16_t status, actual;
		memcpy(&status, data + off + 1, 2);
		memcpy(&actual, data + off + 3, 2);
		uint8_t causes = data[off + 5];
		off += 6;
		fxp_rx *r = sc->rx_head;
		for (int k = 0; k < which && r != nullptr && r->rx_next != nullptr; k++)
			r = r->rx_next;
		if (r == nullptr)
			abort();
		fxp_rfa *rfa = fxp_rfa_of(r->rx_mbuf);
		size_t n = size - off < 64 ? size - off : 64;
		uint8_t *frame = reinterpret_cast<uint8_t *>(rfa) + sc->rfa_size;
		memcpy(frame, data + off, n);
		off += n;
		rfa->rfa_status = status;
		rfa->actual_size = actual;
		fake->statack |= causes;
		fxp_intr(sc);
	}
	int posted = 0;
	for (fxp_rx *r = sc->rx_head; r != nullptr; r = r->rx_next) {
		if (r->rx_mbuf == nullptr)
			abort();
		if (++posted > FXP_NRFABUFS)
			abort();
	}
	if (posted != FXP_NRFABUFS || sc->ifd.ifd_ipackets - before < handed)
		abort();
	return 0;
}
