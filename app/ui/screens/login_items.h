// The session's login items: the application's XDG autostart entry
// (<config>/autostart/Quorvane.desktop), which starts the program at the next login. An entry is
// the application's when its Exec line starts exactly this program's path and it is not hidden.
#pragma once

#include <QString>

namespace quorvane::ui {

class LoginItems {
 public:
    // autostartDirectory: the folder of autostart entries; programPath: the absolute path of the
    // program the entry starts.
    LoginItems(QString autostartDirectory, QString programPath);
    // The user's autostart folder ($XDG_CONFIG_HOME/autostart) and this running program.
    static LoginItems forThisApplication();

    QString entryPath() const;
    // The Exec value that starts the program, quoted as desktop entries require; empty for a path
    // that no entry can name (relative, or with control characters).
    static QString execValue(const QString& programPath);

    bool isStartAtLogin() const;
    // On: writes the entry unless the application already has one. Off: removes the application's
    // entry and leaves an entry of another program alone. Answers whether that write or removal
    // succeeded (true when nothing needed doing).
    bool setStartAtLogin(bool on);

 private:
    QString directory_;
    QString programPath_;
};

}  // namespace quorvane::ui
