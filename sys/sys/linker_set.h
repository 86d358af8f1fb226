#pragma once
// Linker sets: named sections of pointers that the linker gathers from every
// object. The kernel's linker script keeps them and brackets each with
// __start_<set> and __stop_<set>; on the host machine GNU ld provides the same
// symbols for sections whose names are identifiers. The machine says where a
// set's bounds are read (machine/linker_set.h): on the host the kernel's code
// is a shared library, and the program that loads it may add to its sets.

#include "sys/cdefs.h"
#include "machine/linker_set.h"

#define __MAKE_SET(set, sym)                                                  \
	static void const *__set_##set##_sym_##sym                     \
	    __section("set_" #set) __used = &(sym)

#define TEXT_SET(set, sym) __MAKE_SET(set, sym)
#define DATA_SET(set, sym) __MAKE_SET(set, sym)

// Declares the bounds of a set in the current scope (global scope only).
#define SET_DECLARE(set, ptype)                                               \
	extern "C" ptype *__start_set_##set[] __attribute__((weak));          \
	extern "C" ptype *__stop_set_##set[] __attribute__((weak))

#define SET_BEGIN(set) MD_SET_BEGIN(set)
#define SET_LIMIT(set) MD_SET_LIMIT(set)
#define SET_COUNT(set) (size_t)(SET_LIMIT(set) - SET_BEGIN(set))
#define SET_FOREACH(pvar, set)                                                \
	for (pvar = SET_BEGIN(set); pvar < SET_LIMIT(set); pvar++)
