#pragma once
// A model CardBus bridge socket: the socket registers, the ExCA registers
// at 0x800 of the same window and the bridge's configuration space.

#include <cstring>
#include <vector>

#include "dev/pccbb/pccbb_power.h"

namespace cbb_model {
using namespace kernel;

// The power-cycle bit shows in the event register after power_after
// reads (never when negative); the control register keeps what is
// written; the ExCA block logs its interrupt register's values.
struct ModelSocket {
	csr_window_model m{};
	uint32_t event = 0, mask = 0, state = 0, force = 0, control = 0;
	int power_after = 0, event_reads = 0;
	uint32_t event_written = 0xdeadbeef;
	std::vector<uint32_t> force_writes;
	int csc_reads = 0;
	uint8_t exca[256] = {};
	std::vector<uint8_t> intr_writes;
	uint8_t cfg[256] = {};
	cbb_cfg_io cfgio{};
	exca_softc excasc{};
	cbb_socket sc{};
	ModelSocket()
	{
		m.read = [](csr_window_model *mm, uint32_t off, int) -> uint32_t {
			auto *s = reinterpret_cast<ModelSocket *>(mm);
			if (off >= 0x800) {
				if (off - 0x800 == EXCA_CSC)
					s->csc_reads++;
				return s->exca[(off - 0x800) & 0xff];
			}
			switch (off) {
			case CBB_SOCKET_EVENT:
				s->event_reads++;
				return s->power_after >= 0 && s->event_reads > s->power_after ?
				    s->event | CBB_SOCKET_EVENT_POWER : s->event;
			case CBB_SOCKET_STATE: return s->state;
			case CBB_SOCKET_CONTROL: return s->control;
			default: return 0;
			}
		};
		m.write = [](csr_window_model *mm, uint32_t off, uint32_t v, int) {
			auto *s = reinterpret_cast<ModelSocket *>(mm);
			if (off >= 0x800) {
				s->exca[(off - 0x800) & 0xff] = uint8_t(v);
				if (off - 0x800 == EXCA_INTR)
					s->intr_writes.push_back(uint8_t(v));
				return;
			}
			if (off == CBB_SOCKET_EVENT)
				s->event_written = v;
			else if (off == CBB_SOCKET_FORCE)
				s->force_writes.push_back(v);
			else if (off == CBB_SOCKET_CONTROL)
				s->control = v;
		};
		cfgio.arg = this;
		cfgio.read = [](void *a, int reg, int width) {
			uint32_t v = 0;
			memcpy(&v, static_cast<ModelSocket *>(a)->cfg + reg, size_t(width));
			return v;
		};
		cfgio.write = [](void *a, int reg, uint32_t v, int width) {
			memcpy(static_cast<ModelSocket *>(a)->cfg + reg, &v, size_t(width));
		};
		exca_init(&excasc, nullptr, &m, 0, 0x800);
		sc.bst = &m;
		sc.exca = &excasc;
		sc.cfg = &cfgio;
		sc.chipset = CB_TI12XX;
	}
	uint32_t cfg32(int reg) const
	{
		uint32_t v;
		memcpy(&v, cfg + reg, 4);
		return v;
	}
	uint16_t bridgectl() const
	{
		uint16_t v;
		memcpy(&v, cfg + 0x3e, 2);
		return v;
	}
};
static_assert(offsetof(ModelSocket, m) == 0);

} // namespace cbb_model
