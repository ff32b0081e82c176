// Input keys, display names, profiles and the input list.

#include <gtest/gtest.h>

#include "lib/capture/devices.h"
#include "platform/audio/testing/fake_audio_input.h"

namespace kestrin::capture {
namespace {

using audio::testing::FakeAudioInput;

// Each case gives a list of inputs and the key and display name expected for each, in the same
// order. Keys must differ within a list even when names or ids don't.
TEST(DesktopKeys, TellDevicesOfOneNameApart) {
  struct Case {
    const char* name;
    std::vector<ListedInput> inputs;
    std::vector<std::pair<std::string, std::string>> keys;  // key, display name
  };
  // The two ids differ only in the next-to-last field, and that field is what the display name
  // shows in brackets.
  const std::string s1 = "AppleUSBAudioEngine:M:P:S1:1,2";
  const std::string s2 = "AppleUSBAudioEngine:M:P:S2:1,2";
  // An id is used as the key when it is unique in the list; otherwise the name is, with a number
  // added when needed. The numbers in keys and display names are separate: where "N#1" is already
  // a device's name, the two inputs called "N" get the keys "N#2" and "N#3" but still show as "N
  // (1)" and "N (2)".
  const std::vector<Case> cases{
      {"serials in the ids", {{"N", s1}, {"N", s2}}, {{s1, "N (S1)"}, {s2, "N (S2)"}}},
      {"this layer's USB ids",
       {{"N", "usb:2367:0001:A1:0"}, {"N", "usb:2367:0001:B2:0"}},
       {{"usb:2367:0001:A1:0", "N (A1)"}, {"usb:2367:0001:B2:0", "N (B2)"}}},
      {"no ids", {{"N", {}}, {"N", {}}}, {{"N#1", "N (1)"}, {"N#2", "N (2)"}}},
      {"equal ids", {{"N", s1}, {"N", s1}}, {{"N#1", "N (1)"}, {"N#2", "N (2)"}}},
      {"one serial only", {{"N", s1}, {"N", "other"}}, {{s1, "N (1)"}, {"other", "N (2)"}}},
      {"a name already taken",
       {{"N#1", {}}, {"N", {}}, {"N", {}}},
       {{"N#1", "N#1"}, {"N#2", "N (1)"}, {"N#3", "N (2)"}}},
      {"a name equal to another's id", {{"X", "u1"}, {"u1", {}}}, {{"u1", "X"}, {"u1#1", "u1"}}},
      {"blank id", {{"N", "  "}}, {{"N", "N"}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& k : desktop_keys(c.inputs)) got.emplace_back(k.key, k.name);
    EXPECT_EQ(got, c.keys) << c.name;
  }
}

// The second name contains patterns of two profiles, ep-133 and ep-136, and the earlier table
// entry wins, so reordering the table can change a match. Letter case doesn't matter.
TEST(Profiles, MatchByNameInTableOrder) {
  struct Case {
    const char* name;
    const char* profile;  // empty: none
  };
  for (const Case& c : std::vector<Case>{{"EP-133 K.O. II", "ep-133"},
                                         {"k.o. ii with ep-136", "ep-133"},
                                         {"My TX6 Mixer", "tx-6"},
                                         {"EP40", "ep-40"},
                                         {"ep-1320 medieval", "ep-1320"},
                                         {"Sidekick EP-136", "ep-136"},
                                         {"USB Mic", ""}}) {
    const DeviceProfile* p = profile_for(c.name);
    // A null profile is compared as an empty string, which is how the table marks a name that
    // matches nothing.
    EXPECT_EQ(p ? std::string(p->id) : "", c.profile) << c.name;
  }
  ASSERT_EQ(device_profiles().size(), 5u);
  const Json j = to_json(device_profiles()[4]);
  // The keys are collected by iterating, so this checks their order as well as their presence.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "label", "namePatterns", "inputChannels", "sampleRate",
                                      "bitsPerSample", "tracks", "verified", "notes"}));
  EXPECT_EQ(j["tracks"][3], Json::parse(R"({"label":"Aux","channels":[6,7]})"));
}

// Five devices go in and three rows come out: the one without input configurations and the one
// whose name can't be read are left out.
TEST(ListInputs, DescribesEveryUsableInput) {
  FakeAudioInput fake;
  const auto def = fake.add_device(FakeAudioInput::simple("EP-133 K.O. II", 2, 44100, 48000));
  // Same name and no id, so the pair must be told apart by number.
  fake.add_device(FakeAudioInput::simple("EP-133 K.O. II", 2, 8000, 96000));
  fake.add_device({"Outputs only", {}, {}});
  FakeAudioInput::Device unnamed = FakeAudioInput::simple("Hidden", 2);
  unnamed.name_readable = false;
  fake.add_device(unnamed);
  // Four channels are offered only at 48000, while the wider rate range is mono. The row reports 4
  // channels, so its rates are just those that work at that width.
  fake.add_device({"Wide",
                   {},
                   {{44100, 192000, 1, audio::SampleFormat::F32},
                    {48000, 48000, 4, audio::SampleFormat::F32}}});
  fake.set_default(def);

  auto inputs = list_inputs(fake);
  ASSERT_TRUE(inputs);
  std::vector<Json> rows;
  for (const auto& i : *inputs) rows.push_back(to_json(i));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["key"], "EP-133 K.O. II#1");
  EXPECT_EQ(rows[0]["id"], rows[0]["key"]);
  EXPECT_EQ(rows[0]["name"], "EP-133 K.O. II (1)");
  EXPECT_EQ(rows[0]["isDefault"], true);  // by name: only the first of the two
  EXPECT_EQ(rows[1]["isDefault"], false);
  EXPECT_EQ(rows[0]["sampleRates"], Json::parse("[44100,48000]"));
  // The 8000 to 96000 range is reported as the listed rates that fall inside it, not as its end
  // points.
  EXPECT_EQ(rows[1]["sampleRates"], Json::parse("[44100,48000,88200,96000]"));
  EXPECT_EQ(rows[0]["profile"]["id"], "ep-133");
  EXPECT_EQ(rows[2]["maxInputChannels"], 4);
  EXPECT_EQ(rows[2]["sampleRates"], Json::parse("[48000]"));
  EXPECT_EQ(rows[2]["profile"], nullptr);

  // A failed listing comes back as an error carrying the backend's text, not as an empty list.
  fake.fail_listing("-10");
  EXPECT_EQ(list_inputs(fake).error().text(),
            "audio device error: A backend-specific error has occurred: -10");
}

// Both inputs are called "Mic", so a match by name would pick the first. The default is the
// second, which only its id can show.
TEST(ListInputs, TheDefaultIsFoundByIdBeforeName) {
  FakeAudioInput fake;
  fake.add_device(FakeAudioInput::simple("Mic", 1, 48000, 48000, "id-1"));
  const auto second = fake.add_device(FakeAudioInput::simple("Mic", 1, 48000, 48000, "id-2"));
  fake.set_default(second);
  auto inputs = list_inputs(fake);
  ASSERT_TRUE(inputs);
  ASSERT_EQ(inputs->size(), 2u);
  EXPECT_FALSE((*inputs)[0].is_default);
  EXPECT_TRUE((*inputs)[1].is_default);
}

}  // namespace
}  // namespace kestrin::capture
