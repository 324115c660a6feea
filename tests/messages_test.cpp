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

}  // namespace
}  // namespace kalmur
