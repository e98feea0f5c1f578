// NETWORK_READY_PROTOCOL: the platform's network bring-up before a network option; each call is
// recorded, so a tester sees it made before a network boot and not before any other.
#include "LaunchServices.h"
#include "StandIns.h"
#include "Trace.h"

namespace {

EFI_STATUS EFIAPI PrepareNetwork() {
  Trace("NetworkReady", nullptr);
  return EFI_SUCCESS;
}

NETWORK_READY_PROTOCOL mNetworkReady = {PrepareNetwork};

} // namespace

VOID *NetworkReadyInterface() { return &mNetworkReady; }
