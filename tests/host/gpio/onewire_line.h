#pragma once
// A 1-wire line on one GPIO pin with a DS2502 on it, timed by the host's
// busy-wait clock. The master pulls the line low by making the pin an
// output at level 0 and lets go by making it an input; the chip reads a
// write slot 15 microseconds after its falling edge, holds the line low
// for 30 microseconds to send a 0, answers a reset of 480 microseconds
// with a presence pulse. Slots outside the timing the chip accepts are
// counted, as are samples taken too late in a read slot.

#include "../iicbus/ds2502_model.h"
#include "dev/gpio/gpio.h"

namespace kernel {
extern long host_delay_total_us;
}

namespace kernel::test {

struct OneWireLine {
	Ds2502Chip *chip;
	uint8_t pin;
	uint32_t dir = GPIO_OUTPUT, latch = 1;
	bool low = false, read_slot = false, stuck_low = false;
	long fall = 0, hold_until = -1, presence_from = -1, presence_to = -1;
	int tx_bit = 8, rx_bits = 0;
	uint8_t tx = 0, rx = 0;
	int bad_slots = 0, late_samples = 0, samples = 0;

	OneWireLine(Ds2502Chip *c, uint8_t p) : chip(c), pin(p) {}
	static long now() { return host_delay_total_us; }
	bool master_low() const { return dir == GPIO_OUTPUT && latch == 0; }
	void edge()
	{
		bool l = master_low();
		if (l == low)
			return;
		low = l;
		long t = now();
		if (l) {
			fall = t;
			read_slot = tx_bit < 8 || chip->sending();
			if (read_slot) {
				if (tx_bit == 8) {
					tx = chip->read();
					tx_bit = 0;
				}
				if (!((tx >> tx_bit++) & 1))
					hold_until = t + 30;
			}
			return;
		}
		long d = t - fall;
		if (d >= 480) {
			if (chip->reset()) {
				presence_from = t + 15;
				presence_to = t + 75;
			}
			rx_bits = 0;
			tx_bit = 8;
		} else if (read_slot) {
			if (d >= 15)
				bad_slots++;
		} else {
			if ((d >= 15 && d < 60) || d > 120)
				bad_slots++;
			rx = uint8_t(rx | (d < 15) << rx_bits);
			if (++rx_bits == 8) {
				chip->write(rx);
				rx = 0;
				rx_bits = 0;
			}
		}
	}
	uint32_t level()
	{
		samples++;
		long t = now();
		if (read_slot && t - fall > 15 && t - fall < 120)
			late_samples++;
		bool pulled = master_low() || stuck_low || t < hold_until ||
		    (t >= presence_from && t < presence_to);
		return pulled ? 0 : 1;
	}
};

inline OneWireLine *line;
inline const gpio_chip_ops *line_others;	// the chip's other pins, when any

inline int
line_select_io(uint8_t pin, uint32_t direction)
{
	if (pin != line->pin)
		return line_others != nullptr ? line_others->select_io(pin, direction) : 0;
	line->dir = direction;
	line->edge();
	return 0;
}

inline int
line_set_level(uint8_t pin, uint32_t level)
{
	if (pin != line->pin)
		return line_others != nullptr ? line_others->set_level(pin, level) : 0;
	line->latch = level;
	line->edge();
	return 0;
}

inline int
line_get_level(uint8_t pin, uint32_t *level)
{
	if (pin != line->pin)
		return line_others != nullptr ? line_others->get_level(pin, level) : 0;
	*level = line->level();
	return 0;
}

inline int
line_pass_usage(uint8_t pin, uint32_t v)
{
	return line_others != nullptr && pin != line->pin ? line_others->select_usage(pin, v) : 0;
}

inline int
line_pass_polarity(uint8_t pin, uint32_t v)
{
	return line_others != nullptr && pin != line->pin ? line_others->select_polarity(pin, v) : 0;
}

inline int
line_pass_set_led(uint8_t pin, uint32_t v)
{
	return line_others != nullptr ? line_others->set_led(pin, v) : 0;
}

inline int
line_pass_get_led(uint8_t pin, uint32_t *v)
{
	return line_others != nullptr ? line_others->get_led(pin, v) : 0;
}

inline int
line_pass_sci(uint8_t pin, uint32_t request, uint32_t *out)
{
	return line_others != nullptr ? line_others->sci_handle(pin, request, out) : 0;
}

// The line's chip operations: its own pin on the model, the rest passed on.
inline const gpio_chip_ops line_ops = {line_select_io, line_pass_usage, line_pass_polarity,
	line_set_level, line_pass_set_led, line_pass_get_led, line_get_level, line_pass_sci};

} // namespace kernel::test
