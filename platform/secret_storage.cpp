// Protected secret storage on QtKeychain (Secret Service on Linux, Credential Manager on
// Windows), service "Lumora". No insecure fallback: without a keyring a read fails.
#include "platform/secret_storage.h"

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

namespace lumora::platform {
namespace {

const QString kService = QStringLiteral("Lumora");

struct LaterDelete {
    void operator()(QKeychain::Job* job) const { job->deleteLater(); }
};
template <class JobType>
using JobPtr = std::unique_ptr<JobType, LaterDelete>;

template <class JobType>
JobPtr<JobType> newJob(const std::string& key) {
    JobPtr<JobType> job(new JobType(kService));
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(QString::fromStdString(key));
    return job;
}

// Runs the job to its end. The listener is in place before start(), in case a backend
// finishes at once.
QCoro::Task<void> finish(QKeychain::Job* job) {
    auto finished = qCoro(job, &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);
}

// Error texts name what is missing and how to get it, never the value.
std::string describe(const QKeychain::Job& job, const char* operation) {
    std::string text = std::string("protected storage ") + operation +
                       " failed: " + job.errorString().toStdString();
    switch (job.error()) {
        case QKeychain::NoBackendAvailable:
        case QKeychain::OtherError:
        case QKeychain::AccessDenied:
            text +=
                " (no secret service answered on the D-Bus session; start an unlocked keyring "
                "such as gnome-keyring-daemon --unlock --components=secrets in this session)";
            break;
        default:
            break;
    }
    return text;
}

class KeychainStorage final : public SecretStorage {
public:
    QCoro::Task<SecretRead> read(std::string key) override {
        auto job = newJob<QKeychain::ReadPasswordJob>(key);
        co_await finish(job.get());
        if (job->error() == QKeychain::NoError) {
            co_return SecretRead::found(job->textData().toStdString());
        }
        if (job->error() == QKeychain::EntryNotFound) {
            co_return SecretRead::missing();
        }
        co_return SecretRead::failed(describe(*job, "read"));
    }

    QCoro::Task<SecretStatus> write(std::string key, std::string value) override {
        auto job = newJob<QKeychain::WritePasswordJob>(key);
        job->setTextData(QString::fromStdString(value));
        co_await finish(job.get());
        if (job->error() == QKeychain::NoError) {
            co_return SecretStatus::success();
        }
        co_return SecretStatus::failure(describe(*job, "write"));
    }

    QCoro::Task<SecretStatus> remove(std::string key) override {
        auto job = newJob<QKeychain::DeletePasswordJob>(key);
        co_await finish(job.get());
        if (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound) {
            co_return SecretStatus::success();
        }
        co_return SecretStatus::failure(describe(*job, "delete"));
    }
};

}  // namespace

std::unique_ptr<SecretStorage> SecretStorage::create() {
    return std::make_unique<KeychainStorage>();
}

}  // namespace lumora::platform
