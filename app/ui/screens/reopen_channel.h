// Opening the application while it runs: the running copy listens on a local socket in the user's
// private folder; a new copy asks it over that socket to show its window. One request is the line
// "show\n", answered with "ok\n" once the handler ran. Main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>

class QLocalServer;
class QLocalSocket;

namespace quorvane::ui {

class ReopenServer final : public QObject {
    Q_OBJECT
 public:
    explicit ReopenServer(QObject* parent = nullptr);
    ~ReopenServer() override;

    // Listens on socketPath, replacing a socket left there by a copy that died (the caller holds
    // the single-instance lock, so no live copy owns it). False when it cannot listen.
    bool listen(const QString& socketPath);
    // Runs for every request; a request that came before a handler was set runs it when it is set.
    void setHandler(std::function<void()> handler);

 private:
    void serve(QLocalSocket* socket);

    QLocalServer* server_;
    std::function<void()> handler_;
    bool requestedEarly_ = false;
};

// Asks the copy listening on socketPath to show its window; true once it answered within timeout.
bool askRunningCopyToShow(const QString& socketPath,
                          std::chrono::milliseconds timeout = std::chrono::seconds(2));

// The same request without waiting for the answer, for the main thread of a running copy (which may
// be the copy that listens there, so waiting would hold up its own server). The connection is
// given up after `timeout`.
void postShowRequest(const QString& socketPath,
                     std::chrono::milliseconds timeout = std::chrono::seconds(2));

}  // namespace quorvane::ui
