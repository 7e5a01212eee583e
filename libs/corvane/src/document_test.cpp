/*
 * Tests reading and writing a Document and its records as JSON. The pretty layout is compared byte
 * for byte with fixture files, and every document must round-trip through both layouts; this
 * covers hand-built documents and a seeded stream of random ones. Tables of accepted and refused
 * inputs check which forms the reader allows and what its refusal text says. Records may also be
 * read from their positional array form, within a nesting-depth limit, or from an element that
 * simdjson has already parsed, in either ObjectOrder mode.
 */
#include "corvane/document.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "corvane/defaults.h"
#include "corvane/json_reader.h"

namespace corvane {
namespace {

// Reads the whole file in binary mode so line endings are compared byte for byte. A file that
// fails to open is recorded by EXPECT_TRUE and still yields an empty string, so the comparison
// that follows fails and shows a diff.
std::string read_fixture(const std::string& name) {
  std::ifstream file(std::string(CORVANE_TESTDATA_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(file.good()) << name;
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The values of filled_document.pretty.json, built by hand.
Document filled_document() {
  // Starts from a value-initialized Document, not default_document(), so every member the fixture
  // holds must be set here; the values cover a negative coordinate, empty strings, absent
  // optionals, non-ASCII text and characters that need escaping.
  Document document;
  document.widgetPosition = Position{120, -40};
  document.alwaysOnTop = true;
  document.history.push_back(
      HistoryEntry{9, 1700000000123, Transcript{"안녕", std::nullopt, "안녕\t\"인사\"", 2},
                   Slot{2, "메모장 · 본문", 3,
                        TargetLocator{"C:\\Windows\\notepad.exe", "제목 없음 - 메모장", "15",
                                      "텍스트 편집기", "Edit", 50004}},
                   "편집 가능한 입력칸", "키 전송 접수 완료 · 실제 반영 미검증"});
  document.schemaVersion = 1;
  // The largest uint64 value, so writer and reader must carry all 64 bits exactly.
  document.nextId = 18446744073709551615u;
  document.current = Transcript{"a/b\x1f", "교정\n", "", 7};
  document.tasks.push_back(Task{3, "", Transcript{"", std::nullopt, "할 일", 1}, 4, 0});
  // The backslash in the body must be written doubled and read back as one.
  document.notes.push_back(Note{{"회의", "x"}, 4, "제목", "본문\\끝", {1, 5}, 1});
  document.settings.microphone = MicrophoneSettings{"wasapi:alsa_input.usb", "USB 마이크", -12};
  document.settings.model = "azure";
  document.settings.cloud = CloudSettings{false, true, "koreacentral"};
  document.settings.correction = true;
  document.settings.rules.push_back(Rule{"깃허브", "GitHub"});
  document.settings.theme = "dark";
  document.delivery = Delivery{17, 0, 7, 0, "확인 필요"};
  return document;
}

// Any change to member order, indentation or escaping in the pretty writer must be made in the
// fixture too.
TEST(DocumentJsonTest, DefaultDocumentPrettyMatchesHandWrittenLayout) {
  EXPECT_EQ(serialize_document_pretty(default_document()),
            read_fixture("default_document.pretty.json"));
}

TEST(DocumentJsonTest, FilledDocumentPrettyMatchesHandWrittenLayout) {
  const std::string fixture = read_fixture("filled_document.pretty.json");
  // Checked in both directions: the writer must reproduce the fixture, and reading the fixture
  // must give back an equal Document.
  EXPECT_EQ(serialize_document_pretty(filled_document()), fixture);
  auto read = read_document_json(fixture);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, filled_document());
}

TEST(DocumentJsonTest, CompactLayoutHasNoWhitespace) {
  // An absent correction is written as null rather than left out.
  EXPECT_EQ(serialize_transcript_compact(default_document().current),
            R"({"raw":"","correction":null,"edited":"","revision":0})");
  Document document = default_document();
  document.widgetPosition = Position{-5, 7};
  const std::string compact = serialize_document_compact(document);
  // Members appear in declaration order, and widgetPosition is written as a two-element array.
  EXPECT_TRUE(compact.starts_with(
      R"({"widgetPosition":[-5,7],"alwaysOnTop":false,"history":[],"schemaVersion":1,)"));
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  // The default settings hold no rules, and their shortcut list begins with the "record" action.
  EXPECT_NE(compact.find(R"("rules":[],"shortcuts":[{"action":"record",)"), std::string::npos);
  EXPECT_TRUE(compact.ends_with(R"("theme":"system"},"delivery":null})"));
}

TEST(DocumentJsonTest, RoundTripsInBothLayouts) {
  for (const Document& document : {default_document(), filled_document()}) {
    for (const std::string& text :
         {serialize_document_compact(document), serialize_document_pretty(document)}) {
      auto read = read_document_json(text);
      // ASSERT stops at the first failure and prints the offending text, so one bad document does
      // not flood the log.
      ASSERT_TRUE(read) << read.error() << "\n" << text;
      EXPECT_EQ(*read, document);
    }
  }
}

// Documents with random texts (every control character, quotes, reverse solidi, multi-byte
// characters), random optional members and extreme integers.
class RandomDocuments {
 public:
  // A fixed seed gives the same sequence of documents on every run, so a failure can be
  // reproduced.
  explicit RandomDocuments(unsigned seed) : random_(seed) {}

  // Builds on default_document(), so members it leaves alone keep their defaults. Because braced
  // initializers evaluate left to right, each call draws from random_ in a fixed order.
  Document next() {
    Document d = default_document();
    // Half the time widgetPosition keeps its default.
    if (coin()) {
      d.widgetPosition = Position{pick<std::int32_t>(), pick<std::int32_t>()};
    }
    d.alwaysOnTop = coin();
    d.nextId = pick<std::uint64_t>();
    d.current = transcript();
    // Each list gets count() entries, that is zero to three.
    for (int i = count(); i > 0; --i) {
      std::optional<Slot> target;
      if (coin()) {
        target = slot();
      }
      d.history.push_back(HistoryEntry{pick<std::uint64_t>(), pick<std::uint64_t>(), transcript(),
                                       target, text(), text()});
    }
    for (int i = count(); i > 0; --i) {
      d.tasks.push_back(Task{pick<std::uint64_t>(), text(), transcript(),
                             coin() ? std::optional(pick<std::uint8_t>()) : std::nullopt,
                             coin() ? std::optional(pick<std::uint64_t>()) : std::nullopt});
    }
    for (int i = count(); i > 0; --i) {
      d.notes.push_back(Note{{text(), text()},
                             pick<std::uint64_t>(),
                             text(),
                             text(),
                             {pick<std::uint8_t>()},
                             pick<std::uint64_t>()});
    }
    // Overwrites the third slot, so default_document() must hold at least three slots; the random
    // slot number need not match its position for the round trip to succeed.
    d.slots[2] = slot();
    d.settings.microphone = MicrophoneSettings{coin() ? std::optional(text()) : std::nullopt,
                                               text(), pick<std::int8_t>()};
    d.settings.cloud = CloudSettings{coin(), coin(), text()};
    // Replaces the rule list with exactly one rule, and the next line appends one shortcut after
    // the defaults.
    d.settings.rules = {Rule{text(), text()}};
    d.settings.shortcuts.push_back(Shortcut{text(), text()});
    d.settings.theme = text();
    if (coin()) {
      d.delivery = Delivery{pick<std::uint64_t>(), pick<std::uint8_t>(), pick<std::uint64_t>(),
                            pick<std::uint64_t>(), text()};
    }
    return d;
  }

 private:
  bool coin() { return random_() % 2 == 0; }
  // Returns 0 to 3.
  int count() { return static_cast<int>(random_() % 4); }

  template <typename T>
  T pick() {
    switch (random_() % 4) {
      case 0:
        return std::numeric_limits<T>::min();
      case 1:
        return std::numeric_limits<T>::max();
      default:
        return static_cast<T>(random_());
    }
  }

  // Builds a string of 0 to 39 pieces, empty one time in 40. One piece in five is a raw control
  // byte from 0x00 to 0x1f, including NUL, so the writer must escape every one of them.
  std::string text() {
    // The pieces cover quote and reverse-solidus escapes, an unescaped slash, DEL (0x7f, written
    // raw), two-, three- and four-byte UTF-8, a no-break space and the short escapes for newline,
    // tab and carriage return.
    static const std::string kPieces[] = {"a", " ",      "\"", "\\", "/",  "\x7f", "가",
                                          "😀", "\u00a0", "`",  "\n", "\t", "\r"};
    std::string out;
    for (int i = static_cast<int>(random_() % 40); i > 0; --i) {
      if (random_() % 5 == 0) {
        out += static_cast<char>(random_() % 0x20);
      } else {
        out += kPieces[random_() % std::size(kPieces)];
      }
    }
    return out;
  }

  Transcript transcript() {
    return Transcript{text(), coin() ? std::optional(text()) : std::nullopt, text(),
                      pick<std::uint64_t>()};
  }

  Slot slot() {
    // The locator is present in half the slots.
    std::optional<TargetLocator> locator;
    if (coin()) {
      locator = TargetLocator{text(), text(), text(), text(), text(), pick<std::int32_t>()};
    }
    return Slot{pick<std::uint8_t>(), text(), pick<std::uint64_t>(), locator};
  }

  // This is the only source of randomness. Reordering any call in next() changes every document
  // produced from the same seed.
  std::mt19937 random_;
};

TEST(DocumentJsonTest, RandomDocumentsRoundTripInBothLayouts) {
  // Generates 300 documents and checks each one in both layouts; the first mismatch stops the test
  // and prints the text.
  RandomDocuments documents(20240611);
  for (int i = 0; i < 300; ++i) {
    const Document document = documents.next();
    for (const std::string& text :
         {serialize_document_compact(document), serialize_document_pretty(document)}) {
      auto read = read_document_json(text);
      ASSERT_TRUE(read) << read.error() << "\n" << text;
      ASSERT_EQ(*read, document) << text;
    }
  }
}

TEST(DocumentJsonTest, WritesTextEscapes) {
  const std::string text = serialize_rule_compact(Rule{"탭\t줄\n끝\x1f", "\"\\/\x7f\b\f\r\x01"});
  EXPECT_EQ(text, "{\"from\":\"탭\\t줄\\n끝\\u001f\",\"to\":\"\\\"\\\\/\x7f\\b\\f\\r\\u0001\"}");
}

// A minimal valid document in object form; `extra` is inserted as its first members.
std::string document_with(const std::string& extra) {
  // `extra` must end with a comma. The text leaves out widgetPosition, alwaysOnTop, history,
  // delivery, the correction, microphone and cloud, so it also serves as the case with all
  // optional members missing. An empty slots list is accepted by the reader.
  return "{" + extra +
         R"("schemaVersion":1,"nextId":1,"current":{"raw":"","edited":"","revision":0},)"
         R"("tasks":[],"notes":[],"slots":[],)"
         R"("settings":{"model":"small","correction":false,"rules":[],"shortcuts":[],"theme":"x"}})";
}

TEST(DocumentJsonTest, MissingOptionalMembersReadAsTheirDefaults) {
  auto read = read_document_json(document_with(""));
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->widgetPosition);
  EXPECT_FALSE(read->alwaysOnTop);
  EXPECT_TRUE(read->history.empty());
  EXPECT_FALSE(read->delivery);
  EXPECT_FALSE(read->current.correction);
  EXPECT_EQ(read->settings.microphone, MicrophoneSettings{});
  EXPECT_EQ(read->settings.cloud, CloudSettings{});
}

struct AcceptedCase {
  const char* name;
  std::string text;
};

TEST(DocumentJsonTest, AcceptsTheAllowedForms) {
  // Unknown members are skipped whatever they hold, even when repeated. Member names are
  // case-sensitive, so "NextId" counts as unknown and its string value is never checked. Null is
  // accepted for widgetPosition and delivery.
  const AcceptedCase cases[] = {
      {"delivery null", document_with(R"("delivery":null,)")},
      {"unknown member with nested value", document_with(R"("extra":{"a":[1,{"b":null}]},)")},
      {"unknown member repeated", document_with(R"("x":1,"x":2,)")},
      {"other letter case is unknown", document_with(R"("NextId":"x",)")},
      {"widget position", document_with(R"("widgetPosition":[-5,7],)")},
      {"widget position null", document_with(R"("widgetPosition":null,)")},
      {"whitespace around", " \t\r\n" + document_with("") + "\n\t "},
  };
  for (const auto& c : cases) {
    auto read = read_document_json(c.text);
    EXPECT_TRUE(read) << c.name << ": " << (read ? "" : read.error());
  }
  // Besides being accepted, the two-element array must be stored as a Position.
  auto read = read_document_json(document_with(R"("widgetPosition":[-5,7],)"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->widgetPosition, (Position{-5, 7}));
}

struct RefusedCase {
  const char* name;
  std::string text;
  const char* error;  // part of the refusal text, or "" when only the refusal matters
};

TEST(DocumentJsonTest, RefusesMalformedOrMistypedInput) {
  const std::string valid = document_with("");
  // A known member may not appear twice, even as null, unlike the repeated unknown member above.
  // Null is refused for members that are not optional. Numbers must be integers within the
  // member's width: 1.0, 1e3 and negative values for unsigned members are refused. Unknown members
  // must still be well-formed JSON, valid UTF-8 and free of raw control characters. The array form
  // must hold exactly 11 elements.
  const RefusedCase cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF" + valid, ""},
      {"trailing garbage", valid + " x", ""},
      {"second value", valid + "{}", ""},
      {"empty input", "", ""},
      {"only whitespace", "  \n", ""},
      {"null document", "null", "expected struct Document"},
      {"cut off", valid.substr(0, valid.size() - 1), ""},
      {"duplicate member", document_with(R"("alwaysOnTop":true,"alwaysOnTop":true,)"),
       "duplicate field `alwaysOnTop`"},
      {"duplicate null member", document_with(R"("delivery":null,"delivery":null,)"),
       "duplicate field `delivery`"},
      {"null history", document_with(R"("history":null,)"), "invalid type: null"},
      {"null alwaysOnTop", document_with(R"("alwaysOnTop":null,)"), "invalid type: null"},
      {"missing nextId",
       R"({"schemaVersion":1,"NextId":1,"current":{"raw":"","edited":"","revision":0},)"
       R"("tasks":[],"notes":[],"slots":[],)"
       R"("settings":{"model":"s","correction":false,"rules":[],"shortcuts":[],"theme":"x"}})",
       "missing field `nextId`"},
      {"revision -1",
       R"({"schemaVersion":1,"nextId":1,"current":{"raw":"","edited":"","revision":-1},)"
       R"("tasks":[],"notes":[],"slots":[],)"
       R"("settings":{"model":"s","correction":false,"rules":[],"shortcuts":[],"theme":"x"}})",
       "invalid value: integer `-1`, expected u64"},
      {"revision 1.0",
       R"({"schemaVersion":1,"nextId":1,"current":{"raw":"","edited":"","revision":1.0},)"
       R"("tasks":[],"notes":[],"slots":[],)"
       R"("settings":{"model":"s","correction":false,"rules":[],"shortcuts":[],"theme":"x"}})",
       "invalid type: floating point"},
      {"nextId 1e3", R"({"schemaVersion":1,"nextId":1e3})", "invalid type: floating point"},
      {"nextId beyond 64 bits", R"({"schemaVersion":1,"nextId":18446744073709551616})", ""},
      {"schemaVersion beyond 32 bits", R"({"schemaVersion":4294967296})", "expected u32"},
      {"widget position of one", document_with(R"("widgetPosition":[1],)"), "invalid length 1"},
      {"widget position of three", document_with(R"("widgetPosition":[1,2,3],)"),
       "invalid length 3"},
      {"widget position object", document_with(R"("widgetPosition":{"x":1,"y":2},)"),
       "invalid type: map"},
      {"widget position beyond 32 bits", document_with(R"("widgetPosition":[2147483648,0],)"),
       "expected i32"},
      {"malformed unknown member", document_with(R"("extra":[1,,2],)"), ""},
      {"raw control character", document_with("\"x\":\"a\tb\","), ""},
      {"invalid UTF-8", document_with("\"x\":\"\xC3\x28\","), ""},
      {"lone surrogate escape", document_with(R"("x":"\ud800",)"), ""},
      {"ten-element array",
       R"([null,false,[],1,1,{"raw":"","edited":"","revision":0},[],[],[],)"
       R"({"model":"s","correction":false,"rules":[],"shortcuts":[],"theme":"x"}])",
       "invalid length 10, expected struct Document with 11 elements"},
      {"twelve-element array",
       R"([null,false,[],1,1,{"raw":"","edited":"","revision":0},[],[],[],)"
       R"({"model":"s","correction":false,"rules":[],"shortcuts":[],)"
       R"("theme":"x"},null,0])",
       "invalid length 12"},
  };
  for (const auto& c : cases) {
    auto read = read_document_json(c.text);
    ASSERT_FALSE(read) << c.name;
    // An empty expected text is found at position 0 of any error, so those cases check only that
    // the input is refused.
    EXPECT_NE(read.error().find(c.error), std::string::npos) << c.name << ": " << read.error();
  }
}

TEST(DocumentJsonTest, ElevenElementArrayReads) {
  // In the positional form, elements follow the member order widgetPosition, alwaysOnTop, history,
  // schemaVersion, nextId, current, tasks, notes, slots, settings, delivery. Nested records may be
  // arrays too: here the transcript has four elements, the slot three and the settings seven, with
  // empty arrays standing for the microphone and cloud.
  auto read = read_document_json(R"([[1,2],true,[],1,5,["r",null,"e",3],[],[],[[1,"a",0]],)"
                                 R"([[],"small",[],false,[],[],"system"],null])");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->widgetPosition, (Position{1, 2}));
  EXPECT_EQ(read->nextId, 5u);
  EXPECT_EQ(read->current, (Transcript{"r", std::nullopt, "e", 3}));
  ASSERT_EQ(read->slots.size(), 1u);
  EXPECT_EQ(read->slots[0], (Slot{1, "a", 0, std::nullopt}));
}

TEST(DocumentJsonTest, RefusesInputDeeperThanTheLimit) {
  // The deep value nests kMaxJsonDepth + 1 arrays and is refused. The shallow one nests
  // kMaxJsonDepth - 2, which leaves room for the enclosing document object; with a limit of 5,
  // these would be 6 and 3 brackets.
  const std::string deep =
      std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
  EXPECT_FALSE(read_document_json(document_with("\"x\":" + deep + ",")));
  const std::string shallow =
      std::string(kMaxJsonDepth - 2, '[') + std::string(kMaxJsonDepth - 2, ']');
  EXPECT_TRUE(read_document_json(document_with("\"x\":" + shallow + ",")));
}

TEST(RecordJsonTest, SlotArrayMayOmitTheLocator) {
  // The locator, the fourth element, may be left out of the array, but the name and binding
  // revision may not; the error still states the full count of 4.
  auto slot = read_slot_json(R"([2,"이름",7])");
  ASSERT_TRUE(slot) << slot.error();
  EXPECT_EQ(*slot, (Slot{2, "이름", 7, std::nullopt}));
  auto short_slot = read_slot_json(R"([2,"이름"])");
  ASSERT_FALSE(short_slot);
  EXPECT_EQ(short_slot.error(), "invalid length 2, expected struct Slot with 4 elements");
}

TEST(RecordJsonTest, EmptyFormsOfDefaultedRecordsReadAsDefaults) {
  // Empty objects and empty arrays, even with whitespace inside, read as all defaults.
  for (const char* text : {"{}", "[]", " [ ] "}) {
    auto microphone = read_microphone_settings_json(text);
    ASSERT_TRUE(microphone) << text;
    EXPECT_EQ(*microphone, MicrophoneSettings{});
    auto cloud = read_cloud_settings_json(text);
    ASSERT_TRUE(cloud) << text;
    EXPECT_EQ(*cloud, CloudSettings{});
  }
  // A short array fills the leading members, while a fourth element is one more than the record
  // has and is refused.
  auto partial = read_microphone_settings_json(R"(["id"])");
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->deviceId, "id");
  EXPECT_FALSE(read_microphone_settings_json(R"([null,"",0,1])"));
}

TEST(RecordJsonTest, SettingsDefaultsMicrophoneAndCloudButRequiresTheme) {
  // Within Settings, the microphone and cloud may be missing, but theme is required.
  auto settings = read_settings_json(
      R"({"model":"small","correction":true,"rules":[],"shortcuts":[],"theme":"light"})");
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->microphone, MicrophoneSettings{});
  EXPECT_EQ(settings->cloud, CloudSettings{});
  auto no_theme =
      read_settings_json(R"({"model":"small","correction":true,"rules":[],"shortcuts":[]})");
  ASSERT_FALSE(no_theme);
  EXPECT_EQ(no_theme.error(), "missing field `theme`");
}

struct IntegerCase {
  const char* text;
  bool accepted;
};

TEST(RecordJsonTest, IntegersKeepTheirMembersWidths) {
  // gainDb accepts only whole numbers in the int8 range −128 to 127. The locator's last element is
  // an int32. A slot number is a uint8, and its binding revision a uint64 that may be as large as
  // 18446744073709551615 but not negative.
  const IntegerCase gains[] = {{R"({"gainDb":-128})", true}, {R"({"gainDb":127})", true},
                               {R"({"gainDb":200})", false}, {R"({"gainDb":-129})", false},
                               {R"({"gainDb":1.0})", false}, {R"({"gainDb":"1"})", false},
                               {R"({"gainDb":null})", false}};
  for (const auto& c : gains) {
    EXPECT_EQ(read_microphone_settings_json(c.text).has_value(), c.accepted) << c.text;
  }
  const IntegerCase locators[] = {
      {R"(["p","w","a","n","c",-1])", true},
      {R"(["p","w","a","n","c",-2147483648])", true},
      {R"(["p","w","a","n","c",2147483648])", false},
  };
  for (const auto& c : locators) {
    EXPECT_EQ(read_target_locator_json(c.text).has_value(), c.accepted) << c.text;
  }
  const IntegerCase slots[] = {{R"([255,"a",0])", true},
                               {R"([256,"a",0])", false},
                               {R"([1,"a",18446744073709551615])", true},
                               {R"([1,"a",-1])", false}};
  for (const auto& c : slots) {
    EXPECT_EQ(read_slot_json(c.text).has_value(), c.accepted) << c.text;
  }
}

TEST(RecordJsonTest, TaskWithoutSlotRoundTripsInBothForms) {
  // In object form, missing optional members read as absent. In array form each absent one must be
  // written as null, so the four-element array is refused.
  const Task task{5, "t", Transcript{"r", std::nullopt, "e", 1}, std::nullopt, std::nullopt};
  auto from_object = read_task_json(serialize_task_compact(task));
  ASSERT_TRUE(from_object);
  EXPECT_EQ(*from_object, task);
  auto from_array = read_task_json(R"([5,"t",["r",null,"e",1],null,null])");
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(*from_array, task);
  EXPECT_FALSE(read_task_json(R"([5,"t",["r",null,"e",1],null])"));
  auto missing = read_task_json(R"({"id":5,"title":"t","transcript":["r",null,"e",1]})");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, task);
}

TEST(RecordJsonTest, NoteLabelsMayBeMissingButNotNull) {
  // A missing labels member reads as an empty list, while null is refused; tags are uint8, so 256
  // is refused.
  auto note = read_note_json(R"({"id":1,"title":"","body":"","tags":[3],"revision":1})");
  ASSERT_TRUE(note) << note.error();
  EXPECT_TRUE(note->labels.empty());
  EXPECT_FALSE(
      read_note_json(R"({"labels":null,"id":1,"title":"","body":"","tags":[],"revision":1})"));
  EXPECT_FALSE(read_note_json(R"({"id":1,"title":"","body":"","tags":[256],"revision":1})"));
}

TEST(RecordJsonTest, ReadsFromAnAlreadyParsedValue) {
  simdjson::dom::parser parser = make_json_parser();
  // The settings arrive in array form with the microphone given as an object, showing that both
  // forms can be mixed at each level.
  auto root = parse_json_text(
      parser, R"({"settings":[{"gainDb":3},"groq",{},false,[["a","b"]],[],"dark"]})");
  ASSERT_TRUE(root);
  simdjson::dom::element inner;
  ASSERT_EQ((*root)["settings"].get(inner), simdjson::SUCCESS);
  auto settings = read_settings(inner);
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->microphone.gainDb, 3);
  EXPECT_EQ(settings->rules, (std::vector<Rule>{{"a", "b"}}));
  // At the root, "settings" is an unknown member that is skipped, so the first required member
  // found missing is model.
  EXPECT_EQ(read_settings(*root).error(), "missing field `model`");
}

TEST(RecordJsonTest, RequestOrderReadsMembersByNameAndKeepsTheLastRepeat) {
  simdjson::dom::parser parser = make_json_parser();
  // Members are deliberately out of declaration order and wrongly typed, so that which error is
  // reported shows the order of reading.
  auto root = parse_json_text(
      parser, R"({"theme":1,"model":2,"correction":true,"rules":[{"to":"b","from":"a","to":"c"}],)"
              R"("shortcuts":[]})");
  ASSERT_TRUE(root);
  // By default members are read as written, and the first failure wins: theme:1 comes first.
  auto as_written = read_settings(*root);
  ASSERT_FALSE(as_written);
  EXPECT_EQ(as_written.error(), "invalid type: integer `1`, expected a string");
  // kByName reads in the record's declared order, so model:2 fails before theme is reached.
  auto by_name = read_settings(*root, ObjectOrder::kByName);
  ASSERT_FALSE(by_name);
  EXPECT_EQ(by_name.error(), "invalid type: integer `2`, expected a string");

  simdjson::dom::element rules;
  ASSERT_EQ((*root)["rules"].get(rules), simdjson::SUCCESS);
  // By default a repeated member is refused; kByName takes the last repeat, so "to" becomes "c".
  EXPECT_EQ(read_rule_list(rules).error(), "duplicate field `to`");
  auto last_wins = read_rule_list(rules, ObjectOrder::kByName);
  ASSERT_TRUE(last_wins) << last_wins.error();
  EXPECT_EQ(*last_wins, (std::vector<Rule>{{"a", "c"}}));
}

}  // namespace
}  // namespace corvane
