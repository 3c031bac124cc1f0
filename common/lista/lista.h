// Generic list (liblista): a doubly linked list of untyped item pointers,
// reached only through iterators.
//
// Every operation checks that the list's links are consistent and the
// iterator valid, on entry and before it returns; a null pointer where one is
// required, a list that is not well formed or an invalid iterator stops the
// program with an assertion naming the module "cadenas" and the condition.
// The list owns its nodes, never the items. Items are non-null.
#pragma once

struct GlNodo;

// List header: first and last node, both null for an empty list.
struct GlLista {
  GlNodo* primero;
  GlNodo* ultimo;
};

// Iterator states (bits): 0 on the current node, 1 before the first item,
// 2 after the last item, 3 over an empty list (before and after).
constexpr int GL_EN_NODO = 0;
constexpr int GL_ANTES = 1;
constexpr int GL_DESPUES = 2;

// Iterator: copied whole by GlIterGetPos and restored by GlIterSetPos.
struct GIter {
  GlLista* list;     // the list it walks
  GlNodo* actual;    // current node (state 0)
  GlNodo* anterior;  // node left by the last step (used by GlIterRm)
  int estado;        // GL_ bits above
};

// Step directions of GlIterStep and GlIterRm.
constexpr int GL_PREV = 0;
constexpr int GL_NEXT = 1;
constexpr int GL_FIRST = 2;
constexpr int GL_LAST = 3;

// Insert positions of GlIterAdd.
constexpr int GL_ADD_BEFORE = -1;  // before the current item
constexpr int GL_ADD_AFTER = 0;    // after the current item
constexpr int GL_ADD_HEAD = 1;     // new first item
constexpr int GL_ADD_TAIL = 2;     // new last item

// A new empty list in *list (also returned); null when out of memory.
GlLista* GlCreate(GlLista** list);

// Frees an empty list and sets *list to null (a list that still holds items
// stops with the assertion "GlIsEmpty(list)").
void GlDestroy(GlLista** list);

// 1 when the list has no item, else 0.
int GlIsEmpty(GlLista** list);
// The same for the list an iterator walks.
int GlIsEmpty(GIter** iter);

// A new iterator before the first item (state 3 over an empty list), stored
// in *iter and returned; null when out of memory (*iter untouched).
GIter* GlIterCreate(GIter** iter, GlLista** list);

// Frees the iterator and sets *iter to null; the list is untouched.
void GlIterDestroy(GIter** iter);

// Moves (GL_PREV, GL_NEXT, GL_FIRST, GL_LAST; any other value stays) and
// returns the item now under the iterator, or null when it is off the list
// or the list is empty. Next from before the first goes to the first item;
// after the last stays; from the last item goes after the last. Previous
// mirrors it.
void* GlIterStep(GIter** iter, int how);

// Removes the item under the iterator and returns it (null when the list is
// empty or the iterator is off the list): steps with `how` first, then
// unlinks the node it left. When the step did not move, the iterator goes
// before the first item; when the list is now empty, to state 3.
void* GlIterRm(GIter** iter, int how);

// Inserts `item` (GL_ADD_ values); 0 on success, 1 on failure (after the
// last with GL_ADD_AFTER, before the first with GL_ADD_BEFORE, any other
// `where`, no memory). The iterator does not move; adding to an empty list
// leaves it before the new item.
int GlIterAdd(GIter** iter, void* item, int where);

// Copies the iterator into *pos and returns its state.
int GlIterGetPos(GIter** iter, GIter* pos);

// Restores a copy saved by GlIterGetPos (it must still fit the list).
void GlIterSetPos(GIter** iter, GIter pos);

// Removes every item from the first on, handing each to `free_item` when
// one is given.
void GlIterClear(GIter** iter, void (*free_item)(void*));

// From the first item forwards: the first item for which match(item, key) is
// non-zero, the iterator left on it; null when none (iterator after the
// last item).
void* GlIterSearchFor(GIter** iter, int (*match)(void* item, void* key), void* key);

// The same from the last item backwards (iterator before the first when
// none matches).
void* GlIterSearchLastFor(GIter** iter, int (*match)(void* item, void* key), void* key);
