#include <gtest/gtest.h>

#include "tests/fixture.h"

namespace kestrin::library {
namespace {

using namespace testing;

DeviceSighting seen(std::string family, std::string model, std::optional<std::string> serial,
                    std::string name = "Sampler") {
  return DeviceSighting{std::move(family), std::move(model), std::move(name), std::move(serial)};
}

TEST(Devices, ASightingWithoutASerialGivesAPlaceholder) {
  LibraryFixture f;
  for (auto serial : {std::optional<std::string>{}, std::optional<std::string>{"   "}}) {
    DeviceInstance d = must(f.lib->device_sighted(seen(" ep ", "ep-133", serial, " K.O. ")));
    EXPECT_EQ(d.id, "unassigned");
    EXPECT_EQ(d.identity, DeviceIdentity::kUnresolved);
    EXPECT_EQ(d.family_id, "ep");
    EXPECT_EQ(d.name, "K.O.");
    EXPECT_EQ(d.created_at, f.clock.now());
    EXPECT_EQ(d.last_seen_at, f.clock.now());
  }
  EXPECT_TRUE(f.lib->devices_list().empty());
  EXPECT_TRUE(names_in(f.root() / "devices").empty());
}

TEST(Devices, SightingsMatchByFamilySerialAndModel) {
  LibraryFixture f;
  DeviceInstance first = must(f.lib->device_sighted(seen("ep", "ep-133", " SN1 ", "Mine")));
  EXPECT_EQ(first.serial, "SN1");
  EXPECT_EQ(first.identity, DeviceIdentity::kVerified);
  f.clock.advance(50);
  DeviceInstance again = must(f.lib->device_sighted(seen("ep", "ep-133", "SN1", "Renamed?")));
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.name, "Mine");
  EXPECT_EQ(again.last_seen_at, first.last_seen_at + 50);
  EXPECT_NE(must(f.lib->device_sighted(seen("ep", "ep-133", "sn1"))).id, first.id);  // case counts

  // A family-only instance is upgraded by a later sighting that names the model.
  DeviceInstance family = must(f.lib->device_sighted(seen("ep", "ep", "SN2")));
  EXPECT_EQ(family.model_id, "ep");
  DeviceInstance upgraded = must(f.lib->device_sighted(seen("ep", "ep-1320", "SN2")));
  EXPECT_EQ(upgraded.id, family.id);
  EXPECT_EQ(upgraded.model_id, "ep-1320");
  // A family-only sighting finds the one instance with that serial and leaves its model.
  DeviceInstance found = must(f.lib->device_sighted(seen("ep", "ep", "SN2")));
  EXPECT_EQ(found.id, family.id);
  EXPECT_EQ(found.model_id, "ep-1320");

  // Two instances share a serial: a family-only sighting matches neither.
  must(f.lib->device_sighted(seen("ep", "ep-40", "SN3")));
  must(f.lib->device_sighted(seen("ep", "ep-133", "SN3")));
  const std::size_t before = f.lib->devices_list().size();
  DeviceInstance third = must(f.lib->device_sighted(seen("ep", "ep", "SN3")));
  EXPECT_EQ(f.lib->devices_list().size(), before + 1);
  EXPECT_EQ(third.model_id, "ep");
}

TEST(Devices, AModelNamedAfterTheFamilyInAnotherCaseIsUpgradedOnce) {
  LibraryFixture f;
  // The interface says "EP" for a device of the family "ep" whose model it does not know yet.
  DeviceInstance first = must(f.lib->device_sighted(seen("ep", "EP", "SN9")));
  DeviceInstance known = must(f.lib->device_sighted(seen("ep", "EP-133", "SN9")));
  EXPECT_EQ(known.id, first.id);
  EXPECT_EQ(known.model_id, "EP-133");
  // Unknown again later: the same instance, its model kept.
  DeviceInstance again = must(f.lib->device_sighted(seen("ep", "EP", "SN9")));
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.model_id, "EP-133");
  EXPECT_EQ(f.lib->devices_list().size(), 1u);
  // Any other spelling is a model of its own: ids compare exactly.
  DeviceInstance other = must(f.lib->device_sighted(seen("ep", "Ep", "SN9")));
  EXPECT_NE(other.id, first.id);
  EXPECT_EQ(other.model_id, "Ep");
  EXPECT_NE(must(f.lib->device_sighted(seen("EP", "EP-133", "SN9"))).id, first.id);
}

TEST(Devices, BindRenameAndList) {
  LibraryFixture f;
  DeviceInstance a = must(f.lib->device_bind("ep", "ep-133", "Studio"));
  DeviceInstance b = must(f.lib->device_bind("ep", "ep-133", "Studio"));
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.identity, DeviceIdentity::kUserBound);
  EXPECT_FALSE(a.serial);
  EXPECT_EQ(f.lib->device_rename(a.id, "   ").error().message(),
            "invalid request: name is empty or has a control character");
  EXPECT_EQ(f.lib->device_rename(a.id, "a\tb").error().kind(), ErrorKind::kInvalid);
  EXPECT_EQ(must(f.lib->device_rename(a.id, "  Live  ")).name, "Live");
  EXPECT_EQ(f.lib->device_rename("unassigned", "x").error().message(),
            "not found: device unassigned");
  EXPECT_EQ(f.lib->device_bind("", "m", "n").error().message(),
            "invalid request: familyId is empty or has a control character");
  auto list = f.lib->devices_list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_LT(list[0].id, list[1].id);  // same millisecond: by id
  f.reopen();
  EXPECT_EQ(f.lib->devices_list().size(), 2u);
}

}  // namespace
}  // namespace kestrin::library
