#pragma once
// A redundant lsq device and its two children: which lsq device is the
// primary, which is active and how healthy each PIC is; the events that
// move the active one (joins, leaves, PIC health, the switch command) and
// what a change tells the engines. On its bundles, a child bundle unit on
// each lsq device stands for the redundant bundle and learns its links.

#include "sys/time.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;

struct ls_rlsq_dev {
	ifd *rd_ifd;			// the redundant device
	ifd *rd_child[2];		// primary, secondary (null: absent)
	uint8_t rd_active[2];
	uint8_t rd_state;		// RLSQ_* (ls_rlsq.h)
	timeval rd_changed;		// the last change of state
	uint8_t rd_config[20];		// the daemon's redundancy settings, kept as given
	ls_rlsq_dev *rd_next;
};

// The record of a redundant device made (state 1, the time now): 0,
// EEXIST or ENOMEM. Gone again with its device.
[[nodiscard]] int ls_rlsq_attach(ifd *r);
void ls_rlsq_detach(ifd *r);
ls_rlsq_dev *ls_rlsq_of(const ifd *r);
// The child lsq device that carries the redundant device's bundles now
// (the first present child marked active), or null.
ifd *ls_rlsq_active_child(const ifd *r);
// The redundant device a child lsq device stands in, or null.
ifd *ls_rlsq_parent_of(const ifd *child);

// A child lsq device joins as primary or secondary: 0, ENOENT (no such
// redundant device), EINVAL (not an lsq device) or EEXIST (the role
// taken, or the child already in one). Raises the join event.
[[nodiscard]] int ls_rlsq_child_join(ifd *r, ifd *child, bool primary);
// A child leaves (the leave event first): 0 or ENOENT.
int ls_rlsq_child_leave(ifd *child);
// An lsq PIC's health as its engine reports it (RLSQ_HEALTH_UP or
// _DOWN), kept on the PIC; a redundant device's child raises the health
// event. Nothing for other devices.
void if_pfe_ls_health_status(ifd *d, uint32_t status);
// The health of the device's PIC; down when never reported.
uint32_t ls_pic_health(const ifd *d);

// One event on a child (ls_rlsq.h's events); a change of state is logged,
// timed, sent to every engine of the redundant device's FPC slot (the
// redundancy request) and reported on the device. Always 0.
int if_pfe_rlsq_process_event(ifd *child, int event);
// A child device's active flag taken from its redundant device's state:
// the primary's in state 2, the secondary's in 4, clear otherwise. 0, or
// ENOENT for a device that is no child.
int if_pfe_rlsq_activate_ml_ifd(ifd *child);
// The operator's switch (requested state, command): the switch event for
// the active child when it applies.
int if_pfe_rlsq_switch(ifd *r, uint8_t state, uint8_t command);

// A child bundle unit stands for the redundant bundle parent from now
// on: it learns the parent's links and, when the parent is up, its up,
// through the ordinary requests. 0, ENOENT without records, EEXIST for a
// taken slot.
[[nodiscard]] int ls_rlsq_bundle_join(ifl *parent, ifl *child, bool primary);
// The child bundle leaves: the parent's links are deleted for it.
void ls_rlsq_bundle_leave(ifl *child);

} // namespace kernel
