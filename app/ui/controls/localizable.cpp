/*
 * Looks up interface texts in one of two tables read from JSON resources, chosen by a process-wide
 * language value. Tables and language are function-local statics, set up on first use, which C++
 * guards against concurrent callers. The language is atomic because it can change later.
 */
#include "localizable.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QStringList>

#include <atomic>

namespace quorvane::ui {
namespace {

using Table = QHash<QString, QString>;

Table loadTable(const QString& path) {
    Table table;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return table;
    // Content that does not parse gives an empty object and so an empty table, and each lookup
    // then returns its key.
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Values that are not strings are skipped, so their keys count as missing.
        if (it.value().isString())
            table.insert(it.key(), it.value().toString());
    }
    return table;
}

// Both tables are read once and never change afterwards, so lookups need no lock.
const Table& table(Localizable::Language language) {
    // The first lookup loads both tables, whichever language it asks for.
    static const Table english = loadTable(QStringLiteral(":/localizable/en.json"));
    static const Table chinese = loadTable(QStringLiteral(":/localizable/zh-Hans.json"));
    return language == Localizable::Language::SimplifiedChinese ? chinese : english;
}

// A language set before any lookup also passes through here, so the locale default is stored first
// and cannot overwrite it.
std::atomic<Localizable::Language>& currentLanguage() {
    static std::atomic<Localizable::Language> language{
        Localizable::languageForLocale(QLocale::system().name())};
    return language;
}

}  // namespace

QString Localizable::text(const QString& key) {
    const Table& texts = table(language());
    const auto it = texts.constFind(key);
    return it == texts.constEnd() ? key : it.value();
}

Localizable::Language Localizable::language() {
    return currentLanguage().load();
}

void Localizable::setLanguage(Language language) {
    currentLanguage().store(language);
}

Localizable::Language Localizable::languageForLocale(const QString& localeName) {
    // The prefix alone decides: zh_CN and zh_TW both give SimplifiedChinese, de_DE gives English.
    return localeName.startsWith(QLatin1String("zh"), Qt::CaseInsensitive)
               ? Language::SimplifiedChinese
               : Language::English;
}

QStringList Localizable::keys(Language language) {
    return table(language).keys();
}

}  // namespace quorvane::ui
