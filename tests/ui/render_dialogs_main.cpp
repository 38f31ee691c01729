// Renders every dialog with sample data to PNG files, in English, Czech and
// Slovak: qse-render-dialogs OUTPUT_DIR (run on a display, e.g. under Xvfb).
// Each picture is the dialog's client area under a plain bar with its caption.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <cstdio>
#include <functional>

#include "common/ProductInfo.h"
#include "common/ResText.h"
#include "ui/AboutDlg.h"
#include "ui/CertificateViewer.h"
#include "ui/DialogFrame.h"
#include "ui/FileDialogs.h"
#include "ui/MessageBoxes.h"
#include "ui/PasswordDlg.h"
#include "ui/ScanDlg.h"
#include "ui/SealdeskDlg.h"
#include "ui/ServerLoginDialog.h"
#include "ui/UiText.h"
#include "ui/WaitDlg.h"

using namespace qse;
using namespace qse::ui;

namespace {

// Handling one event can post others, such as a repaint after a layout change, so a single pass
// may leave the window half drawn.
void Settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// grab() draws the widget itself, without the window manager's title bar, so the caption is
// painted above it by hand. With a font height of 16 the bar is 28 pixels, and a 300 pixel high
// body gives a 328 pixel high image.
QImage WithCaption(QWidget& window) {
    QPixmap body = window.grab();
    const int bar = window.fontMetrics().height() + 12;
    QImage image(body.width(), body.height() + bar, QImage::Format_ARGB32);
    image.fill(QColor(60, 64, 72));
    QPainter painter(&image);
    painter.setPen(Qt::white);
    QFont font = window.font();
    font.setBold(true);
    painter.setFont(font);
    // Starting at 10 and being 20 narrower than the body leaves a margin of 10 pixels on both
    // sides.
    painter.drawText(QRect(10, 0, body.width() - 20, bar), Qt::AlignVCenter | Qt::AlignLeft, window.windowTitle());
    painter.drawPixmap(0, bar, body);
    return image;
}

// Shows the window without exec(), so nothing blocks and no answer is needed. The events must be
// settled before the grab, or the picture could miss the final layout. A failed write is printed
// and returned, not thrown, so the caller can go on with the next dialog.
bool Save(QWidget& window, const QString& path) {
    window.show();
    Settle();
    bool ok = WithCaption(window).save(path);
    window.hide();
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", path.toUtf8().constData());
    return ok;
}

// Matches the listCertificates callback of SignerDialogRequest: three rows, or four when all
// certificates are asked for. The last field of a row is its ID, which rememberedId refers to.
std::vector<CertRow> SampleRows(bool showAll) {
    std::vector<CertRow> rows = {
        {"Novák Jan", "Quiravel Test CA", "03.02.2026", "03.02.2027", "Signing key", "bm92YWsK"},
        {"alice example", "Quiravel Test CA", "15.01.2026", "15.01.2028", "alice", "YWxpY2UK"},
        {"Černá Eva", "Qualified Test CA", "01.06.2026", "01.06.2027", "Token slot 1", "Y2VybmEK"},
    };
    if (showAll)
        rows.push_back({"Bob Authentication", "Quiravel Test CA", "10.10.2026", "10.10.2027", "bob-auth", "Ym9iCg=="});
    return rows;
}

const char* kPreview =
    "<form name=\"Application\">\n  <applicant>Jan Novák</applicant>\n  <date>2026-12-18</date>\n"
    "  <amount currency=\"CZK\">1 250,00</amount>\n</form>\n";

// A folder with a few files for the file dialogs to show.
std::string SampleFolder() {
    // The folder lies under the temporary directory and is reused by every call. Opening with
    // WriteOnly truncates, so repeated runs leave the same four small files.
    QString folder = QDir::tempPath() + QStringLiteral("/Documents");
    QDir().mkpath(folder);
    for (const char* name : {"application-form.pdf", "scan-2026-12-18.png", "jnovak.pfx", "notes.txt"}) {
        QFile file(folder + "/" + QLatin1String(name));
        if (file.open(QIODevice::WriteOnly)) file.write("sample\n");
    }
    return folder.toStdString();
}

// Expects the language to be set already, since the texts are loaded while the dialogs are built.
// Each dialog lives in its own block and is gone before the next one is made. Because &= does not
// short-circuit, Save() runs for every dialog even after one has failed, and the result is true
// only if all were written.
bool RenderLanguage(const QString& dir) {
    bool ok = true;
    std::string name = GetProductName();

    SignerDialogRequest sign;
    sign.taskKind = 5;
    sign.previewUrl = "https://forms.example/preview?id=42";
    // The ID of the first row of SampleRows, so the remembered certificate is in the list.
    sign.rememberedId = "bm92YWsK";
    sign.listCertificates = SampleRows;
    // Gives the same text for whatever URL is asked, so the picture needs no network.
    sign.fetchPreview = [](const std::string&) { return std::optional<std::string>(kPreview); };
    {
        CSealdeskDlg dialog(sign);
        ok &= Save(dialog, dir + "/signer.png");
        // The same dialog is saved twice: Save() hides it after the first picture and shows it
        // again with the second tab in front.
        dialog.tabs()->setCurrentIndex(1);
        ok &= Save(dialog, dir + "/signer-data.png");
    }
    SignerDialogRequest loginCert;
    loginCert.taskKind = 7;
    loginCert.loginTarget = "https://databox.example/as/login";
    loginCert.showAll = true;
    loginCert.listCertificates = SampleRows;
    {
        CSealdeskDlg dialog(loginCert);
        ok &= Save(dialog, dir + "/signer-login.png");
    }

    // One row for each login picture. Only the SMS sample has a message, so the other three show
    // the dialog without one.
    struct LoginSample {
        const char* file;
        AuthScheme scheme;
        const char* message;
    };
    for (const LoginSample& sample :
         {LoginSample{"login-basic.png", AuthScheme::Basic, ""}, LoginSample{"login-hotp.png", AuthScheme::Hotp, ""},
          LoginSample{"login-sms.png", AuthScheme::TotpSendSms, "Invalid code, try again."},
          LoginSample{"login-totp.png", AuthScheme::Totp, ""}}) {
        LoginRequest request;
        // The URL is the same for all four samples, even though it says type=hotp; the scheme is
        // set separately in the next line.
        request.url = "https://databox.example/as/processLogin?type=hotp&uri=x";
        request.scheme = sample.scheme;
        request.message = sample.message;
        request.user = "jnovak";
        request.password.assign("secret");
        ServerLoginDialog dialog(request);
        ok &= Save(dialog, dir + "/" + sample.file);
    }

    {
        CPasswordDlg dialog(PasswordMode::NewKey, true);
        ok &= Save(dialog, dir + "/password-new.png");
    }
    {
        CPasswordDlg dialog(PasswordMode::KeyPassword, true);
        ok &= Save(dialog, dir + "/password-key.png");
    }
    {
        CScanDlg dialog({"https://forms.example:443", {"Office flatbed (net:office:0)", "Hall feeder (usb:1)"}});
        ok &= Save(dialog, dir + "/scan.png");
    }
    {
        CAboutDlg dialog(FormatResString(187, {name}), name + " " + GetProductVersion(), FormatResString(188, {name}));
        ok &= Save(dialog, dir + "/about.png");
    }
    {
        CWaitDlg dialog(ResText(186));
        dialog.setProgress(40);
        ok &= Save(dialog, dir + "/wait.png");
    }
    {
        // Filled in by hand, so no certificate has to be read or parsed. The caption comes from
        // the resources, while the key usage and the qualified answer are fixed English text in
        // every language.
        CertView view;
        view.caption = LoadResStringOrMissing(131);
        view.subject = "CN=Novák Jan, O=Example s.r.o., C=CZ";
        view.issuer = "CN=Quiravel Test CA, O=Brindlecote, C=CZ";
        view.validFrom = "03.02.2026";
        view.validTo = "03.02.2027";
        view.serial = "4F:1A:09:7C:33";
        view.sha1 = "6E:EF:42:0B:1D:9A:73:54:0C:F1:2B:88:6A:D0:41:7E:93:C2:10:55";
        // The 32 bytes are split by a line break into two rows of 16, while the 20 bytes of the
        // SHA-1 value stay on one line.
        view.sha256 =
            "A1:4C:77:2E:90:1B:6D:F3:08:CC:5E:12:49:B7:E0:3A:\n"
            "D5:61:8F:2C:70:94:AB:13:E6:4D:0F:B2:39:C8:57:1E";
        view.keyUsage = "Digital signature, Non-repudiation";
        view.qualified = "Yes";
        CertificateViewer dialog(view);
        ok &= Save(dialog, dir + "/certificate.png");
    }
    {
        // The box is only built here and then shown by Save(); QtDialogs::messageBox() would wait
        // for an answer.
        auto box = MakeMessageBox(
            BoxIcon::Error, BoxButtons::Ok,
            FormatResString(104, {name, BuildBitsText(), GetProductVersion(), LoadResStringOrMissing(121)}),
            LoadResStringOrMissing(148) + " (-5)");
        ok &= Save(*box, dir + "/error-box.png");
    }
    {
        // The version is a sample value put into the text; the question follows after a blank
        // line.
        std::string text = FormatResString(189, {name, "2.0.0.1"}) + "\n\n" + LoadResStringOrMissing(213);
        auto box = MakeMessageBox(BoxIcon::Warning, BoxButtons::YesNo, ToUtf8(TaskCaption(212)), text);
        ok &= Save(*box, dir + "/upgrade.png");
    }
    {
        auto box = MakeCertificateProblemBox("forms.example", "self-signed certificate in certificate chain");
        ok &= Save(*box, dir + "/certificate-problem.png");
    }
    {
        FileDialogRequest request;
        request.title = ToUtf8(TaskCaption(105));
        request.initialDir = SampleFolder();
        // The second argument chooses between opening (false) and saving (true, as for
        // save-pfx.png below).
        auto dialog = MakeFileDialog(request, false);
        // The size is worked out from the dialog itself, so the dialog has to exist first.
        dialog->resize(DialogUnits(*dialog, 380, 220));
        ok &= Save(*dialog, dir + "/open-file.png");
    }
    {
        FileDialogRequest request;
        request.title = ToUtf8(TaskCaption(169));
        request.initialDir = SampleFolder();
        // Each filter is a label with its patterns, separated by semicolons. Of the sample files
        // only the .pfx one matches the first filter.
        request.filters = {{LoadResStringOrMissing(182), "*.pfx;*.p12"}, {LoadResStringOrMissing(181), "*.*"}};
        request.defaultSuffix = "pfx";
        auto dialog = MakeFileDialog(request, true);
        dialog->resize(DialogUnits(*dialog, 380, 220));
        ok &= Save(*dialog, dir + "/save-pfx.png");
    }
    return ok;
}

}  // namespace

// Returns 2 for wrong usage, 1 if any picture could not be written and 0 if all were. The
// arguments are checked before QApplication is created, so the usage text appears even without a
// display.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    QApplication application(argc, argv);
    bool ok = true;
    for (const char* language : {"en", "cs", "sk"}) {
        // Must come before RenderLanguage(), or the dialogs would be built with the texts of the
        // previous language.
        SetLanguage(language);
        QString dir = QString::fromUtf8(argv[1]) + "/" + QLatin1String(language);
        // The pictures go into one folder for each language, such as OUTPUT_DIR/cs. If it cannot
        // be made, the saves into it fail and the exit code becomes 1.
        QDir().mkpath(dir);
        ok &= RenderLanguage(dir);
    }
    return ok ? 0 : 1;
}
