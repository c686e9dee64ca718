// The wake from sleep as the login manager announces it: PrepareForSleep(false) on the system bus.
#pragma once

#include <QObject>

#include "wake_signal.h"

namespace quorvane::app {

class LogindWakeSignal final : public QObject, public WakeSignal {
    Q_OBJECT
 public:
    LogindWakeSignal() = default;
    void start(Handler handler) override;

 private slots:
    void onPrepareForSleep(bool sleeping);

 private:
    Handler handler_;
};

}  // namespace quorvane::app
