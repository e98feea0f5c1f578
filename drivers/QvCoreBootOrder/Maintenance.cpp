// The legacy list maintenance pass. It ends by telling listeners that its list is final for this boot.
#include "BootOrderCore.h"
#include "kit/Protocol.h"

VOID RunLegacyBootOrderMaintenance() { (void)AnnounceProtocol(&gQvLegacyListReadyGuid); }
