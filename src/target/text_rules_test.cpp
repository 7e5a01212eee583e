/*
 * Table-driven tests pin the pure text rules declared in text_rules.h. Each test feeds one
 * function a table of inputs and compares the result with the expected output, streaming the input
 * on failure so a broken case names itself. Cases cover editor title keys, editor program
 * recognition, class-name normalisation, UTF-16 truncation and the idempotent cut of foreign
 * texts, file names, rectangle text, labels and descriptions.
 */
#include "target/text_rules.h"

#include <gtest/gtest.h>

namespace sayloom::target {
namespace {

TEST(TextRulesTest, EditorTitleKeyIsTheFolderBeforeTheProductName) {
  struct Case {
    std::string title;
    std::optional<std::string> key;
  };
  // The key is the last " - " part before " - Visual Studio Code" at the very end of the title, so
  // "Welcome - x - y - proj" yields "proj". A trailing " - Insiders" means the suffix is not at
  // the end, so there is no key.
  const Case cases[] = {
      {"a.txt - proj - Visual Studio Code", "proj"},
      {"\u25CF b.md - proj - Visual Studio Code", "proj"},
      {"b.md - \u25CF\u2022 proj - Visual Studio Code", "proj"},
      {"proj - Visual Studio Code", "proj"},
      {"Welcome - x - y - proj - Visual Studio Code", "proj"},
      {" - Visual Studio Code", std::nullopt},             // the suffix alone
      {"a - \u25CF  - Visual Studio Code", std::nullopt},  // only markers before the suffix
      {"a.txt - proj - Visual Studio Code - Insiders", std::nullopt},
      {"a.txt - proj", std::nullopt},
      {"Visual Studio Code", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(editor_title_key(c.title), c.key) << c.title;
  }
}

TEST(TextRulesTest, RecognisesTheCodeEditorOnEveryPlatform) {
  struct Case {
    std::string program;
    bool editor;
  };
  // Only the file name after the last separator counts, matched in any case against "code" or
  // "code.exe". Longer names such as "codes" or "code-insiders" do not match.
  const Case cases[] = {
      {"C:\\Users\\me\\AppData\\Local\\Programs\\Microsoft VS Code\\Code.exe", true},
      {"c:\\x\\CODE.EXE", true},
      {"/usr/share/code/code", true},
      {"/snap/code/180/usr/share/code/Code", true},
      {"/usr/bin/codium", false},
      {"/usr/bin/code.exe.old", false},
      {"/usr/share/code/code-insiders", false},
      {"/opt/vscode/codes", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_code_editor_program(c.program), c.editor) << c.program;
  }
}

TEST(TextRulesTest, NormalisesClassNamesForComparison) {
  struct Case {
    std::string class_name;
    std::string normalized;
  };
  // The sort is by bytes, so "Zeta" (0x5A) comes before "alpha" (0x61). U+3000 and U+00A0 count as
  // white space.
  const Case cases[] = {
      {"gtk", "gtk"},
      {"ProseMirror ProseMirror-focused", "ProseMirror"},
      {"b a\tc", "a b c"},
      {"  x\u3000y\u00A0z  ", "x y z"},
      {"a a", "a a"},  // duplicates stay
      {" \t\n", ""},
      {"ProseMirror-focused", ""},
      {"Zeta alpha", "Zeta alpha"},  // byte order: upper case first
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_class_name(c.class_name), c.normalized) << c.class_name;
  }
}

TEST(TextRulesTest, CutsTitlesToTheirFirst511Utf16Units) {
  std::string long_title;
  for (int i = 0; i < 600; ++i) {
    long_title += "가";
  }
  std::string expected;
  for (int i = 0; i < 511; ++i) {
    expected += "가";
  }
  // Each "가" is one UTF-16 unit but three UTF-8 bytes, so 600 of them become 511, which is 1533
  // bytes.
  EXPECT_EQ(truncate_utf16_units(long_title, 511), expected);

  // An emoji needs two units: when only one is left its high surrogate stands alone.
  std::string with_emoji(510, 'a');
  with_emoji += "😀tail";
  // The 510 'a' leave one of the 511 units. The emoji needs two, so only its high surrogate fits,
  // it becomes U+FFFD, and "tail" is dropped.
  EXPECT_EQ(truncate_utf16_units(with_emoji, 511), std::string(510, 'a') + "\uFFFD");
  EXPECT_EQ(truncate_utf16_units("짧은 제목", 511), "짧은 제목");
}

// Another program's texts are kept as far as a window title is. A saved text is cut again when
// it is compared, so cutting what was already cut must change nothing.
TEST(TextRulesTest, CutsAnotherProgramsTextsOnceAndForAll) {
  struct Case {
    std::string text;
    std::string cut;
  };
  std::string hangul;
  std::string astral;
  for (int i = 0; i < 600; ++i) {
    hangul += "가";
    astral += "😀";
  }
  // 600 emoji need 1200 units. 255 whole emoji fill 510 units (1020 bytes), and the 511th unit is
  // a lone high surrogate that becomes U+FFFD. The 20 MiB case shows that any length ends at 511
  // units.
  const Case cases[] = {
      {hangul, hangul.substr(0, 511 * 3)},
      {astral, astral.substr(0, 255 * 4) + "\uFFFD"},
      {std::string(20 * 1024 * 1024, 'x'), std::string(511, 'x')},
      {"짧은 이름", "짧은 이름"},
      {"", ""},
      // Malformed UTF-8 becomes U+FFFD, as every text read from another program does.
      {"a\xFF"
       "b",
       "a\uFFFDb"},
  };
  for (const Case& c : cases) {
    std::string cut = cut_foreign_text(c.text);
    EXPECT_EQ(cut, c.cut) << c.text.substr(0, 40);
    // The U+FFFD from a split surrogate is a single unit, so a cut text stays within 511 units and
    // a second cut keeps all of it.
    EXPECT_EQ(cut_foreign_text(cut), cut) << c.text.substr(0, 40);
  }
}

TEST(TextRulesTest, TakesTheFileNameAfterTheLastSeparator) {
  EXPECT_EQ(program_file_name("/usr/bin/gedit"), "gedit");
  EXPECT_EQ(program_file_name("C:\\Program Files\\app.exe"), "app.exe");
  EXPECT_EQ(program_file_name("plain"), "plain");
  // A trailing separator leaves an empty file name.
  EXPECT_EQ(program_file_name("/trailing/"), "");
}

TEST(TextRulesTest, WritesTheFieldRectangle) {
  // The width is right minus left, -980 - (-1280) = 300, and the height is 70 - 40 = 30. Negative
  // coordinates are printed as they are.
  EXPECT_EQ(rectangle_text(platform::Rect{-1280, 40, -980, 70}),
            "화면 좌표 (-1280, 40) · 300 × 30 px");
  EXPECT_EQ(rectangle_text(std::nullopt), "입력 영역 좌표 확인 불가");
}

TEST(TextRulesTest, BuildsLabelAndDescription) {
  EXPECT_EQ(registration_label("메모장", "본문"), "메모장 · 본문");
  EXPECT_EQ(registration_label("메모장", ""), "메모장 · 입력칸");
  // Only an empty name gets a default. An empty title stays empty, so the label starts with " · ".
  EXPECT_EQ(registration_label("", "본문"), " · 본문");
  EXPECT_EQ(registration_description("gedit", "메모장", 4321, "", "화면 좌표 (1, 2) · 3 × 4 px"),
            "프로그램: gedit\n창 제목: 메모장\n프로세스 ID: 4321\n입력 영역: 이름 없는 입력칸\n"
            "위치: 화면 좌표 (1, 2) · 3 × 4 px");
}

}  // namespace
}  // namespace sayloom::target
