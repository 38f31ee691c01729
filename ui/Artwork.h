#pragma once
#include <QPixmap>
#include <QSize>

namespace qse::ui {

// The pictures of the dialogs, drawn rather than shipped as files.
QPixmap ProductLogo(QSize size);     // the product's word mark (signer dialog)
QPixmap LoginPicture(QSize size);    // a padlock (login dialog)
QPixmap AboutPicture(QSize size);    // the tall band of the About dialog
QPixmap WindowIconPixmap(int side);  // the window icon: a seal

}  // namespace qse::ui
