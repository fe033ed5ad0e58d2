// The small flat buttons under the list windows (accounts, currencies): the add and delete glyphs and
// the button that carries them, so that every list draws them alike.
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

class QToolButton;
class QWidget;

// The glyph of the add and delete buttons: a plus or a minus drawn in `color` (the button's text colour).
QIcon SignIcon(bool plus, const QColor& color);

// A flat 16-point icon button under a list, with `toolTip` as its tool tip and its accessible name.
QToolButton* MakeBarButton(const QIcon& icon, const QString& toolTip, QWidget* parent);
