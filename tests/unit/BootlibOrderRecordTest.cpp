// The maker's order records: validation, the setup browser's pending reordering, the entry removal
// that follows a BootOrder removal, and the ordering key that rebuilds BootOrder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bootlib/OrderRecord.h"

namespace {

QV_ORDER_RECORD MakeRecord(std::vector<UINT16> Items, std::vector<UINT8> Position, std::vector<UINT8> Enabled) {
  QV_ORDER_RECORD Record{};
  Record.Count = (UINT16)Items.size();
  for (size_t I = 0; I < Items.size(); ++I)
    Record.Items[I] = Items[I];
  for (size_t I = 0; I < Position.size(); ++I)
    Record.Position[I] = Position[I];
  for (size_t I = 0; I < Enabled.size(); ++I)
    Record.Enabled[I] = Enabled[I];
  return Record;
}

std::string Hex(const QV_ORDER_RECORD &Record) {
  static const char Digits[] = "0123456789abcdef";
  const auto *Bytes = reinterpret_cast<const UINT8 *>(&Record);
  std::string Text;
  for (size_t I = 0; I < sizeof(Record); ++I) {
    Text += Digits[Bytes[I] >> 4];
    Text += Digits[Bytes[I] & 15];
  }
  return Text;
}

// Compares whole records, so bytes beyond Count are judged too.
#define EXPECT_RECORD_EQ(Expected, Actual) EXPECT_EQ(Hex(Expected), Hex(Actual))

TEST(BootlibOrderRecord, StoredBytesLandOnTheirFields) {
  std::vector<UINT8> Bytes(104, 0);
  Bytes[0] = 0x02;            // Count
  Bytes[2] = 2, Bytes[3] = 1; // Position
  Bytes[27] = 0x34, Bytes[28] = 0x12, Bytes[29] = 0x01, Bytes[30] = 0x00;
  Bytes[77] = 1, Bytes[78] = 1; // ListEnabled, Reordered
  Bytes[79] = 1, Bytes[80] = 0; // Enabled
  QV_ORDER_RECORD Record;
  ASSERT_EQ(ValidateOrderRecord(Bytes.data(), Bytes.size(), &Record), EFI_SUCCESS);
  EXPECT_EQ(UINT16(Record.Count), 2);
  EXPECT_EQ(Record.Position[0], 2);
  EXPECT_EQ(UINT16(Record.Items[0]), 0x1234);
  EXPECT_EQ(UINT16(Record.Items[1]), 0x0001);
  EXPECT_EQ(Record.ListEnabled, 1);
  EXPECT_EQ(Record.Reordered, 1);
  EXPECT_EQ(Record.Enabled[0], 1);
}

TEST(BootlibOrderRecord, RejectsWrongSizesAndCountsBeyondTheArrays) {
  std::vector<UINT8> Bytes(105, 0);
  QV_ORDER_RECORD Record = MakeRecord({7}, {1}, {1});
  const QV_ORDER_RECORD Before = Record;
  EXPECT_EQ(ValidateOrderRecord(Bytes.data(), 103, &Record), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ValidateOrderRecord(Bytes.data(), 105, &Record), EFI_INVALID_PARAMETER);
  Bytes[0] = 26;
  EXPECT_EQ(ValidateOrderRecord(Bytes.data(), 104, &Record), EFI_INVALID_PARAMETER);
  EXPECT_RECORD_EQ(Before, Record);
  Bytes[0] = 25;
  EXPECT_EQ(ValidateOrderRecord(Bytes.data(), 104, &Record), EFI_SUCCESS);
}

struct ReorderCase {
  const char *Name;
  QV_ORDER_RECORD In;
  QV_ORDER_RECORD Expected;
  bool Changed;
};

TEST(BootlibOrderRecord, PendingReorderingFollowsPosition) {
  QV_ORDER_RECORD BeyondCount = MakeRecord({10, 11}, {1, 2, 9, 4}, {1, 1});
  BeyondCount.ListEnabled = 1;
  QV_ORDER_RECORD BeyondCountAfter = MakeRecord({10, 11}, {1, 2}, {1, 1});
  BeyondCountAfter.ListEnabled = 1;
  const ReorderCase Cases[] = {
      {"user order", MakeRecord({10, 11, 12}, {3, 1, 2}, {1, 0, 1}), MakeRecord({12, 10, 11}, {1, 2, 3}, {1, 1, 0}),
       true},
      {"identity, junk beyond Count", BeyondCount, BeyondCountAfter, false},
      {"only Enabled moves", MakeRecord({10, 10}, {2, 1}, {1, 0}), MakeRecord({10, 10}, {1, 2}, {0, 1}), false},
      {"empty", MakeRecord({}, {3}, {}), MakeRecord({}, {}, {}), false},
  };
  for (const ReorderCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    QV_ORDER_RECORD Out;
    BOOLEAN Changed = 2;
    ASSERT_EQ(ApplyPendingReordering(&Case.In, &Out, &Changed), EFI_SUCCESS);
    EXPECT_RECORD_EQ(Case.Expected, Out);
    EXPECT_EQ(Changed != 0, Case.Changed);
    // In place gives the same answer.
    QV_ORDER_RECORD InPlace = Case.In;
    ASSERT_EQ(ApplyPendingReordering(&InPlace, &InPlace, &Changed), EFI_SUCCESS);
    EXPECT_RECORD_EQ(Case.Expected, InPlace);
  }
}

TEST(BootlibOrderRecord, CorruptPositionsLeaveTheRecordAlone) {
  QV_ORDER_RECORD TooMany = MakeRecord({1}, {1}, {1});
  TooMany.Count = 26;
  const QV_ORDER_RECORD Cases[] = {
      MakeRecord({10, 11, 12}, {3, 0, 2}, {1, 1, 1}), // 0 would index before Items
      MakeRecord({10, 11, 12}, {3, 4, 2}, {1, 1, 1}), // beyond Count
      MakeRecord({10}, {200}, {1}),
      MakeRecord({10, 11, 12}, {2, 2, 1}, {1, 1, 1}), // a repeat would copy 11 twice and drop 10
      TooMany,
  };
  for (const QV_ORDER_RECORD &In : Cases) {
    QV_ORDER_RECORD Out = MakeRecord({99}, {1}, {1});
    const QV_ORDER_RECORD Before = Out;
    BOOLEAN Changed = 7;
    EXPECT_EQ(ApplyPendingReordering(&In, &Out, &Changed), EFI_INVALID_PARAMETER);
    EXPECT_RECORD_EQ(Before, Out);
    EXPECT_EQ(Changed, 7);
  }
}

TEST(BootlibOrderRecord, RemovingAnEntryKeepsPositionAPermutation) {
  struct {
    const char *Name;
    QV_ORDER_RECORD In;
    UINT16 Number;
    QV_ORDER_RECORD Expected;
  } Cases[] = {
      {"middle", MakeRecord({7, 5, 9}, {2, 3, 1}, {1, 0, 1}), 5, MakeRecord({7, 9}, {2, 1}, {1, 1})},
      {"first", MakeRecord({7, 5, 9}, {1, 2, 3}, {0, 1, 1}), 7, MakeRecord({5, 9}, {1, 2}, {1, 1})},
      {"last", MakeRecord({7, 5, 9}, {3, 1, 2}, {1, 1, 0}), 9, MakeRecord({7, 5}, {1, 2}, {1, 1})},
      {"only", MakeRecord({4}, {1}, {1}), 4, MakeRecord({}, {}, {})},
      {"first of two", MakeRecord({4, 4}, {1, 2}, {1, 0}), 4, MakeRecord({4}, {1}, {0})},
  };
  for (auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Case.In.ListEnabled = Case.Expected.ListEnabled = 1;
    Case.In.Reordered = Case.Expected.Reordered = 1;
    ASSERT_EQ(RemoveOrderRecordEntry(&Case.In, Case.Number), EFI_SUCCESS);
    EXPECT_RECORD_EQ(Case.Expected, Case.In);
  }
}

TEST(BootlibOrderRecord, RemovingAnUnlistedNumberChangesNothing) {
  QV_ORDER_RECORD Record = MakeRecord({7, 5}, {1, 2}, {1, 1});
  Record.Items[2] = 9; // beyond Count: not listed
  const QV_ORDER_RECORD Before = Record;
  EXPECT_EQ(RemoveOrderRecordEntry(&Record, 9), EFI_NOT_FOUND);
  EXPECT_RECORD_EQ(Before, Record);
  Record.Count = 26;
  EXPECT_EQ(RemoveOrderRecordEntry(&Record, 7), EFI_INVALID_PARAMETER);
}

struct KeyOption {
  std::vector<UINT8> Path;
  std::vector<UINT8> Data;
  QV_LOAD_OPTION Option{};
  KeyOption(UINT64 Number, bool Legacy, size_t DataSize) : Data(DataSize, 0xAA) {
    if (Legacy) {
      Path = {0x05, 0x01, 0x0A, 0x00, 0x02, 0x00, 0x00, 0x00, 'C', 0, 0x7F, 0xFF, 0x04, 0x00};
    } else {
      Path = {0x01, 0x01, 0x06, 0x00, 0x00, 0x1F, 0x7F, 0xFF, 0x04, 0x00};
    }
    Option.OptionNumber = Number;
    Option.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
    Option.OptionalData = DataSize != 0 ? Data.data() : nullptr;
    Option.OptionalDataSize = (UINT32)DataSize;
  }
};

TEST(BootlibOrderRecord, OrderingKeyPlacesListedOptionsFirst) {
  const QV_ORDER_RECORD Uefi = MakeRecord({3, 8, 1, 6}, {1, 2, 3, 4}, {1, 1, 1, 1});
  const QV_ORDER_RECORD Legacy = MakeRecord({20, 21, 22}, {1, 2, 3}, {1, 1, 1});
  struct {
    const char *Name;
    UINT64 Number;
    bool IsLegacy;
    size_t DataSize;
    bool HaveUefi, HaveLegacy;
    UINTN Key;
  } Cases[] = {
      {"UEFI listed", 1, false, 0, true, true, 2},
      {"UEFI unlisted", 9, false, 16, true, true, 100},
      {"UEFI without a list", 3, false, 0, false, true, 100},
      {"UEFI unassigned", 0x10003, false, 0, true, true, 100},
      {"legacy listed", 22, true, 4, true, true, 6},
      {"legacy listed, no UEFI list", 22, true, 4, false, true, 2},
      {"legacy without optional data", 22, true, 0, true, true, 99},
      {"legacy unlisted", 23, true, 4, true, true, 99},
      {"legacy without a list", 20, true, 4, true, false, 99},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    KeyOption Option(Case.Number, Case.IsLegacy, Case.DataSize);
    EXPECT_EQ(GetOrderingKey(&Option.Option, Case.HaveUefi ? &Uefi : nullptr, Case.HaveLegacy ? &Legacy : nullptr),
              Case.Key);
  }
  EXPECT_EQ(GetOrderingKey(nullptr, &Uefi, &Legacy), 99u);
}

} // namespace
