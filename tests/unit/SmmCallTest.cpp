// The SMM call routine and the disk map send (lib/dialoglib) against a real core and the emulated
// machine's communication region and SMM handlers: what reaches the handler, what comes back, and
// which descriptors of the region table are taken and given back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "CoreFixture.h"
#include "SmmMessages.h"
#include "dialoglib/DiskMapSend.h"
#include "dialoglib/SmmCall.h"
#include "dialoglib/SmmRegion.h"
#include "kit/Globals.h"
#include "machine/Machine.h"
#include "runtime/HostText.h"
#include "runtime/Platform.h"
#include "runtime/VariableStore.h"

namespace qv::host::test {
namespace {

// Sends SMM calls and disk maps and checks three sides of them: the bytes the handler gets, the
// status and data the caller gets back, and the state of the region table. A send takes its
// buffers from the table's descriptors, calls Communicate and releases them. A used descriptor
// keeps its reserved type, so later sends move on to higher indexes, and the tests rely on that
// order when they name descriptors by number. The fixture binds an emulated board that supplies
// the handlers and the message log; SpyCommunicate records the state in mid-call.
constexpr EFI_GUID kHandler = {0x5d6c1f0e, 0x2b3a, 0x4c5d, {0x8e, 0x9f, 0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}};
constexpr size_t kDescriptorBytes = 16 * 1024;

// Stands between the routine and the platform's Communicate to see the buffer as SMM gets it, and
// the region table while the buffers are held.
struct CommunicateSpy {
  const VOID *Buffer = nullptr;
  UINTN CommSize = 0;
  std::vector<uint8_t> Bytes;                 // the CommSize bytes of the buffer
  std::vector<EFI_MEMORY_DESCRIPTOR> Entries; // the whole table
  std::vector<uint8_t> Copy;                  // the first bytes of descriptor 2's memory
};
// The protocol function gets no pointer to the test, so the spy is reached through this one. SetUp
// sets it, and TearDown clears it before the fixture and its Spy go away.
CommunicateSpy *gSpy = nullptr;

EFI_STATUS EFIAPI SpyCommunicate(EFI_SMM_COMMUNICATION_PROTOCOL *This, VOID *CommBuffer, UINTN *CommSize) {
  const auto *Table = static_cast<EFI_PI_SMM_COMMUNICATION_REGION_TABLE *>(PlatformSmmRegionTable());
  gSpy->Buffer = CommBuffer;
  gSpy->CommSize = *CommSize;
  gSpy->Bytes.assign(static_cast<uint8_t *>(CommBuffer), static_cast<uint8_t *>(CommBuffer) + *CommSize);
  gSpy->Entries.assign(Table->Entry, Table->Entry + Table->NumberOfEntries);
  // Descriptor 2 is the second buffer of the first message: the payload copy for a call, but the
  // message itself for a disk map.
  const auto *Copy = reinterpret_cast<const uint8_t *>(Table->Entry[2].PhysicalStart);
  gSpy->Copy.assign(Copy, Copy + 8);
  EFI_SMM_COMMUNICATION_PROTOCOL *Platform = PlatformSmmCommunication();
  // The call goes on to the platform with the same arguments, so handlers and log work as they do
  // without the spy.
  return Platform->Communicate(Platform, CommBuffer, CommSize);
}

EFI_SMM_COMMUNICATION_PROTOCOL mSpyProtocol = {SpyCommunicate};

// One test runs TearDown and SetUp itself for each of its cases, so the pair must be repeatable.
// Store, Board and Spy are members and live through such a round.
class SmmCallTest : public CoreFixture {
protected:
  void SetUp() override {
    CoreFixture::SetUp();
    BindPlatform(Store, Board);
    Table = static_cast<EFI_PI_SMM_COMMUNICATION_REGION_TABLE *>(PlatformSmmRegionTable());
    ASSERT_EQ(Bs->InstallConfigurationTable(&gEfiPiSmmCommunicationRegionTableGuid, Table), EFI_SUCCESS);
    SmmHandle = Install(nullptr, EFI_SMM_COMMUNICATION_PROTOCOL::Guid, PlatformSmmCommunication());
    ForgetSmmCommunication();
    KitInitialize(C->CoreImageHandle(), St);
    gSpy = &Spy;
  }
  void TearDown() override {
    gSpy = nullptr;
    // The kit's globals and the remembered protocol are dropped while the core still exists; left
    // in place, they would refer to a core that is gone when the next SetUp runs.
    KitInitialize(nullptr, nullptr);
    ForgetSmmCommunication();
    UnbindPlatform();
    CoreFixture::TearDown();
  }

  EFI_MEMORY_DESCRIPTOR &Entry(UINT32 Index) { return Table->Entry[Index]; }
  uint8_t *Memory(UINT32 Index) { return reinterpret_cast<uint8_t *>(Entry(Index).PhysicalStart); }
  void Answer(const EFI_GUID &Guid, const SmmHandler &Handler) { Board.SmmHandlers[GuidText(Guid)] = Handler; }

  void SwapSmmCommunication(VOID *Interface) {
    EFI_SMM_COMMUNICATION_PROTOCOL *Old = nullptr;
    // Reinstalling must name the interface now in place, so it is looked up first instead of being
    // taken to be the platform's.
    ASSERT_EQ(Bs->HandleProtocol(SmmHandle, &EFI_SMM_COMMUNICATION_PROTOCOL::Guid, reinterpret_cast<VOID **>(&Old)),
              EFI_SUCCESS);
    ASSERT_EQ(Bs->ReinstallProtocolInterface(SmmHandle, &EFI_SMM_COMMUNICATION_PROTOCOL::Guid, Old, Interface),
              EFI_SUCCESS);
  }
  void UseSpy() { SwapSmmCommunication(&mSpyProtocol); }
  // Works only while the platform's own interface is installed, since uninstalling names it and
  // would fail after UseSpy. It is the one protocol the fixture puts on the handle, so a test that
  // installs it again must store a new SmmHandle.
  void RemoveSmmCommunication() {
    ASSERT_EQ(
        Bs->UninstallProtocolInterface(SmmHandle, &EFI_SMM_COMMUNICATION_PROTOCOL::Guid, PlatformSmmCommunication()),
        EFI_SUCCESS);
  }

  // Every descriptor from First on is as the table starts: conventional memory, not held.
  ::testing::AssertionResult Untaken(UINT32 First) {
    for (UINT32 Index = First; Index < Table->NumberOfEntries; ++Index) {
      if (Entry(Index).Type != EfiConventionalMemory || Entry(Index).Attribute != 0)
        return ::testing::AssertionFailure() << "descriptor " << Index << " was taken";
    }
    return ::testing::AssertionSuccess();
  }
  // The descriptor served a buffer and gave it back: used for the boot, not held, its bytes zeroed.
  ::testing::AssertionResult Released(UINT32 Index, size_t Bytes) {
    if (Entry(Index).Type != EfiReservedMemoryType)
      return ::testing::AssertionFailure() << "type " << Entry(Index).Type;
    if (Entry(Index).Attribute != 0) return ::testing::AssertionFailure() << "still held: " << Entry(Index).Attribute;
    // Bytes is the size of the buffer that was taken, not of the descriptor, because the release
    // zeroes no more than that.
    for (size_t Offset = 0; Offset < Bytes; ++Offset) {
      if (Memory(Index)[Offset] != 0) return ::testing::AssertionFailure() << "byte " << Offset << " not zeroed";
    }
    return ::testing::AssertionSuccess();
  }

  VariableStore Store;
  Machine Board{Clock};
  EFI_PI_SMM_COMMUNICATION_REGION_TABLE *Table = nullptr;
  EFI_HANDLE SmmHandle = nullptr;
  CommunicateSpy Spy;
};

template <class T> T Read(const std::vector<uint8_t> &Bytes) {
  T Value;
  std::memcpy(&Value, Bytes.data(), sizeof Value);
  return Value;
}

TEST_F(SmmCallTest, TheCallBufferPointsAtThePayloadCopyAndBothAreHeldDuringTheCall) {
  UseSpy();
  std::vector<uint8_t> Payload = {1, 2, 3, 4, 5};
  UINT32 Size = 5;
  EXPECT_EQ(SendSmmCall(&kHandler, 0x21, Payload.data(), &Size), EFI_NOT_FOUND) << "no handler: the preset";

  EXPECT_EQ(Spy.Buffer, Memory(1)) << "descriptor 0 is never taken";
  EXPECT_EQ(Spy.CommSize, sizeof(QV_SMM_CALL_BUFFER));
  ASSERT_EQ(Spy.Bytes.size(), sizeof(QV_SMM_CALL_BUFFER));
  const auto Call = Read<QV_SMM_CALL_BUFFER>(Spy.Bytes);
  EXPECT_EQ(Call.HeaderGuid, kHandler);
  EXPECT_EQ(Call.MessageLength, sizeof(QV_SMM_CALL_MESSAGE));
  EXPECT_EQ(Call.Message.PayloadAddress, Entry(2).PhysicalStart);
  EXPECT_EQ(Call.Message.PayloadSize, 5u);
  EXPECT_EQ(Call.Message.Function, 0x21u);
  // The failure status is already in the message before a handler can run, so a call nobody
  // answers comes back as EFI_NOT_FOUND.
  EXPECT_EQ(Call.Message.Status, EFI_NOT_FOUND);
  EXPECT_EQ(std::vector<uint8_t>(Spy.Copy.begin(), Spy.Copy.begin() + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 0}));

  const auto &Held = Spy.Entries;
  EXPECT_EQ(Held[0].Type, EfiConventionalMemory);
  EXPECT_EQ(Held[0].Attribute, 0u);
  EXPECT_EQ(Held[1].Type, EfiReservedMemoryType);
  // A held descriptor carries the buffer's size in the upper 32 bits of Attribute and has bit 0
  // set: 48 here for the call buffer, 5 below for the payload.
  EXPECT_EQ(Held[1].Attribute, (UINT64(48) << 32) | 1);
  EXPECT_EQ(Held[2].Type, EfiReservedMemoryType);
  EXPECT_EQ(Held[2].Attribute, (UINT64(5) << 32) | 1);
  EXPECT_EQ(Held[3].Type, EfiConventionalMemory);

  ASSERT_EQ(Board.SmmLog.size(), 1u);
  EXPECT_EQ(Board.SmmLog[0].Form, SmmForm::Call);
  EXPECT_EQ(Board.SmmLog[0].Function, 0x21u);
  EXPECT_EQ(Board.SmmLog[0].Payload, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Payload, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(Size, 5u);
}

// The answer is read out of the region before the release zeroes it, so status, bytes and size all
// reach the caller; the caller's buffer is exactly its size, so a copy past it trips ASan.
TEST_F(SmmCallTest, TheHandlersStatusAndAnswerSurviveTheRelease) {
  struct Case {
    const char *Name;
    std::optional<SmmHandler> Handler;
    EFI_STATUS Status;
    std::vector<uint8_t> Payload; // the caller's four bytes afterwards, 01 02 03 04 before
    UINT32 Size;
  };
  // A handler that reports no size leaves the caller's at 4. A reported 2 limits the copy to two
  // bytes although the handler wrote four. A reported 1000 copies only the four bytes that fit but
  // is still handed back, as is the 100 that comes with EFI_BUFFER_TOO_SMALL. EFI_DEVICE_ERROR
  // changes neither bytes nor size.
  const Case Cases[] = {
      {"no handler", std::nullopt, EFI_NOT_FOUND, {1, 2, 3, 4}, 4},
      {"too small: the size asked for",
       SmmHandler{{}, false, 0, nullptr, EFI_BUFFER_TOO_SMALL, 100u},
       EFI_BUFFER_TOO_SMALL,
       {1, 2, 3, 4},
       100},
      {"success: the answer", SmmHandler{{0xA1, 0xA2}}, EFI_SUCCESS, {0xA1, 0xA2, 3, 4}, 4},
      {"success: as much as the handler reports",
       SmmHandler{{0xA1, 0xA2, 0xA3, 0xA4}, false, 0, nullptr, EFI_SUCCESS, 2u},
       EFI_SUCCESS,
       {0xA1, 0xA2, 3, 4},
       2},
      {"success: no more than the caller's buffer",
       SmmHandler{{0xA1, 0xA2, 0xA3, 0xA4}, false, 0, nullptr, EFI_SUCCESS, 1000u},
       EFI_SUCCESS,
       {0xA1, 0xA2, 0xA3, 0xA4},
       1000},
      {"failure: nothing copied or sized",
       SmmHandler{{0xA1}, false, 0, nullptr, EFI_DEVICE_ERROR, 1u},
       EFI_DEVICE_ERROR,
       {1, 2, 3, 4},
       4},
      {"Communicate's own status is not the result",
       SmmHandler{{0xA1}, false, EFI_ACCESS_DENIED, nullptr, EFI_SUCCESS},
       EFI_SUCCESS,
       {0xA1, 2, 3, 4},
       4},
  };
  // A case uses two descriptors, the call buffer at Next and the payload copy after it. The seven
  // cases use 1 to 14 and leave everything from 15 on untaken.
  UINT32 Next = 1;
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Board.SmmHandlers.clear();
    if (Each.Handler) Answer(kHandler, *Each.Handler);
    std::vector<uint8_t> Payload = {1, 2, 3, 4};
    UINT32 Size = 4;
    EXPECT_EQ(SendSmmCall(&kHandler, 7, Payload.data(), &Size), Each.Status);
    EXPECT_EQ(Payload, Each.Payload);
    EXPECT_EQ(Size, Each.Size);
    EXPECT_TRUE(Released(Next, sizeof(QV_SMM_CALL_BUFFER)));
    EXPECT_TRUE(Released(Next + 1, 4));
    Next += 2;
  }
  EXPECT_TRUE(Untaken(Next));
}

TEST_F(SmmCallTest, ACallWithoutPayloadSendsTheFunctionAlone) {
  Answer(kHandler, SmmHandler{{}, false, 0, nullptr, EFI_BUFFER_TOO_SMALL, 100u});
  UINT32 Size = 0;
  EXPECT_EQ(SendSmmCall(&kHandler, 3, nullptr, &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 100u) << "the size a later call needs";
  uint8_t Unused = 0x77;
  // The first call left 100 here. Without the reset the next call would take the single byte
  // Unused for a payload of 100 bytes.
  Size = 0;
  EXPECT_EQ(SendSmmCall(&kHandler, 4, &Unused, &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Unused, 0x77);
  EXPECT_EQ(SendSmmCall(&kHandler, 5, nullptr, nullptr), EFI_BUFFER_TOO_SMALL);

  ASSERT_EQ(Board.SmmLog.size(), 3u);
  for (const SmmMessage &Message : Board.SmmLog) {
    EXPECT_EQ(Message.Form, SmmForm::Call);
    EXPECT_TRUE(Message.Payload.empty());
  }
  for (UINT32 Index = 1; Index <= 3; ++Index)
    EXPECT_TRUE(Released(Index, sizeof(QV_SMM_CALL_BUFFER)));
  EXPECT_TRUE(Untaken(4)) << "one descriptor a call";
}

// A descriptor whose Type is not conventional memory may still carry attribute bit 0 (EFI_MEMORY_UC):
// the release must not take it for one of its own.
TEST_F(SmmCallTest, ReleaseClearsOnlyTheDescriptorsThisCallTook) {
  Answer(kHandler, SmmHandler{});
  // The fill shows which bytes a release touches: descriptors 0 and 3 must keep all of it,
  // descriptor 4 the part beyond its buffer.
  std::memset(Memory(0), 0x5A, kDescriptorBytes);
  std::memset(Memory(3), 0x5A, kDescriptorBytes);
  std::memset(Memory(4), 0x5A, kDescriptorBytes);
  // Descriptor 3 now has the reserved type and bit 0 set, like a held one, but no size in the
  // upper half. The first call takes 1 and 2, and the second has to step over 3 to 4 and 5.
  Entry(3).Type = EfiReservedMemoryType;
  Entry(3).Attribute = EFI_MEMORY_UC;

  std::vector<uint8_t> Secret = {0x53, 0x45, 0x43, 0x52};
  UINT32 Size = 4;
  ASSERT_EQ(SendSmmCall(&kHandler, 1, Secret.data(), &Size), EFI_SUCCESS);
  ASSERT_EQ(SendSmmCall(&kHandler, 2, Secret.data(), &Size), EFI_SUCCESS);

  EXPECT_TRUE(Released(1, kDescriptorBytes));
  EXPECT_TRUE(Released(2, kDescriptorBytes)) << "the payload copy is zeroed";
  EXPECT_TRUE(Released(4, sizeof(QV_SMM_CALL_BUFFER))) << "the second call skipped descriptor 3";
  EXPECT_EQ(Memory(4)[sizeof(QV_SMM_CALL_BUFFER)], 0x5A) << "only the bytes of the buffer are touched";
  EXPECT_TRUE(Released(5, 4));
  EXPECT_EQ(Entry(0).Type, EfiConventionalMemory);
  EXPECT_EQ(Entry(0).Attribute, 0u);
  EXPECT_EQ(Entry(3).Type, EfiReservedMemoryType);
  EXPECT_EQ(Entry(3).Attribute, EFI_MEMORY_UC);
  for (UINT32 Index : {0u, 3u}) {
    EXPECT_TRUE(std::all_of(Memory(Index), Memory(Index) + kDescriptorBytes, [](uint8_t B) { return B == 0x5A; }))
        << "descriptor " << Index;
  }
}

// 32 descriptors less descriptor 0 hold fifteen calls of two buffers; the sixteenth gets its call
// buffer but no room for the copy. Used descriptors stay used, so nothing fits after that.
TEST_F(SmmCallTest, TheRegionRunsOutOnTheSixteenthCallAndStaysUsedForTheBoot) {
  Answer(kHandler, SmmHandler{});
  Answer(gQvDiskMapSmmHandlerGuid, SmmHandler{});
  uint8_t Payload[4] = {};
  for (int Call = 1; Call <= 15; ++Call) {
    UINT32 Size = sizeof Payload;
    ASSERT_EQ(SendSmmCall(&kHandler, 1, Payload, &Size), EFI_SUCCESS) << "call " << Call;
  }
  UINT32 Size = sizeof Payload;
  EXPECT_EQ(SendSmmCall(&kHandler, 1, Payload, &Size), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Board.SmmLog.size(), 15u) << "nothing sent";
  // The sixteenth call's first buffer sat in descriptor 31, the last one, and is given back
  // although the payload copy found no room.
  EXPECT_TRUE(Released(31, sizeof(QV_SMM_CALL_BUFFER)));

  // Without a payload one descriptor would do, but none is left, since a release does not turn a
  // descriptor back into conventional memory.
  EXPECT_EQ(SendSmmCall(&kHandler, 1, nullptr, nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(SendDiskMap(QvDiskMapUefi, u"x", 4), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Board.SmmLog.size(), 15u);
}

TEST_F(SmmCallTest, NoUsableTableOrNoDescriptorLargeEnoughIsOutOfResources) {
  enum class Damage { NoTable, ShortDescriptors, None };
  const struct {
    const char *Name;
    Damage Done;
    UINT32 PayloadSize;
  } Cases[] = {
      {"no table", Damage::NoTable, 4},
      {"descriptors shorter than EFI_MEMORY_DESCRIPTOR", Damage::ShortDescriptors, 4},
      {"a payload larger than a descriptor", Damage::None, kDescriptorBytes + 1},
  };
  for (const auto &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    // A new round per case keeps the damage done in one from reaching the next. Board is not
    // rebuilt, so its log stays empty only because none of the cases sends anything.
    TearDown();
    SetUp();
    Answer(kHandler, SmmHandler{});
    if (Each.Done == Damage::NoTable)
      ASSERT_EQ(Bs->InstallConfigurationTable(&gEfiPiSmmCommunicationRegionTableGuid, nullptr), EFI_SUCCESS);
    // EFI_MEMORY_DESCRIPTOR is 40 bytes, so entries 32 bytes apart would overlap; such a table is
    // refused before a descriptor is taken.
    if (Each.Done == Damage::ShortDescriptors) Table->DescriptorSize = 32;
    std::vector<uint8_t> Payload(Each.PayloadSize, 0x11);
    UINT32 Size = Each.PayloadSize;
    EXPECT_EQ(SendSmmCall(&kHandler, 1, Payload.data(), &Size), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Size, Each.PayloadSize);
    EXPECT_TRUE(Board.SmmLog.empty());
    if (Each.Done == Damage::None) continue; // its call buffer took descriptor 1
    EXPECT_EQ(SendDiskMap(QvDiskMapUefi, u"x", 4), EFI_OUT_OF_RESOURCES);
    EXPECT_TRUE(Untaken(1));
  }
}

// A table of its own: entries 48 bytes apart, descriptor 1 claiming so many pages that pages * 4096
// wraps to one page, and a conventional entry past NumberOfEntries that must never be used.
TEST_F(SmmCallTest, TheTableIsWalkedAsItsHeaderDescribesIt) {
  constexpr UINT32 kStride = 48;
  // 16 bytes of header and four slots of 48, of which a descriptor fills 40. The 0xEE fill below
  // makes a write to the other 8 visible.
  alignas(8) uint8_t Bytes[16 + 4 * kStride];
  std::memset(Bytes, 0xEE, sizeof Bytes);
  auto *Own = reinterpret_cast<EFI_PI_SMM_COMMUNICATION_REGION_TABLE *>(Bytes);
  *Own = {EFI_PI_SMM_COMMUNICATION_REGION_TABLE_VERSION, 3, kStride, 0};
  std::vector<uint8_t> Ranges[4];
  // 2^52 + 1 pages of 4096 bytes are 2^64 + 4096 bytes, which wraps to 4096. A comparison in bytes
  // would refuse entry 1 for a buffer of 8192; in pages, 2 against 2^52 + 1, it fits.
  const UINT64 Pages[4] = {2, (1ull << 52) + 1, 2, 2};
  // Steps by the table's own stride; Entry[Index] would step by the 40 bytes of the structure and
  // miss every slot after the first.
  auto At = [&](UINT32 Index) { return reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Bytes + 16 + Index * kStride); };
  for (UINT32 Index = 0; Index < 4; ++Index) {
    Ranges[Index].assign(8192, 0xFF);
    *At(Index) = {EfiConventionalMemory, reinterpret_cast<UINT64>(Ranges[Index].data()), 0, Pages[Index], 0};
  }
  ASSERT_EQ(Bs->InstallConfigurationTable(&gEfiPiSmmCommunicationRegionTableGuid, Own), EFI_SUCCESS);

  SmmRegionBuffers Buffers;
  VOID *First = nullptr, *Second = nullptr;
  ASSERT_EQ(Buffers.Take(8192, &First), EFI_SUCCESS);
  EXPECT_EQ(First, Ranges[1].data()) << "pages compared, not a wrapped byte count";
  ASSERT_EQ(Buffers.Take(8192, &Second), EFI_SUCCESS);
  EXPECT_EQ(Second, Ranges[2].data());
  EXPECT_EQ(At(2)->Attribute, (UINT64(8192) << 32) | 1);
  // A separate object is needed here: Buffers already has its two and would refuse a third
  // whatever the table offered.
  SmmRegionBuffers More;
  VOID *Third = nullptr;
  EXPECT_EQ(More.Take(16, &Third), EFI_OUT_OF_RESOURCES) << "entry 3 is past NumberOfEntries";
  EXPECT_EQ(At(3)->Type, EfiConventionalMemory);
  // Entry 1 starts at byte 64, its descriptor ends before byte 104 and its slot before byte 112,
  // so this is the slot's last unused byte.
  EXPECT_EQ(Bytes[16 + 2 * kStride - 1], 0xEE) << "the bytes between entries are not a descriptor's";
}

TEST_F(SmmCallTest, TakeZeroesWhatItHandsOutAndRefusesBadSizesAndAThirdBuffer) {
  std::memset(Memory(1), 0xFF, 64);
  SmmRegionBuffers Buffers;
  VOID *Buffer = nullptr;
  ASSERT_EQ(Buffers.Take(10, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Buffer, Memory(1));
  EXPECT_EQ(Entry(1).Attribute, (UINT64(10) << 32) | 1);
  // Byte 9 is the last of the ten handed out; byte 10 lies past them and keeps its fill.
  EXPECT_EQ(Memory(1)[9], 0);
  EXPECT_EQ(Memory(1)[10], 0xFF);

  // A size has to fit the upper 32 bits of Attribute, so 2^32 is an invalid argument. MAX_UINT32
  // does fit but is larger than any descriptor here, so it counts as a lack of resources. A
  // refused Take leaves the first buffer held and the object ready for a second.
  const struct {
    UINTN Size;
    bool NullBuffer;
    EFI_STATUS Status;
  } kRefused[] = {
      {0, false, EFI_INVALID_PARAMETER},
      {UINTN(1) << 32, false, EFI_INVALID_PARAMETER},
      {16, true, EFI_INVALID_PARAMETER},
      {MAX_UINT32, false, EFI_OUT_OF_RESOURCES},
  };
  for (const auto &Each : kRefused) {
    VOID *Refused = nullptr;
    EXPECT_EQ(Buffers.Take(Each.Size, Each.NullBuffer ? nullptr : &Refused), Each.Status) << Each.Size;
    EXPECT_EQ(Refused, nullptr);
  }
  EXPECT_TRUE(Untaken(2));

  ASSERT_EQ(Buffers.Take(16, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(Buffers.Take(16, &Buffer), EFI_OUT_OF_RESOURCES) << "two buffers a message";
  EXPECT_TRUE(Untaken(3));
  Buffers.Release();
  Buffers.Release();
  EXPECT_TRUE(Released(1, 10));
  EXPECT_EQ(Memory(1)[10], 0xFF);
  EXPECT_TRUE(Released(2, 16));
}

// Arguments are checked before a descriptor is taken, so even descriptor 1 stays untaken. A CHAR16
// terminator needs two bytes, which a size of 1 cannot hold, and 2^32 is refused before that many
// bytes are read from the short text.
TEST_F(SmmCallTest, ArgumentErrorsSendNothing) {
  Answer(kHandler, SmmHandler{});
  uint8_t Payload[4] = {};
  UINT32 Four = 4;
  const struct {
    const char *Name;
    std::function<EFI_STATUS()> Send;
  } Cases[] = {
      {"no handler GUID", [&] { return SendSmmCall(nullptr, 1, Payload, &Four); }},
      {"payload without a size", [&] { return SendSmmCall(&kHandler, 1, Payload, nullptr); }},
      {"a size without a payload", [&] { return SendSmmCall(&kHandler, 1, nullptr, &Four); }},
      {"no text", [] { return SendDiskMap(QvDiskMapUefi, nullptr, 4); }},
      {"no room for a terminator", [] { return SendDiskMap(QvDiskMapUefi, u"", 1); }},
      {"a text size past 32 bits", [] { return SendDiskMap(QvDiskMapUefi, u"", UINTN(1) << 32); }},
  };
  for (const auto &Each : Cases)
    EXPECT_EQ(Each.Send(), EFI_INVALID_PARAMETER) << Each.Name;
  EXPECT_EQ(Four, 4u);
  EXPECT_TRUE(Board.SmmLog.empty());
  EXPECT_TRUE(Untaken(1));
}

TEST_F(SmmCallTest, WithoutSmmCommunicationNothingIsSentAndTheBuffersGoBack) {
  Answer(kHandler, SmmHandler{});
  Answer(gQvDiskMapSmmHandlerGuid, SmmHandler{});
  RemoveSmmCommunication();
  uint8_t Payload[4] = {1, 2, 3, 4};
  UINT32 Size = 4;
  EXPECT_EQ(SendSmmCall(&kHandler, 1, Payload, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(SendDiskMap(QvDiskMapUefi, u"PciRoot(0x0)", sizeof(u"PciRoot(0x0)")), EFI_NOT_FOUND);
  EXPECT_TRUE(Board.SmmLog.empty());
  // The buffers were taken before the missing protocol ended the send: 1 and 2 by the call, then 3
  // for the disk map's text and 4 for its message. They are zeroed but stay used for the boot.
  EXPECT_TRUE(Released(1, sizeof(QV_SMM_CALL_BUFFER)));
  EXPECT_TRUE(Released(2, 4));
  EXPECT_TRUE(Released(3, sizeof(u"PciRoot(0x0)")));
  EXPECT_TRUE(Released(4, sizeof(DISK_MAP_SMM_MESSAGE)));

  // A protocol that was missing is looked for again.
  SmmHandle = Install(nullptr, EFI_SMM_COMMUNICATION_PROTOCOL::Guid, PlatformSmmCommunication());
  EXPECT_EQ(SendSmmCall(&kHandler, 1, Payload, &Size), EFI_SUCCESS);
  EXPECT_EQ(Board.SmmLog.size(), 1u);
}

TEST_F(SmmCallTest, TheDiskMapArrivesAsTheHandlerSeesIt) {
  UseSpy();
  Answer(gQvDiskMapSmmHandlerGuid, SmmHandler{});
  // 23 characters and the terminator make 48 bytes; the size passed on counts the terminator.
  const CHAR16 Text[] = u"HD(1,GPT)=0;HD(2,GPT)=1";
  EXPECT_EQ(SendDiskMap(QvDiskMapLegacy, Text, sizeof Text), EFI_SUCCESS);

  EXPECT_EQ(Spy.Buffer, Memory(2)) << "the text takes the first descriptor, the message the next";
  EXPECT_EQ(Spy.CommSize, sizeof(DISK_MAP_SMM_MESSAGE));
  ASSERT_EQ(Spy.Bytes.size(), sizeof(DISK_MAP_SMM_MESSAGE));
  const auto Map = Read<DISK_MAP_SMM_MESSAGE>(Spy.Bytes);
  EXPECT_EQ(Map.HeaderGuid, gQvDiskMapSmmHandlerGuid);
  EXPECT_EQ(Map.MessageLength, sizeof(DISK_MAP_SMM_BODY));
  EXPECT_EQ(Map.Body.Kind, uint32_t(QvDiskMapLegacy));
  EXPECT_EQ(Map.Body.Reserved, 0u);
  // The preset differs from the call routine's: EFI_ACCESS_DENIED here, EFI_NOT_FOUND there.
  EXPECT_EQ(Map.Body.Status, EFI_ACCESS_DENIED);
  EXPECT_EQ(Map.Body.Size, sizeof Text);
  EXPECT_EQ(Map.Body.TextAddress, Entry(1).PhysicalStart);

  ASSERT_EQ(Board.SmmLog.size(), 1u);
  const SmmMessage &Seen = Board.SmmLog[0];
  EXPECT_EQ(Seen.Form, SmmForm::DiskMap);
  EXPECT_EQ(Seen.Function, uint32_t(QvDiskMapLegacy));
  const auto *TextBytes = reinterpret_cast<const uint8_t *>(Text);
  EXPECT_EQ(Seen.Payload, std::vector<uint8_t>(TextBytes, TextBytes + sizeof Text));
  EXPECT_TRUE(Released(1, sizeof Text));
  EXPECT_TRUE(Released(2, sizeof(DISK_MAP_SMM_MESSAGE)));
}

// Unlike SendSmmCall, SendDiskMap lets an error from Communicate win: EFI_DEVICE_ERROR from
// Communicate with EFI_SUCCESS from the handler gives EFI_DEVICE_ERROR, where a call would return
// EFI_SUCCESS. Without a handler the result is EFI_NOT_FOUND, not the preset EFI_ACCESS_DENIED.
TEST_F(SmmCallTest, TheDiskMapResultIsTheHandlersUnlessCommunicateFailed) {
  const struct {
    const char *Name;
    std::optional<SmmHandler> Handler;
    EFI_STATUS Status;
  } Cases[] = {
      {"taken", SmmHandler{}, EFI_SUCCESS},
      {"refused", SmmHandler{{}, false, 0, nullptr, EFI_VOLUME_FULL}, EFI_VOLUME_FULL},
      {"no handler", std::nullopt, EFI_NOT_FOUND},
      {"Communicate failed", SmmHandler{{}, false, EFI_DEVICE_ERROR, nullptr, EFI_SUCCESS}, EFI_DEVICE_ERROR},
  };
  // A disk map uses two descriptors as a call does, but in the other order: the 4 bytes of text at
  // Next, then the message.
  UINT32 Next = 1;
  for (const auto &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    Board.SmmHandlers.clear();
    if (Each.Handler) Answer(gQvDiskMapSmmHandlerGuid, *Each.Handler);
    EXPECT_EQ(SendDiskMap(QvDiskMapUefi, u"A", 4), Each.Status);
    EXPECT_TRUE(Released(Next, 4));
    EXPECT_TRUE(Released(Next + 1, sizeof(DISK_MAP_SMM_MESSAGE)));
    Next += 2;
  }
}

} // namespace
} // namespace qv::host::test
