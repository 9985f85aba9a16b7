#include "app/stats/probe_target.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <coroutine>

namespace lumora::stats {
namespace {

// Resumes the probe from the event loop once the reply has finished, never inside one of
// the reply's own signals: an abort from a handler finishes the reply on the spot, and
// the resumed probe deletes the client.
struct Finished {
    QNetworkReply* reply;
    QObject* context;
    bool await_ready() const { return reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> h) const {
        QObject::connect(
            reply, &QNetworkReply::finished, context, [h] { h.resume(); },
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    }
    void await_resume() const {}
};

// Qt reports 4xx and 5xx statuses as errors from ranges of their own; those are answers
// all the same. A broken exchange or one that never got a status is not.
bool answered(const QNetworkReply& reply) {
    if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        return false;
    }
    const QNetworkReply::NetworkError error = reply.error();
    return error == QNetworkReply::NoError ||
           (error >= QNetworkReply::ContentAccessDenied && error != QNetworkReply::ProtocolFailure);
}

}  // namespace

QCoro::Task<std::optional<core::Duration>> probeTarget(QUrl target, core::Clock& clock,
                                                       ProbeLimits limits) {
    bool began = false;
    bool timedOut = false;
    qint64 received = 0;
    std::optional<core::SteadyTime> ended;
    core::Timer limit;
    // Declared after the state its handlers touch, so they are gone first.
    QNetworkAccessManager client;
    QObject handlers;

    QNetworkRequest request(target);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    const core::SteadyTime started = clock.steadyNow();
    QNetworkReply* reply = client.get(request);
    // Qt's network thread stops reading once this much waits, however busy this thread is.
    reply->setReadBufferSize(limits.bodyCap);

    auto expire = [&] {
        if (!reply->isFinished()) {
            timedOut = true;
            reply->abort();
        }
    };
    auto begin = [&] {
        if (!began) {
            began = true;
            limit = clock.singleShot(limits.body, expire);
        }
    };
    limit = clock.singleShot(limits.response, expire);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &handlers, begin);
    QObject::connect(reply, &QNetworkReply::readyRead, &handlers, [&] {
        begin();
        received += reply->skip(std::min(reply->bytesAvailable(), limits.bodyCap - received));
        if (received >= limits.bodyCap && !ended) {
            ended = clock.steadyNow();
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &handlers, [&] {
        if (!ended) {
            ended = clock.steadyNow();
        }
    });

    co_await Finished{reply, &handlers};
    limit.cancel();
    const bool capped = received >= limits.bodyCap;
    if (timedOut || !ended || (!capped && !answered(*reply))) {
        co_return std::nullopt;
    }
    co_return std::chrono::duration_cast<core::Duration>(*ended - started);
}

}  // namespace lumora::stats
