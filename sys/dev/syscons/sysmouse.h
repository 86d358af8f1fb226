// The "sysmouse" device: a terminal from which programs read the console
// mouse's events as a standard packet stream.
#pragma once

#include "dev/syscons/sc_mouse.h"

namespace kernel {

// Creates the node; called once by the console's attach.
void sm_attach_mouse();
// Gives an event to sysmouse; the event's status flags, 0 when it
// changed nothing.
int sysmouse_deliver(const mouse_info_t *info);

} // namespace kernel
