/*
 * Turns the keyring's asynchronous jobs into blocking calls. Reading, writing and removing all go
 * through run, which posts a job to the keyring thread and then sleeps on a shared Answer until
 * the job's handler fills it or the limit passes. A call must not come from the keyring thread
 * itself: its job could not start while the call waits.
 */
#include "keychain_secret_store.h"

#include <qt6keychain/keychain.h>

#include <QThread>
#include <condition_variable>
#include <mutex>

namespace quorvane::app {

// Owned jointly by the waiting caller and the job's handlers, so a job that ends after the caller
// gave up still writes into live memory. The mutex guards the other fields.
struct KeychainSecretStore::Answer {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    Result result = Result::Unavailable;
    QString secret;

    void finish(Result r, QString s) {
        std::lock_guard lock(mutex);
        result = r;
        secret = std::move(s);
        done = true;
        ready.notify_all();
    }
};

namespace {

// The keyring thread's context object; the thread and the object live until the process ends.
QObject* keyringContext() {
    // The static initializer runs once even when several threads arrive together, so they all
    // share one thread. The object moves there before the start, and calls queued on it run in
    // that thread's event loop.
    static QObject* const context = [] {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("keyring"));
        auto* object = new QObject;
        object->moveToThread(thread);
        thread->start();
        return object;
    }();
    return context;
}

}  // namespace

KeychainSecretStore::KeychainSecretStore(QString service, std::chrono::milliseconds limit)
    : service_(std::move(service)), limit_(limit) {}

SecretStore::Result KeychainSecretStore::read(const QString& account, QString* secret) {
    return run(Kind::Read, account, {}, secret);
}

SecretStore::Result KeychainSecretStore::write(const QString& account, const QString& secret) {
    return run(Kind::Write, account, secret, nullptr);
}

SecretStore::Result KeychainSecretStore::remove(const QString& account) {
    return run(Kind::Remove, account, {}, nullptr);
}

SecretStore::Result KeychainSecretStore::run(Kind kind, const QString& account,
                                             const QString& secretIn, QString* secretOut) {
    // An empty account never reaches the keyring, and even a write then reports NotFound.
    if (account.isEmpty())
        return Result::NotFound;
    auto answer = std::make_shared<Answer>();
    const QString service = service_;
    // The lambda copies all it needs, since after a time-out it may run when the caller's
    // arguments are gone.
    const bool posted = QMetaObject::invokeMethod(
        keyringContext(),
        [kind, account, secretIn, service, answer] {
            QKeychain::Job* job = nullptr;
            switch (kind) {
                case Kind::Read:
                    job = new QKeychain::ReadPasswordJob(service);
                    break;
                case Kind::Write: {
                    auto* w = new QKeychain::WritePasswordJob(service);
                    w->setTextData(secretIn);
                    job = w;
                    break;
                }
                case Kind::Remove:
                    job = new QKeychain::DeletePasswordJob(service);
                    break;
            }
            job->setAutoDelete(true);
            // Without a keyring the job fails, and the caller sees Unavailable, rather than the
            // secret being stored in plain text.
            job->setInsecureFallback(false);
            job->setKey(account);
            QObject::connect(job, &QKeychain::Job::finished, job, [answer](QKeychain::Job* j) {
                switch (j->error()) {
                    case QKeychain::NoError: {
                        // The cast gives null for write and remove jobs, which therefore succeed
                        // with an empty secret.
                        auto* r = qobject_cast<QKeychain::ReadPasswordJob*>(j);
                        answer->finish(Result::Ok, r ? r->textData() : QString());
                        return;
                    }
                    case QKeychain::EntryNotFound:
                        answer->finish(Result::NotFound, {});
                        return;
                    default:
                        answer->finish(Result::Unavailable, {});
                        return;
                }
            });
            job->start();
        },
        Qt::QueuedConnection);
    if (!posted)
        return Result::Unavailable;

    std::unique_lock lock(answer->mutex);
    // Testing done covers an answer that came before the wait began, as well as spurious wake-ups.
    // A time-out does not cancel the job: a write reported as Unavailable may still take effect
    // later.
    if (!answer->ready.wait_for(lock, limit_, [&] { return answer->done; })) {
        return Result::Unavailable;
    }
    // Reached on failure too, so a NotFound read clears the caller's string, while a time-out
    // leaves it untouched.
    if (secretOut)
        *secretOut = answer->secret;
    return answer->result;
}

}  // namespace quorvane::app
