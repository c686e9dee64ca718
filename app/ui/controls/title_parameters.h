// A button's styled title and the optional attributes that change it.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>

namespace quorvane::ui {

// A title with one font, one colour and one horizontal alignment over all of its text. An empty
// title carries no attributes.
struct AttributedTitle {
    QString text;
    QFont font;
    QColor color;
    Qt::Alignment alignment = Qt::AlignHCenter;

    bool isEmpty() const { return text.isEmpty(); }
};

// The attributes a title operation may be given; an absent one takes the operation's default.
struct TitleParameters {
    std::optional<Qt::Alignment> alignment;  // Qt::AlignLeft, Qt::AlignHCenter or Qt::AlignRight
    std::optional<QColor> color;
    std::optional<QFont> font;
};

}  // namespace quorvane::ui
