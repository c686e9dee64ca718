/*
 * Reads, writes and removes one desktop file that starts a given program at login. The file is the
 * only record: isStartAtLogin parses it afresh at each call, and setStartAtLogin asks that first,
 * for on and off alike, to learn whether there is anything to do. Both rely on execValue giving
 * the same text each time, so a change to its quoting would make entries already on disk count as
 * another program's.
 */
#include "login_items.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <optional>

namespace quorvane::ui {
namespace {

const QString kEntryName = QStringLiteral("Quorvane.desktop");
const QString kGroup = QStringLiteral("[Desktop Entry]");

// Characters that make a desktop-entry argument need quotes.
bool needsQuotes(QChar c) {
    static const QString reserved = QStringLiteral(" \t\"'\\><~|&;$*?#()`");
    return reserved.contains(c);
}

// The value of key in the [Desktop Entry] group, as written in the file.
std::optional<QString> entryValue(const QByteArray& content, const QString& key) {
    bool inGroup = false;
    for (const QByteArray& raw : content.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'[')) {
            // Another group header ends the search area, so an Exec line of a desktop action is
            // not mistaken for the entry's own.
            inGroup = line == kGroup;
            continue;
        }
        if (!inGroup || line.startsWith(u'#'))
            continue;
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0 && line.left(eq).trimmed() == key)
            return line.mid(eq + 1).trimmed();
    }
    return std::nullopt;
}

}  // namespace

LoginItems::LoginItems(QString autostartDirectory, QString programPath)
    : directory_(std::move(autostartDirectory)), programPath_(std::move(programPath)) {}

LoginItems LoginItems::forThisApplication() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return LoginItems(config + QStringLiteral("/autostart"),
                      QCoreApplication::applicationFilePath());
}

QString LoginItems::entryPath() const {
    return directory_ + u'/' + kEntryName;
}

QString LoginItems::execValue(const QString& programPath) {
    if (!programPath.startsWith(u'/'))
        return {};
    bool quote = false;
    QString arg;
    for (QChar c : programPath) {
        // A line break in the path would end the Exec line and turn the rest into a line of its
        // own.
        if (c.category() == QChar::Other_Control)
            return {};
        quote = quote || needsQuotes(c);
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            arg += u'\\';
        arg += c;
    }
    if (quote)
        arg = u'"' + arg + u'"';
    // A percent sign starts a field code, and the value itself escapes backslashes.
    arg.replace(u'%', QStringLiteral("%%"));
    // Comes last, so that it also doubles the backslashes added above: /opt/a$b is first quoted as
    // "/opt/a\$b" and then written as "/opt/a\\$b".
    arg.replace(u'\\', QStringLiteral("\\\\"));
    return arg;
}

bool LoginItems::isStartAtLogin() const {
    const QString exec = execValue(programPath_);
    QFile file(entryPath());
    if (exec.isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = file.read(64 * 1024);
    const auto value = entryValue(content, QStringLiteral("Exec"));
    const auto hidden = entryValue(content, QStringLiteral("Hidden"));
    // A file without an Exec line gives nullopt, which never equals exec.
    return value == exec && hidden.value_or(QString()) != QStringLiteral("true");
}

bool LoginItems::setStartAtLogin(bool on) {
    if (on) {
        // A hidden entry, or one that starts another path, fails this test and is replaced below.
        if (isStartAtLogin())
            return true;
        const QString exec = execValue(programPath_);
        if (exec.isEmpty() || !QDir().mkpath(directory_))
            return false;
        QSaveFile file(entryPath());
        if (!file.open(QIODevice::WriteOnly))
            return false;
        const QString text = kGroup + QStringLiteral("\nType=Application\nName=Quorvane\nExec=") +
                             exec +
                             QStringLiteral("\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
        file.write(text.toUtf8());
        // The new content takes the file's place only here, and a failed write makes commit answer
        // false with the old file kept.
        return file.commit();
    }
    if (!isStartAtLogin())
        return true;
    return QFile::remove(entryPath());
}

}  // namespace quorvane::ui
