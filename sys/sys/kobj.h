#pragma once
// Kernel objects: classes with method tables bound at run time. An object's
// first word points at its class's compiled method cache; a call finds the
// function through the cache, or resolves and caches it on a miss.
//
// kobj_mtx guards the descriptor id counter and every class's refcount and
// ops. Cache slots are read and written without a lock: a slot always
// points at a valid entry, so a race costs at most one more lookup.

#include "sys/malloc.h"
#include "sys/types.h"

namespace kernel {

using kobjop_t = int (*)();

struct kobj_method;

struct kobjop_desc {
	u_int id;			// 0 until first registered
	kobj_method *default_method;		// used when no class implements it
};

struct kobj_method {
	kobjop_desc *desc;
	kobjop_t func;
};

constexpr int KOBJ_CACHE_SIZE = 256;

struct kobj_class;

struct kobj_ops {
	kobj_method *cache[KOBJ_CACHE_SIZE];
	kobj_class *owner_class;
};

struct kobj_class {
	const char *name;
	kobj_method *methods;		// ended by a null descriptor
	size_t size;			// bytes of an instance
	kobj_class **base_classes;	// null-terminated, or null
	u_int refcount;		// live objects, static compilations, devclasses
	kobj_ops *ops;			// null while not compiled
};
static_assert(offsetof(kobj_class, name) == 0);
static_assert(offsetof(kobj_class, methods) == 4);
static_assert(offsetof(kobj_class, size) == 8);
static_assert(sizeof(kobj_class) == 24);

// The header every object starts with.
struct kobj {
	kobj_ops *ops;
};
using kobj_t = kobj *;

extern u_int kobj_next_id;

void kobj_class_compile(kobj_class *cls);
void kobj_class_compile_static(kobj_class *cls, kobj_ops *ops);
void kobj_class_free(kobj_class *cls);
kobj_method *kobj_lookup_method(kobj_class *cls, kobj_method **cep, kobjop_desc *desc);
kobj_t kobj_create(kobj_class *cls, malloc_type *mtype, int mflags);
void kobj_init(kobj_t obj, kobj_class *cls);
void kobj_delete(kobj_t obj, malloc_type *mtype);
int kobj_error_method();

// The inline half of a method call: the cached entry for desc, resolved on
// a miss.
static inline kobj_method *
kobj_method_for(kobj_ops *ops, kobjop_desc *desc)
{
	kobj_method **cep = &ops->cache[desc->id & (KOBJ_CACHE_SIZE - 1)];
	kobj_method *ce = *cep;
	if (ce->desc != desc)
		ce = kobj_lookup_method(ops->owner_class, cep, desc);
	return ce;
}

// Calls method desc, of type Fn, on obj with the remaining arguments.
template <typename Fn, typename... Args>
static inline auto
kobj_call(kobj_t obj, kobjop_desc *desc, Args... args)
{
	auto *fn = reinterpret_cast<Fn *>(kobj_method_for(obj->ops, desc)->func);
	return fn(obj, args...);
}

} // namespace kernel

// A method entry of a class's table.
// Through void (*)(), the one function type any other converts to silently.
#define KOBJMETHOD(NAME, FUNC) \
	{ &NAME##_desc, reinterpret_cast<::kernel::kobjop_t>(reinterpret_cast<void (*)()>(FUNC)) }
#define KOBJMETHOD_END { nullptr, nullptr }
