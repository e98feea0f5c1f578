/*
 * Finds the PCI controller on a device's path and asks the drivers managing it for a name. The
 * controller handle from the first step is the input of the second, where the open-protocol
 * records of its PCI I/O show which agents are drivers. Each such agent is put through a table of
 * protocol and language pairs until one gives a name. The returned pointer is the driver's own
 * string, so callers copy what they need.
 */
#include "bootlib/BootDescriptionController.h"

#include "bootlib/DevicePathMatch.h"
#include "kit/DevicePathLib.h"
#include "kit/Globals.h"
#include "kit/Memory.h"
#include "kit/Protocol.h"

namespace {

// A driver without this protocol returns an error here, which AskAgent treats as a cue to try the
// next question.
EFI_STATUS AskComponentName2(EFI_HANDLE Agent, EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8 *Language,
                             CHAR16 **Name) {
  EFI_COMPONENT_NAME2_PROTOCOL *Names = nullptr;
  RETURN_IF_ERROR(HandleProtocol(Agent, &Names));
  if (Names == nullptr || Names->GetControllerName == nullptr) return EFI_UNSUPPORTED;
  return Names->GetControllerName(Names, Controller, Child, Language, Name);
}

EFI_STATUS AskComponentName(EFI_HANDLE Agent, EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8 *Language,
                            CHAR16 **Name) {
  EFI_COMPONENT_NAME_PROTOCOL *Names = nullptr;
  RETURN_IF_ERROR(HandleProtocol(Agent, &Names));
  if (Names == nullptr || Names->GetControllerName == nullptr) return EFI_UNSUPPORTED;
  return Names->GetControllerName(Names, Controller, Child, Language, Name);
}

struct NAME_QUESTION {
  EFI_STATUS (*Ask)(EFI_HANDLE Agent, EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8 *Language, CHAR16 **Name);
  const CHAR8 *Language;
  QV_CONTROLLER_NAME_SOURCES AskedFrom; // the first source that includes this question
};

// Asked in order until one answers.
const NAME_QUESTION mNameQuestions[] = {
    {AskComponentName2, "en-US", QvNameFromComponentName2},
    {AskComponentName2, "en", QvNameFromComponentName2},
    {AskComponentName, "eng", QvNameFromEitherComponentNameVersion},
};

EFI_STATUS AskAgent(EFI_HANDLE Agent, EFI_HANDLE Controller, EFI_HANDLE Child, QV_CONTROLLER_NAME_SOURCES Sources,
                    const CHAR16 **Name) {
  for (const NAME_QUESTION &Question : mNameQuestions) {
    // Compares enum values, so their order matters: QvNameFromComponentName2 skips the "eng" row,
    // while the larger QvNameFromEitherComponentNameVersion allows all three.
    if (Question.AskedFrom > Sources) continue;
    CHAR16 *Answer = nullptr;
    // Success with a null name counts as no answer, which keeps the promise that a successful
    // result is not null.
    if (EFI_ERROR(Question.Ask(Agent, Controller, Child, Question.Language, &Answer)) || Answer == nullptr) continue;
    *Name = Answer;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

} // namespace

EFI_STATUS FindPciController(EFI_HANDLE Handle, EFI_HANDLE *Controller) {
  if (Controller == nullptr) return EFI_INVALID_PARAMETER;
  EFI_DEVICE_PATH_PROTOCOL *Path = DevicePathFromHandle(Handle);
  // The size check comes before LocateDevicePath because that service walks the path without a
  // bound.
  if (Path == nullptr || GetDevicePathSizeBounded(Path, QV_DEVICE_PATH_MAX_SIZE) == 0) return EFI_NOT_FOUND;
  // LocateDevicePath moves the pointer it is given to the unmatched rest of the path, so it gets
  // its own variable.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Path;
  EFI_HANDLE Found = nullptr;
  // Picks the handle with PCI I/O that matches the longest part of the path, so behind a bridge it
  // is the nearest controller.
  if (EFI_ERROR(gBS->LocateDevicePath(&EFI_PCI_IO_PROTOCOL::Guid, &Remaining, &Found))) return EFI_NOT_FOUND;
  *Controller = Found;
  return EFI_SUCCESS;
}

EFI_STATUS GetManagedControllerName(EFI_HANDLE Controller, EFI_HANDLE Child, QV_CONTROLLER_NAME_SOURCES Sources,
                                    const CHAR16 **Name) {
  if (Name == nullptr) return EFI_INVALID_PARAMETER;
  if (gBS == nullptr) return EFI_NOT_READY;
  PoolPtr<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Entries;
  UINTN Count = 0;
  RETURN_IF_ERROR(gBS->OpenProtocolInformation(Controller, &EFI_PCI_IO_PROTOCOL::Guid, Entries.Receive(), &Count));
  for (UINTN Index = 0; Index < Count; ++Index) {
    const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Entry = Entries.Get()[Index];
    // Testing the bit also accepts a driver that opened the protocol BY_DRIVER together with
    // EXCLUSIVE. Agents that merely looked the protocol up are passed over.
    if ((Entry.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) == 0) continue;
    // One driver without a name does not end the search; the next record may belong to another.
    if (!EFI_ERROR(AskAgent(Entry.AgentHandle, Controller, Child, Sources, Name))) return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}
