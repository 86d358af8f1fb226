// A model of the i8042 controller with a keyboard and a wheel mouse
// behind it, on the host machine's fake ports: the controller's command
// byte and port commands, the keyboard's acknowledgements, and a mouse
// that answers as the PS/2 mouse of the emulator does (acknowledgements,
// reset, status, identifier, and the sample-rate sequences that switch it
// into its IntelliMouse (3) or Explorer (4) mode). A test may instead
// have every reply of the mouse come from a byte source (garbage), or
// make the controller stay busy for ever.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "machine/cpufunc.h"

namespace fake_i8042 {

struct Model {
	// Output buffer: (byte, from the mouse).
	std::deque<std::pair<uint8_t, bool>> out;
	int command_byte = 0x45;	// translation, keyboard interrupt, aux off
	int pending = 0;		// a controller command waiting for its data byte
	bool busy_forever = false;
	std::vector<int> kbd_written;
	std::vector<int> controller_commands;
	// The keyboard: answers each byte with these (ack by default), or
	// with the bytes kbd_answer gives when that is set.
	std::deque<int> kbd_replies;
	std::function<std::vector<int>(int byte)> kbd_answer;
	// The mouse.
	bool mouse_present = true;
	int mouse_type = 0;		// 0 plain, 3 IntelliMouse, 4 Explorer
	bool explorer_sticks = false;	// a real Explorer stays in its mode
	int detect = 0;
	int rate = 100, resolution = 2, scaling = 1;
	bool enabled = false;
	int mouse_pending = 0;		// a mouse command waiting for its data byte
	std::vector<int> mouse_commands;
	// When set, every byte the mouse sends comes from here instead
	// (-1: none).
	std::function<int()> garbage;
	// When set, another pointing device: the bytes it answers each
	// command or data byte with.
	std::function<std::vector<int>(int byte)> mouse_answer;
	// When non-zero, a mouse that has been silent for this many status
	// reads sends a failure (0xfc): the driver's waits then end early.
	int give_up_after = 0;
	int idle_polls = 0;

	void put(int b, bool aux) { out.emplace_back(uint8_t(b), aux); }
	void mouse_put(int b)
	{
		if (garbage) {
			int g = garbage();
			if (g >= 0)
				put(g, true);
			return;
		}
		put(b, true);
	}

	// The emulator's detection of the wheel modes from three rates.
	void detect_rate(int val)
	{
		switch (detect) {
		case 0: detect = val == 200 ? 1 : 0; break;
		case 1: detect = val == 100 ? 2 : val == 200 ? 3 : 0; break;
		case 2:
			if (val == 80 && !(explorer_sticks && mouse_type == 4))
				mouse_type = 3;
			detect = 0;
			break;
		case 3:
			if (val == 80)
				mouse_type = 4;
			detect = 0;
			break;
		}
	}

	void mouse_byte(int b)
	{
		mouse_commands.push_back(b);
		if (mouse_answer) {
			for (int r : mouse_answer(b))
				put(r, true);
			return;
		}
		if (!mouse_present)
			return;
		if (mouse_pending != 0) {
			int cmd = mouse_pending;
			mouse_pending = 0;
			if (cmd == 0xf3) {
				rate = b;
				detect_rate(b);
			} else if (cmd == 0xe8) {
				resolution = b;
			}
			mouse_put(0xfa);
			return;
		}
		switch (b) {
		case 0xf3: case 0xe8:
			mouse_pending = b;
			mouse_put(0xfa);
			break;
		case 0xff:
			mouse_type = 0;
			detect = 0;
			enabled = false;
			mouse_put(0xfa);
			mouse_put(0xaa);
			mouse_put(0x00);
			break;
		case 0xf2:
			mouse_put(0xfa);
			mouse_put(mouse_type);
			break;
		case 0xe9:
			mouse_put(0xfa);
			mouse_put((enabled ? 0x20 : 0) | (scaling == 2 ? 0x10 : 0));
			mouse_put(resolution);
			mouse_put(rate);
			break;
		case 0xeb:
			mouse_put(0xfa);
			mouse_put(0x08);
			mouse_put(0);
			mouse_put(0);
			if (mouse_type != 0)
				mouse_put(0);
			break;
		case 0xe6: scaling = 1; mouse_put(0xfa); break;
		case 0xe7: scaling = 2; mouse_put(0xfa); break;
		case 0xf4: enabled = true; mouse_put(0xfa); break;
		case 0xf5: enabled = false; mouse_put(0xfa); break;
		default: mouse_put(0xfa); break;
		}
	}

	// A movement as the mouse reports it once enabled.
	void move(int dx, int dy, int dz, int buttons)
	{
		int b0 = 0x08 | (buttons & 7) | (dx < 0 ? 0x10 : 0) | (dy < 0 ? 0x20 : 0);
		put(b0, true);
		put(dx & 0xff, true);
		put(dy & 0xff, true);
		if (mouse_type == 3)
			put(dz & 0xff, true);
		else if (mouse_type == 4)
			put(dz & 0x0f, true);
	}

	u_int in(u_int port)
	{
		if (port == 0x64) {
			if (give_up_after != 0 && out.empty() && ++idle_polls >= give_up_after) {
				idle_polls = 0;
				put(0xfc, true);
			}
			int st = busy_forever ? 0x02 : 0;
			if (!out.empty())
				st |= 0x01 | (out.front().second ? 0x20 : 0);
			return u_int(st);
		}
		if (port == 0x60) {
			if (out.empty())
				return 0;
			int b = out.front().first;
			out.pop_front();
			return u_int(b);
		}
		return 0xff;
	}

	void out_port(u_int port, u_int data)
	{
		if (port == 0x64) {
			controller_commands.push_back(int(data));
			switch (data) {
			case 0x20: put(command_byte, false); break;
			case 0x60: case 0xd4: pending = int(data); break;
			case 0xa7: command_byte |= 0x20; break;
			case 0xa8: command_byte &= ~0x20; break;
			case 0xa9: put(mouse_present ? 0 : 2, false); break;
			case 0xaa: put(0x55, false); break;
			case 0xab: put(0, false); break;
			case 0xad: command_byte |= 0x10; break;
			case 0xae: command_byte &= ~0x10; break;
			default: break;
			}
			return;
		}
		if (port != 0x60)
			return;
		if (pending == 0x60) {
			pending = 0;
			command_byte = int(data);
			return;
		}
		if (pending == 0xd4) {
			pending = 0;
			mouse_byte(int(data));
			return;
		}
		kbd_written.push_back(int(data));
		if (kbd_answer) {
			for (int r : kbd_answer(int(data)))
				put(r, false);
		} else if (!kbd_replies.empty()) {
			int r = kbd_replies.front();
			kbd_replies.pop_front();
			if (r >= 0)
				put(r, false);
		} else {
			put(0xfa, false);
		}
	}
};

inline Model *current;

inline u_int
port_in(u_int port, int)
{
	return current->in(port);
}

inline void
port_out(u_int port, u_int data, int)
{
	current->out_port(port, data);
}

inline const kernel::host_port_handler handler = {port_in, port_out};

// Installs the model for a test's life.
struct Installed {
	explicit Installed(Model *m)
	{
		current = m;
		kernel::host_set_port_handler(&handler);
	}
	~Installed()
	{
		kernel::host_set_port_handler(nullptr);
		current = nullptr;
	}
};

} // namespace fake_i8042
