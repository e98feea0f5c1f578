// The SMM handlers a scenario registers, answering the messages the host Communicate decoded, and the
// record of every message a boot sent.
#include <algorithm>

#include "machine/Machine.h"
#include "runtime/HostText.h"
#include "uefi/Status.h"

namespace qv::host {
namespace {

void ApplyAnswer(const SmmHandler &Handler, std::vector<uint8_t> &Payload) {
  if (Handler.Replace) {
    Payload = Handler.Answer;
    return;
  }
  std::copy_n(Handler.Answer.begin(), std::min(Handler.Answer.size(), Payload.size()), Payload.begin());
}

// Raw: the handler's status is what Communicate returns.
uint64_t AnswerRaw(const SmmHandler &Handler, SmmExchange &Exchange) {
  if (Handler.Handle) return Handler.Handle(Exchange.Payload);
  ApplyAnswer(Handler, Exchange.Payload);
  return Handler.Status;
}

// Call and disk map: the handler's result goes into the message, Communicate returns Status. Only a
// call reports a payload size back; a disk map's text is the handler's to read, not to answer in.
uint64_t AnswerDecoded(const SmmHandler &Handler, SmmExchange &Exchange) {
  const size_t SentLength = Exchange.Payload.size();
  if (Handler.Handle) {
    Exchange.Result = Handler.Handle(Exchange.Payload);
  } else {
    if (Exchange.Form == SmmForm::Call) ApplyAnswer(Handler, Exchange.Payload);
    Exchange.Result = Handler.Result;
  }
  if (Exchange.Form != SmmForm::Call) return Handler.Status;
  if (Handler.Size) {
    Exchange.PayloadSize = *Handler.Size;
  } else if (Exchange.Payload.size() != SentLength) {
    Exchange.PayloadSize = static_cast<uint32_t>(Exchange.Payload.size());
  }
  return Handler.Status;
}

} // namespace

const char *SmmFormName(SmmForm Form) {
  switch (Form) {
  case SmmForm::Call:
    return "call";
  case SmmForm::DiskMap:
    return "disk_map";
  case SmmForm::Raw:
    break;
  }
  return "raw";
}

uint64_t Machine::SmmCommunicate(SmmExchange &Exchange) {
  SmmMessage Message;
  Message.HandlerGuid = Exchange.Guid;
  Message.Form = Exchange.Form;
  Message.Function = Exchange.Function;
  Message.Payload = Exchange.Payload;
  uint64_t Status = EFI_NOT_FOUND;
  if (auto Found = SmmHandlers.find(GuidText(Exchange.Guid)); Found != SmmHandlers.end()) {
    Status =
        Exchange.Form == SmmForm::Raw ? AnswerRaw(Found->second, Exchange) : AnswerDecoded(Found->second, Exchange);
  }
  Message.Answer = Exchange.Payload;
  Message.Status = Exchange.Form == SmmForm::Raw ? Status : Exchange.Result;
  SmmLog.push_back(std::move(Message));
  return Status;
}

} // namespace qv::host
