/*
 * Hands each request to a worker on its own thread through queued calls, so send returns without
 * waiting.
 */
#include "qt_http_client.h"

#include "http_worker.h"

namespace quorvane::app {

QtHttpClient::QtHttpClient(const QString& caFile, int maxConcurrent) {
    thread_.setObjectName(QStringLiteral("http"));
    // No parent: Qt refuses to move an object that has one.
    worker_ = new HttpWorker(caFile, maxConcurrent);
    worker_->moveToThread(&thread_);
    thread_.start();
}

QtHttpClient::~QtHttpClient() {
    HttpWorker* worker = worker_;
    // Blocks until the worker is deleted in its own thread, whose event loop must still run: quit
    // comes after.
    QMetaObject::invokeMethod(
        worker,
        [worker] {
            worker->shutdown();
            delete worker;
        },
        Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

void QtHttpClient::send(HttpRequest request, Completion completion) {
    HttpWorker* worker = worker_;
    QMetaObject::invokeMethod(
        worker,
        [worker, request = std::move(request), completion = std::move(completion)]() mutable {
            worker->enqueue(std::move(request), std::move(completion));
        },
        Qt::QueuedConnection);
}

}  // namespace quorvane::app
