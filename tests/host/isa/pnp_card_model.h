#pragma once
// A model of Plug and Play ISA cards behind the configuration ports: the
// initiation key, isolation of several cards at once by their identifiers,
// card numbers, resource data and the registers of each logical device.

#include "isa/pnp.h"
#include "machine/cpufunc.h"

#include <map>
#include <vector>

namespace pnp_model {
using namespace kernel;

// One card of the model, in the states of the Plug and Play ISA protocol.
struct Card {
	uint32_t vendor, serial;
	std::vector<uint8_t> resources;
	bool never_ready = false;	// the status bit never comes up
	bool bad_checksum = false;
	uint8_t past_end = 0;		// what the card answers after its data

	enum { WAIT_FOR_KEY, SLEEP, ISOLATION, CONFIG } state = WAIT_FOR_KEY;
	int csn = 0, ldn = 0;
	size_t res_pos = 0;
	bool isolated = false;		// won the last isolation
	int key_pos = 0;
	std::map<int, std::map<int, int>> regs;	// ldn -> register -> value

	uint8_t id[9] = {};		// the identifier as isolation reads it
	bool id_made = false;

	int id_bit(int i)
	{
		if (!id_made) {
			for (int k = 0; k < 4; k++) {
				id[k] = uint8_t(vendor >> (8 * k));
				id[4 + k] = uint8_t(serial >> (8 * k));
			}
			uint8_t c = 0x6a;
			for (int j = 0; j < 64; j++) {
				int bit = (id[j / 8] >> (j % 8)) & 1;
				c = uint8_t((c >> 1) | (((c ^ (c >> 1) ^ bit) & 1) << 7));
			}
			id[8] = bad_checksum ? uint8_t(~c) : c;
			id_made = true;
		}
		return (id[i / 8] >> (i % 8)) & 1;
	}
};

struct Model {
	std::vector<Card> cards;
	int address = -1;
	int rd_port = -1;		// the read port value the cards were told
	int accept_from = 0;		// the first read port value a card answers on
	int bit = 0, half = 0;		// position in the isolation read
	uint8_t key[32];

	Model()
	{
		uint8_t v = 0x6a;
		for (int i = 0; i < 32; i++) {
			key[i] = v;
			v = uint8_t((v >> 1) | (((v ^ (v >> 1)) & 1) << 7));
		}
	}
	void write_address(uint8_t v)
	{
		for (Card &c : cards) {
			if (c.state != Card::WAIT_FOR_KEY)
				continue;
			c.key_pos = v == key[c.key_pos] ? c.key_pos + 1 : (v == key[0] ? 1 : 0);
			if (c.key_pos == 32) {
				c.key_pos = 0;
				c.state = Card::SLEEP;
			}
		}
		address = v;
		if (v == PNP_SERIAL_ISOLATION)
			bit = half = 0;
	}
	void write_data(uint8_t v)
	{
		for (Card &c : cards) {
			if (c.state == Card::WAIT_FOR_KEY)
				continue;
			switch (address) {
			case PNP_SET_RD_DATA:
				if (c.state == Card::ISOLATION)
					rd_port = v;
				break;
			case PNP_CONFIG_CONTROL:
				if (v & PNP_CONFIG_RESET_CSN)
					c.csn = 0;
				if (v & PNP_CONFIG_WAIT_FOR_KEY)
					c.state = Card::WAIT_FOR_KEY;
				break;
			case PNP_WAKE:
				c.isolated = false;
				c.state = v == 0 && c.csn == 0 ? Card::ISOLATION :
				    (v != 0 && v == c.csn ? Card::CONFIG : Card::SLEEP);
				c.res_pos = 0;
				break;
			case PNP_SET_CSN:
				if (c.state == Card::ISOLATION && c.isolated) {
					c.csn = v;
					c.state = Card::CONFIG;
				}
				break;
			default:
				if (c.state != Card::CONFIG)
					break;
				if (address == PNP_SET_LDN)
					c.ldn = v;
				else
					c.regs[c.ldn][address] = v;
			}
		}
	}
	// Cards whose bit is 0 drop out when another drives a 1.
	uint8_t isolation_read()
	{
		std::vector<Card *> in;
		for (Card &c : cards)
			if (c.state == Card::ISOLATION && rd_port >= accept_from)
				in.push_back(&c);
		bool one = false;
		for (Card *c : in)
			one = one || c->id_bit(bit) != 0;
		uint8_t v = one ? (half == 0 ? 0x55 : 0xaa) : 0xff;
		if (++half == 2) {
			half = 0;
			for (Card *c : in)
				if (one && c->id_bit(bit) == 0)
					c->state = Card::SLEEP;
			if (++bit == 72)
				for (Card *c : in)
					c->isolated = c->state == Card::ISOLATION;
		}
		return v;
	}
	uint8_t read(u_int port)
	{
		if (rd_port < 0 || port != ((u_int(rd_port) << 2) | 3))
			return 0xff;
		if (address == PNP_SERIAL_ISOLATION)
			return isolation_read();
		for (Card &c : cards) {
			if (c.state != Card::CONFIG)
				continue;
			if (address == PNP_STATUS)
				return c.never_ready ? 0 : 1;
			if (address == PNP_RESOURCE_DATA)
				return c.res_pos < c.resources.size() ? c.resources[c.res_pos++] :
				    c.past_end;
		}
		return 0xff;
	}
	Card *by_csn(int csn)
	{
		for (Card &c : cards)
			if (c.csn == csn)
				return &c;
		return nullptr;
	}
};

inline Model *model;

inline u_int
port_in(u_int port, int)
{
	return model->read(port);
}

inline void
port_out(u_int port, u_int data, int)
{
	if (port == PNP_ADDRESS)
		model->write_address(uint8_t(data));
	else if (port == PNP_WRITE_DATA)
		model->write_data(uint8_t(data));
}

inline const host_port_handler handler = {port_in, port_out};

// Puts m on the configuration ports (null takes it off).
inline void
attach(Model *m)
{
	model = m;
	kernel::host_set_port_handler(m != nullptr ? &handler : nullptr);
}

} // namespace pnp_model
