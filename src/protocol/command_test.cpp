/*
 * Tests the request decoder against exact JSON texts. Each table row is parsed with a fresh
 * corvane parser and passed to deserialize_command; the result must equal an expected Command or
 * match the refusal text byte for byte. Other tests check four more things: the op table against
 * the variant's indices, the widget window's allowed set, that no refusal echoes a string value,
 * and the two-step path for integers beyond 64 bits. On that path, mark_oversized_integers
 * rewrites the text, the parser reads it again, and deserialize_oversized_command refuses the
 * field holding the marked value.
 */
#include "protocol/command.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "corvane/json_reader.h"

namespace sayloom::protocol {
namespace {

// Written out by hand rather than built from the op table, so a reordered table fails here.
constexpr std::string_view kAllOps =
    "one of `recordNote`, `widgetCollapse`, `saveWidgetPosition`, `widget`, `widgetTarget`, "
    "`widgetRecord`, `deleteModel`, `saveCredential`, `deleteCredential`, `deleteHistory`, "
    "`clearHistory`, `alwaysOnTop`, `snapshot`, `draft`, `record`, `stop`, `cancel`, `capture`, "
    "`guidedCapture`, `unbind`, `checkTarget`, `edit`, `restore`, `correct`, `deliver`, "
    "`acknowledge`, `saveTask`, `updateTask`, `moveTask`, `deleteTask`, `saveNote`, "
    "`deleteNote`, `transcribePartial`, `micStart`, `micEnd`, `micPlay`, `micStop`, `micClear`, "
    "`settings`, `shortcutCapture`, `resetShortcuts`, `download`, `retrySave`, `export`, `show`";

// Builds the refusal for an unknown op. The op text is echoed as given, so " stop" keeps its
// leading space and "" gives two backticks with nothing between them.
std::string unknown(std::string_view op) {
  return "unknown variant `" + std::string(op) + "`, expected " + std::string(kAllOps);
}

// Parses one test text and decodes it. A text that is not JSON fails the test at once, because
// every row is meant to reach the decoder. The parse error is still returned, so the caller has
// something to compare.
std::expected<Command, std::string> decode(std::string_view json) {
  // The element from parse_json_text points into this parser's storage, so it is decoded here,
  // before the parser goes out of scope at return.
  simdjson::dom::parser parser = corvane::make_json_parser();
  auto root = corvane::parse_json_text(parser, json);
  if (!root) {
    ADD_FAILURE() << "test input is not JSON: " << json;
    return std::unexpected(root.error());
  }
  return deserialize_command(*root);
}

// Builds the Settings the decoder should give for an object holding only model, correction, empty
// rules and shortcuts, and theme. Every other member keeps its default-constructed value, and the
// decoded value must match those defaults for the defaulted equality to hold.
corvane::Settings settings_with(std::string model, bool correction, std::string theme) {
  corvane::Settings settings;
  settings.model = std::move(model);
  settings.correction = correction;
  settings.theme = std::move(theme);
  return settings;
}

// One row of a decode table: a JSON text and what decoding it must give.
struct DecodeCase {
  std::string_view json;
  std::variant<Command, std::string> expected;  // the value, or the exact refusal
};

// Each row is decoded alone, so order only groups the rules. Length refusals count the elements
// after the op. In ["recordNote",7,8] that is two elements against one field: "invalid length 2,
// expected 1 element". In ["deliver",1,3] it is two against three fields, a too-short array, which
// is worded with the struct variant's name instead.
const DecodeCase kCases[] = {
    // Outer form.
    {R"({})", "missing field `op`"},
    {R"([])", "missing field `op`"},
    {R"({"id":1})", "missing field `op`"},
    {R"("stop")", "invalid type: string, expected internally tagged enum Command"},
    {R"(null)", "invalid type: null, expected internally tagged enum Command"},
    {R"(true)", "invalid type: boolean `true`, expected internally tagged enum Command"},
    {R"(7)", "invalid type: integer `7`, expected internally tagged enum Command"},
    {R"({"op":5})", "invalid type: integer `5`, expected variant identifier"},
    {R"({"op":null})", "invalid type: null, expected variant identifier"},
    {R"([5])", "invalid type: integer `5`, expected variant identifier"},
    {R"([["stop"]])", "invalid type: sequence, expected variant identifier"},
    {R"({"op":"Stop"})", unknown("Stop")},
    {R"({"op":" stop"})", unknown(" stop")},
    {R"({"op":"stop "})", unknown("stop ")},
    {R"(["nope",1])", unknown("nope")},
    // The op is judged before any other member, whatever their names sort to.
    {R"({"id":"x","op":"nope"})", unknown("nope")},
    {R"({"zz":[],"op":"nope"})", unknown("nope")},
    // Operations without fields ignore every member; their array holds the op alone.
    {R"({"op":"stop","id":[1],"x":{"y":null}})", Stop{}},
    {R"({"x":1,"op":"stop"})", Stop{}},
    {R"(["stop"])", Stop{}},
    {R"(["stop",1])", "invalid length 1, expected 0 elements in sequence"},
    {R"(["show",null,null])", "invalid length 2, expected 0 elements in sequence"},
    // Object form: exact names, unknown members skipped, the first missing field reported.
    {R"({"op":"recordNote","id":7})", RecordNote{7}},
    {R"({"id":7,"op":"recordNote"})", RecordNote{7}},
    {R"({"op":"recordNote"})", "missing field `id`"},
    {R"({"op":"recordNote","ID":7})", "missing field `id`"},
    {R"({"op":"widget","Enabled":"x","enabled":true,"zzz":null})", Widget{true}},
    {R"({"op":"deliver","slot":1,"revision":3})", Deliver{1, std::nullopt, 3}},
    {R"({"op":"deliver","slot":1,"taskId":null,"revision":3})", Deliver{1, std::nullopt, 3}},
    {R"({"op":"deliver","slot":1,"taskId":9,"revision":3})", Deliver{1, 9, 3}},
    {R"({"op":"deliver","slot":1,"Revision":3})", "missing field `revision`"},
    {R"({"op":"deliver"})", "missing field `slot`"},
    {R"({"op":"deliver","revision":3})", "missing field `slot`"},
    // Members are checked in ascending byte order of their names: revision before slot,
    // "Z" (0x5A) before "a", whatever order the text gives them.
    {R"({"op":"deliver","slot":300,"revision":"x"})", "invalid type: string, expected u64"},
    {R"({"op":"deliver","revision":"x","slot":300})", "invalid type: string, expected u64"},
    {R"({"op":"deliver","taskId":-1,"slot":300,"revision":1})",
     "invalid value: integer `300`, expected u8"},
    {R"({"op":"updateTask","title":1,"text":2,"id":"x","revision":1})",
     "invalid type: string, expected u64"},
    {R"({"op":"updateTask","title":1,"text":2,"id":3,"revision":1})",
     "invalid type: integer `2`, expected a string"},
    // A parsed map holds a repeated name once, with its last value.
    {R"({"op":"nope","op":"stop"})", Stop{}},
    {R"({"op":"widget","enabled":1,"enabled":false})", Widget{false}},
    // Array form: fields by position, optional ones as null.
    {R"(["recordNote",7])", RecordNote{7}},
    {R"(["recordNote"])",
     "invalid length 0, expected struct variant Command::RecordNote with 1 element"},
    {R"(["recordNote",7,8])", "invalid length 2, expected 1 element in sequence"},
    {R"(["deliver",1,null,3])", Deliver{1, std::nullopt, 3}},
    {R"(["deliver",1,3])",
     "invalid length 2, expected struct variant Command::Deliver with 3 elements"},
    {R"(["deliver",1,null,3,4])", "invalid length 4, expected 3 elements in sequence"},
    // A wrong value is reported before too many elements.
    {R"(["deliver","x",null,3,4])", "invalid type: string, expected u8"},
    {R"(["saveCredential","groq"])",
     "invalid length 1, expected struct variant Command::SaveCredential with 2 elements"},
    // saveNote: labels may be left out in both forms.
    {R"({"op":"saveNote","id":null,"title":"t","body":"b","tags":[3,1],"revision":0})",
     SaveNote{{}, std::nullopt, "t", "b", {3, 1}, 0}},
    {R"({"op":"saveNote","labels":["a","b"],"id":4,"title":"","body":"","tags":[],"revision":2})",
     SaveNote{{"a", "b"}, 4, "", "", {}, 2}},
    {R"(["saveNote"])",
     "invalid length 1, expected struct variant Command::SaveNote with 6 elements"},
    {R"(["saveNote",["x"],null,"t","b",[],5])", SaveNote{{"x"}, std::nullopt, "t", "b", {}, 5}},
    {R"(["saveNote",["x"],null,"t","b",[],5,6])",
     "invalid length 7, expected 6 elements in sequence"},
    {R"({"op":"saveNote","title":"t","body":"b","tags":"1","revision":0})",
     "invalid type: string, expected a sequence"},
    {R"({"op":"saveNote","title":"t","body":"b","tags":[1,256],"revision":0})",
     "invalid value: integer `256`, expected u8"},
    {R"({"op":"saveNote","labels":[1],"title":"t","body":"b","tags":[],"revision":0})",
     "invalid type: integer `1`, expected a string"},
    {R"({"op":"saveNote","title":"t","body":"b","tags":[],"revision":0})",
     SaveNote{{}, std::nullopt, "t", "b", {}, 0}},
    {R"({"op":"saveNote","id":1,"body":"b","tags":[],"revision":0})", "missing field `title`"},
    // Integers at each width: the edges decode, one past them is a value refusal, and a number
    // with a fraction or exponent is a type refusal even when it is whole.
    {R"({"op":"widgetTarget","slot":255})", WidgetTarget{255}},
    {R"({"op":"widgetTarget","slot":256})", "invalid value: integer `256`, expected u8"},
    {R"({"op":"widgetTarget","slot":-1})", "invalid value: integer `-1`, expected u8"},
    {R"({"op":"widgetTarget","slot":1.5})", "invalid type: floating point `1.5`, expected u8"},
    {R"({"op":"widgetTarget","slot":"1"})", "invalid type: string, expected u8"},
    {R"({"op":"micStop","id":"t","playId":4294967295})", MicStop{"t", 4294967295U}},
    {R"({"op":"micStop","id":"t","playId":4294967296})",
     "invalid value: integer `4294967296`, expected u32"},
    {R"({"op":"micPlay","id":"t","gain":-128})", MicPlay{"t", -128}},
    {R"({"op":"micPlay","id":"t","gain":127})", MicPlay{"t", 127}},
    {R"({"op":"micPlay","id":"t","gain":128})", "invalid value: integer `128`, expected i8"},
    {R"({"op":"micPlay","id":"t","gain":-129})", "invalid value: integer `-129`, expected i8"},
    {R"({"op":"moveTask","id":1,"offset":-2147483648})", MoveTask{1, -2147483648}},
    {R"({"op":"moveTask","id":1,"offset":2147483647})", MoveTask{1, 2147483647}},
    {R"({"op":"moveTask","id":1,"offset":2147483648})",
     "invalid value: integer `2147483648`, expected i32"},
    {R"({"op":"moveTask","id":1,"offset":-2147483649})",
     "invalid value: integer `-2147483649`, expected i32"},
    {R"({"op":"recordNote","id":18446744073709551615})", RecordNote{18446744073709551615ULL}},
    {R"({"op":"recordNote","id":9223372036854775808})", RecordNote{9223372036854775808ULL}},
    {R"({"op":"recordNote","id":0})", RecordNote{0}},
    {R"({"op":"recordNote","id":-1})", "invalid value: integer `-1`, expected u64"},
    {R"({"op":"recordNote","id":1.0})", "invalid type: floating point `1`, expected u64"},
    {R"({"op":"recordNote","id":1e2})", "invalid type: floating point `100`, expected u64"},
    {R"({"op":"recordNote","id":null})", "invalid type: null, expected u64"},
    {R"({"op":"widget","enabled":1})", "invalid type: integer `1`, expected a boolean"},
    {R"({"op":"widget","enabled":"true"})", "invalid type: string, expected a boolean"},
    {R"({"op":"draft","key":"current","dirty":true})", Draft{"current", true}},
    {R"({"op":"edit","text":{},"revision":1})", "invalid type: map, expected a string"},
    // Optional fields: absent or null give none.
    {R"({"op":"saveTask","title":"t"})", SaveTask{"t", std::nullopt}},
    {R"({"op":"saveTask","title":"t","slot":null})", SaveTask{"t", std::nullopt}},
    {R"({"op":"saveTask","title":"t","slot":2})", SaveTask{"t", 2}},
    {R"({"op":"saveTask","title":"t","slot":-2})", "invalid value: integer `-2`, expected u8"},
    {R"(["saveTask","t",null])", SaveTask{"t", std::nullopt}},
    {R"(["saveTask","t"])",
     "invalid length 1, expected struct variant Command::SaveTask with 2 elements"},
    {R"({"op":"micClear"})", MicClear{std::nullopt}},
    {R"({"op":"micClear","id":null})", MicClear{std::nullopt}},
    {R"({"op":"micClear","id":"t"})", MicClear{"t"}},
    {R"(["micClear"])",
     "invalid length 0, expected struct variant Command::MicClear with 1 element"},
    {R"(["micClear",null])", MicClear{std::nullopt}},
    // Nested records.
    {R"({"op":"micStart","id":"t","microphone":{}})", MicStart{"t", {}}},
    {R"({"op":"micStart","id":"t","microphone":[]})", MicStart{"t", {}}},
    {R"({"op":"micStart","id":"t","microphone":{"gainDb":-3,"deviceId":null,"x":1}})",
     MicStart{"t", {std::nullopt, "", -3}}},
    {R"({"op":"micStart","id":"t","microphone":["pulse:a","A",2]})",
     MicStart{"t", {"pulse:a", "A", 2}}},
    {R"({"op":"micStart","id":"t","microphone":["pulse:a","A",2,0]})",
     "invalid length 4, expected 3 elements in sequence"},
    {R"({"op":"micStart","id":"t","microphone":null})",
     "invalid type: null, expected struct MicrophoneSettings"},
    {R"({"op":"micStart","id":"t","microphone":{"gainDb":200,"deviceName":5}})",
     "invalid type: integer `5`, expected a string"},
    {R"({"op":"settings","settings":{"model":"small","correction":true,"rules":[],"shortcuts":[],"theme":"dark"}})",
     Settings{settings_with("small", true, "dark")}},
    {R"({"op":"settings","settings":{"correction":true,"rules":[],"shortcuts":[],"theme":"dark"}})",
     "missing field `model`"},
    {R"({"op":"settings","settings":5})", "invalid type: integer `5`, expected struct Settings"},
    {R"({"op":"settings","settings":[]})",
     "invalid length 1, expected struct Settings with 7 elements"},
    {R"({"op":"settings","settings":{"theme":1,"model":2,"correction":true,"rules":[],"shortcuts":[]}})",
     "invalid type: integer `2`, expected a string"},
    {R"({"op":"settings","settings":{"model":"small","correction":true,"rules":[{"from":"a"}],"shortcuts":[],"theme":"dark"}})",
     "missing field `to`"},
    {R"({"op":"settings","settings":{"model":"small","correction":true,"rules":[["a"]],"shortcuts":[],"theme":"dark"}})",
     "invalid length 1, expected struct Rule with 2 elements"},
    {R"({"op":"settings","settings":{"model":"small","correction":true,"rules":[],"shortcuts":[["record",""],7],"theme":"dark"}})",
     "invalid type: integer `7`, expected struct Shortcut"},
    {R"({"op":"settings","settings":{"model":"small","correction":true,"rules":[],"shortcuts":[],"theme":"dark","cloud":[true,false,"x",1]}})",
     "invalid length 4, expected 3 elements in sequence"},
    {R"({"op":"settings","settings":{"model":"small","correction":true,"rules":[],"shortcuts":[],"theme":"dark","cloud":7}})",
     "invalid type: integer `7`, expected struct CloudSettings"},
};

// ASSERT_ inside this loop returns from the whole test. So the first row that decodes the wrong
// way hides the rows after it, and SCOPED_TRACE prints that row's text.
TEST(CommandTest, DecodesEachRequestOrRefusesItWithTheExactText) {
  for (const DecodeCase& c : kCases) {
    SCOPED_TRACE(c.json);
    auto decoded = decode(c.json);
    // Which kind of outcome the row holds decides whether a value or a refusal is required.
    if (const auto* expected = std::get_if<Command>(&c.expected)) {
      ASSERT_TRUE(decoded.has_value()) << decoded.error();
      // Two variants with different indices already compare unequal. This separate check makes a
      // failure print both indices instead of a bare false.
      EXPECT_EQ(decoded->index(), expected->index());
      EXPECT_TRUE(*decoded == *expected);
    } else {
      // The message streamed after ASSERT_FALSE is evaluated only when the assertion fails, that
      // is only when decoded holds a value, so dereferencing it there is valid.
      ASSERT_FALSE(decoded.has_value()) << "decoded as op " << decoded->index();
      // Exact comparison: backticks, spacing and the field or type name must all match the
      // decoder's wording.
      EXPECT_EQ(decoded.error(), std::get<std::string>(c.expected));
    }
  }
}

// The members arrive in an order unlike the struct's, and microphone and cloud are left out. One
// rule is written in array form and one shortcut in object form, so both nested readers accept
// either shape in the same request.
TEST(CommandTest, SettingsWithoutMicrophoneOrCloudTakeTheirDefaults) {
  auto decoded = decode(
      R"({"op":"settings","settings":{"theme":"system","shortcuts":[{"action":"record","key":"Alt+R"}],"rules":[["a","b"]],"model":"groq","correction":false}})");
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  // std::get throws if the decoded alternative is not Settings; after the has_value assertion that
  // would mean the op was mapped to the wrong index.
  const corvane::Settings& settings = std::get<Settings>(*decoded).settings;
  EXPECT_EQ(settings.model, "groq");
  // An absent microphone member gives a default-constructed MicrophoneSettings, not a refusal;
  // cloud below behaves the same way.
  EXPECT_EQ(settings.microphone, corvane::MicrophoneSettings{});
  EXPECT_EQ(settings.cloud, corvane::CloudSettings{});
  ASSERT_EQ(settings.rules.size(), 1U);
  EXPECT_EQ(settings.rules[0], (corvane::Rule{"a", "b"}));
  ASSERT_EQ(settings.shortcuts.size(), 1U);
  EXPECT_EQ(settings.shortcuts[0], (corvane::Shortcut{"record", "Alt+R"}));
}

// Every op decodes from its name and a full array of fields, and its alternative stands at the
// op's index, so the handler, the widget rights and the stale rule all see the same identity.
TEST(CommandTest, EveryOpNameMapsToTheAlternativeAtItsIndex) {
  // Every name in kCommandOpNames must identify to its own position, all 45 of them, so the name
  // table and identify_command_op cannot drift apart.
  for (std::size_t op = 0; op < kCommandOpCount; ++op) {
    auto identified = identify_command_op(kCommandOpNames[op]);
    ASSERT_TRUE(identified.has_value());
    EXPECT_EQ(*identified, op);
  }
  // Spot checks of command_op_index at the first, a middle, the midpoint and the last alternative:
  // 0, 12, 24 and 44.
  EXPECT_EQ(command_op_index<RecordNote>, 0U);
  EXPECT_EQ(command_op_index<Snapshot>, 12U);
  EXPECT_EQ(command_op_index<Deliver>, 24U);
  EXPECT_EQ(command_op_index<Show>, 44U);
  // The empty name is not special-cased; it gets the ordinary unknown-op refusal with nothing
  // between the first pair of backticks.
  EXPECT_EQ(identify_command_op("").error(), unknown(""));
  // command_op_name reads the name table by the variant's index, so Export at index 43 gives
  // "export".
  EXPECT_EQ(command_op_name(Command(Export{})), "export");
}

// Indices 45 and 46, past the last op, are probed too. They must answer false, and kCommandOpNames
// is indexed only after a true answer, which keeps the lookup inside the array.
TEST(CommandTest, WidgetWindowMaySendOnlyItsEightOperations) {
  std::vector<std::string_view> allowed;
  for (std::size_t op = 0; op < kCommandOpCount + 2; ++op) {
    if (widget_window_may_send(op)) {
      allowed.push_back(kCommandOpNames[op]);
    }
  }
  // Collected in index order: 1, 3, 4, 5, 12, 15, 16 and 44. recordNote (0) and saveWidgetPosition
  // (2) stay with the main window.
  EXPECT_EQ(allowed,
            (std::vector<std::string_view>{"widgetCollapse", "widget", "widgetTarget",
                                           "widgetRecord", "snapshot", "stop", "cancel", "show"}));
}

// A request may carry an API key in any string field. Whatever is wrong with a request, its
// refusal never repeats a string value of a field. (Only an unknown op is echoed: that is the op
// name as the page wrote it, never a field.)
TEST(CommandTest, RefusalsNeverQuoteAStringValue) {
  // The value carries the substring the check below searches for. Wrapped in quotes, it is spliced
  // into requests as a JSON string literal.
  const std::string secret = "gsk_Secret0123456789abcdefXYZ";
  const std::string s = "\"" + secret + "\"";
  // Hand-made saveCredential requests put the value in each field, in the wrong field's place,
  // nested inside arrays and maps, as the whole text and inside the op member itself.
  std::vector<std::string> requests = {
      R"({"op":"saveCredential","provider":)" + s + "}",
      R"({"op":"saveCredential","key":)" + s + "}",
      R"({"op":"saveCredential","provider":)" + s + R"(,"key":5})",
      R"({"op":"saveCredential","provider":5,"key":)" + s + "}",
      R"({"op":"saveCredential","provider":)" + s + R"(,"key":[)" + s + "]}",
      R"({"op":"saveCredential","provider":{"a":)" + s + R"(},"key":)" + s + "}",
      R"(["saveCredential",)" + s + "]",
      R"(["saveCredential",)" + s + "," + s + "," + s + "]",
      R"(["saveCredential",5,)" + s + "]",
      R"(["saveCredential",)" + s + ",null]",
      R"({"op":"saveCredential","provider":null,"key":)" + s + "}",
      s,
      R"({"op":[)" + s + "]}",
  };
  // Every field of every operation holding the secret, in both forms.
  for (std::string_view op : kCommandOpNames) {
    // One to seven fields per op. No op has more than six fields (saveNote has six), so every op
    // is tried with too few, exactly enough and too many elements, all holding the value.
    for (int fields = 1; fields <= 7; ++fields) {
      std::string array = "[\"" + std::string(op) + "\"";
      for (int i = 0; i < fields; ++i) {
        array += "," + s;
      }
      requests.push_back(array + "]");
    }
    std::string object = "{\"op\":\"" + std::string(op) + "\"";
    // Every field name any op uses, each given the value, in one object per op. The decoder reads
    // only the op's own fields, so each op meets the value wherever it expects a number, a
    // boolean, a list or a record.
    for (std::string_view name :
         {"id",         "key",    "provider", "model",   "slot",      "text",
          "revision",   "title",  "body",     "tags",    "labels",    "settings",
          "microphone", "gain",   "playId",   "enabled", "collapsed", "dirty",
          "prepared",   "taskId", "offset",   "active"}) {
      object += ",\"" + std::string(name) + "\":" + s;
    }
    requests.push_back(object + "}");
  }
  // The value also reaches the nested Settings and MicrophoneSettings readers, whose refusals must
  // not echo it either.
  requests.push_back(R"({"op":"settings","settings":{"model":)" + s + R"(,"correction":)" + s +
                     "}}");
  requests.push_back(R"({"op":"micStart","id":)" + s + R"(,"microphone":{"gainDb":)" + s + "}}");

  // Requests that decode are allowed; only refusals are checked. For example, an op without fields
  // ignores every member, and saveCredential accepts strings in both of its fields.
  int refused = 0;
  for (const std::string& request : requests) {
    SCOPED_TRACE(request);
    auto decoded = decode(request);
    if (!decoded) {
      ++refused;
      EXPECT_EQ(decoded.error().find("Secret"), std::string::npos) << decoded.error();
    }
  }
  // 13 hand-made requests, 45 ops × 8, and 2 nested ones make 375 in all. The floor makes sure
  // most of them actually reach a refusal, so the check is not met vacuously.
  EXPECT_GT(refused, 300);
}

// The parser refuses integers beyond 64 bits as a whole text; marked and parsed again, the
// request is refused for the field that holds one, by that field's rule.
std::expected<Command, std::string> decode_oversized(std::string_view json) {
  // Every row here holds an integer beyond 64 bits outside a string, so none from the marker means
  // the row or the marker is wrong.
  auto marked = mark_oversized_integers(json);
  if (!marked) {
    ADD_FAILURE() << "nothing marked in " << json;
    // An empty refusal makes the row's comparison fail as well, on top of the failure just added.
    return std::unexpected(std::string());
  }
  simdjson::dom::parser parser = corvane::make_json_parser();
  // The marked integer is now a quoted string starting with the mark, so the parser accepts the
  // text it refused before.
  auto root = corvane::parse_json_text(parser, *marked);
  if (!root) {
    ADD_FAILURE() << "marked text is not JSON: " << *marked;
    return std::unexpected(root.error());
  }
  // The oversized decoder, not deserialize_command, is what reads a marked string as an integer
  // and refuses it by its field's rule.
  return deserialize_oversized_command(*root);
}

TEST(CommandTest, IntegersBeyondSixtyFourBitsAreRefusedForTheirField) {
  // Member order still decides which problem is reported first. In the deliver row, revision sorts
  // before slot, so the oversized revision is refused and slot 300 is never read. Fields that take
  // no integer give a type refusal that shows the digits, and the sign stays in value refusals.
  const DecodeCase cases[] = {
      {R"({"op":"recordNote","id":18446744073709551616})",
       "invalid value: integer `18446744073709551616`, expected u64"},
      {R"(["recordNote",-9223372036854775809])",
       "invalid value: integer `-9223372036854775809`, expected u64"},
      {R"({"op":"moveTask","id":1,"offset":-123456789012345678901234})",
       "invalid value: integer `-123456789012345678901234`, expected i32"},
      {R"({"op":"deliver","slot":300,"taskId":null,"revision":99999999999999999999})",
       "invalid value: integer `99999999999999999999`, expected u64"},
      {R"({"op":"deliver","slot":1,"taskId":99999999999999999999,"revision":1})",
       "invalid value: integer `99999999999999999999`, expected u64"},
      {R"({"op":"saveNote","title":"t","body":"b","tags":[1,300000000000000000000],"revision":0})",
       "invalid value: integer `300000000000000000000`, expected u8"},
      {R"({"op":123456789012345678901})",
       "invalid type: integer `123456789012345678901`, expected variant identifier"},
      {R"(123456789012345678901)",
       "invalid type: integer `123456789012345678901`, expected internally tagged enum Command"},
      {R"({"op":"saveCredential","provider":"groq","key":123456789012345678901})",
       "invalid type: integer `123456789012345678901`, expected a string"},
      {R"({"op":"record","prepared":123456789012345678901})",
       "invalid type: integer `123456789012345678901`, expected a boolean"},
      {R"({"op":"micClear","id":123456789012345678901})",
       "invalid type: integer `123456789012345678901`, expected a string"},
      {R"({"op":"settings","settings":123456789012345678901})",
       "invalid type: integer `123456789012345678901`, expected struct Settings"},
      {R"({"op":"settings","settings":{"model":123456789012345678901,"correction":true,)"
       R"("rules":[],"shortcuts":[],"theme":"dark"}})",
       "invalid type: integer `123456789012345678901`, expected a string"},
      {R"({"op":"micStart","id":"m","microphone":[null,"",-99999999999999999999]})",
       "invalid value: integer `-99999999999999999999`, expected i8"},
      // Members that are no field are skipped unread, whatever they hold.
      {R"({"op":"stop","x":123456789012345678901,"y":"123456789012345678901"})", Command(Stop{})},
      // The op is known before the other members are read.
      {R"({"op":"fly","id":123456789012345678901})", unknown("fly")},
  };
  // The same loop as the table test, minus the index check: equality alone suffices because only
  // one row expects a value.
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.json);
    auto decoded = decode_oversized(c.json);
    if (const auto* expected = std::get_if<Command>(&c.expected)) {
      ASSERT_TRUE(decoded.has_value()) << decoded.error();
      EXPECT_TRUE(*decoded == *expected);
    } else {
      ASSERT_FALSE(decoded.has_value()) << "decoded as op " << decoded->index();
      EXPECT_EQ(decoded.error(), std::get<std::string>(c.expected));
    }
  }
}

// Only a bare integer beyond 64 bits counts. A number inside a string, one with a fraction or
// exponent, and one within range all leave marking to decline.
TEST(CommandTest, OnlyIntegersBeyondSixtyFourBitsOutsideStringsAreMarked) {
  // Within 64 bits, inside strings, with a fraction or an exponent: the text is left to the
  // parser as it stands.
  for (std::string_view json : {
           R"({"op":"recordNote","id":18446744073709551615})",
           R"({"op":"moveTask","id":1,"offset":-9223372036854775808})",
           R"({"op":"deleteModel","model":"123456789012345678901234567890"})",
           R"({"op":"deleteModel","model":"\"123456789012345678901234567890"})",
           R"({"op":"recordNote","id":123456789012345678901234567890.5})",
           R"({"op":"recordNote","id":1e400})",
           // A request that spells the mark itself is not read this way.
           R"({"op":"edit","text":"\u0000","revision":123456789012345678901234567890})",
       }) {
    SCOPED_TRACE(json);
    // None means the caller keeps the parser's own refusal or result for the original text.
    EXPECT_FALSE(mark_oversized_integers(json).has_value());
  }
  // Worked case: "x" and the escaped backslash "\\" are passed over as strings.
  // -123456789012345678901 becomes a quoted string with the mark in front. 1 and 2e3 stay as they
  // are.
  EXPECT_EQ(mark_oversized_integers(R"(["x","\\",-123456789012345678901,{"a":[1,2e3]}])"),
            std::string(R"(["x","\\","\u0000-123456789012345678901",{"a":[1,2e3]}])"));

  // Outside that reading, a string that starts with the mark is a string like any other.
  auto plain = decode(R"({"op":"deleteModel","model":"\u0000123456789012345678901"})");
  // The ordinary decoder gives the mark no meaning: a string starting with it decodes like any
  // other text.
  ASSERT_TRUE(plain.has_value()) << plain.error();
  // The model holds the NUL byte followed by the 21 digits, 22 bytes in all.
  EXPECT_EQ(std::get<DeleteModel>(*plain).model, std::string(1, '\0') + "123456789012345678901");
}

}  // namespace
}  // namespace sayloom::protocol
