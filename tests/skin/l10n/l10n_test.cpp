/*
 * Checks how localized strings are found: which locale tables are consulted for a language and
 * country, in what order, and what comes back when none has a usable text. Each test writes small
 * tables through the fixture and then looks keys up, either on the shared L10N object or through
 * the skin application's own function. A table has to be written before the first lookup that
 * reads it, because loaded tables are kept until a reset.
 */
#include "skin/l10n/l10n.h"

#include <gtest/gtest.h>

#include <string>

#include "skin/app/skin-app.h"
#include "tests/skin/skin_fixture.h"

namespace {

class SkinL10NTest : public test::SkinTest {
 protected:
  ~SkinL10NTest() override {
    // The object behind Get() outlives a test, so an override left in place would choose the
    // tables of the next one.
    skin::L10N::Get().SetLanguage("");
    skin::L10N::Get().SetCountry("");
  }
};

TEST_F(SkinL10NTest, TextsComeFromTheLocaleTablesOfTheUsersLanguageThenEnglish) {
  // LC_ALL outranks the other locale variables, so the machine's own settings cannot change which
  // tables are picked.
  test::ScopedEnv locale("LC_ALL", "de_AT.UTF-8");
  Write("locale/de-AT.json", R"({"Host_SingleInstance": "Schon offen"})");
  // "Host" is also in the English table, and the German text must win. "Count" holds a number, not
  // a string, so its lookup gives back the key.
  Write("locale/de.yaml", R"({"Host": "Programm", "_note_": "UNUSED", "Count": 3})");
  Write("locale/en.json", R"({"Host_Both": "Fish &amp; chips", "Host": "Host en", "_note_": "UNUSED"})");
  skin::L10N& l10n = skin::L10N::Get();
  EXPECT_EQ(l10n.LocalizeString("Host_SingleInstance"), "Schon offen");
  EXPECT_EQ(l10n.LocalizeString("Host"), "Programm");
  EXPECT_EQ(l10n.LocalizeString("Host_Both"), "Fish & chips");
  EXPECT_EQ(l10n.LocalizeString("_note_"), "_note_");
  EXPECT_EQ(l10n.LocalizeString("Count"), "Count");
  EXPECT_EQ(l10n.LocalizeString("Unknown_Key"), "Unknown_Key");

  Write("locale/de-AT.json", R"({"Host_SingleInstance": "Changed"})");
  EXPECT_EQ(l10n.LocalizeString("Host_SingleInstance"), "Schon offen");  // read once
  // Reset forgets the loaded tables but also the delegate, hence the init call before the next
  // lookup.
  l10n.Reset();
  SkinApp_Init();  // the skin application is the delegate again
  EXPECT_EQ(l10n.LocalizeString("Host_SingleInstance"), "Changed");
}

TEST_F(SkinL10NTest, OverridesChooseTheTablesAndCodesAreLettersOnly) {
  skin::L10N& l10n = skin::L10N::Get();
  l10n.SetLanguage("pt-BR");
  EXPECT_EQ(l10n.GetLanguage(), "pt");
  EXPECT_EQ(l10n.GetCountry(), "BR");
  // A language without a country part also drops the BR set by the call before.
  l10n.SetLanguage("fr");
  EXPECT_EQ(l10n.GetLanguage(), "fr");
  EXPECT_NE(l10n.GetCountry(), "BR");  // the user's again
  l10n.SetCountry("CA");
  EXPECT_EQ(l10n.GetCountry(), "CA");
  // Members of a nested object are reached with a dotted key: "Open" inside "Menu" is "Menu.Open".
  Write("locale/fr-CA.json", R"({"Host": "Hôte &amp; cie", "Menu": {"Open": "Ouvrir"}})");
  EXPECT_EQ(SkinApp_LocalizeString("Host"), "Hôte & cie");
  EXPECT_EQ(SkinApp_LocalizeString("Host"), "Hôte & cie");  // decoded once
  EXPECT_EQ(SkinApp_LocalizeString("Menu.Open"), "Ouvrir");
  // Codes form file names: anything but letters is no code.
  for (const char* code : {"../x", "de/..", "abcd", "d1", "..-.."}) {
    l10n.SetLanguage(code);
    EXPECT_NE(l10n.GetLanguage(), code) << code;
  }
  EXPECT_EQ(l10n.FindString("../secret", "Host"), nullptr);
}

TEST_F(SkinL10NTest, AHalfReadYamlTableFallsBackToTheJsonWhole) {
  skin::L10N::Get().SetLanguage("it");
  // The text breaks off after "Broken", when "Host" could already have been read. The JSON table
  // replaces the YAML one entirely, so "Host" must come back as its own key.
  Write("locale/it.yaml", R"({"Host": "Da yaml", "Broken": )");
  Write("locale/it.json", R"({"Other": "Da json"})");
  EXPECT_EQ(SkinApp_LocalizeString("Other"), "Da json");
  EXPECT_EQ(SkinApp_LocalizeString("Host"), "Host");
}

}  // namespace
