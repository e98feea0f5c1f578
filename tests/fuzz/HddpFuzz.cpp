// Feeds bytes to the "HDDP" cache operations: the first 42 bytes are the hard-drive node of a short
// form, the rest the stored cache. A cache that passes the check must walk inside its bytes, match
// by the partition rules, and come out of every reordering well formed, at most 12 instances long,
// with the front instance first and the others in their old order.
#include <cstdint>
#include <cstring>
#include <vector>

#include "bootlib/Hddp.h"
#include "kit/DevicePathLib.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

struct Span {
  const UINT8 *Data;
  UINTN Size;
  bool operator==(const Span &Other) const { return Size == Other.Size && std::memcmp(Data, Other.Data, Size) == 0; }
};

std::vector<Span> Instances(const UINT8 *Cache, UINTN Size) {
  std::vector<Span> Out;
  UINTN Offset = 0;
  QV_HDDP_INSTANCE Instance;
  while (NextHddpInstance(Cache, Size, &Offset, &Instance)) {
    const UINT8 *Start = reinterpret_cast<const UINT8 *>(Instance.Nodes);
    Check(Start >= Cache && Instance.Size <= Size && UINTN(Start - Cache) <= Size - Instance.Size);
    Check(Offset <= Size);
    Out.push_back({Start, Instance.Size});
  }
  Check(Offset == Size);
  return Out;
}

// Puts Front in front of Cache and checks the result against the rules.
void CheckPutInFront(const UINT8 *Cache, UINTN Size, const std::vector<Span> &Before, Span Front) {
  UINTN Capacity = HddpWithFrontMaxSize(Size, Front.Size);
  std::vector<UINT8> Out(Capacity);
  UINTN Written = 0;
  Check(PutHddpInstanceInFront(Cache, Size, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Front.Data), Front.Size,
                               Out.data(), Out.size(), &Written) == EFI_SUCCESS);
  Check(Written <= Capacity && IsHddpWellFormed(Out.data(), Written));
  std::vector<Span> After = Instances(Out.data(), Written);
  Check(!After.empty() && After.size() <= QV_HDDP_MAX_INSTANCES && After[0] == Front);
  size_t Next = 0;
  for (size_t I = 1; I < After.size(); ++I) {
    Check(!(After[I] == Front));
    while (Next < Before.size() && !(Before[Next] == After[I]))
      ++Next;
    Check(Next < Before.size());
    ++Next;
  }
  // The cap is the only reason a cached instance other than Front is left out.
  size_t Others = 0;
  for (const Span &Each : Before)
    Others += Each == Front ? 0 : 1;
  Check(After.size() == (Others + 1 < QV_HDDP_MAX_INSTANCES ? Others + 1 : QV_HDDP_MAX_INSTANCES));
  if (Written > 0) {
    std::vector<UINT8> Small(Written - 1);
    UINTN Ignored = 0;
    Check(PutHddpInstanceInFront(Cache, Size, reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Front.Data),
                                 Front.Size, Small.data(), Small.size(), &Ignored) == EFI_BUFFER_TOO_SMALL);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < sizeof(HARDDRIVE_DEVICE_PATH)) return 0;
  // Copies of their own, so that a read past either one is caught.
  std::vector<UINT8> Node(Data, Data + sizeof(HARDDRIVE_DEVICE_PATH));
  std::vector<UINT8> Cache(Data + sizeof(HARDDRIVE_DEVICE_PATH), Data + Size);
  // The short form's node is a hard-drive node by definition; its fields are what is fuzzed.
  Node[0] = MEDIA_DEVICE_PATH;
  Node[1] = MEDIA_HARDDRIVE_DP;
  Node[2] = sizeof(HARDDRIVE_DEVICE_PATH);
  Node[3] = 0;
  const auto *Partition = reinterpret_cast<const HARDDRIVE_DEVICE_PATH *>(Node.data());
  const auto *NodePath = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Node.data());

  Check(HardDriveNodesMatch(Partition, Partition) ==
        (Partition->SignatureType == SIGNATURE_TYPE_GUID || Partition->SignatureType == SIGNATURE_TYPE_MBR));
  if (!IsHddpWellFormed(Cache.data(), Cache.size())) {
    std::vector<UINT8> Out(HddpWithFrontMaxSize(Cache.size(), Node.size()));
    UINTN Written = 0;
    Check(Cache.empty() || PutHddpInstanceInFront(Cache.data(), Cache.size(), NodePath, Node.size(), Out.data(),
                                                  Out.size(), &Written) == EFI_INVALID_PARAMETER);
    if (!Cache.empty()) return 0;
  }
  std::vector<Span> Before = Instances(Cache.data(), Cache.size());

  INTN Found = FindHddpInstance(Cache.data(), Cache.size(), Partition);
  INTN Expected = -1;
  for (size_t I = 0; I < Before.size() && Expected < 0; ++I) {
    const HARDDRIVE_DEVICE_PATH *Own = FindHardDriveNode(Before[I].Data, Before[I].Size);
    if (Own == nullptr) continue;
    const UINT8 *At = reinterpret_cast<const UINT8 *>(Own);
    Check(At >= Before[I].Data && UINTN(At - Before[I].Data) + sizeof(HARDDRIVE_DEVICE_PATH) <= Before[I].Size);
    Check(HardDriveNodesMatch(Own, Partition) == HardDriveNodesMatch(Partition, Own));
    if (HardDriveNodesMatch(Own, Partition)) Expected = INTN(I);
  }
  Check(Found == Expected);

  // A cache hit moves to the front; a new partition path goes in front of all.
  if (Found >= 0) CheckPutInFront(Cache.data(), Cache.size(), Before, Before[size_t(Found)]);
  if (!Before.empty() && Before.back().Size != 0) CheckPutInFront(Cache.data(), Cache.size(), Before, Before.back());
  CheckPutInFront(Cache.data(), Cache.size(), Before, {Node.data(), Node.size()});
  // Nodes that do not tile the front exactly are refused.
  std::vector<UINT8> Out(HddpWithFrontMaxSize(Cache.size(), Node.size()));
  UINTN Written = 0;
  Check(PutHddpInstanceInFront(Cache.data(), Cache.size(), NodePath, Node.size() - 1, Out.data(), Out.size(),
                               &Written) == EFI_INVALID_PARAMETER);
  return 0;
}
