#pragma once
#include <QDialog>

#include "common/Dialogs.h"

namespace qse::ui {

// Shows one certificate: names, validity, serial number, fingerprints,
// key usage and whether it is qualified.
class CertificateViewer : public QDialog {
    Q_OBJECT
public:
    explicit CertificateViewer(const CertView& view, QWidget* parent = nullptr);
};

}  // namespace qse::ui
