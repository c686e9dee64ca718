// Construction, start-up, the delegate, the log hook and the key pair.
#include "connnect_help.h"

#include <QJsonDocument>

#include "pv_app_model.h"
#include "text_codec.h"
#include "utils_help.h"

namespace quorvane::app {

// installer_ takes the installer out of seams_, so seams_ has to stay declared before it in the
// class, and seams_.installer is null from here on. The link must not be null, as it is used at
// once.
ConnnectHelp::ConnnectHelp(ConnnectHelpDelegate* delegate, ConnnectHelpSeams seams)
    : delegate_(delegate),
      seams_(std::move(seams)),
      installer_(std::move(seams_.installer)),
      alive_(std::make_shared<bool>(true)) {
    seams_.link->setObserver(this);
}

ConnnectHelp::~ConnnectHelp() {
    // Dropped first, so that tasks wrapped by guarded() and still queued do nothing when they come
    // due.
    alive_.reset();
    if (closeUtunTimer_)
        seams_.scheduler->cancel(*closeUtunTimer_);
}

void ConnnectHelp::start() {
    setUser_ISP(QStringLiteral("ctn"));
    // The pair is made before the helper is contacted, so a connect that follows finds a public
    // key to send.
    opensslGenerate();
    if (installer_->helperInstalled()) {
        checkAndSetThen([this] { tryXPCConnect(); });
    } else {
        later(std::chrono::seconds(1), [this] {
            setXpcStatus(WQXPCStatusNotInstalled);
            runInstallation(true);
        });
    }
    if (seams_.wake)
        seams_.wake->start([this] { receiveWakeNote(); });
    monitorReachabilityStatus();
}

void ConnnectHelp::setDelegate(ConnnectHelpDelegate* delegate) {
    // Status reports already queued read delegate_ when they run, so they go to the new delegate,
    // or nowhere when it is null.
    delegate_ = delegate;
}

QString ConnnectHelp::user_ISP() const {
    QMutexLocker lock(&fieldsMutex_);
    return user_ISP_;
}

void ConnnectHelp::setUser_ISP(const QString& isp) {
    QMutexLocker lock(&fieldsMutex_);
    user_ISP_ = isp;
}

QJsonObject ConnnectHelp::loginDic() const {
    return loginDic_;
}

void ConnnectHelp::applog(const QString& text) const {
    if (seams_.log)
        seams_.log(text);
    else
        PVAppModel::applog_append(text);
}

void ConnnectHelp::later(Scheduler::Duration delay, std::function<void()> task) {
    seams_.scheduler->postMainAfter(delay, guarded(std::move(task)));
}

void ConnnectHelp::onMain(std::function<void()> task) {
    seams_.scheduler->postMain(guarded(std::move(task)));
}

// The flag is tested when the task runs, not when it is posted. Holding it does not keep the
// controller alive, so the controller must be destroyed on the main thread, where these tasks run.
Scheduler::Task ConnnectHelp::guarded(std::function<void()> task) const {
    return [alive = std::weak_ptr<bool>(alive_), task = std::move(task)] {
        if (task && alive.lock())
            task();
    };
}

int64_t ConnnectHelp::monotonicMillis() const {
    return seams_.scheduler->now().count();
}

// ---- key pair

void ConnnectHelp::opensslGenerate() {
    // Generated outside the lock, so other threads wait only for the move, and a failure never
    // touches keys_.
    RsaKeyPair fresh;
    if (!fresh.generate())
        return;  // the earlier pair stays
    QMutexLocker lock(&fieldsMutex_);
    keys_ = std::move(fresh);
}

QString ConnnectHelp::opensslPubKey() const {
    QMutexLocker lock(&fieldsMutex_);
    return keys_.publicKeyText();
}

std::optional<QString> ConnnectHelp::opensslDecodePriKey(const QString& text) const {
    // Held to the end, so that opensslGenerate cannot swap the pair between the hasKey test and
    // the decryption. Without a pair the text goes through UtilsHelp::yl_Decode, where an empty
    // result counts as failure.
    QMutexLocker lock(&fieldsMutex_);
    if (!keys_.hasKey()) {
        if (text.isEmpty())
            return std::nullopt;
        const QString plain = UtilsHelp::yl_Decode(text, QString());
        if (plain.isEmpty())
            return std::nullopt;
        return plain;
    }
    const auto plain = keys_.decrypt(text);
    if (!plain)
        return std::nullopt;
    return QString::fromUtf8(*plain);
}

QString ConnnectHelp::stringFromData(const QByteArray& data) {
    // Bytes that are not valid UTF-8 give the empty text, the same as empty input.
    return text::decodeUtf8(data).value_or(QString());
}

QString ConnnectHelp::opensslReadPublicKeyPEM() const {
    QMutexLocker lock(&fieldsMutex_);
    return keys_.publicKeyPem();
}

QString ConnnectHelp::opensslReadPrivateeyPEM() const {
    QMutexLocker lock(&fieldsMutex_);
    return keys_.privateKeyPem();
}

bool ConnnectHelp::opensslCreatPublcKey() {
    QMutexLocker lock(&fieldsMutex_);
    RsaKeyPair made = RsaKeyPair::fromPublicKeyPem(keys_.publicKeyPem());
    // On failure an earlier publicKey_ stays in use.
    if (!made.hasKey())
        return false;
    publicKey_ = std::move(made);
    return true;
}

std::optional<QByteArray> ConnnectHelp::opensslPubcliKeyEncrypt(const QByteArray& data) const {
    QMutexLocker lock(&fieldsMutex_);
    // Once made, publicKey_ is preferred, and opensslGenerate does not renew it: after a new pair,
    // call opensslCreatPublcKey again to keep the two in step.
    return (publicKey_.hasKey() ? publicKey_ : keys_).publicEncrypt(data);
}

std::optional<QByteArray> ConnnectHelp::opensslPublicKeyDecrypt(const QByteArray& data) const {
    QMutexLocker lock(&fieldsMutex_);
    return (publicKey_.hasKey() ? publicKey_ : keys_).publicDecrypt(data);
}

std::optional<QByteArray> ConnnectHelp::opensslPrivateKeyDecrypt(const QByteArray& data) const {
    QMutexLocker lock(&fieldsMutex_);
    return keys_.privateDecrypt(data);
}

std::optional<QByteArray> ConnnectHelp::opensslPrivateEncrypt(const QByteArray& data) const {
    QMutexLocker lock(&fieldsMutex_);
    return keys_.privateEncrypt(data);
}

}  // namespace quorvane::app
