/*
 * Looks for a newer signed release, downloads its installer and starts it. start clears leftovers
 * and begins the periodic checks; check takes the folder lock, _fetch verifies the description and
 * _download stores the file, and then poke hands a ready build to _installReady. checking_ and
 * installing_ keep checks and installations from overlapping, and tried_ stops automatic repeats
 * of a failed build. The service can be destroyed while a coroutine waits, so an Alive token is
 * tested after a wait before members are used again.
 */
#include "app/update/update_service.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <stdexcept>

#include "app/protocol/broker_client.h"
#include "app/update/install_call.h"
#include "app/update/release_format.h"
#include "app/update/reply_wait.h"
#include "core/detached.h"
#include "core/error_text.h"
#include "core/log.h"
#include "platform/private_folder.h"

namespace lumora::update {
namespace {

const char* kBusyText = "Сейчас идёт удалённый сеанс. Нажмите «Обновить» после его завершения.";
// Said instead of nothing when a failure carries no text of its own.
const char* kNoDetail = "описание выпуска не прошло проверку";
const char* kLockName = "lm-update.lock";
// Must not be a prefix of kLockName: _purge deletes whatever matches it while the lock file is
// held.
const char* kFilePrefix = "lm-update-";
const char* kDescriptionLate = "нет полного ответа на version.json за 20 с";
const char* kDownloadLate = "загрузка заняла больше 60 минут";

void removeFile(const std::string& path) {
    QFile::remove(QString::fromStdString(path));
}

bool exists(const std::string& path) {
    return QFile::exists(QString::fromStdString(path));
}

// Gives 0 when no status line came, because an unset attribute converts to 0; throwUnlessAnswered
// relies on that.
int httpStatus(const QNetworkReply& reply) {
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// A reply that ended without any HTTP answer carries the reason it failed.
void throwUnlessAnswered(const QNetworkReply& reply) {
    if (httpStatus(reply) == 0) {
        throw std::runtime_error(protocol::BrokerClient::failure(reply));
    }
}

std::runtime_error writeFailure(const std::string& part, const QFile& out) {
    return std::runtime_error("не удаётся записать " + part + ": " +
                              out.errorString().toStdString());
}

// Negative once the deadline has passed.
core::Duration until(core::SteadyTime deadline, core::SteadyTime now) {
    return std::chrono::duration_cast<core::Duration>(deadline - now);
}

// How a body may arrive: at most limit bytes by deadline, with no silence longer than
// UpdateService::kChunkLimit; late and silent are the errors for the two time limits.
struct BodyRules {
    std::int64_t limit;
    core::SteadyTime deadline;
    const char* late;
    const char* silent;
};

// Hands the reply's body to keep as it arrives until the reply ends or more than
// rules.limit bytes came; the bytes received, or nothing once alive is gone. Throws on a
// failed reply, a throwing keep, a stall or the deadline.
QCoro::Task<std::optional<std::int64_t>> receiveBody(
    QNetworkReply& reply, const std::function<void(const QByteArray&)>& keep, BodyRules rules,
    core::Clock& clock, const core::Alive& alive) {
    std::int64_t count = 0;
    for (;;) {
        // Asks for one byte beyond the limit, which is enough to prove an overrun without taking
        // in more. With a limit of 100 and 60 received it reads at most 41; a count of 101 then
        // ends the loop. count is at most the limit here, so the size asked for is at least 1.
        const QByteArray chunk = reply.read(rules.limit + 1 - count);
        if (!chunk.isEmpty()) {
            keep(chunk);
            count += chunk.size();
            if (count > rules.limit) {
                co_return count;
            }
            continue;
        }
        // Tested only after an empty read, so bytes still buffered in a finished reply are handed
        // to keep before its end or error is looked at.
        if (reply.isFinished()) {
            if (reply.error() != QNetworkReply::NoError) {
                throw std::runtime_error(protocol::BrokerClient::failure(reply));
            }
            co_return count;
        }
        const core::Duration left = until(rules.deadline, clock.steadyNow());
        if (left <= core::Duration::zero()) {
            throw std::runtime_error(rules.late);
        }
        constexpr core::Duration kChunkLimit = UpdateService::kChunkLimit;
        // Waits for the shorter of the silence limit and the time left. If that wait runs out,
        // comparing the two again tells which limit it was and so which message fits.
        const bool more =
            co_await waitForReply(reply, clock, std::min(kChunkLimit, left), ReplyStage::data);
        if (!alive) {
            co_return std::nullopt;
        }
        if (!more) {
            throw std::runtime_error(left <= kChunkLimit ? rules.late : rules.silent);
        }
    }
}

}  // namespace

// Refuses an installer whose kind has no release description, so kind_ is valid for the field
// names, the download name and the file extension used later.
UpdateService::UpdateService(Options options) : options_(std::move(options)) {
    const auto kind = UpdateKind::named(options_.installer.kind());
    if (!kind) {
        throw std::logic_error("no release kind \"" + options_.installer.kind() + "\"");
    }
    kind_ = *kind;
}

// Turns the Alive tokens false, so a coroutine that resumes later returns instead of using
// destroyed members.
UpdateService::~UpdateService() {
    life_.end();
}

void UpdateService::start() {
    if (!options_.verifier) {
        core::logLine("[update] no release key configured: updates are not checked");
        return;
    }
    // Each period clears tried_ first, so a build that failed to install gets another attempt
    // after the check.
    periodic_ = options_.clock.periodic(kCheckPeriod, [this] {
        tried_.reset();
        core::startDetached(check(), "[update] check");
    });
    // Leftovers go before the first check can create new files. If the folder cannot be used, this
    // check is skipped and the next one comes with the timer.
    if (_purge()) {
        core::startDetached(check(), "[update] check");
    }
}

std::optional<std::string> UpdateService::readyVersion() const {
    if (!ready_) {
        return std::nullopt;
    }
    return ready_->label;
}

void UpdateService::_setStatus(std::string text) {
    status_ = std::move(text);
    emit changed();
}

std::string UpdateService::_path(const std::string& name) const {
    return QDir(QString::fromStdString(options_.downloadDir))
        .filePath(QString::fromStdString(name))
        .toStdString();
}

// True when this copy holds the lock, also when it already did; false when another copy holds it;
// throws when the folder or the lock file cannot be used. The folder comes first because the lock
// file lies in it.
bool UpdateService::_lock() {
    if (lock_) {
        return true;
    }
    if (auto refused = platform::makePrivateFolder(options_.downloadDir)) {
        throw std::runtime_error(*refused);
    }
    bool heldElsewhere = false;
    std::error_code error;
    lock_ = platform::FileLock::tryAcquire(_path(kLockName), heldElsewhere, error);
    if (!lock_ && !heldElsewhere) {
        throw std::runtime_error("не удаётся заблокировать " + _path(kLockName) + ": " +
                                 error.message());
    }
    if (!lock_) {
        core::logLine("[update] another copy of Lumora is updating; nothing done here");
    }
    return lock_ != nullptr;
}

// A ready installer keeps the lock: without it another copy could take the lock in _purge and
// delete the file before it is installed.
void UpdateService::_unlockUnlessReady() {
    if (!ready_) {
        lock_.reset();
    }
}

// File, ready_ and release_ go together, since release_ is the proof for exactly that file. The
// lock stays held; callers that are done with it use _unlockUnlessReady.
void UpdateService::_dropReady() {
    if (ready_) {
        removeFile(ready_->file);
    }
    ready_.reset();
    release_.reset();
}

// Removes installers and partial downloads of earlier runs. False only when an exception stopped
// it.
bool UpdateService::_purge() {
    try {
        if (!_lock()) {
            return true;  // the other copy's files are its own
        }
    } catch (const std::exception& e) {
        core::logLine(std::string("[update] purge failed: ") + e.what());
        return false;
    }
    QDir dir(QString::fromStdString(options_.downloadDir));
    // System and Hidden widen the listing beyond plain visible files, so odd entries with the
    // prefix are found as well.
    const QStringList names = dir.entryList({QString::fromLatin1(kFilePrefix) + "*"},
                                            QDir::Files | QDir::System | QDir::Hidden);
    for (const QString& name : names) {
        dir.remove(name);
    }
    _unlockUnlessReady();
    return true;
}

// Does nothing without a verifier or while a check or installation runs. A manual check also lets
// a build that failed before be tried again.
QCoro::Task<void> UpdateService::check(bool manual) {
    if (!options_.verifier || checking_ || installing_) {
        co_return;
    }
    if (manual) {
        tried_.reset();
    }
    // Set before the first wait, so a second call made meanwhile returns at once.
    checking_ = true;
    emit changed();
    const core::Alive alive = life_.alive();
    bool madeReady = false;
    // Holds the error until alive has been tested, because showing it uses the service.
    std::optional<std::string> failure;
    try {
        if (_lock()) {
            madeReady = co_await _fetch();
        }
    } catch (...) {
        failure = core::errorText(std::current_exception());
    }
    if (!alive) {
        co_return;
    }
    if (failure) {
        // ReleaseVerifier throws an empty text for malformed keys, signatures and chains, which
        // would leave the status without a reason.
        _setStatus("Не удалось проверить обновления: " + (failure->empty() ? kNoDetail : *failure));
    }
    // Must be cleared before poke, as _installReady returns while a check runs. A failed check
    // pokes too: an installer made ready earlier may have been held back by this check.
    checking_ = false;
    _unlockUnlessReady();
    emit changed();
    if (madeReady || failure) {
        poke();
    }
}

// True when a verified installer is ready in ready_ with its description in release_. False means
// that the status tells why not, or that the service is gone; other failures are thrown for check
// to report.
QCoro::Task<bool> UpdateService::_fetch() {
    const core::Alive alive = life_.alive();
    QNetworkAccessManager nam;
    // A redirect could lead anywhere; the description and the installer are answered
    // where they were asked for.
    nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    const protocol::BrokerClient client = protocol::brokerClient(options_.base, options_.trust);
    const core::SteadyTime started = options_.clock.steadyNow();
    std::unique_ptr<QNetworkReply> reply(
        client.get(nam, options_.base.resolved(QUrl(QString::fromLatin1(kDescriptionName.data()))),
                   options_.clock));
    // Held no further than the cap, so a server that never stops costs nothing.
    reply->setReadBufferSize(kLargestDescription);
    const bool answered =
        co_await waitForReply(*reply, options_.clock, kDescriptionLimit, ReplyStage::headers);
    if (!alive) {
        co_return false;
    }
    if (!answered) {
        reply->abort();
        throw std::runtime_error(kDescriptionLate);
    }
    throwUnlessAnswered(*reply);
    if (httpStatus(*reply) != 200) {
        _setStatus("Не удалось проверить обновления: HTTP " + std::to_string(httpStatus(*reply)));
        co_return false;
    }
    QByteArray body;
    // The deadline counts from started, so headers and body share one limit: if the headers take
    // 15 of the 20 seconds, 5 are left for the body.
    const auto received = co_await receiveBody(
        *reply, [&body](const QByteArray& chunk) { body += chunk; },
        BodyRules{kLargestDescription, started + kDescriptionLimit, kDescriptionLate,
                  kDescriptionLate},
        options_.clock, alive);
    if (!received) {
        co_return false;
    }
    // Ends the transfer when the body was cut off at the limit.
    reply->abort();
    if (*received > kLargestDescription) {
        throw std::runtime_error("описание выпуска больше 64 КиБ");
    }
    reply.reset();
    const SignedRelease release = options_.verifier->verify(
        std::string_view(body.constData(), static_cast<std::size_t>(body.size())), kind_.name,
        options_.clock.now());
    const auto info = parseVersionJson(release.payload, kind_.name);
    if (!info) {
        throw ReleaseError("Invalid release metadata");
    }
    // A hand-over proved a newer key: it is kept before anything signed by it is used.
    if (release.signer != options_.verifier->trustedKey()) {
        QCoro::Task<void> storing = options_.storeKey(release.signer);
        co_await std::move(storing);
        if (!alive) {
            co_return false;
        }
        core::logLine("[update] release-signing key handed over to " + release.signer);
        options_.verifier.emplace(release.signer);
        _dropReady();
    }
    // Equal or older builds are not installed: with build 1005 running, both 1004 and 1005 end
    // here, and an installer made ready earlier is deleted.
    if (info->build <= options_.currentBuild) {
        _dropReady();
        _setStatus("Установлена последняя версия");
        co_return false;
    }
    // The same build with the same digest need not be loaded again. release_ is still replaced
    // below, so a newly signed description can bring a later expiry for the kept file.
    const bool kept = ready_ && ready_->build == info->build && release_ &&
                      release_->digest == release.digest && exists(ready_->file);
    if (!kept) {
        _dropReady();
        _setStatus("Загружается версия " + info->label() + "…");
        const auto file = co_await _download(nam, client, *info);
        if (!alive || !file) {
            co_return false;
        }
        // Checks the digest of the stored file, and the expiry again because the download may have
        // taken long.
        if (!release.matches(*file, options_.clock.now())) {
            removeFile(*file);
            _setStatus("Файл обновления не прошёл проверку подлинности");
            co_return false;
        }
        ready_ = Ready{*file, info->build, info->label()};
    }
    release_ = release;
    _setStatus("Версия " + info->label() +
               " загружена и установится, когда не будет активных сеансов");
    co_return true;
}

// Returns the path of a file with exactly info.bytes bytes, whose digest the caller still has to
// check. Nothing comes back when the status already gives the reason or the service is gone.
QCoro::Task<std::optional<std::string>> UpdateService::_download(
    QNetworkAccessManager& nam, const protocol::BrokerClient& client, const UpdateInfo& info) {
    if (info.bytes > kLargestInstaller) {
        _setStatus("Обновление больше допустимого размера");
        co_return std::nullopt;
    }
    const core::Alive alive = life_.alive();
    const core::SteadyTime deadline = options_.clock.steadyNow() + kDownloadLimit;
    // Build 1005 of kind exe is written to lm-update-1005.exe.part and renamed to
    // lm-update-1005.exe once complete. Both names carry the prefix that _purge looks for.
    const std::string target = _path(kFilePrefix + std::to_string(info.build) + "." + kind_.name);
    const std::string part = target + ".part";
    std::unique_ptr<QNetworkReply> reply(
        client.get(nam, options_.base.resolved(QUrl(QString::fromStdString(kind_.downloadName))),
                   options_.clock));
    const bool answered =
        co_await waitForReply(*reply, options_.clock, kResponseStartLimit, ReplyStage::headers);
    if (!alive) {
        co_return std::nullopt;
    }
    if (!answered) {
        reply->abort();
        throw std::runtime_error("нет ответа на запрос установщика за 30 с");
    }
    throwUnlessAnswered(*reply);
    if (httpStatus(*reply) != 200) {
        _setStatus("Не удалось загрузить обновление: HTTP " + std::to_string(httpStatus(*reply)));
        co_return std::nullopt;
    }
    // Exclusive and owner-only: whatever lies in the way is removed, never written through.
    removeFile(part);
    QFile out(QString::fromStdString(part));
    // Unbuffered: chunks arrive in large pieces already, and what was received is on disk.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
                  QFile::ReadOwner | QFile::WriteOwner)) {
        throw std::runtime_error("не удаётся создать " + part + ": " +
                                 out.errorString().toStdString());
    }
    std::int64_t count = 0;
    try {
        const auto received = co_await receiveBody(
            *reply,
            [&out, &part](const QByteArray& chunk) {
                if (out.write(chunk) != chunk.size()) {
                    throw writeFailure(part, out);
                }
            },
            BodyRules{info.bytes, deadline, kDownloadLate, "нет данных установщика 120 с"},
            options_.clock, alive);
        if (!received) {
            co_return std::nullopt;
        }
        count = *received;
        if (!out.flush()) {
            throw writeFailure(part, out);
        }
    } catch (...) {
        // The file is closed before it is removed, since Windows does not delete a file that is
        // open this way.
        reply->abort();
        out.close();
        removeFile(part);
        throw;
    }
    reply->abort();
    out.close();
    // Catches both a body that ended early and one that ran over: for 1000 bytes, 999 and 1001 are
    // both refused.
    if (count != info.bytes) {
        removeFile(part);
        _setStatus("Загрузка обновления прервалась, повтор при следующей проверке");
        co_return std::nullopt;
    }
    // QFile::rename does not overwrite, so an older file of the same name has to go first.
    removeFile(target);
    if (!QFile::rename(QString::fromStdString(part), QString::fromStdString(target))) {
        removeFile(part);
        throw std::runtime_error("не удаётся переименовать " + part);
    }
    co_return target;
}

// An empty tried_ differs from every build. After build 1005 failed, 1005 is passed over until
// tried_ is cleared, while 1006 would start.
void UpdateService::poke() {
    if (ready_ && ready_->build != tried_) {
        core::startDetached(_installReady(), "[update] install");
    }
}

// Gives the text to show to whoever asked. It goes past poke, so a build that failed before can be
// started again.
QCoro::Task<std::string> UpdateService::installNow() {
    if (sessionActive()) {
        _setStatus(kBusyText);
        co_return std::string(kBusyText);
    }
    const core::Alive alive = life_.alive();
    co_await _installReady(true);
    if (!alive) {
        co_return std::string();
    }
    co_return status_;
}

// A manual run is held back only by sessionActive, an automatic one by busy.
QCoro::Task<void> UpdateService::_installReady(bool manual) {
    const auto held = [this, manual] { return manual ? sessionActive() : busy(); };
    if (!ready_ || !release_ || checking_ || installing_ || held()) {
        co_return;
    }
    installing_ = true;
    if (!exists(ready_->file)) {
        ready_.reset();
        // Cleared before the new check starts, because check returns while installing_ is set.
        installing_ = false;
        emit changed();
        core::startDetached(check(), "[update] check");
        co_return;
    }
    const core::Alive alive = life_.alive();
    // Copies in this frame, so confirm and the messages do not depend on members that may change
    // or vanish during the wait.
    const Ready ready = *ready_;
    const SignedRelease release = *release_;
    bool mismatch = false;
    // Runs while the installer holds the file, so the bytes checked are the bytes started.
    auto confirm = [this, &release, &mismatch, &held](const std::string& file) {
        if (!release.matches(file, options_.clock.now())) {
            mismatch = true;
            return false;
        }
        return !held();
    };
    InstallCall call = installFile(options_.installer, ready.file, confirm);
    const platform::InstallResult result = co_await call;
    if (!alive) {
        co_return;
    }
    // Looked at before result.end, so the status names the real reason whatever end is reported
    // for a refused file.
    if (mismatch) {
        _dropReady();
        _unlockUnlessReady();
        _setStatus("Установка отменена. Срок подписи истёк или файл изменился");
    } else if (result.end == platform::InstallResult::End::started) {
        core::logLine("[update] installer of build " + std::to_string(ready.build) +
                      " started; Lumora ends");
        options_.exit();
        co_return;  // stays installing: nothing else starts before the program ends
    } else if (result.end == platform::InstallResult::End::failed) {
        // Keeps poke from starting the same failing installer over and over.
        tried_ = ready.build;
        _setStatus("Не удалось установить обновление: " +
                   (result.error.empty() ? std::string("установщик не запустился") : result.error));
    }
    installing_ = false;
    emit changed();
}

}  // namespace lumora::update
