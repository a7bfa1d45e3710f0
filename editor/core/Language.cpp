/*
 * Keeps the editor's language in two globals: the installed English translator, owned here, and
 * the language last set. SetLanguage replaces both, and CurrentLanguage reads the second.
 */
#include "Language.h"

#include "ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QTranslator>
#include <memory>

namespace {
std::unique_ptr<QTranslator> g_translator;
Language g_language = Language::Japanese;
}  // namespace

std::optional<Language> LanguageFromName(const QString& name) {
    if (name == QLatin1String("ja")) return Language::Japanese;
    if (name == QLatin1String("en")) return Language::English;
    return std::nullopt;
}

bool SetLanguage(Language language) {
    if (g_translator) {
        QCoreApplication::removeTranslator(g_translator.get());
        g_translator.reset();
    }
    // Japanese is recorded before the load, so a failed load leaves the recorded language matching
    // the fact that no translator is installed.
    g_language = Language::Japanese;
    if (language == Language::Japanese) return true;
    auto translator = std::make_unique<QTranslator>();
    const QString file = QString::fromLatin1(kEnglishTranslationFile);
    if (!translator->load(file, ProgramFolder())) return false;
    QCoreApplication::installTranslator(translator.get());
    g_translator = std::move(translator);
    g_language = language;
    return true;
}

Language CurrentLanguage() { return g_language; }
