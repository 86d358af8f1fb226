#pragma once
// The PIC update layer's module: its load registers the PIC class's
// update vector; an unload is refused (EINVAL), other events get
// EOPNOTSUPP.

namespace kernel {

struct module;
int peer_pic_modevent(module *mod, int event, void *arg);

} // namespace kernel
