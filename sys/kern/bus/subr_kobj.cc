// Kernel objects: compiling class method caches and resolving methods.

#include "sys/kernel.h"
#include "sys/kobj.h"
#include "sys/mutex.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

// Binds objects to classes and finds their methods. kobj_init compiles a class on first use,
// giving it a table whose slots miss, and counts the object in refcount; kobj_lookup_method
// searches the class and its bases and fills the slot it is given. kobj_delete drops the count and
// frees the table with the last object. Once it is initialised, kobj_mtx guards a class's ops and
// refcount.
MALLOC_DEFINE(M_KOBJ, "kobj", "Kernel object structures");

// Starts at 1 because id 0 marks a method that has no id yet.
u_int kobj_next_id = 1;

// Classes may be compiled statically before the lock exists.
static mtx kobj_mtx;
static bool kobj_mutex_inited;

static void
kobj_init_mutex(void *)
{
	mtx_init(&kobj_mtx, "kobj", nullptr, MTX_DEF);
	kobj_mutex_inited = true;
}
SYSINIT(kobj, SI_SUB_LOCK, SI_ORDER_ANY, kobj_init_mutex, nullptr);

static void
kobj_lock()
{
	if (kobj_mutex_inited)
		mtx_lock(&kobj_mtx);
}

static void
kobj_unlock()
{
	if (kobj_mutex_inited)
		mtx_unlock(&kobj_mtx);
}
SYSCTL_UINT(_kern, OID_AUTO, kobj_methodcount, CTLFLAG_RD, &kobj_next_id, 0, "");

// Every fresh cache slot points here, so the first call of any method misses.
static kobj_method null_method = {nullptr, nullptr};

int
kobj_error_method()
{
	return ENXIO;
}

static void
kobj_register_method(kobjop_desc *desc)
{
	if (desc->id == 0)
		desc->id = kobj_next_id++;
}

static void
kobj_class_compile_common(kobj_class *cls, kobj_ops *ops)
{
	if (cls->ops != nullptr)
		return;
	for (kobj_method *m = cls->methods; m->desc != nullptr; m++)
		kobj_register_method(m->desc);
	for (int i = 0; i < KOBJ_CACHE_SIZE; i++)
		ops->cache[i] = &null_method;
	ops->owner_class = cls;
	cls->ops = ops;
}

void
kobj_class_compile(kobj_class *cls)
{
	auto *ops = static_cast<kobj_ops *>(malloc(sizeof(kobj_ops), M_KOBJ, M_NOWAIT));
	if (ops == nullptr)
		panic("kobj_compile_methods: out of memory");
	// Another thread may have compiled the class while we allocated.
	kobj_lock();
	if (cls->ops != nullptr) {
		kobj_unlock();
		free(ops, M_KOBJ);
		return;
	}
	kobj_class_compile_common(cls, ops);
	kobj_unlock();
}

void
kobj_class_compile_static(kobj_class *cls, kobj_ops *ops)
{
	kobj_lock();
	kobj_class_compile_common(cls, ops);
	cls->refcount++;	// a static table is never freed
	kobj_unlock();
}

static kobj_method *
kobj_lookup_method_class(kobj_class *cls, kobjop_desc *desc)
{
	for (kobj_method *m = cls->methods; m->desc != nullptr; m++)
		if (m->desc == desc)
			return m;
	return nullptr;
}

static kobj_method *
kobj_lookup_method_mi(kobj_class *cls, kobjop_desc *desc)
{
	// The class's own methods come first, then the bases depth first in list order, so a class
	// overrides what it inherits.
	kobj_method *ce = kobj_lookup_method_class(cls, desc);
	if (ce != nullptr)
		return ce;
	if (cls->base_classes != nullptr) {
		for (kobj_class **basep = cls->base_classes; *basep; basep++) {
			ce = kobj_lookup_method_mi(*basep, desc);
			if (ce != nullptr)
				return ce;
		}
	}
	return nullptr;
}

kobj_method *
kobj_lookup_method(kobj_class *cls, kobj_method **cep, kobjop_desc *desc)
{
	kobj_method *ce = kobj_lookup_method_mi(cls, desc);
	// No class implements it: use the default from the method's description.
	if (ce == nullptr)
		ce = desc->default_method;
	*cep = ce;
	return ce;
}

void
kobj_class_free(kobj_class *cls)
{
	kobj_ops *ops = nullptr;
	kobj_lock();
	// The count is tested again under the lock, so an object created since the caller looked keeps
	// the table.
	if (cls->refcount == 0) {
		ops = cls->ops;
		cls->ops = nullptr;
	}
	kobj_unlock();
	if (ops != nullptr)
		free(ops, M_KOBJ);
}

void
kobj_init(kobj_t obj, kobj_class *cls)
{
	kobj_lock();
	// kobj_class_compile takes the lock itself, so it is dropped here, and ops is tested again
	// because the table may be freed meanwhile.
	while (cls->ops == nullptr) {
		kobj_unlock();
		kobj_class_compile(cls);
		kobj_lock();
	}
	obj->ops = cls->ops;
	cls->refcount++;
	kobj_unlock();
}

kobj_t
kobj_create(kobj_class *cls, malloc_type *mtype, int mflags)
{
	auto *obj = static_cast<kobj_t>(malloc(cls->size, mtype, mflags | M_ZERO));
	if (obj == nullptr)
		return nullptr;
	kobj_init(obj, cls);
	return obj;
}

void
kobj_delete(kobj_t obj, malloc_type *mtype)
{
	// Read before ops is cleared below; the class is reached through it.
	kobj_class *cls = obj->ops->owner_class;
	kobj_lock();
	u_int refs = --cls->refcount;
	kobj_unlock();
	if (refs == 0)
		kobj_class_free(cls);
	obj->ops = nullptr;
	// A null mtype leaves the memory to the caller.
	if (mtype != nullptr)
		free(obj, mtype);
}

} // namespace kernel
