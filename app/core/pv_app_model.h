// The application's one holder of the signed-in user. It keeps the current user in memory and the
// stored sign-in for the next start: the user name encrypted in the user defaults, the secret in
// the desktop keyring, or (only where no keyring answers) encrypted in the user defaults under the
// user name.
#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSemaphore>
#include <QString>
#include <memory>

#include "pv_user_model.h"
#include "secret_store.h"
#include "user_defaults.h"

namespace quorvane::app {

class PVAppModel {
 public:
    // keyring may be null: then only the user defaults hold the secret. Without defaults nothing
    // is stored or read back.
    PVAppModel(std::shared_ptr<UserDefaults> defaults, std::shared_ptr<SecretStore> keyring);

    // The process-wide instance: the stores configureShared gave (the platform's at start-up),
    // or none before that.
    static PVAppModel& shared();
    // Replaces the process-wide instance's stores; call it at start-up, before anything uses
    // shared().
    static void configureShared(std::shared_ptr<UserDefaults> defaults,
                                std::shared_ptr<SecretStore> keyring);

    std::shared_ptr<PVUserModel> currentUser() const;
    // Sets the current user and writes or clears the stored sign-in: a user with next true is
    // stored (when name and secret are non-empty), one with next false clears it; none leaves the
    // stored sign-in as it is.
    void setCurrentUser(std::shared_ptr<PVUserModel> user);

    // The stored user name, or the empty text.
    QString username() const;
    // The stored secret of the stored user name, or the empty text.
    QString secret() const;

    QByteArray ivData() const { return ivData_; }

    // The log sink of the connection core and the window: the application writes no log.
    static void applog_append(const QString& text);

    // The user-defaults key of the stored user name (a setting of the build).
    static QString storedUserNameKey();

    // Plain values kept for the owner; nothing in the application reads them, and the stored
    // sign-in (username(), secret()) is not affected by setUsername or setSecret.
    bool tokenRet() const;
    void setTokenRet(bool value);
    QString session() const;
    void setSession(const QString& value);
    QString applog() const;
    void setApplog(const QString& value);
    QString plainUsername() const;
    void setUsername(const QString& value);
    QString plainSecret() const;
    void setSecret(const QString& value);
    QObject* textView() const;
    void setTextView(QObject* view);
    QSemaphore& semaphore() { return semaphore_; }

 private:
    void storeUser(const QString& name, const QString& secret);
    void clearStoredUser(const QString& name);
    void forgetStoredSecret(const QString& name);

    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<SecretStore> keyring_;
    const QByteArray ivData_;

    mutable QMutex userMutex_;
    std::shared_ptr<PVUserModel> currentUser_;
    QMutex storeMutex_;  // one stored-credential update at a time

    mutable QMutex plainMutex_;  // the plain values below
    bool tokenRet_ = false;
    QString session_;
    QString applog_;
    QString plainUsername_;
    QString plainSecret_;
    QPointer<QObject> textView_;
    QSemaphore semaphore_;
};

}  // namespace quorvane::app
