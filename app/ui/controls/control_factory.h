// The factories with which every screen makes its labels, text fields and buttons, and the title
// operation for any button. Each factory returns a new control; the caller places it (the frames
// are only initial) and its parent view owns it. Main thread only.
#pragma once

#include <QColor>
#include <QString>

#include "title_parameters.h"

class QAbstractButton;
class QLabel;
class QWidget;

namespace quorvane::ui {

class QVTextField;
class QVSecureTextField;
class RBButton;

class ControlFactory {
 public:
    // A plain, non-editable label: bold 10 px, left-aligned, black; frame 116, 0, 80, 20.
    static QLabel* createTitleLabel(const QString& text, QWidget* parent = nullptr);
    // A text field whose value (not placeholder) is text: 12 px, black, a 1 px #007BFF border on
    // white; frame 0, 0, 320, 30.
    static QVTextField* createTextField(const QString& text, QWidget* parent = nullptr);
    // The masked counterpart of createTextField().
    static QVSecureTextField* createPwdTextField(const QString& text, QWidget* parent = nullptr);
    // A filled blue button with a bold 12 px white centred title; frame 0, 90, 160, 40.
    static RBButton* createActionButton(const QString& text, QWidget* parent = nullptr);
    // A white button with a 12 px centred title in titleColor, grey under the pointer.
    static RBButton* createSmallButton(const QString& text, const QColor& titleColor,
                                       QWidget* parent = nullptr);
    static RBButton* createBlueSmallButton(const QString& text, QWidget* parent = nullptr);
    static RBButton* createGreenSmallButton(const QString& text, QWidget* parent = nullptr);

    // Gives a button a styled title: alignment left, white and a 16 px system font where the
    // parameters say nothing. A plain button (a check box) takes the font and colour; only an
    // RBButton draws the alignment.
    static void setTitleButton(QAbstractButton* button, const QString& text,
                               const TitleParameters& parameters);
};

}  // namespace quorvane::ui
