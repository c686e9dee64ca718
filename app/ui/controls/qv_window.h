// The application's one window: a top-level widget with a white background. It tells its owner
// when the user closes it, so that closing can hide the window instead of ending the program.
#pragma once

#include <QWidget>

namespace quorvane::ui {

class QVWindow : public QWidget {
    Q_OBJECT
 public:
    explicit QVWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::Window);

 signals:
    void windowWillClose();

 protected:
    void closeEvent(QCloseEvent* event) override;
};

}  // namespace quorvane::ui
