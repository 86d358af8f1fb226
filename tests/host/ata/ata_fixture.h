/*
 * Lets ATA driver code run on the host by routing its port accesses into an in-memory channel.
 * AtaChannelTest maps a channel record's registers onto the fake ports, and the installed handler
 * passes each access to the fake_channel of the running test, which answers from the selected
 * fake_drive. A derived test calls the base SetUp first, then chooses the kind, status and data of
 * its drives, and afterwards reads back the recorded writes. A derived TearDown removes its own
 * child devices before calling the base one, which deletes the channel device.
 */
#pragma once
// A stand-in for a taskfile channel and its drives behind the host's fake
// port bus: the command block at 0x1f0, the control register at 0x3f6 and
// a bus-master window at 0xc000. Every register write is recorded; a drive
// answers the reset with its signature and offers a data block by PIO.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dev/ata/ata_all.h"
#include "dev/ata/ata_dma.h"
#include "machine/cpufunc.h"
#include "machine/host_sched.h"
#include "sys/bus.h"
#include "sys/cons.h"
#include "sys/module.h"
#include "sys/rman.h"
#include "vm/uma.h"

namespace kernel {

enum class fake_kind { absent, ata, atapi };

// Starts out ready with seek complete (0x50) and no error. The position at advances through data
// as the host reads, while bytes the host sends collect in written.
struct fake_drive {
	fake_kind kind = fake_kind::absent;
	uint8_t status = 0x50;
	uint8_t error = 0;
	uint8_t lsb = 0, msb = 0;
	std::vector<uint8_t> data;	// what a read offers
	size_t at = 0;
	std::vector<uint8_t> written;	// what writes gave
};

struct fake_channel {
	static constexpr u_int CMD = 0x1f0, CTL = 0x3f6, BM = 0xc000;
	fake_drive drive[2];
	int selected = 0;
	uint8_t regs[8] = {};
	uint8_t devctl = 0;
	uint8_t bm[8] = {};
	bool in_reset = false;
	// Port and value of every write in the order made; the width isn't kept.
	std::vector<std::pair<u_int, u_int>> writes;

	fake_drive &sel() { return drive[selected]; }

	// An absent drive reads as all ones, as an undriven bus does.
	uint8_t status_of(int d)
	{
		fake_drive &f = drive[d];
		if (f.kind == fake_kind::absent)
			return 0xff;
		return f.status;
	}

	u_int in(u_int port, int width)
	{
		// Port 0x1f0 is the data register only for accesses of two or more bytes. The first byte
		// becomes the lowest, so 0x11 then 0x22 read as 0x2211, and once data runs out the rest is
		// zeros.
		if (port == CMD && width >= 2) {
			fake_drive &f = sel();
			u_int v = 0;
			for (int i = 0; i < width; i++)
				v |= u_int(f.at < f.data.size() ? f.data[f.at++] : 0) << (8 * i);
			return v;
		}
		if (port >= CMD && port < CMD + 8) {
			fake_drive &f = sel();
			switch (port - CMD) {
			case 1: return f.kind == fake_kind::absent ? 0xff : f.error;
			case 4: return f.kind == fake_kind::absent ? 0xff : f.lsb;
			case 5: return f.kind == fake_kind::absent ? 0xff : f.msb;
			case 7: return status_of(selected);
			default: return regs[port - CMD];
			}
		}
		if (port == CTL)
			return status_of(selected);
		if (port >= BM && port < BM + 8)
			return bm[port - BM];
		return 0xff;
	}

	void out(u_int port, u_int v, int width)
	{
		// Recorded before the port is decoded, so writes to ports that nothing here answers are
		// kept too.
		writes.emplace_back(port, v);
		if (port == CMD && width >= 2) {
			for (int i = 0; i < width; i++)
				sel().written.push_back(uint8_t(v >> (8 * i)));
			return;
		}
		if (port >= CMD && port < CMD + 8) {
			regs[port - CMD] = uint8_t(v);
			// Bit 4 of the drive/head register picks the drive. The regs array is shared, so a
			// value written for one drive also reads back with the other selected.
			if (port - CMD == 6)
				selected = (v & 0x10) ? 1 : 0;
			return;
		}
		if (port == CTL) {
			// Reset takes effect when bit 0x04 is cleared, not when it is set: only then do the
			// drives post their signatures. That overwrites status and error, so a test that
			// resets the channel must set its own values afterwards.
			if ((v & 0x04) && !in_reset)
				in_reset = true;
			else if (!(v & 0x04) && in_reset) {
				in_reset = false;
				for (fake_drive &f : drive) {
					if (f.kind == fake_kind::ata) {
						f.status = 0x50; f.error = 1; f.lsb = 0; f.msb = 0;
					} else if (f.kind == fake_kind::atapi) {
						// The pair 0x14 and 0xeb identifies a packet device; a plain disk answers
						// with zeros in both bytes.
						f.status = 0x00; f.error = 1; f.lsb = 0x14; f.msb = 0xeb;
					}
				}
			}
			devctl = uint8_t(v);
			return;
		}
		// Plain storage: no transfer starts and no bit clears itself, and only the low byte of a
		// wider write is kept.
		if (port >= BM && port < BM + 8)
			bm[port - BM] = uint8_t(v);
	}
};

// One channel record on a device of its own, with its register map on the
// fake ports.
class AtaChannelTest : public ::testing::Test {
protected:
	// The lambdas in ports capture nothing and reach the running test's channel through this
	// pointer, so SetUp sets it before installing the handler.
	static fake_channel *current;
	fake_channel fake;
	device_t chdev = nullptr;
	ata_chan ch{};
	resource cmdres{}, ctlres{}, bmres{};
	host_port_handler ports{
		[](u_int port, int width) { return current->in(port, width); },
		[](u_int port, u_int data, int width) { current->out(port, data, width); },
	};

	// Brings up what all tests of the process share. The device tree root and the request zone are
	// created once and kept, guarded by done, while host_kernel_init runs for every test.
	static void world()
	{
		host_kernel_init();
		static bool done;
		if (done)
			return;
		done = true;
		cninit();
		ASSERT_EQ(root_bus_module_handler(nullptr, MOD_LOAD, nullptr), 0);
		if (ata_request_zone == nullptr)
			ata_request_zone = uma_zcreate("ata_request", sizeof(ata_request), nullptr,
			    nullptr, nullptr, nullptr, 0, 0);
	}

	void SetUp() override
	{
		world();
		current = &fake;
		host_set_port_handler(&ports);
		static int n;
		// The counter gives every test's device a fresh name, atatest0, atatest1 and so on.
		chdev = device_add_child(root_bus, ("atatest" + std::to_string(n++)).c_str(), -1);
		ASSERT_NE(chdev, nullptr);
		// The softc is a member of the fixture, not memory owned by the device.
		device_set_softc(chdev, &ch);
		ch.dev = chdev;
		mtx_init(&ch.state_mtx, "ATA state lock", nullptr, MTX_DEF);
		mtx_init(&ch.queue_mtx, "ATA queue lock", nullptr, MTX_DEF);
		ch.queue.init();
		rman_set_bushandle(&cmdres, fake_channel::CMD);
		rman_set_bushandle(&ctlres, fake_channel::CTL);
		rman_set_bushandle(&bmres, fake_channel::BM);
		// The register number doubles as the offset in the command block, so ATA_COMMAND lands on
		// 0x1f7.
		for (int i = ATA_DATA; i <= ATA_COMMAND; i++)
			ch.r_io[i] = {&cmdres, i};
		ch.r_io[ATA_CONTROL] = {&ctlres, 0};
		// The bus-master registers have their own window, so their offsets count from
		// ATA_BMCMD_PORT.
		for (int i = ATA_BMCMD_PORT; i <= ATA_BMDTP_PORT; i++)
			ch.r_io[i] = {&bmres, i - ATA_BMCMD_PORT};
		ata_default_registers(chdev);
		ata_generic_hw(chdev);
	}

	void TearDown() override
	{
		// Detached first, so no later port access reaches the fake channel that is about to go
		// away. The softc is cleared before the delete for the same reason: ch belongs to the
		// fixture.
		host_set_port_handler(nullptr);
		device_set_softc(chdev, nullptr);
		(void)device_delete_child(root_bus, chdev);
		mtx_destroy(&ch.state_mtx);
		mtx_destroy(&ch.queue_mtx);
	}

	// A child device with its own record, as identify would add it.
	device_t child(ata_dev *atadev, int unit)
	{
		// The record stays the caller's and must outlive the device, which keeps a pointer to it.
		device_t d = device_add_child(chdev, nullptr, -1);
		device_set_softc(d, atadev);
		atadev->dev = d;
		atadev->unit = unit;
		return d;
	}
};

} // namespace kernel
