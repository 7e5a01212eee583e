/*
 * Tests the snapshot, payload and microphone-list writers by comparing their output to expected
 * JSON text. write() serializes into a fresh string, and without_document replaces the embedded
 * document with {} so the expected strings do not depend on the document's contents. Table-driven
 * cases build snapshots with with() and check that each expected member text appears and that the
 * whole output still parses. Other tests cover appending, shared publication, event payloads and
 * the clock stamp.
 */
#include "protocol/state_snapshot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "corvane/defaults.h"
#include "corvane/json_reader.h"
#include "protocol/microphone_list.h"

namespace sayloom::protocol {
namespace {

// Non-finite inputs used to check that the writers emit null in their place.
constexpr float kNaN32 = std::numeric_limits<float>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

std::string write(const StateSnapshot& snapshot) {
  std::string out;
  serialize_snapshot(snapshot, out);
  return out;
}

// Only the document's text differs between snapshots with different documents; the tests below
// look at what this writer adds around it.
std::string without_document(std::string text, const StateSnapshot& snapshot) {
  // The member text is built the same way serialize_snapshot embeds the document; if the two
  // differ, find fails and the EXPECT_NE below reports it.
  const std::string document = corvane::serialize_document_compact(snapshot.document);
  const std::string member = "\"document\":" + document;
  const std::size_t at = text.find(member);
  EXPECT_NE(at, std::string::npos);
  // The guard keeps replace from being called with npos after a failed search.
  if (at != std::string::npos) {
    text.replace(at, member.size(), "\"document\":{}");
  }
  return text;
}

// The default MicTestSnapshot: id is null because the optional is empty, and zero floats appear as
// 0 with no fraction.
constexpr std::string_view kEmptyMicTest =
    R"({"id":null,"checkedAt":0,"playId":0,"phase":"","input":"","output":"","peak":0,)"
    R"("sourceClipped":false,"seconds":0,"error":""})";

struct SnapshotCase {
  std::string_view name;
  StateSnapshot snapshot;
  // Matching whole member texts, with their quotes and separators, avoids false hits on shorter
  // substrings.
  std::vector<std::string> contains;  // whole member texts expected in the output
};

// Starts from a default snapshot and applies one edit, so each case differs from the default only
// where its lambda sets values.
StateSnapshot with(auto&& edit) {
  StateSnapshot snapshot;
  edit(snapshot);
  return snapshot;
}

TEST(StateSnapshotTest, WritesEveryMemberInDeclaredOrderFromMicTestToDirtyDrafts) {
  const StateSnapshot snapshot;
  const std::string text = without_document(write(snapshot), snapshot);
  // Comparing the exact text checks member order, separators and every default value at once.
  EXPECT_EQ(text, "{\"micTest\":" + std::string(kEmptyMicTest) +
                      R"(,"partialSeconds":null,"widgetCollapsed":false,"widget":false,)"
                      R"("widgetSlot":0,"widgetStatus":"","widgetTarget":"",)"
                      R"("credentialPresent":[false,false],"modelOperation":null,"document":{},)"
                      R"("sequence":0,"activity":"","message":"","saveStatus":"","targets":[],)"
                      R"("microphone":{"color":"","reason":"","checkedAt":0,"scope":""},)"
                      R"("stt":{"color":"","reason":"","checkedAt":0,"scope":""},"models":[],)"
                      R"("downloadBytes":0,"downloadModel":null,"storagePath":"",)"
                      R"("elapsedMs":null,"dirtyDrafts":[]})");
}

TEST(StateSnapshotTest, WritesMembersValuesAndFloatForms) {
  static constexpr std::string_view kSmallSha =
      "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b";
  const SnapshotCase cases[] = {
      {"credentials keep Groq first",
       with([](StateSnapshot& s) {
         s.credentialPresent = {true, false};
       }),
       {R"("credentialPresent":[true,false])"}},
      {"credentials keep Azure second",
       with([](StateSnapshot& s) {
         s.credentialPresent = {false, true};
       }),
       {R"("credentialPresent":[false,true])"}},
      {"a 32-bit peak is written in its own shortest form",
       with([](StateSnapshot& s) {
         // 0.1F and 0.1 are different values, yet each prints as 0.1 because each is formatted at
         // its own width.
         s.micTest.peak = 0.1F;
         s.micTest.seconds = 0.1;
       }),
       {R"("peak":0.1,)", R"("seconds":0.1,)"}},
      {"a finished test",
       with([](StateSnapshot& s) {
         // The aggregate follows MicTestSnapshot's order: id, checkedAt, playId, phase, input,
         // output, peak, sourceClipped, seconds, error. seconds 5.0 is expected as 5.
         s.micTest = {"t-1",    1700000000123, 1,    "ready", "USB 마이크",
                      "스피커", 0.75F,         true, 5.0,     ""};
       }),
       {R"("micTest":{"id":"t-1","checkedAt":1700000000123,"playId":1,"phase":"ready",)"
        R"("input":"USB 마이크","output":"스피커","peak":0.75,"sourceClipped":true,"seconds":5,)"
        R"("error":""})"}},
      {"non-finite floats are null even where the member is not optional",
       with([](StateSnapshot& s) {
         // The peak and seconds members are plain numbers, and partialSeconds is present, yet all
         // three must still come out as null.
         s.micTest.peak = kNaN32;
         s.micTest.seconds = -kInf;
         s.partialSeconds = kInf;
       }),
       {R"("peak":null,)", R"("seconds":null,)", R"("partialSeconds":null,)"}},
      {"kept samples and a transcription result",
       with([](StateSnapshot& s) {
         s.partialSeconds = 12.5;
         s.elapsedMs = 840;
         // The largest 64-bit unsigned value must be written with all 20 digits.
         s.sequence = 18446744073709551615ULL;
       }),
       {R"("partialSeconds":12.5,)", R"("elapsedMs":840,)", R"("sequence":18446744073709551615,)"}},
      {"present optional texts",
       with([](StateSnapshot& s) {
         s.modelOperation = "small";
         s.downloadModel = "large-v3-turbo";
         s.downloadBytes = 4096;
       }),
       {R"("modelOperation":"small",)",
        R"("downloadBytes":4096,"downloadModel":"large-v3-turbo",)"}},
      {"empty optional texts are empty strings, not null",
       with([](StateSnapshot& s) {
         // Present but empty, so these must be written as "" and not as null.
         s.modelOperation = "";
         s.downloadModel = "";
       }),
       {R"("modelOperation":"",)", R"("downloadModel":"",)"}},
      {"texts are escaped, Korean stays UTF-8",
       with([](StateSnapshot& s) {
         s.message = "\"저장\" a\\b\n\t\x01";
         s.activity = "녹음 중";
       }),
       {R"("activity":"녹음 중","message":"\"저장\" a\\b\n\t\u0001",)"}},
      {"status lists and models",
       with([](StateSnapshot& s) {
         // Fixed timestamps from make_status_at keep the expected text stable.
         s.targets = {make_status_at(5, "gray", "미등록", "입력 대상"),
                      make_status_at(6, "yellow", "확인", "입력 직전 재확인")};
         s.stt = make_status_at(7, "green", "ok", "Groq · 외부 전송");
         // ModelEntry holds string views; kSmallSha is a static constexpr literal, so it outlives
         // the entry.
         s.models = {{"small", 487601967, kSmallSha, true}};
         s.widget = true;
         s.widgetSlot = 5;
         s.dirtyDrafts = {"current", "task:3"};
       }),
       {R"("targets":[{"color":"gray","reason":"미등록","checkedAt":5,"scope":"입력 대상"},)"
        R"({"color":"yellow","reason":"확인","checkedAt":6,"scope":"입력 직전 재확인"}],)",
        R"("stt":{"color":"green","reason":"ok","checkedAt":7,"scope":"Groq · 외부 전송"},)",
        R"("models":[{"id":"small","bytes":487601967,"sha256":")" + std::string(kSmallSha) +
            R"(","installed":true}],)",
        R"("widget":true,"widgetSlot":5,)", R"("dirtyDrafts":["current","task:3"]})"}},
  };
  for (const SnapshotCase& c : cases) {
    // Labels any failure below with the case name.
    SCOPED_TRACE(c.name);
    const std::string text = write(c.snapshot);
    for (const std::string& part : c.contains) {
      EXPECT_NE(text.find(part), std::string::npos) << part << "\n in \n" << text;
    }
    // Whatever the values, the text is one valid JSON object.
    simdjson::dom::parser parser = corvane::make_json_parser();
    // Parsing the output shows that escaping and null substitution still leave valid JSON.
    EXPECT_TRUE(corvane::parse_json_text(parser, text).has_value()) << text;
  }
}

TEST(StateSnapshotTest, EmbedsTheDocumentInItsCompactLayout) {
  StateSnapshot snapshot;
  snapshot.document = corvane::default_document();
  snapshot.document.current.edited = "받아쓴 \"글\"";
  const std::string text = write(snapshot);
  const std::string document = corvane::serialize_document_compact(snapshot.document);
  // The document must sit between modelOperation and sequence in exactly its compact serialized
  // form.
  EXPECT_NE(text.find(R"("modelOperation":null,"document":)" + document + R"(,"sequence":0,)"),
            std::string::npos);
  // A newline anywhere would mean the document was written in a non-compact layout.
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(StateSnapshotTest, AppendsToTheGivenOutput) {
  // The prefix must survive, and each call must append after the text left by the previous one.
  std::string out = "prefix:";
  serialize_health(make_status_at(1, "red", "r", "s"), out);
  serialize_model_entry({"m", 2, "ab", false}, out);
  serialize_mic_test_snapshot({}, out);
  EXPECT_EQ(out, R"(prefix:{"color":"red","reason":"r","checkedAt":1,"scope":"s"})"
                 R"({"id":"m","bytes":2,"sha256":"ab","installed":false})" +
                     std::string(kEmptyMicTest));
  auto json = snapshot_to_json(StateSnapshot{});
  ASSERT_TRUE(json.has_value());
  // The wrapper must produce the same text as the appending writer.
  EXPECT_EQ(*json, write(StateSnapshot{}));
}

TEST(StateSnapshotTest, PublicationIsWrittenOnceAndSharedByEveryCopy) {
  StateSnapshot view;
  view.sequence = 41;
  view.message = "저장됨";
  const PublishedSnapshot published = PublishedSnapshot::make(view);
  const PublishedSnapshot copy = published;  // what a reply or an event takes
  // Pointer equality shows that the copy shares the text and snapshot instead of duplicating them.
  EXPECT_EQ(copy.shared_json().get(), published.shared_json().get());
  EXPECT_EQ(&copy.snapshot(), &published.snapshot());
  EXPECT_EQ(published.json(), write(view));
  EXPECT_EQ(published.sequence(), 41U);
  // Uses the defaulted operator== to confirm the stored snapshot matches the value it was made
  // from.
  EXPECT_EQ(published.snapshot(), view);
  EXPECT_EQ(PublishedSnapshot().json(), write(StateSnapshot{}));
}

TEST(StateSnapshotTest, WritesEventPayloads) {
  struct PayloadCase {
    std::string actual;
    std::string_view expected;
  };
  const PayloadCase cases[] = {
      {notice_payload("진행 중인 작업을 끝내고 \"저장\"한 뒤\n종료하세요."),
       R"("진행 중인 작업을 끝내고 \"저장\"한 뒤\n종료하세요.")"},
      {mic_meter_payload("t-1", 0.1F, 0.25F, 1.5),
       R"({"id":"t-1","peak":0.1,"rms":0.25,"seconds":1.5})"},
      {mic_meter_payload(std::nullopt, 0.0F, kNaN32, kInf),
       R"({"id":null,"peak":0,"rms":null,"seconds":null})"},
      {wave_payload(0.3F, 0.05F, 2.25), R"({"peak":0.3,"rms":0.05,"seconds":2.25})"},
      {wave_payload(-std::numeric_limits<float>::infinity(), 1.0F, std::nan("")),
       R"({"peak":null,"rms":1,"seconds":null})"},
  };
  for (const PayloadCase& c : cases) {
    EXPECT_EQ(c.actual, c.expected);
  }
}

TEST(StateSnapshotTest, WritesMicrophoneListWithDefaultFirst) {
  struct ListCase {
    MicrophoneList list;
    std::string_view expected;
  };
  const ListCase cases[] = {
      {{}, R"({"default":null,"devices":[]})"},
      {{"마이크 \"A\"", {{"pulse:a", "마이크 \"A\""}, {"pulse:b", "마이크 \"A\""}}},
       R"({"default":"마이크 \"A\"","devices":[["pulse:a","마이크 \"A\""],["pulse:b","마이크 \"A\""]]})"},
  };
  for (const ListCase& c : cases) {
    auto json = microphone_list_to_json(c.list);
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(*json, c.expected);
  }
}

TEST(StateSnapshotTest, MakeStatusStampsTheCurrentTime) {
  // Bracketing the call between two clock reads bounds the stamp without fixing the time.
  const std::uint64_t before = now_unix_ms();
  const Health health = make_status("green", "reason", "scope");
  const std::uint64_t after = now_unix_ms();
  EXPECT_GT(before, 1'600'000'000'000ULL);  // after September 2020
  EXPECT_GE(health.checkedAt, before);
  EXPECT_LE(health.checkedAt, after);
  // Rebuilding with the same time must give an equal record, so the only thing make_status adds is
  // the clock read.
  EXPECT_EQ(health, make_status_at(health.checkedAt, "green", "reason", "scope"));
}

}  // namespace
}  // namespace sayloom::protocol
