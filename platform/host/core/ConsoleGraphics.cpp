// Graphics Output: the modes and their descriptions, SetMode, and Blt with the capture rule for whole-screen
// changes.
#include "console/ConsoleGraphics.h"

#include <cstdio>

#include "core/BootControl.h"
#include "core/Core.h"

namespace qv::host {

namespace {

ConsoleGraphics *GraphicsOf(EFI_GRAPHICS_OUTPUT_PROTOCOL *This) {
  return BoundProtocol<EFI_GRAPHICS_OUTPUT_PROTOCOL, ConsoleGraphics>::From(This);
}

// The return address has to be taken here, in the function the caller entered; one level deeper it
// would point back into this shim and the pool would be charged to the wrong owner.
EFI_STATUS EFIAPI QueryModeShim(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber, UINTN *SizeOfInfo,
                                EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  ConsoleGraphics *G = GraphicsOf(This);
  if (G == nullptr || SizeOfInfo == nullptr || Info == nullptr) return EFI_INVALID_PARAMETER;
  Core *C = ServiceCore();
  if (C == nullptr) return EFI_UNSUPPORTED;
  // The caller frees *Info: the pool is charged to it.
  return G->QueryMode(ModeNumber, SizeOfInfo, Info, C->OwnerOf(__builtin_return_address(0)));
}

EFI_STATUS EFIAPI SetModeShim(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 ModeNumber) {
  ConsoleGraphics *G = GraphicsOf(This);
  return G == nullptr ? EFI_INVALID_PARAMETER : G->SetMode(ModeNumber);
}

EFI_STATUS EFIAPI BltShim(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer,
                          EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, UINTN SourceX, UINTN SourceY, UINTN DestinationX,
                          UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta) {
  ConsoleGraphics *G = GraphicsOf(This);
  if (G == nullptr) return EFI_INVALID_PARAMETER;
  return G->Blt(BltBuffer, Operation, SourceX, SourceY, DestinationX, DestinationY, Width, Height, Delta);
}

} // namespace

// The protocol's Mode points at mMode, and mMode.Info at mInfo, so a mode change shows up for
// callers by rewriting those members in place. The object must therefore stay at one address while
// the protocol is in use. SetModes runs last to fill in the mode count and mInfo.
ConsoleGraphics::ConsoleGraphics(FrameBuffer &Screen, ScreenCapture &Capture) : Screen(Screen), mCapture(Capture) {
  mMode.Info = &mInfo;
  mMode.SizeOfInfo = sizeof(mInfo);
  mMode.FrameBufferBase = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Screen.Data());
  mMode.FrameBufferSize = Screen.SizeInBytes();
  mGop.Interface = {QueryModeShim, SetModeShim, BltShim, &mMode};
  mGop.Self = this;
  SetModes({});
}

// An empty list becomes one default GraphicsMode, so mModes[0] exists in either case and MaxMode
// is at least 1. This changes only the reported modes: the pixels stay as they are and no event is
// recorded.
void ConsoleGraphics::SetModes(const std::vector<GraphicsMode> &Modes) {
  mModes = Modes.empty() ? std::vector<GraphicsMode>{GraphicsMode{}} : Modes;
  mMode.MaxMode = static_cast<UINT32>(mModes.size());
  mMode.Mode = 0;
  // Mode 0 is current even where QueryMode cannot describe it: Mode->Info then shows its size.
  mInfo = InfoOf(mModes[0]);
}

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION ConsoleGraphics::InfoOf(const GraphicsMode &Mode) const {
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info{};
  Info.Version = 0;
  Info.HorizontalResolution = Mode.Width;
  Info.VerticalResolution = Mode.Height;
  Info.PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  // The frame buffer's true row length, so a driver that draws into it directly lands where it means
  // to within the screen, whatever the mode claims.
  Info.PixelsPerScanLine = FrameBuffer::kWidth;
  return Info;
}

// The range is checked first, then the mode's own QueryStatus, which is handed to the caller
// unchanged. *SizeOfInfo and *Info are written only once the allocation has succeeded. The caller
// gets a pool copy because it will free it; mInfo itself must never be given out here.
EFI_STATUS ConsoleGraphics::QueryMode(UINT32 ModeNumber, UINTN *SizeOfInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info,
                                      const std::string &Owner) {
  if (ModeNumber >= mMode.MaxMode) return EFI_UNSUPPORTED;
  const GraphicsMode &Mode = mModes[ModeNumber];
  if (EFI_ERROR(Mode.QueryStatus)) return Mode.QueryStatus;
  Core *C = ServiceCore();
  VOID *Copy = nullptr;
  if (C == nullptr || EFI_ERROR(C->AllocatePool(EfiBootServicesData, sizeof(mInfo), &Copy, Owner)))
    return EFI_OUT_OF_RESOURCES;
  *static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(Copy) = InfoOf(Mode);
  *SizeOfInfo = sizeof(mInfo);
  *Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(Copy);
  return EFI_SUCCESS;
}

// Records the attempt whether or not it worked. With 64-bit status codes, a refused mode 2 is
// logged as "2 -> 0x8000000000000003". The longest text is 32 characters, so Detail has room.
EFI_STATUS ConsoleGraphics::SetMode(UINT32 ModeNumber) {
  EFI_STATUS Status = SelectMode(ModeNumber);
  char Detail[48];
  std::snprintf(Detail, sizeof(Detail), "%u -> 0x%llX", static_cast<unsigned>(ModeNumber),
                static_cast<unsigned long long>(Status));
  RecordBootEvent(kGraphicsSetModeEvent, Detail);
  return Status;
}

// A mode whose QueryStatus is an error cannot be selected, and the answer is then EFI_UNSUPPORTED
// rather than that status. A refusal leaves the current mode and the screen untouched.
EFI_STATUS ConsoleGraphics::SelectMode(UINT32 ModeNumber) {
  if (ModeNumber >= mMode.MaxMode || EFI_ERROR(mModes[ModeNumber].QueryStatus)) return EFI_UNSUPPORTED;
  mMode.Mode = ModeNumber;
  mInfo = InfoOf(mModes[ModeNumber]);
  // The capture is told before the fill, while the old picture is still in the frame buffer, and
  // Changed follows once the pixels are new.
  mCapture.Replacing();
  // A zeroed pixel is black. The fill covers the whole frame buffer whatever size the mode
  // reports, since modes do not resize it.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Black{};
  (void)Screen.Blt(&Black, EfiBltVideoFill, 0, 0, 0, 0, FrameBuffer::kWidth, FrameBuffer::kHeight, 0);
  mCapture.Changed();
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleGraphics::Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation,
                                UINTN SourceX, UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width,
                                UINTN Height, UINTN Delta) {
  // Has to precede the copy, which overwrites the old picture. Smaller rectangles and reads into
  // BltBuffer do not count as replacing the screen.
  if (FrameBuffer::CoversScreen(Operation, DestinationX, DestinationY, Width, Height)) mCapture.Replacing();
  EFI_STATUS Status =
      Screen.Blt(BltBuffer, Operation, SourceX, SourceY, DestinationX, DestinationY, Width, Height, Delta);
  // Reading the screen back changes nothing worth a capture.
  if (!EFI_ERROR(Status) && Operation != EfiBltVideoToBltBuffer) mCapture.Changed();
  return Status;
}

} // namespace qv::host
