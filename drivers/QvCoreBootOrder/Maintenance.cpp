// The list maintenance passes. Each ends by telling listeners that its list is final for this boot.
#include "BootOrderCore.h"
#include "kit/Protocol.h"

VOID RunUefiBootOrderMaintenance() { (void)AnnounceProtocol(&gQvUefiListReadyGuid); }

VOID RunLegacyBootOrderMaintenance() { (void)AnnounceProtocol(&gQvLegacyListReadyGuid); }
