#pragma once

#include <QDesktopServices>
#include <QObject>
#include <QStringList>
#include <QUrl>

namespace skyloupe {

// Receives the addresses that the program hands to the desktop's browser and mail program, for
// the life of the object.
class OpenedAddresses final : public QObject {
    Q_OBJECT
public:
    OpenedAddresses() {
        for (const char* scheme : Schemes) {
            QDesktopServices::setUrlHandler(QString::fromUtf8(scheme), this, "open");
        }
    }
    ~OpenedAddresses() override {
        for (const char* scheme : Schemes) {
            QDesktopServices::unsetUrlHandler(QString::fromUtf8(scheme));
        }
    }
    OpenedAddresses(const OpenedAddresses&) = delete;
    OpenedAddresses& operator=(const OpenedAddresses&) = delete;

    Q_SLOT void open(const QUrl& url) { addresses << url.toString(QUrl::FullyEncoded); }

    QStringList addresses;

private:
    static constexpr const char* Schemes[] = {"http", "https", "mailto"};
};

} // namespace skyloupe
