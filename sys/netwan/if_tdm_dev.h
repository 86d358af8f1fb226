#pragma once
// The time-division interface devices (T1/E1, T3/E3): one core makes,
// configures and deletes them; a module gives its port types, speeds,
// channel indexes and update order. Every device keeps its options,
// state and statistics in the block of its medium in its media record,
// so the engines' messages and the statistics go through the
// media-level code as a controller's do.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct ifd_creator;
struct if_pfe_context;
struct if_pfe_driver;
struct if_pfe_msg_entry;
struct if_pointchange;
struct pfe_peer;

struct tdm_dev_port {
	uint16_t type;
	const char *name;	// in the "Added" log
	uint8_t kind;		// the module's variant
};

struct tdm_dev_kind {
	const char *module;	// "if_pfe_ds1": logs
	const tdm_dev_port *ports;
	size_t nports;
	uint16_t block_type;	// a port type whose media block every device holds
	uint32_t mtu;		// when the request has none
	uint64_t (*speed)(const tdm_dev_port &p);	// 0: the request's
	// The channel index of a device without parent, and its address
	// record (the context's pc_addr).
	uint32_t (*channel)(const ifd *d, uint32_t port);
	void (*address)(ifd *d, if_pfe_context *c, uint32_t chan);
	const uint16_t *dlci_ports;	// port types with a DLCI channel map
	size_t ndlci;
	const if_pfe_driver *driver;
	int (*devinfo)(ifd *d, void *buf);
	int (*ifdupdate)(ifd *d, pfe_peer *peer, int op);
	int (*ifdpointchange)(ifd *d, const if_pointchange *rq);
	// More blocks a port type's device holds (null: none): 0 or ENOMEM.
	int (*blocks)(ifd *d, if_pfe_context *c);
	// The module's own device method (null: the core's), and its setup
	// of a port type's driver, statistics and information methods once
	// the core has set its own (null: none).
	int (*ifdconfig)(ifd *d, int op, const void *rq);
	void (*variant)(ifd *d, if_pfe_context *c, bool below_parent);
	// The module's choice of a DLCI channel map (null: dlci_ports).
	int (*dlci_map)(ifd *d);
};

// A device of the kind from an add request: EINVAL for a request
// without media record, a bad slot or a port type the kind does not
// serve (logged); ENOMEM; the link below its parent's or the
// configuration's error. Nothing is left behind on failure.
[[nodiscard]] int tdm_dev_add(const tdm_dev_kind &k, int namelen, const char *name,
    const void *rq, ifd **out);
// The creator function of the kind's devices: tdm_dev_add.
template <const tdm_dev_kind &K>
int
tdm_dev_creator(ifd *, int, int namelen, const char *name, const void *rq, ifd **out)
{
	return tdm_dev_add(K, namelen, name, rq, out);
}
// The port entry a device was made for (null for another device).
const tdm_dev_port *tdm_dev_port_of(const ifd *d);
// The options of a device of the core (null for another device): its
// media block's option bytes.
uint8_t *tdm_dev_parms(ifd *d);
// The tail of every update: with its configuration the class-of-service
// setup, then its DLCI channels (all of them for a new peer) and the
// one-shot options queued on its record. The first error.
[[nodiscard]] int tdm_dev_update_tail(ifd *d, pfe_peer *peer, int op);
// Methods of media modules' devices (their devices and units take
// if_pfe_generic_ifdconfig and if_pfe_generic_iflconfig): the delete of
// a device whose media record goes with it (EBUSY while it has units;
// the record stays on an error); the point change of the one port type
// whose first channel speaks for its SONET parent's APS (EINVAL, logged,
// for another type or channel).
[[nodiscard]] int tdm_dev_delete(ifd *d);
// The core's device method: the generic one with the delete above.
[[nodiscard]] int tdm_dev_ifdconfig(ifd *d, int op, const void *rq);
[[nodiscard]] int tdm_dev_pointchange(ifd *d, const if_pointchange *rq, uint16_t type);
// The device information of the core's devices: TLV 4 (the options
// block of the context), then the medium's record TLV, then the
// replication item; the length with a null buffer, else 1.
int tdm_dev_devinfo(ifd *d, void *buf, uint16_t type, const void *rec, uint32_t len);
// The same without the replication item: the length with a null buffer,
// else 0, or EINVAL without context or record.
int tdm_record_devinfo(ifd *d, void *buf, uint16_t type, const void *rec, uint32_t len);
// A statistics method's kinds: 0 and 2 always, 1 (the kernel's own
// counters) and 3 (the base counters; else the generic traffic
// statistics) when the device answers them; past 3 none (-1). A unit's
// go to the generic unit statistics, the device's to ifdstat.
struct if_stats_desc;
struct tdm_stat_kinds {
	bool kernel, base;
};
[[nodiscard]] int tdm_dev_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc,
    const tdm_stat_kinds &k, int (*ifdstat)(ifd *, int, int, if_stats_desc *));
// A device's statistics from its blocks: -1 without context, buffer or
// its medium's block (has_block false), else the controllers' round.
[[nodiscard]] int tdm_dev_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc, bool has_block);
// The engines' FPC slot as a bit, the channel index and the mode byte.
void tdm_dev_address(if_pfe_context *c, const ifd *d, uint32_t chan, uint8_t mode);

} // namespace kernel
