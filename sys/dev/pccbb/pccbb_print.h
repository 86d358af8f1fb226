#pragma once
// The bridge's messages: they name the bridge when it has a device (a
// bare socket state in host tests has none); debug output only when
// hw.cbb.debug is set.

#include "sys/bus.h"
#include "sys/systm.h"

#define SOCK_PRINTF(sc, ...)                                                  \
	do {                                                                  \
		if ((sc)->dev != nullptr)                                     \
			::kernel::device_printf((sc)->dev, __VA_ARGS__);      \
		else                                                          \
			::kernel::printf(__VA_ARGS__);                        \
	} while (0)
#define DEVPRINTF(sc, ...)                                                    \
	do {                                                                  \
		if (::kernel::cbb_debug)                                      \
			SOCK_PRINTF(sc, __VA_ARGS__);                         \
	} while (0)
