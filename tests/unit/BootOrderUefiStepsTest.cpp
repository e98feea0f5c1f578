// The list steps of the UEFI pass as pure functions: a stored record and the tables of what the pass
// found go in, the record to store comes out.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "../../drivers/QvCoreBootOrder/OrderSteps.h"
#include "BootOptionBytes.h"

namespace {

struct Facts {
  UINT16 Number;
  bool Candidate = true;
  bool Network = false;
  bool Excluded = false;
  bool Bound = false;
  UINT16 DeviceId = 0;
  UINT16 Twin = 0; // 0: a path of its own
  UINT32 PlatformDevices = 0;
};

struct Machine {
  std::vector<Facts> Options; // BootOrder order
  std::vector<UINT16> Platform;
  std::vector<UINT16> Bound;
};

QV_ORDER_RECORD List(std::initializer_list<UINT16> Items, std::initializer_list<UINT8> Position = {},
                     std::initializer_list<UINT8> Enabled = {}) {
  return qv::host::test::OrderRecord(Items, Position, Enabled);
}

// The record is packed: its numbers are copied out, never referenced in place.
std::vector<UINT16> ItemsOf(const QV_ORDER_RECORD &Record) {
  std::vector<UINT16> Items;
  for (UINTN I = 0; I < Record.Count && I < QV_ORDER_MAX_ENTRIES; ++I) {
    UINT16 Item = Record.Items[I];
    Items.push_back(Item);
  }
  return Items;
}

struct Outcome {
  QV_ORDER_RECORD Record;
  ORDER_STEPS_RESULT Result;
};

Outcome Maintain(const Machine &M, const QV_ORDER_RECORD *Stored) {
  std::vector<ORDER_STEP_OPTION> Table;
  for (const Facts &F : M.Options) {
    ORDER_STEP_OPTION Option{};
    Option.OptionNumber = F.Number;
    Option.Twin = F.Twin != 0 ? F.Twin : (UINT16)(0x8000 + Table.size());
    Option.DeviceId = F.DeviceId;
    Option.Bound = F.Bound;
    Option.Candidate = F.Candidate;
    Option.Excluded = F.Excluded;
    Option.Network = F.Network;
    Option.PlatformDevices = F.PlatformDevices;
    Table.push_back(Option);
  }
  ORDER_STEPS_INPUT Input{Table.data(),      Table.size(),   M.Platform.data(),
                          M.Platform.size(), M.Bound.data(), M.Bound.size()};
  Outcome Out{};
  MaintainOrderRecord(&Input, Stored, &Out.Record, &Out.Result);
  return Out;
}

// Position 1..Count then zeros, nothing beyond Count, no number twice.
void ExpectSettled(const QV_ORDER_RECORD &Record) {
  ASSERT_LE(Record.Count, QV_ORDER_MAX_ENTRIES);
  for (UINTN I = 0; I < QV_ORDER_MAX_ENTRIES; ++I) {
    EXPECT_EQ(Record.Position[I], I < Record.Count ? I + 1 : 0) << "Position[" << I << "]";
    UINT16 Item = Record.Items[I];
    if (I >= Record.Count) EXPECT_EQ(Item, 0) << "Items[" << I << "]";
    for (UINTN J = 0; J < I && I < Record.Count; ++J) {
      UINT16 Earlier = Record.Items[J];
      EXPECT_NE(Item, Earlier) << "number " << Item << " listed twice";
    }
  }
}

// The platform's devices 7 and 8 (8 sorts first) and three more options; 4 is a network option and 9
// a second loader on device 8's disk.
Machine Laptop() {
  Machine M;
  M.Options = {{1}, {7, true, false, false, true, 7}, {4, true, true}, {8, true, false, false, true, 8}, {2}};
  M.Options.push_back({9, true, false, false, false, 0, 0, 0b01});
  M.Platform = {8, 7};
  M.Bound = {7, 8};
  return M;
}

TEST(UefiListSteps, RebuildsAListThatIsMissingDamagedOrEmpty) {
  QV_ORDER_RECORD TooLong = List({1, 2});
  TooLong.Count = 26;
  TooLong.ListEnabled = 0;
  QV_ORDER_RECORD EmptyOff = List({});
  EmptyOff.ListEnabled = 0;
  EmptyOff.Reordered = 1;
  struct Case {
    const char *Name;
    const QV_ORDER_RECORD *Stored;
    UINT8 ListEnabled;
  } Cases[] = {
      {"no list yet", nullptr, 1},
      {"Count 26: unreadable, so UEFI boot is switched on", &TooLong, 1},
      {"read with Count 0: the user's switch stays", &EmptyOff, 0},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Outcome Out = Maintain(Laptop(), Each.Stored);
    EXPECT_TRUE(Out.Result.Rebuilt);
    // Platform order first, then the other candidates in BootOrder order, network last; the second
    // loader on a platform device is that device's, and is not listed beside it.
    EXPECT_EQ(ItemsOf(Out.Record), (std::vector<UINT16>{8, 7, 1, 2, 4}));
    EXPECT_EQ(Out.Record.ListEnabled, Each.ListEnabled);
    EXPECT_EQ(Out.Record.Reordered, 0);
    for (UINTN I = 0; I < Out.Record.Count; ++I)
      EXPECT_EQ(Out.Record.Enabled[I], 1);
    ExpectSettled(Out.Record);
  }
}

TEST(UefiListSteps, ARebuiltListHoldsTwentyFiveEntriesAndNoExcludedOne) {
  Machine M;
  for (UINT16 Number = 1; Number <= 40; ++Number)
    M.Options.push_back({Number, true, false, Number == 3});
  Outcome Out = Maintain(M, nullptr);
  ASSERT_EQ(Out.Record.Count, 25);
  std::vector<UINT16> Items = ItemsOf(Out.Record);
  EXPECT_EQ(Items[1], 2);
  EXPECT_EQ(Items[2], 4);
  EXPECT_EQ(Items[24], 26);
  ExpectSettled(Out.Record);
}

TEST(UefiListSteps, AppliesTheUserOrderAndKeepsItAgainstTheNetworkMove) {
  Machine M = Laptop();
  // The user moved entry 3, the network option, to the top.
  QV_ORDER_RECORD Stored = List({8, 7, 4, 1, 2}, {3, 1, 2, 4, 5}, {1, 0, 1, 1, 1});
  Outcome First = Maintain(M, &Stored);
  EXPECT_TRUE(First.Result.ReorderingApplied);
  EXPECT_FALSE(First.Result.Rebuilt);
  EXPECT_EQ(ItemsOf(First.Record), (std::vector<UINT16>{4, 8, 7, 1, 2}));
  EXPECT_EQ(First.Record.Enabled[0], 1);
  EXPECT_EQ(First.Record.Enabled[2], 0) << "Enabled goes with its entry";
  EXPECT_EQ(First.Record.Reordered, 1);
  ExpectSettled(First.Record);

  // The next boot: BootOrder was rebuilt in list order; nothing moves the network option back.
  M.Options = {{4, true, true}, {8, true, false, false, true, 8}, {7, true, false, false, true, 7}, {1}, {2}};
  Outcome Second = Maintain(M, &First.Record);
  EXPECT_FALSE(Second.Result.ReorderingApplied);
  EXPECT_EQ(ItemsOf(Second.Record), ItemsOf(First.Record));
  EXPECT_EQ(std::memcmp(&Second.Record, &First.Record, sizeof(QV_ORDER_RECORD)), 0);
}

TEST(UefiListSteps, APositionThatIsNoPermutationIsResetNotApplied) {
  for (auto Position : {std::vector<UINT8>{2, 2, 1}, {0, 1, 2}, {4, 1, 2}, {1, 2, 0}}) {
    SCOPED_TRACE(::testing::Message() << int(Position[0]) << int(Position[1]) << int(Position[2]));
    Machine M;
    M.Options = {{1}, {2}, {3}};
    QV_ORDER_RECORD Stored = List({1, 2, 3});
    std::copy(Position.begin(), Position.end(), Stored.Position);
    Outcome Out = Maintain(M, &Stored);
    EXPECT_FALSE(Out.Result.ReorderingApplied);
    EXPECT_EQ(ItemsOf(Out.Record), (std::vector<UINT16>{1, 2, 3}));
    EXPECT_EQ(Out.Record.Reordered, 0);
    ExpectSettled(Out.Record);
    EXPECT_NE(std::memcmp(&Out.Record, &Stored, sizeof(Stored)), 0) << "the reset is a change to store";
  }
}

TEST(UefiListSteps, FollowsBootOrderAndDropsWhatIsGone) {
  struct Case {
    const char *Name;
    std::vector<Facts> Options;
    QV_ORDER_RECORD Stored;
    std::vector<UINT16> Bound;
    std::vector<UINT16> Items;
  } Cases[] = {
      {"an operating system moved 3 first", {{3}, {1}, {2}}, List({1, 2, 3}), {}, {3, 1, 2}},
      {"an operating system deleted 2", {{1}, {3}}, List({1, 2, 3}, {}, {1, 0, 1}), {}, {1, 3}},
      {"a bound device keeps its entry without a candidate", {{1}, {3}}, List({5, 1, 3}), {5}, {1, 3, 5}},
      {"repeated Items keep the first place", {{2}, {1}}, List({2, 1, 2}), {}, {2, 1}},
      {"an inactive option leaves", {{1}, {2, false}}, List({1, 2}), {}, {1}},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Outcome Out = Maintain({Each.Options, {}, Each.Bound}, &Each.Stored);
    EXPECT_EQ(ItemsOf(Out.Record), Each.Items);
    ExpectSettled(Out.Record);
  }
  // Enabled moves with its entry when the list shrinks.
  QV_ORDER_RECORD Stored = List({1, 2, 3}, {}, {1, 1, 0});
  Outcome Out = Maintain({{{1}, {3}}, {}, {}}, &Stored);
  EXPECT_EQ(Out.Record.Enabled[1], 0);
}

// How many places follow BootOrder: the candidates less the platform entries appended this pass,
// never below 0 and never past the list or the candidates.
TEST(UefiListSteps, TheFollowingPlacesAreClamped) {
  struct Case {
    const char *Name;
    Machine M;
    QV_ORDER_RECORD Stored;
    std::vector<UINT16> Items;
  } Cases[] = {
      // Three new platform entries against two candidates: a count below zero follows nothing, where
      // an unsigned one would have put 2 before 3.
      {"more platform entries than candidates",
       {{{2}, {3}, {5, false}, {6, false}, {7, false}}, {5, 6, 7}, {5, 6, 7}},
       List({9, 3, 2}),
       {3, 2, 5, 6, 7}},
  };
  for (Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Outcome Out = Maintain(Each.M, &Each.Stored);
    EXPECT_EQ(ItemsOf(Out.Record), Each.Items);
    ExpectSettled(Out.Record);
  }
  // A full list: the candidates that do not fit stay out, and the follow stays inside the list.
  Machine Full;
  QV_ORDER_RECORD Stored = List({});
  for (UINT16 Number = 30; Number > 5; --Number)
    Stored.Items[Stored.Count++] = Number;
  for (UINT16 Number = 1; Number <= 30; ++Number)
    Full.Options.push_back({Number});
  Outcome Out = Maintain(Full, &Stored);
  ASSERT_EQ(Out.Record.Count, 25);
  ExpectSettled(Out.Record);
}

// Two options for the same path and data under different numbers (a loader an operating system wrote
// again): the listed entry is replaced only when its option is no longer a candidate and both are
// bound alike, so the two never trade places from boot to boot.
TEST(UefiListSteps, ADuplicateOfAListedEntryReplacesItOnlyWhenItIsGone) {
  struct Case {
    const char *Name;
    std::vector<Facts> Options;
    QV_ORDER_RECORD Stored;
    std::vector<UINT16> Items;
    std::vector<UINT8> Enabled;
  } Cases[] = {
      {"the listed option is gone: its place and switch go to the new number",
       {{1}, {5, false, false, false, false, 0, 1}, {6, true, false, false, false, 0, 1}},
       List({1, 5}, {}, {1, 0}),
       {1, 6},
       {1, 0}},
      {"both are candidates: the listed one stays, the other is not added",
       {{5, true, false, false, false, 0, 1}, {6, true, false, false, false, 0, 1}},
       List({5}),
       {5},
       {1}},
      {"bound differently: the new one is added, the old one leaves as stale",
       {{5, false, false, false, true, 3, 1}, {6, true, false, false, false, 0, 1}},
       List({5}),
       {6},
       {1}},
      {"two new numbers for one gone entry: only the first replaces it",
       {{5, false, false, false, false, 0, 1},
        {6, true, false, false, false, 0, 1},
        {7, true, false, false, false, 0, 1}},
       List({5}),
       {6},
       {1}},
      {"an Excluded candidate is never added", {{1}, {2, true, false, true}}, List({1}), {1}, {1}},
      {"an Excluded candidate already listed stays", {{2, true, false, true}, {1}}, List({2, 1}), {2, 1}, {1, 1}},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Outcome Out = Maintain({Each.Options, {}, {}}, &Each.Stored);
    EXPECT_EQ(ItemsOf(Out.Record), Each.Items);
    EXPECT_EQ(std::vector<UINT8>(Out.Record.Enabled, Out.Record.Enabled + Out.Record.Count), Each.Enabled);
    ExpectSettled(Out.Record);
  }
}

TEST(UefiListSteps, AddsMissingPlatformEntriesThenCandidatesAndMovesNetworkLast) {
  Machine M = Laptop();
  QV_ORDER_RECORD Stored = List({4, 1}, {}, {0, 1});
  Outcome Out = Maintain(M, &Stored);
  // 8 and 7 appended from the platform order, 2 as a new candidate (9 lies on 8's device); the first
  // three places follow BootOrder, then the network entry goes last.
  EXPECT_EQ(ItemsOf(Out.Record), (std::vector<UINT16>{1, 7, 8, 2, 4}));
  EXPECT_EQ(Out.Record.Enabled[4], 0) << "the network entry keeps its switch";
  ExpectSettled(Out.Record);
}

} // namespace
