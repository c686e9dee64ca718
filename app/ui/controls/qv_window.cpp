/*
 * A widget filled with white from its palette, which announces a close before the default handling
 * of the close event runs.
 */
#include "qv_window.h"

#include <QCloseEvent>
#include <QPalette>

namespace quorvane::ui {

QVWindow::QVWindow(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    setAutoFillBackground(true);
}

void QVWindow::closeEvent(QCloseEvent* event) {
    emit windowWillClose();
    QWidget::closeEvent(event);
}

}  // namespace quorvane::ui
