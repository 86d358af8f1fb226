#pragma once
// The modem device "umd0" over a transport that keeps what the kernel
// writes to the modem, with its timers held back (the tests run them by
// hand). The modem's host tests and fuzz targets share it.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "net/if_var.h"
#include "netwan/modem/modem.h"
#include "sys/callout.h"

namespace modemworld {

using namespace kernel;

inline std::string written;	// every byte written to the modem, oldest first
inline uint32_t write_limit = 0xffff;	// bytes the transport takes per write
inline int write_error;

inline int
fake_write(ifd *, const uint8_t *bytes, uint16_t count, uint16_t *accepted)
{
	if (write_error != 0)
		return write_error;
	const uint16_t n = count < write_limit ? count : uint16_t(write_limit);
	written.append(reinterpret_cast<const char *>(bytes), n);
	*accepted = n;
	return 0;
}

inline int closes;
inline int
fake_close(ifd *)
{
	closes++;
	return 0;
}

inline const modem_methods fake_methods = {fake_write, fake_close};

// The modem module on a kernel already booted.
inline void
attach()
{
	modem_attach();
	modem_timer_arm = [](callout *, int, void (*)(void *), void *) {};
	modem_timer_stop = [](callout *) {};
}

inline bool booted;	// a world that boots the kernel itself sets it

inline void
boot()
{
	if (booted)
		return;
	booted = true;
	host_kernel_init();
	ifinit(nullptr);
	host_mbuf_boot();
	attach();
}

inline ifd *
umd0()
{
	return ifd_find("umd0", 4);
}

// "umd0" made afresh (an earlier one deleted and freed).
inline ifd *
make()
{
	boot();
	if (ifd *old = umd0()) {
		modem_ifd_delete(old);
		(void)old->ifd_m.ifdconfig(old, 3, nullptr);
	}
	written.clear();
	write_limit = 0xffff;
	write_error = 0;
	if (modem_ifd_add(MODEM_PORTTYPE, 0, nullptr, &fake_methods) != 0)
		return nullptr;
	return umd0();
}

// "umd0" made afresh and enabled; the target stops when it cannot be made.
inline ifd *
make_enabled()
{
	ifd *dev = make();
	if (dev == nullptr)
		abort();
	dev->ifd_ifflags &= ~MODEM_IFF_DISABLED;
	return dev;
}

} // namespace modemworld
