// The four kinds of numbered table (classifier, rewrite, fragmentation map,
// drop profile) and the single fabric table. Each kind is a list sorted by
// ascending number, numbers unique; one set of list operations serves all
// four, told by a small traits record where its message keeps the fields.

#include "net/cos/cos_store.h"

#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mul_checked.h"
#include "sys/systm.h"

namespace kernel {

// Keeps the numbered tables in four global doubly linked lists and the fabric table in one static
// struct, all empty at start because globals begin zeroed. A create or update reads number and
// count from the message through the kind record, fills an entry array, and only then changes what
// lookups can see. Deletion unlinks and frees, but calls none of the cos_reports hooks and does
// nothing with the ifstate pointer. The macro turns the file-local templates into the public
// functions.
MALLOC_DEFINE(M_COS, "COS", "class-of-service configuration");

cos_class_table *cos_class_list;
cos_rewrt_table *cos_rewrt_list;
cos_fragmap_table *cos_fragmap_list;
cos_red_table *cos_red_list;
cos_fabric_table cos_fab_table;
const cos_report_hooks *cos_reports;
void (*cos_device_clear)(void *arg, ifd *d);

void
cos_msg::copy(uint32_t o, void *to, uint32_t n) const
{
	auto *d = static_cast<uint8_t *>(to);
	// The test comes first because len - o would wrap for an offset past the end. With len 50, o
	// 44 and n 12, 6 bytes are copied and the last 6 are zeroed.
	uint32_t have = o < len ? len - o : 0;
	if (have > n)
		have = n;
	if (have != 0)
		memcpy(d, bytes + o, have);
	if (have < n)
		memset(d + have, 0, n - have);
}

namespace {

// Where each kind's message keeps number, type and count (the type only
// for classifier and rewrite tables), and where its entries begin.
template <typename T> struct kind;
template <> struct kind<cos_class_table> {
	using entry = cos_class_entry;
	static constexpr bool typed = true;
	static uint32_t number(const cos_msg &m) { return m.u16(32); }
	static uint16_t type(const cos_msg &m) { return m.u16(34); }
	static uint32_t count(const cos_msg &m) { return m.u16(40); }
	static constexpr uint32_t entries = 44;
	static cos_class_table *&head() { return cos_class_list; }
	static constexpr const char *gone = "rts_cos_delete_class_table: class table not found\n";
};
template <> struct kind<cos_rewrt_table> {
	using entry = cos_rewrt_entry;
	static constexpr bool typed = true;
	static uint32_t number(const cos_msg &m) { return m.u16(32); }
	static uint16_t type(const cos_msg &m) { return m.u16(34); }
	static uint32_t count(const cos_msg &m) { return m.u16(42); }
	static constexpr uint32_t entries = 48;
	static cos_rewrt_table *&head() { return cos_rewrt_list; }
	static constexpr const char *gone = "rts_cos_delete_rewrt_table: rewrt table not found\n";
};
template <> struct kind<cos_fragmap_table> {
	using entry = cos_fragmap_entry;
	static constexpr bool typed = false;
	// Number and count are 32-bit words in this message but 16-bit in the table, so the accessors
	// return the full width and the callers check the range before narrowing.
	static uint32_t number(const cos_msg &m) { return m.u32(32); }
	static uint16_t type(const cos_msg &) { return 0; }
	static uint32_t count(const cos_msg &m) { return m.u32(36); }
	static constexpr uint32_t entries = 48;
	static cos_fragmap_table *&head() { return cos_fragmap_list; }
	static constexpr const char *gone =
	    "rts_cos_delete_fragmap_table: fragmap table not found\n";
};
template <> struct kind<cos_red_table> {
	using entry = cos_red_entry;
	static constexpr bool typed = false;
	static uint32_t number(const cos_msg &m) { return m.u16(28); }
	static uint16_t type(const cos_msg &) { return 0; }
	static uint32_t count(const cos_msg &m) { return m.u16(30); }
	static constexpr uint32_t entries = 40;
	static cos_red_table *&head() { return cos_red_list; }
	static constexpr const char *gone = "rts_cos_delete_red_table: red table not found\n";
};

// An entry array for count entries, filled from the message; none for 0.
template <typename E>
int
entries_from(const cos_msg &m, uint32_t at, uint32_t count, E **out)
{
	*out = nullptr;
	uint32_t bytes;
	// The limit is what the table's 16-bit count can hold. A count the message is too short to
	// back is still accepted: a classifier count of 3 in a 52-byte message gives two entries from
	// bytes 44 to 51 and a third of zeros.
	if (count > 0xffff || !mul_checked<uint32_t>(count, sizeof(E), &bytes))
		return EINVAL;
	if (bytes == 0)
		return 0;
	auto *e = static_cast<E *>(malloc(bytes, M_COS, M_WAITOK | M_ZERO));
	if (e == nullptr)
		return ENOMEM;
	m.copy(at, e, bytes);
	*out = e;
	return 0;
}

template <typename T>
T *
get(uint16_t number)
{
	// The ascending order lets the search stop at the first larger number.
	for (T *t = kind<T>::head(); t != nullptr && t->number <= number; t = t->next)
		if (t->number == number)
			return t;
	return nullptr;
}

template <typename T>
T *
getnext(uint16_t number)
{
	// The given number need not exist, so a walk can continue from a number whose table has since
	// been deleted.
	for (T *t = kind<T>::head(); t != nullptr; t = t->next)
		if (t->number > number)
			return t;
	return nullptr;
}

// Before the first larger number; at the end after the last.
template <typename T>
int
insert(T *n)
{
	// A reference to the list's global head, so assigning to it below changes the list itself.
	T *&head = kind<T>::head();
	T *prev = nullptr;
	// prev trails t so that the tail is known when the loop runs out. Inserting 7 into 2, 5, 9
	// stops at 9 and links 7 between 5 and 9; inserting 12 runs out with prev at 9.
	for (T *t = head; t != nullptr; prev = t, t = t->next) {
		if (t->number == n->number)
			return EEXIST;
		if (t->number > n->number) {
			n->next = t;
			n->prev = t->prev;
			if (t->prev != nullptr)
				t->prev->next = n;
			else
				head = n;
			t->prev = n;
			return 0;
		}
	}
	n->prev = prev;
	n->next = nullptr;
	if (prev != nullptr)
		prev->next = n;
	else
		head = n;
	return 0;
}

template <typename T>
int
create(const cos_msg &m, T **out)
{
	using K = kind<T>;
	uint32_t number = K::number(m), count = K::count(m);
	// Checked before the cast, since a fragmentation map number of 0x10005 would otherwise be
	// taken for table 5.
	if (number > 0xffff)
		return EINVAL;
	// This lookup also rules out EEXIST from the insert below, whose result is therefore ignored.
	if (get<T>(uint16_t(number)) != nullptr)
		return EEXIST;
	auto *t = static_cast<T *>(malloc(sizeof(T), M_COS, M_WAITOK | M_ZERO));
	if (t == nullptr)
		return ENOMEM;
	// The table is not on the list yet, so a failure here only has to free the table itself.
	if (int error = entries_from(m, K::entries, count, &t->entries)) {
		free(t, M_COS);
		return error;
	}
	t->number = uint16_t(number);
	// Must be decided at compile time, because the untyped tables have no type member to assign.
	if constexpr (K::typed)
		t->type = K::type(m);
	t->count = uint16_t(count);
	(void)insert(t);
	if (out != nullptr)
		*out = t;
	return 0;
}

template <typename T>
int
update(const cos_msg &m, T **out)
{
	using K = kind<T>;
	uint32_t number = K::number(m), count = K::count(m);
	T *t = number > 0xffff ? nullptr : get<T>(uint16_t(number));
	if (t == nullptr)
		return ENOENT;
	if (count > 0xffff)
		return EINVAL;
	// The array always holds at least count entries, but its true size is not recorded. Shrinking
	// from 8 to 3 keeps the 8-entry array; a later update to 5 exceeds the count of 3 and so gets
	// a new array.
	if (count > t->count) {
		typename K::entry *e;
		// The new array is obtained before the old one is freed, so a failure leaves the table as
		// it was.
		if (int error = entries_from(m, K::entries, count, &e))
			return error;
		if (t->entries != nullptr)
			free(t->entries, M_COS);
		t->entries = e;
	} else if (count != 0) {
		m.copy(K::entries, t->entries, count * uint32_t(sizeof(typename K::entry)));
	}
	if constexpr (K::typed)
		t->type = K::type(m);
	// The table keeps its address and list position through an update, but its entries pointer may
	// have changed. A count of 0 leaves the table on the list, unlike the fabric table.
	t->count = uint16_t(count);
	if (out != nullptr)
		*out = t;
	return 0;
}

// The number must exist: deleting an unknown table panics, so callers look it up first.
template <typename T>
void
remove(uint16_t number)
{
	T *t = get<T>(number);
	if (t == nullptr)
		panic("%s", kind<T>::gone);
	if (t->prev != nullptr)
		t->prev->next = t->next;
	else
		kind<T>::head() = t->next;
	if (t->next != nullptr)
		t->next->prev = t->prev;
	if (t->entries != nullptr)
		free(t->entries, M_COS);
	free(t, M_COS);
}

} // namespace

#define COS_TABLE_KIND(name, T)                                                     \
	int rts_cos_create_##name##_table(const cos_msg &m, T **out)                \
	{                                                                          \
		return create<T>(m, out);                                          \
	}                                                                          \
	int rts_cos_update_##name##_table(const cos_msg &m, T **out)                \
	{                                                                          \
		return update<T>(m, out);                                          \
	}                                                                          \
	T *rts_cos_get_##name##_table(uint16_t number) { return get<T>(number); }   \
	T *rts_cos_getnext_##name##_table(uint16_t number)                          \
	{                                                                          \
		return getnext<T>(number);                                         \
	}                                                                          \
	void rts_cos_delete_##name##_table(uint16_t number) { remove<T>(number); }

COS_TABLE_KIND(class, cos_class_table)
COS_TABLE_KIND(rewrt, cos_rewrt_table)
COS_TABLE_KIND(fragmap, cos_fragmap_table)
COS_TABLE_KIND(red, cos_red_table)
#undef COS_TABLE_KIND

// The fabric table: count at 28, entries at 32.
int
rts_cos_create_fabric_table(const cos_msg &m, cos_fabric_table **out)
{
	// The count alone tells whether the table exists, so creating one with a count of 0 succeeds
	// yet lookups still find none.
	if (cos_fab_table.count != 0)
		return EEXIST;
	uint16_t count = m.u16(28);
	cos_fabric_entry *e;
	if (int error = entries_from(m, 32, count, &e))
		return error;
	cos_fab_table.entries = e;
	cos_fab_table.count = count;
	if (out != nullptr)
		*out = &cos_fab_table;
	return 0;
}

int
rts_cos_update_fabric_table(const cos_msg &m, cos_fabric_table **out)
{
	if (cos_fab_table.count == 0)
		return ENOENT;
	uint16_t count = m.u16(28);
	if (count > cos_fab_table.count) {
		cos_fabric_entry *e;
		if (int error = entries_from(m, 32, count, &e))
			return error;
		// A nonzero count implies an array, so no null check is needed here. It is freed only once
		// its replacement is in hand.
		free(cos_fab_table.entries, M_COS);
		cos_fab_table.entries = e;
	} else if (count != 0) {
		m.copy(32, cos_fab_table.entries, count * uint32_t(sizeof(cos_fabric_entry)));
	} else {
		// A count of 0 is no table.
		free(cos_fab_table.entries, M_COS);
		// Cleared so that a later delete does not free the same array again.
		cos_fab_table.entries = nullptr;
	}
	cos_fab_table.count = count;
	if (out != nullptr)
		*out = &cos_fab_table;
	return 0;
}

cos_fabric_table *
rts_cos_get_fabric_table()
{
	return cos_fab_table.count != 0 ? &cos_fab_table : nullptr;
}

// Only the entries are freed, since the table is the static struct. Null panics, so the result of
// rts_cos_get_fabric_table must be checked before it is passed here.
void
rts_cos_delete_fabric_table(cos_fabric_table *t)
{
	if (t == nullptr)
		panic("rts_cos_delete_fabric_table: fabric table is NULL\n");
	t->count = 0;
	if (t->entries != nullptr)
		free(t->entries, M_COS);
	t->entries = nullptr;
}

} // namespace kernel
