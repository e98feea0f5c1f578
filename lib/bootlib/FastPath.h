// Whether this boot may take the fast path. One function for every driver that decides it, so the
// boot order core, OS recovery and fast boot never disagree.
#pragma once

#include "uefi/Uefi.h"

// TRUE when no driver installed the full-boot marker, the fast boot flag (bit 0 of extended CMOS byte
// 0x6B) is set, and the fast boot query is absent, fails, or answers "allowed". Reads the marker at
// the moment it is called, so a marker installed by another driver since counts.
BOOLEAN IsFastPathBoot();
