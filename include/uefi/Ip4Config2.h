// IPv4 Config 2 protocol (UEFI 2.10): the address policy and static settings of one interface.
#pragma once

#include "uefi/Base.h"
#include "uefi/DevicePath.h"
#include "uefi/Guid.h"
#include "uefi/Status.h"

enum EFI_IP4_CONFIG2_DATA_TYPE : UINT32 {
  Ip4Config2DataTypeInterfaceInfo,
  Ip4Config2DataTypePolicy,
  Ip4Config2DataTypeManualAddress,
  Ip4Config2DataTypeGateway,
  Ip4Config2DataTypeDnsServer,
  Ip4Config2DataTypeMaximum
};

enum EFI_IP4_CONFIG2_POLICY : UINT32 { Ip4Config2PolicyStatic, Ip4Config2PolicyDhcp, Ip4Config2PolicyMax };

struct EFI_IP4_ROUTE_TABLE {
  EFI_IPv4_ADDRESS SubnetAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  EFI_IPv4_ADDRESS GatewayAddress; // 0.0.0.0 for a directly attached subnet
};
static_assert(sizeof(EFI_IP4_ROUTE_TABLE) == 12);

struct EFI_IP4_CONFIG2_INTERFACE_INFO {
  CHAR16 Name[32];
  UINT8 IfType;
  UINT32 HwAddressSize;
  EFI_MAC_ADDRESS HwAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT32 RouteTableSize;
  // Points into the same buffer, just after this record: GetData counts the routes in DataSize.
  EFI_IP4_ROUTE_TABLE *RouteTable;
};
static_assert(offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, IfType) == 64);
static_assert(offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, HwAddressSize) == 68);
static_assert(offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, HwAddress) == 72);
static_assert(offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, StationAddress) == 104);
static_assert(offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, RouteTableSize) == 112);
static_assert(offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, RouteTable) == 120);
static_assert(sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO) == 128);

struct EFI_IP4_CONFIG2_MANUAL_ADDRESS {
  EFI_IPv4_ADDRESS Address;
  EFI_IPv4_ADDRESS SubnetMask;
};
static_assert(sizeof(EFI_IP4_CONFIG2_MANUAL_ADDRESS) == 8);

struct EFI_IP4_CONFIG2_PROTOCOL {
  static constexpr EFI_GUID Guid = {0x5b446ed1, 0xe30b, 0x4faa, {0x87, 0x1a, 0x36, 0x54, 0xec, 0xa3, 0x60, 0x80}};
  // Gateway and DNS data are arrays of EFI_IPv4_ADDRESS; DataSize 0 with Data null clears them.
  EFI_STATUS(EFIAPI *SetData)
  (EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType, UINTN DataSize, VOID *Data);
  EFI_STATUS(EFIAPI *GetData)
  (EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType, UINTN *DataSize, VOID *Data);
  EFI_STATUS(EFIAPI *RegisterDataNotify)
  (EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType, EFI_EVENT Event);
  EFI_STATUS(EFIAPI *UnregisterDataNotify)
  (EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType, EFI_EVENT Event);
};
static_assert(sizeof(EFI_IP4_CONFIG2_PROTOCOL) == 32);
