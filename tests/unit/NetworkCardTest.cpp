// The network card on a core of its own: where its handles sit and how their paths print, the
// Simple Network state machine and transmit rules, and the Managed Network children.
#include <gtest/gtest.h>

#include <cstring>

#include "CoreFixture.h"
#include "devices/NetworkCard.h"
#include "kit/DevicePathText.h"
#include "kit/Globals.h"
#include "runtime/HostText.h"

namespace qv::host {
namespace {

// Gives a device path's text as UTF-8. The converter hands back pool memory that the caller must
// free, so it is copied out first. The pool is reached through gBS, so StartCard has to run before
// this. A null result prints as "(null)" and shows up as a plain mismatch.
std::string PathText(const void *Path) {
  CHAR16 *Text = ConvertDevicePathToText(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path), FALSE, FALSE);
  std::string Out = Text != nullptr ? Utf8FromUtf16(Text) : "(null)";
  if (Text != nullptr) (void)gBS->FreePool(Text);
  return Out;
}

// Tests edit Config first and call StartCard after, because the card is built from Config there;
// that is why SetUp does not start it. Card is owned here, while Snp is only borrowed from the
// card and must not be used once the card is gone.
class NetworkCardTest : public test::CoreFixture {
protected:
  // Returns void because the ASSERT macros leave a function with a bare return.
  void StartCard() {
    // The kit's text converter allocates through the cached tables.
    KitInitialize(C->CoreImageHandle(), St);
    Card = std::make_unique<NetworkCard>(Config);
    Card->Start(C->CreateComponentImage("NetworkCard"), St);
    // The message after << is evaluated only on failure, so front() is never called on an empty
    // list.
    ASSERT_TRUE(Card->Problems().empty()) << Card->Problems().front();
    VOID *Interface = nullptr;
    // The interface is looked up through the handle database, the way a boot application reaches
    // it, so the installation itself is tested along with the calls made on Snp.
    ASSERT_EQ(Bs->HandleProtocol(Card->Handle(), &EFI_SIMPLE_NETWORK_PROTOCOL::Guid, &Interface), EFI_SUCCESS);
    Snp = static_cast<EFI_SIMPLE_NETWORK_PROTOCOL *>(Interface);
  }
  // The order matters: the card is stopped while boot services still work, the cached tables are
  // dropped, the core goes, and only then is the card's memory freed. Card is null if a test ended
  // before creating it.
  void TearDown() override {
    if (Card) Card->Stop();
    // KitInitialize cached these from this test's core. Left set, they would point at tables that
    // the next lines tear down.
    gImageHandle = nullptr;
    gST = nullptr;
    gBS = nullptr;
    gRT = nullptr;
    // The core first: its handles point into the card.
    CoreFixture::TearDown();
    Card.reset();
  }
  // Takes the card from stopped through started to initialized, the state in which it accepts
  // frames. The two zeros ask for no extra receive or transmit buffer space.
  void Initialize() {
    ASSERT_EQ(Snp->Start(Snp), EFI_SUCCESS);
    ASSERT_EQ(Snp->Initialize(Snp, 0, 0), EFI_SUCCESS);
  }

  NetworkCardConfig Config;
  std::unique_ptr<NetworkCard> Card;
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp = nullptr;
};

TEST_F(NetworkCardTest, TheInterfaceSitsBelowItsPciFunctionAsOvmfPrintsIt) {
  StartCard();
  // Config is untouched here, so this is the default slot and address. The last value in the MAC
  // node is the interface type, 1 for Ethernet, which also appears as IfType in the mode data.
  EXPECT_EQ(PathText(Card->DevicePath().data()), "PciRoot(0x0)/Pci(0x2,0x0)/MAC(525400123456,0x1)");
  EXPECT_EQ(PathText(Card->Pci()->DevicePath().data()), "PciRoot(0x0)/Pci(0x2,0x0)");

  // The PCI function answers as an Ethernet controller with the configured ids.
  UINT8 Space[0x30] = {};
  EFI_PCI_IO_PROTOCOL *PciIo = Card->Pci()->PciIo();
  ASSERT_EQ(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, 0, sizeof(Space), Space), EFI_SUCCESS);
  // Configuration space is little-endian: byte 0 is 0x86 and byte 1 is 0x80, so 0x86 | 0x80 << 8
  // gives 0x8086. The shift binds tighter than the OR.
  EXPECT_EQ(Space[0] | Space[1] << 8, 0x8086);
  EXPECT_EQ(Space[2] | Space[3] << 8, 0x100E);
  // The class code is three bytes with the programming interface first, so the base class sits at
  // +2 (0x02, network) and the subclass at +1 (0x00, Ethernet).
  EXPECT_EQ(Space[PCI_CLASSCODE_OFFSET + 2], 0x02);
  EXPECT_EQ(Space[PCI_CLASSCODE_OFFSET + 1], 0x00);

  // The stack's protocols are found from the interface's path; Load File only from its IPv4 child's.
  const struct {
    const EFI_GUID *Guid;
    const std::vector<uint8_t> &Path;
    EFI_HANDLE Expected;
  } kLookups[] = {
      {&EFI_SIMPLE_NETWORK_PROTOCOL::Guid, Card->DevicePath(), Card->Handle()},
      {&EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL::Guid, Card->DevicePath(), Card->Handle()},
      {&EFI_IP4_CONFIG2_PROTOCOL::Guid, Card->DevicePath(), Card->Handle()},
      {&EFI_LOAD_FILE_PROTOCOL::Guid, Card->DevicePath(), nullptr},
      {&EFI_LOAD_FILE_PROTOCOL::Guid, Card->Ip4DevicePath(), Card->Ip4Handle()},
      {&EFI_SIMPLE_NETWORK_PROTOCOL::Guid, Card->Ip4DevicePath(), Card->Handle()},
  };
  // A lookup matches the path itself or a parent, never something deeper. That is why Simple
  // Network is found from the IPv4 child's path, while Load File is not found from the interface's
  // path. A null Expected stands for a lookup that has to fail.
  for (const auto &Lookup : kLookups) {
    // LocateDevicePath takes a pointer to a mutable path and moves it past the part it matched, so
    // each row works on its own copy with a fresh pointer.
    std::vector<uint8_t> Path = Lookup.Path;
    auto *Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
    EFI_HANDLE Found = nullptr;
    EFI_STATUS Status = Bs->LocateDevicePath(Lookup.Guid, &Remaining, &Found);
    EXPECT_EQ(Status, Lookup.Expected != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND) << GuidText(*Lookup.Guid);
    if (Lookup.Expected != nullptr) EXPECT_EQ(Found, Lookup.Expected) << GuidText(*Lookup.Guid);
  }
  EXPECT_EQ(PathText(Card->Ip4DevicePath().data()),
            "PciRoot(0x0)/Pci(0x2,0x0)/MAC(525400123456,0x1)/IPv4(0.0.0.0,0x0,DHCP,0.0.0.0,0.0.0.0,0.0.0.0)");
  EXPECT_EQ(Card->Ip6Handle(), nullptr) << "IPv6 only when asked";
}

// What a boot library reads to describe the card: the driver that opened the PCI function BY_DRIVER,
// and the name that driver's Component Name 2 gives the controller.
TEST_F(NetworkCardTest, TheDriverManagingTheFunctionNamesTheCardByModelAndAddress) {
  Config.MacAddress = {0x00, 0x1B, 0x21, 0xAB, 0xCD, 0xEF};
  // Adds the third child handle that the list of children below expects.
  Config.Ipv6 = true;
  StartCard();
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  // The entries come back as one pool array that the caller frees. Driver and Children keep only
  // handle values, so they stay usable after the array is released.
  ASSERT_EQ(Bs->OpenProtocolInformation(Card->Pci()->Handle(), &EFI_PCI_IO_PROTOCOL::Guid, &Entries, &Count),
            EFI_SUCCESS);
  EFI_HANDLE Driver = nullptr;
  std::vector<EFI_HANDLE> Children;
  for (UINTN I = 0; I < Count; ++I) {
    // In a BY_DRIVER entry the agent is the managing driver. In a BY_CHILD_CONTROLLER entry the
    // agent is that driver too, and the child is found in ControllerHandle instead.
    if ((Entries[I].Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) Driver = Entries[I].AgentHandle;
    if ((Entries[I].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0)
      Children.push_back(Entries[I].ControllerHandle);
  }
  (void)Bs->FreePool(Entries);
  ASSERT_NE(Driver, nullptr);
  // Comparing whole vectors also fixes the order, interface then IPv4 then IPv6, and rules out
  // missing or doubled entries.
  EXPECT_EQ(Children, (std::vector<EFI_HANDLE>{Card->Handle(), Card->Ip4Handle(), Card->Ip6Handle()}));

  VOID *Interface = nullptr;
  ASSERT_EQ(Bs->HandleProtocol(Driver, &EFI_COMPONENT_NAME2_PROTOCOL::Guid, &Interface), EFI_SUCCESS);
  auto *Names = static_cast<EFI_COMPONENT_NAME2_PROTOCOL *>(Interface);
  EXPECT_STREQ(Names->SupportedLanguages, "en");
  // A null Child asks about the controller itself. "en-US" is accepted through its primary subtag
  // "en", yet "eng" is refused, so a bare prefix comparison would not pass. The IPv4 handle gets
  // no name although it is listed among the driver's children.
  const struct {
    EFI_HANDLE Child;
    const CHAR8 *Language;
    EFI_STATUS Status;
  } kQuestions[] = {
      {nullptr, "en", EFI_SUCCESS},        {nullptr, "en-US", EFI_SUCCESS},
      {Card->Handle(), "en", EFI_SUCCESS}, {nullptr, "fr-FR", EFI_UNSUPPORTED},
      {nullptr, "eng", EFI_UNSUPPORTED},   {Card->Ip4Handle(), "en", EFI_UNSUPPORTED},
  };
  for (const auto &Question : kQuestions) {
    CHAR16 *Name = nullptr;
    EXPECT_EQ(Names->GetControllerName(Names, Card->Pci()->Handle(), Question.Child, Question.Language, &Name),
              Question.Status)
        << Question.Language;
    // Name is read only after success; in the refused rows it may still be null.
    if (Question.Status == EFI_SUCCESS)
      EXPECT_EQ(Utf8FromUtf16(Name), "Intel(R) PRO/1000 MT Network Connection - 00:1B:21:AB:CD:EF");
  }
  CHAR16 *Name = nullptr;
  EXPECT_EQ(Names->GetControllerName(Names, Card->Handle(), nullptr, "en", &Name), EFI_UNSUPPORTED)
      << "the interface is no controller of this driver";
  // Everything but the output pointer is valid here, so the null pointer alone causes the error.
  EXPECT_EQ(Names->GetControllerName(Names, Card->Pci()->Handle(), nullptr, "en", nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Names->GetDriverName(Names, "en", &Name), EFI_SUCCESS);
  EXPECT_FALSE(Utf8FromUtf16(Name).empty());
}

// Without a model the driver carries no names, so firmware describes the card by its path alone.
TEST_F(NetworkCardTest, ACardWithoutAModelHasNoComponentName) {
  Config.Model.clear();
  StartCard();
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries = nullptr;
  UINTN Count = 0;
  ASSERT_EQ(Bs->OpenProtocolInformation(Card->Pci()->Handle(), &EFI_PCI_IO_PROTOCOL::Guid, &Entries, &Count),
            EFI_SUCCESS);
  // Guards the read of Entries[0], which would not exist if nobody had opened the function. The
  // handle is copied out before the array is freed.
  ASSERT_GE(Count, 1u);
  EFI_HANDLE Driver = Entries[0].AgentHandle;
  (void)Bs->FreePool(Entries);
  VOID *Interface = nullptr;
  // EFI_UNSUPPORTED means that the handle is real but does not carry this protocol, which is a
  // different answer from the one for a null handle.
  EXPECT_EQ(Bs->HandleProtocol(Driver, &EFI_COMPONENT_NAME2_PROTOCOL::Guid, &Interface), EFI_UNSUPPORTED);
}

TEST_F(NetworkCardTest, AnotherAddressAndSlotShowInThePathAndTheMode) {
  Config.Device = 0x19;
  Config.MacAddress = {0x00, 0x1B, 0x21, 0xAB, 0xCD, 0xEF};
  Config.MediaPresent = false;
  StartCard();
  EXPECT_EQ(PathText(Card->DevicePath().data()), "PciRoot(0x0)/Pci(0x19,0x0)/MAC(001B21ABCDEF,0x1)");
  const EFI_SIMPLE_NETWORK_MODE &Mode = *Snp->Mode;
  // The mode data is complete before Start is called: the card is still stopped, yet addresses and
  // sizes can already be read.
  EXPECT_EQ(Mode.State, EfiSimpleNetworkStopped);
  EXPECT_EQ(Mode.HwAddressSize, 6u);
  // The header is 6 bytes of destination, 6 of source and 2 of protocol type. With the 1500 bytes
  // of payload below, the largest frame is 1514 bytes, the limit that the transmit tests rely on.
  EXPECT_EQ(Mode.MediaHeaderSize, 14u);
  EXPECT_EQ(Mode.MaxPacketSize, 1500u);
  EXPECT_EQ(Mode.IfType, 1);
  EXPECT_EQ(std::memcmp(Mode.CurrentAddress.Addr, Config.MacAddress.data(), 6), 0);
  EXPECT_EQ(std::memcmp(Mode.PermanentAddress.Addr, Config.MacAddress.data(), 6), 0);
  const UINT8 Broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(Mode.BroadcastAddress.Addr, Broadcast, 6), 0);
  EXPECT_EQ(Mode.BroadcastAddress.Addr[6], 0) << "only the hardware address's bytes are set";
  // The two flags are read together: the first says that the card can report its link, and only
  // then does the second, false here, mean that the link is down.
  EXPECT_TRUE(Mode.MediaPresentSupported);
  EXPECT_FALSE(Mode.MediaPresent);
}

enum class Call { Start, Stop, Initialize, Shutdown, Reset, Receive, GetStatus };

// One step of the state machine walk. After is checked for failing calls too, so a refused call
// must leave the state as it was.
struct STEP {
  Call What;
  EFI_STATUS Expected;
  EFI_SIMPLE_NETWORK_STATE After;
};

// The steps run in sequence on one card, so each row starts from the state left by the row before,
// and inserting or moving a row changes what the later ones test. Before Start the refusals are
// EFI_NOT_STARTED; between Start and Initialize they become EFI_DEVICE_ERROR. Shutdown goes back
// only to started, so a Stop must follow to reach stopped.
TEST_F(NetworkCardTest, TheStateMachineRefusesCallsOutOfOrder) {
  StartCard();
  const STEP Steps[] = {
      {Call::Stop, EFI_NOT_STARTED, EfiSimpleNetworkStopped},
      {Call::Initialize, EFI_NOT_STARTED, EfiSimpleNetworkStopped},
      {Call::Shutdown, EFI_NOT_STARTED, EfiSimpleNetworkStopped},
      {Call::Receive, EFI_NOT_STARTED, EfiSimpleNetworkStopped},
      {Call::Start, EFI_SUCCESS, EfiSimpleNetworkStarted},
      {Call::Start, EFI_ALREADY_STARTED, EfiSimpleNetworkStarted},
      {Call::Receive, EFI_DEVICE_ERROR, EfiSimpleNetworkStarted},
      {Call::Reset, EFI_DEVICE_ERROR, EfiSimpleNetworkStarted},
      {Call::Initialize, EFI_SUCCESS, EfiSimpleNetworkInitialized},
      {Call::Initialize, EFI_DEVICE_ERROR, EfiSimpleNetworkInitialized},
      {Call::Start, EFI_ALREADY_STARTED, EfiSimpleNetworkInitialized},
      {Call::Stop, EFI_DEVICE_ERROR, EfiSimpleNetworkInitialized},
      {Call::Receive, EFI_NOT_READY, EfiSimpleNetworkInitialized},
      {Call::GetStatus, EFI_SUCCESS, EfiSimpleNetworkInitialized},
      {Call::Reset, EFI_SUCCESS, EfiSimpleNetworkInitialized},
      {Call::Shutdown, EFI_SUCCESS, EfiSimpleNetworkStarted},
      {Call::Stop, EFI_SUCCESS, EfiSimpleNetworkStopped},
  };
  int Index = 0;
  for (const STEP &S : Steps) {
    // Buffer and size are set up afresh for each step because Receive treats Size as both input
    // and output. 1514 bytes hold a full frame, so EFI_NOT_READY cannot come from a short buffer;
    // it means that no frame is waiting.
    UINT8 Frame[1514];
    UINTN Size = sizeof(Frame);
    UINT32 Interrupts = 0;
    EFI_STATUS Status = EFI_SUCCESS;
    switch (S.What) {
    case Call::Start:
      Status = Snp->Start(Snp);
      break;
    case Call::Stop:
      Status = Snp->Stop(Snp);
      break;
    case Call::Initialize:
      Status = Snp->Initialize(Snp, 0, 0);
      break;
    case Call::Shutdown:
      Status = Snp->Shutdown(Snp);
      break;
    case Call::Reset:
      Status = Snp->Reset(Snp, FALSE);
      break;
    case Call::Receive:
      Status = Snp->Receive(Snp, nullptr, &Size, Frame, nullptr, nullptr, nullptr);
      break;
    case Call::GetStatus:
      Status = Snp->GetStatus(Snp, &Interrupts, nullptr);
      break;
    }
    EXPECT_EQ(Status, S.Expected) << "step " << Index;
    EXPECT_EQ(Snp->Mode->State, S.After) << "step " << Index;
    ++Index;
  }
}

TEST_F(NetworkCardTest, TransmitBuildsTheHeaderRecordsTheFrameAndHandsTheBufferBack) {
  StartCard();
  Initialize();
  UINT8 Frame[60] = {};
  // Only the payload is filled. The first 14 bytes stay zero, so whatever is found there
  // afterwards was written by the card.
  std::memset(Frame + 14, 0xA5, sizeof(Frame) - 14);
  EFI_MAC_ADDRESS Dest{};
  std::memset(Dest.Addr, 0xFF, 6);
  UINT16 Protocol = 0x0806;
  // A header size of 14 asks the card to build the header in place. The null source address stands
  // for the current station address, and the protocol 0x0806 is passed as a number and goes out as
  // the bytes 08 06.
  ASSERT_EQ(Snp->Transmit(Snp, 14, sizeof(Frame), Frame, nullptr, &Dest, &Protocol), EFI_SUCCESS);

  const std::vector<uint8_t> Expected = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x52,
                                         0x54, 0x00, 0x12, 0x34, 0x56, 0x08, 0x06};
  ASSERT_EQ(Card->Snp()->Transmitted().size(), 1u);
  const std::vector<uint8_t> &Sent = Card->Snp()->Transmitted()[0];
  ASSERT_EQ(Sent.size(), sizeof(Frame));
  EXPECT_EQ(std::vector<uint8_t>(Sent.begin(), Sent.begin() + 14), Expected);
  EXPECT_EQ(Sent[59], 0xA5);

  UINT32 Interrupts = 0;
  VOID *Done = nullptr;
  ASSERT_EQ(Snp->GetStatus(Snp, &Interrupts, &Done), EFI_SUCCESS);
  EXPECT_EQ(Interrupts, EFI_SIMPLE_NETWORK_TRANSMIT_INTERRUPT);
  // The caller gets back the very pointer it passed in. Until GetStatus returns it, the buffer
  // counts as in use by the card.
  EXPECT_EQ(Done, Frame);
  // A second call finds nothing left: each finished buffer is handed back once, and the interrupt
  // bit goes with it.
  ASSERT_EQ(Snp->GetStatus(Snp, &Interrupts, &Done), EFI_SUCCESS);
  EXPECT_EQ(Interrupts, 0u) << "reading the interrupt status clears it";
  EXPECT_EQ(Done, nullptr);
}

TEST_F(NetworkCardTest, TransmitRejectsMalformedRequests) {
  StartCard();
  Initialize();
  // Larger than the longest size tried, 1515, so every row describes memory that exists, even the
  // one refused for its length.
  UINT8 Frame[1600] = {};
  EFI_MAC_ADDRESS Dest{};
  UINT16 Protocol = 0x0800;
  struct CASE {
    const char *Name;
    UINTN HeaderSize;
    UINTN BufferSize;
    bool WithDest;
    bool WithProtocol;
    EFI_STATUS Expected;
  };
  // A header size of 0 means that the frame already carries its header, so the last row succeeds
  // without destination or protocol. A size of 14 needs both. The bounds are tight: 13 is one
  // below the header size and 1515 one above 14 + 1500.
  const CASE Cases[] = {
      {"shorter than a media header", 0, 13, true, true, EFI_BUFFER_TOO_SMALL},
      {"longer than the maximum frame", 0, 1515, true, true, EFI_INVALID_PARAMETER},
      {"header size not the media header's", 12, 60, true, true, EFI_INVALID_PARAMETER},
      {"header to build without a destination", 14, 60, false, true, EFI_INVALID_PARAMETER},
      {"header to build without a protocol", 14, 60, true, false, EFI_INVALID_PARAMETER},
      {"the largest frame", 0, 1514, false, false, EFI_SUCCESS},
  };
  for (const CASE &K : Cases) {
    EXPECT_EQ(Snp->Transmit(Snp, K.HeaderSize, K.BufferSize, Frame, nullptr, K.WithDest ? &Dest : nullptr,
                            K.WithProtocol ? &Protocol : nullptr),
              K.Expected)
        << K.Name;
  }
  // Only the last row was accepted. A refused request must not leave a frame in the record.
  EXPECT_EQ(Card->Snp()->Transmitted().size(), 1u);
}

TEST_F(NetworkCardTest, FiltersStationAddressAndMulticastMapping) {
  StartCard();
  Initialize();
  EFI_MAC_ADDRESS Groups[2] = {};
  // The lowest bit of the first byte marks a group address. 0x01 and 0x33 both have it set; the
  // zeroed Unicast further down does not and is refused as a filter entry.
  Groups[0].Addr[0] = 0x01;
  Groups[1].Addr[0] = 0x33;
  const UINT32 UnicastBroadcast = EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST;
  ASSERT_EQ(Snp->ReceiveFilters(Snp, UnicastBroadcast | EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST, 0, FALSE, 2, Groups),
            EFI_SUCCESS);
  EXPECT_EQ(Snp->Mode->MCastFilterCount, 2u);
  // The second argument takes bits away and TRUE empties the multicast list, so three bits minus
  // multicast leaves unicast and broadcast, with a count of 0.
  ASSERT_EQ(Snp->ReceiveFilters(Snp, 0, EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST, TRUE, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Snp->Mode->ReceiveFilterSetting, UnicastBroadcast);
  EXPECT_EQ(Snp->Mode->MCastFilterCount, 0u);
  EFI_MAC_ADDRESS Unicast{};
  EXPECT_EQ(Snp->ReceiveFilters(Snp, EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST, 0, FALSE, 1, &Unicast),
            EFI_INVALID_PARAMETER);
  // 0x20 lies outside the receive filter bits that the protocol defines, so the request is refused
  // although it would otherwise be valid.
  EXPECT_EQ(Snp->ReceiveFilters(Snp, 0x20, 0, TRUE, 0, nullptr), EFI_INVALID_PARAMETER);

  EFI_MAC_ADDRESS New{{0x02, 0x00, 0x00, 0x00, 0x00, 0x01}};
  ASSERT_EQ(Snp->StationAddress(Snp, FALSE, &New), EFI_SUCCESS);
  EXPECT_EQ(Snp->Mode->CurrentAddress.Addr[5], 0x01);
  // TRUE restores the permanent address and needs no new one, so the last byte goes from 0x01 back
  // to 0x56.
  ASSERT_EQ(Snp->StationAddress(Snp, TRUE, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Snp->Mode->CurrentAddress.Addr[5], 0x56);

  EFI_IP_ADDRESS Ip{};
  Ip.v4 = {{239, 255, 0x81, 0x02}};
  EFI_MAC_ADDRESS Mac{};
  ASSERT_EQ(Snp->MCastIpToMac(Snp, FALSE, &Ip, &Mac), EFI_SUCCESS);
  const UINT8 Expected[6] = {0x01, 0x00, 0x5E, 0x7F, 0x81, 0x02};
  EXPECT_EQ(std::memcmp(Mac.Addr, Expected, 6), 0);
  Ip.v4 = {{10, 0, 0, 1}};
  EXPECT_EQ(Snp->MCastIpToMac(Snp, FALSE, &Ip, &Mac), EFI_INVALID_PARAMETER);
  UINTN Size = 0;
  EXPECT_EQ(Snp->Statistics(Snp, FALSE, &Size, nullptr), EFI_UNSUPPORTED);
}

// Starts the card in SetUp, so its tests run with the default Config; changing the inherited
// Config in a test body would come too late. Binding creates and destroys the children, and the
// inherited TearDown cleans up.
class ManagedNetworkTest : public NetworkCardTest {
protected:
  void SetUp() override {
    NetworkCardTest::SetUp();
    StartCard();
    VOID *Interface = nullptr;
    ASSERT_EQ(Bs->HandleProtocol(Card->Handle(), &EFI_MANAGED_NETWORK_SERVICE_BINDING_PROTOCOL::Guid, &Interface),
              EFI_SUCCESS);
    Binding = static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(Interface);
  }
  // Child is cleared first because a null handle asks CreateChild to make a new one. The checks
  // are EXPECT, not ASSERT, since the function returns a value.
  EFI_MANAGED_NETWORK_PROTOCOL *NewChild(EFI_HANDLE &Child) {
    Child = nullptr;
    EXPECT_EQ(Binding->CreateChild(Binding, &Child), EFI_SUCCESS);
    VOID *Interface = nullptr;
    EXPECT_EQ(Bs->HandleProtocol(Child, &EFI_MANAGED_NETWORK_PROTOCOL::Guid, &Interface), EFI_SUCCESS);
    return static_cast<EFI_MANAGED_NETWORK_PROTOCOL *>(Interface);
  }
  EFI_SERVICE_BINDING_PROTOCOL *Binding = nullptr;
};

TEST_F(ManagedNetworkTest, ChildrenComeAndGoWithTheirHandles) {
  EFI_HANDLE First = nullptr, Second = nullptr;
  EFI_MANAGED_NETWORK_PROTOCOL *A = NewChild(First);
  EFI_MANAGED_NETWORK_PROTOCOL *B = NewChild(Second);
  EXPECT_NE(First, Second);
  EXPECT_NE(A, B);
  EXPECT_EQ(Card->Mnp()->ChildCount(), 2u);

  EXPECT_EQ(Binding->DestroyChild(Binding, Card->Handle()), EFI_UNSUPPORTED) << "the card itself is no child";
  EXPECT_EQ(Binding->DestroyChild(Binding, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Binding->DestroyChild(Binding, First), EFI_SUCCESS);
  VOID *Interface = nullptr;
  // The child's protocol was the only one on that handle, so any failure is accepted here instead
  // of one exact status.
  EXPECT_NE(Bs->HandleProtocol(First, &EFI_MANAGED_NETWORK_PROTOCOL::Guid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Binding->DestroyChild(Binding, First), EFI_UNSUPPORTED) << "destroyed once";
  EXPECT_EQ(Card->Mnp()->ChildCount(), 1u);

  // A child on a handle the caller brings shares it with the caller's protocols.
  EFI_HANDLE Own = Install(nullptr, test::kTestProtocolA, &Interface);
  EFI_HANDLE Given = Own;
  ASSERT_EQ(Binding->CreateChild(Binding, &Given), EFI_SUCCESS);
  EXPECT_EQ(Given, Own);
  // Destroying the child removes only what CreateChild added. The handle lives on because the
  // test's own protocol is still installed on it, as the next line shows.
  EXPECT_EQ(Binding->DestroyChild(Binding, Own), EFI_SUCCESS);
  EXPECT_EQ(Bs->HandleProtocol(Own, &test::kTestProtocolA, &Interface), EFI_SUCCESS);
}

TEST_F(ManagedNetworkTest, AnUnconfiguredChildReportsTheCardAndRefusesTraffic) {
  EFI_HANDLE Child = nullptr;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = NewChild(Child);
  EFI_MANAGED_NETWORK_CONFIG_DATA Config{};
  EFI_SIMPLE_NETWORK_MODE Mode{};
  // Both structures are filled in even though the status is an error. They start zeroed, so the
  // broadcast flag that reads true below is a default supplied by the child.
  EXPECT_EQ(Mnp->GetModeData(Mnp, &Config, &Mode), EFI_NOT_STARTED);
  EXPECT_EQ(Mode.MaxPacketSize, 1500u);
  EXPECT_EQ(std::memcmp(Mode.CurrentAddress.Addr, "\x52\x54\x00\x12\x34\x56", 6), 0);
  EXPECT_TRUE(Config.EnableBroadcastReceive);

  EFI_EVENT Event = nullptr;
  ASSERT_EQ(Bs->CreateEvent(0, 0, nullptr, nullptr, &Event), EFI_SUCCESS);
  // The token carries a real event, so the refusals below come from the missing configuration and
  // not from a malformed token.
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token{Event, EFI_SUCCESS, {}};
  EXPECT_EQ(Mnp->Transmit(Mnp, &Token), EFI_NOT_STARTED);
  EXPECT_EQ(Mnp->Receive(Mnp, &Token), EFI_NOT_STARTED);
  EXPECT_EQ(Mnp->Poll(Mnp), EFI_NOT_STARTED);
  EXPECT_EQ(Snp->Mode->State, EfiSimpleNetworkStopped) << "nothing touched the card yet";
}

TEST_F(ManagedNetworkTest, AConfiguredChildSendsThroughTheCardAndNeverReceives) {
  EFI_HANDLE Child = nullptr;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = NewChild(Child);
  EFI_MANAGED_NETWORK_CONFIG_DATA Config{};
  Config.ProtocolTypeFilter = 0x0800;
  Config.EnableUnicastReceive = TRUE;
  // Configuring the child starts and initializes the card underneath: the test never calls
  // Snp->Start, yet the state moves from stopped to initialized.
  ASSERT_EQ(Mnp->Configure(Mnp, &Config), EFI_SUCCESS);
  EXPECT_EQ(Snp->Mode->State, EfiSimpleNetworkInitialized);
  EFI_MANAGED_NETWORK_CONFIG_DATA Read{};
  ASSERT_EQ(Mnp->GetModeData(Mnp, &Read, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Read.ProtocolTypeFilter, 0x0800);
  // This flag was true before Configure, so the answer now comes from the caller's settings and
  // not from the defaults.
  EXPECT_FALSE(Read.EnableBroadcastReceive);

  EFI_EVENT Event = nullptr;
  ASSERT_EQ(Bs->CreateEvent(0, 0, nullptr, nullptr, &Event), EFI_SUCCESS);
  UINT8 Payload[20] = {0x45};
  EFI_MAC_ADDRESS Dest{{0x52, 0x55, 0x0A, 0x00, 0x02, 0x02}};
  EFI_MANAGED_NETWORK_TRANSMIT_DATA Tx{};
  Tx.DestinationAddress = &Dest;
  Tx.ProtocolType = 0x0800;
  Tx.DataLength = sizeof(Payload);
  Tx.FragmentCount = 1;
  Tx.FragmentTable[0] = {sizeof(Payload), Payload};
  // The status starts as EFI_NOT_READY so that the success read afterwards must have been written
  // by Transmit.
  EFI_MANAGED_NETWORK_COMPLETION_TOKEN Token{Event, EFI_NOT_READY, {}};
  Token.Packet.TxData = &Tx;
  ASSERT_EQ(Mnp->Transmit(Mnp, &Token), EFI_SUCCESS);
  EXPECT_EQ(Token.Status, EFI_SUCCESS);
  EXPECT_EQ(Bs->CheckEvent(Event), EFI_SUCCESS) << "the token's event is signalled on completion";
  ASSERT_EQ(Card->Snp()->Transmitted().size(), 1u);
  const std::vector<uint8_t> &Frame = Card->Snp()->Transmitted()[0];
  // The single fragment holds payload only, so the 14-byte header is added on the way: 14 + 20 =
  // 34 bytes. Byte 5 ends the destination, byte 11 ends the card's own address, byte 12 opens the
  // type and byte 14 is the first payload byte.
  ASSERT_EQ(Frame.size(), 14 + sizeof(Payload));
  EXPECT_EQ(Frame[5], 0x02);
  EXPECT_EQ(Frame[11], 0x56);
  EXPECT_EQ(Frame[12], 0x08);
  EXPECT_EQ(Frame[14], 0x45);

  // One more than the 20 bytes that the only fragment supplies.
  Tx.DataLength = sizeof(Payload) + 1;
  EXPECT_EQ(Mnp->Transmit(Mnp, &Token), EFI_INVALID_PARAMETER) << "fragments must add up to the data length";
  EXPECT_EQ(Mnp->Receive(Mnp, &Token), EFI_NOT_READY);
  EXPECT_EQ(Mnp->Receive(Mnp, nullptr), EFI_INVALID_PARAMETER);

  // A null configuration resets the child, so the same Receive call changes from EFI_NOT_READY to
  // EFI_NOT_STARTED.
  ASSERT_EQ(Mnp->Configure(Mnp, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Mnp->Receive(Mnp, &Token), EFI_NOT_STARTED) << "a reset child is unconfigured again";
}

TEST_F(ManagedNetworkTest, GroupsNeedMulticastReceptionAndMulticastAddresses) {
  EFI_HANDLE Child = nullptr;
  EFI_MANAGED_NETWORK_PROTOCOL *Mnp = NewChild(Child);
  EFI_MAC_ADDRESS Group{{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}};
  // The same valid group is tried in three states: unconfigured, configured without multicast
  // reception, and configured with it. Only the last accepts it, so each refusal is due to the
  // state and not to the address.
  EXPECT_EQ(Mnp->Groups(Mnp, TRUE, &Group), EFI_NOT_STARTED);
  EFI_MANAGED_NETWORK_CONFIG_DATA Config{};
  ASSERT_EQ(Mnp->Configure(Mnp, &Config), EFI_SUCCESS);
  EXPECT_EQ(Mnp->Groups(Mnp, TRUE, &Group), EFI_UNSUPPORTED);
  Config.EnableMulticastReceive = TRUE;
  ASSERT_EQ(Mnp->Configure(Mnp, &Config), EFI_SUCCESS);
  EXPECT_EQ(Mnp->Groups(Mnp, TRUE, &Group), EFI_SUCCESS);
  EXPECT_EQ(Mnp->Groups(Mnp, TRUE, &Group), EFI_ALREADY_STARTED);
  // The lowest bit of 0x02 is clear, so this is a station address and cannot be joined as a group.
  EFI_MAC_ADDRESS Unicast{{0x02}};
  EXPECT_EQ(Mnp->Groups(Mnp, TRUE, &Unicast), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Mnp->Groups(Mnp, FALSE, &Group), EFI_SUCCESS);
  EXPECT_EQ(Mnp->Groups(Mnp, FALSE, &Group), EFI_NOT_FOUND);
}

} // namespace
} // namespace qv::host
