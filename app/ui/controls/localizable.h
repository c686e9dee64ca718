// Interface texts by key. Each language has a key-to-text table among the resources; the language
// follows the system locale (Chinese locales get Simplified Chinese, every other locale English).
// A key missing from the table shows as the key itself. Callable from any thread.
#pragma once

#include <QString>

namespace quorvane::ui {

class Localizable {
 public:
    enum class Language { English, SimplifiedChinese };

    static QString text(const QString& key);
    static Language language();
    // Chooses the language for the rest of the run (tests, the gallery); the default comes from
    // the system locale.
    static void setLanguage(Language language);
    static Language languageForLocale(const QString& localeName);
    // Every key of the given language's table, for checks of the tables themselves.
    static QStringList keys(Language language);
};

}  // namespace quorvane::ui
