// The channel methods and their defaults: a channel driver of a controller
// overrides locking, mode setting and reset; a device driver answers the
// re-initialisation after a channel reset.

#include "dev/ata/ata_all.h"
#include "sys/device_if.h"
#include "sys/errno.h"

namespace kernel {

namespace {

int
default_locking(device_t channel, int)
{
	return ata_chan_of(channel)->unit;
}

void
default_setmode(device_t, device_t child)
{
	ata_dev *atadev = ata_dev_of(child);
	atadev->mode = ata_limit_mode(child, atadev->mode, ata_pmode(&atadev->param));
}

void
default_reset(device_t channel)
{
	ata_generic_reset(channel);
}

int
default_reinit(device_t)
{
	return ENXIO;
}

} // namespace

#define ATA_IF_METHOD(NAME, DEFAULT)                                          \
	static kobj_method NAME##_default = {&NAME##_desc,                    \
	    reinterpret_cast<kobjop_t>(reinterpret_cast<void (*)()>(DEFAULT))}; \
	kobjop_desc NAME##_desc = {0, &NAME##_default}

ATA_IF_METHOD(ata_locking, default_locking);
ATA_IF_METHOD(ata_setmode, default_setmode);
ATA_IF_METHOD(ata_reset, default_reset);
ATA_IF_METHOD(ata_reinit, default_reinit);

int
ATA_LOCKING(device_t channel, int flags)
{
	return device_call<ata_locking_t>(channel, &ata_locking_desc, flags);
}

void
ATA_SETMODE(device_t channel, device_t child)
{
	device_call<ata_setmode_t>(channel, &ata_setmode_desc, child);
}

void
ATA_RESET(device_t channel)
{
	device_call<ata_reset_t>(channel, &ata_reset_desc);
}

int
ATA_REINIT(device_t child)
{
	return device_call<ata_reinit_t>(child, &ata_reinit_desc);
}

} // namespace kernel
