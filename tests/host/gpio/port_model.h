#pragma once
// An I/O space of byte registers for the GPIO chips: plain bytes, bytes
// whose bits are write-1-to-clear, and a log of every access.

#include <cstdint>
#include <set>
#include <vector>

#include "machine/cpufunc.h"

namespace gpio_test {

struct PortModel {
	struct access {
		bool write;
		unsigned port;
		unsigned value;
		bool operator==(const access &) const = default;
	};
	uint8_t mem[0x10000] = {};
	std::set<unsigned> w1c;
	std::vector<access> log;
	// A device decoding a port range itself (the Super I/O configuration
	// ports, the CPLD mailbox); null: plain memory.
	kernel::u_int (*dev_in)(kernel::u_int port, bool *handled) = nullptr;
	bool (*dev_out)(kernel::u_int port, kernel::u_int value) = nullptr;

	static PortModel *current;

	static kernel::u_int in(kernel::u_int port, int width)
	{
		PortModel *m = current;
		kernel::u_int v = 0;
		bool handled = false;
		if (m->dev_in != nullptr)
			v = m->dev_in(port, &handled);
		if (!handled)
			for (int i = 0; i < width; i++)
				v |= kernel::u_int(m->mem[(port + i) & 0xffff]) << (8 * i);
		m->log.push_back({false, port, v});
		return v;
	}
	static void out(kernel::u_int port, kernel::u_int value, int width)
	{
		PortModel *m = current;
		m->log.push_back({true, port, value});
		if (m->dev_out != nullptr && m->dev_out(port, value))
			return;
		for (int i = 0; i < width; i++) {
			unsigned p = (port + i) & 0xffff;
			uint8_t b = uint8_t(value >> (8 * i));
			if (m->w1c.count(p))
				m->mem[p] = uint8_t(m->mem[p] & ~b);
			else
				m->mem[p] = b;
		}
	}
	static constexpr kernel::host_port_handler handler = {in, out};

	PortModel()
	{
		current = this;
		kernel::host_set_port_handler(&handler);
	}
	~PortModel()
	{
		kernel::host_set_port_handler(nullptr);
		current = nullptr;
	}
	bool bit(unsigned port, unsigned b) const { return (mem[port] >> b) & 1; }
	size_t writes() const
	{
		size_t n = 0;
		for (const access &a : log)
			n += a.write;
		return n;
	}
};

inline PortModel *PortModel::current;

} // namespace gpio_test
