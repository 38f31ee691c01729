/*
 * Paints the pictures the dialogs show into pixmaps of the requested size. Each public function
 * starts from a transparent canvas made by Blank and works out positions as fractions of the
 * canvas, so a picture keeps its proportions at other sizes. The word mark, the band and the
 * window icon share DrawSeal for the embedded icon, while the padlock is built from plain shapes.
 */
#include "ui/Artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QString>

#include "common/ProductInfo.h"

namespace qse::ui {

namespace {

const QColor kDeepBlue(18, 60, 120);

// Raises each dimension to at least 1, so 0x20 becomes 1x20: QPainter cannot paint on a null
// pixmap. The fill is needed because a new pixmap's contents are undefined.
QPixmap Blank(QSize size) {
    QPixmap pixmap(size.expandedTo(QSize(1, 1)));
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// The product's icon (a seal with a quill), from the images built into the
// module: the smallest one at least as large as the box, scaled into it.
void DrawSeal(QPainter& painter, QRectF box) {
    const char* source = box.width() <= 48 && box.height() <= 48 ? ":/icons/48x48/quiravel-signing-extension.png"
                                                                 : ":/icons/128x128/quiravel-signing-extension.png";
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPixmap icon(QString::fromLatin1(source));
    painter.drawPixmap(box, icon, QRectF(icon.rect()));
}

}  // namespace

// For 200x40 the seal fills x 160 to 200 and the text, 24 pixels high, ends at 150, which leaves a
// gap of a quarter of the height.
QPixmap ProductLogo(QSize size) {
    QPixmap pixmap = Blank(size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    qreal side = pixmap.height();
    DrawSeal(painter, QRectF(pixmap.width() - side, 0, side, side));
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(static_cast<int>(side * 0.62));
    painter.setFont(font);
    painter.setPen(kDeepBlue);
    painter.drawText(QRectF(0, 0, pixmap.width() - side * 1.25, side), Qt::AlignRight | Qt::AlignVCenter,
                     QString::fromStdString(GetProductName()));
    return pixmap;
}

QPixmap LoginPicture(QSize size) {
    QPixmap pixmap = Blank(size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    qreal w = pixmap.width(), h = pixmap.height();
    qreal side = std::min(w, h);
    // On a 100x100 canvas the body is 80x56 at (10, 42) and the shackle's box 48x75 at (26, 2).
    QRectF body((w - side * 0.8) / 2, h - side * 0.58, side * 0.8, side * 0.56);
    painter.setPen(QPen(kDeepBlue, side * 0.1));
    painter.setBrush(Qt::NoBrush);
    QRectF shackle(body.left() + body.width() * 0.2, body.top() - side * 0.4, body.width() * 0.6, side * 0.75);
    // Qt counts arc angles in sixteenths of a degree, so this is the upper half of the ellipse.
    // The two lines carry its ends down to the body, which is painted afterwards and covers them.
    painter.drawArc(shackle, 0, 180 * 16);
    painter.drawLine(QPointF(shackle.left(), shackle.center().y()), QPointF(shackle.left(), body.top()));
    painter.drawLine(QPointF(shackle.right(), shackle.center().y()), QPointF(shackle.right(), body.top()));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(230, 170, 40));
    painter.drawRoundedRect(body, side * 0.08, side * 0.08);
    painter.setBrush(kDeepBlue);
    painter.drawEllipse(QPointF(body.center().x(), body.center().y() - side * 0.04), side * 0.07, side * 0.07);
    painter.drawRect(QRectF(body.center().x() - side * 0.03, body.center().y(), side * 0.06, side * 0.14));
    return pixmap;
}

QPixmap AboutPicture(QSize size) {
    QPixmap pixmap = Blank(size);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, pixmap.height());
    gradient.setColorAt(0, kDeepBlue);
    gradient.setColorAt(1, QColor(70, 140, 210));
    painter.fillRect(pixmap.rect(), gradient);
    // The seal is sized by the width alone: a 100x300 band gets a 70 pixel seal at (15, 36).
    qreal side = pixmap.width() * 0.7;
    DrawSeal(painter, QRectF((pixmap.width() - side) / 2, pixmap.height() * 0.12, side, side));
    return pixmap;
}

QPixmap WindowIconPixmap(int side) {
    QPixmap pixmap = Blank(QSize(side, side));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // One pixel stays free on each side, so a 32 pixel icon has a 30 pixel box and uses the 48x48
    // image.
    DrawSeal(painter, QRectF(1, 1, side - 2, side - 2));
    return pixmap;
}

}  // namespace qse::ui
