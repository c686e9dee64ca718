/*
 * Copies the application's font and sets its pixel size; boldSystemFont starts from systemFont,
 * which clears bold first.
 */
#include "ui_fonts.h"

#include <QGuiApplication>

namespace quorvane::ui {

QFont systemFont(int pixelSize) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixelSize);
    font.setBold(false);
    return font;
}

QFont boldSystemFont(int pixelSize) {
    QFont font = systemFont(pixelSize);
    font.setBold(true);
    return font;
}

}  // namespace quorvane::ui
