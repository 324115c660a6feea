#include <gtest/gtest.h>

#include "io/messages.h"

namespace kalmur {
namespace {

TEST(MessageTable, LengthsOfTheTenTexts) {
  const std::size_t lengths[] = {95, 30, 9, 25, 14, 20, 47, 34, 29, 74};
  for (int number = 0; number < 10; ++number) {
    SCOPED_TRACE(number);
    EXPECT_EQ(message_text(static_cast<MessageNumber>(number)).size(), lengths[number]);
  }
}

TEST(MessageTable, CodePage437BytesAndInnerLineBreaks) {
  EXPECT_EQ(message_text(MSG_UNIT_LIMIT),
            "Maximale Anzahl Sortiereinheiten \x81"
            "berschritten!");
  EXPECT_EQ(message_text(MSG_UNIT_TOO_LARGE),
            "Ung\x81ltige Endekennung oder zu gro\xE1"
            "e Sortiereinheit!\r\nProgramm abgebrochen!");
  EXPECT_EQ(message_text(MSG_BANNER), "*** KALMUR Version 1.2 *** \r\n");
  EXPECT_EQ(message_text(MSG_SCAN_PHASE), "\r\nLesen, Steuerdatei erstellen");
  EXPECT_EQ(message_text(MSG_USAGE),
            "Zuwenig Angaben\r\nDer Aufruf von KALMUR erfolgt:\r\n"
            "KALMUR <dateiname> <endekennung> <feldkennung>");
}

TEST(MessageTable, EveryMessageIsPresentAndPlainBytes) {
  for (int number = 0; number < MESSAGE_COUNT; ++number) {
    SCOPED_TRACE(number);
    const std::string_view text = message_text(static_cast<MessageNumber>(number));
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find('\0'), std::string_view::npos);
  }
}

// Where a message goes and how it stands with a name is part of its entry: a refusal that names
// no file on standard output, the stops that name one, and the lines of standard error.
TEST(MessageTable, FormsOfTheEntries) {
  struct Case {
    MessageNumber number;
    bool to_errors;
    Layout layout;
  };
  const Case cases[] = {
      {MSG_NOT_FOUND, false, Layout::ALONE},
      {MSG_OUT_OF_MEMORY, false, Layout::ALONE},
      {MSG_READ_FAILED, false, Layout::WITH_NAME},
      {MSG_OUTPUT_NOT_MADE, false, Layout::WITH_NAME},
      {MSG_REPORT_FAILED, true, Layout::ALONE},
      {MSG_HINT_MISTYPED, true, Layout::ALONE},
      {MSG_UNKNOWN_OPTION, true, Layout::WITH_NAME},
      {MSG_REASON_NOT_REGULAR, true, Layout::AFTER_NAME},
      {MSG_WAITING_FOR_CONTROL, true, Layout::AFTER_NAME},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.number);
    EXPECT_EQ(message_form(row.number).to_errors, row.to_errors);
    EXPECT_EQ(message_form(row.number).layout, row.layout);
  }
  // Every text that a name follows ends so that the name can follow.
  for (int number = 0; number < MESSAGE_COUNT; ++number) {
    const auto message = static_cast<MessageNumber>(number);
    if (message_form(message).layout != Layout::WITH_NAME) continue;
    SCOPED_TRACE(number);
    const std::string_view text = message_text(message);
    EXPECT_TRUE(text.size() >= 2 && (text.substr(text.size() - 2) == ": " || text.back() == ' '))
        << text;
  }
}

}  // namespace
}  // namespace kalmur
