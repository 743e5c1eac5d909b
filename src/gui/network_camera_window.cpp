/*
 * Adds a network camera from a small form of five edits, a status line and Add/Cancel buttons. Add
 * runs addCamera, which checks the fingerprint and the typed fields and then grabs one frame on a
 * QThread. The thread's finished signal, delivered on the window's thread, clears m_trial, enables
 * the controls again and passes the shared Trial to trialDone. trialDone either offers the
 * certificate's fingerprint to trust or asks whether to add a camera that gave no picture. add
 * then stores the camera on a second thread, and addedAs records its stable id, reloads the
 * program's device list and accepts.
 */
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
    : QDialog(parent), nameEdit(new QLineEdit(this)), addressEdit(new QLineEdit(this)), userEdit(new QLineEdit(this)),
      passwordEdit(new QLineEdit(this)), fingerprintEdit(new QLineEdit(this)), statusLabel(new QLabel(this)),
      addButton(new QPushButton(textOrDesigned(QStringLiteral("Add"), QStringLiteral("Dodaj")), this)),
      cancelButton(new QPushButton(textOrDesigned(QStringLiteral("Cancel"), QStringLiteral("Anuluj")), this)) {
    setObjectName(QStringLiteral("FNetworkCamera"));
    setWindowTitle(textOrDesigned(QStringLiteral("NetworkCamera"), QStringLiteral("Kamera sieciowa")));
    nameEdit->setObjectName(QStringLiteral("EName"));
    addressEdit->setObjectName(QStringLiteral("EAddress"));
    addressEdit->setPlaceholderText(QStringLiteral("http://, https://, rtsp://"));
    addressEdit->setMinimumWidth(320);
    userEdit->setObjectName(QStringLiteral("EUser"));
    passwordEdit->setObjectName(QStringLiteral("EPassword"));
    passwordEdit->setEchoMode(QLineEdit::Password);
    fingerprintEdit->setObjectName(QStringLiteral("EFingerprint"));
    statusLabel->setObjectName(QStringLiteral("lStatus"));
    statusLabel->setWordWrap(true);
    addButton->setObjectName(QStringLiteral("bAdd"));
    addButton->setDefault(true);
    cancelButton->setObjectName(QStringLiteral("bCancel"));

    auto* form = new QFormLayout;
    form->addRow(textOrDesigned(QStringLiteral("CameraName"), QStringLiteral("Nazwa:")), nameEdit);
    form->addRow(textOrDesigned(QStringLiteral("CameraAddress"), QStringLiteral("Adres:")), addressEdit);
    form->addRow(textOrDesigned(QStringLiteral("User"), QStringLiteral("Użytkownik:")), userEdit);
    form->addRow(textOrDesigned(QStringLiteral("Password"), QStringLiteral("Hasło:")), passwordEdit);
    form->addRow(textOrDesigned(QStringLiteral("Fingerprint"), QStringLiteral("Odcisk:")), fingerprintEdit);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(addButton, QDialogButtonBox::AcceptRole);
    buttons->addButton(cancelButton, QDialogButtonBox::RejectRole);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(statusLabel);
    layout->addWidget(buttons);
    connect(addButton, &QPushButton::clicked, this, [this] { runHandler([this] { addCamera(); }); });
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

NetworkCameraWindow::~NetworkCameraWindow() {
    if (m_trial) {
        // A trial under way ends by itself within its time limits, and then goes; its answer is
        // not wanted any more, and the window does not wait for it.
        disconnect(m_trial, nullptr, this, nullptr);
    }
}

// Cancel is left out of the list, so the dialog can still be closed while a thread runs. The
// status line shows the trying text while busy and is emptied afterwards.
void NetworkCameraWindow::setBusy(bool busy) {
    for (QWidget* control : {static_cast<QWidget*>(nameEdit), static_cast<QWidget*>(addressEdit),
                             static_cast<QWidget*>(userEdit), static_cast<QWidget*>(passwordEdit),
                             static_cast<QWidget*>(fingerprintEdit), static_cast<QWidget*>(addButton)}) {
        control->setEnabled(!busy);
    }
    statusLabel->setText(
        busy ? textOrDesigned(QStringLiteral("TryingCamera"), QStringLiteral("Próba połączenia z kamerą…"))
             : QString());
}

void NetworkCameraWindow::addCamera() {
    // A second Add does nothing while a trial or storing is under way. The finished handler clears
    // m_trial before trialDone runs, so the retry with a trusted fingerprint gets through.
    if (m_trial) {
        return;
    }
    // An empty fingerprint pins no certificate. A typed one must normalise to a non-empty form, or
    // nothing is tried.
    const QString fingerprint = fingerprintEdit->text().trimmed();
    if (!fingerprint.isEmpty() && normalisedFingerprint(fingerprint).isEmpty()) {
        showErrorBox(QStringLiteral("The fingerprint is not a SHA-256 fingerprint (32 pairs of hexadecimal digits)"));
        return;
    }
    // The password is passed as typed, spaces included, while the other fields are trimmed. When
    // they do not make a camera, newNetworkCamera's reason is shown.
    const Result<NewNetworkCamera> camera = newNetworkCamera(nameEdit->text().trimmed(), addressEdit->text().trimmed(),
                                                             userEdit->text().trimmed(), passwordEdit->text());
    if (!camera) {
        showErrorBox(camera.reason());
        return;
    }
    setBusy(true);
    // The thread writes the Trial and the finished handler reads it only after the thread has
    // ended. The thread itself captures no widget, only copies of the driver and the access.
    auto trial = std::make_shared<Trial>();
    const NetworkAccess access{camera->password, normalisedFingerprint(fingerprint)};
    m_trial = QThread::create([trial, driver = networkCameraDriver(camera->camera), access] {
        // The certificate refusal is caught before the general case so that its fingerprint
        // reaches trialDone. Any other exception's text becomes the failure.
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
    // The thread object deletes itself once it has finished; the window only forgets its pointer.
    connect(m_trial, &QThread::finished, m_trial, &QObject::deleteLater);
    // The camera is copied into the handler because the Result it came from is local to addCamera.
    connect(m_trial, &QThread::finished, this, [this, trial, camera = *camera] {
        m_trial = nullptr;
        setBusy(false);
        runHandler([&] { trialDone(camera, *trial); });
        // This is sent after trialDone, which may by then have started the storing thread or a new
        // trial.
        emit trialFinished();
    });
    m_trial->start();
}

bool NetworkCameraWindow::ask(const QString& question) {
    return m_answer ? m_answer(question) : QMessageBox::question(this, windowTitle(), question) == QMessageBox::Yes;
}

void NetworkCameraWindow::trialDone(const NewNetworkCamera& camera, const Trial& trial) {
    // A refused certificate is handled first. Yes fills in its fingerprint and runs Add again, so
    // the camera is tried pinned to it; No leaves the dialog open with nothing added.
    if (!trial.untrustedFingerprint.isEmpty()) {
        const QString question = textOrDesigned(QStringLiteral("TrustCertificate"), QString()) +
                                 QStringLiteral("\n\n") + trial.failure + QStringLiteral("\n\nSHA-256:\n") +
                                 trial.untrustedFingerprint;
        if (ask(question)) {
            fingerprintEdit->setText(trial.untrustedFingerprint);
            addCamera();
        }
        return;
    }
    // A trial that brought no picture asks whether to add the camera anyway, and No leaves the
    // dialog open. A trial without a failure adds at once.
    if (!trial.failure.isEmpty() &&
        !ask(textOrDesigned(QStringLiteral("CameraGaveNoPicture"), QStringLiteral("Kamera nie dała obrazu:")) +
             QStringLiteral("\n\n") + withFullStop(trial.failure) + QStringLiteral("\n\n") +
             textOrDesigned(QStringLiteral("AddAllTheSame"), QStringLiteral("Dodać ją mimo to?")))) {
        return;
    }
    add(camera);
}

void NetworkCameraWindow::add(NewNetworkCamera camera) {
    // The fingerprint is read from the edit again, so one trusted in trialDone is the one stored.
    camera.trustedFingerprint = fingerprintEdit->text().trimmed();
    setBusy(true);
    // The shared Result needs a value before the thread writes addNetworkCamera's answer into it.
    auto added = std::make_shared<Result<NetworkCameraAdded>>(Failure{QString()});
    m_trial = QThread::create([camera, added] { *added = addNetworkCamera(camera); });
    connect(m_trial, &QThread::finished, m_trial, &QObject::deleteLater);
    connect(m_trial, &QThread::finished, this, [this, added] {
        m_trial = nullptr;
        setBusy(false);
        runHandler([&] { addedAs(*added); });
    });
    m_trial->start();
}

void NetworkCameraWindow::addedAs(const Result<NetworkCameraAdded>& added) {
    if (!added) {
        showErrorBox(added.reason());
        return;
    }
    // When the password could not go to the keyring, the user is told where it is kept instead and
    // why.
    if (added->password && added->password->home == PasswordHome::SettingsFile) {
        showInformationBox(windowTitle(), QStringLiteral("No keyring answered (%1); the camera's password is kept in "
                                                         "the settings file, which only you can read.")
                                              .arg(added->password->keyringFailure));
    }
    // The id comes from the driver made for the stored camera. The device list is reloaded so that
    // the new camera is listed, then the dialog closes as accepted.
    m_addedId = networkCameraDriver(added->camera).stableId;
    CaptureDeviceList::program().loadNetworkCameras();
    accept();
}

} // namespace skyloupe
