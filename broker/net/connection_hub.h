#pragma once
// What every connection shares with the server that accepted it: the one TLS context,
// the caps per address, the download folder, the broker clock's time as last published
// to the I/O threads, and the way to the main thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QMetaObject>
#include <QObject>

#include "broker/net/address_caps.h"
#include "broker/net/link_events.h"
#include "broker/net/tls_context.h"
#include "core/log.h"

namespace lumora::broker::net {

struct ConnectionHub {
    ConnectionHub(TlsContext tlsArg, std::size_t maxPending, std::size_t maxLinks,
                  std::optional<std::string> downloadDirArg, LinkEvents& eventsArg,
                  QObject& mainThreadArg)
        : tls(std::move(tlsArg)),
          caps(maxPending, maxLinks),
          downloadDir(std::move(downloadDirArg)),
          events(eventsArg),
          mainThread(mainThreadArg) {}

    // Runs fn on the main thread, after everything posted there before it.
    template <class Fn>
    void toMain(Fn fn) {
        QMetaObject::invokeMethod(&mainThread, std::move(fn), Qt::QueuedConnection);
    }
    void log(std::string line) {
        toMain([line = std::move(line)] { core::logLine("[broker] " + line); });
    }
    std::int64_t nowMs() const { return now.load(std::memory_order_relaxed); }

    const TlsContext tls;
    AddressCaps caps;
    const std::optional<std::string> downloadDir;
    LinkEvents& events;
    QObject& mainThread;
    std::atomic<std::int64_t> now{0};   // the broker clock's steady time, in ms
    std::atomic<bool> draining{false};  // the health request says so, and a front moves on
};

}  // namespace lumora::broker::net
