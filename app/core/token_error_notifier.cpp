#include "token_error_notifier.h"

#include <QCoreApplication>

namespace quorvane::app {

TokenErrorNotifier& TokenErrorNotifier::instance() {
    // Lives until the process ends, with the main thread as its thread.
    static TokenErrorNotifier* notifier = [] {
        auto* n = new TokenErrorNotifier;
        if (auto* app = QCoreApplication::instance())
            n->moveToThread(app->thread());
        return n;
    }();
    return *notifier;
}

}  // namespace quorvane::app
