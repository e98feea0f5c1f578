// IPv4 Config 2 on the network card: the settings the machine's description starts with, a round
// trip of static settings, the rules SetData enforces, and the data-change events.
#include <gtest/gtest.h>

#include <cstring>

#include "CoreFixture.h"
#include "devices/NetworkCard.h"

namespace qv::host {
namespace {

// Tests set Config.Ip4 before StartCard to choose the policy and addresses the card begins with.
// They then work through Ip4, the protocol found on the card's handle. The kit's global tables are
// not needed here because nothing prints a path.
class NetworkIp4ConfigTest : public test::CoreFixture {
protected:
  void StartCard() {
    Card = std::make_unique<NetworkCard>(Config);
    Card->Start(C->CreateComponentImage("NetworkCard"), St);
    VOID *Interface = nullptr;
    ASSERT_EQ(Bs->HandleProtocol(Card->Handle(), &EFI_IP4_CONFIG2_PROTOCOL::Guid, &Interface), EFI_SUCCESS);
    Ip4 = static_cast<EFI_IP4_CONFIG2_PROTOCOL *>(Interface);
  }
  void TearDown() override {
    // The core goes while the card still exists, because its handles refer to memory inside the
    // card.
    CoreFixture::TearDown();
    Card.reset();
  }
  // GetData through the size query, as callers do.
  EFI_STATUS Get(EFI_IP4_CONFIG2_DATA_TYPE Type, std::vector<uint8_t> &Out) {
    // A size of 0 makes GetData report the needed size with EFI_BUFFER_TOO_SMALL. Any other
    // status, such as EFI_NOT_FOUND for a setting that is absent, goes straight back and leaves
    // Out and Storage as they were.
    UINTN Size = 0;
    EFI_STATUS Status = Ip4->GetData(Ip4, Type, &Size, nullptr);
    if (Status != EFI_BUFFER_TOO_SMALL) return Status;
    // 8-aligned storage: the interface info holds a pointer.
    Storage.assign((Size + 7) / 8, 0);
    Status = Ip4->GetData(Ip4, Type, &Size, Storage.data());
    auto *Bytes = reinterpret_cast<uint8_t *>(Storage.data());
    // Out is a plain byte copy for comparisons. The route table pointer inside the interface info
    // still points into Storage, so structured reads go through Info().
    Out.assign(Bytes, Bytes + Size);
    return Status;
  }
  // Meaningful only after a successful Get of the interface info, and only until the next Get that
  // finds data, which refills Storage.
  EFI_IP4_CONFIG2_INTERFACE_INFO *Info() { return reinterpret_cast<EFI_IP4_CONFIG2_INTERFACE_INFO *>(Storage.data()); }
  EFI_STATUS SetPolicy(EFI_IP4_CONFIG2_POLICY Policy) {
    return Ip4->SetData(Ip4, Ip4Config2DataTypePolicy, sizeof(Policy), &Policy);
  }

  NetworkCardConfig Config;
  std::unique_ptr<NetworkCard> Card;
  EFI_IP4_CONFIG2_PROTOCOL *Ip4 = nullptr;
  std::vector<uint64_t> Storage;
};

TEST_F(NetworkIp4ConfigTest, UnderDhcpTheLeaseIsInForce) {
  StartCard();
  std::vector<uint8_t> Bytes;
  ASSERT_EQ(Get(Ip4Config2DataTypePolicy, Bytes), EFI_SUCCESS);
  // The policy is a 4-byte little-endian number, and 1 is DHCP.
  EXPECT_EQ(Bytes, (std::vector<uint8_t>{1, 0, 0, 0}));
  // The leased address does not count as a manual one: it shows up only in the interface info
  // below.
  EXPECT_EQ(Get(Ip4Config2DataTypeManualAddress, Bytes), EFI_NOT_FOUND);
  ASSERT_EQ(Get(Ip4Config2DataTypeDnsServer, Bytes), EFI_SUCCESS);
  EXPECT_EQ(Bytes, (std::vector<uint8_t>{10, 0, 2, 3}));

  ASSERT_EQ(Get(Ip4Config2DataTypeInterfaceInfo, Bytes), EFI_SUCCESS);
  EFI_IP4_CONFIG2_INTERFACE_INFO &I = *Info();
  EXPECT_EQ(std::u16string(I.Name), u"eth0");
  EXPECT_EQ(I.IfType, 1);
  EXPECT_EQ(I.HwAddressSize, 6u);
  EXPECT_EQ(std::memcmp(I.HwAddress.Addr, "\x52\x54\x00\x12\x34\x56", 6), 0);
  EXPECT_EQ(std::memcmp(I.StationAddress.Addr, "\x0A\x00\x02\x0F", 4), 0);
  EXPECT_EQ(std::memcmp(I.SubnetMask.Addr, "\xFF\xFF\xFF\x00", 4), 0);
  // The subnet route, then the default route through the lease's gateway, inside the same buffer.
  ASSERT_EQ(I.RouteTableSize, 2u);
  ASSERT_EQ(reinterpret_cast<uint8_t *>(I.RouteTable), reinterpret_cast<uint8_t *>(&I + 1));
  EXPECT_EQ(Bytes.size(), sizeof(I) + 2 * sizeof(EFI_IP4_ROUTE_TABLE));
  EXPECT_EQ(std::memcmp(I.RouteTable[0].SubnetAddress.Addr, "\x0A\x00\x02\x00", 4), 0);
  EXPECT_EQ(std::memcmp(I.RouteTable[1].GatewayAddress.Addr, "\x0A\x00\x02\x02", 4), 0);
}

TEST_F(NetworkIp4ConfigTest, StaticSettingsRoundTrip) {
  Config.Ip4.Policy = Ip4Config2PolicyStatic;
  Config.Ip4.Address = {192, 168, 7, 20};
  Config.Ip4.SubnetMask = {255, 255, 0, 0};
  StartCard();
  std::vector<uint8_t> Bytes;
  ASSERT_EQ(Get(Ip4Config2DataTypeManualAddress, Bytes), EFI_SUCCESS);
  // Four bytes of address followed by four of mask, as the structure lays them out.
  EXPECT_EQ(Bytes, (std::vector<uint8_t>{192, 168, 7, 20, 255, 255, 0, 0}));
  EXPECT_EQ(Get(Ip4Config2DataTypeGateway, Bytes), EFI_NOT_FOUND);

  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual{{{172, 16, 1, 5}}, {{255, 255, 255, 0}}};
  ASSERT_EQ(Ip4->SetData(Ip4, Ip4Config2DataTypeManualAddress, sizeof(Manual), &Manual), EFI_SUCCESS);
  EFI_IPv4_ADDRESS Gateway{{172, 16, 1, 1}};
  ASSERT_EQ(Ip4->SetData(Ip4, Ip4Config2DataTypeGateway, sizeof(Gateway), &Gateway), EFI_SUCCESS);
  EFI_IPv4_ADDRESS Dns[2] = {{{1, 1, 1, 1}}, {{9, 9, 9, 9}}};
  ASSERT_EQ(Ip4->SetData(Ip4, Ip4Config2DataTypeDnsServer, sizeof(Dns), Dns), EFI_SUCCESS);

  ASSERT_EQ(Get(Ip4Config2DataTypeDnsServer, Bytes), EFI_SUCCESS);
  EXPECT_EQ(Bytes, (std::vector<uint8_t>{1, 1, 1, 1, 9, 9, 9, 9}));
  ASSERT_EQ(Get(Ip4Config2DataTypeInterfaceInfo, Bytes), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Info()->StationAddress.Addr, "\xAC\x10\x01\x05", 4), 0);
  // One route for the subnet and one through the gateway that was just set.
  ASSERT_EQ(Info()->RouteTableSize, 2u);
  EXPECT_EQ(std::memcmp(Info()->RouteTable[1].GatewayAddress.Addr, "\xAC\x10\x01\x01", 4), 0);

  // A short buffer gets the size and nothing else.
  UINTN Size = 3;
  UINT8 Small[3] = {0xEE, 0xEE, 0xEE};
  // Two DNS servers need 8 bytes and only 3 are offered. Size is raised to 8, while the 0xEE
  // filler shows that no partial data was written.
  EXPECT_EQ(Ip4->GetData(Ip4, Ip4Config2DataTypeDnsServer, &Size, Small), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 8u);
  EXPECT_EQ(Small[0], 0xEE);

  // Clearing, then a new policy, which drops what was set by hand.
  ASSERT_EQ(Ip4->SetData(Ip4, Ip4Config2DataTypeGateway, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Get(Ip4Config2DataTypeGateway, Bytes), EFI_NOT_FOUND);
  // The policy is already static, so the way through DHCP makes the second call a real change of
  // policy.
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyDhcp), EFI_SUCCESS);
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyStatic), EFI_SUCCESS);
  EXPECT_EQ(Get(Ip4Config2DataTypeManualAddress, Bytes), EFI_NOT_FOUND);
  EXPECT_EQ(Get(Ip4Config2DataTypeDnsServer, Bytes), EFI_NOT_FOUND);
  ASSERT_EQ(Get(Ip4Config2DataTypeInterfaceInfo, Bytes), EFI_SUCCESS);
  // With no address left there is nothing to route, and the table pointer is null instead of
  // pointing behind the structure.
  EXPECT_EQ(Info()->RouteTableSize, 0u);
  EXPECT_EQ(Info()->RouteTable, nullptr);
}

TEST_F(NetworkIp4ConfigTest, SetDataRefusesWhatTheTypeCannotHold) {
  StartCard(); // DHCP
  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual{{{192, 168, 1, 10}}, {{255, 255, 255, 0}}};
  EFI_IPv4_ADDRESS Address{{192, 168, 1, 1}};
  // The first number past the valid policies. Its size is right, so the value itself is what gets
  // refused.
  UINT32 BadPolicy = Ip4Config2PolicyMax;
  EFI_IP4_CONFIG2_INTERFACE_INFO Info{};
  // Address and mask are well formed, so the DHCP policy is the only ground for refusing them.
  EXPECT_EQ(Ip4->SetData(Ip4, Ip4Config2DataTypeManualAddress, sizeof(Manual), &Manual), EFI_WRITE_PROTECTED)
      << "static settings under DHCP";
  EXPECT_EQ(Ip4->SetData(Ip4, Ip4Config2DataTypeGateway, sizeof(Address), &Address), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Ip4->SetData(Ip4, Ip4Config2DataTypeInterfaceInfo, sizeof(Info), &Info), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Ip4->SetData(Ip4, Ip4Config2DataTypePolicy, sizeof(BadPolicy), &BadPolicy), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ip4->SetData(Ip4, Ip4Config2DataTypeMaximum, 0, nullptr), EFI_INVALID_PARAMETER);
  // Under the static policy the settings become writable, so the cases below get as far as the
  // size and value checks.
  ASSERT_EQ(SetPolicy(Ip4Config2PolicyStatic), EFI_SUCCESS);

  struct CASE {
    const char *Name;
    EFI_IP4_CONFIG2_DATA_TYPE Type;
    std::vector<uint8_t> Data;
    EFI_STATUS Expected;
  };
  const CASE Cases[] = {
      {"policy of two bytes", Ip4Config2DataTypePolicy, {0, 0}, EFI_BAD_BUFFER_SIZE},
      {"manual address without its mask", Ip4Config2DataTypeManualAddress, {10, 0, 0, 1}, EFI_BAD_BUFFER_SIZE},
      {"multicast manual address",
       Ip4Config2DataTypeManualAddress,
       {224, 0, 0, 1, 255, 0, 0, 0},
       EFI_INVALID_PARAMETER},
      {"zero manual address", Ip4Config2DataTypeManualAddress, {0, 0, 0, 0, 255, 0, 0, 0}, EFI_INVALID_PARAMETER},
      {"mask with a hole", Ip4Config2DataTypeManualAddress, {10, 0, 0, 1, 255, 0, 255, 0}, EFI_INVALID_PARAMETER},
      {"gateway list not of whole addresses", Ip4Config2DataTypeGateway, {10, 0, 0, 1, 10}, EFI_BAD_BUFFER_SIZE},
      {"broadcast gateway", Ip4Config2DataTypeGateway, {255, 255, 255, 255}, EFI_INVALID_PARAMETER},
      {"DNS server 0.0.0.0", Ip4Config2DataTypeDnsServer, {8, 8, 8, 8, 0, 0, 0, 0}, EFI_INVALID_PARAMETER},
      {"a good manual address", Ip4Config2DataTypeManualAddress, {10, 0, 0, 1, 255, 255, 255, 252}, EFI_SUCCESS},
  };
  for (const CASE &K : Cases) {
    // SetData takes a non-const pointer, so each row is copied out of the const table.
    std::vector<uint8_t> Data = K.Data;
    EXPECT_EQ(Ip4->SetData(Ip4, K.Type, Data.size(), Data.data()), K.Expected) << K.Name;
  }
  // Null data is accepted only together with size 0, which clears a setting; a size of 4 promises
  // bytes that are not there.
  EXPECT_EQ(Ip4->SetData(Ip4, Ip4Config2DataTypeDnsServer, 4, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ip4->GetData(Ip4, Ip4Config2DataTypePolicy, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(NetworkIp4ConfigTest, DataNotifyEventsFireForTheirTypeUntilUnregistered) {
  Config.Ip4.Policy = Ip4Config2PolicyStatic;
  StartCard();
  EFI_EVENT OnAddress = nullptr, OnDns = nullptr;
  // The events have no notify function. They are only polled with CheckEvent, which also clears a
  // signalled event, so the check at the end cannot succeed on the signal left by the first
  // SetData.
  ASSERT_EQ(Bs->CreateEvent(0, 0, nullptr, nullptr, &OnAddress), EFI_SUCCESS);
  ASSERT_EQ(Bs->CreateEvent(0, 0, nullptr, nullptr, &OnDns), EFI_SUCCESS);
  ASSERT_EQ(Ip4->RegisterDataNotify(Ip4, Ip4Config2DataTypeManualAddress, OnAddress), EFI_SUCCESS);
  // The same event for the same type is refused the second time, which is why a single unregister
  // is enough below.
  EXPECT_EQ(Ip4->RegisterDataNotify(Ip4, Ip4Config2DataTypeManualAddress, OnAddress), EFI_ACCESS_DENIED);
  ASSERT_EQ(Ip4->RegisterDataNotify(Ip4, Ip4Config2DataTypeDnsServer, OnDns), EFI_SUCCESS);
  EXPECT_EQ(Ip4->RegisterDataNotify(Ip4, Ip4Config2DataTypeDnsServer, nullptr), EFI_INVALID_PARAMETER);

  EFI_IP4_CONFIG2_MANUAL_ADDRESS Manual{{{10, 1, 1, 1}}, {{255, 0, 0, 0}}};
  // Needs the static policy chosen at the top, since under DHCP this write would be refused and no
  // event would fire.
  ASSERT_EQ(Ip4->SetData(Ip4, Ip4Config2DataTypeManualAddress, sizeof(Manual), &Manual), EFI_SUCCESS);
  EXPECT_EQ(Bs->CheckEvent(OnAddress), EFI_SUCCESS);
  EXPECT_EQ(Bs->CheckEvent(OnDns), EFI_NOT_READY) << "another type's change";

  ASSERT_EQ(Ip4->UnregisterDataNotify(Ip4, Ip4Config2DataTypeManualAddress, OnAddress), EFI_SUCCESS);
  EXPECT_EQ(Ip4->UnregisterDataNotify(Ip4, Ip4Config2DataTypeManualAddress, OnAddress), EFI_NOT_FOUND);
  ASSERT_EQ(Ip4->SetData(Ip4, Ip4Config2DataTypeManualAddress, sizeof(Manual), &Manual), EFI_SUCCESS);
  EXPECT_EQ(Bs->CheckEvent(OnAddress), EFI_NOT_READY);
}

} // namespace
} // namespace qv::host
