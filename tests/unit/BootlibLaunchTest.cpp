// The launch routine on a real core with the image calls recorded: the gate over the maker's lists,
// the number an option runs under, BootNext and BootCurrent on every path, the status codes, the
// image's options, the watchdog, the secure-boot message and the console around a network boot.
#include <gtest/gtest.h>

#include <functional>

#include "BootlibLaunchFixture.h"
#include "devices/FirmwareVolume.h"

namespace qv::host::test {
namespace {

// Log entries are compared as whole strings, so the trailing space belongs to the prefix:
// kProgress + "0x03051001" has to equal the recorded line exactly.
const std::string kProgress = "code 0x00000001 ";
const std::string kError = "code 0x40000002 ";

// Copies the record's full in-memory image, sizeof bytes, so a case can store it through
// SetVariable at a size that SetList's whole-record argument can't express.
Bytes RecordBytes(const QV_ORDER_RECORD &Record) {
  const auto *Raw = reinterpret_cast<const uint8_t *>(&Record);
  return Bytes(Raw, Raw + sizeof(Record));
}

class BootlibLaunch : public LaunchFixture {};

// ---- The gate

TEST_F(BootlibLaunch, GateFollowsTheListsSwitchesAndTag) {
  const std::string Uefi = std::string(kDiskPath) + "/" + kLoaderFile;
  const std::string Bbs = "BBS(HD,\"Disk\",0x0)";
  const std::string Usb = "PciRoot(0x0)/Pci(0x14,0x0)/USB(0x1,0x0)";
  // Arrange changes the stored variables after Fresh() and before the settings are read again.
  // TagData defaults to 0, so rows that leave it out run untagged.
  struct Case {
    const char *Name;
    std::string Path;
    UINT32 Attributes;
    std::function<void(LaunchFixture &)> Arrange;
    bool Launchable;
    UINT32 TagData = 0;
  } Cases[] = {
      {"listed and enabled", Uefi, 1, [](LaunchFixture &F) { F.SetList(QV_UEFI_BOOT_ORDER_NAME, OrderRecord({3})); },
       true},
      {"listed disabled", Uefi, 1,
       [](LaunchFixture &F) { F.SetList(QV_UEFI_BOOT_ORDER_NAME, OrderRecord({3}, {}, {0})); }, false},
      {"listed disabled, application category", Uefi, 0x101,
       [](LaunchFixture &F) { F.SetList(QV_UEFI_BOOT_ORDER_NAME, OrderRecord({3}, {}, {0})); }, false},
      {"disabled entry past Count does not count", Uefi, 1,
       [](LaunchFixture &F) {
         // The one listed entry is option 5. Slot 1 names option 3 as disabled but lies past that
         // entry, so a gate that scanned the whole array instead of stopping at Count would refuse
         // here.
         QV_ORDER_RECORD List = OrderRecord({5});
         List.Items[1] = 3;
         List.Enabled[1] = 0;
         F.SetList(QV_UEFI_BOOT_ORDER_NAME, List);
       },
       true},
      {"UEFI list off", Uefi, 1,
       [](LaunchFixture &F) {
         // The list holds no entries, so nothing in it names option 3 and the refusal can come
         // from the list's own switch alone.
         QV_ORDER_RECORD List = OrderRecord({});
         List.ListEnabled = 0;
         F.SetList(QV_UEFI_BOOT_ORDER_NAME, List);
       },
       false},
      {"UEFI list off, application category", Uefi, 0x100,
       [](LaunchFixture &F) {
         // Attribute 0x100 lifts the list switch, and further down the need for QV_BootOptions,
         // but not a disabled entry: the 0x101 row above is still refused. Bit 0, the active bit,
         // is clear here and the launch is still expected.
         QV_ORDER_RECORD List = OrderRecord({});
         List.ListEnabled = 0;
         F.SetList(QV_UEFI_BOOT_ORDER_NAME, List);
       },
       true},
      {"QV_BootOptions missing", Uefi, 1, [](LaunchFixture &F) { F.Store.Remove(QV_BOOT_OPTIONS_NAME, gQvVendorGuid); },
       false},
      {"QV_BootOptions of 5 bytes", Uefi, 1,
       [](LaunchFixture &F) {
         // One byte less than the six that the USB row stores. A short variable must count as
         // unreadable and refuse the launch, just as a missing one does.
         F.SetBootOptions({1, 0, 0, 0, 1});
       },
       false},
      {"QV_BootOptions missing, application category", Uefi, 0x100,
       [](LaunchFixture &F) { F.Store.Remove(QV_BOOT_OPTIONS_NAME, gQvVendorGuid); }, true},
      {"UEFI list of 103 bytes", Uefi, 1,
       [](LaunchFixture &F) {
         // A valid record cut by its last byte. Its contents would let the option through, so the
         // size must be checked before any field is believed.
         Bytes Short = RecordBytes(OrderRecord({}));
         Short.pop_back();
         F.SetVariable(QV_UEFI_BOOT_ORDER_NAME, gQvVendorGuid, Short);
       },
       false},
      {"UEFI list with Count 26", Uefi, 1,
       [](LaunchFixture &F) {
         // The variable has its full size here, so the size check passes and the refusal has to
         // come from Count being out of range.
         QV_ORDER_RECORD List = OrderRecord({});
         List.Count = 26;
         F.SetList(QV_UEFI_BOOT_ORDER_NAME, List);
       },
       false},
      {"legacy list unreadable stops a UEFI option too", Uefi, 1,
       [](LaunchFixture &F) { F.Store.Remove(QV_LEGACY_BOOT_ORDER_NAME, gQvVendorGuid); }, false},
      {"BBS option, legacy list off", Bbs, 1,
       [](LaunchFixture &F) {
         QV_ORDER_RECORD List = OrderRecord({});
         List.ListEnabled = 0;
         F.SetList(QV_LEGACY_BOOT_ORDER_NAME, List);
       },
       false},
      {"BBS option judged by the legacy list only", Bbs, 1,
       [](LaunchFixture &F) {
         // The UEFI list disables number 3 while the legacy list leaves it alone. A launchable
         // result shows that the path type picks the list, and that the same number in the other
         // list has no effect.
         F.SetList(QV_UEFI_BOOT_ORDER_NAME, OrderRecord({3}, {}, {0}));
         QV_ORDER_RECORD List = OrderRecord({});
         F.SetList(QV_LEGACY_BOOT_ORDER_NAME, List);
       },
       true},
      {"BBS option disabled in the legacy list", Bbs, 1,
       [](LaunchFixture &F) { F.SetList(QV_LEGACY_BOOT_ORDER_NAME, OrderRecord({3}, {}, {0})); }, false},
      {"USB option with USB boot off", Usb, 1,
       [](LaunchFixture &F) {
         // All six bytes are present, so the values decide and not the size. The row after it is
         // the control: the same USB path with the fixture's settings untouched must pass.
         F.SetBootOptions({1, 0, 0, 0, 1, 0});
       },
       false},
      {"USB option with USB boot on", Usb, 1, [](LaunchFixture &) {}, true},
      {"excluded by the boot order core", Uefi, 1, [](LaunchFixture &) {}, false, QV_TAG_EXCLUDED},
  };
  for (const Case &Each : Cases) {
    Fresh();
    Each.Arrange(*this);
    // Has to follow Arrange: the gate works from cached lists, and without this call a row could
    // be judged by settings read before its change.
    RefreshLaunchSettings();
    QV_LOAD_OPTION *Option = Record(Each.Path, {}, 3, Each.Attributes);
    // Set on the record itself, since this exclusion travels with the option and not with the
    // stored lists.
    Option->TagData = Each.TagData;
    EXPECT_EQ(IsOptionLaunchable(Option) == TRUE, Each.Launchable) << Each.Name;
    // Runs for launchable rows too, but their outcome isn't checked here. For refused rows it
    // proves that the launch routine applies the same gate as the direct call above.
    BootLoadOption(Option);
    if (!Each.Launchable) {
      EXPECT_EQ(Option->Status, EFI_UNSUPPORTED) << Each.Name;
      EXPECT_TRUE(Log.empty()) << Each.Name << ": a refused option reports nothing and loads nothing";
    }
  }
}

TEST_F(BootlibLaunch, GateReadsTheListsOnceUntilRefreshed) {
  QV_LOAD_OPTION *Option = DiskRecord(kLoaderFile, {}, 3);
  SetList(QV_UEFI_BOOT_ORDER_NAME, OrderRecord({3}));
  RefreshLaunchSettings();
  ASSERT_TRUE(IsOptionLaunchable(Option));
  // Changes the stored variable without a refresh. The next check must still see the old answer,
  // and the one after the refresh proves that this list really does refuse the option.
  SetList(QV_UEFI_BOOT_ORDER_NAME, OrderRecord({3}, {}, {0}));
  EXPECT_TRUE(IsOptionLaunchable(Option)) << "the lists are cached for the image";
  RefreshLaunchSettings();
  EXPECT_FALSE(IsOptionLaunchable(Option));
}

// ---- A launch that boots

TEST_F(BootlibLaunch, AStoredOptionRunsUnderItsNumberWithTheWatchdogAroundIt) {
  StoreOption(3, u"Loader", kLoaderFile);
  SetBootOrder({3});
  // The record carries no number of its own, so the 3 seen in BootCurrent can only come from
  // matching its content against the stored Boot0003.
  QV_LOAD_OPTION *Option = DiskRecord(kLoaderFile, {}, QV_OPTION_NUMBER_UNASSIGNED);
  BootLoadOption(Option);

  EXPECT_EQ(Option->Status, EFI_SUCCESS);
  EXPECT_EQ(Option->OptionNumber, QV_OPTION_NUMBER_UNASSIGNED) << "the record keeps its own number";
  ASSERT_EQ(Starts.size(), 1u);
  // BootCurrent is captured while the image starts. It has to exist at that moment and be gone
  // once the launch returns, which is why it is checked once in the snapshot and once in the
  // store.
  EXPECT_EQ(Starts[0].BootCurrent, std::optional<UINT16>(3));
  EXPECT_TRUE(Starts[0].ParentNull);
  EXPECT_TRUE(Starts[0].LoadOptions.empty());
  EXPECT_EQ(Find(u"BootCurrent"), nullptr);
  // An equal option was already stored, so the launch must not write another Boot#### variable.
  EXPECT_EQ(BootOptionNames(), std::vector<std::u16string>{u"Boot0003"});
  // The whole log is compared, so both order and absence of extra calls count. The watchdog is
  // armed after the load succeeds and before the start, with a timeout in seconds, and set to 0 to
  // disarm it as soon as the image returns, ahead of the post-boot hook.
  const std::vector<std::string> Want = {
      kProgress + "0x03051001",
      "ready to boot",
      kProgress + "0x03058000",
      "load " + std::string(kDiskPath) + "/" + kLoaderFile + " policy parent=self bytes",
      "watchdog 300",
      kProgress + "0x03058001",
      "start",
      "watchdog 0",
      "post-boot hook",
  };
  EXPECT_EQ(Log, Want);
}

TEST_F(BootlibLaunch, NumberComesFromAnEqualStoredOptionOrAFreeOneOutsideBootOrder) {
  // Equal to Boot0007, which BootOrder does not list; Boot0002 has another description.
  SetBootOrder({1, 2});
  StoreOption(1, u"Other", kMissingFile);
  StoreOption(2, u"Loader (old)", kLoaderFile);
  StoreOption(7, u"Loader", kLoaderFile, {}, 0x9); // attributes do not count
  // Its own number 2 is taken by an option with another description, so that number can't be used.
  // The search goes on by content and finds Boot0007, although BootOrder leaves it out.
  QV_LOAD_OPTION *Reused = DiskRecord(kLoaderFile, {}, 2);
  BootLoadOption(Reused);
  ASSERT_EQ(Starts.size(), 1u);
  EXPECT_EQ(Starts[0].BootCurrent, std::optional<UINT16>(7));
  EXPECT_EQ(Reused->OptionNumber, 2u);

  // Nothing equal: the lowest number neither listed nor stored, written but not listed.
  Store.Remove(u"Boot0007", gEfiGlobalVariableGuid);
  // The extra data byte makes this record differ from Boot0001 and Boot0002, the options still
  // stored. Numbers 1 and 2 are taken, so the lowest free one is 0.
  QV_LOAD_OPTION *Fresh = DiskRecord(kLoaderFile, {0xAB}, QV_OPTION_NUMBER_UNASSIGNED);
  BootLoadOption(Fresh);
  ASSERT_EQ(Starts.size(), 2u);
  EXPECT_EQ(Starts[1].BootCurrent, std::optional<UINT16>(0));
  EXPECT_EQ(Fresh->OptionNumber, QV_OPTION_NUMBER_UNASSIGNED);
  const Variable *Written = Find(u"Boot0000");
  ASSERT_NE(Written, nullptr);
  QV_LOAD_OPTION_VIEW View{};
  ASSERT_EQ(ParseLoadOption(Written->Data.data(), Written->Data.size(), &View), EFI_SUCCESS);
  // Parsing the stored copy shows that the optional data was written with it. Without that byte
  // the next launch would find no equal option and store another copy.
  EXPECT_EQ(View.OptionalDataSize, 1u);
  // BootOrder is an array of little-endian 16-bit numbers, so these bytes still read 1, 2: the new
  // Boot0000 was not added.
  EXPECT_EQ(Find(u"BootOrder")->Data, (Bytes{1, 0, 2, 0}));

  // Launched again, the written copy is found: no second copy.
  BootLoadOption(Fresh);
  ASSERT_EQ(Starts.size(), 3u);
  EXPECT_EQ(Starts[2].BootCurrent, std::optional<UINT16>(0));
  // Boot0001, Boot0002 and the single Boot0000.
  EXPECT_EQ(BootOptionNames().size(), 3u);
}

TEST_F(BootlibLaunch, AnOptionEqualToStoredNumberThreeRunsAsThreeWhateverItsOwnNumber) {
  StoreOption(3, u"Loader", kLoaderFile, {1, 2, 3});
  // A twin stored later: an option stored under its own number keeps that number.
  StoreOption(1, u"Loader", kLoaderFile, {1, 2, 3});
  const struct {
    UINT64 Own;
    // Own number 3 is stored and equal, so it stays. Unassigned and 9 have no stored option of
    // their own and fall back to the content search, which yields 3 and not the lower twin 1. Own
    // number 1 is stored and equal as well, so it wins over that search.
    UINT16 RunsAs;
  } Cases[] = {{3, 3}, {QV_OPTION_NUMBER_UNASSIGNED, 3}, {9, 3}, {1, 1}};
  for (const auto &Each : Cases) {
    // The store is shared by all rows and only the recorded starts are dropped, so Starts[0]
    // belongs to this row and a copy written by an earlier row would show up in the final name
    // check.
    Starts.clear();
    BootLoadOption(DiskRecord(kLoaderFile, {1, 2, 3}, Each.Own));
    ASSERT_EQ(Starts.size(), 1u);
    EXPECT_EQ(Starts[0].BootCurrent, std::optional<UINT16>(Each.RunsAs)) << Each.Own;
  }
  // Names come back in the order they were stored, not sorted, and no row may have added one.
  EXPECT_EQ(BootOptionNames(), (std::vector<std::u16string>{u"Boot0003", u"Boot0001"}));
}

// ---- What every path leaves behind

TEST_F(BootlibLaunch, BootNextIsGoneAndBootCurrentNotLeftOnEveryPath) {
  // Each row ends the launch at a different stage. StartCalls tells the stages apart where the
  // status alone can't, and Arrange builds the record itself because Fresh() runs first.
  struct Case {
    const char *Name;
    std::function<QV_LOAD_OPTION *(LaunchFixture &)> Arrange;
    EFI_STATUS Status;
    size_t StartCalls;
  } Cases[] = {
      {"boots", [](LaunchFixture &F) { return F.DiskRecord(); }, EFI_SUCCESS, 1},
      {"gate refuses",
       [](LaunchFixture &F) {
         F.Store.Remove(QV_BOOT_OPTIONS_NAME, gQvVendorGuid);
         return F.DiskRecord();
       },
       EFI_UNSUPPORTED, 0},
      {"no file path",
       [](LaunchFixture &F) {
         QV_LOAD_OPTION *Option = F.DiskRecord();
         // The record's path is pool memory, so it is freed before the pointer is cleared;
         // otherwise the old path would leak.
         FreePool(Option->FilePath);
         Option->FilePath = nullptr;
         return Option;
       },
       EFI_INVALID_PARAMETER, 0},
      {"malformed file path",
       [](LaunchFixture &F) {
         QV_LOAD_OPTION *Option = F.DiskRecord();
         // Overwrites the low byte of the first node's length. A device path node begins with a
         // 4-byte header, so a length of 2 can't be valid and the path must be rejected before
         // anything walks it.
         Option->FilePath->Length[0] = 2;
         return Option;
       },
       EFI_INVALID_PARAMETER, 0},
      {"no image", [](LaunchFixture &F) { return F.DiskRecord(kMissingFile); }, EFI_NOT_FOUND, 0},
      {"LoadImage fails",
       [](LaunchFixture &F) {
         F.LoadStatus = EFI_LOAD_ERROR;
         return F.DiskRecord();
       },
       EFI_LOAD_ERROR, 0},
      {"image returns an error",
       [](LaunchFixture &F) {
         F.StartStatus = EFI_ABORTED;
         return F.DiskRecord();
       },
       EFI_ABORTED, 1},
      {"BBS option without a legacy hook",
       [](LaunchFixture &F) {
         // Depends on no legacy hook being registered when the row runs; with one, the hook's
         // return value would become the status.
         return F.Record("BBS(HD,\"Disk\",0x0)", {0, 0});
       },
       EFI_UNSUPPORTED, 0},
  };
  for (const Case &Each : Cases) {
    Fresh();
    SetVariable(u"BootNext", gEfiGlobalVariableGuid, {3, 0});
    QV_LOAD_OPTION *Option = Each.Arrange(*this);
    // This flag marks the record as the one BootNext chose, and it is what permits deleting the
    // variable. The last part of the test leaves it unset and expects BootNext to survive.
    Option->BootNextOption = TRUE;
    RefreshLaunchSettings();
    BootLoadOption(Option);
    EXPECT_EQ(Option->Status, Each.Status) << Each.Name;
    EXPECT_EQ(Find(u"BootNext"), nullptr) << Each.Name;
    EXPECT_EQ(Find(u"BootCurrent"), nullptr) << Each.Name;
    ASSERT_EQ(Starts.size(), Each.StartCalls) << Each.Name;
    // The snapshot from the start shows that deletion happens before control passes to the image,
    // so an image that resets the machine can't be chosen again by the same BootNext.
    if (!Starts.empty()) EXPECT_FALSE(Starts[0].BootNextPresent) << Each.Name << ": deleted before the image runs";
  }
  Fresh();
  // Not from BootNext: BootNext is someone else's and stays.
  SetVariable(u"BootNext", gEfiGlobalVariableGuid, {3, 0});
  BootLoadOption(DiskRecord());
  EXPECT_NE(Find(u"BootNext"), nullptr);
}

// ---- Failures, their status and their codes

TEST_F(BootlibLaunch, NoImageReportsALoadErrorAndLoadsNothing) {
  QV_LOAD_OPTION *Option = DiskRecord(kMissingFile);
  BootLoadOption(Option);
  EXPECT_EQ(Option->Status, EFI_NOT_FOUND);
  // The boot attempt is announced before the image is looked for, so the first code appears even
  // though nothing is found. The load code 0x03058000 must be absent, as no load was tried.
  EXPECT_EQ(Logged("code"), (std::vector<std::string>{kProgress + "0x03051001", kError + "0x03051002"}));
  EXPECT_TRUE(Logged("load").empty());
  EXPECT_TRUE(Logged("watchdog").empty());
}

TEST_F(BootlibLaunch, AFailedLoadUnloadsTheHandleItReturned) {
  LoadStatus = EFI_LOAD_ERROR;
  QV_LOAD_OPTION *Option = DiskRecord();
  BootLoadOption(Option);
  EXPECT_EQ(Option->Status, EFI_LOAD_ERROR);
  ASSERT_EQ(Unloaded.size(), 1u);
  // LoadImage can fail and still hand back a handle, as it does for a security violation. The
  // launch routine then owns that handle and must unload it.
  EXPECT_EQ(Unloaded[0], LastLoaded);
  EXPECT_EQ(Logged("code").back(), kError + "0x03051002");
  EXPECT_TRUE(Logged("watchdog").empty());
  EXPECT_TRUE(Logged("enter screen").empty()) << "only a security violation shows the message";

  // Without a handle there is nothing to unload.
  LoadReturnsHandleOnFailure = false;
  BootLoadOption(DiskRecord());
  // Unloaded isn't cleared between the two launches, so a count still at 1 means the second
  // failure made no unload call.
  EXPECT_EQ(Unloaded.size(), 1u);
}

TEST_F(BootlibLaunch, AnImageErrorKeepsItsExitDataAndStillDisarmsTheWatchdog) {
  StartStatus = EFI_ABORTED;
  StartExitData = u"loader gave up";
  QV_LOAD_OPTION *Option = DiskRecord();
  BootLoadOption(Option);
  EXPECT_EQ(Option->Status, EFI_ABORTED);
  ASSERT_NE(Option->ExitData, nullptr);
  EXPECT_EQ(std::u16string(Option->ExitData), u"loader gave up");
  // The size is in bytes and includes the terminator: 14 characters plus the null make 15 CHAR16,
  // or 30 bytes.
  EXPECT_EQ(Option->ExitDataSize, (StartExitData.size() + 1) * sizeof(CHAR16));
  EXPECT_EQ(Logged("code").back(), kError + "0x03051003");
  // An error from the image takes the same way out as a success. A watchdog left armed would reset
  // the machine while the next option is being tried.
  EXPECT_EQ(Logged("watchdog"), (std::vector<std::string>{"watchdog 300", "watchdog 0"}));
  EXPECT_EQ(Log.back(), "post-boot hook");

  // The next launch of the record replaces the exit data of the last.
  StartStatus = EFI_SUCCESS;
  StartExitData.clear();
  // The same record is launched again on purpose: a stale pointer or size from the failed run
  // would otherwise be taken for output of this one.
  BootLoadOption(Option);
  EXPECT_EQ(Option->ExitData, nullptr);
  EXPECT_EQ(Option->ExitDataSize, 0u);
}

TEST_F(BootlibLaunch, NoStatusCodeProtocolReportsNothingAndBootsAnyway) {
  ASSERT_EQ(Bs->UninstallProtocolInterface(StatusCodeHandle, &EFI_STATUS_CODE_PROTOCOL::Guid, &StatusCode),
            EFI_SUCCESS);
  QV_LOAD_OPTION *Option = DiskRecord();
  BootLoadOption(Option);
  EXPECT_EQ(Option->Status, EFI_SUCCESS);
  EXPECT_TRUE(Logged("code").empty());
}

// ---- ReadyToBoot

TEST_F(BootlibLaunch, ReadyToBootIsSignalledOnlyFromUefiTwoOn) {
  // The major revision sits in the upper 16 bits and the minor in the lower, so this is 1.10 and
  // the later value is 2.0. The signal counter isn't reset in between, hence 0 and then 1.
  FakeSt.Hdr.Revision = (1u << 16) | 10u;
  BootLoadOption(DiskRecord());
  EXPECT_EQ(ReadyToBootSignals, 0u);
  EXPECT_EQ(Logged("code").front(), kProgress + "0x03051001") << "the code is reported whatever the revision";
  FakeSt.Hdr.Revision = 2u << 16;
  BootLoadOption(DiskRecord());
  EXPECT_EQ(ReadyToBootSignals, 1u);
}

constexpr EFI_GUID kFvLoader = {0x5a5a5a5a, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x01}};

TEST_F(BootlibLaunch, AnImageInTheFirmwareVolumeIsNoOsBoot) {
  FvFileConfig File;
  File.Name = kFvLoader;
  File.Sections = {{EFI_SECTION_PE32, "", {'M', 'Z', 1, 2}, u"", 0}};
  FirmwareVolumeConfig Config;
  Config.Files = {File};
  FirmwareVolume Volume(Config);
  Volume.Start(C->CreateComponentImage("FirmwareVolume"), St);
  Bytes Path = Volume.FilePath(kFvLoader);
  QV_LOAD_OPTION *Option = DiskRecord();
  FreePool(Option->FilePath);
  // The record's path must stay pool memory, like the one just freed, so the volume's path bytes
  // are copied into a new pool buffer.
  Option->FilePath = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateCopyPool(Path.size(), Path.data()));
  Option->Attributes |= 0x100;
  BootLoadOption(Option);
  EXPECT_EQ(Option->Status, EFI_SUCCESS);
  EXPECT_EQ(ReadyToBootSignals, 0u);
  // Load and start are still reported, but 0x03051001, the code that comes first for a disk
  // option, is absent along with the ReadyToBoot signal.
  EXPECT_EQ(Logged("code"), (std::vector<std::string>{kProgress + "0x03058000", kProgress + "0x03058001"}));
  Volume.Stop();
}

// ---- The image's load options

TEST_F(BootlibLaunch, ATokenSelectorReachesTheImageAsThirtyFourBytes) {
  UINT8 *Token = GetLaunchTokenBuffer();
  // Every token byte gets its own value, counting up from 0xA0, so a shifted, repeated or cut copy
  // can't compare equal.
  for (UINTN Index = 0; Index < QV_LAUNCH_TOKEN_SIZE; ++Index)
    Token[Index] = UINT8(0xA0 + Index);
  // Called with an empty head, so WithToken holds the token alone. The two selector bytes are put
  // in front of it when the expected results are filled in below.
  Bytes WithToken = [&](Bytes Head) {
    Head.insert(Head.end(), Token, Token + QV_LAUNCH_TOKEN_SIZE);
    return Head;
  }({});
  // The first two rows are selectors, and their Seen is completed below because the token is only
  // known at run time. The others are near misses that must arrive unchanged: swapped bytes, a
  // first byte off by one, and a selector with a third byte, which shows that the data must be
  // exactly two bytes long.
  struct Case {
    Bytes Data;
    Bytes Seen;
  } Cases[] = {
      {{0x11, 0x0F}, {}},
      {{0xF0, 0x00}, {}},
      {{0x0F, 0x11}, {0x0F, 0x11}},
      {{0x12, 0x0F}, {0x12, 0x0F}},
      {{0x11, 0x0F, 0x00}, {0x11, 0x0F, 0x00}},
      {{}, {}},
  };
  Cases[0].Seen = Bytes{0x11, 0x0F};
  Cases[0].Seen.insert(Cases[0].Seen.end(), WithToken.begin(), WithToken.end());
  Cases[1].Seen = Bytes{0xF0, 0x00};
  Cases[1].Seen.insert(Cases[1].Seen.end(), WithToken.begin(), WithToken.end());
  for (const Case &Each : Cases) {
    Starts.clear();
    QV_LOAD_OPTION *Option = DiskRecord(kLoaderFile, Each.Data);
    BootLoadOption(Option);
    ASSERT_EQ(Starts.size(), 1u);
    EXPECT_EQ(Starts[0].LoadOptions, Each.Seen) << Each.Data.size() << " bytes";
    // The token must go into a separate buffer. Were it appended to the record, a second launch
    // would no longer see a two-byte selector, and the record would stop matching its stored
    // option.
    EXPECT_EQ(Option->OptionalDataSize, Each.Data.size()) << "the record keeps its own data";
  }
}

// ---- Legacy options

QV_LOAD_OPTION *gHookedOption = nullptr;
// Passes what it saw to the test through globals, having no other argument than the option. It
// returns EFI_NOT_FOUND so that the test can tell the hook's own status from a success or from the
// EFI_UNSUPPORTED given without a hook.
EFI_STATUS RecordLegacyBoot(QV_LOAD_OPTION *Option) {
  gHookedOption = Option;
  gLaunch->Log.push_back("legacy boot");
  return EFI_NOT_FOUND;
}

TEST_F(BootlibLaunch, ABbsOptionGoesToTheLegacyHook) {
  SetLegacyBootHook(RecordLegacyBoot);
  gHookedOption = nullptr;
  QV_LOAD_OPTION *Option = Record("BBS(HD,\"Disk\",0x0)", {0, 0});
  BootLoadOption(Option);
  EXPECT_EQ(gHookedOption, Option);
  EXPECT_EQ(Option->Status, EFI_NOT_FOUND);
  EXPECT_TRUE(Logged("load").empty());
  EXPECT_TRUE(Logged("watchdog").empty());
  EXPECT_EQ(Find(u"BootCurrent"), nullptr);
}

// ---- The secure-boot message

TEST_F(BootlibLaunch, AnImageThatDidNotAuthenticateShowsTheMessageOnlyWhenAllowed) {
  const EFI_GUID Package = {0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
  SetLaunchPackageListGuid(&Package);
  LoadStatus = EFI_SECURITY_VIOLATION;
  // An empty SecureBoot means the variable is removed, not stored with no data. The message needs
  // both a value of 1 and prompts that aren't suppressed.
  struct Case {
    const char *Name;
    Bytes SecureBoot;
    BOOLEAN Suppressed;
    bool Shown;
  } Cases[] = {
      {"SecureBoot 1", {1}, FALSE, true},
      {"prompts suppressed", {1}, TRUE, false},
      {"SecureBoot 0", {0}, FALSE, false},
      {"SecureBoot missing", {}, FALSE, false},
  };
  for (const Case &Each : Cases) {
    // Fresh() isn't called between rows, so the load status and package set above stay in force
    // and the recorders are cleared by hand.
    Log.clear();
    Unloaded.clear();
    DialogLines.clear();
    if (Each.SecureBoot.empty())
      Store.Remove(u"SecureBoot", gEfiGlobalVariableGuid);
    else
      SetVariable(u"SecureBoot", gEfiGlobalVariableGuid, Each.SecureBoot, 6);
    PromptsSuppressed = Each.Suppressed;
    QV_LOAD_OPTION *Option = DiskRecord();
    BootLoadOption(Option);
    EXPECT_EQ(Option->Status, EFI_SECURITY_VIOLATION) << Each.Name;
    // Holds for every row: unloading the rejected image must not depend on whether the message is
    // shown.
    EXPECT_EQ(Unloaded.size(), 1u) << Each.Name << ": no handle is left behind";
    EXPECT_EQ(Logged("code").back(), kError + "0x03051002") << Each.Name;
    if (!Each.Shown) {
      EXPECT_TRUE(Logged("enter").empty() && Logged("confirm").empty()) << Each.Name;
      continue;
    }
    EXPECT_EQ(Logged("enter screen").size(), 1u);
    EXPECT_EQ(Logged("leave screen").size(), 1u);
    // The title isn't counted among the 2 lines, which is why DialogLines holds three texts.
    EXPECT_EQ(Logged("confirm"), std::vector<std::string>{"confirm 2 lines 1 keys 001"});
    const std::vector<std::u16string> Texts = {u"Secure Boot", u"Selected boot image did not authenticate.",
                                               u"Please press enter to attempt boot to next device."};
    EXPECT_EQ(DialogLines, Texts);
    // One key is accepted: the character 0x0D, carriage return, in the upper half and no scan code
    // in the lower, matching the Enter that the text asks for.
    EXPECT_EQ(DialogKeys, std::vector<UINT32>{0x000D0000});
    EXPECT_EQ(DialogKeyIndex, 0u);
    // One GUID is recorded on entering the screen and one on leaving it, and both must be the
    // package set above.
    ASSERT_EQ(ScreenGuids.size(), 2u);
    EXPECT_TRUE(ScreenGuids[0] == Package && ScreenGuids[1] == Package);
  }
}

TEST_F(BootlibLaunch, WithoutTheModeQueryPromptsAreAllowed) {
  ASSERT_EQ(Bs->UninstallProtocolInterface(ModeQueryHandle, &PLATFORM_MODE_QUERY_PROTOCOL::Guid, &ModeQuery),
            EFI_SUCCESS);
  SetVariable(u"SecureBoot", gEfiGlobalVariableGuid, {1}, 6);
  // Called directly, without a launch. SecureBoot is 1, so the missing protocol is the only thing
  // that could hold the message back, and its absence must read as permission.
  ShowSecureBootFailure();
  EXPECT_EQ(Logged("confirm").size(), 1u);
}

// ---- The console around a launch

TEST_F(BootlibLaunch, ANetworkPathReadiesTheNetworkAndClearsTheScreenFirst) {
  QV_LOAD_OPTION *Network = Record("PciRoot(0x0)/Pci(0x1C,0x0)/MAC(001122334455,0x1)/IPv4(0.0.0.0)");
  LaunchWithConsole(Network);
  ASSERT_GE(Log.size(), 3u);
  // The order matters: the network is readied before the screen is cleared, and both come before
  // anything the launch itself logs.
  EXPECT_EQ(Log[0], "network ready");
  EXPECT_EQ(Log[1], "clear screen");
  // The closing clear is due even though this launch fails, so text from the attempt doesn't stay
  // on the console.
  EXPECT_EQ(Log.back(), "clear screen");
  EXPECT_EQ(Network->Status, EFI_NOT_FOUND) << "no Load File serves that path";

  Log.clear();
  QV_LOAD_OPTION *Disk = DiskRecord();
  LaunchWithConsole(Disk);
  EXPECT_EQ(Disk->Status, EFI_SUCCESS);
  EXPECT_NE(Log.front(), "clear screen");
  // A disk launch clears the screen once, after it returns. Together with the check on the first
  // entry, this shows that the leading clear belongs to network paths.
  EXPECT_EQ(Logged("clear screen").size(), 1u);
  EXPECT_EQ(Log.back(), "clear screen");
  EXPECT_TRUE(Logged("network").empty());
}

} // namespace
} // namespace qv::host::test
