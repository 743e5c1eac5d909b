#include "gui/network_camera_window.h"

#include "capture/device_list.h"
#include "core/certificate_fingerprint.h"
#include "gui/apply_language.h"
#include "gui/error_box.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace skyloupe {

NetworkCameraWindow::NetworkCameraWindow(QWidget* parent)
    : QDialog(parent), EName(new QLineEdit(this)), EAddress(new QLineEdit(this)), EUser(new QLineEdit(this)),
      EPassword(new QLineEdit(this)), EFingerprint(new QLineEdit(this)), lStatus(new QLabel(this)),
      bAdd(new QPushButton(textOrDesigned(QStringLiteral("Add"), QStringLiteral("Dodaj")), this)),
      bCancel(new QPushButton(textOrDesigned(QStringLiteral("Cancel"), QStringLiteral("Anuluj")), this)) {
    setObjectName(QStringLiteral("FNetworkCamera"));
    setWindowTitle(textOrDesigned(QStringLiteral("NetworkCamera"), QStringLiteral("Kamera sieciowa")));
    EName->setObjectName(QStringLiteral("EName"));
    EAddress->setObjectName(QStringLiteral("EAddress"));
    EAddress->setPlaceholderText(QStringLiteral("http://, https://, rtsp://"));
    EAddress->setMinimumWidth(320);
    EUser->setObjectName(QStringLiteral("EUser"));
    EPassword->setObjectName(QStringLiteral("EPassword"));
    EPassword->setEchoMode(QLineEdit::Password);
    EFingerprint->setObjectName(QStringLiteral("EFingerprint"));
    lStatus->setObjectName(QStringLiteral("lStatus"));
    lStatus->setWordWrap(true);
    bAdd->setObjectName(QStringLiteral("bAdd"));
    bAdd->setDefault(true);
    bCancel->setObjectName(QStringLiteral("bCancel"));

    auto* form = new QFormLayout;
    form->addRow(textOrDesigned(QStringLiteral("CameraName"), QStringLiteral("Nazwa:")), EName);
    form->addRow(textOrDesigned(QStringLiteral("CameraAddress"), QStringLiteral("Adres:")), EAddress);
    form->addRow(textOrDesigned(QStringLiteral("User"), QStringLiteral("Użytkownik:")), EUser);
    form->addRow(textOrDesigned(QStringLiteral("Password"), QStringLiteral("Hasło:")), EPassword);
    form->addRow(textOrDesigned(QStringLiteral("Fingerprint"), QStringLiteral("Odcisk:")), EFingerprint);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(bAdd, QDialogButtonBox::AcceptRole);
    buttons->addButton(bCancel, QDialogButtonBox::RejectRole);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(lStatus);
    layout->addWidget(buttons);
    connect(bAdd, &QPushButton::clicked, this, [this] { runHandler([this] { bAddClick(); }); });
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);
}

NetworkCameraWindow::~NetworkCameraWindow() {
    if (m_trial) {
        // A trial under way ends by itself within its time limits, and then goes; its answer is
        // not wanted any more, and the window does not wait for it.
        disconnect(m_trial, nullptr, this, nullptr);
    }
}

void NetworkCameraWindow::setBusy(bool busy) {
    for (QWidget* control :
         {static_cast<QWidget*>(EName), static_cast<QWidget*>(EAddress), static_cast<QWidget*>(EUser),
          static_cast<QWidget*>(EPassword), static_cast<QWidget*>(EFingerprint), static_cast<QWidget*>(bAdd)}) {
        control->setEnabled(!busy);
    }
    lStatus->setText(busy ? textOrDesigned(QStringLiteral("TryingCamera"), QStringLiteral("Próba połączenia z kamerą…"))
                          : QString());
}

void NetworkCameraWindow::bAddClick() {
    if (m_trial) {
        return;
    }
    const QString fingerprint = EFingerprint->text().trimmed();
    if (!fingerprint.isEmpty() && normalisedFingerprint(fingerprint).isEmpty()) {
        showErrorBox(QStringLiteral("The fingerprint is not a SHA-256 fingerprint (32 pairs of hexadecimal digits)"));
        return;
    }
    const Result<NewNetworkCamera> camera = newNetworkCamera(EName->text().trimmed(), EAddress->text().trimmed(),
                                                             EUser->text().trimmed(), EPassword->text());
    if (!camera) {
        showErrorBox(camera.reason());
        return;
    }
    setBusy(true);
    auto trial = std::make_shared<Trial>();
    const NetworkAccess access{camera->password, normalisedFingerprint(fingerprint)};
    m_trial = QThread::create([trial, driver = networkCameraDriver(camera->camera), access] {
        try {
            CaptureSession session(driver, std::nullopt, access);
            if (Result<Bitmap> frame = session.grabFrame(); !frame) {
                trial->failure = frame.reason();
            }
        } catch (const UntrustedCertificate& refused) {
            trial->failure = QString::fromUtf8(refused.what());
            trial->untrustedFingerprint = refused.fingerprint;
        } catch (const std::exception& error) {
            trial->failure = QString::fromUtf8(error.what());
        }
    });
    connect(m_trial, &QThread::finished, m_trial, &QObject::deleteLater);
    connect(m_trial, &QThread::finished, this, [this, trial, camera = *camera] {
        m_trial = nullptr;
        setBusy(false);
        runHandler([&] { trialDone(camera, *trial); });
        emit trialFinished();
    });
    m_trial->start();
}

bool NetworkCameraWindow::ask(const QString& question) {
    return m_answer ? m_answer(question) : QMessageBox::question(this, windowTitle(), question) == QMessageBox::Yes;
}

void NetworkCameraWindow::trialDone(const NewNetworkCamera& camera, const Trial& trial) {
    if (!trial.untrustedFingerprint.isEmpty()) {
        const QString question = textOrDesigned(QStringLiteral("TrustCertificate"), QString()) +
                                 QStringLiteral("\n\n") + trial.failure + QStringLiteral("\n\nSHA-256:\n") +
                                 trial.untrustedFingerprint;
        if (ask(question)) {
            EFingerprint->setText(trial.untrustedFingerprint);
            bAddClick();
        }
        return;
    }
    if (!trial.failure.isEmpty() &&
        !ask(textOrDesigned(QStringLiteral("CameraGaveNoPicture"), QStringLiteral("Kamera nie dała obrazu:")) +
             QStringLiteral("\n\n") + withFullStop(trial.failure) + QStringLiteral("\n\n") +
             textOrDesigned(QStringLiteral("AddAllTheSame"), QStringLiteral("Dodać ją mimo to?")))) {
        return;
    }
    add(camera);
}

void NetworkCameraWindow::add(NewNetworkCamera camera) {
    camera.trustedFingerprint = EFingerprint->text().trimmed();
    const Result<NetworkCameraAdded> added = addNetworkCamera(camera);
    if (!added) {
        showErrorBox(added.reason());
        return;
    }
    if (added->password && added->password->home == PasswordHome::SettingsFile) {
        showInformationBox(windowTitle(), QStringLiteral("No keyring answered (%1); the camera's password is kept in "
                                                         "the settings file, which only you can read.")
                                              .arg(added->password->keyringFailure));
    }
    m_addedId = networkCameraDriver(added->camera).stableId;
    CaptureDeviceList::program().loadNetworkCameras();
    accept();
}

} // namespace skyloupe
