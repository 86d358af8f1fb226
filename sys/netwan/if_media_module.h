#pragma once
// A media driver's module: load runs its attach (whose error fails the
// load), unload is refused. One handler and one module record serve
// each name and attach.

#include "netpfe/if/if_pfe_ctx.h"
#include "sys/module.h"

namespace kernel {

template <const char *Name, int (*Attach)()>
int
media_modevent(module_t, int event, void *)
{
	return if_pfe_module_event(Name, event, Attach);
}

// The record DECLARE_MODULE takes, under the same name.
template <const char *Name, int (*Attach)()>
inline moduledata_t media_module = {Name, media_modevent<Name, Attach>, nullptr};

} // namespace kernel

// Declares the media module NAME (inside namespace kernel) whose load
// runs ATTACH; NAME_name is its name, for a handler of its own.
#define MEDIA_MODULE(name, attach)                                            \
	namespace {                                                           \
	constexpr char name##_name[] = #name;                                 \
	}                                                                     \
	DECLARE_MODULE(name, (media_module<name##_name, attach>), SI_SUB_PSEUDO, SI_ORDER_ANY)
