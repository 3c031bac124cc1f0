/*
 * Exercises the list through its public calls: fixed cases for steps, insertions, removals,
 * searches and clearing, a long random run against a vector, and the assertions that stop the
 * program. The items are addresses in a static array, so a returned pointer can be turned back
 * into an index. Each test starts with an empty list and one iterator in state 3, and the fixture
 * clears what the test leaves behind.
 */
#include "common/lista/lista.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

int g_items[16];
void* It(int i) { return &g_items[i]; }
// -1 stands for null, so "no item" can be compared as a number in the random run.
int Id(void* p) { return p == nullptr ? -1 : static_cast<int>(static_cast<int*>(p) - g_items); }

// The items from first to last, walked with a separate iterator.
std::vector<int> Items(GlLista** list) {
  GIter* it = nullptr;
  // A second iterator leaves the one under test in the state the operation gave it. Its steps also
  // check the links again.
  GlIterCreate(&it, list);
  std::vector<int> out;
  for (void* p = GlIterStep(&it, GL_FIRST); p != nullptr; p = GlIterStep(&it, GL_NEXT)) out.push_back(Id(p));
  GlIterDestroy(&it);
  return out;
}

class Lista : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(GlCreate(&list_), nullptr);
    ASSERT_NE(GlIterCreate(&it_, &list_), nullptr);
  }
  void TearDown() override {
    if (it_ != nullptr) {
      // The order matters: GlDestroy aborts on a list that holds items, and clearing needs the
      // iterator, so the items go first, then the iterator, then the list. The null tests cover a
      // SetUp that failed halfway.
      GlIterClear(&it_, nullptr);
      GlIterDestroy(&it_);
    }
    if (list_ != nullptr) GlDestroy(&list_);
  }
  // Adds at the tail without moving the iterator, so on a fresh list the state goes from 3 to 1. A
  // failed ASSERT here leaves only Fill, not the calling test.
  void Fill(int n) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(GlIterAdd(&it_, It(i), GL_ADD_TAIL), 0);
  }
  int State() {
    GIter pos;
    return GlIterGetPos(&it_, &pos);
  }
  GlLista* list_ = nullptr;
  GIter* it_ = nullptr;
};

TEST_F(Lista, EmptyListAndFirstAdd) {
  EXPECT_EQ(GlIsEmpty(&list_), 1);
  EXPECT_EQ(GlIsEmpty(&it_), 1);
  EXPECT_EQ(State(), 3);
  EXPECT_EQ(GlIterStep(&it_, GL_NEXT), nullptr);
  EXPECT_EQ(GlIterRm(&it_, GL_NEXT), nullptr);
  EXPECT_EQ(GlIterAdd(&it_, It(1), GL_ADD_AFTER), 0);
  EXPECT_EQ(State(), 1);  // before the new item
  EXPECT_EQ(Id(GlIterStep(&it_, GL_NEXT)), 1);
  EXPECT_EQ(GlIsEmpty(&list_), 0);
}

TEST_F(Lista, StepsAndBounds) {
  Fill(3);
  EXPECT_EQ(State(), 1);  // before the first item
  EXPECT_EQ(GlIterStep(&it_, GL_PREV), nullptr);  // before the first stays
  EXPECT_EQ(Id(GlIterStep(&it_, GL_NEXT)), 0);
  EXPECT_EQ(Id(GlIterStep(&it_, GL_NEXT)), 1);
  // 7 is no direction, so Step takes its default branch and returns the item under the iterator;
  // later tests use this to read the position.
  EXPECT_EQ(Id(GlIterStep(&it_, 7)), 1);  // no move
  EXPECT_EQ(Id(GlIterStep(&it_, GL_LAST)), 2);
  EXPECT_EQ(GlIterStep(&it_, GL_NEXT), nullptr);
  EXPECT_EQ(State(), 2);
  EXPECT_EQ(GlIterStep(&it_, GL_NEXT), nullptr);  // after the last stays
  EXPECT_EQ(Id(GlIterStep(&it_, GL_PREV)), 2);
  EXPECT_EQ(Id(GlIterStep(&it_, GL_FIRST)), 0);
  EXPECT_EQ(GlIterStep(&it_, GL_PREV), nullptr);
  EXPECT_EQ(State(), 1);
}

TEST_F(Lista, AddPositions) {
  struct Case {
    int fill;       // items 0..fill-1 before
    int step;       // steps forward from before the first (-1: to after the last)
    int where;
    int rc;
    std::vector<int> after;
  };
  const std::vector<Case> cases = {
      {3, 3, GL_ADD_AFTER, 0, {0, 1, 2, 9}},    // on the last: appended
      {3, 1, GL_ADD_BEFORE, 0, {9, 0, 1, 2}},   // on the first: prepended
      {3, 2, GL_ADD_AFTER, 0, {0, 1, 9, 2}},
      {3, 2, GL_ADD_BEFORE, 0, {0, 9, 1, 2}},
      {3, -1, GL_ADD_AFTER, 1, {0, 1, 2}},      // after the last: fails
      {3, 0, GL_ADD_BEFORE, 1, {0, 1, 2}},      // before the first: fails
      {3, 0, GL_ADD_AFTER, 0, {9, 0, 1, 2}},    // before the first: as head
      {3, -1, GL_ADD_BEFORE, 0, {0, 1, 2, 9}},  // after the last: as tail
      {3, 2, GL_ADD_HEAD, 0, {9, 0, 1, 2}},
      {3, 2, GL_ADD_TAIL, 0, {0, 1, 2, 9}},
      {3, 2, 7, 1, {0, 1, 2}},
      {0, 0, GL_ADD_BEFORE, 0, {9}},
  };
  for (const auto& c : cases) {
    GlIterClear(&it_, nullptr);
    Fill(c.fill);
    // First and then previous puts the iterator before the first item, where `step` starts
    // counting. With fill 0 both steps do nothing and the state stays 3.
    GlIterStep(&it_, GL_FIRST);
    GlIterStep(&it_, GL_PREV);
    if (c.step < 0) {
      GlIterStep(&it_, GL_LAST);
      GlIterStep(&it_, GL_NEXT);
    }
    for (int i = 0; i < c.step; ++i) GlIterStep(&it_, GL_NEXT);
    GIter before;
    GlIterGetPos(&it_, &before);
    EXPECT_EQ(GlIterAdd(&it_, It(9), c.where), c.rc) << c.step << " " << c.where;
    EXPECT_EQ(Items(&list_), c.after) << c.step << " " << c.where;
    GIter now;
    GlIterGetPos(&it_, &now);
    EXPECT_EQ(now.actual, before.actual);  // the iterator does not move
  }
  EXPECT_EQ(GlIterAdd(&it_, nullptr, GL_ADD_TAIL), 1);
}

TEST_F(Lista, RemoveFixesEndsAndIterator) {
  Fill(4);
  GlIterStep(&it_, GL_NEXT);                   // on 0
  EXPECT_EQ(Id(GlIterRm(&it_, GL_NEXT)), 0);   // now on 1
  EXPECT_EQ(Id(GlIterStep(&it_, 7)), 1);
  GlIterStep(&it_, GL_LAST);                   // on 3
  EXPECT_EQ(Id(GlIterRm(&it_, GL_PREV)), 3);   // now on 2
  EXPECT_EQ(Id(GlIterStep(&it_, 7)), 2);
  EXPECT_EQ(Items(&list_), (std::vector<int>{1, 2}));
  EXPECT_EQ(Id(GlIterRm(&it_, 7)), 2);         // no move: before the first
  EXPECT_EQ(State(), 1);
  EXPECT_EQ(Id(GlIterStep(&it_, GL_NEXT)), 1);
  // Removing the only item: after the last of an empty list.
  EXPECT_EQ(Id(GlIterRm(&it_, GL_NEXT)), 1);
  // The step went after the last item (2); the removal then left the list empty, which GlIterRm
  // turns into 3.
  EXPECT_EQ(State(), 3);
  EXPECT_EQ(GlIsEmpty(&list_), 1);
  EXPECT_EQ(GlIterRm(&it_, GL_NEXT), nullptr);
  // Off the list nothing is removed.
  Fill(2);
  GlIterStep(&it_, GL_LAST);
  GlIterStep(&it_, GL_NEXT);
  EXPECT_EQ(GlIterRm(&it_, GL_NEXT), nullptr);
  EXPECT_EQ(Items(&list_), (std::vector<int>{0, 1}));
}

// A global, because `free_item` is a plain function pointer with no context argument. The recorded
// order shows that clearing runs from the front.
std::vector<int> g_freed;
void Free(void* p) { g_freed.push_back(Id(p)); }

TEST_F(Lista, ClearSearchAndPositions) {
  Fill(3);
  // With >= two items match key 1, so the two directions give different answers: 1 from the front,
  // 2 from the back. Having no captures lets the lambda convert to a function pointer.
  auto match = [](void* item, void* key) -> int { return Id(item) >= *static_cast<int*>(key); };
  int key = 1;
  EXPECT_EQ(Id(GlIterSearchFor(&it_, match, &key)), 1);
  EXPECT_EQ(Id(GlIterSearchLastFor(&it_, match, &key)), 2);
  GIter saved;
  EXPECT_EQ(GlIterGetPos(&it_, &saved), 0);
  GlIterStep(&it_, GL_FIRST);
  GlIterSetPos(&it_, saved);
  EXPECT_EQ(Id(GlIterStep(&it_, 7)), 2);
  key = 5;
  EXPECT_EQ(GlIterSearchFor(&it_, match, &key), nullptr);
  EXPECT_EQ(State(), 2);
  EXPECT_EQ(GlIterSearchLastFor(&it_, match, &key), nullptr);
  EXPECT_EQ(State(), 1);

  g_freed.clear();
  GlIterClear(&it_, Free);
  EXPECT_EQ(g_freed, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(GlIsEmpty(&list_), 1);
}

// Random operations against a simple model catch broken links and
// iterator states that the table cases miss.
TEST_F(Lista, RandomOperationsAgreeWithAModel) {
  // The fixed seed repeats the same run, so the step number printed by a failure can be reached
  // again.
  std::mt19937 rng(12345);
  std::vector<int> model;
  int pos = -1;  // index in the model, or -1 before the first, -2 after the last
  for (int step = 0; step < 5000; ++step) {
    int op = static_cast<int>(rng() % 4);
    if (op == 0) {
      // 0 to 3 less 1 gives -1 to 2, the four GL_ADD_ values.
      int where = static_cast<int>(rng() % 4) - 1;
      int item = static_cast<int>(rng() % 16);
      int rc = GlIterAdd(&it_, It(item), where);
      int expect_rc = 0;
      const bool empty = model.empty();
      if (where == GL_ADD_HEAD || (where == GL_ADD_AFTER && (pos == -1 || empty)) ||
          (where == GL_ADD_BEFORE && pos == 0)) {
        model.insert(model.begin(), item);
        // The item under the iterator moves up one place, for example from index 1 to 2.
        if (pos >= 0) ++pos;
      } else if (where == GL_ADD_TAIL || (where == GL_ADD_BEFORE && (pos == -2 || empty)) ||
                 (where == GL_ADD_AFTER && pos == static_cast<int>(model.size()) - 1)) {
        model.push_back(item);
      } else if (where == GL_ADD_AFTER && pos >= 0) {
        model.insert(model.begin() + pos + 1, item);
      } else if (where == GL_ADD_BEFORE && pos > 0) {
        model.insert(model.begin() + pos, item);
        ++pos;
      } else {
        expect_rc = 1;
      }
      if (empty && expect_rc == 0) pos = -1;
      ASSERT_EQ(rc, expect_rc) << step;
    } else if (op == 1 || op == 2) {
      int how = static_cast<int>(rng() % 4);
      void* got = GlIterStep(&it_, how);
      if (!model.empty()) {
        const int n = static_cast<int>(model.size());
        if (how == GL_FIRST) pos = 0;
        if (how == GL_LAST) pos = n - 1;
        // With three items, next goes from -1 to 0 and from 2 to -2, and stays at -2.
        if (how == GL_NEXT) pos = pos == -1 ? 0 : pos == -2 ? -2 : (pos + 1 < n ? pos + 1 : -2);
        if (how == GL_PREV) pos = pos == -2 ? n - 1 : pos == -1 ? -1 : (pos > 0 ? pos - 1 : -1);
      }
      ASSERT_EQ(Id(got), pos >= 0 && !model.empty() ? model[static_cast<size_t>(pos)] : -1) << step;
    } else {
      int how = static_cast<int>(rng() % 2);
      void* got = GlIterRm(&it_, how);
      if (pos >= 0 && !model.empty()) {
        ASSERT_EQ(Id(got), model[static_cast<size_t>(pos)]) << step;
        model.erase(model.begin() + pos);
        const int n = static_cast<int>(model.size());
        // After the erase the following item has slid into `pos`: removing index 1 of three leaves
        // 1, while removing index 2 leaves n at 2 and gives -2.
        if (how == GL_NEXT) pos = pos < n ? pos : -2;
        if (how == GL_PREV) pos = pos - 1 >= 0 ? pos - 1 : -1;
        // In an empty model -1 stands for state 3; a successful add keeps it at -1, now before the
        // new item.
        if (model.empty()) pos = -1;
      } else {
        ASSERT_EQ(got, nullptr) << step;
      }
    }
    ASSERT_EQ(Items(&list_), model) << step;
    ASSERT_EQ(GlIsEmpty(&list_), model.empty() ? 1 : 0);
  }
}

using ListaDeathTest = Lista;

// GoogleTest runs suites whose names end in DeathTest before the others. Each statement dies in a
// child process, so the list here keeps its one item and TearDown can clear it even after the
// links are broken below.
TEST_F(ListaDeathTest, AssertionsStopTheProgram) {
  Fill(1);
  EXPECT_DEATH(GlDestroy(&list_), "cadenas.*GlIsEmpty\\(list\\)");
  GlLista* null_list = nullptr;
  EXPECT_DEATH(GlIsEmpty(&null_list), "cadenas.*list!=NULL && \\*list != NULL");
  GIter* null_iter = nullptr;
  EXPECT_DEATH(GlIterStep(&null_iter, GL_NEXT), "iter != NULL && \\*iter != NULL");
  // A corrupted link is caught before the list is walked.
  EXPECT_DEATH(
      {
        GlIterAdd(&it_, It(2), GL_ADD_TAIL);
        list_->ultimo = list_->primero;
        GlIterStep(&it_, GL_NEXT);
      },
      "WellFormedList\\(iiter->list\\)");
  // The iterator passes the first check in GlIterSetPos; the copied state 3 fails the second,
  // since the list holds an item.
  EXPECT_DEATH(
      {
        GIter bad = *it_;
        bad.estado = 3;
        GlIterSetPos(&it_, bad);
      },
      "WellFormedIter");
}

}  // namespace
