// A launch on a real core, with the calls around the image recorded: the boot services a launch
// makes (LoadImage, StartImage, UnloadImage, SetWatchdogTimer, ConnectController) replaced in a copy
// of the boot services table, and the outside services (status codes, PCD, dialogs, encrypted-volume
// value, post-boot hook, network readiness) installed as fakes. Every call lands in one ordered log,
// so that a test can check what happened and in which order. The disk is one handle with a SATA
// path, a Load File that serves the loader, and a Block I/O over sectors the test writes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BootOptionBytes.h"
#include "CoreFixture.h"
#include "DialogServices.h"
#include "LaunchServices.h"
#include "arch/HostMachine.h"
#include "bootlib/BootLaunch.h"
#include "bootlib/LoadOptionVariable.h"
#include "kit/DevicePathLib.h"
#include "kit/DevicePathText.h"
#include "kit/Globals.h"
#include "machine/Machine.h"
#include "runtime/HostText.h"
#include "runtime/Platform.h"
#include "uefi/BlockIo.h"
#include "uefi/LoadFile.h"
#include "uefi/LoadedImage.h"
#include "uefi/Pcd.h"
#include "uefi/PciIo.h"
#include "uefi/StatusCode.h"

namespace qv::host::test {

// Lets a test run a launch against a real core while selected services answer from members it can
// set. SetUp builds the core, patches copies of its tables, points the library at the copies and
// installs the disk and the outside services. The fakes are static functions without a context
// argument and reach the fixture through gLaunch, so one fixture can be live at a time. The
// fixture's own calls go through Bs, the unpatched table, and stay out of the log. A test sets
// knobs, makes a record, launches it and reads the records; Fresh starts over within one test.
constexpr const char *kDiskPath = "PciRoot(0x0)/Pci(0x1F,0x2)/Sata(0x0,0xFFFF,0x0)";
// The one name FakeLoadFile serves; the text must match it exactly.
constexpr const char *kLoaderFile = "\\EFI\\Boot\\loader.efi";
constexpr const char *kMissingFile = "\\EFI\\Boot\\missing.efi";

inline std::string Hex(uint64_t Value) {
  // Room for 0x, sixteen digits and the terminator, 19 characters in all. Smaller values are
  // padded to eight digits, so 0x3058001 is logged as 0x03058001.
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%08llX", (unsigned long long)Value);
  return Text;
}

class LaunchFixture;
// Set by SetUp and cleared by TearDown. The fakes use it without a check, so they must not be
// called outside that span.
inline LaunchFixture *gLaunch = nullptr;

// What StartImage saw of the world when it was called.
struct START_VIEW {
  // A copy of the bytes, so a test can still look at them after the launch has released its own.
  Bytes LoadOptions;
  bool ParentNull = false;
  // Empty when the variable is missing or is not exactly two bytes long.
  std::optional<UINT16> BootCurrent;
  bool BootNextPresent = false;
};

class LaunchFixture : public CoreFixture {
public:
  // ---- Knobs
  EFI_STATUS LoadStatus = EFI_SUCCESS;
  // With a failing LoadStatus, true makes LoadImage return a handle together with the error, as
  // firmware does for a security violation. False fails before any handle is made.
  bool LoadReturnsHandleOnFailure = true;
  EFI_STATUS StartStatus = EFI_SUCCESS;
  // When empty, StartImage leaves the caller's exit data arguments untouched.
  std::u16string StartExitData;
  EFI_STATUS ConnectStatus = EFI_SUCCESS;
  BOOLEAN PromptsSuppressed = FALSE;
  // A token with no entry reads as FALSE.
  std::map<UINTN, BOOLEAN> Pcds;
  UINT32 EncryptedValue = 7;

  // ---- Records
  std::vector<std::string> Log;
  std::vector<START_VIEW> Starts;
  std::vector<EFI_HANDLE> Unloaded;
  std::vector<std::u16string> DialogLines; // title, lines
  std::vector<UINT32> DialogKeys;
  UINT64 DialogKeyIndex = 99;
  // Enter and leave both append here, so one screen visit gives two entries.
  std::vector<EFI_GUID> ScreenGuids;
  EFI_HANDLE LastLoaded = nullptr;
  UINTN ReadyToBootSignals = 0;

  // ---- The disk
  UINT32 BlockSize = 512;
  bool Removable = false;
  std::map<UINT64, Bytes> Sectors; // missing sectors read as zeros
  std::vector<UINT64> SectorsRead; // every read asked for, in range or not
  bool ChangeMediaOnce = false;

  // A fresh core and store for the next case of a table.
  void Fresh() {
    // The order matters. The core and the library still refer to the store, the loaded images and
    // the records, so they are taken down before ResetState clears the members, and SetUp then
    // builds on clean ones.
    TearDown();
    ResetState();
    SetUp();
  }

public:
  void ResetState() {
    LoadStatus = StartStatus = ConnectStatus = EFI_SUCCESS;
    LoadReturnsHandleOnFailure = true;
    StartExitData.clear();
    PromptsSuppressed = FALSE;
    Pcds.clear();
    EncryptedValue = 7;
    Log.clear();
    Starts.clear();
    Unloaded.clear();
    DialogLines.clear();
    DialogKeys.clear();
    ScreenGuids.clear();
    LastLoaded = nullptr;
    ReadyToBootSignals = 0;
    BlockSize = 512;
    Removable = false;
    Sectors.clear();
    SectorsRead.clear();
    ChangeMediaOnce = false;
    // Loaded Image interfaces in the old core point at these objects, so they may be freed only
    // after that core is gone.
    LoadedImages.clear();
    Store = VariableStore();
  }

  void SetUp() override {
    CoreFixture::SetUp();
    // Set before any fake or event callback can run.
    gLaunch = this;
    BindPlatform(Store, Board);
    RouteVariablesTo(Store, Runtime);
    // Has to come before KitInitialize, which hands the library the FakeSt filled in here.
    BuildServiceTables();
    KitInitialize(C->CoreImageHandle(), &FakeSt);
    InstallDisk();
    InstallServices();
    // Joins the ready-to-boot event group, so a signal to the group is counted and takes its place
    // in the log.
    ASSERT_EQ(Bs->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountReadyToBoot, nullptr, &gEfiEventReadyToBootGuid,
                                &ReadyToBootEvent),
              EFI_SUCCESS);
    // The setup defaults: both lists taking part, every switch on.
    SetBootOptions({1, 0, 0, 0, 1, 1});
    SetList(QV_UEFI_BOOT_ORDER_NAME, OrderRecord({}));
    SetList(QV_LEGACY_BOOT_ORDER_NAME, OrderRecord({}));
    RefreshLaunchSettings();
    // The hook outlives a fixture. Clearing it here and in TearDown keeps one test's hook from
    // running in another's launch.
    SetLegacyBootHook(nullptr);
    SetLaunchPackageListGuid(nullptr);
  }
  void TearDown() override {
    // Records are freed while the library still has its tables, which the KitInitialize call below
    // takes away.
    for (QV_LOAD_OPTION &Each : Records)
      (void)FreeLoadOption(&Each);
    Records.clear();
    SetLegacyBootHook(nullptr);
    RefreshLaunchSettings();
    KitInitialize(nullptr, nullptr);
    UnbindPlatform();
    CoreFixture::TearDown();
    gStore = nullptr;
    // Cleared last, because the callback installed in the core uses it without a check.
    gLaunch = nullptr;
  }

  // ---- Variables
  void SetVariable(const std::u16string &Name, const EFI_GUID &Guid, const Bytes &Data, UINT32 Attributes = 7) {
    Store.Put({Name, Guid, Attributes, Data});
  }
  void SetBootOptions(const Bytes &Data) { SetVariable(QV_BOOT_OPTIONS_NAME, gQvVendorGuid, Data); }
  void SetList(const CHAR16 *Name, const QV_ORDER_RECORD &Record) {
    const auto *Raw = reinterpret_cast<const uint8_t *>(&Record);
    SetVariable(Name, gQvVendorGuid, Bytes(Raw, Raw + sizeof(Record)));
  }
  const Variable *Find(const std::u16string &Name, const EFI_GUID &Guid = gEfiGlobalVariableGuid) const {
    return Store.Find(Name, Guid);
  }
  void SetBootOrder(std::initializer_list<UINT16> Numbers) {
    SetVariable(u"BootOrder", gEfiGlobalVariableGuid, OrderBytes(Numbers));
  }
  // Boot#### of a plain option on the disk.
  void StoreOption(UINT16 Number, const std::u16string &Description, const std::string &File, const Bytes &Data = {},
                   UINT32 Attributes = 1) {
    SetVariable(OptionName(Number), gEfiGlobalVariableGuid,
                OptionImage(Attributes, Description, PathBytes(std::string(kDiskPath) + "/" + File), Data, 0));
  }
  std::vector<std::u16string> BootOptionNames() const {
    std::vector<std::u16string> Names;
    // Eight characters starting with Boot fit the Boot#### names but also BootNext, which is
    // excluded by name. BootOrder and BootCurrent are longer and drop out by themselves. The last
    // four characters are not checked for being hex digits.
    for (const Variable &Each : Store.All())
      if (Each.Guid == gEfiGlobalVariableGuid && Each.Name.size() == 8 && Each.Name.rfind(u"Boot", 0) == 0 &&
          Each.Name != u"BootNext")
        Names.push_back(Each.Name);
    return Names;
  }

  // ---- Records to launch (freed by the fixture)
  QV_LOAD_OPTION *Record(const std::string &PathText, const Bytes &Data = {},
                         UINT64 Number = QV_OPTION_NUMBER_UNASSIGNED, UINT32 Attributes = 1,
                         const std::u16string &Description = u"Loader") {
    Bytes Path = PathBytes(PathText);
    // The returned pointer is good until TearDown. Fresh runs TearDown too, so a record from one
    // case must not be used in the next.
    Records.emplace_back();
    QV_LOAD_OPTION &Option = Records.back();
    EXPECT_EQ(InitializeLoadOption(&Option, Number, QV_OPTION_TYPE_BOOT, Attributes, Description.c_str(),
                                   reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data()),
                                   Data.empty() ? nullptr : Data.data(), UINT32(Data.size()), nullptr),
              EFI_SUCCESS);
    return &Option;
  }
  QV_LOAD_OPTION *DiskRecord(const std::string &File = kLoaderFile, const Bytes &Data = {},
                             UINT64 Number = QV_OPTION_NUMBER_UNASSIGNED) {
    return Record(std::string(kDiskPath) + "/" + File, Data, Number);
  }

  // ---- The log, filtered to the entries starting with Prefix
  std::vector<std::string> Logged(const std::string &Prefix) const {
    std::vector<std::string> Out;
    for (const std::string &Each : Log)
      if (Each.rfind(Prefix, 0) == 0) Out.push_back(Each);
    return Out;
  }

  // ---- Service fakes
  static EFI_STATUS EFIAPI FakeLoadImage(BOOLEAN BootPolicy, EFI_HANDLE Parent, EFI_DEVICE_PATH_PROTOCOL *Path, VOID *,
                                         UINTN Size, EFI_HANDLE *Image) {
    LaunchFixture &F = *gLaunch;
    CHAR16 *Text = ConvertDevicePathToText(Path, FALSE, FALSE);
    // A typical entry reads "load", the path, then "policy" if set, the parent, and "bytes" when a
    // source size was passed. A parent other than the library's own image handle shows as
    // parent=other.
    F.Log.push_back("load " + Utf8FromUtf16(Text) + (BootPolicy ? " policy" : "") +
                    (Parent == gImageHandle ? " parent=self" : " parent=other") + (Size > 0 ? " bytes" : ""));
    FreePool(Text);
    if (EFI_ERROR(F.LoadStatus) && !F.LoadReturnsHandleOnFailure) return F.LoadStatus;
    // Each load makes a new handle on the real core with its own Loaded Image protocol. The launch
    // can fill in the load options there, and FakeStartImage reads them back.
    EFI_HANDLE Handle = nullptr;
    F.LoadedImages.emplace_back(std::make_unique<EFI_LOADED_IMAGE_PROTOCOL>());
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = F.LoadedImages.back().get();
    // Starts as non-null, so a null parent seen at start means the launch cleared it.
    Loaded->ParentHandle = gImageHandle;
    EXPECT_EQ(F.Bs->InstallProtocolInterface(&Handle, &EFI_LOADED_IMAGE_PROTOCOL::Guid, EFI_NATIVE_INTERFACE, Loaded),
              EFI_SUCCESS);
    F.LastLoaded = Handle;
    *Image = Handle;
    // May be an error although the image handle has already been handed out.
    return F.LoadStatus;
  }
  static EFI_STATUS EFIAPI FakeStartImage(EFI_HANDLE Image, UINTN *ExitDataSize, CHAR16 **ExitData) {
    LaunchFixture &F = *gLaunch;
    F.Log.push_back("start");
    // Taken at the moment of the start, since the launch may change or remove these variables
    // afterwards.
    START_VIEW View;
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
    EXPECT_EQ(F.Bs->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL::Guid, reinterpret_cast<VOID **>(&Loaded)),
              EFI_SUCCESS);
    if (Loaded != nullptr) {
      const auto *Raw = static_cast<const uint8_t *>(Loaded->LoadOptions);
      if (Raw != nullptr) View.LoadOptions.assign(Raw, Raw + Loaded->LoadOptionsSize);
      View.ParentNull = Loaded->ParentHandle == nullptr;
    }
    if (const Variable *Current = F.Find(u"BootCurrent"); Current != nullptr && Current->Data.size() == 2)
      View.BootCurrent = UINT16(Current->Data[0] | Current->Data[1] << 8);
    View.BootNextPresent = F.Find(u"BootNext") != nullptr;
    F.Starts.push_back(View);
    if (!F.StartExitData.empty()) {
      // Counts the terminator, so two characters take 6 bytes. The text is pool memory because the
      // caller of StartImage is the one to free exit data.
      UINTN Bytes = (F.StartExitData.size() + 1) * sizeof(CHAR16);
      *ExitData = static_cast<CHAR16 *>(AllocateCopyPool(Bytes, F.StartExitData.c_str()));
      *ExitDataSize = Bytes;
    }
    return F.StartStatus;
  }
  // Just records the call; the handle and its protocol stay in the core until it is torn down.
  static EFI_STATUS EFIAPI FakeUnloadImage(EFI_HANDLE Image) {
    gLaunch->Log.push_back("unload");
    gLaunch->Unloaded.push_back(Image);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI FakeSetWatchdogTimer(UINTN Timeout, UINT64 Code, UINTN DataSize, CHAR16 *Data) {
    // The suffix appears when any further argument is set, so matching a plain "watchdog 300" also
    // proves those were zero.
    gLaunch->Log.push_back("watchdog " + std::to_string(Timeout) +
                           (Code != 0 || DataSize != 0 || Data != nullptr ? " with data" : ""));
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI FakeConnectController(EFI_HANDLE, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *,
                                                 BOOLEAN Recursive) {
    // The handle is not logged: tests can count connects but cannot tell from the log which
    // controller was meant.
    gLaunch->Log.push_back(std::string("connect") + (Recursive ? " recursive" : ""));
    return gLaunch->ConnectStatus;
  }
  static EFI_STATUS EFIAPI FakeReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                const EFI_GUID *, const EFI_STATUS_CODE_DATA *) {
    gLaunch->Log.push_back("code " + Hex(Type) + " " + Hex(Value) + (Instance != 0 ? " instance" : ""));
    return EFI_SUCCESS;
  }
  static BOOLEAN EFIAPI FakeGetBool(UINTN Token) {
    auto Found = gLaunch->Pcds.find(Token);
    return Found != gLaunch->Pcds.end() ? Found->second : FALSE;
  }
  static EFI_STATUS EFIAPI FakeSetBool(UINTN Token, BOOLEAN Value) {
    gLaunch->Log.push_back("pcd set " + Hex(Token) + (Value ? " TRUE" : " FALSE"));
    // Kept, so a later GetBool in the same test sees it; this is how a launch can find work
    // already done by an earlier one.
    gLaunch->Pcds[Token] = Value;
    return EFI_SUCCESS;
  }
  static BOOLEAN EFIAPI FakeModeQuery() { return gLaunch->PromptsSuppressed; }
  static EFI_STATUS EFIAPI FakeEnterScreen(const EFI_GUID *Guid) {
    gLaunch->Log.push_back("enter screen");
    gLaunch->ScreenGuids.push_back(*Guid);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI FakeLeaveScreen(const EFI_GUID *Guid) {
    gLaunch->Log.push_back("leave screen");
    gLaunch->ScreenGuids.push_back(*Guid);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI FakeConfirm(const CHAR16 *Title, const CHAR16 *const *Lines, UINTN LineCount,
                                       const UINT32 *Keys, UINTN KeyCount, UINTN Zero1, UINTN Zero2, UINT64 *KeyIndex,
                                       UINTN One) {
    LaunchFixture &F = *gLaunch;
    // The last three digits are the fixed arguments run together, so zero, zero and one print as
    // 001.
    F.Log.push_back("confirm " + std::to_string(LineCount) + " lines " + std::to_string(KeyCount) + " keys " +
                    std::to_string(Zero1) + std::to_string(Zero2) + std::to_string(One));
    F.DialogLines.push_back(Title);
    for (UINTN Index = 0; Index < LineCount; ++Index)
      F.DialogLines.push_back(Lines[Index]);
    F.DialogKeys.assign(Keys, Keys + KeyCount);
    // Saves the key index the caller had preset. The fake does not change it, so the caller gets
    // its own preset back as the answer.
    F.DialogKeyIndex = *KeyIndex;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI FakeGetBootValue(UINT32 *Value) {
    gLaunch->Log.push_back("encrypted get");
    *Value = gLaunch->EncryptedValue;
    return EFI_SUCCESS;
  }
  // The new value arrives through a pointer, as in the get call. It is stored, so a later get
  // returns it.
  static EFI_STATUS EFIAPI FakeSetBootValue(UINT32 *Value) {
    gLaunch->Log.push_back("encrypted set " + std::to_string(*Value));
    gLaunch->EncryptedValue = *Value;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI FakeAfterBoot(POST_BOOT_HOOK_PROTOCOL *This, UINTN A, UINTN B, UINTN C2, UINTN D, UINTN E) {
    // The suffixes turn a wrong This pointer or a nonzero argument into a different log line,
    // which an exact comparison then rejects.
    gLaunch->Log.push_back(std::string("post-boot hook") + (This == &gLaunch->PostBoot ? "" : " wrong this") +
                           (A | B | C2 | D | E ? " with arguments" : ""));
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI FakePrepareNetwork() {
    gLaunch->Log.push_back("network ready");
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI FakeClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *) {
    gLaunch->Log.push_back("clear screen");
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI FakeLoadFile(EFI_LOAD_FILE_PROTOCOL *, EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN,
                                        UINTN *BufferSize, VOID *Buffer) {
    CHAR16 *Text = ConvertDevicePathToText(FilePath, FALSE, FALSE);
    std::string Name = Utf8FromUtf16(Text);
    FreePool(Text);
    // The text covers the path passed to the protocol, so just the file part may be left in it.
    if (Name != kLoaderFile) return EFI_NOT_FOUND;
    // Four bytes are enough, because the image is never run: FakeStartImage takes the place of the
    // start.
    static const uint8_t Image[] = {'M', 'Z', 0, 0};
    // Supports the usual two calls: the first, with no buffer or one that is too small, learns the
    // size 4, and the second gets the bytes.
    if (Buffer == nullptr || *BufferSize < sizeof(Image)) {
      *BufferSize = sizeof(Image);
      return EFI_BUFFER_TOO_SMALL;
    }
    std::memcpy(Buffer, Image, sizeof(Image));
    *BufferSize = sizeof(Image);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI FakeReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN Size,
                                          VOID *Buffer) {
    LaunchFixture &F = *gLaunch;
    // Fails one read and raises the media ID. The caller must take the new ID from the media
    // before it retries, or the next check refuses it again. The failed read is not recorded.
    if (F.ChangeMediaOnce) {
      F.ChangeMediaOnce = false;
      ++F.Media.MediaId;
      return EFI_MEDIA_CHANGED;
    }
    if (MediaId != This->Media->MediaId) return EFI_MEDIA_CHANGED;
    // Recorded before the range check, so that tests can see requests past the end.
    F.SectorsRead.push_back(Lba);
    // Accepts exactly one block per read.
    if (Lba > F.Media.LastBlock || Size != F.Media.BlockSize) return EFI_INVALID_PARAMETER;
    // Zeroed first, so a missing sector, or the rest of one shorter than the block, reads as
    // zeros.
    std::memset(Buffer, 0, Size);
    auto Found = F.Sectors.find(Lba);
    if (Found != F.Sectors.end())
      std::memcpy(Buffer, Found->second.data(), std::min<size_t>(Size, Found->second.size()));
    return EFI_SUCCESS;
  }
  static VOID EFIAPI CountReadyToBoot(EFI_EVENT, VOID *) {
    gLaunch->Log.push_back("ready to boot");
    ++gLaunch->ReadyToBootSignals;
  }

  // Applies the disk knobs (size, removable) to the Block I/O media.
  void UpdateMedia() {
    Media.BlockSize = BlockSize;
    Media.RemovableMedia = Removable ? TRUE : FALSE;
  }

  void BuildServiceTables() {
    // A copy, so the core's table keeps its real functions and services not replaced below still
    // work.
    FakeBs = *Bs;
    FakeBs.LoadImage = FakeLoadImage;
    FakeBs.StartImage = FakeStartImage;
    FakeBs.UnloadImage = FakeUnloadImage;
    FakeBs.SetWatchdogTimer = FakeSetWatchdogTimer;
    FakeBs.ConnectController = FakeConnectController;
    FakeSt = *St;
    FakeSt.BootServices = &FakeBs;
    FakeSt.RuntimeServices = &Runtime;
    // Revision 2.70: the major number in the high half, the minor in the low.
    FakeSt.Hdr.Revision = (2u << 16) | 70u;
    ConOut.ClearScreen = FakeClearScreen;
    FakeSt.ConOut = &ConOut;
    SetConfigurationTables({});
  }
  // The core's tables, the machine (for the CMOS) and Extra, in the system table the library sees.
  void SetConfigurationTables(const std::vector<EFI_CONFIGURATION_TABLE> &Extra) {
    // Rebuilt from the core's list on each call, so Extra replaces what an earlier call added.
    Tables.assign(St->ConfigurationTable, St->ConfigurationTable + St->NumberOfTableEntries);
    Tables.push_back({QV_HOST_MACHINE_TABLE::Guid, PlatformMachineTable()});
    Tables.insert(Tables.end(), Extra.begin(), Extra.end());
    // Set again each time because the vector may have moved. The data the Extra entries point to
    // must be kept alive by the caller.
    FakeSt.ConfigurationTable = Tables.data();
    FakeSt.NumberOfTableEntries = Tables.size();
  }
  void InstallDisk() {
    // Null asks the core for a new handle; after Fresh the old value belongs to a core that is
    // gone.
    DiskHandle = nullptr;
    DiskPath = PathBytes(kDiskPath);
    // Brings the ID back to 1 after a test that raised it.
    Media.MediaId = 1;
    Media.MediaPresent = TRUE;
    // Blocks 0 to 2047 exist.
    Media.LastBlock = 2047;
    UpdateMedia();
    BlockIo.Media = &Media;
    BlockIo.ReadBlocks = FakeReadBlocks;
    LoadFile.LoadFile = FakeLoadFile;
    // All three protocols go on one handle, so the device the path leads to also has the sectors
    // and the loader. The null ends the argument list.
    ASSERT_EQ(Bs->InstallMultipleProtocolInterfaces(&DiskHandle, &EFI_DEVICE_PATH_PROTOCOL::Guid, DiskPath.data(),
                                                    &EFI_BLOCK_IO_PROTOCOL::Guid, &BlockIo,
                                                    &EFI_LOAD_FILE_PROTOCOL::Guid, &LoadFile, nullptr),
              EFI_SUCCESS);
  }
  void InstallServices() {
    StatusCode.ReportStatusCode = FakeReportStatusCode;
    Pcd.GetBool = FakeGetBool;
    Pcd.SetBool = FakeSetBool;
    ModeQuery.PromptsSuppressed = FakeModeQuery;
    Screen.EnterScreen = FakeEnterScreen;
    Screen.LeaveScreen = FakeLeaveScreen;
    Confirm.ShowConfirmDialog = FakeConfirm;
    Encrypted.GetBootValue = FakeGetBootValue;
    Encrypted.SetBootValue = FakeSetBootValue;
    PostBoot.AfterBoot = FakeAfterBoot;
    Network.PrepareNetwork = FakePrepareNetwork;
    // This handle and the mode query's are kept, so that a test can take those two services away
    // again.
    StatusCodeHandle = Install(nullptr, EFI_STATUS_CODE_PROTOCOL::Guid, &StatusCode);
    Install(nullptr, PCD_PROTOCOL::Guid, &Pcd);
    ModeQueryHandle = Install(nullptr, PLATFORM_MODE_QUERY_PROTOCOL::Guid, &ModeQuery);
    Install(nullptr, UI_SCREEN_PROTOCOL::Guid, &Screen);
    Install(nullptr, CONFIRM_CODE_PROTOCOL::Guid, &Confirm);
    Install(nullptr, ENCRYPTED_VOLUME_BOOT_PROTOCOL::Guid, &Encrypted);
    Install(nullptr, POST_BOOT_HOOK_PROTOCOL::Guid, &PostBoot);
    Install(nullptr, NETWORK_READY_PROTOCOL::Guid, &Network);
  }

  VariableStore Store;
  Machine Board{Clock};
  EFI_BOOT_SERVICES FakeBs{};
  EFI_SYSTEM_TABLE FakeSt{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL ConOut{};
  EFI_EVENT ReadyToBootEvent = nullptr;

  Bytes DiskPath;
  EFI_HANDLE DiskHandle = nullptr;
  EFI_BLOCK_IO_MEDIA Media{};
  EFI_BLOCK_IO_PROTOCOL BlockIo{};
  EFI_LOAD_FILE_PROTOCOL LoadFile{};

  EFI_STATUS_CODE_PROTOCOL StatusCode{};
  EFI_HANDLE StatusCodeHandle = nullptr;
  PCD_PROTOCOL Pcd{};
  PLATFORM_MODE_QUERY_PROTOCOL ModeQuery{};
  EFI_HANDLE ModeQueryHandle = nullptr;
  UI_SCREEN_PROTOCOL Screen{};
  CONFIRM_CODE_PROTOCOL Confirm{};
  ENCRYPTED_VOLUME_BOOT_PROTOCOL Encrypted{};
  POST_BOOT_HOOK_PROTOCOL PostBoot{};
  NETWORK_READY_PROTOCOL Network{};

  // Each protocol is allocated on its own, because the core holds its address and growing the
  // vector must not move it.
  std::vector<std::unique_ptr<EFI_LOADED_IMAGE_PROTOCOL>> LoadedImages;

  // Records of the test (a deque keeps them in place), freed in TearDown.
  std::deque<QV_LOAD_OPTION> Records;
  // Backing storage for FakeSt.ConfigurationTable; change it through SetConfigurationTables, which
  // also updates the pointer and the count.
  std::vector<EFI_CONFIGURATION_TABLE> Tables;
};

} // namespace qv::host::test
