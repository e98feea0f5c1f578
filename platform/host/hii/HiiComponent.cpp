/*
 * Each boot gets a fresh store and five protocol tables held in one context, all published on a
 * single handle. Stop writes the store out as text before freeing it, then clears the context the
 * installed tables live in.
 */
#include "hii/HiiComponent.h"

#include "hii/HiiDump.h"

namespace qv::host::hii {

void HiiComponent::Start(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  mStore = std::make_unique<HiiStore>();
  mContext = HiiContext{};
  FillDatabaseProtocol(mContext.Database);
  FillStringProtocol(mContext.String);
  FillFontProtocol(mContext.Font);
  FillImageProtocol(mContext.Image);
  FillConfigRoutingProtocol(mContext.Routing);
  mContext.Bs = SystemTable->BootServices;
  mContext.Store = mStore.get();
  const std::pair<const EFI_GUID *, VOID *> Protocols[] = {
      {&EFI_HII_DATABASE_PROTOCOL::Guid, &mContext.Database},
      {&EFI_HII_STRING_PROTOCOL::Guid, &mContext.String},
      {&EFI_HII_FONT_PROTOCOL::Guid, &mContext.Font},
      {&EFI_HII_IMAGE_PROTOCOL::Guid, &mContext.Image},
      {&EFI_HII_CONFIG_ROUTING_PROTOCOL::Guid, &mContext.Routing},
  };
  // Starting from null makes the first install create the handle; the later calls add their
  // protocols to that same handle.
  mHandle = nullptr;
  for (const auto &[Guid, Interface] : Protocols)
    (void)mContext.Bs->InstallProtocolInterface(&mHandle, Guid, EFI_NATIVE_INTERFACE, Interface);
}

void HiiComponent::Stop() {
  if (mStore) mLastDump = DumpPackageLists(*mStore);
  mStore.reset();
  mContext = HiiContext{};
  mHandle = nullptr;
}

} // namespace qv::host::hii
