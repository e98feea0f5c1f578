// Graphics Output on the ConsoleOut handle: one 1280x800 mode over the frame buffer the text console
// draws into, so a capture shows text and pictures together.
#pragma once

#include <string>

#include "console/FrameBuffer.h"
#include "console/ProtocolBinding.h"
#include "console/ScreenCapture.h"

namespace qv::host {

class ConsoleGraphics {
public:
  ConsoleGraphics(FrameBuffer &Screen, ScreenCapture &Capture);
  ConsoleGraphics(const ConsoleGraphics &) = delete;
  ConsoleGraphics &operator=(const ConsoleGraphics &) = delete;

  EFI_GRAPHICS_OUTPUT_PROTOCOL *Protocol() { return &mGop.Interface; }
  FrameBuffer &Screen;

  // EFI_UNSUPPORTED for any mode but 0; EFI_OUT_OF_RESOURCES when no pool is left for *Info.
  EFI_STATUS QueryMode(UINT32 ModeNumber, UINTN *SizeOfInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info,
                       const std::string &Owner);
  // Mode 0 clears the screen to black; others are EFI_UNSUPPORTED.
  EFI_STATUS SetMode(UINT32 ModeNumber);
  EFI_STATUS Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, UINTN SourceX,
                 UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta);

private:
  ScreenCapture &mCapture;
  BoundProtocol<EFI_GRAPHICS_OUTPUT_PROTOCOL, ConsoleGraphics> mGop;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mMode{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mInfo{};
};

} // namespace qv::host
