/*
 * Keeps integer tags on widgets as a dynamic property, reads text members out of a service error,
 * and holds the process-wide helper check behind one mutex.
 */
#include "login_types.h"

#include <QMutex>
#include <QVariant>

namespace quorvane::ui {

namespace {

const char* const kTagProperty = "qvViewTag";

QMutex& checkMutex() {
    static QMutex mutex;
    return mutex;
}

std::function<bool()>& installedCheck() {
    static std::function<bool()> check;
    return check;
}

}  // namespace

void setViewTag(QWidget* view, int tag) {
    view->setProperty(kTagProperty, tag);
}

int viewTag(const QWidget* view) {
    // An unset property is an invalid QVariant, whose toInt() is 0, so a missing tag cannot be
    // told apart from a tag of 0.
    return view ? view->property(kTagProperty).toInt() : 0;
}

QWidget* viewWithTag(QWidget* parent, int tag) {
    if (!parent)
        return nullptr;
    for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (viewTag(child) == tag)
            return child;
    }
    return nullptr;
}

std::optional<QString> userInfoText(const std::optional<app::AccountServiceError>& error,
                                    const QString& key) {
    if (!error)
        return std::nullopt;
    const QJsonValue value = error->userInfo.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<QString> errorMessage(const std::optional<app::AccountServiceError>& error) {
    return userInfoText(error, QStringLiteral("msg"));
}

bool helperInstalled() {
    std::function<bool()> check;
    {
        QMutexLocker lock(&checkMutex());
        // Copied under the lock and called after its release: the mutex is not recursive, so a
        // check that called setHelperInstalledCheck() would otherwise deadlock.
        check = installedCheck();
    }
    if (check)
        return check();
    return false;
}

void setHelperInstalledCheck(std::function<bool()> check) {
    QMutexLocker lock(&checkMutex());
    installedCheck() = std::move(check);
}

}  // namespace quorvane::ui
