// Graphics Output on the ConsoleOut handle over the frame buffer the text console draws into, so a
// capture shows text and pictures together. A machine may offer several modes; the screen stays
// 1280x800 in every one of them.
#pragma once

#include <string>
#include <vector>

#include "console/FrameBuffer.h"
#include "console/ProtocolBinding.h"
#include "console/ScreenCapture.h"
#include "core/Boot.h"

namespace qv::host {

// One mode as QueryMode describes it. The resolution is what the mode reports; Blt, the text console
// and the captures keep the 1280x800 screen, and PixelsPerScanLine is its 1280 in every mode, so a mode
// of another size changes what a driver is told, not the pixels.
struct GraphicsMode {
  UINT32 Width = FrameBuffer::kWidth;
  UINT32 Height = FrameBuffer::kHeight;
  // What QueryMode returns for the mode; a mode it cannot describe cannot be set either.
  EFI_STATUS QueryStatus = EFI_SUCCESS;
};

// The boot event of each SetMode call: detail "MODE -> STATUS" ("2 -> 0x0").
inline constexpr const char *kGraphicsSetModeEvent = "GraphicsOutput.SetMode";

class ConsoleGraphics {
public:
  ConsoleGraphics(FrameBuffer &Screen, ScreenCapture &Capture);
  ConsoleGraphics(const ConsoleGraphics &) = delete;
  ConsoleGraphics &operator=(const ConsoleGraphics &) = delete;

  EFI_GRAPHICS_OUTPUT_PROTOCOL *Protocol() { return &mGop.Interface; }
  FrameBuffer &Screen;

  // Replaces the modes (an empty list keeps the one 1280x800 mode) and makes mode 0 current without
  // touching the screen, as the console is found at power-on.
  void SetModes(const std::vector<GraphicsMode> &Modes);
  UINT32 CurrentMode() const { return mMode.Mode; }

  // EFI_UNSUPPORTED for a mode number past the list; the mode's own failing status; EFI_OUT_OF_RESOURCES
  // when no pool is left for *Info.
  EFI_STATUS QueryMode(UINT32 ModeNumber, UINTN *SizeOfInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info,
                       const std::string &Owner);
  // Makes the mode current and clears the screen to black; EFI_UNSUPPORTED for a mode past the list
  // or one whose QueryMode fails, the current mode then kept. Every call is a boot event.
  EFI_STATUS SetMode(UINT32 ModeNumber);
  EFI_STATUS Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, UINTN SourceX,
                 UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta);

private:
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION InfoOf(const GraphicsMode &Mode) const;
  EFI_STATUS SelectMode(UINT32 ModeNumber);

  ScreenCapture &mCapture;
  BoundProtocol<EFI_GRAPHICS_OUTPUT_PROTOCOL, ConsoleGraphics> mGop;
  std::vector<GraphicsMode> mModes{GraphicsMode{}};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mMode{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mInfo{};
};

// Gives the console of every boot a machine's own modes, before any driver runs.
class GraphicsModesComponent : public BootComponent {
public:
  explicit GraphicsModesComponent(std::vector<GraphicsMode> Modes) : mModes(std::move(Modes)) {}
  const char *Name() const override { return "GraphicsModes"; }
  void Start(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) override;

private:
  std::vector<GraphicsMode> mModes;
};

} // namespace qv::host
