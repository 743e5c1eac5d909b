#pragma once

#include "capture/network_cameras.h"

#include <QDialog>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QThread;

namespace skyloupe {

// Adds a network camera: its name, its address, and optionally a user, a password and a trusted
// certificate fingerprint. Add checks what was typed, then tries the camera on a thread of its own
// (the window stays usable); a camera with a certificate of its own offers its fingerprint to trust,
// and one that gives no picture is added only when the user says so. Stored on success; `added`
// tells the camera's stable id.
class NetworkCameraWindow final : public QDialog {
    Q_OBJECT
public:
    explicit NetworkCameraWindow(QWidget* parent = nullptr);
    ~NetworkCameraWindow() override;

    QLineEdit* nameEdit;
    QLineEdit* addressEdit;
    QLineEdit* userEdit;
    QLineEdit* passwordEdit;
    QLineEdit* fingerprintEdit;
    QLabel* statusLabel;
    QPushButton* addButton;
    QPushButton* cancelButton;

    void addCamera();
    // The stable id of the camera added; empty until one is.
    const QString& addedId() const { return m_addedId; }
    // Tests answer the questions instead of a modal box.
    void setQuestionAnswer(std::function<bool(const QString&)> answer) { m_answer = std::move(answer); }

signals:
    void trialFinished();

private:
    struct Trial {
        QString failure;
        QString untrustedFingerprint;
    };
    void trialDone(const NewNetworkCamera& camera, const Trial& trial);
    // Stores the camera on a thread of its own (its password goes to the keyring, which may take
    // seconds to answer), the window busy meanwhile.
    void add(NewNetworkCamera camera);
    void addedAs(const Result<NetworkCameraAdded>& added);
    bool ask(const QString& question);
    void setBusy(bool busy);

    QThread* m_trial = nullptr; // the trial, or the storing, under way
    QString m_addedId;
    std::function<bool(const QString&)> m_answer;
};

} // namespace skyloupe
