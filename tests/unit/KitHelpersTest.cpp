// CRC-32, variable helpers and protocol helpers; the services they call come from KitFixture's fake.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "KitFixture.h"
#include "kit/Crc32.h"
#include "kit/Protocol.h"
#include "kit/Status.h"
#include "kit/Variable.h"

namespace {

// ---- CRC-32

TEST(KitCrc32, KnownValues) {
  // This is the published check value of the reflected CRC-32 used by gzip and Ethernet. The
  // length of 9 leaves the string's terminator out of the sum.
  EXPECT_EQ(CalculateCrc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(CalculateCrc32("The quick brown fox jumps over the lazy dog", 43), 0x414FA339u);
  // With no input, the all-ones start value and the final inversion cancel out, so the result is
  // 0. A null pointer also gives 0, whatever length comes with it.
  EXPECT_EQ(CalculateCrc32("", 0), 0u);
  EXPECT_EQ(CalculateCrc32(nullptr, 16), 0u);
  // A run of zeros still has a non-zero CRC because the register starts as all ones. Starting from
  // 0 would give 0 here for any length.
  const UINT8 Zeros[32] = {};
  EXPECT_EQ(CalculateCrc32(Zeros, sizeof(Zeros)), 0x190A55ADu);
}

// gzip stores the CRC-32 of the uncompressed data in its trailer: an independent implementation.
TEST(KitCrc32, AgreesWithGzip) {
  // The fixed seed gives the same bytes on each run, so a mismatch can be reproduced. 65537 is one
  // more than 64 KiB, which leaves an odd byte at the end.
  std::mt19937 Random(20240611);
  std::vector<UINT8> Data(65537);
  for (UINT8 &Byte : Data)
    Byte = static_cast<UINT8>(Random());
  std::string Path = testing::TempDir() + "kit_crc32_input.bin";
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before gzip opens it.
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(Data.data()), Data.size());

  FILE *Pipe = popen(("gzip -c -n < '" + Path + "'").c_str(), "r");
  ASSERT_NE(Pipe, nullptr);
  std::vector<UINT8> Compressed;
  // Byte is an int so that a data byte of 0xFF (255) stays distinct from EOF, which is negative.
  for (int Byte; (Byte = std::fgetc(Pipe)) != EOF;)
    Compressed.push_back(static_cast<UINT8>(Byte));
  // The pipe is read to its end first, so gzip is never left blocked on a full pipe while pclose
  // waits for it to exit.
  ASSERT_EQ(pclose(Pipe), 0) << "gzip failed";
  std::remove(Path.c_str());
  ASSERT_GE(Compressed.size(), 8u);
  // The trailer is eight bytes: the CRC-32, then the input length, both little-endian. For
  // example, the bytes 26 39 F4 CB assemble to 0xCBF43926. The top byte is widened to UINT32
  // before the shift, because a value of 0x80 or more shifted by 24 does not fit a signed int.
  const UINT8 *Trailer = Compressed.data() + Compressed.size() - 8;
  UINT32 GzipCrc = Trailer[0] | Trailer[1] << 8 | Trailer[2] << 16 | UINT32(Trailer[3]) << 24;

  EXPECT_EQ(CalculateCrc32(Data.data(), Data.size()), GzipCrc);
}

// ---- Variables

constexpr EFI_GUID VENDOR_GUID = {0x3c7a1d2e, 0x55b0, 0x4f3e, {0x9a, 0x61, 0x0b, 0x2c, 0x7d, 0x18, 0xe4, 0x90}};

using KitVariable = KitFixture;

TEST_F(KitVariable, GetVariable2ReturnsAnOwnedCopy) {
  Fake.PutVariable(u"Timeout", VENDOR_GUID, {5, 0});
  PoolPtr<VOID> Value;
  UINTN Size = 0;
  ASSERT_EQ(GetVariable2(u"Timeout", &VENDOR_GUID, Value.Receive(), &Size), EFI_SUCCESS);
  ASSERT_EQ(Size, 2u);
  EXPECT_EQ(std::vector<UINT8>(static_cast<UINT8 *>(Value.Get()), static_cast<UINT8 *>(Value.Get()) + 2),
            (std::vector<UINT8>{5, 0}));
  // The pointer is found among the fake's pool blocks, so the caller holds an allocation that has
  // to be freed, which PoolPtr takes care of.
  EXPECT_EQ(Fake.Pool.count(Value.Get()), 1u);

  // The size is optional; the namespace matters.
  PoolPtr<VOID> Again;
  EXPECT_EQ(GetVariable2(u"Timeout", &VENDOR_GUID, Again.Receive(), nullptr), EFI_SUCCESS);
  // The same name under a second GUID is a separate variable. The sizes differ, 2 bytes against 4,
  // so a lookup that ignored the GUID would show up in Size as well as in the data.
  Fake.PutVariable(u"Timeout", gEfiGlobalVariableGuid, {7, 0, 0, 0});
  PoolPtr<VOID> Global;
  ASSERT_EQ(GetEfiGlobalVariable2(u"Timeout", Global.Receive(), &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 4u);
  EXPECT_EQ(*static_cast<UINT8 *>(Global.Get()), 7);
}

TEST_F(KitVariable, GetVariable2FailuresWriteNothing) {
  // The marker values stand for whatever the caller had before. They are compared once at the end,
  // so a write by any of the failing calls is caught; the marker pointer is never dereferenced.
  VOID *Value = reinterpret_cast<VOID *>(0x5A5A);
  UINTN Size = 0x5A5A;
  EXPECT_EQ(GetVariable2(u"Missing", &VENDOR_GUID, &Value, &Size), EFI_NOT_FOUND);
  EXPECT_EQ(GetVariable2(nullptr, &VENDOR_GUID, &Value, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetVariable2(u"Missing", nullptr, &Value, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(GetVariable2(u"Missing", &VENDOR_GUID, nullptr, &Size), EFI_INVALID_PARAMETER);

  // The variable exists, so the lookup itself can succeed and the failure comes from the
  // allocation. Size must keep its marker even though the 100 bytes needed are known by then.
  Fake.PutVariable(u"Big", VENDOR_GUID, std::vector<UINT8>(100, 1));
  Fake.PoolLimit = 0;
  EXPECT_EQ(GetVariable2(u"Big", &VENDOR_GUID, &Value, &Size), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Value, reinterpret_cast<VOID *>(0x5A5A));
  EXPECT_EQ(Size, 0x5A5Au);
}

// Another agent growing the variable between the size query and the read must not fail the read.
TEST_F(KitVariable, GetVariable2FollowsAVariableThatGrows) {
  Fake.PutVariable(u"BootOrder", gEfiGlobalVariableGuid, {1, 0});
  int Calls = 0;
  // The hook runs before each read of the store. Call 1 reports 2 bytes; just before call 2 the
  // value grows to 6, so a 2-byte buffer no longer fits and the helper has to size it again. Later
  // calls leave the variable alone, which lets the retry succeed.
  Fake.BeforeGetVariable = [&] {
    if (++Calls == 2) Fake.PutVariable(u"BootOrder", gEfiGlobalVariableGuid, {1, 0, 2, 0, 3, 0});
  };
  PoolPtr<VOID> Value;
  UINTN Size = 0;
  ASSERT_EQ(GetEfiGlobalVariable2(u"BootOrder", Value.Receive(), &Size), EFI_SUCCESS);
  EXPECT_EQ(Size, 6u);
  // Offset 4 is the low byte of the third 16-bit entry, so the data comes from the grown value and
  // not from the first one.
  EXPECT_EQ(static_cast<UINT8 *>(Value.Get())[4], 3);

  // A store that grows it on every read gives up instead of looping.
  Fake.BeforeGetVariable = [&] {
    // Appending one byte before each read keeps the value one step ahead of the buffer just sized
    // for it, so no number of retries could succeed.
    auto &Data = Fake.Variables[kitfake::FakeFirmware::VariableKey(u"BootOrder", &gEfiGlobalVariableGuid)];
    Data.push_back(0);
  };
  EXPECT_EQ(GetEfiGlobalVariable2(u"BootOrder", Value.Receive(), &Size), EFI_BUFFER_TOO_SMALL);
}

TEST_F(KitVariable, DeleteVariable) {
  Fake.PutVariable(u"Stale", VENDOR_GUID, {1});
  EXPECT_EQ(DeleteVariable(u"Stale", &VENDOR_GUID), EFI_SUCCESS);
  EXPECT_TRUE(Fake.Variables.empty());
  EXPECT_EQ(DeleteVariable(u"Stale", &VENDOR_GUID), EFI_SUCCESS) << "absent counts as deleted";
  // The forced status shows that an error other than "not found" reaches the caller. It stays in
  // force for the null-name call below, which still reports EFI_INVALID_PARAMETER.
  Fake.SetVariableStatus = EFI_WRITE_PROTECTED;
  EXPECT_EQ(DeleteVariable(u"Stale", &VENDOR_GUID), EFI_WRITE_PROTECTED);
  EXPECT_EQ(DeleteVariable(nullptr, &VENDOR_GUID), EFI_INVALID_PARAMETER);
}

// ---- Protocols

struct TEST_WIDGET_PROTOCOL {
  // The helpers are handed only the protocol type and take the GUID from this member. Being
  // static, it adds nothing to the layout, so {3} in the tests initialises Revision.
  static constexpr EFI_GUID Guid = {0x6d1f0b2a, 0x0c4e, 0x4b8d, {0xa1, 0x33, 0x5e, 0x70, 0x92, 0x1c, 0xd4, 0x07}};
  UINT32 Revision;
};

// What a driver's notify function does: look the protocol up by the registration key, and close
// the event once it has it.
struct WAITER {
  // LocateProtocolOrNotify fills in Event and Registration, and the same object is passed as the
  // notify context. It must therefore stay at one address for as long as the event is armed.
  EventOwner Event;
  VOID *Registration = nullptr;
  TEST_WIDGET_PROTOCOL *Found = nullptr;
  int Calls = 0;
};

VOID EFIAPI OnWidget(EFI_EVENT Event, VOID *Context) {
  WAITER *Waiter = static_cast<WAITER *>(Context);
  ++Waiter->Calls;
  TEST_WIDGET_PROTOCOL *Widget = nullptr;
  // If the lookup fails, the event stays open and the waiter remains armed for a later
  // installation. The call has been counted by then.
  if (EFI_ERROR(LocateProtocol(&Widget, Waiter->Registration))) return;
  Waiter->Found = Widget;
  Waiter->Event.Reset();
}

using KitProtocol = KitFixture;

TEST_F(KitProtocol, LocateOrNotifyReturnsAPresentProtocol) {
  TEST_WIDGET_PROTOCOL Widget = {3};
  EFI_HANDLE Handle = nullptr;
  // A null handle asks for a new one to be created. The protocol is in place before the lookup, so
  // the helper returns it directly and creates no event.
  ASSERT_EQ(
      Fake.BootServices.InstallProtocolInterface(&Handle, &TEST_WIDGET_PROTOCOL::Guid, EFI_NATIVE_INTERFACE, &Widget),
      EFI_SUCCESS);
  WAITER Waiter;
  TEST_WIDGET_PROTOCOL *Found = nullptr;
  EXPECT_EQ(LocateProtocolOrNotify(OnWidget, &Waiter, &Found, &Waiter.Event, &Waiter.Registration), EFI_SUCCESS);
  EXPECT_EQ(Found, &Widget);
  EXPECT_FALSE(Waiter.Event);
  EXPECT_TRUE(Fake.Events.empty());
}

TEST_F(KitProtocol, LocateOrNotifyArmsAnEventThatFindsTheArrival) {
  WAITER Waiter;
  TEST_WIDGET_PROTOCOL *Found = nullptr;
  // EFI_NOT_FOUND is the normal result here: the protocol is absent, and the event is now armed to
  // report its arrival.
  ASSERT_EQ(LocateProtocolOrNotify(OnWidget, &Waiter, &Found, &Waiter.Event, &Waiter.Registration), EFI_NOT_FOUND);
  EXPECT_EQ(Found, nullptr);
  ASSERT_TRUE(Waiter.Event);
  EXPECT_EQ(static_cast<kitfake::Event *>(Waiter.Event.Get())->Tpl, TPL_CALLBACK);
  EXPECT_EQ(Waiter.Calls, 0);

  TEST_WIDGET_PROTOCOL Widget = {1};
  EFI_HANDLE Handle = nullptr;
  // The fake runs the notify function from within the installation, so its effects can be checked
  // right after this call: Calls goes from 0 to 1 and Found points at Widget.
  ASSERT_EQ(
      Fake.BootServices.InstallProtocolInterface(&Handle, &TEST_WIDGET_PROTOCOL::Guid, EFI_NATIVE_INTERFACE, &Widget),
      EFI_SUCCESS);
  EXPECT_EQ(Waiter.Calls, 1);
  EXPECT_EQ(Waiter.Found, &Widget);
  EXPECT_FALSE(Waiter.Event) << "the notify function closed its event";
}

TEST_F(KitProtocol, LocateOrNotifyLeavesNothingBehindOnFailure) {
  WAITER Waiter;
  TEST_WIDGET_PROTOCOL *Found = nullptr;
  Fake.CreateEventStatus = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(LocateProtocolOrNotify(OnWidget, &Waiter, &Found, &Waiter.Event, &Waiter.Registration),
            EFI_OUT_OF_RESOURCES);
  // Event creation has to work again so that the second attempt reaches the registration step and
  // fails there, with an event already created that must be closed.
  Fake.CreateEventStatus = EFI_SUCCESS;
  Fake.RegisterNotifyStatus = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(LocateProtocolOrNotify(OnWidget, &Waiter, &Found, &Waiter.Event, &Waiter.Registration),
            EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Fake.Events.empty()) << "the event created before the failed registration is closed";
  EXPECT_FALSE(Waiter.Event);
  EXPECT_EQ(Waiter.Registration, nullptr);
  EXPECT_EQ(LocateProtocolOrNotify(OnWidget, &Waiter, &Found, nullptr, &Waiter.Registration), EFI_INVALID_PARAMETER);
  EXPECT_EQ(LocateProtocolOrNotify(nullptr, &Waiter, &Found, &Waiter.Event, &Waiter.Registration),
            EFI_INVALID_PARAMETER);
}

// The listener is registered with a null context, so the count lives here, shared by the tests. A
// test that reads it must set it to 0 first.
int mAnnouncements = 0;
VOID EFIAPI CountAnnouncement(EFI_EVENT, VOID *) { ++mAnnouncements; }

TEST_F(KitProtocol, AnnounceSignalsListenersAndLeavesNoProtocol) {
  constexpr EFI_GUID READY = {0x11d5a3c0, 0x7e21, 0x4c59, {0x8f, 0x02, 0x6b, 0x3a, 0x90, 0x4e, 0x11, 0xc7}};
  EFI_EVENT Listener = nullptr;
  ASSERT_EQ(Fake.BootServices.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountAnnouncement, nullptr, &Listener),
            EFI_SUCCESS);
  EventOwner Owner(Listener);
  VOID *Key = nullptr;
  ASSERT_EQ(Fake.BootServices.RegisterProtocolNotify(&READY, Listener, &Key), EFI_SUCCESS);
  mAnnouncements = 0;

  EXPECT_EQ(AnnounceProtocol(&READY), EFI_SUCCESS);
  EXPECT_EQ(mAnnouncements, 1);
  EXPECT_FALSE(Fake.HasProtocol(READY));

  // When the installation fails nobody is signalled, so the count stays at 1 from the first
  // announcement.
  Fake.InstallStatus = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(AnnounceProtocol(&READY), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(mAnnouncements, 1);
}

TEST_F(KitProtocol, LocateHandleBufferHandsOutAnOwnedArray) {
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0x5A5A;
  EXPECT_EQ(LocateHandleBuffer<TEST_WIDGET_PROTOCOL>(&Handles, &Count), EFI_NOT_FOUND);
  EXPECT_EQ(Count, 0x5A5Au);

  TEST_WIDGET_PROTOCOL First = {1}, Second = {2};
  // Each null handle makes the installation create a new one, giving two handles that carry the
  // same protocol.
  EFI_HANDLE A = nullptr, B = nullptr;
  ASSERT_EQ(Fake.BootServices.InstallProtocolInterface(&A, &TEST_WIDGET_PROTOCOL::Guid, EFI_NATIVE_INTERFACE, &First),
            EFI_SUCCESS);
  ASSERT_EQ(Fake.BootServices.InstallProtocolInterface(&B, &TEST_WIDGET_PROTOCOL::Guid, EFI_NATIVE_INTERFACE, &Second),
            EFI_SUCCESS);
  ASSERT_EQ(LocateHandleBuffer<TEST_WIDGET_PROTOCOL>(&Handles, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(Handles.Get()[0], A);
  EXPECT_EQ(Handles.Get()[1], B);
  // A second call replaces, and frees, the first array (the fixture checks for leaks).
  ASSERT_EQ(LocateHandleBuffer<TEST_WIDGET_PROTOCOL>(&Handles, &Count), EFI_SUCCESS);
}

TEST_F(KitProtocol, EventOwnerClosesExactlyOnce) {
  EFI_EVENT Raw = nullptr;
  ASSERT_EQ(Fake.BootServices.CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountAnnouncement, nullptr, &Raw),
            EFI_SUCCESS);
  EventOwner First(Raw);
  // The cast to an rvalue selects the move constructor. The source ends up empty, so one event
  // passes through three owners while the fake still counts it once, and only the last owner has
  // something to close.
  EventOwner Second(static_cast<EventOwner &&>(First));
  EXPECT_FALSE(First);
  EventOwner Third;
  Third = static_cast<EventOwner &&>(Second);
  EXPECT_EQ(Third.Get(), Raw);
  EXPECT_EQ(Fake.Events.size(), 1u);
  Third.Reset();
  EXPECT_TRUE(Fake.Events.empty());
}

// RETURN_IF_ERROR returns the first error and evaluates its expression once.
EFI_STATUS TwoSteps(EFI_STATUS First, int *Evaluations) {
  // The inner parentheses make the comma expression a single macro argument. It counts one
  // evaluation and then yields the status.
  RETURN_IF_ERROR((++*Evaluations, First));
  RETURN_IF_ERROR((++*Evaluations, EFI_WARN_STALE_DATA));
  return EFI_NOT_READY;
}

TEST(KitStatus, ReturnIfErrorReturnsOnlyErrors) {
  int Evaluations = 0;
  // An error in the first step returns at once, so the count is 1. In the second run both steps
  // are evaluated and the warning, whose top bit is clear, lets control reach the final
  // EFI_NOT_READY.
  EXPECT_EQ(TwoSteps(EFI_DEVICE_ERROR, &Evaluations), EFI_DEVICE_ERROR);
  EXPECT_EQ(Evaluations, 1);
  Evaluations = 0;
  EXPECT_EQ(TwoSteps(EFI_SUCCESS, &Evaluations), EFI_NOT_READY) << "a warning is not an error";
  EXPECT_EQ(Evaluations, 2);
}

} // namespace
