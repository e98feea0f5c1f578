// The list steps of the UEFI pass, from reading the record to moving network entries last: pure
// functions over an order record and tables of what the pass found, so that they can be unit-tested
// and fuzzed without a variable store. The driver gathers the tables (UefiList.cpp).
#pragma once

#include "BootOrderRecords.h"

// Platform-order entries a candidate's device mask can name.
constexpr UINTN QV_ORDER_STEPS_MAX_PLATFORM = 32;

// One stored option of the list's kind, as far as the list steps look at it.
struct ORDER_STEP_OPTION {
  UINT16 OptionNumber;
  // Options whose FilePath bytes and optional data are equal carry the same value.
  UINT16 Twin;
  UINT16 DeviceId; // the tag's, meaningful with Bound
  BOOLEAN Bound;
  BOOLEAN Candidate;
  BOOLEAN Excluded;
  BOOLEAN Network; // the path ends in IPv4 or IPv6
  // Bit k: the option lies on the device of platform-order entry k.
  UINT32 PlatformDevices;
};

struct ORDER_STEPS_INPUT {
  // In BootOrder order, each number once; the candidates are the entries flagged so, in this order.
  // Options that are listed but not in BootOrder come after, unflagged.
  const ORDER_STEP_OPTION *Options;
  UINTN OptionCount;
  // Option numbers of the platform order, by SortKey.
  const UINT16 *PlatformOrder;
  UINTN PlatformCount;
  // Option numbers bound to a device of the bound-device list.
  const UINT16 *BoundNumbers;
  UINTN BoundCount;
  // The legacy list: no step follows BootOrder.
  BOOLEAN KeepsOwnOrder;
};

struct ORDER_STEPS_RESULT {
  BOOLEAN Rebuilt;           // the record was unreadable or empty and was made anew
  BOOLEAN ReorderingApplied; // setup's pending reordering moved entries
};

// Brings the list up to date: a list that could not be read (Stored null, or a Count above 25) or
// that is empty is rebuilt, platform order first, keeping a stored ListEnabled and setting it for an
// unreadable one; otherwise setup's pending reordering is applied (a Position that is no permutation
// is only reset), repeated Items keep their first place, missing entries are added, stale ones
// removed and, without a reordering, the first entries follow BootOrder. Network entries go last
// while the user's order does not stand. The result always has Position 1..Count followed by zeros
// and nothing beyond Count. Record may be Stored.
VOID MaintainOrderRecord(const ORDER_STEPS_INPUT *Input, const QV_ORDER_RECORD *Stored, QV_ORDER_RECORD *Record,
                         ORDER_STEPS_RESULT *Result);
