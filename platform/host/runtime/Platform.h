// What the runtime and machine layer hands the core for one boot: the runtime services table, the
// machine table lib/arch reads, SMM Communication and the configuration tables a PI platform carries.
// Implemented in runtime/ and machine/; the core installs these when it builds a system table.
#pragma once

#include "arch/HostMachine.h"
#include "machine/Machine.h"
#include "runtime/VariableStore.h"
#include "uefi/SystemTable.h"

struct EFI_SMM_COMMUNICATION_PROTOCOL;

namespace qv::host {

// Binds the tables below to this boot's store and machine; Unbind before the next boot.
void BindPlatform(VariableStore &Store, Machine &Machine);
void UnbindPlatform();

// ResetSystem ends the boot through EndCurrentBoot; GetTime/SetTime follow the RTC in the machine's
// CMOS and the virtual clock.
EFI_RUNTIME_SERVICES *PlatformRuntimeServices();
// DeadLoop ends the boot as hung.
QV_HOST_MACHINE_TABLE *PlatformMachineTable();
// What ReadLowMemory shows: the legacy region of a Compatibility Support Module stand-in while one
// is started. Reader null: nothing.
using LowMemoryReader = bool (*)(void *Context, uint32_t Address, uint8_t *Byte);
void SetPlatformLowMemory(LowMemoryReader Reader, void *Context);
// What WriteLegacyRegion writes into: the legacy region of a Compatibility Support Module stand-in
// while one is started; the writer refuses (false, nothing written) a range not writable. Writer
// null: every such write fails.
using LegacyRegionWriter = bool (*)(void *Context, uint32_t Address, const uint8_t *Bytes, uint32_t Length);
void SetPlatformLegacyWriter(LegacyRegionWriter Writer, void *Context);
// Install on a handle of its own under EFI_SMM_COMMUNICATION_PROTOCOL::Guid.
EFI_SMM_COMMUNICATION_PROTOCOL *PlatformSmmCommunication();
// Configuration tables: the PI SMM communication region table (with a region of memory for callers'
// buffers), the HOB list, and the DXE services table. Valid while bound.
VOID *PlatformSmmRegionTable();
VOID *PlatformHobList();
// The current use per memory type under the memory-type-information GUID, or null.
VOID *PlatformMemoryTypeUse();
VOID *PlatformDxeServices();

// After ExitBootServices only runtime-access variables remain visible.
void PlatformEnterRuntime();

// The boot services of the system table the core built for this boot (call after BindPlatform; null
// once ExitBootServices ends them):
// GetMemorySpaceMap/GetIoSpaceMap allocate their maps from its pool, so callers free them with FreePool
// as in UEFI. Until it is given, the maps come from malloc and the caller's FreePool cannot free them.
void PlatformSetBootServices(EFI_BOOT_SERVICES *BootServices);

} // namespace qv::host
