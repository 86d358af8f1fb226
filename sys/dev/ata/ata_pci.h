#pragma once
// PCI IDE and SATA controllers: the "atapci" controller record, its chip
// table rows, and the helpers chip code shares.

#include "dev/ata/ata_all.h"

namespace kernel {

struct ata_chipent {
	uint32_t chipid;	// PCI device id << 16 | vendor id; 0 ends a table
	uint8_t chiprev;	// lowest revision the row applies to
	int cfg1;
	int cfg2;
	uint8_t max_dma;
	const char *text;
};

// The lock of controllers whose channels share one command path: the
// channel that holds it, and the one to start when it is let go.
struct ata_serial_rec {
	mtx lock;	// "ATA serialize lock"
	int locked_ch;	// -1: free
	int restart_ch;	// -1: none
};

struct ata_ctlr {
	device_t dev;
	int r_type1, r_rid1;
	resource *r_res1;	// the bus-master window, or a chip's first extra window
	int r_type2, r_rid2;
	resource *r_res2;
	resource *r_irq;
	void *handle;
	const ata_chipent *chip;
	int channels;
	int (*chipinit)(device_t dev);
	int (*allocate)(device_t channel);
	int (*locking)(device_t channel, int flags);
	void (*reset)(device_t channel);
	void (*dmainit)(device_t channel);
	void (*setmode)(device_t dev, int mode);
	struct {
		void (*function)(void *);
		void *argument;
	} interrupt[8];
	ata_serial_rec *serial;	// made on first use of ata_serialize
	// Channels from this unit on are the PCI function's own channels,
	// numbered from it (chips whose first channels are ports of their own).
	int pci_channel_base;
	// Base registers the channels of some chips share, mapped on first use.
	resource *r_bar[6];
	int r_bar_type[6];
	// A chip module's own record, freed with the controller.
	void *chip_state;
	void (*chip_state_free)(ata_ctlr *ctlr);
};

inline ata_ctlr *ata_ctlr_of(device_t dev)
{ return static_cast<ata_ctlr *>(device_get_softc(dev)); }

// Programming interface bits of an IDE controller.
enum : uint8_t { ATA_PROGIF_MASTERDEV = 0x80, ATA_PROGIF_PRIMARY_NATIVE = 0x01,
	ATA_PROGIF_SECONDARY_NATIVE = 0x04 };

int ata_legacy(device_t dev);
// Legacy-mode test on a programming-interface byte.
bool ata_legacy_progif(uint8_t progif);
int ata_pci_allocate(device_t dev);
// Maps the controller's base register at configuration offset rid as its
// second window (r_res2); ENXIO when it cannot be mapped.
int ata_map_window2(device_t dev, int type, int rid);
// The controller's base register at configuration offset rid, mapped once
// and shared by its channels; nullptr when it cannot be mapped.
resource *ata_ctlr_bar(device_t dev, int type, int rid);
// Clears the interrupt-disable bit of the PCI command register.
void ata_pci_intx_enable(device_t dev);
// Points a register of the channel map at offset of res.
inline void ata_set_reg(ata_chan *ch, int idx, resource *res, int offset)
{
	ch->r_io[idx].res = res;
	ch->r_io[idx].offset = offset;
}
void ata_pci_hw(device_t dev);
int ata_pci_status(device_t dev);
const ata_chipent *ata_match_chip(device_t dev, const ata_chipent *index);
const ata_chipent *ata_match_chip_id(uint32_t devid, uint8_t revid, const ata_chipent *index);
// Claims the controller as chip idx: describes it as "VENDOR TEXT MODE
// controller" (no vendor word when vendor is nullptr) and sets its chipinit.
void ata_set_chip(device_t dev, const ata_chipent *idx, const char *vendor,
    int (*chipinit)(device_t));
// ata_set_chip for the row of table the controller matches; ENXIO for none.
int ata_describe_chip(device_t dev, const ata_chipent *table, const char *vendor,
    int (*chipinit)(device_t));
// The same under the fixed description desc.
int ata_name_chip(device_t dev, const ata_chipent *table, const char *desc,
    int (*chipinit)(device_t));
// The chipinit of a controller with nothing to set up but its interrupt:
// ENXIO without one, else setmode becomes its mode setting.
int ata_chipinit_setmode(device_t dev, void (*setmode)(device_t dev, int mode));
// The first row matched by a sibling of the controller on its bus: with
// slot >= 0 only the device in that slot, with slot < 0 any in 0 .. -slot.
const ata_chipent *ata_find_chip(device_t dev, const ata_chipent *index, int slot);
// The sibling of the controller with device id devid, or nullptr.
device_t ata_find_sibling(device_t dev, uint32_t devid);

// A PCI function's configuration space as the chip code programs it: the
// kernel's is the controller's own function, the tests' a register model.
class ata_cfgspace {
public:
	virtual uint32_t read(int reg, int width) = 0;
	virtual void write(int reg, uint32_t value, int width) = 0;
protected:
	~ata_cfgspace() = default;
};

class ata_pci_cfgspace final : public ata_cfgspace {
public:
	explicit ata_pci_cfgspace(device_t dev) : dev_(dev) {}
	uint32_t read(int reg, int width) override;
	void write(int reg, uint32_t value, int width) override;
private:
	device_t dev_;
};
int ata_setup_interrupt(device_t dev);
void ata_generic_intr(void *data);
// The channel locking of serialised controllers: lock (1) takes the
// controller for the channel or registers it to be started; unlock (2)
// frees it and starts a registered channel (then -1). Returns the channel
// that holds it.
int ata_serialize(device_t dev, int flags);
int ata_generic_ident(device_t dev);
int ata_generic_chipinit(device_t dev);
void ata_generic_setmode(device_t dev, int mode);

// A device's number on its controller: 2 x channel + (slave ? 1 : 0).
int ata_devno(device_t dev);
// SET FEATURES with the transfer mode, told with bootverbose as
// "[FAILURE ]setting <mode> on <model> chip"; returns its error.
int ata_chip_setxfer(device_t dev, int mode, const char *model);

// The channel units the attachment gives a controller's channels: -1 means
// the first free unit from 2 up.
int ata_pci_channel_unit(uint8_t progif, int channel);

} // namespace kernel
