// The handle database of the emulated core: install/uninstall, notifies, locating, OpenProtocol's
// attribute rules and configuration tables.
#include <gtest/gtest.h>

#include <cstring>

#include "CoreDevicePaths.h"
#include "CoreFixture.h"

namespace qv::host::test {
namespace {

// Shared by all tests in this file because a notify function is a plain function; SetUp sets it
// back to zero.
int gSignals;
VOID EFIAPI CountSignal(EFI_EVENT, VOID *) { ++gSignals; }

class CoreProtocolsTest : public CoreFixture {
protected:
  void SetUp() override {
    CoreFixture::SetUp();
    gSignals = 0;
  }
  // Only the addresses serve as interfaces and are compared; the values are never read.
  int IfaceA = 1, IfaceA2 = 2, IfaceB = 3;
};

TEST_F(CoreProtocolsTest, NotifyHandsOutEachNewHandleOnceInInstallOrder) {
  EFI_EVENT Event;
  VOID *Registration = nullptr;
  ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, nullptr, &Event), EFI_SUCCESS);
  ASSERT_EQ(Bs->RegisterProtocolNotify(&kTestProtocolA, Event, &Registration), EFI_SUCCESS);
  EFI_HANDLE First = Install(nullptr, kTestProtocolA, &IfaceA);
  // A different protocol must not signal the registration, so three installs give two signals.
  Install(nullptr, kTestProtocolB, &IfaceB);
  EFI_HANDLE Second = Install(nullptr, kTestProtocolA, &IfaceA2);
  EXPECT_EQ(gSignals, 2);

  EFI_HANDLE Found[4];
  // LocateHandle overwrites Size with the bytes it returned, so it is reset to the full buffer
  // before each further lookup.
  UINTN Size = sizeof(Found);
  ASSERT_EQ(Bs->LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, Found), EFI_SUCCESS);
  // A lookup by registration returns one handle per call and uses it up, even with room for four.
  // The second call therefore gives Second and the third finds nothing.
  EXPECT_EQ(Size, sizeof(EFI_HANDLE));
  EXPECT_EQ(Found[0], First);
  Size = sizeof(Found);
  ASSERT_EQ(Bs->LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, Found), EFI_SUCCESS);
  EXPECT_EQ(Found[0], Second);
  Size = sizeof(Found);
  EXPECT_EQ(Bs->LocateHandle(ByRegisterNotify, nullptr, Registration, &Size, Found), EFI_NOT_FOUND);
  // The address of Size stands for a registration that was never issued.
  EXPECT_EQ(Bs->LocateHandle(ByRegisterNotify, nullptr, &Size, &Size, Found), EFI_INVALID_PARAMETER);

  // A reinstall counts as a new interface for the registration and for LocateProtocol.
  ASSERT_EQ(Bs->ReinstallProtocolInterface(First, &kTestProtocolA, &IfaceA, &IfaceB), EFI_SUCCESS);
  EXPECT_EQ(gSignals, 3);
  VOID *Interface = nullptr;
  // LocateProtocol uses up the pending entry just as LocateHandle does. The repeated call finds
  // nothing and also clears the interface pointer.
  ASSERT_EQ(Bs->LocateProtocol(&kTestProtocolA, Registration, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &IfaceB);
  EXPECT_EQ(Bs->LocateProtocol(&kTestProtocolA, Registration, &Interface), EFI_NOT_FOUND);
  EXPECT_EQ(Interface, nullptr);

  // Closing the event ends the registration.
  Bs->CloseEvent(Event);
  Install(nullptr, kTestProtocolA, &IfaceA);
  EXPECT_EQ(gSignals, 3);
}

// As in UEFI, RegisterProtocolNotify signals nothing by itself, even with the protocol installed;
// an announcement (install and uninstall at once) signals, and a listener at a TPL above the
// announcer's runs only when the handle is gone again.
TEST_F(CoreProtocolsTest, RegistrationAloneSignalsNothingAndAnAnnouncementSignalsOnce) {
  // Installed before the registration on purpose: an existing interface must not cause a signal.
  Install(nullptr, kTestProtocolA, &IfaceA);
  EFI_EVENT Event;
  VOID *Registration = nullptr;
  ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountSignal, nullptr, &Event), EFI_SUCCESS);
  ASSERT_EQ(Bs->RegisterProtocolNotify(&kTestProtocolA, Event, &Registration), EFI_SUCCESS);
  EXPECT_EQ(gSignals, 0);

  // Installs on a new handle with a null interface, then removes it. The handle goes away with its
  // only protocol.
  auto Announce = [&] {
    EFI_HANDLE Handle = nullptr;
    ASSERT_EQ(Bs->InstallProtocolInterface(&Handle, &kTestProtocolA, EFI_NATIVE_INTERFACE, nullptr), EFI_SUCCESS);
    ASSERT_EQ(Bs->UninstallProtocolInterface(Handle, &kTestProtocolA, nullptr), EFI_SUCCESS);
  };
  Announce();
  EXPECT_EQ(gSignals, 1);
  // An event at TPL_CALLBACK runs only while the current level is below TPL_CALLBACK. At the
  // raised level its notify stays pending until RestoreTPL, so the count moves from 1 to 2 only
  // there.
  EFI_TPL Old = Bs->RaiseTPL(TPL_CALLBACK);
  Announce();
  EXPECT_EQ(gSignals, 1);
  Bs->RestoreTPL(Old);
  EXPECT_EQ(gSignals, 2);
  VOID *Interface = nullptr;
  EXPECT_EQ(Bs->LocateProtocol(&kTestProtocolA, Registration, &Interface), EFI_NOT_FOUND) << "both handles are gone";
}

TEST_F(CoreProtocolsTest, LocateHandleByProtocolAndBufferSizes) {
  EFI_HANDLE H1 = Install(nullptr, kTestProtocolA, &IfaceA);
  Install(nullptr, kTestProtocolB, &IfaceB);
  EFI_HANDLE H3 = Install(nullptr, kTestProtocolA, &IfaceA2);
  UINTN Size = 0;
  // With a size of zero the call reports the bytes needed, here two handles, because the one
  // carrying only protocol B does not count.
  EXPECT_EQ(Bs->LocateHandle(ByProtocol, &kTestProtocolA, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 2 * sizeof(EFI_HANDLE));
  EFI_HANDLE *Buffer = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(Bs->LocateHandleBuffer(ByProtocol, &kTestProtocolA, nullptr, &Count, &Buffer), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(Buffer[0], H1);
  EXPECT_EQ(Buffer[1], H3);
  // The buffer comes from pool and belongs to the caller, as does the GUID array further down.
  EXPECT_EQ(Bs->FreePool(Buffer), EFI_SUCCESS);
  EXPECT_EQ(Bs->LocateHandleBuffer(ByProtocol, &kTestProtocolB, nullptr, &Count, nullptr), EFI_INVALID_PARAMETER);
  // A GUID that no handle carries as a protocol.
  EFI_GUID Absent = kTestGroup;
  EXPECT_EQ(Bs->LocateHandleBuffer(ByProtocol, &Absent, nullptr, &Count, &Buffer), EFI_NOT_FOUND);

  EFI_GUID **Guids = nullptr;
  ASSERT_EQ(Bs->ProtocolsPerHandle(H1, &Guids, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  EXPECT_EQ(*Guids[0], kTestProtocolA);
  Bs->FreePool(Guids);
}

TEST_F(CoreProtocolsTest, InstallRulesAndHandleValidation) {
  EFI_HANDLE H = Install(nullptr, kTestProtocolA, &IfaceA);
  // A handle holds at most one interface per protocol, even if the new pointer differs.
  EXPECT_EQ(Bs->InstallProtocolInterface(&H, &kTestProtocolA, EFI_NATIVE_INTERFACE, &IfaceA2), EFI_INVALID_PARAMETER);
  // The address of an int is no handle of the database, and the calls must find that out rather
  // than use it.
  EFI_HANDLE Bogus = &IfaceB;
  EXPECT_EQ(Bs->InstallProtocolInterface(&Bogus, &kTestProtocolA, EFI_NATIVE_INTERFACE, &IfaceA),
            EFI_INVALID_PARAMETER);
  VOID *Interface;
  EXPECT_EQ(Bs->HandleProtocol(Bogus, &kTestProtocolA, &Interface), EFI_INVALID_PARAMETER);
  // Removal needs the exact interface pointer that was installed; the right GUID alone is not
  // enough.
  EXPECT_EQ(Bs->UninstallProtocolInterface(H, &kTestProtocolA, &IfaceA2), EFI_NOT_FOUND);
  ASSERT_EQ(Bs->UninstallProtocolInterface(H, &kTestProtocolA, &IfaceA), EFI_SUCCESS);
  // The last interface gone, the handle is gone too.
  EXPECT_EQ(Bs->HandleProtocol(H, &kTestProtocolA, &Interface), EFI_INVALID_PARAMETER);
}

TEST_F(CoreProtocolsTest, InstallMultipleRollsBackAndRefusesADuplicateDevicePath) {
  EFI_HANDLE H = Install(nullptr, kTestProtocolA, &IfaceA);
  // Protocol B goes on first, then A fails because the handle already has it. The call must take B
  // off again.
  EXPECT_EQ(Bs->InstallMultipleProtocolInterfaces(&H, &kTestProtocolB, &IfaceB, &kTestProtocolA, &IfaceA2, nullptr),
            EFI_INVALID_PARAMETER);
  VOID *Interface;
  // EFI_UNSUPPORTED means the handle is still valid but lacks the protocol. EFI_INVALID_PARAMETER
  // would mean the rollback had destroyed the handle.
  EXPECT_EQ(Bs->HandleProtocol(H, &kTestProtocolB, &Interface), EFI_UNSUPPORTED);

  std::vector<uint8_t> Path = PathBuilder().Root(0).Pci(1, 0).End();
  // Equal bytes at another address, so the duplicate can only be found by comparing the contents
  // of the paths.
  std::vector<uint8_t> Same = Path;
  EFI_HANDLE First = nullptr, Second = nullptr;
  ASSERT_EQ(Bs->InstallMultipleProtocolInterfaces(&First, &EFI_DEVICE_PATH_PROTOCOL::Guid, Path.data(), &kTestProtocolA,
                                                  &IfaceA, nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Bs->InstallMultipleProtocolInterfaces(&Second, &EFI_DEVICE_PATH_PROTOCOL::Guid, Same.data(), nullptr),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(Second, nullptr);
  ASSERT_EQ(Bs->UninstallMultipleProtocolInterfaces(First, &kTestProtocolA, &IfaceA, &EFI_DEVICE_PATH_PROTOCOL::Guid,
                                                    Path.data(), nullptr),
            EFI_SUCCESS);
  EXPECT_EQ(Bs->HandleProtocol(First, &kTestProtocolA, &Interface), EFI_INVALID_PARAMETER);
}

TEST_F(CoreProtocolsTest, LocateDevicePathPicksTheLongestPrefixAndAdvances) {
  std::vector<uint8_t> RootPath = PathBuilder().Root(0).End();
  std::vector<uint8_t> PciPath = PathBuilder().Root(0).Pci(1, 0).End();
  EFI_HANDLE Root = nullptr, Pci = nullptr;
  // Both handles carry protocol A, and the root's path is a prefix of the PCI path. A query below
  // the PCI device therefore matches both, and the longer match has to win.
  Bs->InstallMultipleProtocolInterfaces(&Root, &EFI_DEVICE_PATH_PROTOCOL::Guid, RootPath.data(), &kTestProtocolA,
                                        &IfaceA, nullptr);
  Bs->InstallMultipleProtocolInterfaces(&Pci, &EFI_DEVICE_PATH_PROTOCOL::Guid, PciPath.data(), &kTestProtocolA,
                                        &IfaceA2, nullptr);

  std::vector<uint8_t> Query = PathBuilder().Root(0).Pci(1, 0).File(u"x.efi").End();
  EFI_DEVICE_PATH_PROTOCOL *Cursor = AsPath(Query);
  EFI_HANDLE Device = nullptr;
  ASSERT_EQ(Bs->LocateDevicePath(&kTestProtocolA, &Cursor, &Device), EFI_SUCCESS);
  EXPECT_EQ(Device, Pci);
  // The cursor has moved past the matched root and PCI nodes and stands at the file node.
  EXPECT_EQ(Cursor->Type, MEDIA_DEVICE_PATH);

  // No handle has device 2, so only the root matches and the cursor stops at the PCI node, which
  // is a hardware node.
  std::vector<uint8_t> Other = PathBuilder().Root(0).Pci(2, 0).End();
  Cursor = AsPath(Other);
  ASSERT_EQ(Bs->LocateDevicePath(&kTestProtocolA, &Cursor, &Device), EFI_SUCCESS);
  EXPECT_EQ(Device, Root);
  EXPECT_EQ(Cursor->Type, HARDWARE_DEVICE_PATH);

  std::vector<uint8_t> Elsewhere = PathBuilder().Root(1).End();
  Cursor = AsPath(Elsewhere);
  EXPECT_EQ(Bs->LocateDevicePath(&kTestProtocolA, &Cursor, &Device), EFI_NOT_FOUND);
  // The first query moved the cursor forward, so it is set back to the start of the path.
  Cursor = AsPath(Query);
  EXPECT_EQ(Bs->LocateDevicePath(&kTestProtocolB, &Cursor, &Device), EFI_NOT_FOUND);
}

TEST_F(CoreProtocolsTest, OpenProtocolAttributeRules) {
  // Short names to keep the table rows on one line.
  constexpr UINT32 Driver = EFI_OPEN_PROTOCOL_BY_DRIVER, Exclusive = EFI_OPEN_PROTOCOL_EXCLUSIVE,
                   Get = EFI_OPEN_PROTOCOL_GET_PROTOCOL, Child = EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;
  struct Case {
    const char *Name;
    int FirstAgent; // 0: no first open; 1 or 2: agent
    UINT32 FirstAttributes;
    int Agent;
    UINT32 Attributes;
    EFI_STATUS Expected;
  };
  // Each row makes an optional first open and then the open under test. Both pass the controller
  // itself as the controller handle, which is why the by-child row fails: a handle cannot be its
  // own child. An open by driver stays in force and blocks later ones, while a get-protocol open
  // blocks nobody.
  const Case Cases[] = {
      {"by driver twice, same agent", 1, Driver, 1, Driver, EFI_ALREADY_STARTED},
      {"by driver, other agent", 1, Driver, 2, Driver, EFI_ACCESS_DENIED},
      {"exclusive driver blocks by driver", 1, Driver | Exclusive, 2, Driver, EFI_ACCESS_DENIED},
      {"exclusive driver twice, same agent", 1, Driver | Exclusive, 1, Driver | Exclusive, EFI_ALREADY_STARTED},
      {"exclusive twice", 1, Exclusive, 2, Exclusive, EFI_ACCESS_DENIED},
      {"get protocol does not hold", 1, Get, 2, Driver, EFI_SUCCESS},
      {"driver that will not stop keeps it", 1, Driver, 2, Exclusive, EFI_ACCESS_DENIED},
      {"by driver needs an agent", 0, 0, 0, Driver, EFI_INVALID_PARAMETER},
      {"no attribute", 0, 0, 1, 0, EFI_INVALID_PARAMETER},
      {"two attributes that do not combine", 0, 0, 1, Get | Driver, EFI_INVALID_PARAMETER},
      {"child of itself", 0, 0, 1, Child, EFI_INVALID_PARAMETER},
  };
  for (const Case &T : Cases) {
    SCOPED_TRACE(T.Name);
    // Every row gets a new core; otherwise the opens of earlier rows would still be recorded and
    // could decide the result.
    C.reset();
    SetUp();
    EFI_HANDLE Controller = Install(nullptr, kTestProtocolA, &IfaceA);
    // Agents without a driver binding: asked to stop, they cannot.
    EFI_HANDLE Agents[] = {nullptr, Install(nullptr, kTestProtocolB, &IfaceB),
                           Install(nullptr, kTestProtocolB, &IfaceB)};
    VOID *Interface = nullptr;
    if (T.FirstAgent != 0) {
      ASSERT_EQ(Bs->OpenProtocol(Controller, &kTestProtocolA, &Interface, Agents[T.FirstAgent], Controller,
                                 T.FirstAttributes),
                EFI_SUCCESS);
    }
    // Cleared so that the pointer left by the first open cannot pass for a result of the second.
    Interface = nullptr;
    EXPECT_EQ(Bs->OpenProtocol(Controller, &kTestProtocolA, &Interface, Agents[T.Agent], Controller, T.Attributes),
              T.Expected);
    // EFI_ALREADY_STARTED still hands out the interface, since the same agent already has it open.
    // Every other failure must leave the pointer null.
    bool GivesInterface = T.Expected == EFI_SUCCESS || T.Expected == EFI_ALREADY_STARTED;
    EXPECT_EQ(Interface, GivesInterface ? &IfaceA : nullptr);
  }
}

TEST_F(CoreProtocolsTest, OpenRecordsAreCountedListedAndClosed) {
  EFI_HANDLE Controller = Install(nullptr, kTestProtocolA, &IfaceA);
  EFI_HANDLE Agent = Install(nullptr, kTestProtocolB, &IfaceB);
  VOID *Interface;
  // The interface pointer may be null here because a test open only asks whether the protocol is
  // present.
  EXPECT_EQ(Bs->OpenProtocol(Controller, &kTestProtocolA, nullptr, Agent, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_SUCCESS);
  EXPECT_EQ(Bs->OpenProtocol(Controller, &kTestProtocolB, nullptr, Agent, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_UNSUPPORTED);
  // Two opens with the same agent, controller and attributes share one record, whose OpenCount
  // goes up to 2.
  for (int I = 0; I < 2; ++I) {
    ASSERT_EQ(
        Bs->OpenProtocol(Controller, &kTestProtocolA, &Interface, Agent, Controller, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
        EFI_SUCCESS);
  }
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(Bs->OpenProtocolInformation(Controller, &kTestProtocolA, &Entries, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 1u) << "the test open leaves no record";
  EXPECT_EQ(Entries[0].AgentHandle, Agent);
  EXPECT_EQ(Entries[0].OpenCount, 2u);
  Bs->FreePool(Entries);
  // A single close removes the whole record despite its count of 2, so the second close finds
  // nothing.
  EXPECT_EQ(Bs->CloseProtocol(Controller, &kTestProtocolA, Agent, Controller), EFI_SUCCESS);
  EXPECT_EQ(Bs->CloseProtocol(Controller, &kTestProtocolA, Agent, Controller), EFI_NOT_FOUND);
}

TEST_F(CoreProtocolsTest, ConfigurationTablesAddReplaceRemoveAndKeepTheCrc) {
  // The checksum is calculated with its own field set to zero, so the check works on a copy and
  // leaves the live table alone.
  auto CrcIsRight = [this] {
    EFI_SYSTEM_TABLE Copy = *St;
    Copy.Hdr.CRC32 = 0;
    UINT32 Crc = 0;
    Bs->CalculateCrc32(&Copy, sizeof(Copy), &Crc);
    return Crc == St->Hdr.CRC32;
  };
  EXPECT_TRUE(CrcIsRight());
  int T1 = 1, T2 = 2;
  ASSERT_EQ(Bs->InstallConfigurationTable(&kTestProtocolA, &T1), EFI_SUCCESS);
  ASSERT_EQ(Bs->InstallConfigurationTable(&kTestProtocolB, &T2), EFI_SUCCESS);
  // A known GUID replaces the pointer in its existing slot: the count stays at 2 and entry 0 now
  // points to T2.
  ASSERT_EQ(Bs->InstallConfigurationTable(&kTestProtocolA, &T2), EFI_SUCCESS);
  ASSERT_EQ(St->NumberOfTableEntries, 2u);
  EXPECT_EQ(St->ConfigurationTable[0].VendorTable, &T2);
  EXPECT_TRUE(CrcIsRight());
  // A null table removes the entry, and the one for protocol B moves down to slot 0.
  ASSERT_EQ(Bs->InstallConfigurationTable(&kTestProtocolA, nullptr), EFI_SUCCESS);
  ASSERT_EQ(St->NumberOfTableEntries, 1u);
  EXPECT_EQ(St->ConfigurationTable[0].VendorGuid, kTestProtocolB);
  // Removing an absent entry and passing no GUID both fail, and the checksum must still be right
  // afterwards.
  EXPECT_EQ(Bs->InstallConfigurationTable(&kTestProtocolA, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Bs->InstallConfigurationTable(nullptr, &T1), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(CrcIsRight());
}

TEST_F(CoreProtocolsTest, ConsoleTextReachesTheBootRecord) {
  ASSERT_NE(St->ConOut, nullptr);
  St->ConOut->OutputString(St->ConOut, u"h\u00e9llo \U0001F600\r\n");
  EXPECT_EQ(C->Console, "h\xC3\xA9llo \xF0\x9F\x98\x80\r\n");
  // The carriage return sets the column to 0 and the line feed moves down from row 0 to row 1.
  EXPECT_EQ(St->ConOut->Mode->CursorColumn, 0);
  EXPECT_EQ(St->ConOut->Mode->CursorRow, 1);
  EFI_INPUT_KEY Key;
  // No key is waiting, so the call has to return at once instead of blocking.
  EXPECT_EQ(St->ConIn->ReadKeyStroke(St->ConIn, &Key), EFI_NOT_READY);
  EXPECT_NE(St->ConsoleInHandle, St->ConsoleOutHandle);
}

} // namespace
} // namespace qv::host::test
