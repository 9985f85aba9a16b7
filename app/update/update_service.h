#pragma once
// Keeps the installation current: every six hours, on request and at start it fetches the
// signed release description, downloads a newer installer into a private folder, checks
// it against the signed digest and installs it at the first moment when nothing is busy;
// the program then ends. Main thread only; emits changed() on every status change.

#include <QObject>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/protocol/broker_trust.h"
#include "app/update/release_verifier.h"
#include "app/update/update_info.h"
#include "app/update/update_kind.h"
#include "core/clock.h"
#include "core/lifetime.h"
#include "platform/file_lock.h"
#include "platform/installer.h"

class QNetworkAccessManager;

namespace lumora::protocol {
class BrokerClient;
}

namespace lumora::update {

class UpdateService : public QObject {
    Q_OBJECT
public:
    static constexpr core::Duration kCheckPeriod{6 * 3600'000};
    static constexpr core::Duration kDescriptionLimit{20'000};
    static constexpr core::Duration kResponseStartLimit{30'000};
    static constexpr core::Duration kChunkLimit{120'000};
    // A server that sends a little now and then must not keep a download (and with it
    // every later check and installation) running for ever.
    static constexpr core::Duration kDownloadLimit{3600'000};
    static constexpr std::int64_t kLargestInstaller = 314'572'800;
    // A signed description is a few hundred bytes; anything past this is not one.
    static constexpr std::int64_t kLargestDescription = std::int64_t{64} * 1024;

    // Collaborators; everything referenced must outlive the service.
    struct Options {
        core::Clock& clock;
        QUrl base;                    // https://HOST:8443/download/
        protocol::BrokerTrust trust;  // pins apply when base is on the broker's host
        std::string downloadDir;      // made private to this user before first use
        // True while an automatic installation would disturb someone: a session, a
        // pending connect, an open rating or one not yet delivered.
        std::function<bool()> busy;
        // True while a session is live or being connected: the button then says so.
        std::function<bool()> sessionActive;
        // Stores a newer release-signing key in the protected storage; throws on failure.
        std::function<QCoro::Task<void>(std::string key)> storeKey;
        // Nothing: no release key is configured, so no check ever runs.
        std::optional<ReleaseVerifier> verifier;
        platform::Installer& installer;
        // Saves what must survive and ends the program with exit code 0.
        std::function<void()> exit;
        int currentBuild;
    };

    explicit UpdateService(Options options);
    ~UpdateService() override;

    // Removes old downloads, then checks; from then on checks every six hours.
    void start();
    // One check; manual also forgets the build whose installation failed.
    QCoro::Task<void> check(bool manual = false);
    // Installs the ready installer when nothing is busy (unless it failed before).
    void poke();
    // The banner's button: the text to show (empty when there is nothing to say).
    QCoro::Task<std::string> installNow();

    const std::string& status() const { return status_; }
    // The ready installer's version label ("1.0.1005"); nothing until one is verified.
    std::optional<std::string> readyVersion() const;
    bool busy() const { return options_.busy && options_.busy(); }
    bool sessionActive() const { return options_.sessionActive && options_.sessionActive(); }
    bool checking() const { return checking_; }

signals:
    void changed();

private:
    struct Ready {
        std::string file;
        int build = 0;
        std::string label;
    };

    Options options_;
    UpdateKind kind_;
    std::string status_;
    std::optional<Ready> ready_;
    std::optional<SignedRelease> release_;
    std::optional<int> tried_;
    bool checking_ = false;
    bool installing_ = false;
    core::Timer periodic_;
    std::unique_ptr<platform::FileLock> lock_;  // held while checking, installing or ready
    core::Lifetime life_;

    void _setStatus(std::string text);
    bool _lock();
    void _unlockUnlessReady();
    void _dropReady();
    bool _purge();
    QCoro::Task<bool> _fetch();
    QCoro::Task<std::optional<std::string>> _download(QNetworkAccessManager& nam,
                                                      const protocol::BrokerClient& client,
                                                      const UpdateInfo& info);
    // manual: the button asked, so only a live session stops it.
    QCoro::Task<void> _installReady(bool manual = false);
    std::string _path(const std::string& name) const;
};

}  // namespace lumora::update
