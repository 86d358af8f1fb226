#pragma once
// A register and DMA model of a Yukon-2 for host tests, where a bus
// address is the process address: per queue a prefetch unit that takes
// the ring's address and the driver's put index, a receive side that
// fills the posted buffers, sums them from the checksum start offsets
// the driver posted and reports them in the status ring, a transmit
// side that gathers the posted buffers into frames and reports how far
// it got, the interrupt source registers, the chip's identity and
// permanent addresses, and each port's PHY, whose link changes raise
// the port's PHY interrupt.

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "dev/yukon/if_ykvar.h"

struct FakeYukon : kernel::csr_window_model {
	struct Queue {
		uint32_t base = 0;
		int size = 0;
		int get = 0, put = 0;
		uint32_t high = 0;
		bool on = false;
		int resets = 0;
		uint32_t csum = 0;	// the transmit checksum offsets last posted
	};
	std::map<uint32_t, Queue> q;		// by register block
	std::map<uint32_t, std::vector<uint32_t>> writes;	// every write, by register
	uint32_t st_base = 0;
	int st_put = 0;
	uint32_t int_src = 0, main_src = 0;
	std::map<uint32_t, uint32_t> regs;	// what other registers read
	std::map<uint32_t, int> reads;
	bool auto_tx_done = true;		// report each sent frame at once
	std::vector<std::vector<uint8_t>> sent;
	std::vector<std::vector<uint8_t>> sent_ctrl;	// control bytes of each frame's elements
	std::vector<uint8_t> sent_opcodes;
	std::vector<uint32_t> sent_csum;	// the checksum element in force for each frame
	uint16_t rx_start[2][2] = {{14, 34}, {14, 34}};	// the receive sums' start offsets
	int rx_starts_seen[2] = {};

	// A chip with the given identifier and ports, and the permanent
	// address of each port (the last byte its number).
	void chip(uint8_t id, int ports, const uint8_t *mac)
	{
		regs[kernel::YK_REG_CHIP_ID] = id;
		regs[kernel::YK_REG_MAC_CFG] = ports == 1 ? kernel::YK_MAC_CFG_SINGLE : 0;
		for (uint32_t p = 0; p < 2; p++)
			for (uint32_t i = 0; i < 6; i++)
				regs[kernel::YK_REG_MAC_ADDR + p * 8 + i] = i == 5 ? mac[i] + p : mac[i];
	}
	// The PHY of a port: link up or down with the kit's speed code and
	// duplex status; the port's PHY interrupt is raised.
	void link(int port, bool up, uint8_t speed = 4, uint8_t duplex = 5)
	{
		using namespace kernel;
		regs[yk_gmac(port, YK_GM_GP_STAT)] = up ? YK_GP_LINK | speed |
		    uint32_t(duplex) << YK_GP_DUPLEX_SHIFT : 0;
		main_src |= port == 0 ? YK_IS_PHY1 : YK_IS_PHY2;
		int_src |= 1;
	}

	FakeYukon()
	{
		read = [](csr_window_model *m, uint32_t off, int) {
			auto *f = static_cast<FakeYukon *>(m);
			if (off == kernel::YK_REG_INT_SRC)
				return f->int_src;
			if (off == kernel::YK_REG_MAIN_SRC) {
				// Reading acknowledges the PHYs' interrupts.
				uint32_t v = f->main_src;
				f->main_src &= ~(kernel::YK_IS_PHY1 | kernel::YK_IS_PHY2);
				return v;
			}
			f->reads[off]++;
			auto it = f->regs.find(off);
			return it == f->regs.end() ? 0u : it->second;
		};
		write = [](csr_window_model *m, uint32_t off, uint32_t v, int) {
			static_cast<FakeYukon *>(m)->wr(off, v);
		};
	}

	static uint32_t block_of(uint32_t off, uint32_t *reg)
	{
		for (uint32_t b : {kernel::YK_Q_R1, kernel::YK_Q_R2, kernel::YK_Q_XA1, kernel::YK_Q_XA2}) {
			uint32_t r = off - b;
			if (r == kernel::YK_PREF_CTRL || r == kernel::YK_PREF_CTRL + 4 ||
			    r == kernel::YK_PREF_CTRL + 8 || r == kernel::YK_PREF_CTRL + 12 ||
			    r == kernel::YK_PREF_PUT) {
				*reg = r;
				return b;
			}
		}
		return ~0u;
	}
	static bool is_tx(uint32_t b) { return b == kernel::YK_Q_XA1 || b == kernel::YK_Q_XA2; }

	void wr(uint32_t off, uint32_t v)
	{
		using namespace kernel;
		writes[off].push_back(v);
		if (off >= YK_GMAC && off < YK_GMAC + 2 * YK_GMAC_STRIDE)
			mac_write(off, v);
		if (off == YK_REG_STAT_CTRL + 8)
			st_base = v;
		if (off == YK_REG_STAT_CTRL && (v == 1 || v == 4))
			st_put = 0;
		uint32_t reg = 0;
		uint32_t b = block_of(off, &reg);
		if (b == ~0u)
			return;
		Queue &qq = q[b];
		if (reg == YK_PREF_CTRL) {
			if (v == YK_PREF_RESET_ON) {
				qq.get = qq.put = 0;
				qq.on = false;
				qq.resets++;
			}
			if (v == YK_PREF_ON)
				qq.on = true;
		} else if (reg == YK_PREF_CTRL + 4) {
			qq.size = int(v) + 1;
		} else if (reg == YK_PREF_CTRL + 8) {
			qq.base = v;
		} else if (reg == YK_PREF_PUT) {
			qq.put = int(v);
			if (is_tx(b) && qq.on)
				transmit(b, qq);
		}
	}

	kernel::yk_le *le(const Queue &qq, int i)
	{
		return reinterpret_cast<kernel::yk_le *>(uintptr_t(qq.base)) + i;
	}

	// A status element as the controller writes it.
	void status(uint32_t word, uint16_t len, uint8_t link, uint8_t kind)
	{
		auto *st = reinterpret_cast<kernel::yk_st *>(uintptr_t(st_base)) + st_put;
		st->word = word;
		st->len = len;
		st->link = link;
		st->opcode = uint8_t(kind | 0x80);
		st_put = (st_put + 1) % kernel::YK_STATUS_LES;
		int_src |= 1;
	}

	void transmit(uint32_t b, Queue &qq)
	{
		using namespace kernel;
		std::vector<uint8_t> frame, ctrls;
		while (qq.get != qq.put) {
			yk_le *e = le(qq, qq.get);
			qq.get = (qq.get + 1) % qq.size;
			sent_opcodes.push_back(e->opcode);
			if (e->opcode == YK_OP_ADDR64) {
				qq.high = e->addr;
				continue;
			}
			if (e->opcode == YK_OP_TCPCSUM) {
				qq.csum = e->addr;
				continue;
			}
			if (e->opcode != YK_OP_PACKET && e->opcode != YK_OP_BUFFER)
				continue;
			const auto *p = reinterpret_cast<const uint8_t *>(uintptr_t(e->addr));
			frame.insert(frame.end(), p, p + e->len);
			ctrls.push_back(e->ctrl);
			if (e->ctrl & YK_CTRL_EOP) {
				sent_csum.push_back((ctrls[0] & YK_CTRL_CSUM) ? qq.csum : 0);
				sent.push_back(frame);
				sent_ctrl.push_back(ctrls);
				frame.clear();
				ctrls.clear();
			}
		}
		if (auto_tx_done)
			tx_done(b == YK_Q_XA1 ? 0 : 1, qq.get);
	}

	void tx_done(int port, int index)
	{
		if (port == 0)
			status(uint32_t(index), 0, 0, kernel::YK_ST_TXINDEX);
		else
			status(uint32_t(index & 0xFF) << 24, uint16_t(index >> 8), 1, kernel::YK_ST_TXINDEX);
	}

	// A frame arriving on a port: written into the next posted buffers and
	// reported with the given status word (0: a good frame's), as the
	// controller reports each frame: its checksums (by default the sum of
	// the bytes after the header), its status and its time stamp.
	bool receive(int port, const std::vector<uint8_t> &frame, uint32_t word = 0,
	    int csum = -1)
	{
		using namespace kernel;
		Queue &qq = q[port == 0 ? YK_Q_R1 : YK_Q_R2];
		size_t done = 0;
		while (done < frame.size() || done == 0) {
			if (qq.get == qq.put)
				return false;
			yk_le *e = le(qq, qq.get);
			qq.get = (qq.get + 1) % qq.size;
			if (e->opcode == YK_OP_RXCSUM_START) {
				rx_start[port][0] = uint16_t(e->addr);
				rx_start[port][1] = uint16_t(e->addr >> 16);
				rx_starts_seen[port]++;
				continue;
			}
			if (e->opcode != YK_OP_PACKET)
				continue;
			size_t n = frame.size() - done < e->len ? frame.size() - done : e->len;
			if (n > 0)
				memcpy(reinterpret_cast<uint8_t *>(uintptr_t(e->addr)), frame.data() + done, n);
			done += n;
			if (frame.empty())
				break;
		}
		if (word == 0)
			word = YK_RX_GOOD | uint32_t(frame.size()) << 16;
		if (csum < 0) {
			auto sum = [&](uint16_t from) {
				return frame.size() > from ? uint32_t(SkCsCalculateChecksum(
				    frame.data() + from, int(frame.size() - from))) : 0u;
			};
			csum = int(sum(rx_start[port][0]) | sum(rx_start[port][1]) << 16);
		}
		status(uint32_t(csum), 0, uint8_t(port), YK_ST_RXCSUM);
		status(word, uint16_t(frame.size()), uint8_t(port), YK_ST_RXSTAT);
		status(0, 0, uint8_t(port), YK_ST_RXTIMESTAMP);
		return true;
	}

	// A MAC register keeps what was written; the counter-clear bit zeroes
	// the port's counters.
	void mac_write(uint32_t off, uint32_t v)
	{
		using namespace kernel;
		regs[off] = v;
		int port = int((off - YK_GMAC) / YK_GMAC_STRIDE);
		// A MAC switched on renegotiates: a link that is up interrupts.
		if (off == yk_gmac(port, YK_GM_GP_CTRL) && (v & YK_GP_RX_EN) &&
		    (regs[yk_gmac(port, YK_GM_GP_STAT)] & YK_GP_LINK)) {
			main_src |= port == 0 ? YK_IS_PHY1 : YK_IS_PHY2;
			int_src |= 1;
		}
		if (off == yk_gmac(port, YK_GM_PHY_ADDR) && (v & YK_GM_MIB_CLEAR)) {
			for (auto &[reg, val] : regs)
				if (reg >= yk_gmac(port, 0x100) && reg < yk_gmac(port, 0x300))
					val = 0;
		}
	}
	uint32_t mac(int port, uint32_t reg) { return regs[kernel::yk_gmac(port, reg)]; }
	uint64_t mc_hash(int port)
	{
		uint64_t h = 0;
		for (int w = 0; w < 4; w++)
			h |= uint64_t(mac(port, kernel::YK_GM_MC_HASH + uint32_t(w) * 4) & 0xFFFF) << (16 * w);
		return h;
	}
	std::vector<uint8_t> station(int port, uint32_t reg)
	{
		std::vector<uint8_t> a;
		for (uint32_t w = 0; w < 3; w++) {
			uint32_t v = mac(port, reg + w * 4);
			a.push_back(uint8_t(v));
			a.push_back(uint8_t(v >> 8));
		}
		return a;
	}

	// The buffers the driver has posted and the controller not yet filled.
	int posted(int port)
	{
		Queue &qq = q[port == 0 ? kernel::YK_Q_R1 : kernel::YK_Q_R2];
		int n = 0;
		for (int i = qq.get; i != qq.put; i = (i + 1) % qq.size)
			n += le(qq, i)->opcode == kernel::YK_OP_PACKET;
		return n;
	}
};
