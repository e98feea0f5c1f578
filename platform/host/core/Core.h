// The emulated UEFI core of one boot: system table, boot services, handle database, events and
// timers, pool and pages, images and the driver model. One Core exists at a time; the EFIAPI shims in
// the service tables find it through CurrentCore() and call the ordinary methods below.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/Boot.h"
#include "core/BootControl.h"
#include "core/VirtualClock.h"
#include "runtime/HostText.h"
#include "uefi/Uefi.h"

namespace qv::host {

struct CoreConfig {
  VirtualClock *Clock = nullptr;                   // required: the machine's clock
  EFI_RUNTIME_SERVICES *RuntimeServices = nullptr; // the platform's table, or a test's
  uint64_t MaxVirtualNs = 3600ull * 1000000000ull; // a boot that passes this much virtual time is hung
  std::function<void()> EnterRuntime;              // run by ExitBootServices once the notifies ran
  // Secure Boot on: LoadImage gives images whose file name is not on this list (case ignored)
  // EFI_SECURITY_VIOLATION with a handle that cannot be started. nullopt: Secure Boot off.
  std::optional<std::vector<std::string>> SecureBootTrusted;
};

// "EndOfDxe", "ReadyToBoot", ... for the well-known event groups, else the GUID text.
std::string EventGroupName(const EFI_GUID &Group);

struct OpenRecord {
  EFI_HANDLE Agent = nullptr;
  EFI_HANDLE Controller = nullptr;
  UINT32 Attributes = 0;
  UINT32 OpenCount = 0;
};

struct ProtocolEntry {
  EFI_GUID Guid{};
  VOID *Interface = nullptr;
  std::vector<OpenRecord> Opens;
};

struct HandleRecord {
  uint64_t Serial = 0; // creation order, which AllHandles reports
  std::vector<std::unique_ptr<ProtocolEntry>> Protocols;
  ProtocolEntry *Find(const EFI_GUID &Guid) const;
};

struct EventRecord {
  UINT32 Type = 0;
  EFI_TPL NotifyTpl = 0;
  EFI_EVENT_NOTIFY Notify = nullptr;
  VOID *Context = nullptr;
  std::optional<EFI_GUID> Group;
  bool Signaled = false;
  bool Queued = false;
  bool TimerArmed = false;
  uint64_t DeadlineNs = 0;
  uint64_t PeriodNs = 0; // 0 for a one-shot timer
  uint64_t Serial = 0;
};

struct NotifyRegistration {
  EFI_GUID Guid{};
  EventRecord *Event = nullptr;
  // Interfaces installed since registration and not yet handed out by LocateHandle/LocateProtocol.
  std::deque<std::pair<HandleRecord *, VOID *>> Fresh;
};

struct PoolBlock {
  uint64_t Size = 0;
  EFI_MEMORY_TYPE Type = EfiBootServicesData;
  std::string Owner;
  bool Freed = false;
};

struct PageBlock {
  uint64_t Pages = 0;
  EFI_MEMORY_TYPE Type = EfiBootServicesData;
};

struct ImageRecord {
  std::string Name;
  std::string Path;
  EFI_HANDLE Handle = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL Info{};
  std::vector<uint8_t> FilePath;   // LoadedImage.FilePath
  std::vector<uint8_t> DevicePath; // the loaded-image device path (empty: loaded from a buffer)
  void *Module = nullptr;          // dlopen handle of a host driver module
  void *Mapped = nullptr;          // mmap of a PE32+ image
  size_t MappedSize = 0;
  uintptr_t Start = 0, End = 0; // code range, for finding the owner of a pool allocation
  EFI_IMAGE_ENTRY_POINT Entry = nullptr;
  UINT16 Subsystem = 0;
  bool Started = false;
  bool Running = false;
  bool FromLoadImage = false;     // loaded through LoadImage (not dispatched by the core itself)
  bool SecurityViolation = false; // failed authentication: never startable
  jmp_buf *ExitFrame = nullptr;
  EFI_STATUS ExitStatus = EFI_SUCCESS;
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
  bool IsDriver() const { return Subsystem != 10; }
};

constexpr UINT16 kSubsystemApplication = 10;
constexpr UINT16 kSubsystemBootDriver = 11;
constexpr UINT16 kSubsystemRuntimeDriver = 12;

class Core {
public:
  explicit Core(const CoreConfig &Config);
  ~Core();
  Core(const Core &) = delete;
  Core &operator=(const Core &) = delete;

  EFI_SYSTEM_TABLE *SystemTable() { return &mSystemTable; }
  EFI_BOOT_SERVICES *BootServices() { return &mBootServices; }
  EFI_HANDLE CoreImageHandle() const { return mCoreImage; }
  VirtualClock &Clock() { return *mConfig.Clock; }
  bool BootServicesActive() const { return !mExitedBootServices; }

  // ---- Boot control: EndCurrentBoot unwinds to the innermost RunGuarded.
  // Runs Body; returns how the boot ended when something inside ended it.
  std::optional<BootEnd> RunGuarded(const std::function<void()> &Body);
  [[noreturn]] void EndBoot(const BootEnd &End);
  void RecordEvent(const std::string &Name, const std::string &Detail);
  void Log(const std::string &Line);
  std::vector<BootEventRecord> Events;
  std::vector<std::string> LogLines;
  std::string Console;

  // ---- Pool and pages (Pool.cpp)
  EFI_STATUS AllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer, const std::string &Owner);
  EFI_STATUS FreePool(VOID *Buffer, const std::string &Caller);
  EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType, UINTN Pages,
                           EFI_PHYSICAL_ADDRESS *Memory);
  EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
  EFI_STATUS GetMemoryMap(UINTN *MapSize, EFI_MEMORY_DESCRIPTOR *Map, UINTN *MapKey, UINTN *DescriptorSize,
                          UINT32 *DescriptorVersion);
  EFI_STATUS ExitBootServices(EFI_HANDLE ImageHandle, UINTN MapKey);
  // Double and foreign frees seen so far, then one leak record per owner of what is still allocated.
  std::vector<PoolProblem> PoolProblems() const;
  // The image whose code contains Address, or "core".
  std::string OwnerOf(const void *Address) const;

  // ---- Events, TPL and time (Events.cpp)
  EFI_TPL RaiseTpl(EFI_TPL NewTpl);
  void RestoreTpl(EFI_TPL OldTpl);
  EFI_TPL CurrentTpl() const { return mTpl; }
  EFI_STATUS CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY Notify, const VOID *Context,
                         const EFI_GUID *Group, EFI_EVENT *Event);
  EFI_STATUS SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
  EFI_STATUS WaitForEvent(UINTN Count, EFI_EVENT *Events, UINTN *Index);
  EFI_STATUS SignalEvent(EFI_EVENT Event);
  EFI_STATUS CloseEvent(EFI_EVENT Event);
  EFI_STATUS CheckEvent(EFI_EVENT Event);
  EFI_STATUS Stall(UINTN Microseconds);
  EFI_STATUS SetWatchdogTimer(UINTN Timeout, UINT64 Code, UINTN DataSize, const CHAR16 *Data);
  EFI_STATUS GetNextMonotonicCount(UINT64 *Count);
  // Signals every event of the group (a driver's CreateEventEx or the core's own milestones).
  void SignalGroup(const EFI_GUID &Group);
  // Moves the virtual clock forward, firing due timers and the watchdog on the way.
  void AdvanceClock(uint64_t Ns);
  EventRecord *FindEvent(EFI_EVENT Event) const;

  // ---- Protocol database (Protocols.cpp, Locate.cpp)
  EFI_STATUS InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol, EFI_INTERFACE_TYPE Type,
                                      VOID *Interface);
  EFI_STATUS ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *OldInterface,
                                        VOID *NewInterface);
  EFI_STATUS UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface);
  using ProtocolPairs = std::span<const std::pair<const EFI_GUID *, VOID *>>;
  // Rolls back on failure; a new handle whose device path equals an existing one's is refused.
  EFI_STATUS InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, ProtocolPairs Pairs);
  EFI_STATUS UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ProtocolPairs Pairs);
  EFI_STATUS HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface);
  EFI_STATUS OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE Agent,
                          EFI_HANDLE Controller, UINT32 Attributes);
  EFI_STATUS CloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE Agent, EFI_HANDLE Controller);
  EFI_STATUS OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **Entries, UINTN *Count,
                                     const std::string &Owner);
  EFI_STATUS ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***Buffer, UINTN *Count, const std::string &Owner);
  EFI_STATUS RegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration);
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID *Protocol, VOID *SearchKey, UINTN *BufferSize,
                          EFI_HANDLE *Buffer);
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID *Protocol, VOID *SearchKey, UINTN *Count,
                                EFI_HANDLE **Buffer, const std::string &Owner);
  EFI_STATUS LocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  EFI_STATUS LocateDevicePath(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *Device);
  EFI_STATUS InstallConfigurationTable(const EFI_GUID *Guid, VOID *Table);
  HandleRecord *FindHandle(EFI_HANDLE Handle) const;
  std::vector<EFI_HANDLE> AllHandles() const;

  // ---- Driver model (DriverModel.cpp)
  EFI_STATUS ConnectController(EFI_HANDLE Controller, EFI_HANDLE *DriverImageHandles,
                               EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive);
  EFI_STATUS DisconnectController(EFI_HANDLE Controller, EFI_HANDLE DriverImageHandle, EFI_HANDLE ChildHandle);
  // ConnectController(Recursive) on every handle, as the boot manager does before ReadyToBoot.
  void ConnectAll();

  // ---- Images (Images.cpp, ImageSource.cpp)
  EFI_STATUS LoadImage(BOOLEAN BootPolicy, EFI_HANDLE Parent, EFI_DEVICE_PATH_PROTOCOL *DevicePath, VOID *SourceBuffer,
                       UINTN SourceSize, EFI_HANDLE *ImageHandle);
  EFI_STATUS StartImage(EFI_HANDLE ImageHandle, UINTN *ExitDataSize, CHAR16 **ExitData);
  EFI_STATUS Exit(EFI_HANDLE ImageHandle, EFI_STATUS Status, UINTN ExitDataSize, CHAR16 *ExitData);
  EFI_STATUS UnloadImage(EFI_HANDLE ImageHandle);
  bool IsTrustedImage(const std::string &Name) const; // always true with Secure Boot off
  // Loads a host file for the dispatcher: a driver module (.so) or a PE32+ image (.efi). On failure
  // Error says why.
  EFI_STATUS LoadHostFile(const std::string &Path, const std::string &Name, EFI_HANDLE *ImageHandle,
                          std::string &Error);
  ImageRecord *FindImage(EFI_HANDLE Handle) const;
  // An image handle for a host-side component of the platform: a started, resident boot-service
  // driver without code of its own (its pool shows under the core). Null when it cannot be published.
  EFI_HANDLE CreateComponentImage(const std::string &Name);
  // Every handle with its device path and protocols, in creation order.
  std::vector<HandleSnapshot> SnapshotHandles() const;
  // Closes every module and unmaps every image without calling Unload: the boot is over.
  void UnloadAllImages();
  // Images LoadImage gave out that were never started and are still loaded, in load order.
  std::vector<std::string> ImagesNotStarted() const;
  // Why the last LoadImage failed, for the boot record.
  std::string LastLoadError;

  // ---- Console (Console.cpp)
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut() { return mSystemTable.ConOut; }

  // Containers that live across calls into image code. A boot that ends inside such a call unwinds
  // with longjmp, which skips destructors, so the core owns them and frees them with itself.
  template <class T> class Scratch {
  public:
    explicit Scratch(Core &C) : mCore(C) {
      auto Owned = std::make_shared<T>();
      mValue = Owned.get();
      mCore.mScratch.push_front(std::move(Owned));
      mSlot = mCore.mScratch.begin();
    }
    ~Scratch() { mCore.mScratch.erase(mSlot); }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    T &operator*() { return *mValue; }
    T *operator->() { return mValue; }

  private:
    Core &mCore;
    T *mValue;
    std::list<std::shared_ptr<void>>::iterator mSlot;
  };

private:
  friend struct CoreAccess;
  void UpdateTableCrcs();
  void InstallConsole();
  void CreateCoreImage();

  // Events.cpp
  void QueueNotify(EventRecord &E);
  void SignalOne(EventRecord &E);
  void DispatchNotifies();
  void FireDueTimers();
  std::optional<uint64_t> NextDeadline() const;
  void CheckTimeLimit();

  // Protocols.cpp
  HandleRecord *NewHandle();
  void RemoveHandleIfEmpty(HandleRecord *H);
  void NotifyInstalled(HandleRecord *H, ProtocolEntry *P);
  EFI_STATUS ReleaseDriverOpens(HandleRecord *H, ProtocolEntry *P);
  void DropImageOpens(EFI_HANDLE Agent);
  NotifyRegistration *FindRegistration(VOID *Key) const;
  // The oldest interface installed since registration that is still installed; dropped stale ones.
  std::optional<std::pair<HandleRecord *, VOID *>> PeekFresh(NotifyRegistration &R);

  // Pool.cpp
  void MapChanged() { ++mMapKey; }
  void ReleaseAllPages();

  // Images.cpp
  ImageRecord &NewImage(const std::string &Name, const std::string &Path, EFI_HANDLE Parent);
  EFI_STATUS PublishImage(ImageRecord &Image);
  EFI_STATUS LoadPe(std::span<const uint8_t> Bytes, ImageRecord &Image);
  void FreeImage(ImageRecord &Image);
  void DropImage(ImageRecord &Image);
  EFI_STATUS ReadFromDevicePath(BOOLEAN BootPolicy, EFI_DEVICE_PATH_PROTOCOL *DevicePath, std::vector<uint8_t> &Bytes,
                                EFI_HANDLE *DeviceHandle, std::vector<uint8_t> &FilePath);

  CoreConfig mConfig;
  EFI_SYSTEM_TABLE mSystemTable{};
  EFI_BOOT_SERVICES mBootServices{};
  std::vector<EFI_CONFIGURATION_TABLE> mConfigTables;
  bool mExitedBootServices = false;

  jmp_buf *mEndFrame = nullptr;
  BootEnd mEnded;

  std::list<std::shared_ptr<void>> mScratch;

  // Handles are never freed before the core goes away, so a stale handle can never name a new one.
  std::map<EFI_HANDLE, std::unique_ptr<HandleRecord>> mHandles;
  // The same handles by Serial: the order every search walks, kept so that no search sorts.
  std::map<uint64_t, HandleRecord *> mHandleOrder;
  std::vector<std::unique_ptr<HandleRecord>> mRetiredHandles;
  uint64_t mNextSerial = 1;
  std::list<std::unique_ptr<NotifyRegistration>> mRegistrations;

  EFI_TPL mTpl = TPL_APPLICATION;
  std::map<EFI_EVENT, std::unique_ptr<EventRecord>> mEvents;
  std::vector<EventRecord *> mEventOrder; // open events in creation order: timers and groups fire in it
  std::vector<std::unique_ptr<EventRecord>> mClosedEvents;
  std::deque<EventRecord *> mNotifyQueue[TPL_HIGH_LEVEL + 1];
  uint64_t mEventSerial = 1;
  std::optional<uint64_t> mWatchdogDeadline;
  UINT64 mWatchdogCode = 0;
  UINT64 mMonotonic = 0;
  uint64_t mBootStartNs = 0;

  std::map<uintptr_t, PoolBlock> mPool;
  std::vector<PoolProblem> mPoolErrors;
  std::map<uintptr_t, PageBlock> mPages;
  UINTN mMapKey = 1;

  std::list<std::unique_ptr<ImageRecord>> mImages;
  std::vector<ImageRecord *> mRunning; // StartImage nesting, innermost last
  EFI_HANDLE mCoreImage = nullptr;
  std::unique_ptr<ImageRecord> mCoreImageRecord;

  struct ConsoleState;
  std::shared_ptr<ConsoleState> mConsole; // shared: its type is complete only in Console.cpp
};

// The core of the boot that runs now, or null.
Core *CurrentCore();

// Fill the boot-service table (each in the file that implements those services).
void FillPoolServices(EFI_BOOT_SERVICES &Bs);
void FillEventServices(EFI_BOOT_SERVICES &Bs);
void FillProtocolServices(EFI_BOOT_SERVICES &Bs);
void FillLocateServices(EFI_BOOT_SERVICES &Bs);
void FillDriverModelServices(EFI_BOOT_SERVICES &Bs);
void FillImageServices(EFI_BOOT_SERVICES &Bs);

// The live core for a shim: null when no boot runs or the boot services are gone.
Core *ServiceCore();

} // namespace qv::host
