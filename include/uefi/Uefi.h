// Umbrella header: every UEFI and PI definition of the firmware.
#pragma once

#include "uefi/Base.h"
#include "uefi/Guid.h"
#include "uefi/Status.h"
#include "uefi/SystemTable.h"

#include "uefi/BlockIo.h"
#include "uefi/DevicePath.h"
#include "uefi/DiskIo.h"
#include "uefi/DriverBinding.h"
#include "uefi/DxeServices.h"
#include "uefi/Hob.h"
#include "uefi/LoadOption.h"
#include "uefi/LoadedImage.h"
#include "uefi/SimpleFileSystem.h"
#include "uefi/SimpleText.h"
#include "uefi/SmmCommunication.h"
