#pragma once
// A model of the PCF8584's two registers and of byte-addressed devices
// behind it, installed through the controller hooks.

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "dev/iicbus/pcf8584.h"

namespace kernel::test {

// A device with a protocol of its own: told of each transfer's start
// and stop, given the bytes written, asked for the bytes read.
struct Peer {
	virtual ~Peer() = default;
	virtual void start(bool read) = 0;
	virtual void put(uint8_t byte) = 0;
	virtual uint8_t get() = 0;
	virtual void stop() = 0;
};

// The controller as its data sheet describes it, with devices that take
// a register byte and then read or write from there on, and peers.
struct Model {
	std::map<int, std::vector<uint8_t>> devices;	// 7-bit address -> memory
	std::map<int, Peer *> peers;			// 7-bit address -> peer
	uint8_t s0 = 0;
	bool pin = true, lrb = false, busy = false;
	bool in_transfer = false, receiving = false, first_data = false;
	int target = -1;
	uint8_t pointer = 0;
	int held = 0;		// clears a stuck device still needs before it lets go
	bool stuck_pin = false;	// a transfer never completes
	int inits = 0, frees = 0, selects = 0, last_group = -1;
	std::string trace;	// S1 writes and S0 accesses, in order

	Peer *peer()
	{
		auto it = peers.find(target);
		return it != peers.end() ? it->second : nullptr;
	}
	void complete()
	{
		pin = stuck_pin;
	}
	void write(int reg, uint8_t v)
	{
		char b[16];
		snprintf(b, sizeof b, reg == PCF_S1 ? "C%02x " : "W%02x ", v);
		trace += b;
		if (reg == PCF_S0) {
			s0 = v;
			if (in_transfer && !receiving) {
				if (peer() != nullptr)
					peer()->put(v);
				else if (first_data)
					pointer = v;
				else
					devices[target][pointer++] = v;
				first_data = false;
				lrb = false;
				complete();
			}
			return;
		}
		switch (v) {
		case PCF_CTL_START: {
			in_transfer = true;
			busy = true;
			target = s0 >> 1;
			receiving = s0 & 1;
			first_data = true;
			lrb = devices.count(target) == 0 && peer() == nullptr;
			if (peer() != nullptr)
				peer()->start(receiving);
			complete();
			break;
		}
		case PCF_CTL_STOP:
			if (in_transfer && peer() != nullptr)
				peer()->stop();
			in_transfer = false;
			busy = held > 0;
			break;
		case PCF_CTL_FREE:
			frees++;
			if (held > 0 && --held == 0)
				busy = false;
			break;
		default:
			break;
		}
	}
	uint8_t read(int reg)
	{
		if (reg == PCF_S1)
			return uint8_t((pin ? PCF_STS_PIN : 0) | (lrb ? PCF_STS_LRB : 0) |
			    (busy ? 0 : PCF_STS_BB));
		trace += "R ";
		uint8_t v = s0;
		// Reading S0 while receiving starts the next byte.
		if (in_transfer && receiving && (peer() != nullptr || devices.count(target))) {
			s0 = peer() != nullptr ? peer()->get() : devices[target][pointer++];
			lrb = false;
			complete();
		}
		return v;
	}
};
inline Model *model;

inline void
hw_init()
{
	model->inits++;
}

inline uint8_t
hw_read(int reg)
{
	return model->read(reg);
}

inline void
hw_write(int reg, uint8_t v)
{
	model->write(reg, v);
}

inline void
hw_select(int group)
{
	model->selects++;
	model->last_group = group;
}

inline void
pcf_model_install(Model *m)
{
	model = m;
	iic_hw_init_vect = hw_init;
	iic_hw_read_vect = hw_read;
	iic_hw_write_vect = hw_write;
	iic_hw_group_select_vect = hw_select;
	iic_hw_delay_usec = 0;
	iic_busy_timeouts = iic_busy_loops = iic_bytes_read = iic_bytes_written = 0;
	iic_target_ack_timeouts = iic_target_timeouts = iic_xmit_failures = 0;
	current_group = 0;
}

inline void
pcf_model_remove()
{
	iic_hw_init_vect = nullptr;
	iic_hw_read_vect = nullptr;
	iic_hw_write_vect = nullptr;
	iic_hw_group_select_vect = nullptr;
	model = nullptr;
}

} // namespace kernel::test
