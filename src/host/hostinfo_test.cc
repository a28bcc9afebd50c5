#include "host/hostinfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/os.h"
#include "support/fakeos.h"

namespace tavu {
namespace {

using test::FakeOs;

class HostInfoTest : public ::testing::Test {
 protected:
  FakeOs fake;
};

RawAdapter adapter(const char* name, std::vector<uint8_t> mac) {
  RawAdapter a;
  std::strcpy(a.adaptername, name);
  std::strcpy(a.description, name);
  a.addresslength = static_cast<uint32_t>(mac.size());
  std::copy(mac.begin(), mac.end(), a.address);
  a.type = 6;
  std::strcpy(a.ipaddress, "192.168.1.20");
  std::strcpy(a.ipmask, "255.255.255.0");
  std::strcpy(a.gateway, "192.168.1.1");
  std::strcpy(a.dhcpserver, "192.168.1.2");
  std::strcpy(a.winsprimary, "192.168.1.3");
  std::strcpy(a.winssecondary, "192.168.1.4");
  return a;
}

const char* text(const strslot& s) { return s ? s.get() : nullptr; }

TEST_F(HostInfoTest, NetParamsCopiesFieldsAndAtMostThreeDnsServers) {
  struct Case {
    int dnscount;
    const char* dns1;
    const char* dns2;
    const char* dns3;
  };
  const Case cases[] = {
      {0, "", nullptr, nullptr},
      {1, "10.0.0.1", nullptr, nullptr},
      {2, "10.0.0.1", "10.0.0.2", nullptr},
      {3, "10.0.0.1", "10.0.0.2", "10.0.0.3"},
      {4, "10.0.0.1", "10.0.0.2", "10.0.0.3"},  // a fourth is never copied
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dnscount);
    fake.hostparams = RawNetParams{};
    std::strcpy(fake.hostparams.hostname, "Work-PC");
    std::strcpy(fake.hostparams.domainname, "example.lan");
    fake.hostparams.dnscount = c.dnscount;
    std::strcpy(fake.hostparams.dns[0], "10.0.0.1");
    std::strcpy(fake.hostparams.dns[1], "10.0.0.2");
    std::strcpy(fake.hostparams.dns[2], "10.0.0.3");
    fake.hostparams.nodetype = 8;
    fake.hostparams.enablerouting = 1;
    fake.hostparams.enabledns = 1;

    HostNetInfo info;
    ASSERT_EQ(getnetparams(&info), 0);
    EXPECT_STREQ(text(info.hostname), "Work-PC");
    EXPECT_STREQ(text(info.domainname), "example.lan");
    EXPECT_STREQ(text(info.dnsserver1), c.dns1);
    EXPECT_STREQ(text(info.dnsserver2), c.dns2);
    EXPECT_STREQ(text(info.dnsserver3), c.dns3);
    EXPECT_EQ(info.nodetype, 8u);
    EXPECT_EQ(info.enablerouting, 1u);
    EXPECT_EQ(info.enableproxy, 0u);
    EXPECT_EQ(info.enabledns, 1u);
  }
}

TEST_F(HostInfoTest, UnterminatedPlatformFieldsAreReadNoFurther) {
  std::memset(fake.hostparams.hostname, 'h', sizeof fake.hostparams.hostname);
  HostNetInfo info;
  ASSERT_EQ(getnetparams(&info), 0);
  EXPECT_EQ(std::strlen(text(info.hostname)), sizeof fake.hostparams.hostname - 1);
}

TEST_F(HostInfoTest, AdapterDetailsOfTheChosenAdapter) {
  RawAdapter first = adapter("eth0", {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f});
  first.dhcpenabled = 1;
  first.havewins = 1;
  first.type = 0x10006;  // only the low 16 bits are kept
  first.leaseobtained = 1700000000;
  first.leaseexpires = 1700086400;
  fake.hostadapters = {first, adapter("eth1", {1, 2, 3, 4, 5, 6})};

  HostAdapterInfo info;
  ASSERT_EQ(getadapterinfo(&info, 0, 1), 0);
  EXPECT_EQ(info.adaptercount, 2);
  EXPECT_EQ(info.adapterpos, 0);
  EXPECT_STREQ(text(info.adaptername), "eth0");
  EXPECT_STREQ(text(info.description), "eth0");
  EXPECT_STREQ(text(info.macaddress), "0A1B2C3D4E5F");
  EXPECT_STREQ(text(info.macdashed), "0A-1B-2C-3D-4E-5F");
  EXPECT_EQ(info.adaptertype, 6);
  EXPECT_STREQ(text(info.ipaddress), "192.168.1.20");
  EXPECT_STREQ(text(info.ipmask), "255.255.255.0");
  EXPECT_STREQ(text(info.gateway), "192.168.1.1");
  EXPECT_EQ(info.dhcpenabled, 1u);
  EXPECT_STREQ(text(info.dhcpserver), "192.168.1.2");
  EXPECT_EQ(info.havewins, 1u);
  EXPECT_STREQ(text(info.winsprimary), "192.168.1.3");
  EXPECT_STREQ(text(info.winssecondary), "192.168.1.4");
  EXPECT_EQ(info.leaseobtained, 1700000000);
  EXPECT_EQ(info.leaseexpires, 1700086400);

  HostAdapterInfo second;
  ASSERT_EQ(getadapterinfo(&second, 1, 1), 0);
  EXPECT_EQ(second.adapterpos, 1);
  EXPECT_STREQ(text(second.adaptername), "eth1");
  EXPECT_STREQ(text(second.macaddress), "010203040506");
}

TEST_F(HostInfoTest, HardwareAddressTexts) {
  struct Case {
    std::vector<uint8_t> mac;
    const char* plain;
    const char* dashed;
  };
  const Case cases[] = {
      {{0xab, 0xcd, 0xef, 0x01, 0x23, 0xff}, "ABCDEF0123FF", "AB-CD-EF-01-23-FF"},
      {{}, "", ""},
      {{0xde, 0xad}, "DEAD", "DE-AD"},
      // Longer addresses are cut to their first 6 bytes.
      {{1, 2, 3, 4, 5, 6, 7, 8}, "010203040506", "01-02-03-04-05-06"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    fake.hostadapters = {adapter("eth0", c.mac)};
    HostAdapterInfo info;
    ASSERT_EQ(getadapterinfo(&info, 0, 1), 0);
    EXPECT_STREQ(text(info.macaddress), c.plain);
    EXPECT_STREQ(text(info.macdashed), c.dashed);
  }
}

TEST_F(HostInfoTest, NoDhcpAndNoWinsLeaveTheirSlotsEmpty) {
  fake.hostadapters = {adapter("eth0", {1, 2, 3, 4, 5, 6})};  // dhcpenabled and havewins 0
  HostAdapterInfo info;
  ASSERT_EQ(getadapterinfo(&info, 0, 1), 0);
  EXPECT_EQ(info.dhcpenabled, 0u);
  EXPECT_FALSE(info.dhcpserver);
  EXPECT_EQ(info.havewins, 0u);
  EXPECT_FALSE(info.winsprimary);
  EXPECT_FALSE(info.winssecondary);
}

// Only adaptercount is filled when no adapter is chosen.
void expectcountonly(const HostAdapterInfo& info, int count) {
  EXPECT_EQ(info.adaptercount, count);
  EXPECT_EQ(info.adapterpos, 0);
  EXPECT_FALSE(info.adaptername);
  EXPECT_FALSE(info.description);
  EXPECT_FALSE(info.macaddress);
  EXPECT_FALSE(info.macdashed);
  EXPECT_FALSE(info.ipaddress);
  EXPECT_FALSE(info.gateway);
  EXPECT_EQ(info.adaptertype, 0);
  EXPECT_EQ(info.leaseobtained, 0);
}

TEST_F(HostInfoTest, NoAdapterChosenGivesTheCountOnly) {
  fake.hostadapters = {adapter("eth0", {1, 2, 3, 4, 5, 6})};
  struct Case {
    int16_t index;
    int16_t details;
  };
  const Case cases[] = {{1, 1}, {0, 0}, {-1, 1}, {5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.index << " details " << c.details);
    HostAdapterInfo info;
    ASSERT_EQ(getadapterinfo(&info, c.index, c.details), 0);
    expectcountonly(info, 1);
  }
}

TEST_F(HostInfoTest, MoreAdaptersThanDescribedAreCountedButNotChosen) {
  fake.hostadapters = {adapter("eth0", {1, 2, 3, 4, 5, 6})};
  fake.reportedcount = kMaxAdapters + 8;
  HostAdapterInfo info;
  ASSERT_EQ(getadapterinfo(&info, kMaxAdapters + 1, 1), 0);
  expectcountonly(info, kMaxAdapters + 8);
}

TEST_F(HostInfoTest, FailuresPassThroughWithTheRecordCleared) {
  for (int rc = 2; rc <= 7; ++rc) {
    SCOPED_TRACE(rc);
    fake.hostcode = rc;

    HostNetInfo net;
    newstr(net.hostname, "stale");
    net.nodetype = 4;
    EXPECT_EQ(getnetparams(&net), rc);
    EXPECT_FALSE(net.hostname);
    EXPECT_FALSE(net.dnsserver1);
    EXPECT_EQ(net.nodetype, 0u);

    HostAdapterInfo adapter;
    newstr(adapter.adaptername, "stale");
    newbuf(adapter.macaddress, 12, 0);
    adapter.adaptercount = 3;
    EXPECT_EQ(getadapterinfo(&adapter, 0, 1), rc);
    EXPECT_FALSE(adapter.adaptername);
    EXPECT_FALSE(adapter.macaddress);
    EXPECT_EQ(adapter.adaptercount, 0);
  }
}

TEST_F(HostInfoTest, NoRecordIsABadArgument) {
  EXPECT_EQ(getnetparams(nullptr), 1);
  EXPECT_EQ(getadapterinfo(nullptr, 0, 1), 1);
}

}  // namespace
}  // namespace tavu
