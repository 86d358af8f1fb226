#pragma once
// A system with no ATA controller behind the compact-flash slot: the
// board handlers' slot events find nothing to detach or attach.

#include "dev/gpio/gpio_cf.h"

namespace gpio_test {

struct NoAta {
	static kernel::device_t none() { return nullptr; }
	static bool no() { return false; }
	static bool nostate(kernel::device_t) { return false; }
	static uint32_t rd(kernel::device_t, int, int) { return 0; }
	static void wr(kernel::device_t, int, uint32_t, int) {}
	static int op(kernel::device_t) { return 0; }
	static void lk(kernel::device_t) {}
};
inline constexpr kernel::cf_ata_ops no_ata = {NoAta::none, NoAta::no, NoAta::none,
	NoAta::nostate, NoAta::rd, NoAta::wr, NoAta::op, NoAta::lk, NoAta::op, NoAta::lk,
	NoAta::lk};

} // namespace gpio_test
