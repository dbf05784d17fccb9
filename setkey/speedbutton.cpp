// SPDX-License-Identifier: GPL-3.0-or-later
#include "setkey/speedbutton.h"

#include <QPainter>
#include <QStyleOptionToolButton>
#include <QStylePainter>

TSpeedButton::TSpeedButton(QWidget* parent) : QToolButton(parent)
{
    // The button never takes the focus, so clicking it leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
}

QSize TSpeedButton::sizeHint() const
{
    const QFontMetrics fm(font());
    const QString shown = QString(text()).remove(QLatin1Char('&'));
    // The glyph and caption sit side by side with no gap, plus 3 pixels of margin on each side.
    // For example, a 16-pixel icon and a 40-pixel caption give a width of 62.
    return {iconSize().width() + fm.horizontalAdvance(shown) + 6, qMax(iconSize().height(), fm.height()) + 6};
}

void TSpeedButton::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    QStyleOptionToolButton opt;
    initStyleOption(&opt);
    // The frame of a flat button: only while hovered or pressed.
    if (opt.state & (QStyle::State_MouseOver | QStyle::State_Sunken)) {
        p.drawPrimitive(QStyle::PE_PanelButtonTool, opt);
    }

    const QPixmap glyph = icon().pixmap(iconSize(), isEnabled() ? QIcon::Normal : QIcon::Disabled);
    const QFontMetrics fm(font());
    const QString shown = QString(text()).remove(QLatin1Char('&'));
    const int textWidth = fm.horizontalAdvance(shown);
    const int glyphWidth = glyph.isNull() ? 0 : iconSize().width();
    const int shift = isDown() ? 1 : 0;
    // This centres the glyph and caption as one block. For example, a 100-pixel-wide button with
    // 16 + 40 pixels of content starts at x = 22. While the button is pressed, everything moves
    // one pixel right and down.
    int x = (width() - glyphWidth - textWidth) / 2 + shift;
    if (!glyph.isNull())
        p.drawPixmap(x, (height() - iconSize().height()) / 2 + shift, glyph);
    x += glyphWidth;
    const QRect textRect(x, shift, textWidth + 2, height());
    p.setPen(palette().color(QPalette::ButtonText));
    // TextShowMnemonic underlines the mnemonic letter and does not draw the '&'. That is why the
    // width was measured without it.
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, text());
}
