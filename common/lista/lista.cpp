/*
 * Stores items in a doubly linked list whose nodes are reached through iterators, each holding a
 * state and a current node. The exported functions check their arguments, work through the
 * unchecked helpers (Step to move, the Link functions and Unlink to change links) and check the
 * iterator again after a move or a change. These checks walk the list, so the cost of a call grows
 * with its length. The list is created before its iterators and must be emptied through one of
 * them before it is destroyed.
 */
#include "common/lista/lista.h"

#include <cstdio>
#include <cstdlib>

// The header only declares this type, so callers can carry node pointers in a GIter but cannot
// follow them.
struct GlNodo {
  GlNodo* prev;
  GlNodo* next;
  void* item;
};

namespace {

// The module's assertions stay on in every build: a corrupted list stops
// the program at once instead of being walked.
[[noreturn]] void Fail(const char* cond) {
  fprintf(stderr, "cadenas: Assertion `%s' failed.\n", cond);
  fflush(stderr);
  abort();
}

// The condition's spelling becomes the message, with NULL left unexpanded: renaming `iiter` in
// CheckIter would change a text the tests match. The do-while makes the macro one statement,
// usable under an if.
#define GL_CHECK(cond) \
  do {                 \
    if (!(cond)) Fail(#cond); \
  } while (0)

// The same with the condition's text as the module has always printed it.
#define GL_CHECK_TEXT(cond, text) \
  do {                            \
    if (!(cond)) Fail(text);      \
  } while (0)

// Both return their argument unchanged; they show only in the text of a failed check, such as
// "WellFormedList(C2Lst(*list))".
GlLista* C2Lst(GlLista* l) { return l; }
GIter* C2Itr(GIter* i) { return i; }

// Walking from the first node, every node's next points back to it and the
// node reached last is the list's last node.
bool WellFormedList(const GlLista* l) {
  if (l == nullptr) return false;
  if (l->primero == nullptr || l->ultimo == nullptr) return l->primero == nullptr && l->ultimo == nullptr;
  // With nothing before the first node and every next pointing back, the walk cannot run in a
  // ring: a link to an earlier node would need that node's prev to name two nodes. So the loop
  // ends at a null next; for nodes A, B, C, an `ultimo` of A is then refused.
  if (l->primero->prev != nullptr) return false;
  const GlNodo* n = l->primero;
  while (n->next != nullptr) {
    if (n->next->prev != n) return false;
    n = n->next;
  }
  return n == l->ultimo;
}

bool InList(const GlLista* l, const GlNodo* node) {
  for (const GlNodo* n = l->primero; n != nullptr; n = n->next) {
    if (n == node) return true;
  }
  return false;
}

bool WellFormedIter(const GIter* it) {
  if (it == nullptr || it->list == nullptr) return false;
  if (it->estado < 0 || it->estado > 3) return false;
  const bool empty = it->list->primero == nullptr;
  // State 3 fits an empty list only: an iterator holding it fails this check once another iterator
  // adds an item.
  if (it->estado == (GL_ANTES | GL_DESPUES) && !empty) return false;
  if (it->estado == GL_EN_NODO && (it->actual == nullptr || !InList(it->list, it->actual))) return false;
  if (it->anterior != nullptr && !InList(it->list, it->anterior)) return false;
  return true;
}

void CheckList(GlLista** list) {
  GL_CHECK_TEXT(list != NULL && *list != NULL, "list!=NULL && *list != NULL");
  GL_CHECK(WellFormedList(C2Lst(*list)));
}

void CheckIter(GIter** iter) {
  GL_CHECK(iter != NULL && *iter != NULL);
  GIter* iiter = *iter;
  GL_CHECK(WellFormedList(iiter->list));
  GL_CHECK(WellFormedIter(C2Itr(*iter)));
}

// GlIterStep without the checks.
void* Step(GIter* it, int how) {
  GlLista* l = it->list;
  if (l->primero == nullptr) return nullptr;
  it->anterior = it->estado == GL_EN_NODO ? it->actual : nullptr;
  switch (how) {
    case GL_NEXT:
      if (it->estado & GL_ANTES) {
        it->actual = l->primero;
        it->estado = GL_EN_NODO;
      } else if (it->estado == GL_EN_NODO) {
        it->actual = it->actual->next;
        if (it->actual == nullptr) it->estado = GL_DESPUES;
      }
      break;
    case GL_PREV:
      if (it->estado & GL_DESPUES) {
        it->actual = l->ultimo;
        it->estado = GL_EN_NODO;
      } else if (it->estado == GL_EN_NODO) {
        it->actual = it->actual->prev;
        if (it->actual == nullptr) it->estado = GL_ANTES;
      }
      break;
    case GL_FIRST:
      it->actual = l->primero;
      it->estado = GL_EN_NODO;
      break;
    case GL_LAST:
      it->actual = l->ultimo;
      it->estado = GL_EN_NODO;
      break;
    default:
      break;
  }
  return it->estado == GL_EN_NODO ? it->actual->item : nullptr;
}

void LinkFirst(GlLista* l, GlNodo* n) {
  n->prev = nullptr;
  n->next = l->primero;
  if (l->primero != nullptr) {
    l->primero->prev = n;
  } else {
    l->ultimo = n;
  }
  l->primero = n;
}

void LinkLast(GlLista* l, GlNodo* n) {
  n->next = nullptr;
  n->prev = l->ultimo;
  if (l->ultimo != nullptr) {
    l->ultimo->next = n;
  } else {
    l->primero = n;
  }
  l->ultimo = n;
}

void LinkAfter(GlLista* l, GlNodo* at, GlNodo* n) {
  n->prev = at;
  n->next = at->next;
  if (at->next != nullptr) {
    at->next->prev = n;
  } else {
    l->ultimo = n;
  }
  at->next = n;
}

void LinkBefore(GlLista* l, GlNodo* at, GlNodo* n) {
  n->next = at;
  n->prev = at->prev;
  if (at->prev != nullptr) {
    at->prev->next = n;
  } else {
    l->primero = n;
  }
  at->prev = n;
}

void Unlink(GlLista* l, GlNodo* n) {
  if (n->prev != nullptr) {
    n->prev->next = n->next;
  } else {
    l->primero = n->next;
  }
  if (n->next != nullptr) {
    n->next->prev = n->prev;
  } else {
    l->ultimo = n->prev;
  }
}

}  // namespace

GlLista* GlCreate(GlLista** list) {
  GL_CHECK(list != NULL);
  GlLista* l = static_cast<GlLista*>(malloc(sizeof(GlLista)));
  if (l != nullptr) {
    l->primero = nullptr;
    l->ultimo = nullptr;
  }
  *list = l;
  return l;
}

void GlDestroy(GlLista** list) {
  CheckList(list);
  GL_CHECK(GlIsEmpty(list));
  free(*list);
  *list = nullptr;
}

int GlIsEmpty(GlLista** list) {
  CheckList(list);
  return (*list)->primero == nullptr ? 1 : 0;
}

int GlIsEmpty(GIter** iter) {
  CheckIter(iter);
  return (*iter)->list->primero == nullptr ? 1 : 0;
}

GIter* GlIterCreate(GIter** iter, GlLista** list) {
  GL_CHECK(iter != NULL);
  CheckList(list);
  GIter* it = static_cast<GIter*>(malloc(sizeof(GIter)));
  if (it == nullptr) return nullptr;
  it->list = *list;
  it->actual = nullptr;
  it->anterior = nullptr;
  it->estado = (*list)->primero == nullptr ? (GL_ANTES | GL_DESPUES) : GL_ANTES;
  *iter = it;
  CheckIter(iter);
  return it;
}

void GlIterDestroy(GIter** iter) {
  // Only the pointers are checked, not the list, so an iterator that no longer fits its list can
  // still be released.
  GL_CHECK(iter != NULL && *iter != NULL);
  free(*iter);
  *iter = nullptr;
}

void* GlIterStep(GIter** iter, int how) {
  CheckIter(iter);
  void* item = Step(*iter, how);
  CheckIter(iter);
  return item;
}

void* GlIterRm(GIter** iter, int how) {
  CheckIter(iter);
  GIter* it = *iter;
  GlLista* l = it->list;
  if (l->primero == nullptr || it->estado != GL_EN_NODO) return nullptr;
  GlNodo* node = it->actual;
  // The step is taken while the node is still linked. On item 1 of 0, 1, 2, GL_NEXT leaves the
  // iterator on 2 and GL_PREV on 0.
  Step(it, how);
  Unlink(l, node);
  if (it->estado == GL_EN_NODO && it->actual == node) {
    // The step did not move: the iterator has no item left under it.
    it->actual = nullptr;
    it->estado = GL_ANTES;
  }
  if (l->primero == nullptr) {
    it->actual = nullptr;
    it->estado = GL_ANTES | GL_DESPUES;
  }
  // The step stored the removed node here; left in place it would fail the CheckIter below, which
  // looks for it in the list.
  it->anterior = nullptr;
  void* item = node->item;
  free(node);
  CheckIter(iter);
  return item;
}

int GlIterAdd(GIter** iter, void* item, int where) {
  CheckIter(iter);
  GIter* it = *iter;
  GlLista* l = it->list;
  // A null item could not be told from the null a step returns off the list, and GlIterClear would
  // stop at it.
  if (item == nullptr) return 1;
  enum { kFail, kHead, kTail, kAfter, kBefore } how = kFail;
  switch (where) {
    case GL_ADD_HEAD:
      how = kHead;
      break;
    case GL_ADD_TAIL:
      how = kTail;
      break;
    case GL_ADD_AFTER:
      // State 3 has both bits, so the order of the tests matters: GL_ANTES first here and
      // GL_DESPUES first under GL_ADD_BEFORE make both inserts succeed on an empty list.
      if (it->estado & GL_ANTES) {
        how = kHead;
      } else if (it->estado & GL_DESPUES) {
        how = kFail;
      } else {
        how = it->actual == l->ultimo ? kTail : kAfter;
      }
      break;
    case GL_ADD_BEFORE:
      if (it->estado & GL_DESPUES) {
        how = kTail;
      } else if (it->estado & GL_ANTES) {
        how = kFail;
      } else {
        how = it->actual == l->primero ? kHead : kBefore;
      }
      break;
    default:
      break;
  }
  if (how == kFail) return 1;
  GlNodo* n = static_cast<GlNodo*>(malloc(sizeof(GlNodo)));
  if (n == nullptr) return 1;
  n->item = item;
  const bool was_empty = l->primero == nullptr;
  switch (how) {
    case kHead:
      LinkFirst(l, n);
      break;
    case kTail:
      LinkLast(l, n);
      break;
    case kAfter:
      LinkAfter(l, it->actual, n);
      break;
    case kBefore:
      LinkBefore(l, it->actual, n);
      break;
    default:
      break;
  }
  // The first item ends state 3: 3 & ~2 is 1, before the new item. `was_empty` is read before the
  // linking because that sets `primero`.
  if (was_empty) it->estado &= ~GL_DESPUES;
  CheckIter(iter);
  return 0;
}

int GlIterGetPos(GIter** iter, GIter* pos) {
  CheckIter(iter);
  GL_CHECK(pos != NULL);
  *pos = **iter;
  return (*iter)->estado;
}

void GlIterSetPos(GIter** iter, GIter pos) {
  // The iterator must be valid before the copy and again after it. The saved current node and the
  // saved `anterior` must both still be in the list, and a state 3 saved over an empty list is
  // refused once there is an item.
  CheckIter(iter);
  **iter = pos;
  CheckIter(iter);
}

void GlIterClear(GIter** iter, void (*free_item)(void*)) {
  CheckIter(iter);
  GlIterStep(iter, GL_FIRST);
  void* item;
  // Each removal steps on to the next item, so the loop runs forwards and ends in state 3. The
  // node is already freed when `free_item` gets its item.
  while ((item = GlIterRm(iter, GL_NEXT)) != nullptr) {
    if (free_item != nullptr) free_item(item);
  }
  CheckIter(iter);
}

void* GlIterSearchFor(GIter** iter, int (*match)(void* item, void* key), void* key) {
  CheckIter(iter);
  GL_CHECK(match != NULL);
  // Step is called directly, so the list is checked once before and once after the search, not at
  // every item. `match` must leave the list alone, since the next step follows the current node's
  // link.
  for (void* item = Step(*iter, GL_FIRST); item != nullptr; item = Step(*iter, GL_NEXT)) {
    if (match(item, key)) {
      CheckIter(iter);
      return item;
    }
  }
  CheckIter(iter);
  return nullptr;
}

void* GlIterSearchLastFor(GIter** iter, int (*match)(void* item, void* key), void* key) {
  CheckIter(iter);
  GL_CHECK(match != NULL);
  for (void* item = Step(*iter, GL_LAST); item != nullptr; item = Step(*iter, GL_PREV)) {
    if (match(item, key)) {
      CheckIter(iter);
      return item;
    }
  }
  CheckIter(iter);
  return nullptr;
}
