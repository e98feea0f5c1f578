// Config Routing through a real core, to a Config Access protocol written here the way our drivers
// write theirs (BlockToConfig / ConfigToBlock over a 4-byte buffer store), with the request and
// response strings OVMF's browser uses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CoreFixture.h"
#include "hii/HiiComponent.h"
#include "uefi/HiiConfigAccess.h"

namespace qv::host::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The header strings spell this GUID in memory order. The first three fields are little-endian, so
// 0x12345678 reads 78563412 and 0x9abc reads bc9a, while the last eight bytes keep their order.
constexpr EFI_GUID kStoreGuid = {0x12345678, 0x9abc, 0xdef0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
// A vendor hardware node of 0x0014 = 20 bytes (4 of node header, 16 of GUID), then the 4-byte end
// node. These 24 bytes must stay equal to the PATH digits in kHeader, because routing finds the
// driver by its device path.
const Bytes kDriverPath = [] {
  Bytes P = {0x01, 0x04, 0x14, 0x00};
  P.insert(P.end(), 16, 0x11);
  P.insert(P.end(), {0x7f, 0xff, 0x04, 0x00});
  return P;
}();
// NAME spells each UTF-16 unit as four hex digits: 0053 is S, and the eight units read Settings.
// The 32 digits of 1 stand for the sixteen 0x11 bytes in kDriverPath.
const std::u16string kHeader =
    u"GUID=78563412bc9af0de0123456789abcdef&NAME=00530065007400740069006e00670073&PATH=01041400" +
    std::u16string(32, u'1') + u"7fff0400";
// Same GUID, but the path holds 0x22 bytes where kDriverPath has 0x11. The fixture installs no
// handle with that path, so a section with this header has no handler.
const std::u16string kOtherHeader =
    u"GUID=78563412bc9af0de0123456789abcdef&NAME=0041&PATH=01041400" + std::u16string(32, u'2') + u"7fff0400";

// State shared between the fixture and the two callbacks. The callbacks ignore their This argument
// and reach the store through the global gDriver, so only one such driver can exist at a time.
struct TestDriver {
  EFI_HII_CONFIG_ACCESS_PROTOCOL Access;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing;
  uint8_t Store[4];
  std::vector<std::u16string> Seen;
};
TestDriver gDriver;

// Leaves all parsing to BlockToConfig, which also sets Progress. That pointer refers to the
// Request passed in here, so the router has to translate it when its own caller's string is a
// different one.
EFI_STATUS EFIAPI DriverExtract(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, const CHAR16 *Request, const CHAR16 **Progress,
                                EFI_STRING *Results) {
  gDriver.Seen.push_back(Request);
  return gDriver.Routing->BlockToConfig(gDriver.Routing, Request, gDriver.Store, sizeof(gDriver.Store), Results,
                                        Progress);
}

// Size goes in as the capacity of Store. It is a local copy, so whatever ConfigToBlock writes back
// to it is dropped.
EFI_STATUS EFIAPI DriverRoute(const EFI_HII_CONFIG_ACCESS_PROTOCOL *, const CHAR16 *Configuration,
                              const CHAR16 **Progress) {
  gDriver.Seen.push_back(Configuration);
  UINTN Size = sizeof(gDriver.Store);
  return gDriver.Routing->ConfigToBlock(gDriver.Routing, Configuration, gDriver.Store, &Size, Progress);
}

Bytes FormsWithVarStore() {
  // 22 is the fixed part of the opcode: 2 bytes of header, 16 of GUID, 2 of store id and 2 of
  // store size. The other 9 are the name Settings with its terminator.
  Bytes Ifr = {EFI_IFR_VARSTORE_OP, 22 + 9};
  Ifr.resize(2 + 16);
  std::memcpy(Ifr.data() + 2, &kStoreGuid, 16);
  // Store id 1, then size 4, both little-endian. The size must match TestDriver::Store, since
  // ExportConfig derives its WIDTH from it.
  Ifr.insert(Ifr.end(), {1, 0, 4, 0, 'S', 'e', 't', 't', 'i', 'n', 'g', 's', 0});
  Bytes Out = {0, 0, 0, EFI_HII_PACKAGE_FORMS};
  const uint32_t Length = uint32_t(Ifr.size() + 4);
  // Only three bytes are copied, because a package header keeps its length in 24 bits and the type
  // already sits in the fourth byte. Here the length is 31 + 4 = 35.
  std::memcpy(Out.data(), &Length, 3);
  Out.insert(Out.end(), Ifr.begin(), Ifr.end());
  return Out;
}

Bytes ListOf(const Bytes &Package) {
  // The list header is 20 bytes: a GUID, left zero here, and a 32-bit length at offset 16. The
  // length can only be filled in once the packages and the END package are appended: 20 + 35 + 4 =
  // 59.
  Bytes Out(20, 0);
  Out.insert(Out.end(), Package.begin(), Package.end());
  Out.insert(Out.end(), {4, 0, 0, EFI_HII_PACKAGE_END});
  const uint32_t Length = uint32_t(Out.size());
  std::memcpy(Out.data() + 16, &Length, 4);
  return Out;
}

class HiiConfigRoutingTest : public CoreFixture {
protected:
  void SetUp() override {
    CoreFixture::SetUp();
    // The base SetUp has to run first, as it provides the core and boot services used here. The
    // component has to start before the lookups below, which expect its protocols to be installed.
    Hii.Start(C->CreateComponentImage("HiiDatabase"), St);
    ASSERT_EQ(Bs->LocateProtocol(&EFI_HII_CONFIG_ROUTING_PROTOCOL::Guid, nullptr, reinterpret_cast<VOID **>(&Routing)),
              EFI_SUCCESS);
    ASSERT_EQ(Bs->LocateProtocol(&EFI_HII_DATABASE_PROTOCOL::Guid, nullptr, reinterpret_cast<VOID **>(&Db)),
              EFI_SUCCESS);
    // gDriver outlives each test, so it is rebuilt in full here. That puts the store back to 01 00
    // 00 00 and empties Seen, which one test counts.
    gDriver = {{DriverExtract, DriverRoute, nullptr}, Routing, {0x01, 0x00, 0x00, 0x00}, {}};
    // As OVMF needs it: device path and Config Access on the handle before NewPackageList.
    Path = kDriverPath;
    // The protocol database holds a pointer to the path bytes, so they live in a fixture member
    // rather than in a local of SetUp.
    Driver = Install(nullptr, EFI_DEVICE_PATH_PROTOCOL::Guid, Path.data());
    Install(Driver, EFI_HII_CONFIG_ACCESS_PROTOCOL::Guid, &gDriver.Access);
    const Bytes List = ListOf(FormsWithVarStore());
    ASSERT_EQ(
        Db->NewPackageList(Db, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List.data()), Driver, &Handle),
        EFI_SUCCESS);
  }
  void TearDown() override {
    Hii.Stop();
    CoreFixture::TearDown();
  }

  // Takes over a string the protocols allocated from pool: it copies up to the terminator, then
  // frees the original. The pointer is dead afterwards, so each result may be passed here once.
  std::u16string Take(EFI_STRING Text) {
    std::u16string Out(Text);
    EXPECT_EQ(Bs->FreePool(Text), EFI_SUCCESS);
    return Out;
  }

  hii::HiiComponent Hii;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = nullptr;
  EFI_HII_DATABASE_PROTOCOL *Db = nullptr;
  Bytes Path;
  EFI_HANDLE Driver = nullptr;
  EFI_HII_HANDLE Handle = nullptr;
};

TEST_F(HiiConfigRoutingTest, ExtractsTheBrowsersRequestFromTheDriverWithTheDevicePath) {
  const std::u16string Request = kHeader + u"&OFFSET=0&WIDTH=0004";
  const CHAR16 *Progress = nullptr;
  EFI_STRING Results = nullptr;
  ASSERT_EQ(Routing->ExtractConfig(Routing, Request.c_str(), &Progress, &Results), EFI_SUCCESS);
  // The store bytes 01 00 00 00 are written most significant first, which gives 00000001.
  EXPECT_EQ(Take(Results), kHeader + u"&OFFSET=0&WIDTH=0004&VALUE=00000001");
  // On success Progress points at the request's terminator, one past its last character.
  EXPECT_EQ(Progress, Request.c_str() + Request.size());
  ASSERT_EQ(gDriver.Seen.size(), 1u);
  EXPECT_EQ(gDriver.Seen[0], Request);

  // ExportConfig builds the same request from the form package's VARSTORE.
  ASSERT_EQ(Routing->ExportConfig(Routing, &Results), EFI_SUCCESS);
  EXPECT_EQ(Take(Results), kHeader + u"&OFFSET=0&WIDTH=0004&VALUE=00000001");
}

TEST_F(HiiConfigRoutingTest, MissingHandlerFailsWithProgressAtTheFailingRequest) {
  const std::u16string Good = kHeader + u"&OFFSET=0&WIDTH=0004";
  // The first section can be answered and the second cannot. The call must then fail as a whole
  // and hand out no partial result.
  const std::u16string Multi = Good + u"&" + kOtherHeader + u"&OFFSET=0&WIDTH=1";
  const CHAR16 *Progress = nullptr;
  EFI_STRING Results = nullptr;
  EXPECT_EQ(Routing->ExtractConfig(Routing, Multi.c_str(), &Progress, &Results), EFI_NOT_FOUND);
  // Progress lands on the & that joins the two sections, not on the G of the second GUID.
  EXPECT_EQ(Progress, Multi.c_str() + Good.size());
  EXPECT_EQ(Results, nullptr);

  const std::u16string Bad = kHeader + u"&OFFSET=0&WIDTH=";
  EXPECT_EQ(Routing->ExtractConfig(Routing, Bad.c_str(), &Progress, &Results), EFI_INVALID_PARAMETER);
  // The text &OFFSET=0 is 9 characters long, so this is the & in front of the WIDTH that has no
  // digits.
  EXPECT_EQ(Progress, Bad.c_str() + kHeader.size() + 9);

  // The driver's own failure: its Progress is carried over into the caller's string.
  const std::u16string PastStore = kHeader + u"&OFFSET=0&WIDTH=0004&OFFSET=3&WIDTH=2";
  EXPECT_EQ(Routing->ExtractConfig(Routing, PastStore.c_str(), &Progress, &Results), EFI_DEVICE_ERROR);
  // OFFSET=3 with WIDTH=2 ends at byte 5 of a 4-byte store. The good pair before it takes 9 + 11 =
  // 20 characters, so Progress is the & before OFFSET=3.
  EXPECT_EQ(Progress, PastStore.c_str() + kHeader.size() + 20);
}

TEST_F(HiiConfigRoutingTest, RoutesOneTriplePerQuestionIntoTheDriversStore) {
  const std::u16string Config = kHeader + u"&OFFSET=0&WIDTH=0001&VALUE=07&OFFSET=2&WIDTH=0002&VALUE=0a0b";
  const CHAR16 *Progress = nullptr;
  ASSERT_EQ(Routing->RouteConfig(Routing, Config.c_str(), &Progress), EFI_SUCCESS);
  EXPECT_EQ(Progress, Config.c_str() + Config.size());
  // 0a0b is a number, so its low byte 0b goes to offset 2 and 0a to offset 3. Byte 1 is named by
  // no element and keeps the 0x00 from SetUp.
  EXPECT_EQ(std::vector<uint8_t>(gDriver.Store, gDriver.Store + 4), (std::vector<uint8_t>{0x07, 0x00, 0x0b, 0x0a}));

  const std::u16string Elsewhere = kOtherHeader + u"&OFFSET=0&WIDTH=1&VALUE=00";
  EXPECT_EQ(Routing->RouteConfig(Routing, Elsewhere.c_str(), &Progress), EFI_NOT_FOUND);
  // The failing section is the first one, so there is no & before it and Progress is the start of
  // the string.
  EXPECT_EQ(Progress, Elsewhere.c_str());
}

TEST_F(HiiConfigRoutingTest, ConvertsBlocksAndPicksAlternativeConfigurations) {
  const uint8_t Block[] = {0x01, 0x00, 0x00, 0x00};
  const std::u16string Request = kHeader + u"&OFFSET=0&WIDTH=0004";
  EFI_STRING Config = nullptr;
  const CHAR16 *Progress = nullptr;
  ASSERT_EQ(Routing->BlockToConfig(Routing, Request.c_str(), Block, sizeof(Block), &Config, &Progress), EFI_SUCCESS);
  const std::u16string Response = Take(Config);
  EXPECT_EQ(Response, kHeader + u"&OFFSET=0&WIDTH=0004&VALUE=00000001");

  // A null block with size 0 asks for the size needed. The call writes 4 into Size, and the next
  // call relies on that value as its capacity.
  UINTN Size = 0;
  EXPECT_EQ(Routing->ConfigToBlock(Routing, Response.c_str(), nullptr, &Size, &Progress), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 4u);
  uint8_t Back[4] = {};
  ASSERT_EQ(Routing->ConfigToBlock(Routing, Response.c_str(), Back, &Size, &Progress), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Back, Block, 4), 0);

  // One response with two sections for the same store: the current values, then a set of defaults
  // under ALTCFG=0000.
  const std::u16string Alt = Response + u"&" + kHeader + u"&ALTCFG=0000&OFFSET=0&WIDTH=0004&VALUE=00000000";
  const UINT16 Standard = 0;
  EFI_STRING Picked = nullptr;
  const auto *DevicePath = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(kDriverPath.data());
  ASSERT_EQ(Routing->GetAltConfig(Routing, Alt.c_str(), &kStoreGuid, u"Settings", DevicePath, &Standard, &Picked),
            EFI_SUCCESS);
  // The picked text has the ALTCFG element removed, so it can be used like an ordinary response.
  EXPECT_EQ(Take(Picked), kHeader + u"&OFFSET=0&WIDTH=0004&VALUE=00000000");
  // The response has no ALTCFG=0001 section, and the current values must not be returned in its
  // place.
  const UINT16 Manufacturing = 1;
  EXPECT_EQ(Routing->GetAltConfig(Routing, Alt.c_str(), &kStoreGuid, u"Settings", DevicePath, &Manufacturing, &Picked),
            EFI_NOT_FOUND);
}

} // namespace
} // namespace qv::host::test
