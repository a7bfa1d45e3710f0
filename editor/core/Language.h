// The language of the editor's texts. Japanese is the texts as written in the
// code; English is the translation PylEditor71J_en.qm, found in the program's
// folder. The locale does not choose: only --lang or PYL71_LANG does.
#pragma once
#include <QString>
#include <optional>

enum class Language { Japanese, English };

// "ja" or "en"; nothing for any other text.
std::optional<Language> LanguageFromName(const QString& name);
// Shows the editor's texts in the language from now on (texts already shown
// stay as they are). False when the English translation cannot be loaded; the
// texts then stay Japanese.
bool SetLanguage(Language language);
Language CurrentLanguage();
// The translation file's name, looked up in ProgramFolder().
inline constexpr const char* kEnglishTranslationFile = "PylEditor71J_en.qm";
