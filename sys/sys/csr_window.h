#pragma once
// A device's register window as its driver reaches it: memory-mapped or
// in I/O port space on the machine, or, in host tests, a model of the
// device that answers each access. Accesses are 1, 2 or 4 bytes wide.

#include <cstdint>

#include "machine/cpufunc.h"

namespace kernel {

struct csr_window_model {
	uint32_t (*read)(csr_window_model *m, uint32_t off, int width);
	void (*write)(csr_window_model *m, uint32_t off, uint32_t value, int width);
};

// The window at handle (an address, or the first port when ports), or
// the model when there is one.
inline uint32_t
csr_window_read(csr_window_model *model, uintptr_t handle, bool ports, uint32_t off, int width)
{
	if (model != nullptr)
		return model->read(model, off, width);
	const uintptr_t p = handle + off;
	if (ports)
		return width == 1 ? inb(u_int(p)) : width == 2 ? inw(u_int(p)) : inl(u_int(p));
	if (width == 1)
		return *reinterpret_cast<volatile uint8_t *>(p);
	if (width == 2)
		return *reinterpret_cast<volatile uint16_t *>(p);
	return *reinterpret_cast<volatile uint32_t *>(p);
}

inline void
csr_window_write(csr_window_model *model, uintptr_t handle, bool ports, uint32_t off, uint32_t v,
    int width)
{
	if (model != nullptr)
		return model->write(model, off, v, width);
	const uintptr_t p = handle + off;
	if (ports) {
		if (width == 1)
			outb(u_int(p), uint8_t(v));
		else if (width == 2)
			outw(u_int(p), uint16_t(v));
		else
			outl(u_int(p), v);
	} else if (width == 1) {
		*reinterpret_cast<volatile uint8_t *>(p) = uint8_t(v);
	} else if (width == 2) {
		*reinterpret_cast<volatile uint16_t *>(p) = uint16_t(v);
	} else {
		*reinterpret_cast<volatile uint32_t *>(p) = v;
	}
}

} // namespace kernel
