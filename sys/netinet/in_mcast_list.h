#pragma once
// The circular lists IGMP and MLD keep their group entries and interface
// multicast records on, named by their first element (null: empty).
// Insertions never fail.

namespace kernel {

template <class T, T *T::*Next, T *T::*Prev>
struct mcast_circ {
	static void insert_after(T *pos, T *e)
	{
		e->*Next = pos->*Next;
		e->*Prev = pos;
		(pos->*Next)->*Prev = e;
		pos->*Next = e;
	}
	static void push_back(T **head, T *e)
	{
		if (*head == nullptr) {
			e->*Next = e->*Prev = e;
			*head = e;
		} else {
			insert_after((*head)->*Prev, e);
		}
	}
	static void push_front(T **head, T *e)
	{
		push_back(head, e);
		*head = e;
	}
	static void unlink(T **head, T *e)
	{
		if (e->*Next == e) {
			*head = nullptr;
		} else {
			(e->*Prev)->*Next = e->*Next;
			(e->*Next)->*Prev = e->*Prev;
			if (*head == e)
				*head = e->*Next;
		}
		e->*Next = e->*Prev = nullptr;
	}
	// From the last element backwards past every later one; equal times
	// keep their order of arrival.
	template <class Key>
	static void insert_sorted(T **head, T *e, Key key)
	{
		if (*head == nullptr) {
			push_back(head, e);
			return;
		}
		T *p = (*head)->*Prev;
		for (;;) {
			if (key(p) <= key(e)) {
				insert_after(p, e);
				return;
			}
			if (p == *head)
				break;
			p = p->*Prev;
		}
		push_front(head, e);
	}
};

} // namespace kernel
