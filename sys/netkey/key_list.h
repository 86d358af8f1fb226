#pragma once
// The singly linked lists of the key engine's databases.

namespace kernel::keydb {

// Takes item off the list at head, linked through member next.
template <typename T>
void
key_unlink(T **head, T *item, T *T::*next)
{
	for (T **p = head; *p != nullptr; p = &((*p)->*next)) {
		if (*p == item) {
			*p = item->*next;
			item->*next = nullptr;
			return;
		}
	}
}

} // namespace kernel::keydb
