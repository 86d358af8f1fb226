// Which 16-bit card functions the serial driver takes: serial-port
// functions, with a weak match so that a more specific driver wins.

#include "dev/pccard/card_if.h"
#include "dev/sio/sio_pccard.h"
#include "sys/errno.h"

namespace kernel {

int
sio_pccard_match(device_t dev)
{
	int function;
	int error = pccard_get_function(dev, &function);
	if (error != 0)
		return error;
	return function == PCCARD_FUNCTION_SERIAL ? -100 : ENXIO;
}

} // namespace kernel
