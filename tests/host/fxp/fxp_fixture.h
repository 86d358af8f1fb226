#pragma once
// An 8255x adapter on the register and DMA model: the bus attach's
// memory and chip facts, the late attach into the interface model, and
// the frames the port hands up.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dev/fxp/if_fxpvar.h"
#include "../ether/nic_frames.h"
#include "fake_fxp.h"
#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "net/ether/if_ether.h"
#include "sys/bus.h"
#include "sys/cons.h"
#include "sys/mbuf.h"
#include "sys/module.h"

namespace fxptest {

inline std::vector<std::vector<uint8_t>> handed_up;

inline int
capture_input(kernel::ifd *, kernel::mbuf *m)
{
	handed_up.push_back(nictest::chain_bytes(m));
	kernel::m_freem(m);
	return 0;
}

inline void
world()
{
	kernel::host_kernel_init();
	kernel::host_mbuf_boot();
	static bool done;
	if (done)
		return;
	done = true;
	kernel::cninit();
	if (kernel::root_bus == nullptr)
		ASSERT_EQ(kernel::root_bus_module_handler(nullptr, kernel::MOD_LOAD, nullptr), 0);
}

using nictest::frame;

inline const uint8_t STATION[6] = {0x00, 0xa0, 0xc9, 0x12, 0x34, 0x56};

class FxpAdapter : public ::testing::Test {
protected:
	FakeFxp fake{6, STATION};
	kernel::fxp_softc *sc = nullptr;

	// The bus attach's part that needs no bus: chip facts, EEPROM, memory.
	void attach(int revision = 8, uint16_t device = 0x1229)
	{
		using namespace kernel;
		world();
		handed_up.clear();
		sc = new fxp_softc{};
		static int n;
		sc->dev = device_add_child(root_bus, nullptr, -1);
		(void)n;
		sc->csr_model = &fake;
		mtx_init(&sc->sc_mtx, "fxp test", "network driver", MTX_DEF);
		callout_init_mtx(&sc->stat_ch, &sc->sc_mtx, 0);
		fxp_autosize_eeprom(sc);
		sc->revision = revision;
		fxp_chip_facts(sc, device, false, 0);
		ASSERT_EQ(fxp_alloc_dma(sc), 0);
		uint16_t w6;
		fxp_read_eeprom(sc, &w6, 6, 1);
		sc->phy_primary_addr = w6 & 0xff;
		sc->phy_primary_device = (w6 >> 8) & 0x3f;
		fxp_setup_interface(sc, 0);
	}
	// The late attach, then configured up. The interface model keeps a
	// detached device's index from reuse for a while, so each adapter of
	// the program takes a unit (and an allocated index) of its own.
	void up()
	{
		using namespace kernel;
		static int next_unit = 3;
		int unit = next_unit++;
		mtx_lock(&sc->sc_mtx);
		fxp_late_attach(sc, unit);
		mtx_unlock(&sc->sc_mtx);
		ASSERT_TRUE(sc->in_model);
		sc->ifd_model.ifd_input = capture_input;
		fxp_diag_attach(sc, unit);
		ifd_config_req rq{};
		ASSERT_EQ(fxp_ifdconfig(sc, 2, &rq), 0);
		ASSERT_TRUE(sc->ifd.ifd_flags & IFD_RUNNING);
	}
	void TearDown() override
	{
		using namespace kernel;
		if (sc == nullptr)
			return;
		mtx_lock(&sc->sc_mtx);
		fxp_stop(sc);
		mtx_unlock(&sc->sc_mtx);
		callout_drain(&sc->stat_ch);
		fxp_diag_detach(sc);
		if (sc->in_model) {
			iftimer_remove(&sc->ifd_timer);
			ifd_detach(&sc->ifd_model);
			ether_ifdetach(&sc->ifd_model);
		}
		fxp_release_dma(sc);
		ifd_sndq_flush(&sc->ifd.ifd_snd);
		(void)device_delete_child(root_bus, sc->dev);
		mtx_destroy(&sc->sc_mtx);
		delete sc;
	}
	// One interrupt: the causes the model raised.
	void interrupt() { kernel::fxp_intr(sc); }
	// A packet of the interface model's, through the output method.
	int output(size_t len, uint8_t seed)
	{
		using namespace kernel;
		mbuf *m = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
		const uint8_t dst[6] = {0x02, 0, 0, 0, 0, 0x99};
		std::vector<uint8_t> f = frame(dst, len, seed, 0x88b5);
		std::memcpy(mtod<uint8_t *>(m), f.data(), len);
		m->len = m->M_dat.mh.hdr.len = int(len);
		return fxp_devoutput(&sc->ifd, m);
	}
};

} // namespace fxptest
